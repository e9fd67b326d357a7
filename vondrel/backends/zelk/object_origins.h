// Where a text column's values came from: for the length of one execution, a
// text column read from a pandas object column remembers that object array,
// and the columns a join gathers from it remember which of its rows each of
// their rows holds. Going back to pandas, such a column becomes an object
// array of those same str objects (as pandas' own merge shares them) instead
// of one new str per distinct text.
//
// The memory is keyed by the Arrow array data of each chunk (kept weakly, so
// a freed chunk whose address is reused is never taken for the old one). The
// object arrays are held by a reference, released when the execution ends
// (ForgetTextOrigins, with the interpreter lock held); within one execution
// no Python code changes the input frames. Everything but the Python-facing
// calls (python::RememberObjectSource, python::OriginObjects,
// ForgetTextOrigins) runs without the interpreter lock and touches no Python
// object.
#ifndef VONDREL_BACKENDS_ZELK_OBJECT_ORIGINS_H_
#define VONDREL_BACKENDS_ZELK_OBJECT_ORIGINS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zelkbe {

// A 1-D object array's values: `length` object pointers `stride` bytes apart.
struct ObjectSource {
  const uint8_t* base = nullptr;
  int64_t stride = 0;
  int64_t length = 0;
};

// The origin of one text chunk: its rows are the source's rows `rows[i]`
// (int64; a null row has no source object), or, without `rows`, the source's
// rows themselves (row i is source row i).
struct TextOrigin {
  std::shared_ptr<const ObjectSource> source;
  std::shared_ptr<arrow::Array> rows;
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
};
std::optional<ColumnOrigin> OriginOfColumn(const arrow::ChunkedArray& column);

// Remembers, for `gathered` (text chunks of a column that a row gather made
// from a column of origin `origin`), the source rows of its rows:
// `positions` (int64, aligned chunk for chunk with `gathered`) holds, per
// row, the gathered column's input row (null: none). Chunks that do not line
// up are left without an origin. Runs on the CPU pool.
arrow::Status RememberGathered(const ColumnOrigin& origin, const arrow::ChunkedArray& gathered,
                               const arrow::ChunkedArray& positions);

// Drops every origin and releases the object arrays (interpreter lock held).
void ForgetTextOrigins();

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_OBJECT_ORIGINS_H_
