// Columns of the backend's tables and the helpers over lists of columns.
//
// Every column of a table, data and index alike, is a shared pointer to an
// immutable `Column`. Two kinds exist:
//   - ChunkedArrayColumn: an Arrow chunked array under a name;
//   - RangeColumn: the lazy int64 sequence start, start + step, ... that stops
//     before stop (a default row index); values are made only on request.
// Code that must know the kind tests the dynamic type (there is no kind tag).
#ifndef VONDREL_BACKENDS_ZELK_COLUMN_H_
#define VONDREL_BACKENDS_ZELK_COLUMN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/lib/metadata/column_name.h"

namespace zelkbe {

class Column;
using ColumnVector = std::vector<std::shared_ptr<Column>>;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// start, start + step, ... stopping before `stop` in the direction of `step`;
// step 0 is the empty sequence.
struct Range {
  int64_t start = 0;
  int64_t stop = 0;
  int64_t step = 1;

  // Number of values: the distance over the step's magnitude, rounded up;
  // 0 when the step is 0 or points away from stop.
  int64_t Length() const;
  // The values as one int64 chunked array, built on the CPU pool.
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const;
  // "Range(start=0,stop=10,step=2)".
  std::string ToString() const;
};

// The abstract immutable column. The name is metadata only; no operation but
// ToString looks at it. Positions, offsets and lengths are zero-based.
class Column {
 public:
  explicit Column(std::shared_ptr<vondrel::ColumnName> name) : name_(std::move(name)) {}
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  virtual ~Column();

  const std::shared_ptr<vondrel::ColumnName>& Name() const { return name_; }

  // The value at row i (IndexError at or beyond the length).
  virtual arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t i) const = 0;
  virtual int64_t Length() const = 0;
  virtual int64_t NullCount() const = 0;
  // Bytes held. Shallow: string and list columns count 8 bytes per row.
  virtual arrow::Result<int64_t> MemoryUsage(bool deep) const = 0;
  // Rows [offset, offset + length), shortened at the end; same name.
  virtual arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const = 0;
  // The same values under another name (shared, never copied).
  virtual std::shared_ptr<Column> Rename(std::shared_ptr<vondrel::ColumnName> name) const = 0;
  // "ChunkedArrayColumn(name=a,dtype=int64)" or "RangeColumn(name=Null,Range(...))".
  virtual std::string ToString() const = 0;
  // The values as a chunked array (a range column materialises them).
  virtual arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const = 0;
  virtual std::shared_ptr<arrow::DataType> Type() const = 0;
  virtual arrow::Result<bool> is_unique() const = 0;
  virtual arrow::Result<int64_t> nunique() const = 0;
  // The distinct values (nulls form one entry), ascending when `sort`.
  virtual arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const = 0;
  // The values came from pandas' nullable kinds (Int64, Float64, boolean, ...)
  // and go back to them: nulls are pandas' NA, not NaN.
  virtual bool HoldsMaskedValues() const { return false; }
  // A text column whose missing values go back to pandas as None: they were
  // None in the frame it came from, or pandas' own operation gives None there
  // (Parquet and JSON readers, shift's fill). Other text columns give NaN, as
  // pandas' fills, readers of delimited text and group-by keys do.
  virtual bool TextNullsAreNone() const { return false; }
  // Either mark: the kind of missing value that row selection, sorting and
  // the other operations that only move values keep.
  bool KeepsPandasKind() const { return HoldsMaskedValues() || TextNullsAreNone(); }
  // pandas' frequency of the index these datetime or timedelta values came
  // from ("D", "2h", "W-SUN"; empty: none): kept by renaming and by slicing
  // rows, which keep the values evenly spaced; any operation that makes new
  // values drops it. Only an index of one level gives it back to pandas.
  virtual const std::string& Freq() const;

 private:
  std::shared_ptr<vondrel::ColumnName> name_;
};

class ChunkedArrayColumn : public Column {
 public:
  ChunkedArrayColumn(std::shared_ptr<vondrel::ColumnName> name,
                     std::shared_ptr<arrow::ChunkedArray> array);

  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name,
                                      std::shared_ptr<arrow::ChunkedArray> array);
  // `masked`: the values are of pandas' nullable kinds (HoldsMaskedValues;
  // integer, floating-point and bool values) or, for text, their nulls are
  // None (TextNullsAreNone); ignored for other types.
  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name,
                                      std::shared_ptr<arrow::ChunkedArray> array, bool masked);
  // No rows of `type` (Arrow's empty chunked array).
  static arrow::Result<std::shared_ptr<Column>> MakeEmpty(
      std::shared_ptr<vondrel::ColumnName> name, std::shared_ptr<arrow::DataType> type);

  const std::shared_ptr<arrow::ChunkedArray>& chunked_array() const { return array_; }

  arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t i) const override;
  int64_t Length() const override;
  int64_t NullCount() const override;
  arrow::Result<int64_t> MemoryUsage(bool deep) const override;
  // An offset past the end gives an empty column of the same type.
  arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const override;
  std::shared_ptr<Column> Rename(std::shared_ptr<vondrel::ColumnName> name) const override;
  std::string ToString() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const override;
  std::shared_ptr<arrow::DataType> Type() const override;
  arrow::Result<bool> is_unique() const override;
  arrow::Result<int64_t> nunique() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const override;
  bool HoldsMaskedValues() const override;
  bool TextNullsAreNone() const override;
  const std::string& Freq() const override { return freq_; }
  // `column` (a chunked-array column; any other is returned as it is) with the
  // frequency `freq` (empty: none).
  static std::shared_ptr<Column> WithFreq(const std::shared_ptr<Column>& column,
                                          std::string freq);

 private:
  std::shared_ptr<arrow::ChunkedArray> array_;
  bool masked_ = false;
  std::string freq_;
};

// Whether values of `type` have a pandas nullable kind (integers, floats, bool).
bool HasMaskedKind(const arrow::DataType& type);
// utf8 or large_utf8: the types pandas holds as Python str objects.
bool IsTextType(const arrow::DataType& type);

// A lazy int64 column over a Range; never holds nulls.
class RangeColumn : public Column {
 public:
  RangeColumn(std::shared_ptr<vondrel::ColumnName> name, const Range& range)
      : Column(std::move(name)), range_(range) {}

  // A range column under the unnamed name (ColumnName::None()).
  static std::shared_ptr<Column> Make(const Range& range);
  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name,
                                      const Range& range);

  const Range& GetRange() const { return range_; }

  // start + i * step; IndexError at or beyond the length.
  arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t i) const override;
  int64_t Length() const override;
  int64_t NullCount() const override { return 0; }
  // 24: three 8-byte fields, whatever `deep`.
  arrow::Result<int64_t> MemoryUsage(bool deep) const override { return 24; }
  // The sub-range, clamped at the old stop; never fails.
  arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const override;
  std::shared_ptr<Column> Rename(std::shared_ptr<vondrel::ColumnName> name) const override;
  std::string ToString() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const override;
  std::shared_ptr<arrow::DataType> Type() const override;
  arrow::Result<bool> is_unique() const override { return true; }
  arrow::Result<int64_t> nunique() const override { return Length(); }
  // The values in range order, in one chunk; ascending with `sort`.
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const override;

 private:
  Range range_;
};

// True when the array holds exactly the range's values: integer chunks only,
// and a chunk with nulls is never equivalent. No chunks matches an empty range.
bool IsEquivalentToRange(std::shared_ptr<arrow::ChunkedArray> array, const Range& range);

// ---------------------------------------------------------------------------
// Helpers over columns and lists of columns. Lists keep their order; no helper
// changes a column or a list it is given.

// The column itself when the slice covers it whole, else its Slice.
arrow::Result<std::shared_ptr<Column>> SliceColumn(std::shared_ptr<Column> column,
                                                   int64_t offset, int64_t length);
arrow::Result<ColumnVector> SliceColumns(const ColumnVector& columns, int64_t offset,
                                         int64_t length);
// date32, date64 or timestamp; a range column is not.
bool IsDateTimeLikeColumn(const std::shared_ptr<Column>& column);
// The largest level count of the names; 0 for no columns.
int GetMaxLevelOfColumnNames(const ColumnVector& columns);
// No two names equal on all levels.
bool IsUniqueColumnNames(const ColumnVector& columns);
std::vector<std::shared_ptr<vondrel::ColumnName>> MakeColumnNameVector(
    const ColumnVector& columns);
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
// (a column of the same type as columns[i] keeps its nullable kind and its
// kind of missing text)
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnVector& columns);

// `to`, made from `from` column by column (same order), with the nullable
// kinds of `from`, and its text mark where the operation added no nulls (a
// text column that received fills shows NaN, as pandas fills text).
ColumnVector KeepPandasKinds(const ColumnVector& from, ColumnVector to);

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

// The multiple of a pandas frequency text ("2D" 2, "-1D" -1, "W-SUN" 1).
int64_t FreqMultiple(const std::string& freq);
// The frequency `k` times `freq` ("D" by 3 is "3D", "2h" by -1 "-2h"); empty
// for an empty `freq` or a `k` of 0.
std::string ScaleFreq(const std::string& freq, int64_t k);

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
arrow::Result<std::shared_ptr<Column>> MakeColumnOfNulls(
    int64_t length, std::shared_ptr<vondrel::ColumnName> name,
    std::shared_ptr<arrow::DataType> type);

// Whether rounding half-to-even leaves the value unchanged (NaN is not).
arrow::Result<bool> IsIntLikeDouble(const std::shared_ptr<arrow::Scalar>& value);
// The fill value as a scalar of the array's dictionary type, or Invalid
// "TypeError: Cannot setitem on a Categorical with a new category (<value>),
// set the categories first" when it is not one of the categories.
arrow::Result<std::shared_ptr<arrow::Scalar>> EnsureValidityAndEncode(
    const std::shared_ptr<arrow::Scalar>& value,
    const std::shared_ptr<arrow::DictionaryArray>& dictionary_array);
// The column with its nulls replaced by `value` (a numeric fill of a string
// column becomes text; a categorical fill is encoded). With `to_float64`,
// integer, half-float and float columns become float64 afterwards.
arrow::Result<std::shared_ptr<Column>> ColumnFillNAWithScalar(
    const std::shared_ptr<Column>& column, const std::shared_ptr<arrow::Scalar>& value,
    bool to_float64);

// Every column's ToChunkedArray, in order.
arrow::Result<ChunkedArrayVector> ToChunkedArrayVector(const ColumnVector& columns);

// All columns reordered by the keys at `keys` (one ascending flag per key);
// rows with a null key go last with `na_last`, first otherwise. Names kept.
arrow::Result<ColumnVector> SortColumns(const ColumnVector& columns, const std::vector<int>& keys,
                                        const std::vector<bool>& ascending, bool na_last);
// Row i repeated repeats[i] times (or `repeats` times), in row order. With
// `with_source_positions` an unnamed int64 column of source rows follows.
// Repeats is a std::shared_ptr<arrow::ChunkedArray> of counts or an int64_t.
template <typename Repeats>
arrow::Result<ColumnVector> RepeatColumns(const ColumnVector& columns, const Repeats& repeats,
                                          bool with_source_positions);
extern template arrow::Result<ColumnVector> RepeatColumns(
    const ColumnVector&, const std::shared_ptr<arrow::ChunkedArray>&, bool);
extern template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&, const int64_t&,
                                                          bool);

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_COLUMN_H_
