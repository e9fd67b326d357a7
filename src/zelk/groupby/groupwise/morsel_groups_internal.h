// Group-wise row selection and broadcast on the native engine's morsel
// grouping: the scratch arrays and the dense codes of integer keys shared by
// the kept rows (morsel_groups.cc) and the broadcast transform
// (morsel_groups_broadcast.cc).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/api.h>

#include "zelk/groupby/groupby.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace morsel_groups {

using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Status;

// A scratch array from the library's pool, which keeps freed large blocks
// for reuse: repeated calls do not fault fresh pages in.
template <typename T>
class PoolArray {
 public:
  Status Allocate(int64_t n) {
    size_ = 0;
    ARROW_ASSIGN_OR_RAISE(buffer_,
                          internal::AllocateMutableBufferWithoutZeroPadding(
                              std::max<int64_t>(1, n) * static_cast<int64_t>(sizeof(T)), nullptr));
    size_ = n;
    return Status::OK();
  }
  Status Assign(int64_t n, T value) {
    ARROW_RETURN_NOT_OK(Allocate(n));
    std::fill(data(), data() + n, value);
    return Status::OK();
  }
  void Release() {
    buffer_.reset();
    size_ = 0;
  }
  T* data() { return buffer_ ? reinterpret_cast<T*>(buffer_->mutable_data()) : nullptr; }
  const T* data() const { return buffer_ ? reinterpret_cast<const T*>(buffer_->data()) : nullptr; }
  int64_t size() const { return size_; }
  T& operator[](int64_t i) { return data()[i]; }
  const T& operator[](int64_t i) const { return data()[i]; }

 private:
  std::shared_ptr<arrow::ResizableBuffer> buffer_;
  int64_t size_ = 0;
};

// For each row slice of `offsets`: calls f(s, data, begin) for every chunk
// piece of `column` in the slice, `begin` the piece's first row in the slice.
template <typename F>
void ForPieces(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  const auto slice = column.Slice(offset, length);
  int64_t at = 0;
  for (const auto& chunk : slice->chunks()) {
    f(*chunk->data(), at);
    at += chunk->length();
  }
}

struct DenseCodes {
  std::vector<int64_t> offsets;
  std::vector<PoolArray<uint32_t>> codes;  // per morsel, per row
  int64_t slots = 0;
  bool nulls = false;  // some key column has a null
};

// Every row's slot among the key combinations, per morsel of rows
// (morsel_groups.cc); NotImplemented when the keys are not integer-like or
// span too many slots.
arrow::Result<DenseCodes> MakeDenseCodes(const GroupByColumnList& keys, bool parallel);

}  // namespace morsel_groups
}  // namespace internal
}  // namespace zelk
