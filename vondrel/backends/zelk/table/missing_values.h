// What pandas counts as missing, per dtype, and the one form in which the
// backend's tables hold it.
//
// pandas decides "missing" by dtype:
//   - NumPy floats (float32, float64): NaN, which the engine also holds as
//     null (a NaN from NumPy becomes a null on the way in);
//   - pandas' nullable numbers and booleans (Int64, Float64, boolean, ...)
//     and its string dtypes: NA alone, the engine's null; a NaN of Float64
//     (0 / 0) is a value;
//   - datetimes and durations: NaT, a null; object columns: None and NaN,
//     nulls.
// The kernels and the kernel library decide it by Arrow's validity alone. The
// two agree because of one rule: a NumPy float column of a table that a
// kernel returns holds no NaN outside its nulls. The rule is established in
// one place, the result step every kernel's table passes through before
// another kernel can read it (support/table_kernel_result.h): SettleMissing
// makes every such NaN (0 / 0, log of a negative, inf - inf, the spread of
// one value, a NaN in a file or a scalar) a null. A column known to hold none
// (read from NumPy, settled already, looked at by the Parquet reader as it
// decoded or by the kernel library's float arithmetic as it computed it, or
// moved by a kernel that only moves settled values: nan_marks.h,
// MarkSettled) is not scanned again, so the common road, a float column
// without NaN, costs a look at its buffers; the values a kernel computes are
// scanned once, on the CPU pool. A frame's contiguous NumPy floats (and its
// datetimes and timedeltas, whose NaT the read makes nulls too) are read in
// still to settle (PendingMissing, column.h): every read of their values
// settles them first, except the kernels that read them raw because a NaN or
// NaT gives them the settled answer (comparisons and range tests with a
// valid operand) or because they settle what they keep (the filter, and a
// merge through it), so that a query reading such a column once reads it
// once.
#pragma once

#include <memory>

#include <vector>

#include <arrow/compute/ordering.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"

namespace vondrel {
class Scalar;
}

namespace zelkbe {

class ZelkTable;

// Whether a NaN of this column is missing to pandas: a column of NumPy
// floats (float32 or float64 values not of a nullable kind).
bool NaNIsMissing(const Column& column);

// Whether the column holds NaN as a value (pandas' nullable floats: 0 / 0 of
// Float64) in a valid row: what pandas orders above every number, keeps as
// its own group and duplicate, and reduces to NA (sum, min, ...).
arrow::Result<bool> HoldsNaNValues(const Column& column);

// The sort keys of `key_columns` (`keys`, their arrays, and `orders`) as
// pandas orders them: a key holding NaN values (HoldsNaNValues) is preceded
// by whether each value is NaN (null where missing), in the key's order, so
// that the NaN rows follow the numbers and the missing rows go where the
// null placement puts them.
arrow::Status NaNValuesLastInSort(const std::vector<std::shared_ptr<Column>>& key_columns,
                                  std::vector<std::shared_ptr<arrow::ChunkedArray>>* keys,
                                  std::vector<arrow::compute::SortOrder>* orders);

// The hashed keys of `key_columns` (`keys`, their arrays) with a NaN value
// told apart from a missing one, as pandas hashes them (duplicates): a key
// holding NaN values (HoldsNaNValues) becomes two, whether each value is NaN
// and the value with its NaN made 0 (both null where missing). The kernel
// library takes a NaN of a key for a missing key.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> NaNValuesApartInKeys(
    const std::vector<std::shared_ptr<Column>>& key_columns,
    std::vector<std::shared_ptr<arrow::ChunkedArray>> keys);

// Whether the column holds text of pandas' string dtype (string[pyarrow] and
// string[python], which the engine holds as large_string; object text is
// string): its missing values are NA, and a comparison with one is NA, not
// False.
bool TextHoldsNA(const Column& column);

// Whether a scalar stands for a missing value: invalid (None, NA, NaT) or a
// floating-point NaN.
bool IsMissingScalar(const arrow::Scalar& scalar);
bool IsMissingScalar(const vondrel::Scalar& scalar);

// Whether writing `value` into `column` (a fill, a replacement, where's other
// value) writes pandas' NA: a missing scalar (None, or a NaN, which pandas'
// nullable kinds take as NA) into a column of those kinds.
bool WritesNA(const Column& column, const vondrel::Scalar& value);

// A reduction's scalar of `from`: missing as pandas' NA when `from` holds
// pandas' nullable kinds (vondrel::Scalar::pandas_na), else as it is.
std::shared_ptr<vondrel::Scalar> MissingOfKind(std::shared_ptr<vondrel::Scalar> scalar,
                                               const Column& from);

// The float array with every valid NaN made null (chunks that hold none
// shared); any other array as it is. What the kernel library needs where a
// NaN of any float column is to be skipped like a null (the group-by's
// values).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNAsNull(
    const std::shared_ptr<arrow::ChunkedArray>& array);

// The array with the missing-value markers of NumPy values made nulls: the
// NaN of floats (NaNAsNull) and the NaT (the least int64) of timestamps and
// durations; any other array as it is. What a kernel that moved lent values
// raw (ChunkedArrayColumn::pending) applies to the values it kept.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MarkersAsNull(
    const std::shared_ptr<arrow::ChunkedArray>& array);

// A float chunk over values marked as holding no NaN outside its nulls when
// a look (on the calling thread) finds none; any other chunk as it is. What a
// reader applies to its chunks as it decodes them, so that settling the
// table it reads finds them known.
std::shared_ptr<arrow::Array> MarkedIfWithoutNaN(const std::shared_ptr<arrow::Array>& chunk);

// A float chunk that a reader found no NaN in (it looked at the values as it
// decoded them), marked as holding none; any other chunk as it is.
std::shared_ptr<arrow::Array> MarkedWithoutNaN(const std::shared_ptr<arrow::Array>& chunk);

// Whether some NumPy float column of the table, data or index, is not known
// to hold no NaN outside its nulls (SettleMissing would look at it).
bool HasUnsettledFloats(const ZelkTable& table);

// The table with every NaN of its NumPy float columns, data and index, a null,
// and those columns marked as holding none; the table itself when there was
// nothing to mark. Columns of other kinds are shared as they are.
arrow::Result<std::shared_ptr<ZelkTable>> SettleMissing(const std::shared_ptr<ZelkTable>& table);

// The table of a kernel that only moves values of tables already settled
// (rows selected, reordered, repeated or joined, with nulls where it adds
// rows): its NumPy float columns are marked as holding no NaN outside their
// nulls without a look at their values; the table itself when nothing is
// left to mark.
std::shared_ptr<ZelkTable> MarkSettled(const std::shared_ptr<ZelkTable>& table);

}  // namespace zelkbe
