// Column names between Python and the value model: the classes `ColumnName`
// and `VectorOrScalarOfColumnNames` and the conversions of names.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "vondrel/python/bindings.h"
#include "vondrel/python/convert.h"

namespace vondrel::python {

namespace {

// Guards the recursive conversions against self-referencing and very deeply
// nested lists: Python's recursion limit gives RecursionError instead of a
// stack overflow.
class RecursionGuard {
 public:
  // A failed enter has already set the Python error. Throwing from the constructor also means the
  // destructor does not run, so no leave happens without its enter.
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while converting a column name") != 0) {
      throw py::error_already_set();
    }
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  // A copy would leave the recursion twice for one enter.
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

py::tuple column_name_elements_to_py(const std::vector<ColumnNameElement>& items);

// A leaf ends the recursion; a list goes back through column_name_elements_to_py, whose guard
// counts each nested level.
py::object column_name_element_to_py(const ColumnNameElement& element) {
  if (element.IsLeaf()) return scalar_to_py(element.leaf());
  return column_name_elements_to_py(element.list());
}

py::tuple column_name_elements_to_py(const std::vector<ColumnNameElement>& items) {
  RecursionGuard guard;
  py::list out;
  for (const ColumnNameElement& item : items) out.append(column_name_element_to_py(item));
  return py::tuple(out);
}

using ColumnNames = VectorOrScalarOf<std::shared_ptr<ColumnName>>;

}  // namespace

// Takes a Scalar or a list, nested to any depth Python's recursion limit permits. A tuple is
// refused with TypeError, although nested elements go out to Python as tuples.
ColumnNameElement from_column_name_element(py::handle obj) {
  if (py::isinstance<Scalar>(obj)) {
    return ColumnNameElement(py::cast<std::shared_ptr<Scalar>>(obj));
  }
  if (!PyList_Check(obj.ptr())) throw py::type_error("obj is not Scalar or list of Scalars");
  RecursionGuard guard;
  // Over a snapshot: the list may change while its items are converted.
  py::tuple items = py::reinterpret_steal<py::tuple>(PyList_AsTuple(obj.ptr()));
  // On failure PyList_AsTuple returns null with the Python error set, which is passed on here.
  if (!items) throw py::error_already_set();
  ColumnNameElement::Vector elements;
  elements.reserve(items.size());
  for (py::handle item : items) elements.push_back(from_column_name_element(item));
  return ColumnNameElement(std::move(elements));
}

// A null name and a single name without levels both become None. A single name gives its bare
// element, while any other name gives a list, even with one level.
py::object column_name_to_py(const std::shared_ptr<ColumnName>& name) {
  if (!name) return py::none();
  if (name->single) {
    if (name->levels.empty()) return py::none();
    return column_name_element_to_py(name->levels.front());
  }
  py::list out;
  for (const ColumnNameElement& level : name->levels) out.append(column_name_element_to_py(level));
  return std::move(out);
}

void DeclareColumnName(py::module_& m) {
  py::class_<ColumnName, std::shared_ptr<ColumnName>>(m, "ColumnName");  // no constructor
}

void DeclareColumnNameList(py::module_& m) {
  py::class_<ColumnNames>(m, "VectorOrScalarOfColumnNames");  // no constructor
}

void BindColumnName(py::module_& m) {
  // Looks the class up by name, so DeclareColumnName must have run, and the holder type must be
  // the one given there.
  Registered<ColumnName, std::shared_ptr<ColumnName>>(m, "ColumnName")
      .def_static("none", [] { return ColumnName::None(); })
      .def_static("Single",
                  [](const std::shared_ptr<Scalar>& scalar) {
                    return ColumnName::Single(NotNone(scalar, "ColumnName.Single: the scalar"));
                  })
      .def_static("SingleFromScalars",
                  [](py::object obj) {
                    // The whole object becomes one element: a list of two scalars is one nested
                    // level here, but two levels in MultiFromScalars.
                    return std::make_shared<ColumnName>(from_column_name_element(obj));
                  })
      .def_static("MultiFromScalars", [](const std::vector<py::object>& items) {
        std::vector<ColumnNameElement> levels;
        levels.reserve(items.size());
        for (const py::object& item : items) levels.push_back(from_column_name_element(item));
        return std::make_shared<ColumnName>(std::move(levels), /*single=*/false);
      });
}

void BindColumnNameList(py::module_& m) {
  Registered<ColumnNames>(m, "VectorOrScalarOfColumnNames")
      .def_static(
          "make_scalar",
          [](const std::shared_ptr<ColumnName>& name) {
            return ColumnNames(NotNone(name, "VectorOrScalarOfColumnNames.make_scalar: the name"));
          })
      .def_static("make_vector", [](const std::vector<std::shared_ptr<ColumnName>>& names) {
        // pybind11 turns None into a null shared_ptr, so the names are checked before the list is
        // built.
        for (const auto& name : names)
          NotNone(name, "VectorOrScalarOfColumnNames.make_vector: a name");
        return ColumnNames(names);
      });
}

}  // namespace vondrel::python
