// Plain substring search over text columns: each text tested with memmem, the
// rows cut into slices that run on the CPU pool.
#include <string.h>

#include <algorithm>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/function.h"
#include "zelk/compute/parallel_run.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelk {

namespace {

// Rows per task: a multiple of 8, so that no two tasks write one byte of a
// result's bits.
constexpr int64_t kSliceRows = int64_t{1} << 14;

// Bits [begin, end) of `bits`: whether text row i of `in` (its offsets read
// from the array's offset on) holds `needle`.
template <typename Offset>
void ContainsRows(const arrow::ArrayData& in, std::string_view needle, int64_t begin, int64_t end,
                  uint8_t* bits) {
  // GetValues has already added the array's offset, so row i of a slice is offsets[i]. The offsets
  // themselves count from the start of the byte buffer, which therefore gets no such shift.
  const Offset* offsets = in.GetValues<Offset>(1);
  // A column without text bytes may lack the data buffer; the empty literal gives the pointer
  // arithmetic below a valid base.
  const char* bytes =
      in.buffers[2] != nullptr ? reinterpret_cast<const char*>(in.buffers[2]->data()) : "";
  // `begin` must be a multiple of 8, so that r >> 3 names a byte this call alone writes. With 20
  // rows the bytes start at rows 0, 8 and 16, and the last has its upper four bits zero.
  for (int64_t r = begin; r < end; r += 8) {
    uint8_t byte = 0;
    const int64_t stop = std::min<int64_t>(end, r + 8);
    for (int64_t i = r; i < stop; ++i) {
      const Offset from = offsets[i];
      const size_t size = static_cast<size_t>(offsets[i + 1] - from);
      // The length test comes first and spares the search for texts that are too short. An empty
      // needle is found in each row without calling memmem. Null rows get a bit too, which the
      // validity bitmap later hides.
      const bool found =
          size >= needle.size() &&
          (needle.empty() || memmem(bytes + from, size, needle.data(), needle.size()) != nullptr);
      byte |= static_cast<uint8_t>(found) << (i - r);
    }
    // The byte is assigned whole, not merged, so the buffer may arrive uninitialised.
    bits[r >> 3] = byte;
  }
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ContainsLiteral(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::string_view needle) {
  const auto id = column->type()->id();
  if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING) {
    return arrow::Status::Invalid("ContainsLiteral: not a text column: ",
                                  column->type()->ToString());
  }
  arrow::MemoryPool* pool = internal::KernelMemoryPool();
  const int C = column->num_chunks();
  // One buffer per input chunk, allocated before the tasks start; the tasks then just fill
  // disjoint bytes and need no lock.
  std::vector<std::shared_ptr<arrow::Buffer>> values(static_cast<size_t>(C));
  std::vector<std::pair<int, int64_t>> tasks;  // (chunk, first row)
  for (int c = 0; c < C; ++c) {
    const int64_t n = column->chunk(c)->length();
    ARROW_ASSIGN_OR_RAISE(values[c], arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n), pool));
    // A chunk of 40000 rows gives tasks at 0, 16384 and 32768; an empty chunk gives none.
    for (int64_t r = 0; r < n; r += kSliceRows) tasks.emplace_back(c, r);
  }
  auto run = [&](int64_t t) {
    const auto [c, begin] = tasks[static_cast<size_t>(t)];
    const arrow::ArrayData& in = *column->chunk(c)->data();
    // The last slice of a chunk ends at the chunk's length, so a task never crosses into the next
    // chunk.
    const int64_t end = std::min(in.length, begin + kSliceRows);
    uint8_t* bits = values[c]->mutable_data();
    if (id == arrow::Type::STRING) {
      ContainsRows<int32_t>(in, needle, begin, end, bits);
    } else {
      ContainsRows<int64_t>(in, needle, begin, end, bits);
    }
    return arrow::Status::OK();
  };
  if (internal::ShouldRunOnPool(column->length())) {
    ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int64_t>(tasks.size()), run));
  } else {
    for (size_t t = 0; t < tasks.size(); ++t) ARROW_RETURN_NOT_OK(run(static_cast<int64_t>(t)));
  }
  arrow::ArrayVector chunks;
  for (int c = 0; c < C; ++c) {
    const arrow::ArrayData& in = *column->chunk(c)->data();
    std::shared_ptr<arrow::Buffer> validity;
    // The input's bitmap may start in the middle of a byte, while the result has offset 0. Copying
    // moves the first row to bit 0, in step with the value bits; without nulls no bitmap is made.
    if (in.GetNullCount() > 0) {
      ARROW_ASSIGN_OR_RAISE(
          validity, arrow::internal::CopyBitmap(pool, in.buffers[0]->data(), in.offset, in.length));
    }
    // The output keeps the input's chunk borders, empty chunks included.
    chunks.push_back(arrow::MakeArray(arrow::ArrayData::Make(
        arrow::boolean(), in.length, {std::move(validity), values[c]}, in.GetNullCount())));
  }
  // The explicit type lets a column without chunks still come back as boolean.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean());
}

}  // namespace zelk
