// Page headers, the hybrid run reader and bit unpacking (see parquet_pages.h).
#include "zelk/io/parquet_pages.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelk {
namespace pq {

namespace {

// Damage anywhere in a header comes out as one Invalid status; `what` completes the sentence, so
// it reads as a clause.
arrow::Status HeaderDamaged(const char* what) {
  return arrow::Status::Invalid("a page header is damaged: ", what);
}

// Thrift's compact protocol: the types of fields and elements.
enum CompactType : int {
  kStop = 0,
  // A boolean field of a struct carries its value in its type, so no byte follows it.
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

// Skip and ReadStruct call themselves for nested values, and one more level costs a damaged header
// only a byte or two. The limit keeps such bytes from using up the stack: depths 0 to 16 are read,
// 17 is refused.
constexpr int kMaxDepth = 16;

// A cursor over [at_, end_). Each read compares what it needs with the bytes left before it moves,
// so at_ never passes end_. After a failure the cursor may stand inside a value, so the parse has
// to be given up.
class Compact {
 public:
  Compact(const uint8_t* data, const uint8_t* end) : at_(data), end_(end) {}
  const uint8_t* at() const { return at_; }

  // Seven bits a byte, lowest group first, the high bit meaning that more follow: AC 02 gives 44 +
  // (2 << 7) = 300. Ten bytes at most are taken, and `*out` is written only on success.
  arrow::Status Varint(uint64_t* out) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= end_) return HeaderDamaged("it ends inside a number");
      const uint8_t byte = *at_++;
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        *out = value;
        return arrow::Status::OK();
      }
    }
    return HeaderDamaged("a number is too long");
  }
  // Undoes zigzag coding, where the lowest bit is the sign: u = 4 gives 2 ^ 0 = 2, and u = 3 gives
  // 1 ^ (all ones) = -2. The work stays unsigned, so no shift or negation can overflow.
  arrow::Status I64(int64_t* out) {
    uint64_t u = 0;
    ARROW_RETURN_NOT_OK(Varint(&u));
    *out = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
    return arrow::Status::OK();
  }
  arrow::Status I32(int32_t* out) {
    int64_t v = 0;
    ARROW_RETURN_NOT_OK(I64(&v));
    // Checked before the cast, which would otherwise turn 2^32 + 5 into 5.
    if (v < INT32_MIN || v > INT32_MAX) return HeaderDamaged("a 32-bit field is out of range");
    *out = static_cast<int32_t>(v);
    return arrow::Status::OK();
  }
  // The view points into the header's own bytes and holds only as long as they do.
  arrow::Status Binary(std::string_view* out) {
    uint64_t n = 0;
    ARROW_RETURN_NOT_OK(Varint(&n));
    // The length is compared with the bytes left rather than added to at_, since a huge `n` would
    // carry the pointer out of the buffer.
    if (n > static_cast<uint64_t>(end_ - at_)) return HeaderDamaged("a byte string is cut short");
    *out = std::string_view(reinterpret_cast<const char*>(at_), static_cast<size_t>(n));
    at_ += n;
    return arrow::Status::OK();
  }
  // The next field's type (kStop at the end of a struct) and id.
  arrow::Status Field(int16_t* last, int* type, int16_t* id) {
    if (at_ >= end_) return HeaderDamaged("a struct is not closed");
    // The low four bits are the type and the high four the step from the previous field's id: 0x15
    // after id 0 is field 1 of type kI32.
    const uint8_t byte = *at_++;
    *type = byte & 0x0f;
    // The stop byte has no id, so `*id` and `*last` keep what they held.
    if (*type == kStop) return arrow::Status::OK();
    const int delta = byte >> 4;
    if (delta != 0) {
      *id = static_cast<int16_t>(*last + delta);
    } else {
      // A step of zero means that the id itself follows, as a zigzag number; this is how ids that
      // go down, or up by more than 15, are written.
      int32_t v = 0;
      ARROW_RETURN_NOT_OK(I32(&v));
      if (v < INT16_MIN || v > INT16_MAX) return HeaderDamaged("a field id is out of range");
      *id = static_cast<int16_t>(v);
    }
    *last = *id;
    return arrow::Status::OK();
  }
  // Passes over a value of `type`; `element`: a list, set or map member,
  // where a boolean takes a byte of its own.
  arrow::Status Skip(int type, int depth, bool element) {
    if (depth > kMaxDepth) return HeaderDamaged("it nests too deeply");
    switch (type) {
      case kTrue:
      case kFalse:
        if (!element) return arrow::Status::OK();
        return Advance(1);
      case kByte:
        return Advance(1);
      case kI16:
      case kI32:
      case kI64: {
        // Only the length matters here, so the zigzag step and the range checks are left out.
        uint64_t ignored = 0;
        return Varint(&ignored);
      }
      case kDouble:
        return Advance(8);
      case kBinary: {
        std::string_view ignored;
        return Binary(&ignored);
      }
      case kList:
      case kSet: {
        if (at_ >= end_) return HeaderDamaged("a list is cut short");
        const uint8_t head = *at_++;
        // Sizes up to 14 sit in the head byte's high bits; 15 says that the size follows as a
        // number of its own. The low bits are the members' type.
        uint64_t size = head >> 4;
        if (size == 15) ARROW_RETURN_NOT_OK(Varint(&size));
        // Every member takes a byte at least.
        if (size > static_cast<uint64_t>(end_ - at_)) return HeaderDamaged("a list is cut short");
        for (uint64_t i = 0; i < size; ++i) ARROW_RETURN_NOT_OK(Skip(head & 0x0f, depth + 1, true));
        return arrow::Status::OK();
      }
      case kMap: {
        uint64_t size = 0;
        ARROW_RETURN_NOT_OK(Varint(&size));
        // An empty map ends after its size: it has no byte for the key and value types, so reading
        // one would eat into the next field.
        if (size == 0) return arrow::Status::OK();
        if (at_ >= end_ || size > static_cast<uint64_t>(end_ - at_)) {
          return HeaderDamaged("a map is cut short");
        }
        // The key type is in the high four bits and the value type in the low four, one byte for
        // all the entries.
        const uint8_t kinds = *at_++;
        for (uint64_t i = 0; i < size; ++i) {
          ARROW_RETURN_NOT_OK(Skip(kinds >> 4, depth + 1, true));
          ARROW_RETURN_NOT_OK(Skip(kinds & 0x0f, depth + 1, true));
        }
        return arrow::Status::OK();
      }
      case kStruct: {
        // Ids count from zero again in each struct, so a nested one needs its own `last`.
        int16_t last = 0;
        while (true) {
          int t = 0;
          int16_t id = 0;
          ARROW_RETURN_NOT_OK(Field(&last, &t, &id));
          if (t == kStop) return arrow::Status::OK();
          ARROW_RETURN_NOT_OK(Skip(t, depth + 1, false));
        }
      }
      // Also reached by a list or map whose member type is 0 (kStop), which is no type for a
      // value.
      default:
        return HeaderDamaged("a field has an unknown type");
    }
  }

 private:
  arrow::Status Advance(int64_t n) {
    if (n > end_ - at_) return HeaderDamaged("it is cut short");
    at_ += n;
    return arrow::Status::OK();
  }

  const uint8_t* at_;
  const uint8_t* end_;
};

// Reads the fields of a struct: `field(id, type)` reads the fields it knows
// (returning true) and the others are skipped.
template <typename F>
arrow::Status ReadStruct(Compact& in, int depth, F&& field) {
  // The callback must either read the whole value and set `*read`, or leave the cursor where it
  // is. In the second case Skip passes over the value, so a known id with an unexpected type is
  // treated like an unknown field.
  if (depth > kMaxDepth) return HeaderDamaged("it nests too deeply");
  int16_t last = 0;
  while (true) {
    int type = 0;
    int16_t id = 0;
    ARROW_RETURN_NOT_OK(in.Field(&last, &type, &id));
    if (type == kStop) return arrow::Status::OK();
    bool read = false;
    ARROW_RETURN_NOT_OK(field(id, type, &read));
    if (!read) ARROW_RETURN_NOT_OK(in.Skip(type, depth + 1, false));
  }
}

// Reads the null count (field 3) and the bounds, the maximum in field 5 and the minimum in field
// 6. The older bounds in fields 1 and 2 are passed over. One bound without the other is dropped,
// so has_min_max vouches for both.
arrow::Status ReadStatistics(Compact& in, int depth, PageHeader* out) {
  std::string_view min, max;
  bool has_min = false, has_max = false;
  ARROW_RETURN_NOT_OK(ReadStruct(in, depth, [&](int16_t id, int type, bool* read) {
    if (id == 3 && type == kI64) {
      *read = true;
      out->has_null_count = true;
      return in.I64(&out->null_count);
    }
    if ((id == 5 || id == 6) && type == kBinary) {
      *read = true;
      (id == 5 ? has_max : has_min) = true;
      return in.Binary(id == 5 ? &max : &min);
    }
    return arrow::Status::OK();
  }));
  if (has_min && has_max) {
    out->has_min_max = true;
    out->min_value = min;
    out->max_value = max;
  }
  return arrow::Status::OK();
}

}  // namespace

// Returns the header's length in bytes, so the page's body starts at `data` plus the result. A
// field that the header does not hold is no error here: it keeps PageHeader's default, and the
// has_ flags tell which kind of header was met. After a failure `*out` may be partly filled.
arrow::Result<int64_t> ParsePageHeader(const uint8_t* data, const uint8_t* end, PageHeader* out) {
  *out = PageHeader();
  Compact in(data, end);
  // A field of another type is left unread with `*read` false, which makes ReadStruct skip it.
  auto i32 = [&](int type, int32_t* field, bool* read) {
    if (type != kI32) return arrow::Status::OK();
    *read = true;
    return in.I32(field);
  };
  ARROW_RETURN_NOT_OK(ReadStruct(in, 0, [&](int16_t id, int type, bool* read) -> arrow::Status {
    switch (id) {
      case 1:
        return i32(type, &out->type, read);
      case 2:
        return i32(type, &out->uncompressed_size, read);
      case 3:
        return i32(type, &out->compressed_size, read);
      case 5:  // data page
      case 7:  // dictionary page
        if (type != kStruct) return arrow::Status::OK();
        *read = true;
        (id == 5 ? out->has_data_header : out->has_dictionary_header) = true;
        // Both headers keep the value count in field 1 and the encoding in field 2, so one reader
        // serves them. Fields 3 and 5 mean levels and statistics in a data page only, hence the
        // tests on `id`.
        return ReadStruct(in, 1, [&](int16_t f, int t, bool* r) -> arrow::Status {
          if (f == 1) return i32(t, &out->num_values, r);
          if (f == 2) return i32(t, &out->encoding, r);
          if (id == 5 && f == 3) return i32(t, &out->definition_encoding, r);
          if (id == 5 && f == 5 && t == kStruct) {
            *r = true;
            return ReadStatistics(in, 2, out);
          }
          return arrow::Status::OK();
        });
      case 8:  // data page, version 2
        if (type != kStruct) return arrow::Status::OK();
        *read = true;
        out->has_data_v2_header = true;
        return ReadStruct(in, 1, [&](int16_t f, int t, bool* r) -> arrow::Status {
          switch (f) {
            case 1:
              return i32(t, &out->num_values, r);
            case 2:
              return i32(t, &out->num_nulls, r);
            case 3:
              return i32(t, &out->num_rows, r);
            case 4:
              return i32(t, &out->encoding, r);
            case 5:
              return i32(t, &out->definition_bytes, r);
            case 6:
              return i32(t, &out->repetition_bytes, r);
            case 7:
              // The type is the value, so nothing is read from the cursor; without this field the
              // default of values_compressed stands.
              if (t == kTrue || t == kFalse) {
                *r = true;
                out->values_compressed = t == kTrue;
              }
              return arrow::Status::OK();
            case 8:
              if (t != kStruct) return arrow::Status::OK();
              *r = true;
              return ReadStatistics(in, 2, out);
            default:
              return arrow::Status::OK();
          }
        });
      default:
        return arrow::Status::OK();
    }
  }));
  return static_cast<int64_t>(in.at() - data);
}

namespace {

// Values first .. first + count - 1, one 64-bit load per value.
template <int W>
void UnpackEach(const uint8_t* in, int64_t first, int64_t count, uint32_t* out) {
  constexpr uint64_t kMask = W == 32 ? 0xffffffffu : (uint64_t{1} << W) - 1;
  uint64_t bit = static_cast<uint64_t>(first) * W;
  for (int64_t i = 0; i < count; ++i, bit += W) {
    // The load starts at the byte holding the value's first bit. At most 7 bits of shift and 32 of
    // value fit in the 64, but the load can run past the packed bytes, so `in` needs readable
    // slack after them. With W = 5, value 3 starts at bit 15: byte 1, shift 7.
    uint64_t word;
    std::memcpy(&word, in + (bit >> 3), sizeof(word));
    out[i] = static_cast<uint32_t>((word >> (bit & 7)) & kMask);
  }
}

// Groups of eight values from a byte boundary: the shifts are constants.
template <int W>
void UnpackGroups(const uint8_t* in, int64_t groups, uint32_t* out) {
  constexpr uint64_t kMask = W == 32 ? 0xffffffffu : (uint64_t{1} << W) - 1;
  // Eight values of W bits fill exactly W bytes, so each group starts on a byte and repeats the
  // same offsets and shifts.
  for (int64_t g = 0; g < groups; ++g, in += W, out += 8) {
    for (int k = 0; k < 8; ++k) {
      uint64_t word;
      std::memcpy(&word, in + (k * W) / 8, sizeof(word));
      out[k] = static_cast<uint32_t>((word >> ((k * W) % 8)) & kMask);
    }
  }
}

template <int W>
void Unpack(const uint8_t* in, int64_t first, int64_t count, uint32_t* out) {
  // Up to the next multiple of eight one by one, then whole groups.
  const int64_t head = std::min<int64_t>(count, (8 - first % 8) % 8);
  // With first = 13 and count = 30, the head is values 13 to 15, then three groups cover 16 to 39,
  // and the last call takes 40 to 42.
  UnpackEach<W>(in, first, head, out);
  first += head;
  count -= head;
  out += head;
  // When the head uses up `count`, `first` may still not be a multiple of eight; groups is then 0
  // and the rounded address below is not read.
  const int64_t groups = count / 8;
  UnpackGroups<W>(in + (first / 8) * W, groups, out);
  UnpackEach<W>(in, first + groups * 8, count - groups * 8, out + groups * 8);
}

}  // namespace

// Turns the run-time width into a template argument, so that masks and shifts are constants in the
// loops. `first` counts values, not bits, from the start of the packed run.
void UnpackBits(const uint8_t* in, int64_t first, int width, int64_t count, uint32_t* out) {
  if (count <= 0) return;
  switch (width) {
#define ZELK_PQ_UNPACK(W) \
  case W:                 \
    return Unpack<W>(in, first, count, out);
    ZELK_PQ_UNPACK(1)
    ZELK_PQ_UNPACK(2)
    ZELK_PQ_UNPACK(3)
    ZELK_PQ_UNPACK(4)
    ZELK_PQ_UNPACK(5)
    ZELK_PQ_UNPACK(6)
    ZELK_PQ_UNPACK(7)
    ZELK_PQ_UNPACK(8)
    ZELK_PQ_UNPACK(9)
    ZELK_PQ_UNPACK(10)
    ZELK_PQ_UNPACK(11)
    ZELK_PQ_UNPACK(12)
    ZELK_PQ_UNPACK(13)
    ZELK_PQ_UNPACK(14)
    ZELK_PQ_UNPACK(15)
    ZELK_PQ_UNPACK(16)
    ZELK_PQ_UNPACK(17)
    ZELK_PQ_UNPACK(18)
    ZELK_PQ_UNPACK(19)
    ZELK_PQ_UNPACK(20)
    ZELK_PQ_UNPACK(21)
    ZELK_PQ_UNPACK(22)
    ZELK_PQ_UNPACK(23)
    ZELK_PQ_UNPACK(24)
    ZELK_PQ_UNPACK(25)
    ZELK_PQ_UNPACK(26)
    ZELK_PQ_UNPACK(27)
    ZELK_PQ_UNPACK(28)
    ZELK_PQ_UNPACK(29)
    ZELK_PQ_UNPACK(30)
    ZELK_PQ_UNPACK(31)
    ZELK_PQ_UNPACK(32)
#undef ZELK_PQ_UNPACK
    default:
      // Values of width 0 take no bits and are all 0, so `in` is not touched.
      std::fill(out, out + count, 0u);
      return;
  }
}

namespace {

// Indices first .. first + count - 1 of `W` bits into `out`, each clamped to
// `last`: the largest before the clamp. One 64-bit load per value.
template <int W>
uint32_t UnpackClampEach(const uint8_t* in, int64_t first, int64_t count, uint32_t last,
                         uint32_t* out) {
  constexpr uint64_t kMask = W == 32 ? 0xffffffffu : (uint64_t{1} << W) - 1;
  uint64_t bit = static_cast<uint64_t>(first) * W;
  uint32_t highest = 0;
  for (int64_t i = 0; i < count; ++i, bit += W) {
    uint64_t word;
    std::memcpy(&word, in + (bit >> 3), sizeof(word));
    const uint32_t index = static_cast<uint32_t>((word >> (bit & 7)) & kMask);
    // Taken before the clamp, so a result above `last` tells the caller that some index was out of
    // range, while what is stored stays usable for a lookup. With last = 9, an index of 12 is
    // stored as 9 and returned as 12. No branch is needed per value.
    highest = std::max(highest, index);
    out[i] = std::min(index, last);
  }
  return highest;
}

#if defined(__x86_64__)
bool HasAvx2() {
  // The processor is asked once, on the first call.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Eight indices a step from the 16 bytes at the step's first: lane k takes
// the three bytes from the one holding its first bit (a value of up to 16
// bits lies in them whatever its bit's place in the byte), shifted and
// masked. The places repeat every eight values, as the step moves `W` bytes
// on; the eight values' bits end inside the 16 bytes (W + 1 bytes at most for
// W < 16, W for W = 16, whose values start on bytes). Loads read up to 15
// bytes past the step's last byte (the sequence's buffer has kReadSlack bytes
// of slack).
template <int W>
__attribute__((target("avx2"))) uint32_t UnpackClampAvx2(const uint8_t* in, int64_t first,
                                                         int64_t count, uint32_t last,
                                                         uint32_t* out) {
  static_assert(W >= 1 && W <= 16, "eight values lie in 16 bytes");
  const uint64_t start = static_cast<uint64_t>(first) * W;
  const uint8_t* at = in + (start >> 3);
  const int phase = static_cast<int>(start & 7);
  alignas(32) int8_t select[32];
  alignas(32) int32_t shift[8];
  // With W = 5 and first = 3 the start is bit 15, so `at` is byte 1 and phase is 7. Lane 0 has
  // place 7 (bytes 0 to 2, shift 7), lane 1 place 12 (bytes 1 to 3, shift 4), and lane 7 place 42
  // (bytes 5 to 7, shift 2).
  for (int k = 0; k < 8; ++k) {
    const int place = phase + k * W;
    shift[k] = place & 7;
    for (int b = 0; b < 4; ++b) {
      // A selector with its high bit set makes the shuffle write zero. That clears each lane's
      // fourth byte, and any byte past the 16 loaded, which holds no bit of the value: for W = 16,
      // lane 7 needs only bytes 14 and 15.
      const int byte = (place >> 3) + b;
      // (the lanes' bytes are picked from each 16-byte half of the register)
      select[4 * k + b] = static_cast<int8_t>(b < 3 && byte < 16 ? byte : -128);
    }
  }
  const __m256i picks = _mm256_load_si256(reinterpret_cast<const __m256i*>(select));
  const __m256i shifts = _mm256_load_si256(reinterpret_cast<const __m256i*>(shift));
  const __m256i mask = _mm256_set1_epi32(static_cast<int>((uint32_t{1} << W) - 1));
  const __m256i top = _mm256_set1_epi32(static_cast<int>(last));
  __m256i most = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 8 <= count; i += 8, at += W) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // The shuffle picks within each 128-bit half, so both halves get the same 16 bytes and any
    // lane can reach all of them.
    __m256i index = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(word), picks);
    index = _mm256_and_si256(_mm256_srlv_epi32(index, shifts), mask);
    most = _mm256_max_epu32(most, index);
    // The minimum is unsigned, as in UnpackClampEach; a signed one would take a `last` above
    // INT32_MAX for a negative number.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_min_epu32(index, top));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), most);
  uint32_t highest = 0;
  for (uint32_t m : lanes) highest = std::max(highest, m);
  // The fewer than eight values left over go one by one; with none left that call returns 0 and
  // the maximum stands.
  return std::max(highest, UnpackClampEach<W>(in, first + i, count - i, last, out + i));
}
#endif

template <int W>
uint32_t UnpackClamp(const uint8_t* in, int64_t first, int64_t count, uint32_t last,
                     uint32_t* out) {
#if defined(__x86_64__)
  // A compile-time test, because instantiating the AVX2 form for a wider W would fail its
  // static_assert.
  if constexpr (W >= 1 && W <= 16) {
    if (HasAvx2()) return UnpackClampAvx2<W>(in, first, count, last, out);
  }
#endif
  return UnpackClampEach<W>(in, first, count, last, out);
}

// The values of a block of indices (at most kGatherBlock), in the cache.
constexpr int64_t kGatherBlock = 256;

// Works in blocks: unpack and clamp the indices, then look them up. The clamp keeps each lookup at
// or below dict[last], so the dictionary must hold last + 1 values, and damaged indices show only
// in the result. A count of 600 makes blocks of 256, 256 and 88.
template <int W>
uint32_t GatherWidth(const uint8_t* in, int64_t first, int64_t count, const uint64_t* dict,
                     uint32_t last, uint64_t* out, bool stream) {
  alignas(32) uint32_t index[kGatherBlock];
  uint32_t highest = 0;
  for (int64_t done = 0; done < count; done += kGatherBlock) {
    const int64_t n = std::min(kGatherBlock, count - done);
    highest = std::max(highest, UnpackClamp<W>(in, first + done, n, last, index));
    uint64_t* to = out + done;
#if defined(__x86_64__)
    // These stores go to memory without bringing the output into the cache. They are weakly
    // ordered, and no fence follows them in this function.
    if (stream) {
      for (int64_t i = 0; i < n; ++i) {
        _mm_stream_si64(reinterpret_cast<long long*>(to + i),
                        static_cast<long long>(dict[index[i]]));
      }
      continue;
    }
#else
    (void)stream;
#endif
    for (int64_t i = 0; i < n; ++i) to[i] = dict[index[i]];
  }
  return highest;
}

}  // namespace

// A result above `last` means that some index lay outside the dictionary and that its output is
// the value at `last`, not a real one. With no values asked for, `dict` is not read; otherwise it
// needs at least one value, even at width 0.
uint32_t GatherPacked(const uint8_t* in, int64_t first, int width, int64_t count,
                      const uint64_t* dict, uint32_t last, uint64_t* out, bool stream) {
  if (count <= 0) return 0;
  switch (width) {
#define ZELK_PQ_GATHER(W) \
  case W:                 \
    return GatherWidth<W>(in, first, count, dict, last, out, stream);
    ZELK_PQ_GATHER(1)
    ZELK_PQ_GATHER(2)
    ZELK_PQ_GATHER(3)
    ZELK_PQ_GATHER(4)
    ZELK_PQ_GATHER(5)
    ZELK_PQ_GATHER(6)
    ZELK_PQ_GATHER(7)
    ZELK_PQ_GATHER(8)
    ZELK_PQ_GATHER(9)
    ZELK_PQ_GATHER(10)
    ZELK_PQ_GATHER(11)
    ZELK_PQ_GATHER(12)
    ZELK_PQ_GATHER(13)
    ZELK_PQ_GATHER(14)
    ZELK_PQ_GATHER(15)
    ZELK_PQ_GATHER(16)
    ZELK_PQ_GATHER(17)
    ZELK_PQ_GATHER(18)
    ZELK_PQ_GATHER(19)
    ZELK_PQ_GATHER(20)
    ZELK_PQ_GATHER(21)
    ZELK_PQ_GATHER(22)
    ZELK_PQ_GATHER(23)
    ZELK_PQ_GATHER(24)
    ZELK_PQ_GATHER(25)
    ZELK_PQ_GATHER(26)
    ZELK_PQ_GATHER(27)
    ZELK_PQ_GATHER(28)
    ZELK_PQ_GATHER(29)
    ZELK_PQ_GATHER(30)
    ZELK_PQ_GATHER(31)
    ZELK_PQ_GATHER(32)
#undef ZELK_PQ_GATHER
    default:
      // Width 0: every index is 0.
      std::fill(out, out + count, dict[0]);
      return 0;
  }
}

// The unpacking of GatherPacked without the lookup: the clamped indices themselves are the output,
// and the result is compared with `last` in the same way.
uint32_t UnpackChecked(const uint8_t* in, int64_t first, int width, int64_t count, uint32_t last,
                       uint32_t* out) {
  if (count <= 0) return 0;
  switch (width) {
#define ZELK_PQ_UNPACK_CLAMP(W) \
  case W:                       \
    return UnpackClamp<W>(in, first, count, last, out);
    ZELK_PQ_UNPACK_CLAMP(1)
    ZELK_PQ_UNPACK_CLAMP(2)
    ZELK_PQ_UNPACK_CLAMP(3)
    ZELK_PQ_UNPACK_CLAMP(4)
    ZELK_PQ_UNPACK_CLAMP(5)
    ZELK_PQ_UNPACK_CLAMP(6)
    ZELK_PQ_UNPACK_CLAMP(7)
    ZELK_PQ_UNPACK_CLAMP(8)
    ZELK_PQ_UNPACK_CLAMP(9)
    ZELK_PQ_UNPACK_CLAMP(10)
    ZELK_PQ_UNPACK_CLAMP(11)
    ZELK_PQ_UNPACK_CLAMP(12)
    ZELK_PQ_UNPACK_CLAMP(13)
    ZELK_PQ_UNPACK_CLAMP(14)
    ZELK_PQ_UNPACK_CLAMP(15)
    ZELK_PQ_UNPACK_CLAMP(16)
    ZELK_PQ_UNPACK_CLAMP(17)
    ZELK_PQ_UNPACK_CLAMP(18)
    ZELK_PQ_UNPACK_CLAMP(19)
    ZELK_PQ_UNPACK_CLAMP(20)
    ZELK_PQ_UNPACK_CLAMP(21)
    ZELK_PQ_UNPACK_CLAMP(22)
    ZELK_PQ_UNPACK_CLAMP(23)
    ZELK_PQ_UNPACK_CLAMP(24)
    ZELK_PQ_UNPACK_CLAMP(25)
    ZELK_PQ_UNPACK_CLAMP(26)
    ZELK_PQ_UNPACK_CLAMP(27)
    ZELK_PQ_UNPACK_CLAMP(28)
    ZELK_PQ_UNPACK_CLAMP(29)
    ZELK_PQ_UNPACK_CLAMP(30)
    ZELK_PQ_UNPACK_CLAMP(31)
    ZELK_PQ_UNPACK_CLAMP(32)
#undef ZELK_PQ_UNPACK_CLAMP
    default:
      // Width 0: every index is 0.
      std::fill(out, out + count, 0u);
      return 0;
  }
}

// Reads one run header and leaves at_ at the next run. At the end of the bytes it returns OK with
// left_ at 0, which Next passes on as an empty piece.
arrow::Status HybridReader::NextRun() {
  left_ = 0;
  next_ = 0;
  {
    if (at_ >= end_) return arrow::Status::OK();
    uint64_t header = 0;
    int shift = 0;
    while (true) {
      // Five bytes at most (shifts 0 to 28). They can carry 35 bits, so the whole is checked
      // against 32 bits once it is read.
      if (at_ >= end_ || shift > 28) {
        return arrow::Status::Invalid("a run of levels or indices is damaged");
      }
      const uint8_t byte = *at_++;
      header |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) break;
    }
    if (header > 0xffffffffu)
      return arrow::Status::Invalid("a run of levels or indices is damaged");
    // The low bit tells the two forms apart. At width 3, header 5 is a packed run of 2 groups, 16
    // values in 6 bytes; header 16 is one value repeated 8 times.
    if ((header & 1) != 0) {
      const int64_t groups = static_cast<int64_t>(header >> 1);
      int64_t bytes = groups * width_;
      int64_t count = groups * 8;
      // A packed run that claims more bytes than are left is cut to the whole values that fit: at
      // width 3 with 4 bytes left, 32 / 3 = 10 values. The test on the width below guards the
      // division.
      if (bytes > end_ - at_) {
        bytes = end_ - at_;
        count = width_ == 0 ? count : bytes * 8 / width_;
      }
      packed_ = true;
      bits_ = at_;
      at_ += bytes;
      left_ = count;
    } else {
      // The repeated value takes whole bytes, lowest first: two for a width of 12, and none for
      // width 0, where it is 0.
      const int value_bytes = (width_ + 7) / 8;
      if (value_bytes > end_ - at_) {
        return arrow::Status::Invalid("a run of levels or indices is cut short");
      }
      uint32_t value = 0;
      for (int b = 0; b < value_bytes; ++b) value |= static_cast<uint32_t>(at_[b]) << (8 * b);
      at_ += value_bytes;
      // Shifting a 32-bit number by 32 is undefined, hence the first test; at that width every
      // value fits anyway. At width 3 a stored 9 is refused, as 9 >> 3 is 1.
      if (width_ < 32 && (value >> width_) != 0) {
        return arrow::Status::Invalid("a run of levels or indices holds a value wider than ",
                                      width_, " bits");
      }
      packed_ = false;
      value_ = value;
      left_ = static_cast<int64_t>(header >> 1);
    }
    // A run of no values ends the sequence (as Arrow's reader has it): what
    // follows is not read.
    if (left_ == 0) at_ = end_;
  }
  return arrow::Status::OK();
}

// A piece never crosses from one run to the next, so it may hold fewer than `max` values and
// callers loop. A count of 0 for a positive `max` means the end of the sequence; the other members
// then mean nothing.
arrow::Result<HybridReader::Piece> HybridReader::Next(int64_t max) {
  if (left_ == 0) ARROW_RETURN_NOT_OK(NextRun());
  Piece piece;
  piece.count = std::min(left_, max);
  piece.packed = packed_;
  piece.value = value_;
  piece.bits = bits_;
  // `bits` stays at the run's start and `first` counts values from there, since a piece may begin
  // inside a byte. From a run of 16, Next(5) gives first 0, and Next(20) after it gives first 5
  // with count 11.
  piece.first = next_;
  left_ -= piece.count;
  next_ += piece.count;
  return piece;
}

// A sequence that ends early is not an error here: the result is then below `n`, the rest of `out`
// is untouched, and the caller has to compare the two.
arrow::Result<int64_t> HybridReader::Read(uint32_t* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    ARROW_ASSIGN_OR_RAISE(Piece piece, Next(n - done));
    if (piece.count == 0) break;
    if (piece.packed) {
      UnpackBits(piece.bits, piece.first, width_, piece.count, out + done);
    } else {
      std::fill(out + done, out + done + piece.count, piece.value);
    }
    done += piece.count;
  }
  return done;
}

// Moves on by counts alone, without unpacking. Run headers are still read, so damage in them is
// reported, and a result below `n` means that the sequence ended.
arrow::Result<int64_t> HybridReader::Skip(int64_t n) {
  int64_t done = 0;
  while (done < n) {
    ARROW_ASSIGN_OR_RAISE(Piece piece, Next(n - done));
    if (piece.count == 0) break;
    done += piece.count;
  }
  return done;
}

}  // namespace pq
}  // namespace zelk
