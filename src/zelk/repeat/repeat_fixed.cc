// Repeat workers for fixed-width values, booleans, the null type and source
// positions, the validity bitmap of any layout, and the count check.
#include <limits>
#include <type_traits>

#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <arrow/array/array_base.h>
#include <arrow/array/array_primitive.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/errors.h"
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

// --- count check -------------------------------------------------------------
constexpr int64_t kBlock = 4096;

// Adds the counts of one run to *sum. The counts are read in blocks: an OR
// over a block finds negative counts (and uint64 counts of 2^63 or more) and
// bounds the block's values, so that a block whose values stay below 2^51 is
// summed without overflow checks.
template <typename C>
CountCheck SumRun(int64_t m, ArrayCount<C> count, int64_t* sum, bool* too_large) {
  using U = std::make_unsigned_t<C>;
  constexpr U kTop = U{1} << (sizeof(U) * 8 - 1);
  for (int64_t b = 0; b < m; b += kBlock) {
    const int64_t e = std::min(m, b + kBlock);
    U bits = 0;
    for (int64_t k = b; k < e; ++k) bits |= static_cast<U>(count.p[k]);
    int64_t block_sum = 0;
    if (bits & kTop) {
      if (std::is_signed_v<C>) return CountCheck::kNegative;
      if (sizeof(C) == 8) {  // uint64 at or above 2^63
        *too_large = true;
        continue;
      }
    }
    if (static_cast<uint64_t>(bits) < (uint64_t{1} << 51)) {
      for (int64_t k = b; k < e; ++k) block_sum += static_cast<int64_t>(count.p[k]);
    } else {
      for (int64_t k = b; k < e; ++k) {
        if (__builtin_add_overflow(block_sum, static_cast<int64_t>(count.p[k]), &block_sum)) {
          *too_large = true;
          break;
        }
      }
    }
    if (__builtin_add_overflow(*sum, block_sum, sum)) *too_large = true;
  }
  return CountCheck::kOk;
}

CountCheck SumRun(int64_t m, ConstCount count, int64_t* sum, bool* too_large) {
  if (count.c < 0) return CountCheck::kNegative;
  int64_t product;
  if (__builtin_mul_overflow(m, count.c, &product) || __builtin_add_overflow(*sum, product, sum)) {
    *too_large = true;
  }
  return CountCheck::kOk;
}

// --- fixed-width copies ------------------------------------------------------
// Values of 1, 2, 4, 8 or 16 bytes are stored as a 16-byte pattern holding
// 16 / W copies of the value: two pattern stores write K = 32 / W copies at
// once, whatever the count, and the output index then moves on by the count
// only. Stores may reach up to 32 bytes past the last row written, so these
// buffers carry kSlack bytes beyond their size; later rows overwrite what an
// earlier row wrote past its copies. Counts up to K cost no branch.
constexpr int64_t kSlack = 32;

template <int W>
inline __m128i Broadcast(const uint8_t* src) {
  if constexpr (W == 1) {
    return _mm_set1_epi8(static_cast<char>(*src));
  } else if constexpr (W == 2) {
    int16_t v;
    std::memcpy(&v, src, 2);
    return _mm_set1_epi16(v);
  } else if constexpr (W == 4) {
    int32_t v;
    std::memcpy(&v, src, 4);
    return _mm_set1_epi32(v);
  } else if constexpr (W == 8) {
    int64_t v;
    std::memcpy(&v, src, 8);
    return _mm_set1_epi64x(v);
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  }
}

// c copies of the pattern's value from d (c may be 0: the stores still
// happen, into space that the next row or the slack takes).
template <int W>
inline void StorePattern(uint8_t* d, __m128i p, int64_t c) {
  constexpr int64_t K = 32 / W;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), p);
  if (ARROW_PREDICT_FALSE(c > K)) {
    for (int64_t t = K; t < c; t += K) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + t * W), p);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + t * W + 16), p);
    }
  }
}

// Row k of src count(k) times; returns the rows written.
template <int W, typename CountFn>
int64_t FillPattern(const uint8_t* src, int64_t m, CountFn count, uint8_t* dst) {
  int64_t j = 0;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t c = count(k);
    StorePattern<W>(dst + j * W, Broadcast<W>(src + k * W), c);
    j += c;
  }
  return j;
}

template <int W>
int64_t FillPattern(const uint8_t* src, int64_t m, ConstCount count, uint8_t* dst) {
  const int64_t c = count.c;
  if (c <= 0) return 0;
  if (c == 1) {
    std::memcpy(dst, src, static_cast<size_t>(m) * W);
    return m;
  }
  for (int64_t k = 0; k < m; ++k) StorePattern<W>(dst + k * c * W, Broadcast<W>(src + k * W), c);
  return m * c;
}

template <typename CountFn>
int64_t FillWidth(int width, const uint8_t* src, int64_t m, CountFn count, uint8_t* dst) {
  switch (width) {
    case 1:
      return FillPattern<1>(src, m, count, dst);
    case 2:
      return FillPattern<2>(src, m, count, dst);
    case 4:
      return FillPattern<4>(src, m, count, dst);
    case 8:
      return FillPattern<8>(src, m, count, dst);
    case 16:
      return FillPattern<16>(src, m, count, dst);
    default: {
      int64_t j = 0;
      for (int64_t k = 0; k < m; ++k) {
        const int64_t c = count(k);
        for (int64_t t = 0; t < c; ++t, ++j) std::memcpy(dst + j * width, src + k * width, width);
      }
      return j;
    }
  }
}

// Row numbers first_row + k, count(k) times each.
template <typename CountFn>
int64_t FillPositions(int64_t first_row, int64_t m, CountFn count, int64_t* dst) {
  auto* d = reinterpret_cast<uint8_t*>(dst);
  int64_t j = 0;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t c = count(k);
    StorePattern<8>(d + j * 8, _mm_set1_epi64x(first_row + k), c);
    j += c;
  }
  return j;
}

int64_t FillPositions(int64_t first_row, int64_t m, ConstCount count, int64_t* dst) {
  const int64_t c = count.c;
  if (c <= 0) return 0;
  auto* d = reinterpret_cast<uint8_t*>(dst);
  for (int64_t k = 0; k < m; ++k) StorePattern<8>(d + k * c * 8, _mm_set1_epi64x(first_row + k), c);
  return m * c;
}

Result<std::shared_ptr<Buffer>> Allocate(int64_t bytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateBuffer(bytes, KernelMemoryPool()));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

// Asks the kernel to back a large fresh output buffer with memory in one
// call, instead of one page fault per page as the workers first write it.
void PopulatePages(uint8_t* data, int64_t size) {
  constexpr int64_t kMinBytes = int64_t{1} << 21;
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
  if (size < kMinBytes) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

Result<int64_t> ByteCount(int64_t rows, int64_t width) {
  int64_t bytes;
  if (__builtin_mul_overflow(rows, width, &bytes) ||
      bytes > std::numeric_limits<int64_t>::max() - kSlack) {
    return TooLarge();
  }
  return bytes;
}

// Nulls among rows [offset, offset + length) of a run's values.
int64_t RunNulls(const Run& run) {
  const ArrayData& d = *run.values;
  if (d.buffers.empty() || d.buffers[0] == nullptr || d.null_count == 0) return 0;
  return run.length - arrow::internal::CountSetBits(d.buffers[0]->data(), run.offset, run.length);
}

}  // namespace

Status TooLarge() { return ValueError("repeat count too large"); }

Result<std::shared_ptr<Buffer>> AllocateOutput(int64_t bytes, int64_t slack) {
  if (bytes > std::numeric_limits<int64_t>::max() - slack) return TooLarge();
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        arrow::AllocateResizableBuffer(bytes + slack, KernelMemoryPool()));
  ARROW_RETURN_NOT_OK(buffer->Resize(bytes, /*shrink_to_fit=*/false));
  PopulatePages(buffer->mutable_data(), bytes + slack);
  return std::shared_ptr<Buffer>(std::move(buffer));
}

Layout LayoutOf(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::NA:
      return Layout::kNull;
    case arrow::Type::BOOL:
      return Layout::kBoolean;
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      return Layout::kBinary;
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
      return Layout::kLargeBinary;
    case arrow::Type::DICTIONARY:
    case arrow::Type::EXTENSION:
      return Layout::kGather;
    default:
      break;
  }
  if (type.num_fields() != 0) return Layout::kGather;
  const auto layout = type.layout();
  if (layout.buffers.size() == 2 && layout.buffers[0].kind == arrow::DataTypeLayout::BITMAP &&
      layout.buffers[1].kind == arrow::DataTypeLayout::FIXED_WIDTH &&
      layout.buffers[1].byte_width > 0 && !layout.variadic_spec.has_value()) {
    return Layout::kFixedWidth;
  }
  return Layout::kGather;
}

CountCheck SumCounts(const std::vector<Run>& runs, int64_t* total) {
  int64_t sum = 0;
  bool too_large = false;
  for (const Run& run : runs) {
    const CountCheck check = VisitCounts(
        run.counts, [&](auto count) { return SumRun(run.length, count, &sum, &too_large); });
    if (check == CountCheck::kNegative) return check;
  }
  *total = sum;
  return too_large ? CountCheck::kTooLarge : CountCheck::kOk;
}

Result<std::shared_ptr<Buffer>> RepeatValidity(const std::vector<Run>& runs, int64_t total,
                                               int64_t* null_count) {
  *null_count = 0;
  std::vector<int64_t> nulls(runs.size());
  bool any = false;
  for (size_t r = 0; r < runs.size(); ++r) {
    nulls[r] = RunNulls(runs[r]);
    any = any || nulls[r] > 0;
  }
  if (!any) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto bitmap, Allocate(arrow::bit_util::BytesForBits(total)));
  BitRunWriter writer(bitmap->mutable_data());
  int64_t zeros = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    VisitCounts(run.counts, [&](auto count) {
      if (nulls[r] > 0) {
        zeros += AppendBits(run.values->buffers[0]->data(), run.offset, run.length, count, &writer);
      } else {
        writer.Append(true, RunTotal(run.length, count));
      }
    });
  }
  writer.Finish();
  *null_count = zeros;
  return bitmap;
}

Status RepeatFixedWidth(int byte_width, const std::shared_ptr<arrow::DataType>& type,
                        const std::vector<Run>& runs, int64_t total,
                        std::vector<std::shared_ptr<arrow::Array>>* out) {
  ARROW_ASSIGN_OR_RAISE(int64_t bytes, ByteCount(total, byte_width));
  ARROW_ASSIGN_OR_RAISE(auto data, AllocateOutput(bytes, kSlack));
  uint8_t* dst = data->mutable_data();
  int64_t j = 0;
  for (const Run& run : runs) {
    const uint8_t* src = run.values->buffers[1]->data() + run.offset * byte_width;
    j += VisitCounts(run.counts, [&](auto count) {
      return FillWidth(byte_width, src, run.length, count, dst + j * byte_width);
    });
  }
  int64_t null_count = 0;
  ARROW_ASSIGN_OR_RAISE(auto validity, RepeatValidity(runs, total, &null_count));
  out->push_back(arrow::MakeArray(
      ArrayData::Make(type, total, {std::move(validity), std::move(data)}, null_count, 0)));
  return Status::OK();
}

Status RepeatBoolean(const std::vector<Run>& runs, int64_t total,
                     std::vector<std::shared_ptr<arrow::Array>>* out) {
  ARROW_ASSIGN_OR_RAISE(auto data, Allocate(arrow::bit_util::BytesForBits(total)));
  BitRunWriter writer(data->mutable_data());
  for (const Run& run : runs) {
    VisitCounts(run.counts, [&](auto count) {
      AppendBits(run.values->buffers[1]->data(), run.offset, run.length, count, &writer);
    });
  }
  writer.Finish();
  int64_t null_count = 0;
  ARROW_ASSIGN_OR_RAISE(auto validity, RepeatValidity(runs, total, &null_count));
  out->push_back(arrow::MakeArray(ArrayData::Make(
      arrow::boolean(), total, {std::move(validity), std::move(data)}, null_count, 0)));
  return Status::OK();
}

Status RepeatPositions(const std::vector<Run>& runs, int64_t total,
                       std::vector<std::shared_ptr<arrow::Array>>* out) {
  ARROW_ASSIGN_OR_RAISE(int64_t bytes, ByteCount(total, 8));
  ARROW_ASSIGN_OR_RAISE(auto data, AllocateOutput(bytes, kSlack));
  auto* dst = reinterpret_cast<int64_t*>(data->mutable_data());
  int64_t j = 0;
  for (const Run& run : runs) {
    j += VisitCounts(run.counts, [&](auto count) {
      return FillPositions(run.first_row, run.length, count, dst + j);
    });
  }
  out->push_back(
      arrow::MakeArray(ArrayData::Make(arrow::int64(), total, {nullptr, std::move(data)}, 0, 0)));
  return Status::OK();
}

Status RepeatRuns(Layout layout, const std::shared_ptr<arrow::DataType>& type,
                  const std::vector<Run>& runs, int64_t total,
                  std::vector<std::shared_ptr<arrow::Array>>* out) {
  switch (layout) {
    case Layout::kFixedWidth:
      return RepeatFixedWidth(type->layout().buffers[1].byte_width, type, runs, total, out);
    case Layout::kBoolean:
      return RepeatBoolean(runs, total, out);
    case Layout::kBinary:
      return RepeatBinary(false, type, runs, total, out);
    case Layout::kLargeBinary:
      return RepeatBinary(true, type, runs, total, out);
    case Layout::kNull:
      out->push_back(std::make_shared<arrow::NullArray>(total));
      return Status::OK();
    case Layout::kGather:
      break;
  }
  return Status::NotImplemented("repeat: no copy worker for ", type->ToString());
}

}  // namespace repeat
}  // namespace internal
}  // namespace zelk
