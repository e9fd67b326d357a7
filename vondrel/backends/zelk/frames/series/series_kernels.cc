// Series kernels of the host-language set (see series_kernels.h).
#include "vondrel/backends/zelk/frames/series/series_kernels.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/datum.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_vector.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/frames/categorical_frames.h"
#include "vondrel/backends/zelk/frames/series/numpy_export.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/time_zones.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/scalar.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/groupby/groupby.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace py = pybind11;

namespace {

// The distinct values of a boolean column in order of first appearance (the
// distinct-value search gives false, true, null).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FirstAppearanceOrder(
    const std::shared_ptr<arrow::ChunkedArray>& column,
    const std::shared_ptr<arrow::ChunkedArray>& distinct) {
  // Position of the first false, true and null.
  int64_t first[3] = {-1, -1, -1};
  // Row of the whole column at which the current chunk starts, so that `first` holds positions
  // that can be compared across chunks.
  int64_t base = 0;
  int found = 0;
  for (const auto& chunk : column->chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < values.length() && found < 3; ++i) {
      // Null is tested before the value, because the value bit under a null slot means nothing.
      // The numbers 0, 1 and 2 follow the order false, true, null that the row numbering below
      // relies on.
      const int kind = values.IsNull(i) ? 2 : (values.Value(i) ? 1 : 0);
      if (first[kind] < 0) {
        first[kind] = base + i;
        ++found;
      }
    }
    // The inner loop stops by itself once all three kinds are found; this ends the walk over the
    // chunks too. A column that lacks one kind, such as one without nulls, is read to its end.
    if (found == 3) break;
    base += chunk->length();
  }
  // `distinct` holds the kinds present in the order false, true, null.
  std::vector<std::pair<int64_t, int64_t>> order;  // (first position, row in distinct)
  // Row of `distinct`, advanced only for kinds that are present. For the column null, true, null:
  // `first` is {-1, 1, 0}, so true gets row 0 and null row 1. The pairs (1, 0) and (0, 1) sort to
  // (0, 1), (1, 0), the indices are 1, 0 and the result is null, true.
  int64_t row = 0;
  for (int kind = 0; kind < 3; ++kind) {
    if (first[kind] >= 0) order.emplace_back(first[kind], row++);
  }
  if (row != distinct->length()) return distinct;  // not the expected shape: keep it
  // No two kinds share a first position, so the position alone decides the order.
  std::sort(order.begin(), order.end());
  arrow::Int64Builder indices;
  for (const auto& entry : order) ARROW_RETURN_NOT_OK(indices.Append(entry.second));
  ARROW_ASSIGN_OR_RAISE(auto take, indices.Finish());
  // Taking from a chunked array gives a chunked array, which the `chunked_array()` call below
  // needs.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, arrow::compute::Take(distinct, take));
  return taken.chunked_array();
}

// pandas' unique of a categorical: a Categorical of the values present in
// order of first appearance (a missing value among them), over all the
// column's categories, their order and `ordered` kept. The codes are
// searched without the interpreter lock; the Categorical is made under it.
arrow::Result<vondrel::PyRef> UniqueOfCategorical(const std::shared_ptr<Column>& column) {
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  // The search runs on the integer codes, so the category values themselves are not compared.
  ARROW_ASSIGN_OR_RAISE(auto codes, zelk::DictionaryCodes(array));
  ARROW_ASSIGN_OR_RAISE(auto distinct, zelk::get_unique_elements(codes, /*sort=*/false));
  // Widened to int32 to match the type of the fill scalar below, and because an unsigned code type
  // could not hold -1.
  ARROW_ASSIGN_OR_RAISE(auto wide,
                        zelk::CastTo(arrow::Datum(distinct), arrow::int32(), true, false));
  // -1 is the code that `from_codes` reads as missing. With the null filled the codes stay
  // integers in NumPy; a null left in would turn them into float64 with NaN, which cannot serve as
  // codes.
  ARROW_ASSIGN_OR_RAISE(auto filled,
                        zelk::FillNull(wide, std::make_shared<arrow::Int32Scalar>(-1), false));
  // Built from `distinct`, where a missing value is still null, and not from `filled`, whose -1 is
  // no index into the categories.
  ARROW_ASSIGN_OR_RAISE(auto dtype_source, zelk::WithCategoriesOf(distinct, *array));
  // Taken before `dtype` is declared, so that `dtype` is destroyed while the lock is still held,
  // on the error returns as well.
  python::InterpreterLock lock;
  py::object dtype;
  ARROW_RETURN_NOT_OK(python::StandInCategories(dtype_source, &dtype).status());
  if (column->HoldsMaskedCategories()) {
    const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
    dtype = python::DtypeWithCategoriesOfKind(dtype, MaskedDtypeName(*type.value_type()));
  }
  ARROW_ASSIGN_OR_RAISE(vondrel::PyRef numbers, ColumnToNumpy(filled.chunked_array(), false));
  // `validate` is off because the codes come from the column's own dictionary or from the fill
  // with -1, so pandas need not check their range again.
  return vondrel::PyRef(py::module_::import("pandas")
                            .attr("Categorical")
                            .attr("from_codes")(numbers.object(), py::arg("dtype") = dtype,
                                                py::arg("validate") = false));
}

// pandas' unique() of zoned times: a DatetimeArray of the column's zone and
// unit (NaT alone among them), not an array of Timestamp objects.
arrow::Result<vondrel::PyRef> ZonedUnique(const std::shared_ptr<arrow::ChunkedArray>& values) {
  const auto& type = static_cast<const arrow::TimestampType&>(*values->type());
  // Arrow stores zoned times as counts from the epoch in UTC, so dropping the zone changes the
  // type and not the numbers. The unit is kept because the dtype built from `type` below has to
  // agree with the array it is paired with.
  ARROW_ASSIGN_OR_RAISE(auto utc, zelk::ReinterpretCastTo(values, arrow::timestamp(type.unit()),
                                                          /*parallel=*/false));
  ARROW_ASSIGN_OR_RAISE(vondrel::PyRef counts, ColumnToNumpy(utc));
  python::InterpreterLock lock;
  pybind11::object dtype = python::ZonedPandasDtype(type);
  // `_simple_new` is a private pandas constructor that pairs the array with the dtype as they are,
  // without localising or converting the times. They must therefore already be UTC counts.
  return vondrel::PyRef(pybind11::module_::import("pandas")
                            .attr("arrays")
                            .attr("DatetimeArray")
                            .attr("_simple_new")(counts.object(), pybind11::arg("dtype") = dtype));
}

// pandas' unique() of numbers or booleans it holds as objects: an object
// array of Python ints, floats and bools, None where missing.
arrow::Result<vondrel::PyRef> ObjectUnique(const arrow::ChunkedArray& values) {
  // Held for the whole function, since every value becomes a Python object; it is declared first
  // so that those objects are released under it.
  python::InterpreterLock lock;
  py::list items;
  for (const auto& chunk : values.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto scalar, chunk->GetScalar(i));
      if (!scalar->is_valid) {
        items.append(py::none());
        continue;
      }
      const auto id = scalar->type->id();
      if (id == arrow::Type::BOOL) {
        items.append(py::bool_(static_cast<const arrow::BooleanScalar&>(*scalar).value));
      } else if (arrow::is_floating(id)) {
        // Half float and float widen to double without loss, so one branch serves all the floating
        // types.
        ARROW_ASSIGN_OR_RAISE(auto wide, scalar->CastTo(arrow::float64()));
        items.append(py::float_(static_cast<const arrow::DoubleScalar&>(*wide).value));
      } else if (arrow::is_unsigned_integer(id)) {
        // Unsigned values go through uint64 because those from 2^63 on, such as
        // 18446744073709551615, do not fit the int64 of the branch below.
        ARROW_ASSIGN_OR_RAISE(auto wide, scalar->CastTo(arrow::uint64()));
        items.append(py::int_(static_cast<const arrow::UInt64Scalar&>(*wide).value));
      } else {
        // Signed integers arrive here: `unique` calls this function for integer, floating and
        // boolean types only.
        ARROW_ASSIGN_OR_RAISE(auto wide, scalar->CastTo(arrow::int64()));
        items.append(py::int_(static_cast<const arrow::Int64Scalar&>(*wide).value));
      }
    }
  }
  py::module_ np = py::module_::import("numpy");
  // The length as the shape gives a one-dimensional array, of shape (0,) when there are no values,
  // and the object dtype keeps each item the Python object it is.
  py::object out = np.attr("empty")(py::len(items), py::arg("dtype") = "object");
  for (size_t i = 0; i < py::len(items); ++i) out[py::int_(i)] = items[i];
  return vondrel::PyRef(std::move(out));
}

}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> to_frame(
    const TableHandle& handle, const std::shared_ptr<vondrel::ColumnName>& name,
    tfrt::Attribute<bool> to_rename) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "to_frame\n";
  const auto& table = handle.table;
  if (table == nullptr) return tfrt::MakeStringError("to_frame: no table");
  const int n = table->NumDataColumns();
  if (n != 1) {
    return tfrt::MakeStringError("to_frame: Unexpected number of data columns: ", n);
  }
  const std::shared_ptr<Column>& column = table->DataColumn(0);
  std::shared_ptr<vondrel::ColumnName> own = column->Name();
  // Matches a name of one level whose leaf is missing, as an unnamed Series has. A null `own` does
  // not match and becomes the None label further down, not 0.
  if (own != nullptr && own->single && own->levels.size() == 1 && own->levels[0].IsLeaf() &&
      (own->levels[0].leaf() == nullptr || !own->levels[0].leaf()->is_valid)) {
    // pandas' label 0 is a Python int: the frame's column axis is int64.
    own = vondrel::ColumnName::Single(std::make_shared<vondrel::I64Scalar>(0));
  }
  auto array = column->ToChunkedArray();
  if (!array.ok()) return TranslateError(array.status());
  // The label 0 counts only without renaming: with `to_rename` the given name is used even if it
  // is itself missing, and a null pointer becomes None below.
  std::shared_ptr<vondrel::ColumnName> label = *to_rename ? name : own;
  if (label == nullptr) label = vondrel::ColumnName::None();
  // The two flags are handed over separately because the Arrow array does not carry them; without
  // them the new column would lose what the old one knew about its pandas form.
  ColumnVector data{
      ChunkedArrayColumn::Make(label, *array, column->KeepsPandasKind(), column->HoldsObjects())};
  return NewHandleWithChain(ZelkTable::Make(data, table->IndexColumns(), table->ColumnIndexNames(),
                                            table->IsMultiLevelRowIndex(), -1));
}

llvm::Expected<std::tuple<pybind11::object, tsl::Chain>> unique(const TableHandle& handle) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "unique\n";
  const auto& table = handle.table;
  if (table == nullptr) return tfrt::MakeStringError("unique: no table");
  const int n = table->NumDataColumns();
  if (n != 1) return tfrt::MakeStringError("unique: Unexpected number of data columns: ", n);
  const std::shared_ptr<Column>& column = table->DataColumn(0);
  // Categoricals leave here, ahead of the checks and the search for plain values, because their
  // result is a pandas Categorical and needs the whole dictionary, not just the values found.
  if (column->Type()->id() == arrow::Type::DICTIONARY) {
    auto categorical = UniqueOfCategorical(column);
    if (!categorical.ok()) return TranslateError(categorical.status());
    return std::make_tuple(std::move(categorical->object()), tsl::Chain());
  }
  {
    // Runs before the search, so a column that is refused fails with that status and no distinct
    // values are computed.
    auto values = column->ToChunkedArray();
    if (!values.ok()) return TranslateError(values.status());
    arrow::Status mixed = RefuseNoneBesideNaN(**values, "unique");
    if (!mixed.ok()) return TranslateError(mixed);
  }
  auto distinct = column->unique(/*sort=*/false);
  if (!distinct.ok()) return TranslateError(distinct.status());
  std::shared_ptr<arrow::ChunkedArray> values = *distinct;
  // The search keeps the order of appearance except for booleans, which are put in order here.
  // Both types are tested because the helper casts the column's chunks to BooleanArray and takes
  // its rows from `values`.
  if (column->Type()->id() == arrow::Type::BOOL && values->type()->id() == arrow::Type::BOOL) {
    auto array = column->ToChunkedArray();
    if (!array.ok()) return TranslateError(array.status());
    auto ordered = FirstAppearanceOrder(*array, values);
    if (!ordered.ok()) return TranslateError(ordered.status());
    values = *ordered;
  }
  // Times without a zone pass this test and are exported by `ColumnToNumpy` at the end.
  if (values->type()->id() == arrow::Type::TIMESTAMP &&
      !static_cast<const arrow::TimestampType&>(*values->type()).timezone().empty()) {
    auto zoned = ZonedUnique(values);
    if (!zoned.ok()) return TranslateError(zoned.status());
    return std::make_tuple(std::move(zoned->object()), tsl::Chain());
  }
  const auto id = values->type()->id();
  // The type test keeps text and times out of `ObjectUnique`, whose last branch casts whatever is
  // left to int64.
  if ((arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL) &&
      PandasHoldsObjects(*column)) {
    auto objects = ObjectUnique(*values);
    if (!objects.ok()) return TranslateError(objects.status());
    return std::make_tuple(std::move(objects->object()), tsl::Chain());
  }
  // `values` no longer has the column around it, so how its text nulls are to appear is passed
  // along from the column.
  auto result = ColumnToNumpy(values, column->TextNullsAreNone());
  if (!result.ok()) return TranslateError(result.status());
  return std::make_tuple(std::move(result->object()), tsl::Chain());
}

// The host-language kernel set's Series kernels (python_kernel_set.cc).
void RegisterSeriesKernels(KernelList& kernels) {
  kernels.Add("vondrel.to_frame", TFRT_KERNEL(to_frame));
  kernels.Add("vondrel.unique", TFRT_KERNEL(unique));
}

}  // namespace zelkbe
