// pandas categoricals into and out of Arrow dictionary columns, for the
// categories whose dtype pyarrow's own conversion does not keep: zoned
// datetimes, periods, intervals, string[pyarrow] and string[python].
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelkbe {
namespace python {

// Whether `dtype` is pandas' CategoricalDtype.
bool IsCategoricalDtype(const pybind11::object& dtype);

// The pyarrow array of a categorical Series: a dictionary array of its codes
// over its categories, the categories converted as their own dtype (a zoned
// datetime keeps its zone, periods and intervals become pandas' Arrow
// extension types, string[pyarrow] large_string). Categories that Arrow
// cannot hold raise NotImplementedError naming their dtype.
pybind11::object CategoricalToArrow(const pybind11::object& series);

// Raises CategoricalToArrow's NotImplementedError for every categorical data
// column that is not among `selected` (positions) and whose categories Arrow
// cannot hold, `dtypes` being the frame's column dtypes in order: a frame is
// refused whichever of its columns a program reads.
void CheckCategoriesLeftOut(const pybind11::list& dtypes, const std::vector<int>& selected);

// Whether pyarrow's conversion of a dictionary column of `type` would lose
// its categories' dtype (a zone, string[pyarrow], an extension type).
bool CategoriesPyarrowLoses(const arrow::DataType& type);

// For a column for which CategoriesPyarrowLoses holds: the same codes over a
// stand-in dictionary of the numbers 0..k-1 (chunks unified to one
// dictionary first), which pyarrow converts; `*dtype` is the pandas
// CategoricalDtype the result takes with RestoreCategories.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StandInCategories(
    const std::shared_ptr<arrow::ChunkedArray>& array, pybind11::object* dtype);

// pyarrow's Categorical of a stand-in column with its own categories.
pybind11::object RestoreCategories(const pybind11::object& values, const pybind11::object& dtype);

// pyarrow's Categorical with its categories in pandas' nullable dtype
// `dtype_name` ("Int64", "boolean", ...): the categories the column came in
// with, which pyarrow gives back as NumPy values.
pybind11::object WithCategoriesOfKind(const pybind11::object& values, const char* dtype_name);
// The CategoricalDtype `dtype` with its categories in that dtype.
pybind11::object DtypeWithCategoriesOfKind(const pybind11::object& dtype, const char* dtype_name);

}  // namespace python
}  // namespace zelkbe
