// A table of distinct byte strings (utf8 or binary values): open
// addressing keyed by the bytes (hashed by HashBytes, hash_mix.h), each new
// value getting the next code (codes in order of first appearance).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zelk/hash_mix.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace bytes_memo {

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

}  // namespace bytes_memo

class BytesMemo {
 public:
  BytesMemo() { Rehash(256); }

  // The code of the bytes, a new one (the next) when they are new.
  int32_t Encode(const uint8_t* p, int32_t n, const uint8_t* end) {
    const uint64_t first = bytes_memo::LoadWord(p, n, end);
    const uint64_t h = HashBytes(p, static_cast<size_t>(n));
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
  // The bytes of value `code` and their length.
  const uint8_t* Value(int64_t code, int32_t* n) const {
    *n = static_cast<int32_t>(offsets_[code + 1] - offsets_[code]);
    return reinterpret_cast<const uint8_t*>(bytes_.data()) + offsets_[code];
  }
  int64_t byte_size() const { return static_cast<int64_t>(bytes_.size()); }

  arrow::Result<std::shared_ptr<arrow::Array>> Finish(
      const std::shared_ptr<arrow::DataType>& type) {
    const int64_t n = size();
    ARROW_ASSIGN_OR_RAISE(auto offsets,
                          AllocateMutableBufferWithoutZeroPadding((n + 1) * 4, nullptr));
    int32_t* o = reinterpret_cast<int32_t*>(offsets->mutable_data());
    for (int64_t i = 0; i <= n; ++i) o[i] = static_cast<int32_t>(offsets_[i]);
    ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(byte_size(), nullptr));
    if (byte_size() > 0) std::memcpy(data->mutable_data(), bytes_.data(), bytes_.size());
    return arrow::MakeArray(
        arrow::ArrayData::Make(type, n, {nullptr, std::move(offsets), std::move(data)}, 0, 0));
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

}  // namespace internal
}  // namespace zelk
