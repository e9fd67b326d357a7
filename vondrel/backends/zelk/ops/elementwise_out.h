// Element-wise loops over fixed-width columns that write one contiguous
// output array per column, in parallel row slices on Arrow's CPU pool.
//
// The dispatcher's slice path returns one array per slice; a column made of
// many slices is copied again when it leaves the process as one NumPy block.
// These loops allocate the whole output once and let every slice write its
// own rows, so the result is a single chunk whatever the input chunking and
// the pool size. Slices start at multiples of 512 rows, so no two tasks write
// the same byte of a validity bitmap.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/parallel_run.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelkbe {
namespace elementwise {

// Rows [offset, offset + length) of one chunk: its data and the row inside
// the chunk's buffers (the chunk's own offset included).
struct Piece {
  const arrow::ArrayData* data = nullptr;
  int64_t row = 0;
};

// Walks rows [start, end) of several equally long columns at once and calls
// fn(pieces, out_row, length) for every run of rows that lies inside one chunk
// of each column.
class PieceWalker {
 public:
  explicit PieceWalker(std::vector<const arrow::ChunkedArray*> columns)
      : columns_(std::move(columns)), starts_(columns_.size()) {
    for (size_t c = 0; c < columns_.size(); ++c) {
      int64_t pos = 0;
      for (const auto& chunk : columns_[c]->chunks()) {
        starts_[c].push_back(pos);
        pos += chunk->length();
      }
      starts_[c].push_back(pos);
    }
  }

  template <typename F>
  void Walk(int64_t start, int64_t end, F&& fn) const {
    const size_t k = columns_.size();
    std::vector<int> chunk(k);
    std::vector<Piece> pieces(k);
    for (size_t c = 0; c < k; ++c) {
      const auto& s = starts_[c];
      chunk[c] = static_cast<int>(std::upper_bound(s.begin(), s.end(), start) - s.begin()) - 1;
    }
    int64_t row = start;
    while (row < end) {
      int64_t len = end - row;
      for (size_t c = 0; c < k; ++c) {
        // Skip empty chunks.
        while (starts_[c][chunk[c] + 1] <= row) ++chunk[c];
        len = std::min(len, starts_[c][chunk[c] + 1] - row);
        const arrow::ArrayData* data = columns_[c]->chunk(chunk[c])->data().get();
        pieces[c] = Piece{data, data->offset + (row - starts_[c][chunk[c]])};
      }
      fn(pieces, row, len);
      row += len;
    }
  }

 private:
  std::vector<const arrow::ChunkedArray*> columns_;
  std::vector<std::vector<int64_t>> starts_;
};

// Runs fn(start, end) over slices of [0, n). When the work is large enough
// and the caller is not a pool thread, one worker per pool thread claims
// slices in turn (four per worker, at least 64k rows each), so a worker that
// the machine holds back leaves its share to the others; else serially.
template <typename F>
arrow::Status ForSlices(int64_t n, F&& fn) {
  if (n <= 0) return arrow::Status::OK();
  const bool parallel = zelk::internal::ShouldRunOnPool(n);
  const int workers = parallel ? zelk::internal::GetPoolCapacity() : 1;
  int64_t len =
      std::max<int64_t>(zelk::internal::SliceLength(n, int64_t{4} * workers), int64_t{1} << 16);
  len = (len + 511) / 512 * 512;
  const int64_t slices = (n + len - 1) / len;
  return zelk::internal::ExecuteChunkParallel(parallel && slices > 1 && workers > 1,
                                              static_cast<int>(slices), workers, [&](int i) {
                                                const int64_t start = i * len;
                                                fn(start, std::min(n, start + len));
                                                return arrow::Status::OK();
                                              });
}

// Bits [start, start + m) of a bitmap (m <= 64) as the low bits of a word;
// reads no byte outside the bits asked for.
inline uint64_t LoadBits(const uint8_t* bitmap, int64_t start, int64_t m) {
  const uint8_t* p = bitmap + (start >> 3);
  const int shift = static_cast<int>(start & 7);
  const int64_t bytes = (shift + m + 7) >> 3;
  uint8_t tmp[16] = {0};
  std::memcpy(tmp, p, static_cast<size_t>(bytes));
  uint64_t lo;
  std::memcpy(&lo, tmp, 8);
  uint64_t w = lo >> shift;
  if (shift != 0) w |= static_cast<uint64_t>(tmp[8]) << (64 - shift);
  return m == 64 ? w : (w & ((uint64_t{1} << m) - 1));
}

// Round half to even of a float (the current rounding mode, which NumPy's
// rint uses too), without a library call: values of at least 2^52 (2^23 for
// float) are integers already; NaN and infinities pass through.
template <typename T>
inline T RoundHalfEven(T y) {
  constexpr T kBig = sizeof(T) == 8 ? T(4503599627370496.0) : T(8388608.0f);
  const T a = std::fabs(y);
  const T r = std::copysign((a + kBig) - kBig, y);
  return a < kBig ? r : y;
}

inline const uint8_t* Validity(const arrow::ArrayData* data) {
  if (data->null_count == 0 || data->buffers[0] == nullptr) return nullptr;
  return data->buffers[0]->data();
}

template <typename T>
const T* Values(const arrow::ArrayData* data) {
  return reinterpret_cast<const T*>(data->buffers[1]->data());
}

// An output column being filled: values of T and, when asked for, validity.
template <typename T>
struct Output {
  std::shared_ptr<arrow::Buffer> values;
  std::shared_ptr<arrow::Buffer> validity;
  T* out = nullptr;
  uint8_t* valid = nullptr;
  int64_t length = 0;

  static arrow::Result<Output> Make(int64_t n, bool with_validity) {
    Output o;
    o.length = n;
    auto* pool = zelk::internal::KernelMemoryPool();
    ARROW_ASSIGN_OR_RAISE(auto values,
                          arrow::AllocateBuffer(std::max<int64_t>(1, n) * sizeof(T), pool));
    o.out = reinterpret_cast<T*>(values->mutable_data());
    o.values = std::move(values);
    if (with_validity) {
      ARROW_ASSIGN_OR_RAISE(auto bits, arrow::AllocateBitmap(std::max<int64_t>(1, n), pool));
      o.valid = bits->mutable_data();
      o.validity = std::move(bits);
    }
    return o;
  }

  // The finished column (null count counted from the bitmap).
  std::shared_ptr<arrow::ChunkedArray> Finish(const std::shared_ptr<arrow::DataType>& type) {
    int64_t nulls = 0;
    if (valid != nullptr) {
      nulls = length - arrow::internal::CountSetBits(valid, 0, length);
    }
    auto data =
        arrow::ArrayData::Make(type, length, {nulls > 0 ? validity : nullptr, values}, nulls);
    return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
  }
};

// span(src, dst, length) over the runs of a fixed-width column (In and Out
// the physical C types); nulls stay where they are.
template <typename In, typename Out, typename Span>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapSpans(
    const std::shared_ptr<arrow::ChunkedArray>& in, const std::shared_ptr<arrow::DataType>& type,
    Span span) {
  const int64_t n = in->length();
  ARROW_ASSIGN_OR_RAISE(auto output, Output<Out>::Make(n, in->null_count() > 0));
  PieceWalker walker({in.get()});
  ARROW_RETURN_NOT_OK(ForSlices(n, [&](int64_t start, int64_t end) {
    walker.Walk(start, end, [&](const std::vector<Piece>& p, int64_t row, int64_t len) {
      span(Values<In>(p[0].data) + p[0].row, output.out + row, len);
      if (output.valid != nullptr) {
        const uint8_t* v = Validity(p[0].data);
        if (v == nullptr) {
          arrow::bit_util::SetBitsTo(output.valid, row, len, true);
        } else {
          arrow::internal::CopyBitmap(v, p[0].row, len, output.valid, row);
        }
      }
    });
  }));
  return output.Finish(type);
}

// out[i] = op(in[i]) over a fixed-width column (In and Out the physical C
// types); nulls stay where they are.
template <typename In, typename Out, typename Op>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Map(
    const std::shared_ptr<arrow::ChunkedArray>& in, const std::shared_ptr<arrow::DataType>& type,
    Op op) {
  return MapSpans<In, Out>(in, type, [op](const In* src, Out* dst, int64_t len) {
    for (int64_t i = 0; i < len; ++i) dst[i] = op(src[i]);
  });
}

}  // namespace elementwise
}  // namespace zelkbe
