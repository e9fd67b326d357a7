// pandas frames made from Arrow columns: the parallel fills of new memory,
// conversions of a column's chunks into NumPy values and copies.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/python_frames_fill.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace python {
namespace internal {

namespace {

// Every slot is converted, those under nulls too; ConvertRows lets FillNulls overwrite them
// afterwards. Integers beyond 2^53 in magnitude round to the nearest double: 9007199254740993
// becomes 9007199254740992.
template <typename In>
void IntToDouble(const uint8_t* in, double* out, int64_t n) {
  const In* src = reinterpret_cast<const In*>(in);
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(src[i]);
}

void ConvertIntToDouble(arrow::Type::type id, const uint8_t* in, double* out, int64_t n) {
  zelk::DispatchByType(
      id, zelk::kInts, [&](auto tag) { IntToDouble<decltype(tag)>(in, out, n); }, [] {});
}

// `from` and `to` count elements of T, not bytes, so T must be as wide as the plan's out_width.
template <typename T>
void FillRange(uint8_t* out, int64_t from, int64_t to, T value) {
  T* dst = reinterpret_cast<T*>(out);
  std::fill(dst + from, dst + to, value);
}

// Writes the null value at the unset bits of `validity` (bits [bit_offset,
// bit_offset + n)) into out[0, n).
void FillNulls(const Plan& plan, const uint8_t* validity, int64_t bit_offset, int64_t n,
               uint8_t* out) {
  auto fill = [&](int64_t from, int64_t to) {
    if (from >= to) return;
    // Tested before the width, because NaT and a double NaN both take eight bytes.
    if (plan.nat) {
      FillRange<int64_t>(out, from, to, std::numeric_limits<int64_t>::min());
    } else if (plan.out_width == 4) {
      FillRange<float>(out, from, to, std::numeric_limits<float>::quiet_NaN());
    } else {
      FillRange<double>(out, from, to, std::numeric_limits<double>::quiet_NaN());
    }
  };
  // Each run of valid rows closes the gap of nulls before it. Run positions are relative to
  // bit_offset, as are those of `out`. With validity 1,1,0,0,1 the runs are (0, 2) and (4, 1):
  // fill(0, 0) does nothing, fill(2, 4) writes two nulls, and pos ends at 5.
  int64_t pos = 0;
  arrow::internal::VisitSetBitRunsVoid(validity, bit_offset, n, [&](int64_t run, int64_t length) {
    fill(pos, run);
    pos = run + length;
  });
  // Nulls after the last valid run; with no valid row at all, pos is still 0 and this fills the
  // whole range.
  fill(pos, n);
}

// Fills rows [r0, r1) of the conversion's output.
void ConvertRows(const Conversion& c, int64_t r0, int64_t r1) {
  const auto& chunks = c.array->chunks();
  const Plan& plan = c.plan;
  // The last chunk starting at or before r0. With starts 0, 3, 3, 8 and r0 = 3, upper_bound gives
  // index 3 and k is 2, which passes over the empty chunk 1. The first start must be 0, or the
  // subtraction could wrap.
  size_t k = static_cast<size_t>(std::upper_bound(c.starts.begin(), c.starts.end(), r0) -
                                 c.starts.begin()) -
             1;
  for (int64_t row = r0; row < r1 && k < chunks.size(); ++k) {
    const arrow::ArrayData& data = *chunks[k]->data();
    const int64_t start = c.starts[k];
    // Bounds within the chunk: for a chunk at row 100 of length 50 and rows [120, 200), a is 20, b
    // is 50, and the next chunk continues at row 150.
    const int64_t a = row - start;
    const int64_t b = std::min<int64_t>(data.length, r1 - start);
    if (a >= b) continue;
    const int64_t n = b - a;
    // Placed by row of the whole column, so tasks with disjoint row ranges write disjoint memory.
    uint8_t* out = c.out + row * plan.out_width;
    const uint8_t* values = data.buffers[1] ? data.buffers[1]->data() : nullptr;
    switch (plan.fill) {
      case Fill::kCopy:
        if (values != nullptr) {
          std::memcpy(out, values + (data.offset + a) * plan.in_width,
                      static_cast<size_t>(n * plan.in_width));
        }
        break;
      case Fill::kIntToDouble:
        if (values != nullptr) {
          ConvertIntToDouble(data.type->id(), values + (data.offset + a) * plan.in_width,
                             reinterpret_cast<double*>(out), n);
        }
        break;
      case Fill::kBool:
        // Arrow packs bools as bits, so the offset is added to the bit index instead of being
        // scaled by in_width.
        for (int64_t i = 0; i < n; ++i) {
          out[i] = arrow::bit_util::GetBit(values, data.offset + a + i) ? 1 : 0;
        }
        break;
    }
    // Must follow the value fill, which would otherwise overwrite the markers. An unknown null
    // count (-1) also passes, and the bitmap then decides.
    if (plan.fill_nulls && data.null_count.load() != 0 && data.buffers[0] != nullptr) {
      FillNulls(plan, data.buffers[0]->data(), data.offset + a, n, out);
    }
    row += n;
  }
}

}  // namespace

// Runs the conversions in slices on Arrow's CPU pool, without the interpreter
// lock (the tasks touch no Python object).
arrow::Status RunConversions(const std::vector<Conversion*>& conversions, int64_t num_rows) {
  if (conversions.empty() || num_rows == 0) return arrow::Status::OK();
  constexpr int64_t kMinRows = int64_t{1} << 16;
  const int64_t capacity = zelk::internal::GetPoolCapacity();
  // One part per 65536 rows, rounded up, within the cap: 200000 rows give 4 parts if the capacity
  // allows.
  const int64_t parts = std::clamp<int64_t>((num_rows + kMinRows - 1) / kMinRows, 1, 4 * capacity);
  const int64_t rows = zelk::internal::SliceLength(num_rows, parts);
  const int64_t tasks = static_cast<int64_t>(conversions.size()) * parts;
  ReleaseInterpreterLock release;
  return zelk::internal::ParallelFor(tasks, [&](int64_t t) {
    // Tasks go through all columns of one slice before the next slice: with 3 conversions, task 7
    // is column 1, slice 2.
    const Conversion& c = *conversions[t % conversions.size()];
    const int64_t r0 = (t / static_cast<int64_t>(conversions.size())) * rows;
    const int64_t r1 = std::min(num_rows, r0 + rows);
    if (r0 < r1) ConvertRows(c, r0, r1);
    return arrow::Status::OK();
  });
}

// A copy of n values of `width` bytes at `data` in new kernel-pool memory.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValues(const uint8_t* data, int64_t n,
                                                         int width) {
  ARROW_ASSIGN_OR_RAISE(
      std::shared_ptr<arrow::Buffer> out,
      zelk::internal::AllocateMutableBufferWithoutZeroPadding(n * width, nullptr));
  if (n == 0) return out;
  constexpr int64_t kMinBytes = int64_t{1} << 20;
  const int64_t bytes = n * width;
  // Rounded down, so anything under 2 MiB is copied as a single part.
  const int64_t parts =
      std::clamp<int64_t>(bytes / kMinBytes, 1, 4 * zelk::internal::GetPoolCapacity());
  // Computed in values and then scaled to bytes, so no value is split between two tasks.
  const int64_t slice = zelk::internal::SliceLength(n, parts) * width;
  uint8_t* dst = out->mutable_data();
  ReleaseInterpreterLock release;
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(parts, [&](int64_t i) {
    const int64_t from = i * slice;
    const int64_t to = std::min(bytes, from + slice);
    if (from < to) std::memcpy(dst + from, data + from, static_cast<size_t>(to - from));
    return arrow::Status::OK();
  }));
  return out;
}

}  // namespace internal
}  // namespace python
}  // namespace zelkbe
