// Parallel concatenation of Arrow arrays.
#include "zelk/concatenate.h"

#include <atomic>
#include <cstring>
#include <limits>

#include <arrow/array/concatenate.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::Array;
using ::arrow::ArrayVector;
using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;

namespace internal {

namespace {
// Joins Arrow arrays end to end into one array, choosing a copy routine by the type of the first
// array. Numeric arrays joined in parallel are cut into row slices that pool tasks copy into
// shared output buffers; utf8 arrays are copied one task per input, after prefix sums have fixed
// where each input lands; the rest goes to Arrow's own Concatenate. The entry point for a list of
// columns either runs serial joins side by side or takes the columns in turn and lets each join
// use the pool. The atomic threshold decides when utf8 output becomes large_utf8.
std::atomic<int64_t> g_large_string_threshold{0x7fffffff};
}  // namespace

int64_t GetLargeStringThreshold() { return g_large_string_threshold.load(); }
void SetLargeStringThreshold(int64_t threshold) { g_large_string_threshold.store(threshold); }

Result<std::shared_ptr<Array>> ConcatenateNumericArrays(const ArrayVector& arrays, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto chunked, ChunkedArray::Make(arrays));
  const auto& type = chunked->type();
  const int64_t L = chunked->length();
  const int64_t nulls = chunked->null_count();
  const auto& fw = static_cast<const ::arrow::FixedWidthType&>(*type);
  const int64_t w = fw.bit_width() / 8;
  if (w <= 0 || fw.bit_width() % 8 != 0) {
    return Status::NotImplemented("ConcatenateNumericArrays: type ", type->ToString(),
                                  " is not a byte-wide numeric type");
  }
  const int64_t T = GetPoolCapacity();
  int64_t S = SliceLength(L, T);
  // The slice length is rounded up to a multiple of 8 rows (13 becomes 16, 16 stays), so each
  // slice starts on a byte boundary of the output bitmap. Without this, two tasks could change
  // bits of the same validity byte at once and lose each other's writes.
  S = (S + 7) / 8 * 8;
  // Tested by division, before the multiplication, because w * L itself could overflow int64_t.
  if (L > std::numeric_limits<int64_t>::max() / w) {
    return Status::Invalid("Length overflow when concatenating arrays");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateMutableBufferWithoutZeroPadding(w * L, nullptr));
  std::unique_ptr<::arrow::ResizableBuffer> validity;
  if (nulls > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, AllocateMutableBufferWithoutZeroPadding(
                                        ::arrow::bit_util::BytesForBits(L), nullptr));
    // The bits past L in the last byte are not covered by any input.
    validity->mutable_data()[validity->size() - 1] = 0;
  }
  uint8_t* out_values = values->mutable_data();
  uint8_t* out_validity = validity ? validity->mutable_data() : nullptr;
  auto copy_slice = [&](int64_t i) -> Status {
    const int64_t start = i * S;
    const int64_t count = std::min(S, L - start);
    // Rounding the slices up can leave the last tasks without rows. With 100 rows, 8 tasks and
    // slices of 16, task 6 copies the 4 rows from 96 on, and task 7 would start at 112, so it has
    // nothing to do.
    if (count <= 0) return Status::OK();
    auto pieces = SliceChunkedArray(chunked, start, count);
    int64_t d = start;
    for (const auto& piece : pieces->chunks()) {
      const auto& pd = *piece->data();
      if (pd.length == 0) continue;
      // A piece may be a view into a larger buffer, so its offset, counted in rows, is scaled by
      // the value width before reading.
      std::memcpy(out_values + d * w, pd.buffers[1]->data() + pd.offset * w,
                  static_cast<size_t>(pd.length * w));
      if (out_validity != nullptr) {
        // A piece without a bitmap has no nulls, yet its bits must still be set, because the
        // output bitmap was allocated without being cleared.
        if (pd.buffers[0] != nullptr) {
          ::arrow::internal::CopyBitmap(pd.buffers[0]->data(), pd.offset, pd.length, out_validity,
                                        d);
        } else {
          ::arrow::bit_util::SetBitsTo(out_validity, d, pd.length, true);
        }
      }
      d += pd.length;
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunTasks(parallel, T, copy_slice));
  // With nulls present the count is left unknown for Arrow to work out from the bitmap; without
  // them there is no bitmap and the count is zero.
  return ::arrow::MakeArray(::arrow::ArrayData::Make(
      type, L,
      {validity ? std::shared_ptr<::arrow::Buffer>(std::move(validity)) : nullptr,
       std::shared_ptr<::arrow::Buffer>(std::move(values))},
      nulls > 0 ? ::arrow::kUnknownNullCount : 0, 0));
}

namespace {
int64_t ValueBytes(const ::arrow::StringArray& a) {
  if (a.length() == 0) return 0;
  // raw_value_offsets already accounts for the array's own offset, but the first entry need not be
  // 0 in a slice. Offsets 5, 8, 12 describe two strings of 7 bytes together.
  const int32_t* o = a.raw_value_offsets();
  return static_cast<int64_t>(o[a.length()]) - o[0];
}
}  // namespace

template <typename OutputType>
Result<std::shared_ptr<Array>> ConcatenateStringArrays(
    const std::vector<std::shared_ptr<::arrow::StringArray>>& arrays, bool parallel) {
  using offset_type = typename OutputType::offset_type;
  if (parallel) ZELK_LOG(3) << "ConcatenateStringArrays" << "\n";
  const size_t n = arrays.size();
  for (size_t i = 0; i < n; ++i) {
    // A null entry is what DynamicCastArrayVector leaves for an input of another type, hence a
    // type error.
    if (arrays[i] == nullptr) {
      return Status::TypeError("ConcatenateStringArrays: input ", i, " is not a string array");
    }
  }
  std::vector<int64_t> row_start(n + 1, 0), byte_start(n + 1, 0);
  int64_t nulls = 0;
  // Prefix sums give each input its own row and byte range in the output. Inputs of 3 and 2 rows
  // with 10 and 4 bytes give row_start 0, 3, 5 and byte_start 0, 10, 14, so the copy tasks below
  // need no coordination.
  for (size_t i = 0; i < n; ++i) {
    row_start[i + 1] = row_start[i] + arrays[i]->length();
    byte_start[i + 1] = byte_start[i] + ValueBytes(*arrays[i]);
    nulls += arrays[i]->null_count();
  }
  const int64_t L = row_start[n];
  const int64_t B = byte_start[n];
  if (std::is_same<offset_type, int32_t>::value && B > std::numeric_limits<int32_t>::max()) {
    return Status::Invalid("ConcatenateStringArrays: ", B, " value bytes do not fit utf8");
  }
  std::unique_ptr<::arrow::ResizableBuffer> validity;
  if (nulls > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, AllocateMutableBufferWithoutZeroPadding(
                                        ::arrow::bit_util::BytesForBits(L), nullptr));
    validity->mutable_data()[validity->size() - 1] = 0;
    // The bitmap is filled here, outside the tasks, because inputs can begin at any bit and
    // neighbours may share a byte.
    for (size_t i = 0; i < n; ++i) {
      const auto& a = *arrays[i];
      if (a.null_count() != 0) {
        ::arrow::internal::CopyBitmap(a.null_bitmap_data(), a.offset(), a.length(),
                                      validity->mutable_data(), row_start[i]);
      } else {
        ::arrow::bit_util::SetBitsTo(validity->mutable_data(), row_start[i], a.length(), true);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto offsets,
                        AllocateMutableBufferWithoutZeroPadding(
                            (L + 1) * static_cast<int64_t>(sizeof(offset_type)), nullptr));
  ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(B, nullptr));
  offset_type* out_offsets = reinterpret_cast<offset_type*>(offsets->mutable_data());
  uint8_t* out_data = data->mutable_data();
  auto copy = [&](int64_t i) -> Status {
    const auto& a = *arrays[i];
    const int64_t m = a.length();
    if (m == 0) return Status::OK();
    const int32_t* o = a.raw_value_offsets();
    const int64_t r = row_start[i];
    const int64_t b = byte_start[i];
    for (int64_t j = 0; j < m; ++j) {
      // Offsets are rebased from the input's first byte to its place in the output. For an input
      // with offsets 5, 7, 9 placed at byte 10, the entries written are 10 and 12; its end, 14, is
      // written as the start of the next input or as the closing offset.
      out_offsets[r + j] = static_cast<offset_type>(b + (static_cast<int64_t>(o[j]) - o[0]));
    }
    const int64_t nbytes = static_cast<int64_t>(o[m]) - o[0];
    if (nbytes > 0) {
      std::memcpy(out_data + b, a.value_data()->data() + o[0], static_cast<size_t>(nbytes));
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunTasks(parallel, static_cast<int64_t>(n), copy));
  // The closing offset belongs to no input's loop. It is also the single entry of an output
  // without rows.
  out_offsets[L] = static_cast<offset_type>(B);
  return ::arrow::MakeArray(::arrow::ArrayData::Make(
      std::is_same<OutputType, ::arrow::LargeStringType>::value ? ::arrow::large_utf8()
                                                                : ::arrow::utf8(),
      L,
      {validity ? std::shared_ptr<::arrow::Buffer>(std::move(validity)) : nullptr,
       std::shared_ptr<::arrow::Buffer>(std::move(offsets)),
       std::shared_ptr<::arrow::Buffer>(std::move(data))},
      nulls, 0));
}

template Result<std::shared_ptr<Array>> ConcatenateStringArrays<::arrow::StringType>(
    const std::vector<std::shared_ptr<::arrow::StringArray>>&, bool);
template Result<std::shared_ptr<Array>> ConcatenateStringArrays<::arrow::LargeStringType>(
    const std::vector<std::shared_ptr<::arrow::StringArray>>&, bool);

}  // namespace internal

Result<std::shared_ptr<Array>> Concatenate(const ArrayVector& arrays, bool parallel) {
  if (arrays.empty()) return ::arrow::Concatenate(arrays, internal::KernelMemoryPool());
  if (arrays.size() == 1) return arrays[0];
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (arrays[i] == nullptr) return Status::Invalid("Concatenate: array ", i, " is null");
  }
  const auto id = arrays[0]->type_id();
  if (::arrow::is_numeric(id)) {
    if (parallel) return internal::ConcatenateNumericArrays(arrays, true);
    return ::arrow::Concatenate(arrays, internal::KernelMemoryPool());
  }
  if (id == ::arrow::Type::STRING) {
    auto strings = internal::DynamicCastArrayVector<::arrow::StringArray>(arrays);
    int64_t total = 0;
    for (size_t i = 0; i < strings.size(); ++i) {
      if (strings[i] == nullptr || arrays[i]->type_id() != ::arrow::Type::STRING) {
        return Status::TypeError("Concatenate: array ", i, " has type ",
                                 arrays[i]->type()->ToString(), ", expected string");
      }
      total += strings[i]->length() == 0
                   ? 0
                   : static_cast<int64_t>(strings[i]->raw_value_offsets()[strings[i]->length()]) -
                         strings[i]->raw_value_offsets()[0];
    }
    // Widening starts at the threshold itself. By default a total of 2,147,483,647 bytes already
    // takes the large_utf8 route, so the size check in the utf8 variant can refuse only if the
    // threshold has been raised.
    if (total >= internal::GetLargeStringThreshold()) {
      return internal::ConcatenateStringArrays<::arrow::LargeStringType>(strings, parallel);
    }
    return internal::ConcatenateStringArrays<::arrow::StringType>(strings, parallel);
  }
  return ::arrow::Concatenate(arrays, internal::KernelMemoryPool());
}

Result<std::vector<std::shared_ptr<Array>>> Concatenate(
    const std::vector<std::shared_ptr<ChunkedArray>>& chunked_arrays, bool parallel) {
  const int64_t n = static_cast<int64_t>(chunked_arrays.size());
  std::vector<std::shared_ptr<Array>> out(n);
  const int64_t T = internal::GetPoolCapacity();
  for (int64_t i = 0; i < n; ++i) {
    if (chunked_arrays[i] == nullptr)
      return Status::Invalid("Concatenate: chunked array ", i, " is null");
  }
  // With at least two columns per pool slot, such as 16 columns for a capacity of 8, the work is
  // spread by column; with fewer, each column is joined in turn and may use the pool itself.
  if (n >= 2 * T) {
    // The same column may appear twice in the list and be read by two tasks.
    for (const auto& c : chunked_arrays) internal::FetchDictionaries(*c);
    // The inner join is serial, so a pool task does not start pool tasks of its own. The result
    // vector was sized beforehand and each task writes just its own slot.
    ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, n, [&](int64_t i) -> Status {
      ARROW_ASSIGN_OR_RAISE(out[i], Concatenate(chunked_arrays[i]->chunks(), false));
      return Status::OK();
    }));
  } else {
    for (int64_t i = 0; i < n; ++i) {
      ARROW_ASSIGN_OR_RAISE(out[i], Concatenate(chunked_arrays[i]->chunks(), parallel));
    }
  }
  return out;
}

}  // namespace zelk
