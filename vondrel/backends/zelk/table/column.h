// Columns of the backend's tables (the helpers over lists of columns are in
// column_ops.h, their sorting and repeating in column_reshape.h).
//
// Every column of a table, data and index alike, is a shared pointer to an
// immutable `Column`. Two kinds exist:
//   - ChunkedArrayColumn: an Arrow chunked array under a name;
//   - RangeColumn: the lazy int64 sequence start, start + step, ... that stops
//     before stop (a default row index); values are made only on request.
// Code that must know the kind tests the dynamic type (there is no kind tag).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/values/column_name.h"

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
  // A categorical whose categories are of pandas' nullable kinds (Int64,
  // Float64, boolean, ...; the categories themselves hold no missing value):
  // they go back to pandas in that kind, and a key that pandas casts to its
  // categories' dtype becomes values of it (missing values NA).
  virtual bool HoldsMaskedCategories() const { return false; }
  // A text column whose missing values go back to pandas as None: they were
  // None in the frame it came from, or pandas' own operation gives None there
  // (Parquet and JSON readers, shift's fill). Other text columns give NaN, as
  // pandas' fills, readers of delimited text and group-by keys do.
  virtual bool TextNullsAreNone() const { return false; }
  // Numbers or booleans that pandas held as Python objects (an object column
  // of them), or times and durations astype(object) made objects of: they go
  // back to pandas as an object column, through the operations that only move
  // values.
  virtual bool HoldsObjects() const { return false; }
  // Any of these marks: the kind of missing value (or of categories) that
  // row selection, sorting and the other operations that only move values
  // keep.
  bool KeepsPandasKind() const {
    return HoldsMaskedValues() || TextNullsAreNone() || HoldsMaskedCategories();
  }
  // pandas' frequency of the index these datetime or timedelta values came
  // from ("D", "2h", "W-SUN"; empty: none): kept by renaming and by slicing
  // rows, which keep the values evenly spaced; any operation that makes new
  // values drops it. Only an index of one level gives it back to pandas.
  virtual const std::string& Freq() const;

 private:
  std::shared_ptr<vondrel::ColumnName> name_;
};

// Values lent by a caller whose missing-value markers (the NaN of NumPy
// floats, the NaT of NumPy times) are not made nulls yet: a frame's
// contiguous NumPy column until a kernel first reads its values. `raw` holds
// the values as they are, markers among them and no nulls; `Settled` the
// values with every marker a null, made by `settle` once, at the first call
// (a caller that comes meanwhile waits for that one; `settle` runs its pieces
// as claimed items, so it never waits for a pool task to start, and needs no
// interpreter lock).
class PendingMissing {
 public:
  using Settle = std::function<std::shared_ptr<arrow::ChunkedArray>()>;
  PendingMissing(std::shared_ptr<arrow::ChunkedArray> raw, Settle settle)
      : raw_(std::move(raw)), settle_(std::move(settle)) {}

  const std::shared_ptr<arrow::ChunkedArray>& raw() const { return raw_; }
  const std::shared_ptr<arrow::ChunkedArray>& Settled() const;
  // Whether Settled has made its values.
  bool IsSettled() const { return done_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<arrow::ChunkedArray> raw_;
  Settle settle_;
  mutable std::mutex mu_;
  mutable std::atomic<bool> done_{false};
  mutable std::shared_ptr<arrow::ChunkedArray> settled_;
};

class ChunkedArrayColumn : public Column {
 public:
  ChunkedArrayColumn(std::shared_ptr<vondrel::ColumnName> name,
                     std::shared_ptr<arrow::ChunkedArray> array);

  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name,
                                      std::shared_ptr<arrow::ChunkedArray> array);
  // `masked`: the values are of pandas' nullable kinds (HoldsMaskedValues;
  // integer, floating-point and bool values), for text, their nulls are
  // None (TextNullsAreNone), for a categorical of such values, its
  // categories are of those kinds (HoldsMaskedCategories); ignored for other
  // types.
  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name,
                                      std::shared_ptr<arrow::ChunkedArray> array, bool masked);
  // `objects`: numbers or booleans pandas held as objects (HoldsObjects;
  // ignored for other types).
  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name,
                                      std::shared_ptr<arrow::ChunkedArray> array, bool masked,
                                      bool objects);
  // No rows of `type` (Arrow's empty chunked array).
  static arrow::Result<std::shared_ptr<Column>> MakeEmpty(std::shared_ptr<vondrel::ColumnName> name,
                                                          std::shared_ptr<arrow::DataType> type);

  // A column of values whose markers are made nulls at the first read of
  // its values (PendingMissing): every accessor of the values below gives
  // them settled; only a kernel that asks for `pending()` sees them raw.
  static std::shared_ptr<Column> MakePending(std::shared_ptr<vondrel::ColumnName> name,
                                             std::shared_ptr<const PendingMissing> pending);

  const std::shared_ptr<arrow::ChunkedArray>& chunked_array() const {
    return pending_ == nullptr ? array_ : pending_->Settled();
  }
  // The values still to settle, or null (settled values, or none lent).
  // A kernel that reads `raw()` answers as it would over the settled values:
  // a marker is read as a value only where it gives the settled answer.
  const PendingMissing* pending() const {
    return pending_ != nullptr && !pending_->IsSettled() ? pending_.get() : nullptr;
  }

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
  bool HoldsMaskedCategories() const override;
  bool TextNullsAreNone() const override;
  bool HoldsObjects() const override { return objects_; }
  const std::string& Freq() const override { return freq_; }
  // `column` (a chunked-array column; any other is returned as it is) with the
  // frequency `freq` (empty: none).
  static std::shared_ptr<Column> WithFreq(const std::shared_ptr<Column>& column, std::string freq);

 private:
  friend arrow::Result<std::shared_ptr<Column>> SteadyColumn(const std::shared_ptr<Column>&);

  // The values, or with `pending_` the raw values (type and length only).
  std::shared_ptr<arrow::ChunkedArray> array_;
  std::shared_ptr<const PendingMissing> pending_;
  bool masked_ = false;
  bool objects_ = false;
  std::string freq_;
};

// The lent values of `column` still to settle (ChunkedArrayColumn::pending),
// or null.
inline const PendingMissing* PendingOf(const Column& column) {
  const auto* arrays = dynamic_cast<const ChunkedArrayColumn*>(&column);
  return arrays != nullptr ? arrays->pending() : nullptr;
}

// Whether some data column of `table` holds lent values still to settle.
class ZelkTable;
bool HoldsPendingMissing(const ZelkTable& table);

// The column with the memory a caller lent it (a frame's NumPy values, which
// another thread may write during the call: zelk/lent_memory.h) copied into
// memory of its own, for a kernel that reads its values as sizes, positions
// or keys; same name, kind and frequency. The column itself when it holds no
// lent memory (a range column never does).
arrow::Result<std::shared_ptr<Column>> SteadyColumn(const std::shared_ptr<Column>& column);

// Whether values of `type` have a pandas nullable kind (integers, floats, bool).
bool HasMaskedKind(const arrow::DataType& type);
// Whether values of `type` can be marked as pandas' objects (HoldsObjects):
// numbers, booleans, times and durations.
bool HasObjectKind(const arrow::DataType& type);
// Whether `type` is a dictionary over values that have one.
bool HasMaskedCategoryKind(const arrow::DataType& type);
// pandas' name of the nullable dtype of values of `type` (Int8 ... UInt64,
// Float32, Float64, boolean), or null when it has none.
const char* MaskedDtypeName(const arrow::DataType& type);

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

// A column whose values could not be made: a frame's column that no table
// column holds (objects of several kinds), the pieces of a concatenation that
// meet in no type. pandas holds such values as objects, and so the column
// stands in its table as object text of its length and null count: the
// operations that do not read its values (projections, selections of other
// columns, renames) answer as pandas does, and reading its values (any
// other operation, the way out to pandas) fails with its error.
class UnmadeColumn : public Column {
 public:
  UnmadeColumn(std::shared_ptr<vondrel::ColumnName> name, int64_t length, int64_t null_count,
               arrow::Status error)
      : Column(std::move(name)),
        length_(length),
        null_count_(null_count),
        error_(error.ok() ? arrow::Status::Invalid("the column's values were not made")
                          : std::move(error)) {}

  static std::shared_ptr<Column> Make(std::shared_ptr<vondrel::ColumnName> name, int64_t length,
                                      int64_t null_count, arrow::Status error);

  const arrow::Status& error() const { return error_; }

  arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t) const override { return error_; }
  int64_t Length() const override { return length_; }
  int64_t NullCount() const override { return null_count_; }
  arrow::Result<int64_t> MemoryUsage(bool) const override { return error_; }
  arrow::Result<std::shared_ptr<Column>> Slice(int64_t, int64_t) const override { return error_; }
  std::shared_ptr<Column> Rename(std::shared_ptr<vondrel::ColumnName> name) const override;
  std::string ToString() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const override {
    return error_;
  }
  // Object text (utf8).
  std::shared_ptr<arrow::DataType> Type() const override;
  arrow::Result<bool> is_unique() const override { return error_; }
  arrow::Result<int64_t> nunique() const override { return error_; }
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool) const override { return error_; }

 private:
  int64_t length_;
  int64_t null_count_;
  arrow::Status error_;
};

// The first column of `columns` whose values could not be made, or null.
const UnmadeColumn* FirstUnmade(const std::vector<std::shared_ptr<Column>>& columns);

// True when the array holds exactly the range's values: integer chunks only,
// and a chunk with nulls is never equivalent. No chunks matches an empty range.
bool IsEquivalentToRange(std::shared_ptr<arrow::ChunkedArray> array, const Range& range);

// The multiple of a pandas frequency text ("2D" 2, "-1D" -1, "W-SUN" 1).
int64_t FreqMultiple(const std::string& freq);

// The frequency `k` times `freq` ("D" by 3 is "3D", "2h" by -1 "-2h"); empty
// for an empty `freq` or a `k` of 0.
std::string ScaleFreq(const std::string& freq, int64_t k);

}  // namespace zelkbe
