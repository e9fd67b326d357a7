// Dictionary encoding of one slice of a utf8 or binary column: an open
// addressing table keyed by the bytes (hashed a word at a time), the
// dictionary in order of first appearance, int32 indices.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/dictionary/dict_internal.h"
#include "zelk/memory.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace dictmerge {
namespace {

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0x7fb5d329728ea185ULL;
  h ^= h >> 27;
  return h;
}

// The first min(n, 8) bytes of p as a little-endian word, zero above them;
// `end` is the end of the readable bytes.
inline uint64_t LoadWord(const uint8_t* p, int64_t n, const uint8_t* end) {
  uint64_t w = 0;
  if (n >= 8 || p + 8 <= end) {
    std::memcpy(&w, p, 8);
    if (n < 8) w &= (uint64_t{1} << (8 * n)) - 1;
  } else {
    for (int64_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  return w;
}

inline uint64_t HashBytes(uint64_t first, const uint8_t* p, int64_t n) {
  uint64_t h = Mix(first ^ (static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ULL));
  for (int64_t i = 8; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = Mix(h ^ w) * 0xbf58476d1ce4e5b9ULL;
  }
  if (n > 8 && n % 8 != 0) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);  // the last 8 bytes, overlapping
    h = Mix(h ^ w) * 0x94d049bb133111ebULL;
  }
  return h;
}

class BytesMemo {
 public:
  BytesMemo() { Rehash(256); }

  // The code of the bytes, a new one (the next) when they are new.
  int32_t Encode(const uint8_t* p, int32_t n, const uint8_t* end) {
    const uint64_t first = LoadWord(p, n, end);
    const uint64_t h = HashBytes(first, p, n);
    for (uint64_t at = h & mask_;; at = (at + 1) & mask_) {
      Slot& s = slots_[at];
      if (s.hash == h && s.first == first && s.length == n && s.code >= 0) {
        if (n <= 8) return s.code;
        const int64_t b = offsets_[s.code];
        if (std::memcmp(bytes_.data() + b, p, static_cast<size_t>(n)) == 0) return s.code;
      } else if (s.code < 0) {
        const int32_t code = static_cast<int32_t>(offsets_.size()) - 1;
        s.hash = h;
        s.first = first;
        s.length = n;
        s.code = code;
        bytes_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        offsets_.push_back(static_cast<int64_t>(bytes_.size()));
        if (2 * (static_cast<uint64_t>(code) + 1) > mask_) Rehash(2 * (mask_ + 1));
        return code;
      }
    }
  }

  int64_t size() const { return static_cast<int64_t>(offsets_.size()) - 1; }
  int64_t byte_size() const { return static_cast<int64_t>(bytes_.size()); }

  arrow::Result<std::shared_ptr<arrow::Array>> Finish(const std::shared_ptr<arrow::DataType>& type) {
    const int64_t n = size();
    ARROW_ASSIGN_OR_RAISE(auto offsets,
                          AllocateMutableBufferWithoutZeroPadding((n + 1) * 4, nullptr));
    int32_t* o = reinterpret_cast<int32_t*>(offsets->mutable_data());
    for (int64_t i = 0; i <= n; ++i) o[i] = static_cast<int32_t>(offsets_[i]);
    ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(byte_size(), nullptr));
    if (byte_size() > 0) std::memcpy(data->mutable_data(), bytes_.data(), bytes_.size());
    return arrow::MakeArray(arrow::ArrayData::Make(
        type, n, {nullptr, std::move(offsets), std::move(data)}, 0, 0));
  }

 private:
  struct Slot {
    uint64_t hash;
    uint64_t first;  // the first 8 bytes
    int32_t length;
    int32_t code;  // -1: free
  };

  void Rehash(uint64_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{0, 0, 0, -1});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.code < 0) continue;
      uint64_t at = s.hash & mask_;
      while (slots_[at].code >= 0) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  std::string bytes_;
  std::vector<int64_t> offsets_{0};
};

}  // namespace

bool EncodesBytes(const arrow::DataType& type) {
  return type.id() == arrow::Type::STRING || type.id() == arrow::Type::BINARY;
}

arrow::Result<std::shared_ptr<arrow::Array>> EncodeBytesSlice(const arrow::ChunkedArray& piece) {
  const auto& type = piece.type();
  if (!EncodesBytes(*type)) {
    return arrow::Status::NotImplemented("byte encoding of ", type->ToString());
  }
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
    const int32_t* o = d.GetValues<int32_t>(1);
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
    const uint8_t* bits = d.buffers[0] != nullptr && d.GetNullCount() > 0 ? d.buffers[0]->data()
                                                                          : nullptr;
    for (int64_t i = 0; i < len; ++i) {
      if (bits != nullptr && !arrow::bit_util::GetBit(bits, d.offset + i)) {
        out[at + i] = 0;
        continue;
      }
      const int32_t size = o[i + 1] - o[i];
      if (size <= 1) {
        // Empty and one-byte values (flags, codes) by direct look-up.
        int32_t& code = short_codes[size == 0 ? 256 : bytes[o[i]]];
        if (code < 0) code = memo.Encode(bytes + o[i], size, end);
        out[at + i] = code;
        continue;
      }
      out[at + i] = memo.Encode(bytes + o[i], size, end);
    }
    if (memo.byte_size() > std::numeric_limits<int32_t>::max()) {
      return arrow::Status::NotImplemented("byte encoding: dictionary over 2 GiB");
    }
    at += len;
  }
  ARROW_ASSIGN_OR_RAISE(auto dictionary, memo.Finish(type));
  auto index = arrow::ArrayData::Make(arrow::int32(), n, {std::move(validity), std::move(indices)},
                                      nulls, 0);
  // Every index is below the dictionary's length by construction.
  index->type = arrow::dictionary(arrow::int32(), type, false);
  index->dictionary = dictionary->data();
  return arrow::MakeArray(std::move(index));
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
