// Shared pieces of the output builders (builders_*.cc only).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/buffer.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/util/bit_util.h>

#include "zelk/utils.h"

namespace zelk {
namespace join {

// One buffer of the chunk under construction: allocated unzeroed at its full
// size, written in place, handed to the finished array.
struct ChunkBuffer {
  std::shared_ptr<::arrow::ResizableBuffer> buffer;
  uint8_t* data = nullptr;

  ::arrow::Status Allocate(int64_t bytes) {
    ARROW_ASSIGN_OR_RAISE(auto b,
                          internal::AllocateMutableBufferWithoutZeroPadding(bytes, nullptr));
    data = b->mutable_data();
    buffer = std::move(b);
    return ::arrow::Status::OK();
  }

  // A validity bitmap of `bits` bits, all valid.
  ::arrow::Status AllocateBitmap(int64_t bits) {
    ARROW_RETURN_NOT_OK(Allocate(::arrow::bit_util::BytesForBits(bits)));
    ::arrow::bit_util::SetBitmap(data, 0, bits);
    return ::arrow::Status::OK();
  }

  // The buffer for the finished array. A buffer used to less than half is
  // shrunk to `used` bytes first, so a chunk that closes early does not keep
  // its whole reservation.
  ::arrow::Result<std::shared_ptr<::arrow::Buffer>> Take(int64_t used) {
    if (buffer && used < buffer->size() / 2) {
      ARROW_RETURN_NOT_OK(buffer->Resize(used, /*shrink_to_fit=*/true));
    }
    data = nullptr;
    return std::shared_ptr<::arrow::Buffer>(std::move(buffer));
  }
};

}  // namespace join
}  // namespace zelk
