// Helpers over columns and lists of columns. Lists keep their order; no helper
// changes a column or a list it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/compute/type_fwd.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

// The column itself when the slice covers it whole, else its Slice.
arrow::Result<std::shared_ptr<Column>> SliceColumn(std::shared_ptr<Column> column, int64_t offset,
                                                   int64_t length);
arrow::Result<ColumnVector> SliceColumns(const ColumnVector& columns, int64_t offset,
                                         int64_t length);
// date32, date64 or timestamp; a range column is not, nor pandas' objects
// of times (HoldsObjects).
bool IsDateTimeLikeColumn(const std::shared_ptr<Column>& column);
// A categorical column as the column of its values (of its categories'
// type, missing where the codes are); any other column itself. What pandas'
// accessors read of a categorical.
arrow::Result<std::shared_ptr<Column>> CategoricalAsValues(std::shared_ptr<Column> column);
// The largest level count of the names; 0 for no columns.
int GetMaxLevelOfColumnNames(const ColumnVector& columns);
// No two names equal on all levels.
bool IsUniqueColumnNames(const ColumnVector& columns);
std::vector<std::shared_ptr<vondrel::ColumnName>> MakeColumnNameVector(const ColumnVector& columns);
// Same size and the names at equal positions equal on all levels.
bool EqualColumnNames(const ColumnVector& a, const ColumnVector& b);
bool HasMultiLevelColumnName(const ColumnVector& columns);
// The columns' texts joined by "\n".
std::string ToString(const ColumnVector& columns);
// Invalid "tried to rename N columns but only M names were provided" when the
// counts differ.
arrow::Result<ColumnVector> RenameColumnVector(
    const ColumnVector& columns, const std::vector<std::shared_ptr<vondrel::ColumnName>>& names);
// One ChunkedArrayColumn per array, named by names[i] (or like columns[i]);
// an array without a name gets the unnamed name.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays,
                            const std::vector<std::shared_ptr<vondrel::ColumnName>>& names);
// (a column of the same type as columns[i] keeps its nullable kind, its kind
// of missing text and its mark of values pandas held as objects)
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnVector& columns);

// Whether values moved from `from` (rows selected, reordered, joined, taken
// as group keys or counted), now of `to_type` with `to_nulls` missing, hold
// pandas' objects: `from` did, or `from` is a column of NumPy booleans with
// missing values (pandas' object column of True, False and NaN), whose values
// stay objects in pandas when those kept hold no missing value.
bool MovedObjects(const Column& from, const arrow::DataType& to_type, int64_t to_nulls);
// Whether pandas holds the column's numbers or booleans as Python objects:
// marked so, or NumPy booleans with missing values.
bool PandasHoldsObjects(const Column& column);
// Whether pandas holds the column's integers as float64: NumPy integers
// with missing values (not pandas' nullable kinds, not objects).
bool PandasHoldsFloats(const Column& column);
// `values` taken from `from` (group keys, distinct values): float64 where
// pandas holds `from` as float64 (PandasHoldsFloats), the values themselves
// otherwise.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsPandasHoldsThem(
    const Column& from, std::shared_ptr<arrow::ChunkedArray> values);

// `to`, made from `from` column by column (same order), with the nullable
// kinds of `from` and its mark of values held as objects, and its text mark
// where the operation added no nulls (a text column that received fills
// shows NaN, as pandas fills text).
ColumnVector KeepPandasKinds(const ColumnVector& from, ColumnVector to);

// The rule for values an operation computes from a column of pandas'
// nullable kinds (a negation, a replacement, a rank, a quantile, a
// membership test): pandas answers in its nullable kind of the result's own
// type (Int64 gives Int64 for a negation, Float64 for a rank or a quantile,
// boolean for a membership test). `to` made from `from` column by column
// (same order) is marked so where from[i] holds masked values and to[i]'s
// type has a nullable kind (HasMaskedKind); other columns are left as they
// are. A categorical made from a categorical whose categories are of a
// nullable kind keeps that kind of categories. Operations whose pandas answer
// is NumPy's (isna, counts, astype to a NumPy dtype) do not call it.
ColumnVector DerivedPandasKinds(const ColumnVector& from, ColumnVector to);
std::shared_ptr<Column> DerivedPandasKind(const Column& from, std::shared_ptr<Column> to);

// The column as pandas holds it once an operation may have given it missing
// values: NumPy's integers hold no NaN, so pandas turns an integer column
// (not of its nullable kinds) that gains one into float64 at that very step,
// and a later fill or sum keeps float64. An integer column with nulls that is
// not masked becomes float64 here (the same name; values rounded as pandas
// rounds them); every other column is returned as it is. Booleans need no
// cast: a boolean column with nulls is pandas' object column already.
arrow::Result<std::shared_ptr<Column>> WithMissingAsPandas(const std::shared_ptr<Column>& column);
// The same for each column, in order.
arrow::Result<ColumnVector> WithMissingAsPandas(ColumnVector columns);

// Whether text made of these columns' values keeps None: some column is
// marked TextNullsAreNone and every column with missing values is.
bool PiecesKeepNone(const ColumnVector& pieces);

// The columns with every text column marked TextNullsAreNone (what pandas'
// readers of Parquet, Feather and JSON give).
ColumnVector WithTextNullsAsNone(ColumnVector columns);

// The columns whose name matches: on all levels with `full_match`, else on the
// searched name's levels (a prefix: "a" finds ("a", "x")). A single-level tuple
// label searched among multi-level names is first widened to those levels.
ColumnVector FindColumnsByName(const ColumnVector& columns,
                               std::shared_ptr<vondrel::ColumnName> name, bool full_match);
// Positions of the prefix matches, ascending.
std::vector<int> FindColumnIndicesByName(const ColumnVector& columns,
                                         std::shared_ptr<vondrel::ColumnName> name);
// The one column as a range column, or null.
std::shared_ptr<RangeColumn> GetSingleRangeColumn(const ColumnVector& columns);
ColumnVector ConcatColumnVectors(ColumnVector first, const ColumnVector& second);

// Values only, never names: two ranges by their bounds, a range and an array
// by IsEquivalentToRange, two arrays by ChunkedArray::Equals.
arrow::Result<bool> EqualColumns(const std::shared_ptr<Column>& a,
                                 const std::shared_ptr<Column>& b);
arrow::Result<bool> EqualColumnVectors(const ColumnVector& a, const ColumnVector& b);

// `length` nulls of `type` (null type when empty), named `name` or unnamed.
arrow::Result<std::shared_ptr<Column>> MakeColumnOfNulls(int64_t length,
                                                         std::shared_ptr<vondrel::ColumnName> name,
                                                         std::shared_ptr<arrow::DataType> type);
// `length` nulls of `like`'s type under its name; a categorical keeps its
// categories (the dictionary of its first chunk).
arrow::Result<std::shared_ptr<Column>> MakeColumnOfNullsLike(int64_t length,
                                                             const std::shared_ptr<Column>& like);

// Whether rounding half-to-even leaves the value unchanged (NaN is not).
arrow::Result<bool> IsIntLikeDouble(const std::shared_ptr<arrow::Scalar>& value);
// The fill value as a scalar of the array's dictionary type, or Invalid
// "TypeError: Cannot setitem on a Categorical with a new category (<value>),
// set the categories first" when it is not one of the categories.
arrow::Result<std::shared_ptr<arrow::Scalar>> EnsureValidityAndEncode(
    const std::shared_ptr<arrow::Scalar>& value,
    const std::shared_ptr<arrow::DictionaryArray>& dictionary_array);
// A time or duration fill, replacement or assigned value as the column it
// meets holds values: a timestamp takes a timestamp column's unit and time
// zone, a duration a duration column's unit (truncated toward zero to a
// coarser unit, as pandas keeps the column's unit). A timestamp without a
// zone counts in UTC (zoned scalars reach the backend as their UTC value).
// Any other pair, and a timestamp of another zone, is returned as it is.
arrow::Result<std::shared_ptr<arrow::Scalar>> AsColumnTemporal(
    const std::shared_ptr<arrow::Scalar>& value, const std::shared_ptr<arrow::DataType>& type);
// Whether a value of type `value` is of another kind than a column of type
// `column` holds (numbers, booleans, text, datetimes, durations; a type of
// no such kind differs from none): where pandas puts such a value into the
// column, it makes an object column of mixed values.
bool ValueKindsDiffer(const arrow::DataType& column, const arrow::DataType& value);
// A null, or a floating-point NaN (which pandas reads as missing).
bool IsMissingValue(const arrow::Scalar& value);
// NotImplementedError "<operation>: a column of <kind> cannot take <a value
// of its kind> as its fill value / new value (pandas makes an object column
// of mixed values, ...)".
arrow::Status MixedKindsRefusal(const std::string& operation, const arrow::DataType& column,
                                const arrow::DataType& value);
// The column with its nulls replaced by `value` (a numeric fill of a string
// column becomes text; a categorical fill is encoded). With `to_float64`,
// integer, half-float and float columns become float64 afterwards.
arrow::Result<std::shared_ptr<Column>> ColumnFillNAWithScalar(
    const std::shared_ptr<Column>& column, const std::shared_ptr<arrow::Scalar>& value,
    bool to_float64);

// pandas' object columns without a value (no rows, or every value None) come
// in as Arrow's null type. A kernel that needs a type reads such a column as
// that type with every value missing: `IsNullTypedColumn` asks, and
// `NullColumnAs` gives the column as `type` (same name and chunks; text marked
// TextNullsAreNone with `none`); any other column is returned as it is.
bool IsNullTypedColumn(const Column& column);
arrow::Result<std::shared_ptr<Column>> NullColumnAs(const std::shared_ptr<Column>& column,
                                                    const std::shared_ptr<arrow::DataType>& type,
                                                    bool none = true);
// The same for each null-typed column of the list.
arrow::Result<ColumnVector> NullColumnsAs(ColumnVector columns,
                                          const std::shared_ptr<arrow::DataType>& type,
                                          bool none = true);

// Every column's ToChunkedArray, in order.
arrow::Result<ChunkedArrayVector> ToChunkedArrayVector(const ColumnVector& columns);

// The Arrow function `function` with `options` (may be null) over every
// column as it is; each result keeps its source's name, and text made from
// text the kind of its missing values.
arrow::Result<ColumnVector> CallFunctionForEachColumn(
    const ColumnVector& columns, const std::string& function,
    const arrow::compute::FunctionOptions* options);

// "list" for a column of lists, "dict" for one of structs or maps (pandas'
// lists and dicts), nullptr otherwise.
const char* NestedValueKind(const Column& column);

// pandas' refusal of keys (group-by, merge) whose values Python cannot hash:
// TypeError "unhashable type: 'list'" for a column holding lists, 'dict' for
// one holding dicts (a struct or map column).
arrow::Status CheckHashableKeys(const ColumnVector& keys);

}  // namespace zelkbe
