// Dictionary encoding of one slice of a utf8 or binary column (or their
// large forms): an open
// addressing table keyed by the bytes (hashed a word at a time), the
// dictionary in order of first appearance, int32 indices.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/dictionary/bytes_memo.h"
#include "zelk/dictionary/dict_internal.h"
#include "zelk/errors.h"
#include "zelk/memory.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace dictmerge {

bool EncodesBytes(const arrow::DataType& type) {
  return type.id() == arrow::Type::STRING || type.id() == arrow::Type::BINARY ||
         type.id() == arrow::Type::LARGE_STRING || type.id() == arrow::Type::LARGE_BINARY;
}

namespace {

// The memo's values as a column of a large type (int64 offsets).
arrow::Result<std::shared_ptr<arrow::Array>> FinishLarge(
    const BytesMemo& memo, const std::shared_ptr<arrow::DataType>& type) {
  const int64_t n = memo.size();
  ARROW_ASSIGN_OR_RAISE(auto offsets,
                        AllocateMutableBufferWithoutZeroPadding((n + 1) * 8, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto data,
                        AllocateMutableBufferWithoutZeroPadding(memo.byte_size(), nullptr));
  int64_t* o = reinterpret_cast<int64_t*>(offsets->mutable_data());
  o[0] = 0;
  for (int64_t code = 0; code < n; ++code) {
    int32_t length;
    const uint8_t* p = memo.Value(code, &length);
    if (length > 0) std::memcpy(data->mutable_data() + o[code], p, static_cast<size_t>(length));
    o[code + 1] = o[code] + length;
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, n, {nullptr, std::move(offsets), std::move(data)}, 0, 0));
}

// The slice's codes, with offsets of type O (int32 or int64).
template <typename O>
arrow::Result<std::shared_ptr<arrow::Array>> EncodeBytesSliceOf(const arrow::ChunkedArray& piece) {
  const auto& type = piece.type();
  const int64_t n = piece.length();
  ARROW_ASSIGN_OR_RAISE(auto indices, AllocateMutableBufferWithoutZeroPadding(n * 4, nullptr));
  int32_t* out = reinterpret_cast<int32_t*>(indices->mutable_data());
  std::shared_ptr<arrow::Buffer> validity;
  uint8_t* dst = nullptr;
  int64_t nulls = 0;
  for (const auto& chunk : piece.chunks()) nulls += chunk->null_count();
  if (nulls > 0) {
    ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                         arrow::bit_util::BytesForBits(n), nullptr));
    dst = bits->mutable_data();
    validity = std::move(bits);
  }
  BytesMemo memo;
  // The codes of the one-byte values (by byte) and of the empty value (256);
  // a local array, which the stores of the codes cannot reach.
  int32_t short_codes[257];
  std::fill(short_codes, short_codes + 257, -1);
  int64_t at = 0;
  for (const auto& chunk : piece.chunks()) {
    const auto& d = *chunk->data();
    const int64_t len = d.length;
    if (len == 0) continue;
    const O* o = d.GetValues<O>(1);
    const uint8_t* bytes = d.buffers[2] ? d.buffers[2]->data() : nullptr;
    static const uint8_t kEmpty[8] = {0};
    const uint8_t* end = bytes != nullptr ? d.buffers[2]->data() + d.buffers[2]->size() : kEmpty;
    if (bytes == nullptr) bytes = kEmpty;
    if (dst != nullptr) {
      if (d.buffers[0] != nullptr && d.GetNullCount() > 0) {
        arrow::internal::CopyBitmap(d.buffers[0]->data(), d.offset, len, dst, at);
      } else {
        arrow::bit_util::SetBitsTo(dst, at, len, true);
      }
    }
    const uint8_t* bits =
        d.buffers[0] != nullptr && d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < len; ++i) {
      if (bits != nullptr && !arrow::bit_util::GetBit(bits, d.offset + i)) {
        out[at + i] = 0;
        continue;
      }
      if (sizeof(O) == 8 && o[i + 1] - o[i] > std::numeric_limits<int32_t>::max()) {
        return Declined("byte encoding: a value over 2 GiB");
      }
      const int32_t size = static_cast<int32_t>(o[i + 1] - o[i]);
      if (size <= 1) {
        // Empty and one-byte values (flags, codes) by direct look-up.
        int32_t& code = short_codes[size == 0 ? 256 : bytes[o[i]]];
        if (code < 0) code = memo.Encode(bytes + o[i], size, end);
        out[at + i] = code;
        continue;
      }
      out[at + i] = memo.Encode(bytes + o[i], size, end);
    }
    if (sizeof(O) == 4 && memo.byte_size() > std::numeric_limits<int32_t>::max()) {
      return Declined("byte encoding: dictionary over 2 GiB");
    }
    at += len;
  }
  std::shared_ptr<arrow::Array> dictionary;
  if constexpr (sizeof(O) == 8) {
    ARROW_ASSIGN_OR_RAISE(dictionary, FinishLarge(memo, type));
  } else {
    ARROW_ASSIGN_OR_RAISE(dictionary, memo.Finish(type));
  }
  auto index = arrow::ArrayData::Make(arrow::int32(), n, {std::move(validity), std::move(indices)},
                                      nulls, 0);
  // Every index is below the dictionary's length by construction.
  index->type = arrow::dictionary(arrow::int32(), type, false);
  index->dictionary = dictionary->data();
  return arrow::MakeArray(std::move(index));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> EncodeBytesSlice(const arrow::ChunkedArray& piece) {
  const auto& type = *piece.type();
  if (!EncodesBytes(type)) {
    return Declined("byte encoding of ", type.ToString());
  }
  if (type.id() == arrow::Type::LARGE_STRING || type.id() == arrow::Type::LARGE_BINARY) {
    return EncodeBytesSliceOf<int64_t>(piece);
  }
  return EncodeBytesSliceOf<int32_t>(piece);
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
