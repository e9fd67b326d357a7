// The library's own decoding of Parquet column chunks (see parquet_decode.h).
#include "zelk/io/parquet_decode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <arrow/array/data.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>
#include <parquet/types.h>

#include "zelk/errors.h"
#include "zelk/io/snappy.h"

namespace zelk {
namespace pq {

namespace {

using ::arrow::Status;

Status Damaged(const char* what) { return Status::Invalid(what); }

uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

::arrow::TimeUnit::type ArrowUnit(::parquet::LogicalType::TimeUnit::unit unit, bool* known) {
  *known = true;
  switch (unit) {
    case ::parquet::LogicalType::TimeUnit::MILLIS:
      return ::arrow::TimeUnit::MILLI;
    case ::parquet::LogicalType::TimeUnit::MICROS:
      return ::arrow::TimeUnit::MICRO;
    case ::parquet::LogicalType::TimeUnit::NANOS:
      return ::arrow::TimeUnit::NANO;
    default:
      *known = false;
      return ::arrow::TimeUnit::SECOND;
  }
}

// ---- bitmaps shared by the pages of a column ------------------------------
//
// A page's bits are made in a bitmap of its own whose bit (at % 8 + i) stands
// for row at + i, so that its bytes line up with the column's. Bytes inside
// the page's rows are its own; the first and the last may be shared with the
// neighbouring pages and are changed atomically.

int64_t PhasedBytes(int64_t at, int64_t n) { return (at % 8 + n + 7) / 8; }

template <bool kAnd>
void MergeBits(uint8_t* dst, int64_t at, const uint8_t* bits, int64_t n) {
  if (n <= 0) return;
  const int64_t first = at / 8;
  const int64_t last = (at + n - 1) / 8;
  for (int64_t b = first; b <= last; ++b) {
    uint8_t mask = 0xff;
    if (b == first) mask = static_cast<uint8_t>(mask & (0xff << (at % 8)));
    if (b == last) mask = static_cast<uint8_t>(mask & (0xff >> (7 - (at + n - 1) % 8)));
    const uint8_t value = static_cast<uint8_t>(bits[b - first] & mask);
    if (b == first || b == last) {
      if (kAnd) {
        __atomic_fetch_and(dst + b, static_cast<uint8_t>(value | ~mask), __ATOMIC_RELAXED);
      } else {
        __atomic_fetch_or(dst + b, value, __ATOMIC_RELAXED);
      }
    } else {
      dst[b] = value;
    }
  }
}

// ---- levels ----------------------------------------------------------------

// The definition levels of `n` rows of a page, after the first `skip`, into
// a bitmap of phase `phase`: nothing when every row holds a value, else the
// bitmap (one bit per row that holds one); the count of those rows, and of
// the skipped ones that hold a value (`before`).
Status DecodeLevels(const uint8_t* data, const uint8_t* end, int64_t skip, int64_t n, int phase,
                    std::vector<uint8_t>* present, int64_t* valid, int64_t* before) {
  HybridReader levels(data, end, 1);
  *before = 0;
  for (int64_t skipped = 0; skipped < skip;) {
    ARROW_ASSIGN_OR_RAISE(HybridReader::Piece piece, levels.Next(skip - skipped));
    if (piece.count == 0) return Damaged("a page holds fewer levels than values");
    *before += piece.packed ? ::arrow::internal::CountSetBits(piece.bits, piece.first, piece.count)
                            : (piece.value == 1 ? piece.count : 0);
    skipped += piece.count;
  }
  int64_t at = 0;
  int64_t ones = 0;
  bool made = false;
  auto make = [&] {
    present->assign(static_cast<size_t>((phase + n + 7) / 8), 0);
    ::arrow::bit_util::SetBitsTo(present->data(), phase, at, true);
    made = true;
  };
  while (at < n) {
    ARROW_ASSIGN_OR_RAISE(HybridReader::Piece piece, levels.Next(n - at));
    if (piece.count == 0) return Damaged("a page holds fewer levels than values");
    if (!piece.packed) {
      if (piece.value == 1) {
        if (made) ::arrow::bit_util::SetBitsTo(present->data(), phase + at, piece.count, true);
        ones += piece.count;
      } else if (!made) {
        make();
      }
    } else {
      const int64_t set = ::arrow::internal::CountSetBits(piece.bits, piece.first, piece.count);
      if (set != piece.count && !made) make();
      if (made) {
        ::arrow::internal::CopyBitmap(piece.bits, piece.first, piece.count, present->data(),
                                      phase + at);
      }
      ones += set;
    }
    at += piece.count;
  }
  *valid = ones;
  if (ones == n) present->clear();
  return Status::OK();
}

// Dense values out[0, valid) moved to the rows that hold one, zero elsewhere.
template <typename T>
void Spread(T* out, int64_t n, int64_t valid, const uint8_t* present, int phase) {
  int64_t k = valid;
  for (int64_t i = n - 1; i >= 0; --i) {
    if (::arrow::bit_util::GetBit(present, phase + i)) {
      out[i] = out[--k];
    } else {
      out[i] = T{};
    }
  }
}

// Dense values at the end of out[0, n) (the last `valid`) moved forward to
// the rows that hold one, zero elsewhere: every value is read before a row
// below it is written (the missing rows before row i are at most n - valid).
template <typename T>
void SpreadFromEnd(T* out, int64_t n, int64_t valid, const uint8_t* present, int phase) {
  int64_t k = n - valid;
  for (int64_t i = 0; i < n; ++i) {
    if (::arrow::bit_util::GetBit(present, phase + i)) {
      out[i] = out[k++];
    } else {
      out[i] = T{};
    }
  }
}

// ---- fixed-width values ------------------------------------------------------

template <typename S, typename T>
void ConvertPlain(const uint8_t* in, int64_t n, T* out) {
  if constexpr (sizeof(S) == sizeof(T)) {
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(T));
  } else {
    for (int64_t i = 0; i < n; ++i) {
      S v;
      std::memcpy(&v, in + i * static_cast<int64_t>(sizeof(S)), sizeof(S));
      out[i] = static_cast<T>(v);
    }
  }
}

Status OutsideDictionary(uint32_t index, int64_t size) {
  return Status::Invalid("a dictionary index ", index, " is outside the dictionary of ", size,
                         " values");
}

// The dictionary indices of a data page: their bit width, then their runs.
arrow::Result<HybridReader> IndexReader(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return Damaged("a page of dictionary indices is empty");
  const int width = *p;
  if (width > 32) return Damaged("a page's dictionary indices are wider than 32 bits");
  return HybridReader(p + 1, end, width);
}

// The indices of a packed run into out[0, piece.count), each checked against
// the dictionary's size as it is unpacked.
Status UnpackIndices(const HybridReader& indices, const HybridReader::Piece& piece, int64_t size,
                     uint32_t* out) {
  const uint32_t last = static_cast<uint32_t>(std::clamp<int64_t>(size - 1, 0, 0xffffffffu));
  const uint32_t highest =
      UnpackChecked(piece.bits, piece.first, indices.width(), piece.count, last, out);
  if (highest >= size) return OutsideDictionary(highest, size);
  return Status::OK();
}

// Writes dict[index[i]] to out[i] for i < n.
template <typename T>
void GatherValues(const uint32_t* index, const T* dict, T* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] = dict[index[i]];
}

// The values of a page's indices. With `stream`, 8-byte values go past the
// cache (the column's buffer is far larger than the cache and is read again
// only by later kernels: a store that first loads its line from memory would
// double the traffic of the gather); they are unpacked, checked and gathered
// in one pass.
template <typename T>
Status Gather(HybridReader& indices, const T* dict, int64_t size, T* out, int64_t n, bool stream) {
#if defined(__SSE2__) && defined(__x86_64__)
  // The streamed stores are ordered before what the task does next (the
  // values are read on other threads once it ends).
  struct Fence {
    bool on;
    ~Fence() {
      if (on) _mm_sfence();
    }
  } fence{stream && sizeof(T) == 8};
#endif
  constexpr int64_t kBatch = 1024;
  [[maybe_unused]] uint32_t batch[kBatch];
  int64_t done = 0;
  while (done < n) {
    ARROW_ASSIGN_OR_RAISE(HybridReader::Piece piece, indices.Next(std::min(kBatch, n - done)));
    if (piece.count == 0) return Damaged("a page holds fewer values than its levels say");
    if (!piece.packed) {
      if (piece.value >= size) return OutsideDictionary(piece.value, size);
      std::fill(out + done, out + done + piece.count, dict[piece.value]);
    } else if constexpr (sizeof(T) == 8) {
      // (an empty dictionary holds no index)
      if (size <= 0) return OutsideDictionary(0, size);
      const uint32_t highest =
          GatherPacked(piece.bits, piece.first, indices.width(), piece.count,
                       reinterpret_cast<const uint64_t*>(dict),
                       static_cast<uint32_t>(std::min<int64_t>(size - 1, 0xffffffffu)),
                       reinterpret_cast<uint64_t*>(out + done), stream);
      if (highest >= size) return OutsideDictionary(highest, size);
    } else {
      ARROW_RETURN_NOT_OK(UnpackIndices(indices, piece, size, batch));
      GatherValues(batch, dict, out + done, piece.count);
    }
    done += piece.count;
  }
  return Status::OK();
}

// All `n` indices of a text page into `out` (uninitialised before), each
// checked against the dictionary's size, and the bytes of the values they
// take (`*total`). Runs are checked and summed as they are read, a packed run
// by blocks while its indices are in the cache.
Status ReadIndices(HybridReader& indices, const Dictionary& dict, int64_t n,
                   std::unique_ptr<uint32_t[]>* out, int64_t* total) {
  constexpr int64_t kBlock = 2048;
  out->reset(new uint32_t[static_cast<size_t>(std::max<int64_t>(n, 1))]);
  uint32_t* values = out->get();
  const int64_t size = dict.size;
  const uint32_t* lengths = dict.lengths.data();
  // (values of one width: the total is their count times it)
  const bool sum = dict.width < 0;
  int64_t bytes = 0;
  int64_t done = 0;
  while (done < n) {
    ARROW_ASSIGN_OR_RAISE(HybridReader::Piece piece, indices.Next(std::min(kBlock, n - done)));
    if (piece.count == 0) return Damaged("a page holds fewer values than its levels say");
    uint32_t* at = values + done;
    if (!piece.packed) {
      if (piece.value >= size) return OutsideDictionary(piece.value, size);
      std::fill(at, at + piece.count, piece.value);
      if (sum) bytes += piece.count * static_cast<int64_t>(lengths[piece.value]);
    } else {
      ARROW_RETURN_NOT_OK(UnpackIndices(indices, piece, size, at));
      if (sum) {
        int64_t block = 0;
        for (int64_t i = 0; i < piece.count; ++i) block += lengths[at[i]];
        bytes += block;
      }
    }
    done += piece.count;
  }
  *total = sum ? bytes : n * std::max<int64_t>(dict.width, 0);
  return Status::OK();
}

// Values first .. first + valid - 1 of the page's values.
template <typename S, typename T>
Status DecodeFixedAs(const ColumnKind& kind, const Dictionary* dictionary, const Page& page,
                     const uint8_t* p, const uint8_t* end, int64_t first, int64_t n, int64_t valid,
                     const uint8_t* present, int phase, T* out) {
  const int32_t encoding = page.header.encoding;
  if (encoding == kPlain) {
    if (first + valid > (end - p) / static_cast<int64_t>(sizeof(S))) {
      return Damaged("a page holds fewer values than its levels say");
    }
    ConvertPlain<S, T>(p + first * static_cast<int64_t>(sizeof(S)), valid, out);
  } else {
    if (dictionary == nullptr) return Damaged("a dictionary-encoded page has no dictionary");
    ARROW_ASSIGN_OR_RAISE(HybridReader indices, IndexReader(p, end));
    ARROW_ASSIGN_OR_RAISE(int64_t skipped, indices.Skip(first));
    if (skipped < first) return Damaged("a page holds fewer values than its levels say");
    // Values that are looked at again here (times of day, missing values
    // spread) stay in the cache.
    const bool stream = kind.day == 0 && present == nullptr;
    ARROW_RETURN_NOT_OK(Gather(indices, reinterpret_cast<const T*>(dictionary->values->data()),
                               dictionary->size, out, valid, stream));
  }
  if constexpr (std::is_integral<T>::value) {
    if (kind.day > 0) {
      // A time of day outside the day.
      bool outside = false;
      for (int64_t i = 0; i < valid; ++i) {
        outside |= static_cast<int64_t>(out[i]) < 0 || static_cast<int64_t>(out[i]) >= kind.day;
      }
      if (outside) return Damaged("a time of day lies outside the day");
    }
  }
  if (present != nullptr) Spread(out, n, valid, present, phase);
  return Status::OK();
}

Status DecodeFixed(const ColumnKind& kind, const Dictionary* dictionary, const Page& page,
                   const uint8_t* p, const uint8_t* end, int64_t first, int64_t n, int64_t valid,
                   const uint8_t* present, int phase, uint8_t* out) {
  using PT = ::parquet::Type;
  const bool dense = kind.width == kind.stored_width;
  switch (kind.physical) {
    case PT::INT32:
      if (dense) {
        return DecodeFixedAs<int32_t, int32_t>(kind, dictionary, page, p, end, first, n, valid,
                                               present, phase, reinterpret_cast<int32_t*>(out));
      }
      if (kind.width == 1) {
        return DecodeFixedAs<int32_t, int8_t>(kind, dictionary, page, p, end, first, n, valid,
                                              present, phase, reinterpret_cast<int8_t*>(out));
      }
      return DecodeFixedAs<int32_t, int16_t>(kind, dictionary, page, p, end, first, n, valid,
                                             present, phase, reinterpret_cast<int16_t*>(out));
    case PT::FLOAT:
      return DecodeFixedAs<float, float>(kind, dictionary, page, p, end, first, n, valid, present,
                                         phase, reinterpret_cast<float*>(out));
    case PT::INT64:
      return DecodeFixedAs<int64_t, int64_t>(kind, dictionary, page, p, end, first, n, valid,
                                             present, phase, reinterpret_cast<int64_t*>(out));
    case PT::DOUBLE:
      return DecodeFixedAs<double, double>(kind, dictionary, page, p, end, first, n, valid, present,
                                           phase, reinterpret_cast<double*>(out));
    default:
      return Status::Invalid("InternalError: a fixed-width column of physical type ",
                             static_cast<int>(kind.physical));
  }
}

// ---- booleans ----------------------------------------------------------------

// Values first .. first + valid - 1 of the page as bits of phase `phase`,
// one per row.
Status DecodeBooleans(const Page& page, const uint8_t* p, const uint8_t* end, int64_t first,
                      int64_t n, int64_t valid, const uint8_t* present, int phase, uint8_t* bits) {
  std::vector<uint8_t> dense;
  const uint8_t* values = nullptr;
  int64_t at_bit = 0;
  if (page.header.encoding == kPlain) {
    if ((first + valid + 7) / 8 > end - p) {
      return Damaged("a page holds fewer values than its levels say");
    }
    values = p;
    at_bit = first;
  } else {
    // Run-length encoded: the runs' length, then the runs.
    if (end - p < 4) return Damaged("a page of booleans is cut short");
    const uint32_t length = LoadLE32(p);
    if (length > static_cast<uint64_t>(end - p - 4))
      return Damaged("a page of booleans is cut short");
    HybridReader runs(p + 4, p + 4 + length, 1);
    ARROW_ASSIGN_OR_RAISE(int64_t skipped, runs.Skip(first));
    if (skipped < first) return Damaged("a page holds fewer values than its levels say");
    dense.assign(static_cast<size_t>((valid + 7) / 8), 0);
    int64_t at = 0;
    while (at < valid) {
      ARROW_ASSIGN_OR_RAISE(HybridReader::Piece piece, runs.Next(valid - at));
      if (piece.count == 0) return Damaged("a page holds fewer values than its levels say");
      if (piece.packed) {
        ::arrow::internal::CopyBitmap(piece.bits, piece.first, piece.count, dense.data(), at);
      } else if (piece.value != 0) {
        ::arrow::bit_util::SetBitsTo(dense.data(), at, piece.count, true);
      }
      at += piece.count;
    }
    values = dense.data();
  }
  if (present == nullptr) {
    ::arrow::internal::CopyBitmap(values, at_bit, n, bits, phase);
    return Status::OK();
  }
  int64_t k = at_bit;
  for (int64_t i = 0; i < n; ++i) {
    if (::arrow::bit_util::GetBit(present, phase + i) && ::arrow::bit_util::GetBit(values, k++)) {
      ::arrow::bit_util::SetBit(bits, phase + i);
    }
  }
  return Status::OK();
}

// ---- text --------------------------------------------------------------------

bool ValidUtf8(const uint8_t* data, int64_t n) {
  static const bool ready = (::arrow::util::InitializeUTF8(), true);
  (void)ready;
  return ::arrow::util::ValidateUTF8(data, n);
}

// Whether the `n` bytes of a page's values are each UTF-8: all of them are,
// and no value begins inside a character (`bad_start`).
bool ValidText(const uint8_t* data, int64_t n, bool bad_start) {
  return !bad_start && ValidUtf8(data, n);
}

bool ContinuationByte(uint8_t b) { return (b & 0xc0) == 0x80; }

template <typename Offset>
arrow::Result<std::shared_ptr<::arrow::Array>> MakeText(const ColumnKind& kind, int64_t n,
                                                        std::shared_ptr<::arrow::Buffer> validity,
                                                        int64_t nulls,
                                                        std::shared_ptr<::arrow::Buffer> offsets,
                                                        std::shared_ptr<::arrow::Buffer> data) {
  return ::arrow::MakeArray(::arrow::ArrayData::Make(
      kind.type, n, {std::move(validity), std::move(offsets), std::move(data)}, nulls));
}

// The validity of rows [from, from + n) of a page (its present bits, phase 0).
arrow::Result<std::shared_ptr<::arrow::Buffer>> TextValidity(const uint8_t* present, int64_t from,
                                                             int64_t n, ::arrow::MemoryPool* pool) {
  if (present == nullptr) return nullptr;
  return ::arrow::internal::CopyBitmap(pool, present, from, n);
}

// Plain text values that the page's bytes do not hold.
Status TextCutShort() { return Damaged("a text value is cut short"); }

template <typename Offset>
Status DecodePlainText(const ColumnKind& kind, const uint8_t* p, const uint8_t* end, int64_t n,
                       int64_t valid, const uint8_t* present, ::arrow::ArrayVector* text,
                       ::arrow::MemoryPool* pool) {
  constexpr int64_t kWord = 16;
  // The values take the page's bytes but their lengths' (a page holds less
  // than 2 GiB); values of up to a word are copied as one (the page and the
  // output have a word of slack).
  const int64_t room = (end - p) - 4 * valid;
  if (room < 0) return TextCutShort();
  ARROW_ASSIGN_OR_RAISE(auto offsets, ::arrow::AllocateBuffer((n + 1) * sizeof(Offset), pool));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> data,
                        ::arrow::AllocateBuffer(room + kWord, pool));
  auto* offset = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* bytes = data->mutable_data();
  const uint8_t* at = p;
  int64_t used = 0;
  bool bad_start = false;
  offset[0] = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (present == nullptr || ::arrow::bit_util::GetBit(present, i)) {
      if (end - at < 4) return TextCutShort();
      const uint32_t length = LoadLE32(at);
      // The value's end inside the page and inside the output (what the
      // values left can still take).
      if (length > static_cast<uint64_t>(end - at - 4) ||
          static_cast<int64_t>(length) > room - used) {
        return TextCutShort();
      }
      if (length <= kWord) {
        std::memcpy(bytes + used, at + 4, kWord);
      } else {
        std::memcpy(bytes + used, at + 4, length);
      }
      bad_start |= length > 0 && ContinuationByte(at[4]);
      at += 4 + length;
      used += length;
    }
    offset[i + 1] = static_cast<Offset>(used);
  }
  if (kind.utf8 && !ValidText(bytes, used, bad_start)) {
    return Status::Invalid("a value of a text column is not UTF-8");
  }
  data = ::arrow::SliceBuffer(std::move(data), 0, used);
  ARROW_ASSIGN_OR_RAISE(auto validity, TextValidity(present, 0, n, pool));
  ARROW_ASSIGN_OR_RAISE(auto array, MakeText<Offset>(kind, n, std::move(validity), n - valid,
                                                     std::move(offsets), std::move(data)));
  text->push_back(std::move(array));
  return Status::OK();
}

// Rows [from, to) of a dictionary-encoded text page whose present rows take
// indices[k_from ...], whose values' bytes are `total` (-1: not yet summed):
// one array, or two halves when its bytes pass the offsets' range.
template <typename Offset>
Status ExpandText(const ColumnKind& kind, const Dictionary& dict, const uint32_t* indices,
                  int64_t from, int64_t to, int64_t k_from, const uint8_t* present, int64_t total,
                  ::arrow::ArrayVector* text, ::arrow::MemoryPool* pool) {
  constexpr int64_t kWord = 16;
  const int64_t n = to - from;
  const int64_t valid = present == nullptr ? n : ::arrow::internal::CountSetBits(present, from, n);
  const int64_t* offsets_in = dict.offsets.data();
  const uint32_t* lengths = dict.lengths.data();
  if (total < 0) {
    total = 0;
    if (dict.width >= 0) {
      total = valid * dict.width;
    } else {
      for (int64_t k = k_from; k < k_from + valid; ++k) total += lengths[indices[k]];
    }
  }
  if (total > static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
    if (n < 2) return Status::CapacityError("read_parquet: a text value is too long");
    const int64_t half = from + n / 2;
    const int64_t first_valid = present == nullptr
                                    ? half - from
                                    : ::arrow::internal::CountSetBits(present, from, half - from);
    ARROW_RETURN_NOT_OK(
        ExpandText<Offset>(kind, dict, indices, from, half, k_from, present, -1, text, pool));
    return ExpandText<Offset>(kind, dict, indices, half, to, k_from + first_valid, present, -1,
                              text, pool);
  }
  ARROW_ASSIGN_OR_RAISE(auto offsets, ::arrow::AllocateBuffer((n + 1) * sizeof(Offset), pool));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> data,
                        ::arrow::AllocateBuffer(total + 2 * kWord, pool));
  auto* offset = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* bytes = data->mutable_data();
  const uint8_t* values = dict.bytes->data();
  int64_t used = 0;
  offset[0] = 0;
  const uint32_t* index = indices + k_from;
  if (present == nullptr && dict.width == 1) {
    // Values of one byte each.
    for (int64_t i = 0; i < n; ++i) {
      bytes[i] = values[index[i]];
      offset[i + 1] = static_cast<Offset>(i + 1);
    }
    used = n;
  } else if (present == nullptr && dict.width >= 0 && dict.width <= kWord) {
    // Values of one width up to a word: each a fixed-size copy to its place
    // (the dictionary's bytes and the output have a word of slack).
    const int64_t width = dict.width;
    for (int64_t i = 0; i < n; ++i) {
      std::memcpy(bytes + i * width, values + index[i] * width, kWord);
      offset[i + 1] = static_cast<Offset>((i + 1) * width);
    }
    used = n * width;
  } else if (present == nullptr && dict.longest <= 2 * kWord) {
    // Every value a fixed-size copy of one or two words (the dictionary's
    // bytes and the output have two words of slack).
    auto copy = [&](auto words) {
      constexpr int64_t kCopy = decltype(words)::value * kWord;
      for (int64_t i = 0; i < n; ++i) {
        const uint32_t v = index[i];
        std::memcpy(bytes + used, values + offsets_in[v], kCopy);
        used += lengths[v];
        offset[i + 1] = static_cast<Offset>(used);
      }
    };
    if (dict.longest <= kWord) {
      copy(std::integral_constant<int64_t, 1>());
    } else {
      copy(std::integral_constant<int64_t, 2>());
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (present == nullptr || ::arrow::bit_util::GetBit(present, from + i)) {
        const uint32_t v = *index++;
        const int64_t length = lengths[v];
        if (length > 0)
          std::memcpy(bytes + used, values + offsets_in[v], static_cast<size_t>(length));
        used += length;
      }
      offset[i + 1] = static_cast<Offset>(used);
    }
  }
  data = ::arrow::SliceBuffer(std::move(data), 0, total);
  ARROW_ASSIGN_OR_RAISE(auto validity, TextValidity(present, from, n, pool));
  ARROW_ASSIGN_OR_RAISE(auto array, MakeText<Offset>(kind, n, std::move(validity), n - valid,
                                                     std::move(offsets), std::move(data)));
  text->push_back(std::move(array));
  return Status::OK();
}

// The one-byte values of each byte of indices of `bits` bits (1, 2 or 4),
// first index in the low bits, and whether one of its indices lies outside
// the dictionary (whose values then count as 0 here).
struct ByteExpansion {
  uint64_t values[256];
  uint8_t over[256];
  void Make(const uint8_t* dictionary, int64_t size, int bits) {
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t b = 0; b < 256; ++b) {
      uint64_t out = 0;
      uint8_t outside = 0;
      for (int k = 0; k * bits < 8; ++k) {
        const uint32_t index = (b >> (k * bits)) & mask;
        if (index < size) {
          out |= static_cast<uint64_t>(dictionary[index]) << (8 * k);
        } else {
          outside = 1;
        }
      }
      values[b] = out;
      over[b] = outside;
    }
  }
};

// All `n` rows, present, of a dictionary-encoded text page whose values all
// have the dictionary's width, of up to a word: each run of indices is
// checked and its values copied as it is read, a packed run by blocks
// unpacked in the cache, with no array of the page's indices; the offsets
// are multiples of the width.
template <typename Offset>
Status ExpandEvenText(const ColumnKind& kind, const Dictionary& dict, HybridReader& indices,
                      int64_t n, ::arrow::ArrayVector* text, ::arrow::MemoryPool* pool) {
  constexpr int64_t kWord = 16;
  constexpr int64_t kBlock = 2048;
  const int64_t width = dict.width;
  ARROW_ASSIGN_OR_RAISE(auto offsets, ::arrow::AllocateBuffer((n + 1) * sizeof(Offset), pool));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> data,
                        ::arrow::AllocateBuffer(n * width + 2 * kWord, pool));
  auto* offset = reinterpret_cast<Offset*>(offsets->mutable_data());
  for (int64_t i = 0; i <= n; ++i) offset[i] = static_cast<Offset>(i * width);
  uint8_t* bytes = data->mutable_data();
  // (the dictionary's bytes and the output have two words of slack: each
  // value is copied as one word)
  const uint8_t* values = dict.bytes->data();
  const int64_t size = dict.size;
  uint32_t block[kBlock];
  std::unique_ptr<ByteExpansion> expand;
  int64_t done = 0;
  while (done < n) {
    ARROW_ASSIGN_OR_RAISE(HybridReader::Piece piece, indices.Next(std::min(kBlock, n - done)));
    if (piece.count == 0) return Damaged("a page holds fewer values than its levels say");
    uint8_t* at = bytes + done * width;
    if (!piece.packed) {
      if (piece.value >= size) return OutsideDictionary(piece.value, size);
      const uint8_t* value = values + static_cast<int64_t>(piece.value) * width;
      if (width == 1) {
        std::memset(at, *value, static_cast<size_t>(piece.count));
      } else if (width > 0) {
        for (int64_t i = 0; i < piece.count; ++i) std::memcpy(at + i * width, value, kWord);
      }
    } else if (width == 1) {
      HybridReader::Piece rest = piece;
      const int bits = indices.width();
      if ((bits == 1 || bits == 2 || bits == 4) && piece.first * bits % 8 == 0) {
        // Indices of 1, 2 or 4 bits: each of their bytes gives its values
        // at once from a table of the dictionary's.
        if (expand == nullptr) {
          expand = std::make_unique<ByteExpansion>();
          expand->Make(values, size, bits);
        }
        const int per = 8 / bits;
        const int64_t whole = piece.count / per;
        const uint8_t* in = piece.bits + piece.first * bits / 8;
        uint8_t over = 0;
        for (int64_t j = 0; j < whole; ++j) {
          std::memcpy(at + j * per, &expand->values[in[j]], static_cast<size_t>(per));
          over |= expand->over[in[j]];
        }
        // (an index outside the dictionary: the whole run unpacked, which
        // reports the largest)
        if (over == 0) {
          rest.first += whole * per;
          rest.count -= whole * per;
        }
      }
      if (rest.count > 0) {
        ARROW_RETURN_NOT_OK(UnpackIndices(indices, rest, size, block));
        uint8_t* to = at + (rest.first - piece.first);
        for (int64_t i = 0; i < rest.count; ++i) to[i] = values[block[i]];
      }
    } else {
      ARROW_RETURN_NOT_OK(UnpackIndices(indices, piece, size, block));
      if (width > 0) {
        for (int64_t i = 0; i < piece.count; ++i) {
          std::memcpy(at + i * width, values + static_cast<int64_t>(block[i]) * width, kWord);
        }
      }
    }
    done += piece.count;
  }
  data = ::arrow::SliceBuffer(std::move(data), 0, n * width);
  ARROW_ASSIGN_OR_RAISE(auto array,
                        MakeText<Offset>(kind, n, nullptr, 0, std::move(offsets), std::move(data)));
  text->push_back(std::move(array));
  return Status::OK();
}

template <typename Offset>
Status DecodeText(const ColumnKind& kind, const Dictionary* dictionary, const Page& page,
                  const uint8_t* p, const uint8_t* end, int64_t n, int64_t valid,
                  const uint8_t* present, ::arrow::ArrayVector* text, ::arrow::MemoryPool* pool) {
  if (page.header.encoding == kPlain) {
    return DecodePlainText<Offset>(kind, p, end, n, valid, present, text, pool);
  }
  if (dictionary == nullptr) return Damaged("a dictionary-encoded page has no dictionary");
  ARROW_ASSIGN_OR_RAISE(HybridReader reader, IndexReader(p, end));
  if (present == nullptr && dictionary->width >= 0 && dictionary->width <= 16 &&
      n * dictionary->width <= static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
    return ExpandEvenText<Offset>(kind, *dictionary, reader, n, text, pool);
  }
  std::unique_ptr<uint32_t[]> indices;
  int64_t total = 0;
  ARROW_RETURN_NOT_OK(ReadIndices(reader, *dictionary, valid, &indices, &total));
  return ExpandText<Offset>(kind, *dictionary, indices.get(), 0, n, 0, present, total, text, pool);
}

}  // namespace

std::optional<ColumnKind> KindOf(const ::parquet::ColumnDescriptor& column,
                                 const std::shared_ptr<::arrow::DataType>& type) {
  using PT = ::parquet::Type;
  using ::arrow::Type;
  if (column.max_repetition_level() != 0 || column.max_definition_level() > 1) return std::nullopt;
  ColumnKind kind;
  kind.type = type;
  kind.physical = column.physical_type();
  kind.nullable = column.max_definition_level() == 1;
  const auto& logical = column.logical_type();
  const bool none = logical == nullptr || logical->is_none();
  const Type::type id = type->id();
  int bits = 0;
  bool is_signed = true;
  if (!none && logical->is_int()) {
    const auto& i = static_cast<const ::parquet::IntLogicalType&>(*logical);
    bits = i.bit_width();
    is_signed = i.is_signed();
  }
  auto fixed = [&](int width, int stored) -> std::optional<ColumnKind> {
    kind.form = ColumnKind::kFixed;
    kind.width = width;
    kind.stored_width = stored;
    kind.narrow = width < stored;
    return kind;
  };
  auto same_unit = [&](const ::parquet::LogicalType::TimeUnit::unit unit,
                       ::arrow::TimeUnit::type u) {
    bool known = false;
    return ArrowUnit(unit, &known) == u && known;
  };
  switch (kind.physical) {
    case PT::BOOLEAN:
      if (none && id == Type::BOOL) {
        kind.form = ColumnKind::kBoolean;
        return kind;
      }
      return std::nullopt;
    case PT::INT32:
      if ((none || (bits == 32 && is_signed)) && id == Type::INT32) return fixed(4, 4);
      if (bits == 8 && id == (is_signed ? Type::INT8 : Type::UINT8)) return fixed(1, 4);
      if (bits == 16 && id == (is_signed ? Type::INT16 : Type::UINT16)) return fixed(2, 4);
      if (bits == 32 && !is_signed && id == Type::UINT32) return fixed(4, 4);
      if (!none && logical->is_date() && id == Type::DATE32) return fixed(4, 4);
      if (!none && logical->is_time() && id == Type::TIME32 &&
          same_unit(static_cast<const ::parquet::TimeLogicalType&>(*logical).time_unit(),
                    static_cast<const ::arrow::Time32Type&>(*type).unit())) {
        kind.day = int64_t{86400} * 1000;
        return fixed(4, 4);
      }
      return std::nullopt;
    case PT::INT64:
      if ((none || (bits == 64 && is_signed)) &&
          (id == Type::INT64 || (none && id == Type::DURATION))) {
        return fixed(8, 8);
      }
      if (bits == 64 && !is_signed && id == Type::UINT64) return fixed(8, 8);
      if (!none && logical->is_timestamp() && id == Type::TIMESTAMP &&
          same_unit(static_cast<const ::parquet::TimestampLogicalType&>(*logical).time_unit(),
                    static_cast<const ::arrow::TimestampType&>(*type).unit())) {
        return fixed(8, 8);
      }
      if (!none && logical->is_time() && id == Type::TIME64 &&
          same_unit(static_cast<const ::parquet::TimeLogicalType&>(*logical).time_unit(),
                    static_cast<const ::arrow::Time64Type&>(*type).unit())) {
        kind.day = int64_t{86400} *
                   (static_cast<const ::arrow::Time64Type&>(*type).unit() == ::arrow::TimeUnit::NANO
                        ? 1000000000
                        : 1000000);
        return fixed(8, 8);
      }
      return std::nullopt;
    case PT::FLOAT:
      if (none && id == Type::FLOAT) return fixed(4, 4);
      return std::nullopt;
    case PT::DOUBLE:
      if (none && id == Type::DOUBLE) return fixed(8, 8);
      return std::nullopt;
    case PT::BYTE_ARRAY: {
      const bool string = !none && logical->is_string();
      if (!(none || string)) return std::nullopt;
      if (string ? (id != Type::STRING && id != Type::LARGE_STRING)
                 : (id != Type::BINARY && id != Type::LARGE_BINARY)) {
        return std::nullopt;
      }
      kind.form = ColumnKind::kText;
      kind.utf8 = string;
      kind.large_offsets = id == Type::LARGE_STRING || id == Type::LARGE_BINARY;
      return kind;
    }
    default:
      return std::nullopt;
  }
}

arrow::Result<ChunkPages> IndexPages(const uint8_t* data, int64_t size, int64_t rows,
                                     const ColumnKind& kind) {
  ChunkPages out;
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  int64_t row = 0;
  while (row < rows) {
    if (at >= end) return Damaged("a column chunk ends before its rows");
    Page page;
    ARROW_ASSIGN_OR_RAISE(int64_t header_size, ParsePageHeader(at, end, &page.header));
    at += header_size;
    const PageHeader& h = page.header;
    if (h.compressed_size < 0 || h.uncompressed_size < 0 || h.compressed_size > end - at) {
      return Damaged("a page's size is out of range");
    }
    page.body = at;
    at += h.compressed_size;
    if ((h.type == kDictionaryPage && !h.has_dictionary_header) ||
        (h.type == kDataPage && !h.has_data_header) ||
        (h.type == kDataPageV2 && !h.has_data_v2_header)) {
      return Damaged("a page's header is not of its type");
    }
    switch (h.type) {
      case kDictionaryPage:
        if (out.has_dictionary || !out.data.empty()) {
          return Damaged("a column chunk has more than one dictionary");
        }
        if (kind.form == ColumnKind::kBoolean ||
            (h.encoding != kPlain && h.encoding != kPlainDictionary)) {
          return Declined("a dictionary page of encoding ", h.encoding);
        }
        if (h.num_values < 0) return Damaged("a dictionary page's size is out of range");
        out.has_dictionary = true;
        out.dictionary = page;
        continue;
      case kDataPage:
      case kDataPageV2: {
        const bool dictionary = h.encoding == kPlainDictionary || h.encoding == kRleDictionary;
        const bool booleans = kind.form == ColumnKind::kBoolean;
        if (!(h.encoding == kPlain || (dictionary && !booleans) ||
              (h.encoding == kRle && booleans))) {
          return Declined("a data page of encoding ", h.encoding);
        }
        if (h.num_values < 0) return Damaged("a data page's size is out of range");
        if (h.type == kDataPage) {
          if (kind.nullable && h.definition_encoding != kRle) {
            return Declined("levels of encoding ", h.definition_encoding);
          }
        } else {
          if (h.num_rows != h.num_values || h.repetition_bytes != 0 || h.definition_bytes < 0 ||
              (!kind.nullable && h.definition_bytes != 0) ||
              h.definition_bytes > h.compressed_size || h.definition_bytes > h.uncompressed_size) {
            return Damaged("a data page's levels are out of range");
          }
        }
        if (h.num_values > rows - row) return Damaged("a column chunk holds more values than rows");
        if (h.encoding == kPlain && !kind.nullable) {
          // Every row a value in the page's bytes: a plain value takes its
          // width, a text value its length's four bytes, a boolean a bit.
          const int64_t levels = h.type == kDataPageV2 ? h.definition_bytes : 0;
          const int64_t least = kind.form == ColumnKind::kBoolean
                                    ? (int64_t{h.num_values} + 7) / 8
                                    : int64_t{h.num_values} *
                                          (kind.form == ColumnKind::kText ? 4 : kind.stored_width);
          if (least > h.uncompressed_size - levels) {
            return Damaged("a page holds fewer values than its header says");
          }
        }
        page.first_row = row;
        page.rows = h.num_values;
        row += h.num_values;
        if (page.rows > 0) out.data.push_back(page);
        continue;
      }
      default:
        // Index pages and kinds the format may add are passed over.
        continue;
    }
  }
  return out;
}

arrow::Result<PageCodec> MakePageCodec(::arrow::Compression::type type) {
  PageCodec codec;
  codec.type = type;
  if (type == ::arrow::Compression::UNCOMPRESSED || type == ::arrow::Compression::SNAPPY) {
    return codec;
  }
  try {
    codec.arrow = ::parquet::GetCodec(type);
  } catch (const std::exception& error) {
    return Declined(error.what());
  }
  if (codec.arrow == nullptr) return Declined("no codec of type ", static_cast<int>(type));
  return codec;
}

namespace {

// Decompresses `n` bytes at `in` into exactly `expected` bytes at `to`;
// `numbers`: they are plain fixed-width values. Numbers that compress to
// three fifths or less (sorted keys: a literal of their low bytes and a copy
// of the rest from the key before) take the form for keys; less
// compressible ones (prices, keys in no order: 0.63 to 0.75 on lineitem and
// orders) the form for numbers; the rest (text, dictionary indices) the
// general form. Each is 10 to 60 % faster on its pages than the others.
Status Decompress(PageCodec* codec, const uint8_t* in, int64_t n, int64_t expected, uint8_t* to,
                  bool numbers = false) {
  arrow::Result<int64_t> got = [&]() -> arrow::Result<int64_t> {
    if (codec->type == ::arrow::Compression::SNAPPY) {
      const int64_t size = !numbers               ? SnappyDecompress(in, n, to, expected)
                           : n > expected / 5 * 3 ? SnappyDecompressNumbers(in, n, to, expected)
                                                  : SnappyDecompressKeys(in, n, to, expected);
      if (size < 0) return Status::Invalid("damaged Snappy data");
      return size;
    }
    try {
      return codec->arrow->Decompress(n, in, expected, to);
    } catch (const std::exception& error) {
      return Status::Invalid(error.what());
    }
  }();
  if (!got.ok()) return Status::Invalid("a page does not decompress: ", got.status().message());
  if (*got != expected) return Damaged("a page does not decompress to its size");
  return Status::OK();
}

// Whether `n` compressed bytes at `in` may decompress to `expected` bytes,
// before a buffer of that size is made: a Snappy stream states its size, the
// other codecs expand by a bounded ratio at most (deflate 1032, LZ4 255,
// Zstandard 32768 per block of four bytes); Brotli's bound is not checked.
Status CheckDecompressedSize(::arrow::Compression::type type, const uint8_t* in, int64_t n,
                             int64_t expected) {
  int64_t ratio = 0;
  switch (type) {
    case ::arrow::Compression::SNAPPY: {
      uint64_t stated = 0;
      for (int shift = 0;; shift += 7) {
        if (n <= 0 || shift > 28) return Damaged("a page does not decompress to its size");
        const uint8_t b = *in++;
        --n;
        stated |= static_cast<uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) break;
      }
      if (stated != static_cast<uint64_t>(expected)) {
        return Damaged("a page does not decompress to its size");
      }
      return Status::OK();
    }
    case ::arrow::Compression::GZIP:
      ratio = 1032;
      break;
    case ::arrow::Compression::LZ4:
    case ::arrow::Compression::LZ4_FRAME:
    case ::arrow::Compression::LZ4_HADOOP:
      ratio = 255;
      break;
    case ::arrow::Compression::ZSTD:
      ratio = 32768;
      break;
    default:
      return Status::OK();
  }
  if (expected > ratio * n + 1024) return Damaged("a page does not decompress to its size");
  return Status::OK();
}

}  // namespace

bool HoldsPlainNumbers(const ColumnKind& kind, const Page& page) {
  return kind.form == ColumnKind::kFixed &&
         (page.header.type == kDictionaryPage || page.header.encoding == kPlain);
}

arrow::Result<PageBytes> PageContent(const Page& page, PageCodec* codec,
                                     const std::shared_ptr<::arrow::Buffer>& chunk,
                                     ::arrow::MemoryPool* pool, bool numbers) {
  const PageHeader& h = page.header;
  const int64_t levels = h.type == kDataPageV2 ? h.definition_bytes : 0;
  if (codec->type == ::arrow::Compression::UNCOMPRESSED ||
      (h.type == kDataPageV2 && !h.values_compressed)) {
    return PageBytes{chunk, page.body, h.compressed_size};
  }
  ARROW_RETURN_NOT_OK(CheckDecompressedSize(
      codec->type, page.body + levels, h.compressed_size - levels, h.uncompressed_size - levels));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> out,
                        ::arrow::AllocateBuffer(h.uncompressed_size + kReadSlack, pool));
  uint8_t* to = out->mutable_data();
  if (levels > 0) std::memcpy(to, page.body, static_cast<size_t>(levels));
  ARROW_RETURN_NOT_OK(Decompress(codec, page.body + levels, h.compressed_size - levels,
                                 h.uncompressed_size - levels, to + levels, numbers));
  std::memset(to + h.uncompressed_size, 0, kReadSlack);
  return PageBytes{out, to, h.uncompressed_size};
}

arrow::Result<std::shared_ptr<Dictionary>> DecodeDictionary(const Page& page,
                                                            const PageBytes& bytes,
                                                            const ColumnKind& kind,
                                                            ::arrow::MemoryPool* pool) {
  auto dict = std::make_shared<Dictionary>();
  const int64_t n = page.header.num_values;
  const uint8_t* p = bytes.data;
  const uint8_t* end = p + bytes.size;
  dict->size = n;
  if (kind.form == ColumnKind::kFixed) {
    if (n > (end - p) / kind.stored_width) return Damaged("a dictionary page is cut short");
    ARROW_ASSIGN_OR_RAISE(dict->values, ::arrow::AllocateBuffer(n * kind.width, pool));
    uint8_t* out = dict->values->mutable_data();
    if (kind.width == 1) {
      ConvertPlain<int32_t, int8_t>(p, n, reinterpret_cast<int8_t*>(out));
    } else if (kind.width == 2) {
      ConvertPlain<int32_t, int16_t>(p, n, reinterpret_cast<int16_t*>(out));
    } else {
      std::memcpy(out, p, static_cast<size_t>(n * kind.width));
    }
    return dict;
  }
  // Text: lengths and bytes, each value checked; every value takes its
  // length's four bytes at least.
  if (n > (end - p) / 4) return Damaged("a dictionary page is cut short");
  dict->offsets.resize(static_cast<size_t>(n + 1));
  dict->lengths.resize(static_cast<size_t>(n));
  int64_t total = 0;
  const uint8_t* at = p;
  for (int64_t k = 0; k < n; ++k) {
    if (end - at < 4) return Damaged("a dictionary page is cut short");
    const uint32_t length = LoadLE32(at);
    if (length > static_cast<uint64_t>(end - at - 4))
      return Damaged("a dictionary page is cut short");
    if (kind.utf8 && !ValidUtf8(at + 4, length)) {
      return Status::Invalid("a value of a text column is not UTF-8");
    }
    dict->offsets[static_cast<size_t>(k)] = total;
    dict->lengths[static_cast<size_t>(k)] = length;
    dict->longest = std::max<int64_t>(dict->longest, length);
    if (k == 0) {
      dict->width = length;
    } else if (dict->width != static_cast<int64_t>(length)) {
      dict->width = -1;
    }
    at += 4 + length;
    total += length;
  }
  dict->offsets[static_cast<size_t>(n)] = total;
  ARROW_ASSIGN_OR_RAISE(dict->bytes, ::arrow::AllocateBuffer(total + 32, pool));
  uint8_t* out = dict->bytes->mutable_data();
  at = p;
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t length = LoadLE32(at);
    std::memcpy(out + dict->offsets[static_cast<size_t>(k)], at + 4, length);
    at += 4 + length;
  }
  std::memset(out + total, 0, 32);
  return dict;
}

arrow::Result<uint8_t*> SharedValidity::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  if (buffer_ == nullptr) {
    ARROW_ASSIGN_OR_RAISE(buffer_, ::arrow::AllocateBitmap(bits_, pool_));
    std::memset(buffer_->mutable_data(), 0xff, static_cast<size_t>(buffer_->size()));
  }
  return buffer_->mutable_data();
}

std::shared_ptr<::arrow::Buffer> SharedValidity::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::move(buffer_);
}

namespace {

template <typename T>
Status PlaceValues(const uint8_t* values, int64_t value_bytes, int64_t n, int64_t valid,
                   const uint8_t* present, int phase, T* out) {
  const int64_t size = static_cast<int64_t>(sizeof(T));
  if (valid > value_bytes / size) return Damaged("a page holds fewer values than its levels say");
  if (values == reinterpret_cast<const uint8_t*>(out + (n - valid)) &&
      value_bytes == valid * size) {
    // The values already end where the page's rows end.
    if (present != nullptr) SpreadFromEnd(out, n, valid, present, phase);
    return Status::OK();
  }
  // Values that do not fill the page's bytes: moved through a copy.
  std::vector<T> dense(static_cast<size_t>(valid));
  if (valid > 0) std::memcpy(dense.data(), values, static_cast<size_t>(valid * size));
  if (valid > 0) std::memcpy(out, dense.data(), static_cast<size_t>(valid * size));
  if (present != nullptr) Spread(out, n, valid, present, phase);
  return Status::OK();
}

}  // namespace

Status DecodePageInPlace(const ColumnKind& kind, const Page& page, PageCodec* codec, int64_t row,
                         const uint8_t* floor, const ColumnOut& out, int64_t* nulls) {
  const PageHeader& h = page.header;
  const bool v2 = h.type == kDataPageV2;
  const int64_t levels = v2 ? h.definition_bytes : 0;
  if (kind.form != ColumnKind::kFixed || kind.narrow || kind.day > 0 || h.encoding != kPlain ||
      codec->type == ::arrow::Compression::UNCOMPRESSED || (v2 && !h.values_compressed)) {
    return Declined("not a compressed page of plain values");
  }
  uint8_t* end = out.values + (row + page.rows) * kind.width;
  const int64_t decompressed = h.uncompressed_size - levels;
  if (decompressed < 0 || decompressed > end - floor) return Declined("no room below the page");
  uint8_t* start = end - decompressed;
  ARROW_RETURN_NOT_OK(Decompress(codec, page.body + levels, h.compressed_size - levels,
                                 decompressed, start, /*numbers=*/true));
  const int phase = static_cast<int>(row % 8);
  const int64_t n = page.rows;
  std::vector<uint8_t> present;
  int64_t valid = n;
  const uint8_t* values = start;
  if (kind.nullable) {
    // Version 2: the levels stay in the stored page; version 1: they lead
    // the decompressed bytes.
    const uint8_t* at = v2 ? page.body : start;
    const uint8_t* levels_end = nullptr;
    if (v2) {
      levels_end = page.body + levels;
    } else {
      if (end - at < 4) return Damaged("a page's levels are cut short");
      const uint32_t length = LoadLE32(at);
      if (length > static_cast<uint64_t>(end - at - 4))
        return Damaged("a page's levels are cut short");
      at += 4;
      levels_end = at + length;
      values = levels_end;
    }
    int64_t before = 0;
    ARROW_RETURN_NOT_OK(DecodeLevels(at, levels_end, 0, n, phase, &present, &valid, &before));
  }
  const uint8_t* bits = present.empty() ? nullptr : present.data();
  Status placed;
  switch (kind.physical) {
    case ::parquet::Type::INT32:
      placed = PlaceValues<int32_t>(values, end - values, n, valid, bits, phase,
                                    reinterpret_cast<int32_t*>(out.values) + row);
      break;
    case ::parquet::Type::FLOAT:
      placed = PlaceValues<float>(values, end - values, n, valid, bits, phase,
                                  reinterpret_cast<float*>(out.values) + row);
      break;
    case ::parquet::Type::INT64:
      placed = PlaceValues<int64_t>(values, end - values, n, valid, bits, phase,
                                    reinterpret_cast<int64_t*>(out.values) + row);
      break;
    default:
      placed = PlaceValues<double>(values, end - values, n, valid, bits, phase,
                                   reinterpret_cast<double*>(out.values) + row);
      break;
  }
  ARROW_RETURN_NOT_OK(placed);
  if (bits != nullptr) {
    *nulls += n - valid;
    ARROW_ASSIGN_OR_RAISE(uint8_t* validity, out.validity->Get());
    MergeBits<true>(validity, row, bits, n);
  }
  return Status::OK();
}

Status DecodePage(const ColumnKind& kind, const Dictionary* dictionary, const Page& page,
                  const PageBytes& bytes, int64_t row, int64_t from, int64_t to,
                  const ColumnOut& out, int64_t* nulls, ::arrow::ArrayVector* text,
                  ::arrow::MemoryPool* pool) {
  const uint8_t* p = bytes.data;
  const uint8_t* end = p + bytes.size;
  if (from < 0 || to > page.rows || from > to ||
      (kind.form == ColumnKind::kText && (from != 0 || to != page.rows))) {
    return Status::Invalid("InternalError: rows ", from, " to ", to, " of a page of ", page.rows);
  }
  const int64_t n = to - from;
  row += from;
  // Text arrays are the page's own; other values line up with the column's.
  const int phase = kind.form == ColumnKind::kText ? 0 : static_cast<int>(row % 8);
  std::vector<uint8_t> present;
  int64_t valid = n;
  int64_t first = from;
  if (kind.nullable) {
    const uint8_t* levels = p;
    const uint8_t* levels_end = nullptr;
    if (page.header.type == kDataPage) {
      if (end - p < 4) return Damaged("a page's levels are cut short");
      const uint32_t length = LoadLE32(p);
      if (length > static_cast<uint64_t>(end - p - 4))
        return Damaged("a page's levels are cut short");
      levels = p + 4;
      levels_end = levels + length;
    } else {
      if (page.header.definition_bytes > end - p) return Damaged("a page's levels are cut short");
      levels_end = p + page.header.definition_bytes;
    }
    ARROW_RETURN_NOT_OK(DecodeLevels(levels, levels_end, from, n, phase, &present, &valid, &first));
    p = levels_end;
  }
  const uint8_t* bits = present.empty() ? nullptr : present.data();
  switch (kind.form) {
    case ColumnKind::kFixed:
      ARROW_RETURN_NOT_OK(DecodeFixed(kind, dictionary, page, p, end, first, n, valid, bits, phase,
                                      out.values + row * kind.width));
      break;
    case ColumnKind::kBoolean: {
      std::vector<uint8_t> values(static_cast<size_t>(PhasedBytes(row, n)), 0);
      ARROW_RETURN_NOT_OK(
          DecodeBooleans(page, p, end, first, n, valid, bits, phase, values.data()));
      MergeBits<false>(out.values, row, values.data(), n);
      break;
    }
    case ColumnKind::kText:
      ARROW_RETURN_NOT_OK(
          kind.large_offsets
              ? DecodeText<int64_t>(kind, dictionary, page, p, end, n, valid, bits, text, pool)
              : DecodeText<int32_t>(kind, dictionary, page, p, end, n, valid, bits, text, pool));
      *nulls += n - valid;
      return Status::OK();
  }
  if (bits != nullptr) {
    *nulls += n - valid;
    ARROW_ASSIGN_OR_RAISE(uint8_t* validity, out.validity->Get());
    MergeBits<true>(validity, row, bits, n);
  }
  return Status::OK();
}

}  // namespace pq
}  // namespace zelk
