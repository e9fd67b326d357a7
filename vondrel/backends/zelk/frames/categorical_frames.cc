// pandas categoricals into and out of Arrow dictionary columns
// (categorical_frames.h): the categories as their own Arrow array on the way
// in, and on the way out a stand-in dictionary for pyarrow's conversion with
// the pandas categories put back.
#include "vondrel/backends/zelk/frames/categorical_frames.h"

#include <pybind11/gil_safe_call_once.h>

#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/array/array_dict.h>
#include <arrow/builder.h>
#include <arrow/chunked_array.h>
#include <arrow/extension_type.h>
#include <arrow/python/pyarrow.h>
#include <arrow/type.h>

#include "vondrel/backends/zelk/frames/python_bridge.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace {

struct CategoricalHandles {
  py::object categorical_dtype;  // pandas.CategoricalDtype
  py::object categorical;        // pandas.Categorical
  py::object index;              // pandas.Index
  py::object numpy_dtype;        // numpy.dtype
  py::object pa_array;           // pyarrow.array
  py::object from_arrays;        // pyarrow.DictionaryArray.from_arrays
  py::object arrow_error;        // pyarrow.ArrowException
  py::object arrow_string_array;  // pandas.arrays.ArrowStringArray
};

const CategoricalHandles& Handles() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<CategoricalHandles> storage;
  return storage
      .call_once_and_store_result([] {
        CategoricalHandles h;
        py::module_ pd = py::module_::import("pandas");
        py::module_ pa = py::module_::import("pyarrow");
        h.categorical_dtype = pd.attr("CategoricalDtype");
        h.categorical = pd.attr("Categorical");
        h.index = pd.attr("Index");
        h.numpy_dtype = py::module_::import("numpy").attr("dtype");
        h.pa_array = pa.attr("array");
        h.from_arrays = pa.attr("DictionaryArray").attr("from_arrays");
        h.arrow_error = pa.attr("ArrowException");
        h.arrow_string_array = py::module_::import("pandas.arrays").attr("ArrowStringArray");
        return h;
      })
      .get_stored();
}

[[noreturn]] void RefuseCategories(const py::object& categories_dtype, const std::string& why) {
  const std::string text = "categorical columns with categories of dtype " +
                           py::str(categories_dtype).cast<std::string>() +
                           " are not supported" + (why.empty() ? "" : ": " + why);
  PyErr_SetString(PyExc_NotImplementedError, text.c_str());
  throw py::error_already_set();
}

// The dictionary of every chunk, one shared dictionary (that of the first
// chunk when they are all equal, else unified; the storage of an extension
// type is unified and wrapped again).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OneDictionary(
    const std::shared_ptr<arrow::ChunkedArray>& array) {
  const auto& first = static_cast<const arrow::DictionaryArray&>(*array->chunk(0)).dictionary();
  bool shared = true;
  for (const auto& chunk : array->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
    if (d != first && !d->Equals(*first)) shared = false;
  }
  if (shared) return array;
  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  if (type.value_type()->id() != arrow::Type::EXTENSION) {
    return arrow::DictionaryUnifier::UnifyChunkedArray(array);
  }
  const auto& extension = static_cast<const arrow::ExtensionType&>(*type.value_type());
  auto storage_type =
      arrow::dictionary(type.index_type(), extension.storage_type(), type.ordered());
  arrow::ArrayVector storage_chunks;
  for (const auto& chunk : array->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(
        auto plain,
        arrow::DictionaryArray::FromArrays(
            storage_type, d.indices(),
            static_cast<const arrow::ExtensionArray&>(*d.dictionary()).storage()));
    storage_chunks.push_back(std::move(plain));
  }
  ARROW_ASSIGN_OR_RAISE(auto unified, arrow::DictionaryUnifier::UnifyChunkedArray(
                                          std::make_shared<arrow::ChunkedArray>(
                                              std::move(storage_chunks), storage_type)));
  arrow::ArrayVector chunks;
  for (const auto& chunk : unified->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(
        auto wrapped,
        arrow::DictionaryArray::FromArrays(
            array->type(), d.indices(),
            arrow::ExtensionType::WrapArray(type.value_type(), d.dictionary())));
    chunks.push_back(std::move(wrapped));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), array->type());
}

// The categories of `dictionary` as a pandas Index of their own dtype.
py::object CategoriesIndex(const std::shared_ptr<arrow::Array>& dictionary) {
  const CategoricalHandles& h = Handles();
  if (dictionary->type_id() == arrow::Type::LARGE_STRING) {
    return h.index(h.arrow_string_array(
        WrapChunkedArray(std::make_shared<arrow::ChunkedArray>(dictionary))));
  }
  ImportPyarrow();
  py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_array(dictionary));
  if (!wrapped) throw py::error_already_set();
  return h.index(wrapped.attr("to_pandas")());
}

}  // namespace

bool IsCategoricalDtype(const py::object& dtype) {
  return py::isinstance(dtype, Handles().categorical_dtype);
}

py::object CategoricalToArrow(const py::object& series) {
  const CategoricalHandles& h = Handles();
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
    py::object indices = h.pa_array(codes, py::arg("mask") = codes.attr("__lt__")(0));
    py::object dictionary = h.pa_array(categories, py::arg("from_pandas") = true);
    return h.from_arrays(indices, dictionary, py::arg("ordered") = dtype.attr("ordered"));
  } catch (py::error_already_set& error) {
    if (!error.matches(h.arrow_error)) throw;
    RefuseCategories(categories_dtype, ErrorText(error));
  }
}

void CheckCategoriesLeftOut(const py::list& dtypes, const std::vector<int>& selected) {
  const CategoricalHandles& h = Handles();
  const auto n = static_cast<int>(py::len(dtypes));
  std::vector<bool> read(static_cast<size_t>(n), false);
  for (int p : selected) {
    if (p >= 0 && p < n) read[static_cast<size_t>(p)] = true;
  }
  for (int i = 0; i < n; ++i) {
    if (read[static_cast<size_t>(i)]) continue;
    py::object dtype = dtypes[static_cast<size_t>(i)];
    if (!IsCategoricalDtype(dtype)) continue;
    py::object categories = dtype.attr("categories");
    try {
      h.pa_array(categories, py::arg("from_pandas") = true);
    } catch (py::error_already_set& error) {
      if (!error.matches(h.arrow_error)) throw;
      RefuseCategories(categories.attr("dtype"), ErrorText(error));
    }
  }
}

bool HasOwnCategories(const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  const auto& values = *static_cast<const arrow::DictionaryType&>(type).value_type();
  switch (values.id()) {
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
  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  std::shared_ptr<arrow::ChunkedArray> unified = array;
  std::shared_ptr<arrow::Array> dictionary;
  if (array->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(dictionary, arrow::MakeEmptyArray(type.value_type()));
  } else {
    ARROW_ASSIGN_OR_RAISE(unified, OneDictionary(array));
    dictionary = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
  }
  arrow::Int64Builder numbers;
  ARROW_RETURN_NOT_OK(numbers.Reserve(dictionary->length()));
  for (int64_t i = 0; i < dictionary->length(); ++i) numbers.UnsafeAppend(i);
  ARROW_ASSIGN_OR_RAISE(auto stand_in, numbers.Finish());
  auto stand_in_type = arrow::dictionary(type.index_type(), arrow::int64(), type.ordered());
  arrow::ArrayVector chunks;
  for (const auto& chunk : unified->chunks()) {
    ARROW_ASSIGN_OR_RAISE(
        auto codes,
        arrow::DictionaryArray::FromArrays(
            stand_in_type, static_cast<const arrow::DictionaryArray&>(*chunk).indices(), stand_in));
    chunks.push_back(std::move(codes));
  }
  *dtype = Handles().categorical_dtype(CategoriesIndex(dictionary),
                                       py::arg("ordered") = type.ordered());
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), stand_in_type);
}

py::object RestoreCategories(const py::object& values, const py::object& dtype) {
  return Handles().categorical.attr("from_codes")(values.attr("codes"), py::arg("dtype") = dtype,
                                                  py::arg("validate") = false);
}

}  // namespace python
}  // namespace zelkbe
