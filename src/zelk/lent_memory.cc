// Memory a caller lends the library, and steady copies of it (lent_memory.h).
#include "zelk/lent_memory.h"

#include <algorithm>
#include <cstring>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>

#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelk {

using arrow::ArrayData;
using arrow::Result;

// Finds buffers marked as lent and replaces them with copies in the library's pool. IsLent answers
// for one buffer, the HoldsLentMemory overloads walk arrays and chunks with it, and the Steady
// overloads return input without lent memory as the same object and rebuild the rest through
// SteadyData and CopyBuffer. SteadyKeys relies on that same-object return to tell by pointer which
// keys were copied.
LentMemory::~LentMemory() = default;

// The mark is a base class beside arrow::Buffer, so only a dynamic_cast can find it. A slice need
// not carry the mark itself, hence the walk up its parents. A null buffer, such as an absent
// validity bitmap, gives false.
bool IsLent(const arrow::Buffer* buffer) {
  for (; buffer != nullptr; buffer = buffer->parent().get()) {
    if (dynamic_cast<const LentMemory*>(buffer) != nullptr) return true;
  }
  return false;
}

bool HoldsLentMemory(const ArrayData& data) {
  for (const auto& buffer : data.buffers) {
    if (IsLent(buffer.get())) return true;
  }
  for (const auto& child : data.child_data) {
    if (child != nullptr && HoldsLentMemory(*child)) return true;
  }
  return data.dictionary != nullptr && HoldsLentMemory(*data.dictionary);
}

bool HoldsLentMemory(const arrow::ChunkedArray& column) {
  for (const auto& chunk : column.chunks()) {
    if (HoldsLentMemory(*chunk->data())) return true;
  }
  return false;
}

namespace {

// Copies of at least this many bytes run on the CPU pool, in pieces of it.
constexpr int64_t kParallelCopyBytes = int64_t{1} << 20;

Result<std::shared_ptr<arrow::Buffer>> CopyBuffer(const arrow::Buffer& buffer) {
  const int64_t size = buffer.size();
  ARROW_ASSIGN_OR_RAISE(auto copy, arrow::AllocateBuffer(size, internal::KernelMemoryPool()));
  const uint8_t* from = buffer.data();
  uint8_t* to = copy->mutable_data();
  // Rounded up so that a short tail gets its own piece: 2.5 MiB gives 3 pieces, the last of 0.5
  // MiB, and 0 bytes give 0 pieces.
  const int64_t pieces = (size + kParallelCopyBytes - 1) / kParallelCopyBytes;
  auto piece = [&](int64_t p) {
    const int64_t begin = p * kParallelCopyBytes;
    std::memcpy(to + begin, from + begin,
                static_cast<size_t>(std::min(kParallelCopyBytes, size - begin)));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(pieces > 1, pieces, piece));
  return std::shared_ptr<arrow::Buffer>(std::move(copy));
}

Result<std::shared_ptr<ArrayData>> SteadyData(const std::shared_ptr<ArrayData>& data) {
  if (!HoldsLentMemory(*data)) return data;
  // A shallow copy: the assignments below replace pointers in it and leave the caller's array as
  // it was. Length and offset carry over and stay right because CopyBuffer copies each buffer from
  // its start.
  auto out = std::make_shared<ArrayData>(*data);
  for (auto& buffer : out->buffers) {
    if (IsLent(buffer.get())) {
      ARROW_ASSIGN_OR_RAISE(buffer, CopyBuffer(*buffer));
    }
  }
  for (auto& child : out->child_data) {
    if (child != nullptr) {
      ARROW_ASSIGN_OR_RAISE(child, SteadyData(child));
    }
  }
  if (out->dictionary != nullptr) {
    ARROW_ASSIGN_OR_RAISE(out->dictionary, SteadyData(out->dictionary));
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> Steady(const std::shared_ptr<arrow::Array>& array) {
  if (array == nullptr || !HoldsLentMemory(*array->data())) return array;
  ARROW_ASSIGN_OR_RAISE(auto data, SteadyData(array->data()));
  return arrow::MakeArray(std::move(data));
}

Result<std::shared_ptr<arrow::ChunkedArray>> Steady(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column == nullptr || !HoldsLentMemory(*column)) return column;
  arrow::ArrayVector chunks;
  chunks.reserve(column->chunks().size());
  for (const auto& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto steady, Steady(chunk));
    chunks.push_back(std::move(steady));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), column->type());
}

Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Steady(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto steady, Steady(column));
    out.push_back(std::move(steady));
  }
  return out;
}

Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> SteadyKeys(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    std::vector<std::shared_ptr<arrow::ChunkedArray>>* others) {
  ARROW_ASSIGN_OR_RAISE(auto steady, Steady(keys));
  for (size_t k = 0; k < keys.size(); ++k) {
    if (steady[k] == keys[k]) continue;
    for (auto& other : *others) {
      // A column given twice as a key gets two copies. The first one replaces it here, after which
      // the pointer no longer matches the second key.
      if (other == keys[k]) other = steady[k];
    }
  }
  return steady;
}

}  // namespace zelk
