// Deep copies of arrays: every buffer at every level of nesting is newly
// allocated and owned by the copy, so the copy may be written in place.
#include "zelk/deep_copy.h"

#include <cstring>

#include <arrow/api.h>

#include "zelk/memory.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ArrayData;
using arrow::Result;

// Buffer-level copy: whole buffers (from their start, whatever the offset),
// children recursively; type, length, null count and offset unchanged. A
// dictionary carried by the data (a dictionary-typed child) is copied too.
Result<std::shared_ptr<ArrayData>> DeepCopy(const std::shared_ptr<ArrayData>& data) {
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  buffers.reserve(data->buffers.size());
  for (const auto& buf : data->buffers) {
    if (buf == nullptr) {
      buffers.push_back(nullptr);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto copy,
                          arrow::AllocateBuffer(buf->size(), internal::KernelMemoryPool()));
    if (buf->size() > 0) std::memcpy(copy->mutable_data(), buf->data(), buf->size());
    buffers.push_back(std::shared_ptr<arrow::Buffer>(std::move(copy)));
  }
  std::vector<std::shared_ptr<ArrayData>> children;
  children.reserve(data->child_data.size());
  for (const auto& child : data->child_data) {
    ARROW_ASSIGN_OR_RAISE(auto copy, DeepCopy(child));
    children.push_back(std::move(copy));
  }
  auto out = ArrayData::Make(data->type, data->length, std::move(buffers), std::move(children),
                             data->null_count.load(), data->offset);
  if (data->dictionary != nullptr) {
    ARROW_ASSIGN_OR_RAISE(out->dictionary, DeepCopy(data->dictionary));
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<Array>> DeepCopy(std::shared_ptr<Array> array) {
  if (array == nullptr) return arrow::Status::Invalid("DeepCopy: array is null");
  if (array->type_id() == arrow::Type::DICTIONARY) {
    const auto& dict_array = static_cast<const arrow::DictionaryArray&>(*array);
    ARROW_ASSIGN_OR_RAISE(auto indices, DeepCopy(dict_array.indices()));
    // The dictionary is read from the data: DictionaryArray::dictionary()
    // initialises a member lazily, which concurrent copies must not race on.
    ARROW_ASSIGN_OR_RAISE(auto dictionary, DeepCopy(arrow::MakeArray(array->data()->dictionary)));
    return arrow::DictionaryArray::FromArrays(array->type(), indices, dictionary);
  }
  ARROW_ASSIGN_OR_RAISE(auto data, DeepCopy(array->data()));
  return arrow::MakeArray(data);
}

Result<std::shared_ptr<arrow::ChunkedArray>> DeepCopy(
    std::shared_ptr<arrow::ChunkedArray> chunked) {
  if (chunked == nullptr) return arrow::Status::Invalid("DeepCopy: column is null");
  arrow::ArrayVector chunks;
  chunks.reserve(chunked->num_chunks());
  for (const auto& chunk : chunked->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto copy, DeepCopy(chunk));
    chunks.push_back(std::move(copy));
  }
  return arrow::ChunkedArray::Make(std::move(chunks));
}

}  // namespace zelk
