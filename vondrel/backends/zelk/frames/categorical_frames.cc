// pandas categoricals into and out of Arrow dictionary columns
// (categorical_frames.h): the categories as their own Arrow array on the way
// in, and on the way out a stand-in dictionary for pyarrow's conversion with
// the pandas categories put back.
#include "vondrel/backends/zelk/frames/categorical_frames.h"

#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/array/array_dict.h>
#include <arrow/chunked_array.h>
#include <arrow/python/pyarrow.h>
#include <arrow/type.h>

#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/python_frames_in.h"
#include "vondrel/backends/zelk/frames/time_zones.h"
#include "zelk/dictionary/categories.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace {

// Raises Python's NotImplementedError and never returns. An empty `why` leaves out the colon:
// dtype period[M] alone gives "categorical columns with categories of dtype period[M] are not
// supported". Touches Python objects, so the interpreter lock must be held.
[[noreturn]] void RefuseCategories(const py::object& categories_dtype, const std::string& why) {
  const std::string text = "categorical columns with categories of dtype " +
                           py::str(categories_dtype).cast<std::string>() + " are not supported" +
                           (why.empty() ? "" : ": " + why);
  // The error must be set before the throw: error_already_set takes the interpreter's pending
  // error when it is constructed.
  PyErr_SetString(PyExc_NotImplementedError, text.c_str());
  throw py::error_already_set();
}

// The categories of `dictionary` as a pandas Index of their own dtype.
py::object CategoriesIndex(const std::shared_ptr<arrow::Array>& dictionary) {
  const HostHandles& h = Host();
  // Large strings skip to_pandas, which would not give back pandas' Arrow-backed string dtype; the
  // array is wrapped as a single chunk for pandas' own string array.
  if (dictionary->type_id() == arrow::Type::LARGE_STRING) {
    py::object strings =
        h.arrow_string_array(WrapChunkedArray(std::make_shared<arrow::ChunkedArray>(dictionary)));
    // Categories of pandas' strings of python storage.
    if (PythonStringsReadAlone()) strings = strings.attr("astype")("string[python]");
    return h.index(strings);
  }
  // Arrow's wrap functions work only once pyarrow's C API is loaded, so this comes before
  // wrap_array.
  ImportPyarrow();
  // wrap_array returns a new reference, which is taken over here, or null with a Python error
  // pending, which the next line throws.
  py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_array(dictionary));
  if (!wrapped) throw py::error_already_set();
  py::object categories = h.index(wrapped.attr("to_pandas")());
  if (dictionary->type_id() == arrow::Type::TIMESTAMP) {
    const auto& type = static_cast<const arrow::TimestampType&>(*dictionary->type());
    // tz_convert changes the zone and leaves the instants alone. pandas raises on it for a naive
    // index, so timestamps without a zone are left out.
    if (!type.timezone().empty()) {
      categories = categories.attr("tz_convert")(PandasZone(type.timezone()));
    }
  }
  return categories;
}

}  // namespace

bool IsCategoricalDtype(const py::object& dtype) {
  return py::isinstance(dtype, Host().categorical_dtype);
}

// Takes one of two ways: categories of a NumPy dtype let pyarrow convert the whole Series, while
// any other dtype has codes and categories converted apart and joined into a dictionary array. An
// Arrow error on either way ends in RefuseCategories.
py::object CategoricalToArrow(const py::object& series) {
  const HostHandles& h = Host();
  py::object dtype = series.attr("dtype");
  py::object categories = dtype.attr("categories");
  py::object categories_dtype = categories.attr("dtype");
  const bool numpy_categories = py::isinstance(categories_dtype, h.numpy_dtype);
  try {
    if (numpy_categories) {
      // NumPy categories (object ones of text among them): pyarrow's own
      // conversion of the column.
      return h.pa_array(series, py::arg("from_pandas") = true);
    }
    py::object codes = series.attr("array").attr("codes");
    // pandas marks a missing value by code -1, which is no valid dictionary index. The mask turns
    // it into a null: codes [0, -1, 1] become indices [0, null, 1].
    py::object indices = h.pa_array(codes, py::arg("mask") = codes.attr("__lt__")(0));
    // Strings of python storage are held as those of Arrow (large strings).
    py::object dictionary = IsPythonStringsDtype(categories_dtype)
                                ? h.pa_array(categories.attr("astype")("string[pyarrow]"),
                                             py::arg("from_pandas") = true)
                                : h.pa_array(categories, py::arg("from_pandas") = true);
    // The order flag is passed on explicitly, since from_arrays makes an unordered dictionary by
    // default.
    return h.from_arrays(indices, dictionary, py::arg("ordered") = dtype.attr("ordered"));
  } catch (py::error_already_set& error) {
    // Only Arrow's own errors mean that the categories cannot be held; any other Python error goes
    // on unchanged.
    if (!error.matches(h.arrow_error)) throw;
    RefuseCategories(categories_dtype, ErrorText(error));
  }
}

// Tries the conversion on the categories alone, so the cost follows their number and not the
// frame's rows. With three columns and `selected` {0, 2, 5}, only column 1 is tried.
void CheckCategoriesLeftOut(const py::list& dtypes, const std::vector<int>& selected) {
  const HostHandles& h = Host();
  const auto n = static_cast<int>(py::len(dtypes));
  std::vector<bool> read(static_cast<size_t>(n), false);
  for (int p : selected) {
    // Positions outside the frame are passed over, and duplicates just set the same flag again.
    if (p >= 0 && p < n) read[static_cast<size_t>(p)] = true;
  }
  for (int i = 0; i < n; ++i) {
    if (read[static_cast<size_t>(i)]) continue;
    py::object dtype = dtypes[static_cast<size_t>(i)];
    if (!IsCategoricalDtype(dtype)) continue;
    py::object categories = dtype.attr("categories");
    try {
      // The converted array is dropped; the call matters only for the error it may raise.
      h.pa_array(categories, py::arg("from_pandas") = true);
    } catch (py::error_already_set& error) {
      if (!error.matches(h.arrow_error)) throw;
      RefuseCategories(categories.attr("dtype"), ErrorText(error));
    }
  }
}

bool CategoriesPyarrowLoses(const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  const auto& values = *static_cast<const arrow::DictionaryType&>(type).value_type();
  switch (values.id()) {
    // Large strings are what CategoricalToArrow makes of both pandas string storages; a dictionary
    // over plain STRING falls to the default and is left to pyarrow.
    case arrow::Type::LARGE_STRING:
    case arrow::Type::EXTENSION:
      return true;
    case arrow::Type::TIMESTAMP:
      return !static_cast<const arrow::TimestampType&>(values).timezone().empty();
    default:
      return false;
  }
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StandInCategories(
    const std::shared_ptr<arrow::ChunkedArray>& array, py::object* dtype) {
  // The cast is unchecked: the column must be of dictionary type, as CategoriesPyarrowLoses
  // establishes.
  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  std::shared_ptr<arrow::ChunkedArray> unified = array;
  // Codes mean the same in each chunk only over one dictionary: with dictionaries [a, b] and [b,
  // c], code 0 is a in the first and b in the second. A column without chunks has nothing to
  // unify.
  if (array->num_chunks() > 0) {
    ARROW_ASSIGN_OR_RAISE(unified, zelk::UnifyCategoriesInOrder(array));
  }
  ARROW_ASSIGN_OR_RAISE(auto dictionary, zelk::FirstDictionary(*unified));
  ARROW_ASSIGN_OR_RAISE(auto stand_in,
                        zelk::MakeArrayIota<int64_t>(static_cast<size_t>(dictionary->length()), 0));
  auto stand_in_type = arrow::dictionary(type.index_type(), arrow::int64(), type.ordered());
  arrow::ArrayVector chunks;
  // Only the dictionary is replaced; each chunk's indices, nulls included, are reused as they are.
  for (const auto& chunk : unified->chunks()) {
    ARROW_ASSIGN_OR_RAISE(
        auto codes,
        arrow::DictionaryArray::FromArrays(
            stand_in_type, static_cast<const arrow::DictionaryArray&>(*chunk).indices(), stand_in));
    chunks.push_back(std::move(codes));
  }
  *dtype =
      Host().categorical_dtype(CategoriesIndex(dictionary), py::arg("ordered") = type.ordered());
  // The type is given explicitly because a column without chunks has none to take it from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), stand_in_type);
}

// Codes are carried over by position, so `dtype` must come from the StandInCategories call that
// made this column. Missing rows stay missing as code -1. With validate off, pandas does not check
// that the codes fit the categories.
py::object RestoreCategories(const py::object& values, const py::object& dtype) {
  return Host().categorical.attr("from_codes")(values.attr("codes"), py::arg("dtype") = dtype,
                                               py::arg("validate") = false);
}

py::object DtypeWithCategoriesOfKind(const py::object& dtype, const char* dtype_name) {
  // astype converts value by value and keeps number and order, so codes made for the old
  // categories still point at the same ones.
  py::object categories = dtype.attr("categories").attr("astype")(dtype_name);
  return Host().categorical_dtype(categories, py::arg("ordered") = dtype.attr("ordered"));
}

// Pairs the unchanged codes with the converted dtype; the rows themselves are not converted.
py::object WithCategoriesOfKind(const py::object& values, const char* dtype_name) {
  return Host().categorical.attr("from_codes")(
      values.attr("codes"),
      py::arg("dtype") = DtypeWithCategoriesOfKind(values.attr("dtype"), dtype_name),
      py::arg("validate") = false);
}

}  // namespace python
}  // namespace zelkbe
