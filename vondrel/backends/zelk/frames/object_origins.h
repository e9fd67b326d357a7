// Where a text column's values came from: for the length of one execution, a
// text column read from a pandas object column remembers that object array,
// and the columns a join gathers from it remember which of its rows each of
// their rows holds. Going back to pandas, such a column becomes an object
// array of those same str objects (as pandas' own merge shares them) instead
// of one new str per distinct text.
//
// The memory is keyed by the Arrow array data of each chunk (kept weakly, so
// a freed chunk whose address is reused is never taken for the old one) and
// shared by the calls that run at once; each origin names the call whose
// input it came from. The object arrays are held by that call's context
// (call_context.h), one reference each, and released when the call ends,
// when its origins are forgotten too (ForgetTextOrigins); within one execution
// no Python code changes the input frames. Everything but the Python-facing
// calls (python::RememberObjectSource, python::OriginObjectsOfColumns) runs
// without the interpreter lock and touches no Python object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/table.h"

namespace zelkbe {

// A 1-D object array's values: `length` object pointers `stride` bytes apart.
// The call that read the array in (CallContext::id) holds it.
struct ObjectSource {
  const uint8_t* base = nullptr;
  int64_t stride = 0;
  int64_t length = 0;
  uint64_t call = 0;
};

// The origin of one text chunk: its rows are the source's rows `rows[i]`
// (int64; a null row has no source object), or, without `rows`, the source's
// rows themselves (row i is source row i).
struct TextOrigin {
  std::shared_ptr<const ObjectSource> source;
  std::shared_ptr<arrow::Array> rows;
  // The chunk holds no bytes (GatheredTextColumn::ForPandas): its objects
  // are its only values.
  bool without_bytes = false;
};

std::optional<TextOrigin> OriginOf(const std::shared_ptr<arrow::ArrayData>& chunk);
void RememberOrigin(const std::shared_ptr<arrow::ArrayData>& chunk, TextOrigin origin);

// The origin of a whole text column when every chunk has one and all share
// one source: that source and, per row of the column, its source row (null
// where none). Without a full origin, nothing.
struct ColumnOrigin {
  std::shared_ptr<const ObjectSource> source;
  // The source rows of the column, one int64 chunk per chunk of the column;
  // a null entry for a chunk that is the source itself.
  std::vector<std::shared_ptr<arrow::Array>> rows;
  std::vector<int64_t> chunk_starts;
  bool without_bytes = false;  // some chunk holds no bytes
};
std::optional<ColumnOrigin> OriginOfColumn(const arrow::ChunkedArray& column);

// Remembers, for `gathered` (text chunks of a column that a row gather made
// from a column of origin `origin`), the source rows of its rows:
// `positions` (int64, aligned chunk for chunk with `gathered`) holds, per
// row, the gathered column's input row (null: none). Chunks that do not line
// up are left without an origin. Runs on the CPU pool.
arrow::Status RememberGathered(const ColumnOrigin& origin, const arrow::ChunkedArray& gathered,
                               const arrow::ChunkedArray& positions);

class CallContext;
// Drops the origins of the call's sources (and any whose chunk is gone); the
// call's context releases the object arrays themselves.
void ForgetTextOrigins(const CallContext& call);

// The kinds of text an execution read in (kept in its CallContext), which tell whether its
// large_string results can go back as pandas' Arrow-backed strings: an execution whose every text
// column came from pandas' "string[pyarrow]" columns (StringDtype with pyarrow storage and NA as
// missing value, held as large_string) gives every large_string column back in that dtype, as
// pandas' filters, sorts, merges, group-by keys and extremes, fills, replacements and
// concatenations keep it (only pandas' nullable text, of either storage, is read as large strings,
// and every operation on text keeps the width of its input; the python storage notes other text).
// Any other text read in (object columns, other text dtypes, categoricals of text, files, a frame
// converted by pyarrow whole) makes every text result Python strings, as
// before: a text column then may mix both kinds, whose pandas dtype is object.
void NoteArrowStringsRead();
void NoteOtherTextRead();
// While one lives, this thread's NoteOtherTextRead notes nothing: the text
// the engine reads back from its own conversions through pandas (the texts a
// cast to pandas' string dtype starts from) is none the caller handed in.
class OtherTextUnnoted {
 public:
  OtherTextUnnoted();
  ~OtherTextUnnoted();
  OtherTextUnnoted(const OtherTextUnnoted&) = delete;
  OtherTextUnnoted& operator=(const OtherTextUnnoted&) = delete;
};
// Whether this execution read Arrow-backed strings and no other text.
bool ReadOnlyArrowStrings();
// pandas' string dtype of python storage with NA as its missing value
// ("string[python]", also held as large strings) is a kind of its own: an
// execution whose every text column is of it gives every large_string
// column back in it, as pandas keeps it (group keys, filters, sorts, ...).
// Its operations otherwise run as those of other text (ReadOnlyArrowStrings
// is false); both storages read in one execution are other text.
void NotePythonStringsRead();
bool ReadOnlyPythonStrings();
// Whether the execution read pandas' strings of python storage and none of
// Arrow's (other text aside): the categories of its large_string
// categoricals are of python storage.
bool PythonStringsReadAlone();
// Whether the execution read other text (NoteOtherTextRead): its text
// results go back as object columns whatever else it reads.
bool OtherTextRead();
// Notes other text when a column of `table` (a file's) holds text.
void NoteTextOfFile(const ZelkTable& table);

// A text column that a row gather (a join) made from a text column with an
// origin, kept as that column and, per row, the row of it the row holds
// (`positions`, int64; null: missing). Its bytes are gathered only when an
// operation reads the values (ToChunkedArray, which every reading method goes
// through; the result is kept and remembers its origin); going back to
// pandas it needs no bytes at all (ForPandas).
class GatheredTextColumn : public Column {
 public:
  GatheredTextColumn(std::shared_ptr<vondrel::ColumnName> name,
                     std::shared_ptr<arrow::ChunkedArray> text,
                     std::shared_ptr<arrow::ChunkedArray> positions, bool nulls_are_none);

  // For pandas' conversion, which reads a text column with an origin only
  // for its validity and origin: chunks of the right length and validity
  // without bytes (every text empty) whose origin is the source objects;
  // the values themselves when an origin cannot be made. Hand the answer to
  // nothing else.
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ForPandas() const;

  // `fn` (an operation on each value alone whose answer at a missing value is
  // missing) over the column's values, made over the text the column gathers
  // from and its answers gathered by the column's rows: when that text has
  // not many more rows than the column, reading it whole costs less than
  // gathering its bytes. Null when the values are gathered already, the text
  // has many more rows, or the answers cannot be gathered so (the caller then
  // maps the values themselves).
  using ValueMap = std::function<arrow::Result<std::shared_ptr<arrow::ChunkedArray>>(
      const std::shared_ptr<arrow::ChunkedArray>&)>;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapBeforeGather(const ValueMap& fn) const;

  // The text the column gathers from, and per row the row of it it holds
  // (int64; null: missing).
  const std::shared_ptr<arrow::ChunkedArray>& Text() const;
  const std::shared_ptr<arrow::ChunkedArray>& Rows() const;

  // The column's rows `rows` (int64; null: missing) under `name`: a gathered
  // column over the same text, its bytes still not gathered.
  arrow::Result<std::shared_ptr<Column>> Regathered(
      std::shared_ptr<vondrel::ColumnName> name, const std::shared_ptr<arrow::ChunkedArray>& rows,
      bool nulls_are_none) const;

  arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t i) const override;
  int64_t Length() const override;
  int64_t NullCount() const override;
  arrow::Result<int64_t> MemoryUsage(bool deep) const override;
  arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const override;
  std::shared_ptr<Column> Rename(std::shared_ptr<vondrel::ColumnName> name) const override;
  std::string ToString() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const override;
  std::shared_ptr<arrow::DataType> Type() const override;
  arrow::Result<bool> is_unique() const override;
  arrow::Result<int64_t> nunique() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const override;
  bool TextNullsAreNone() const override { return nulls_are_none_; }

 private:
  struct State;
  GatheredTextColumn(std::shared_ptr<vondrel::ColumnName> name, std::shared_ptr<State> state,
                     bool nulls_are_none);
  // The gathered values as a column of this name.
  arrow::Result<std::shared_ptr<Column>> Values() const;

  std::shared_ptr<State> state_;
  bool nulls_are_none_;
};

// The column's chunked array as pandas' conversion reads it (see
// GatheredTextColumn::ForPandas); any other column's ToChunkedArray.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArrayForPandas(const Column& column);

}  // namespace zelkbe
