// Memory a caller lends the library, and steady copies of it.
//
// A column may hold memory the library reads but does not own: the NumPy
// values of a caller's frame, which another thread of the caller may write
// while a call reads them (pandas' own setters write them in place). A kernel
// that reads a value as a size, a position, an offset or a key whose range
// or order it relies on (repeat counts, take positions, sort, group-by and
// join keys) must read it once: before it uses such a column it takes a
// steady copy (Steady), which copies the chunks holding lent memory into
// the library's own and returns every other chunk as it is. Kernels that
// read each value once (arithmetic, comparisons, copies out) read lent
// memory in place: a value written meanwhile is then either value.
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// The mark of a buffer whose memory is lent (a buffer type derives from it
// beside arrow::Buffer). A slice of a lent buffer (a buffer whose parent is
// lent) is lent too.
class LentMemory {
 public:
  virtual ~LentMemory();
};

// Whether the buffer, or a buffer it is a slice of, is lent.
bool IsLent(const arrow::Buffer* buffer);
// Whether any buffer of `data`, of its children or of its dictionary is lent.
bool HoldsLentMemory(const arrow::ArrayData& data);
bool HoldsLentMemory(const arrow::ChunkedArray& column);

// `column` with every chunk that holds lent memory copied (its lent buffers
// copied whole into the library's pool, on the CPU pool when large; the
// other buffers shared); the column itself when none does.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Steady(
    const std::shared_ptr<arrow::ChunkedArray>& column);
arrow::Result<std::shared_ptr<arrow::Array>> Steady(const std::shared_ptr<arrow::Array>& array);
// Every column made steady.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Steady(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns);
// The keys made steady, and each of `*others` that is one of the keys (the
// same column object) replaced by the key's steady copy: a kernel that finds
// its keys among its value columns (and spares their second gather) still
// finds them.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> SteadyKeys(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    std::vector<std::shared_ptr<arrow::ChunkedArray>>* others);

}  // namespace zelk
