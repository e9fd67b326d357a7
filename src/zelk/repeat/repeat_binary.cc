// Repeat worker for strings and binaries (int32 and int64 offsets): the
// offsets and the character data of a slice's output are written once, into
// buffers of their final size. With int32 offsets a slice whose output holds
// more character data than one array can address is cut into several arrays.
#include <atomic>
#include <limits>

#include <emmintrin.h>

#include <arrow/array/array_base.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/memory.h"
#include "zelk/repeat/repeat_internal.h"
#include "zelk/repeat/repeat_loops.h"

namespace zelk {
namespace internal {
namespace repeat {

using arrow::ArrayData;
using arrow::Buffer;
using arrow::Result;
using arrow::Status;

namespace {

std::atomic<int64_t> binary_chunk_limit{std::numeric_limits<int32_t>::max()};

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// c copies of the len bytes at src, one after another from dst. Short values
// are loaded once and stored c times (overlapping loads and stores within the
// value, never outside it).
inline void CopyRepeated(uint8_t* dst, const uint8_t* src, int64_t len, int64_t c) {
  if (len <= 0 || c <= 0) return;
  if (len > 16) {
    std::memcpy(dst, src, static_cast<size_t>(len));
    // Double the copied stretch: few calls for many copies.
    int64_t done = 1;
    while (done < c) {
      const int64_t n = std::min(done, c - done);
      std::memcpy(dst + done * len, dst, static_cast<size_t>(n * len));
      done += n;
    }
  } else if (len >= 8) {
    const uint64_t a = Load<uint64_t>(src), b = Load<uint64_t>(src + len - 8);
    for (int64_t t = 0; t < c; ++t, dst += len) {
      Store(dst, a);
      Store(dst + len - 8, b);
    }
  } else if (len >= 4) {
    const uint32_t a = Load<uint32_t>(src), b = Load<uint32_t>(src + len - 4);
    for (int64_t t = 0; t < c; ++t, dst += len) {
      Store(dst, a);
      Store(dst + len - 4, b);
    }
  } else {
    const uint8_t a = src[0], m = src[len / 2], b = src[len - 1];
    for (int64_t t = 0; t < c; ++t, dst += len) {
      dst[0] = a;
      dst[len / 2] = m;
      dst[len - 1] = b;
    }
  }
}

template <typename O>
const O* Offsets(const Run& run) {
  return reinterpret_cast<const O*>(run.values->buffers[1]->data()) + run.offset;
}

inline const uint8_t* Chars(const Run& run) {
  const auto& b = run.values->buffers[2];
  return b == nullptr ? nullptr : b->data();
}

// Character bytes of the runs' output, or kTooLarge. No count exceeds the
// slice's total, so a run whose characters times the total fit int64 is
// summed without overflow checks.
template <typename O>
Result<int64_t> OutputBytes(const std::vector<Run>& runs, int64_t total) {
  int64_t bytes = 0;
  bool overflow = false;
  for (const Run& run : runs) {
    const O* off = Offsets<O>(run);
    int64_t bound;
    const bool checked =
        __builtin_mul_overflow(static_cast<int64_t>(off[run.length] - off[0]), total, &bound);
    VisitCounts(run.counts, [&](auto count) {
      int64_t sum = 0;
      if (!checked) {
        for (int64_t k = 0; k < run.length; ++k) sum += count(k) * (off[k + 1] - off[k]);
      } else {
        for (int64_t k = 0; k < run.length; ++k) {
          int64_t b;
          overflow |=
              __builtin_mul_overflow(count(k), static_cast<int64_t>(off[k + 1] - off[k]), &b);
          overflow |= __builtin_add_overflow(sum, b, &sum);
        }
      }
      overflow |= __builtin_add_overflow(bytes, sum, &bytes);
    });
  }
  if (overflow) return TooLarge();
  return bytes;
}

Result<std::shared_ptr<Buffer>> Allocate(int64_t bytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateBuffer(bytes, KernelMemoryPool()));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

template <typename O>
Result<std::shared_ptr<Buffer>> AllocateOffsets(int64_t rows, int64_t slack = 0) {
  int64_t entries, bytes;  // rows + 1 offsets; rows may be the largest int64
  if (__builtin_add_overflow(rows, int64_t{1}, &entries) ||
      __builtin_mul_overflow(entries, static_cast<int64_t>(sizeof(O)), &bytes)) {
    return TooLarge();
  }
  return AllocateOutput(bytes, slack);
}

// Fast copies of short values and their offsets. A row's offsets are
// written 8 at a time (int32) whatever its count, and a value of at most 16
// bytes is held in one 16-byte register and stored 4 times at its copies'
// places; the output index then moves on by the count only. Stores may reach
// past the row's copies (the next row overwrites them) and past the last row
// into the buffers' slack.
constexpr int64_t kOffsetSlack = 32;
constexpr int64_t kCharSlack = 64;

// Offsets pos + len, pos + 2 len, ... of c copies from out[0].
inline void StoreOffsets(int32_t* out, int32_t pos, int32_t len, int64_t c) {
  __m128i step = _mm_set1_epi32(4 * len);
  __m128i v = _mm_set_epi32(pos + 4 * len, pos + 3 * len, pos + 2 * len, pos + len);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_add_epi32(v, step));
  if (ARROW_PREDICT_FALSE(c > 8)) {
    v = _mm_add_epi32(v, _mm_add_epi32(step, step));
    for (int64_t t = 8; t < c; t += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), v);
      v = _mm_add_epi32(v, step);
    }
  }
}
inline void StoreOffsets(int64_t* out, int64_t pos, int64_t len, int64_t c) {
  __m128i step = _mm_set1_epi64x(2 * len);
  __m128i v = _mm_set_epi64x(pos + 2 * len, pos + len);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_add_epi64(v, step));
  if (ARROW_PREDICT_FALSE(c > 4)) {
    v = _mm_add_epi64(v, _mm_add_epi64(step, step));
    for (int64_t t = 4; t < c; t += 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), v);
      v = _mm_add_epi64(v, step);
    }
  }
}

// c copies of the len <= 16 bytes at src from d. Values whose 16-byte load
// would pass the end of their buffer are staged through the stack first.
inline void StoreShort(uint8_t* d, const uint8_t* src, const uint8_t* src_end, int64_t len,
                       int64_t c) {
  __m128i v;
  if (ARROW_PREDICT_TRUE(src_end - src >= 16)) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  } else {
    alignas(16) uint8_t staged[16] = {};
    std::memcpy(staged, src, static_cast<size_t>(len));
    v = _mm_load_si128(reinterpret_cast<const __m128i*>(staged));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + len), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * len), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * len), v);
  if (ARROW_PREDICT_FALSE(c > 4)) {
    for (int64_t t = 4; t < c; ++t) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + t * len), v);
  }
}

template <typename O, typename CountFn>
void FillRun(const O* off, const uint8_t* data, const uint8_t* data_end, int64_t m, CountFn count,
             O* out_off, uint8_t* out_chars, O& pos, int64_t& j) {
  for (int64_t k = 0; k < m; ++k) {
    const int64_t c = count(k);
    const O a = off[k];
    const O len = off[k + 1] - a;
    StoreOffsets(out_off + j + 1, pos, len, c);
    if (len <= 16) {
      StoreShort(out_chars + pos, data + a, data_end, len, c);
    } else {
      CopyRepeated(out_chars + pos, data + a, len, c);
    }
    pos += static_cast<O>(c * len);
    j += c;
  }
}

// The whole slice as one array.
template <typename O>
Status RepeatWhole(const std::shared_ptr<arrow::DataType>& type, const std::vector<Run>& runs,
                   int64_t total, int64_t bytes, std::vector<std::shared_ptr<arrow::Array>>* out) {
  ARROW_ASSIGN_OR_RAISE(auto offsets, AllocateOffsets<O>(total, kOffsetSlack));
  ARROW_ASSIGN_OR_RAISE(auto chars, AllocateOutput(bytes, kCharSlack));
  O* out_off = reinterpret_cast<O*>(offsets->mutable_data());
  uint8_t* out_chars = chars->mutable_data();
  O pos = 0;
  out_off[0] = 0;
  int64_t j = 0;
  static const uint8_t kNoChars[16] = {};
  for (const Run& run : runs) {
    const O* off = Offsets<O>(run);
    const auto& buffer = run.values->buffers[2];
    // A run without character data holds empty values only.
    const uint8_t* data = buffer != nullptr ? buffer->data() : kNoChars;
    const uint8_t* data_end = buffer != nullptr ? data + buffer->size() : kNoChars + 16;
    VisitCounts(run.counts, [&](auto count) {
      FillRun(off, data, data_end, run.length, count, out_off, out_chars, pos, j);
    });
  }
  int64_t null_count = 0;
  ARROW_ASSIGN_OR_RAISE(auto validity, RepeatValidity(runs, total, &null_count));
  out->push_back(arrow::MakeArray(ArrayData::Make(
      type, total, {std::move(validity), std::move(offsets), std::move(chars)}, null_count, 0)));
  return Status::OK();
}

// The slice cut into arrays of at most `limit` character bytes each; the
// copies of one row may be split between two arrays. Only met with int32
// offsets and more than 2 GiB of output in one slice, so it walks row by row.
template <typename O>
Status RepeatSplit(const std::shared_ptr<arrow::DataType>& type, const std::vector<Run>& runs,
                   int64_t limit, std::vector<std::shared_ptr<arrow::Array>>* out) {
  auto count_at = [&](size_t r, int64_t k) {
    return VisitCounts(runs[r].counts, [k](auto count) { return count(k); });
  };
  auto length_at = [&](size_t r, int64_t k) -> int64_t {
    const O* off = Offsets<O>(runs[r]);
    return off[k + 1] - off[k];
  };
  std::vector<bool> run_nulls(runs.size());
  bool any_nulls = false;
  for (size_t r = 0; r < runs.size(); ++r) {
    const ArrayData& d = *runs[r].values;
    run_nulls[r] = d.buffers[0] != nullptr && d.null_count != 0;
    any_nulls = any_nulls || run_nulls[r];
  }
  // Place in the output: copy `done` of row k of run r.
  struct Place {
    size_t r = 0;
    int64_t k = 0;
    int64_t done = 0;
  };
  // Moves past ended runs and rows without copies left.
  auto settle = [&](Place* p) {
    while (p->r < runs.size()) {
      if (p->k >= runs[p->r].length) {
        ++p->r;
        p->k = 0;
        p->done = 0;
      } else if (p->done >= count_at(p->r, p->k)) {
        ++p->k;
        p->done = 0;
      } else {
        break;
      }
    }
  };
  Place cur;
  settle(&cur);
  while (cur.r < runs.size()) {
    // Plan one array: as many copies as fit into `limit` bytes.
    Place p = cur;
    int64_t rows = 0, bytes = 0;
    while (p.r < runs.size()) {
      const int64_t left = count_at(p.r, p.k) - p.done;
      const int64_t len = length_at(p.r, p.k);
      const int64_t take = len == 0 ? left : std::min(left, (limit - bytes) / len);
      if (take == 0) break;
      rows += take;
      bytes += take * len;
      p.done += take;
      if (take < left) break;
      settle(&p);
    }
    if (rows == 0) {
      return Status::CapacityError("repeat: a value of ", length_at(cur.r, cur.k),
                                   " bytes exceeds the array limit of ", limit, " bytes");
    }
    ARROW_ASSIGN_OR_RAISE(auto offsets, AllocateOffsets<O>(rows));
    ARROW_ASSIGN_OR_RAISE(auto chars, Allocate(bytes));
    std::shared_ptr<Buffer> validity;
    if (any_nulls) {
      ARROW_ASSIGN_OR_RAISE(validity, Allocate(arrow::bit_util::BytesForBits(rows)));
    }
    BitRunWriter bits(validity ? validity->mutable_data() : nullptr);
    O* out_off = reinterpret_cast<O*>(offsets->mutable_data());
    out_off[0] = 0;
    O pos = 0;
    int64_t j = 0, zeros = 0;
    Place q = cur;
    while (j < rows) {
      const Run& run = runs[q.r];
      const int64_t take = std::min(count_at(q.r, q.k) - q.done, rows - j);
      const int64_t len = length_at(q.r, q.k);
      if (len > 0) {
        CopyRepeated(chars->mutable_data() + pos, Chars(run) + Offsets<O>(run)[q.k], len, take);
      }
      for (int64_t t = 0; t < take; ++t) {
        pos += static_cast<O>(len);
        out_off[++j] = pos;
      }
      if (validity) {
        const bool valid = !run_nulls[q.r] || arrow::bit_util::GetBit(
                                                  run.values->buffers[0]->data(), run.offset + q.k);
        bits.Append(valid, take);
        if (!valid) zeros += take;
      }
      q.done += take;
      settle(&q);
    }
    bits.Finish();
    out->push_back(arrow::MakeArray(ArrayData::Make(
        type, rows,
        {zeros > 0 ? std::move(validity) : nullptr, std::move(offsets), std::move(chars)}, zeros,
        0)));
    cur = p;
    settle(&cur);
  }
  return Status::OK();
}

}  // namespace

int64_t BinaryChunkByteLimit() { return binary_chunk_limit.load(std::memory_order_relaxed); }

void SetBinaryChunkByteLimitForTesting(int64_t limit) {
  binary_chunk_limit.store(limit, std::memory_order_relaxed);
}

Status RepeatBinary(bool large_offsets, const std::shared_ptr<arrow::DataType>& type,
                    const std::vector<Run>& runs, int64_t total,
                    std::vector<std::shared_ptr<arrow::Array>>* out) {
  if (large_offsets) {
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, OutputBytes<int64_t>(runs, total));
    return RepeatWhole<int64_t>(type, runs, total, bytes, out);
  }
  ARROW_ASSIGN_OR_RAISE(int64_t bytes, OutputBytes<int32_t>(runs, total));
  const int64_t limit = BinaryChunkByteLimit();
  if (bytes <= limit) return RepeatWhole<int32_t>(type, runs, total, bytes, out);
  return RepeatSplit<int32_t>(type, runs, limit, out);
}

}  // namespace repeat
}  // namespace internal
}  // namespace zelk
