// Tables and columns as NumPy arrays (see numpy_export.h).
#include "vondrel/backends/zelk/frames/series/numpy_export.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <utility>

#include <arrow/chunked_array.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/frames/series/numpy_copy.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

namespace py = pybind11;
using numpy_copy::CopyInto;
using numpy_copy::HalfFloat;

// NumPy's type numbers of the element types.
template <typename T>
constexpr int NumpyTypeNumber();
// The primary template has no body, so an element type without a specialisation here does not
// build.
template <>
constexpr int NumpyTypeNumber<int8_t>() {
  return 1;
}
template <>
constexpr int NumpyTypeNumber<uint8_t>() {
  return 2;
}
template <>
constexpr int NumpyTypeNumber<int16_t>() {
  return 3;
}
template <>
constexpr int NumpyTypeNumber<uint16_t>() {
  return 4;
}
template <>
constexpr int NumpyTypeNumber<int32_t>() {
  return 5;
}
template <>
constexpr int NumpyTypeNumber<uint32_t>() {
  return 6;
}
// NumPy's 7 and 8 are C's long and unsigned long, so these two pairs rely on a platform where long
// has 64 bits.
template <>
constexpr int NumpyTypeNumber<int64_t>() {
  return 7;
}
template <>
constexpr int NumpyTypeNumber<uint64_t>() {
  return 8;
}
// The numbers jump from 8 to 11 because NumPy gives 9 and 10 to long long and unsigned long long.
template <>
constexpr int NumpyTypeNumber<float>() {
  return 11;
}
template <>
constexpr int NumpyTypeNumber<double>() {
  return 12;
}

// Runs the copy with the interpreter lock let go (the export holds it for
// the array): its tasks never touch Python objects, and a Python thread that
// waits on the same pool (pyarrow does) must be able to take the lock
// meanwhile.
template <typename S, typename D>
arrow::Status Copy(D* destination, const std::shared_ptr<arrow::ChunkedArray>& column) {
  python::ReleaseInterpreterLock unlocked;
  return CopyInto<S, D>(destination, column);
}

// Copies a column of Arrow type `id` into `destination` of element type D.
template <typename D>
arrow::Status CopyColumn(D* destination, const std::shared_ptr<arrow::ChunkedArray>& column) {
  const auto unsupported = [&] {
    return arrow::Status::Invalid("to_numpy(frame): Unsupported column dtype: ",
                                  column->type()->name());
  };
  if (column->type()->id() == arrow::Type::HALF_FLOAT) {
    // Decided at compile time, because this function is instantiated for every numeric D and
    // Convert's static_assert rejects a half float source for integer targets other than uint16_t.
    if constexpr (std::is_same_v<D, uint16_t> || std::is_floating_point_v<D>) {
      return Copy<HalfFloat, D>(destination, column);
    } else {
      return unsupported();
    }
  }
  // Only the tag's type matters: it becomes the source type S, while D stays fixed by the caller.
  return zelk::DispatchByType(
      column->type()->id(), zelk::kNumeric,
      [&](auto tag) { return Copy<decltype(tag), D>(destination, column); }, unsupported);
}

// A new uninitialised array of D: shape {rows} or, column-major, {rows, ncols}.
template <typename D>
py::array NewArray(int64_t rows, int64_t ncols, bool two_dimensional) {
  // The strides make each column one contiguous block, which Assemble relies on. For 1000 rows and
  // 3 columns of double they are 8 and 8000 bytes, so column 2 begins at element 2000. The memory
  // is not cleared, so every element must be written before the array is handed out.
  const auto size = static_cast<py::ssize_t>(sizeof(D));
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
  std::vector<py::ssize_t> strides{size};
  if (two_dimensional) {
    shape.push_back(static_cast<py::ssize_t>(ncols));
    strides.push_back(static_cast<py::ssize_t>(rows) * size);
  }
  return py::array(py::dtype(NumpyTypeNumber<D>()), py::array::ShapeContainer(std::move(shape)),
                   py::array::StridesContainer(std::move(strides)));
}

// The columns, each converted to D, as one array (two-dimensional or not).
template <typename D>
arrow::Result<py::object> Assemble(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                                   bool two_dimensional) {
  // Needs at least one column. ColumnToNumpy passes exactly one, and ColumnsToNumpy turns an empty
  // list away first.
  const int64_t rows = columns.front()->length();
  py::array array = NewArray<D>(rows, static_cast<int64_t>(columns.size()), two_dimensional);
  D* base = static_cast<D*>(array.mutable_data());
  int64_t offset = 0;
  for (const auto& column : columns) {
    // Must come before the copy: CopyInto writes as many values as the column has rows, so a
    // longer column would run into the next one's block, or past the end of the array.
    if (column->length() != rows) {
      return arrow::Status::Invalid("to_numpy: columns of different lengths (", rows, " and ",
                                    column->length(), ")");
    }
    ARROW_RETURN_NOT_OK(CopyColumn<D>(base + offset, column));
    offset += rows;
  }
  return py::object(std::move(array));
}

// Turns the runtime type id into the element type D that all columns are converted to.
arrow::Result<py::object> AssembleAs(
    arrow::Type::type id, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    bool two_dimensional) {
  // There is no C++ float16 element type here, so the 16-bit patterns are copied as uint16_t and
  // the same memory is then viewed as float16. Nulls show as NaN because their marker is 0x7E00.
  if (id == arrow::Type::HALF_FLOAT) {
    ARROW_ASSIGN_OR_RAISE(py::object array, Assemble<uint16_t>(columns, two_dimensional));
    return array.attr("view")("float16");
  }
  return zelk::DispatchByType(
      id, zelk::kNumeric,
      [&](auto tag) { return Assemble<decltype(tag)>(columns, two_dimensional); },
      [&]() -> arrow::Result<py::object> {
        return arrow::Status::Invalid("to_numpy(frame): Unsupported reduced dtype: ",
                                      static_cast<int>(id));
      });
}

// pandas' road: the columns as a pandas frame (through pyarrow, under neutral
// names), then the frame's to_numpy; one column gives a one-dimensional array.
arrow::Result<py::object> PandasToNumpy(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<bool>& text_nulls_are_none, const std::string& reason) {
  VOND_LOG(3) << "fallback_attr: name=pandas.DataFrame.to_numpy reason=" << reason << "\n";
  arrow::FieldVector fields;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The index keeps the names distinct. They never reach the result, since to_numpy returns
    // values only.
    fields.push_back(arrow::field("__dummy_column_name__" + std::to_string(i), columns[i]->type()));
  }
  auto table =
      arrow::Table::Make(arrow::schema(std::move(fields)), columns, columns.front()->length());
  // Table::Make does not compare the columns' lengths with the row count; Validate does, so uneven
  // columns end here as an error.
  ARROW_RETURN_NOT_OK(table->Validate());
  py::object frame = python::WrapTable(table).attr("to_pandas")(py::arg("ignore_metadata") = true);
  // pyarrow gives None at text nulls; pandas holds NaN unless the column's
  // missing text was None.
  for (size_t i = 0; i < columns.size(); ++i) {
    // A column beyond the end of the flag list counts as not set, so its text nulls become NaN.
    const bool none = i < text_nulls_are_none.size() && text_nulls_are_none[i];
    if (none || !arrow::is_string(*columns[i]->type()) || columns[i]->null_count() == 0) continue;
    py::object column = frame.attr("iloc").attr("__getitem__")(
        py::make_tuple(py::slice(py::none(), py::none(), py::none()), static_cast<int64_t>(i)));
    // The column is replaced by position, whatever its name. `where` keeps the values at which
    // notna is true and puts NaN elsewhere: "a", None becomes "a", NaN.
    frame.attr("isetitem")(
        static_cast<int64_t>(i),
        column.attr("where")(column.attr("notna")(), py::module_::import("numpy").attr("nan")));
  }
  // Selecting column 0 yields a Series, whose to_numpy has shape (rows,); the frame's own would
  // give (rows, 1).
  if (columns.size() == 1)
    return frame.attr("iloc")
        .attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0))
        .attr("to_numpy")();
  return frame.attr("to_numpy")();
}

}  // namespace

arrow::Result<vondrel::PyRef> ColumnToNumpy(std::shared_ptr<arrow::ChunkedArray> column,
                                            bool text_nulls_are_none) {
  // Taken before the first Python object is made and held until return, so that `array` is also
  // released under it. Copy lets it go only while the values are copied.
  python::InterpreterLock lock;
  const arrow::Type::type id = column->type()->id();
  // Arrow counts integers and floating types, half float included, as numeric. Booleans, text and
  // times do not qualify and go through pandas.
  if (!arrow::is_numeric(id)) {
    ARROW_ASSIGN_OR_RAISE(py::object array,
                          PandasToNumpy({column}, {text_nulls_are_none},
                                        "column type " + column->type()->ToString()));
    return vondrel::PyRef(std::move(array));
  }
  // Integers with nulls widen to float64 (NaN at the nulls); floating types
  // keep their type.
  const bool widen = column->null_count() > 0 && id != arrow::Type::HALF_FLOAT &&
                     id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE;
  ARROW_ASSIGN_OR_RAISE(py::object array,
                        AssembleAs(widen ? arrow::Type::DOUBLE : id, {column}, false));
  return vondrel::PyRef(std::move(array));
}

arrow::Result<vondrel::PyRef> ColumnsToNumpy(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<bool>& text_nulls_are_none) {
  // Also guards the calls to columns.front() below and in the helpers.
  if (columns.empty()) return arrow::Status::Invalid("Unexpected number of data columns: 0");
  python::InterpreterLock lock;
  bool numeric = true;
  bool nulls = false;
  for (const auto& column : columns) {
    numeric = numeric && arrow::is_numeric(column->type()->id());
    nulls = nulls || column->null_count() > 0;
  }
  if (!numeric) {
    ARROW_ASSIGN_OR_RAISE(py::object array, PandasToNumpy(columns, text_nulls_are_none,
                                                          "a column type that is not numeric"));
    return vondrel::PyRef(std::move(array));
  }
  std::shared_ptr<arrow::DataType> reduced = columns.front()->type();
  // Folds the types from left to right into one that fits all columns. A pair without a common
  // type is not an error: the whole set goes through pandas, with the message as the logged
  // reason.
  for (size_t i = 1; i < columns.size(); ++i) {
    auto common = zelk::ReduceDataTypes({reduced, columns[i]->type()});
    if (!common.ok()) {
      ARROW_ASSIGN_OR_RAISE(py::object array,
                            PandasToNumpy(columns, text_nulls_are_none, common.status().message()));
      return vondrel::PyRef(std::move(array));
    }
    reduced = *common;
  }
  arrow::Type::type id = reduced->id();
  // A null in any column widens the whole array, because it has a single element type: two int32
  // columns, only one of them with a null, both come out as float64.
  if (nulls && id != arrow::Type::HALF_FLOAT && id != arrow::Type::FLOAT &&
      id != arrow::Type::DOUBLE) {
    id = arrow::Type::DOUBLE;
  }
  ARROW_ASSIGN_OR_RAISE(py::object array, AssembleAs(id, columns, /*two_dimensional=*/true));
  return vondrel::PyRef(std::move(array));
}

llvm::Expected<std::tuple<py::object, tsl::Chain>> to_numpy(const TableHandle& handle) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "to_numpy\n";
  const auto& table = handle.table;
  if (table == nullptr) return tfrt::MakeStringError("to_numpy: no table");
  const int n = table->NumDataColumns();
  if (n <= 0) return tfrt::MakeStringError("Unexpected number of data columns: ", n);
  auto arrays = ToChunkedArrayVector(table->DataColumns());
  if (!arrays.ok()) return TranslateError(arrays.status());
  std::vector<bool> nones;
  // Collected in the same order as `arrays`, since PandasToNumpy matches flags and columns by
  // index.
  for (const auto& column : table->DataColumns()) nones.push_back(column->TextNullsAreNone());
  // A single column gives a one-dimensional array, several give shape (rows, n).
  auto result =
      n == 1 ? ColumnToNumpy(arrays->front(), nones.front()) : ColumnsToNumpy(*arrays, nones);
  if (!result.ok()) return TranslateError(result.status());
  return std::make_tuple(std::move(result->object()), tsl::Chain());
}

// The host-language kernel set's NumPy export (python_kernel_set.cc).
void RegisterNumpyExportKernels(KernelList& kernels) {
  // Programs refer to the kernel by this string, not by the C++ function's name, so the two can be
  // renamed only separately.
  kernels.Add("vondrel.to_numpy", TFRT_KERNEL(to_numpy));
}

}  // namespace zelkbe
