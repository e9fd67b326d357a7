// Membership tests (isin) of tables against a list or a column of values.
#include "vondrel/backends/zelk/ops/membership.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/interval_categories.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "zelk/compute/function.h"
#include "zelk/concatenate.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/errors.h"
#include "zelk/hash_mix.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Datum;
using arrow::Status;

namespace {

// One array of the scalars in list order, of their type; numbers of several
// types (booleans counting as numbers) meet in their common type, as pandas
// compares them (`isin([1, 2.5])` of integers compares as floats). Values of
// several other kinds are refused.
arrow::Result<std::shared_ptr<arrow::Array>> makeArray(
    const std::vector<std::shared_ptr<vondrel::Scalar>>& scalars) {
  if (scalars.empty()) return Status::NotImplemented("makeArray does not support empty input");
  std::vector<std::shared_ptr<arrow::Scalar>> values;
  values.reserve(scalars.size());
  for (const auto& s : scalars) {
    ARROW_ASSIGN_OR_RAISE(auto a, ToArrow(s));
    values.push_back(std::move(a));
  }
  auto type = values.front()->type;
  if (type->id() == arrow::Type::NA) {
    // Nulls of the null kind only (the null builder appends no scalars).
    for (const auto& a : values) {
      if (a->type->id() != arrow::Type::NA) {
        return Status::Invalid("isin: a missing value of no kind among values of a kind");
      }
    }
    return arrow::MakeArrayOfNull(type, static_cast<int64_t>(values.size()));
  }
  auto as_number = [](const std::shared_ptr<arrow::DataType>& t) {
    return t->id() == arrow::Type::BOOL ? arrow::int8() : t;
  };
  for (const auto& a : values) {
    if (a->type->Equals(*type)) continue;
    const bool numbers = (arrow::is_numeric(a->type->id()) || a->type->id() == arrow::Type::BOOL) &&
                         (arrow::is_numeric(type->id()) || type->id() == arrow::Type::BOOL);
    auto common = numbers ? zelk::ReduceDataTypes({as_number(type), as_number(a->type)})
                          : arrow::Result<std::shared_ptr<arrow::DataType>>(Status::Invalid(""));
    if (!common.ok()) {
      return zelk::NotImplementedError("isin of values of several kinds (", type->ToString(),
                                       " and ", a->type->ToString(), ") is not supported");
    }
    type = *common;
  }
  std::unique_ptr<arrow::ArrayBuilder> builder;
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
  ARROW_RETURN_NOT_OK(builder->Reserve(static_cast<int64_t>(values.size())));
  for (const auto& a : values) {
    std::shared_ptr<arrow::Scalar> value = a;
    if (!a->type->Equals(*type)) {
      // Booleans count as 0 and 1; integers become floats rounded.
      ARROW_ASSIGN_OR_RAISE(
          auto cast, arrow::compute::Cast(Datum(a), type, arrow::compute::CastOptions::Unsafe()));
      value = cast.scalar();
    }
    ARROW_RETURN_NOT_OK(builder->AppendScalar(*value, 1));
  }
  std::shared_ptr<arrow::Array> out;
  ARROW_RETURN_NOT_OK(builder->Finish(&out));
  return out;
}

bool IsNumberLike(const std::shared_ptr<arrow::DataType>& type) {
  return zelk::IsNumericLike(*type, /*include_bool=*/true, /*include_duration=*/false) &&
         type->id() != arrow::Type::NA;
}

const std::shared_ptr<arrow::DataType>& ValueType(const std::shared_ptr<arrow::DataType>& type) {
  if (type->id() == arrow::Type::DICTIONARY) {
    return static_cast<const arrow::DictionaryType&>(*type).value_type();
  }
  return type;
}

// The value set of a test: its values as one array (nulls and NaN left out)
// and whether it holds a None (a null) or a NaN. Which missing cells of a
// column these match depends on the column (MissingMatch).
struct ValueSet {
  std::shared_ptr<arrow::Array> values;
  bool has_none = false;
  bool has_nan = false;
  // pandas' NA (vondrel::Scalar::pandas_na): the missing values of pandas'
  // nullable kinds and text dtypes, and NA objects of object text; no NaN of
  // NumPy floats, no NaT, no None.
  bool has_na = false;
  // A list of values held a None or NaN beside values of another kind.
  bool missing_beside_values = false;
  bool has_missing() const { return has_none || has_nan; }
};

template <typename T>
bool HasNaN(const arrow::Array& a) {
  const auto& f = static_cast<const arrow::NumericArray<T>&>(a);
  for (int64_t i = 0; i < f.length(); ++i) {
    if (f.IsValid(i) && std::isnan(f.Value(i))) return true;
  }
  return false;
}

// The value set of `values`: its valid, non-NaN values, its nulls and NaN
// recorded as a None and a NaN.
arrow::Status MakeValueSet(std::shared_ptr<arrow::Array> values, ValueSet* set) {
  bool nan = false;
  if (values->type_id() == arrow::Type::DOUBLE) nan = HasNaN<arrow::DoubleType>(*values);
  if (values->type_id() == arrow::Type::FLOAT) nan = HasNaN<arrow::FloatType>(*values);
  set->has_nan = set->has_nan || nan;
  set->has_none = set->has_none || values->null_count() > 0;
  if (values->type_id() == arrow::Type::NA) return Status::OK();
  if (nan || values->null_count() > 0) {
    // Keep the valid, non-NaN values: missing cells are answered apart.
    Datum keep;
    if (nan) {
      ARROW_ASSIGN_OR_RAISE(keep, zelk::CallFunction("is_nan", {Datum(values)}, nullptr));
      ARROW_ASSIGN_OR_RAISE(keep, zelk::CallFunction("invert", {keep}, nullptr));
    } else {
      ARROW_ASSIGN_OR_RAISE(keep, zelk::CallFunction("is_valid", {Datum(values)}, nullptr));
    }
    ARROW_ASSIGN_OR_RAISE(auto kept, arrow::compute::Filter(values, keep));
    values = kept.make_array();
  }
  set->values = std::move(values);
  return Status::OK();
}

// The set's values that a column of number-like type `target` can hold
// exactly, in that type: 1.0 becomes 1, while 2.5, NaN, infinities and values
// out of the type's range are left out (none of them equals a cell).
arrow::Result<std::shared_ptr<arrow::Array>> ValuesInColumnType(
    std::shared_ptr<arrow::Array> values, const std::shared_ptr<arrow::DataType>& target) {
  if (arrow::is_floating(values->type_id()) && !arrow::is_floating(target->id())) {
    ARROW_ASSIGN_OR_RAISE(auto finite, zelk::CallFunction("is_finite", {Datum(values)}, nullptr));
    ARROW_ASSIGN_OR_RAISE(auto kept, arrow::compute::Filter(values, finite));
    values = kept.make_array();
  }
  arrow::compute::CastOptions unsafe = arrow::compute::CastOptions::Unsafe(target);
  ARROW_ASSIGN_OR_RAISE(auto there, arrow::compute::Cast(Datum(values), unsafe));
  arrow::compute::CastOptions back = arrow::compute::CastOptions::Unsafe(values->type());
  ARROW_ASSIGN_OR_RAISE(auto round, arrow::compute::Cast(there, back));
  ARROW_ASSIGN_OR_RAISE(auto same, zelk::CallFunction("equal", {round, Datum(values)}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto kept, arrow::compute::Filter(there, same));
  return kept.make_array();
}

// The boolean result of a column whose cells can equal none of the values:
// a missing cell is true when the set holds a missing value, all else false.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NoMatch(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool has_missing) {
  if (has_missing && column->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::CallFunction("is_null", {Datum(column)}, nullptr));
    return nulls.chunked_array();
  }
  return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), column, true);
}

// "is_in" of plain values against the set's values, nulls in the values
// answered by `has_missing`.
arrow::Result<Datum> LookUp(const Datum& values, const std::shared_ptr<arrow::Array>& set,
                            bool has_missing, arrow::compute::ExecContext* ctx) {
  std::shared_ptr<arrow::Array> lookup = set;
  if (has_missing) {
    // A null in the set makes "is_in" report the null cells true.
    ARROW_ASSIGN_OR_RAISE(auto null_one, arrow::MakeArrayOfNull(set->type(), 1));
    ARROW_ASSIGN_OR_RAISE(lookup, arrow::Concatenate({set, null_one}));
  }
  arrow::compute::SetLookupOptions options(Datum(lookup), arrow::compute::SetLookupOptions::MATCH);
  return zelk::CallFunction("is_in", {values}, &options, ctx);
}

// An open-addressing set of 64-bit patterns, probed by many threads at once.
class BitPatternSet {
 public:
  explicit BitPatternSet(std::vector<uint64_t> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The empty-slot marker: the smallest pattern that is not a key.
    empty_ = 0;
    for (uint64_t k : keys) {
      if (k != empty_) break;
      ++empty_;
    }
    int bits = 4;
    while ((uint64_t{1} << bits) < 4 * keys.size()) ++bits;
    shift_ = 64 - bits;
    mask_ = (uint64_t{1} << bits) - 1;
    slots_.assign(static_cast<size_t>(mask_ + 1), empty_);
    for (uint64_t k : keys) {
      uint64_t i = Slot(k);
      while (slots_[i] != empty_) i = (i + 1) & mask_;
      slots_[i] = k;
    }
  }

  bool Contains(uint64_t x) const {
    uint64_t i = Slot(x);
    for (;;) {
      const uint64_t s = slots_[i];
      if (s == x) return x != empty_;
      if (s == empty_) return false;
      i = (i + 1) & mask_;
    }
  }

 private:
  uint64_t Slot(uint64_t x) const { return (x * zelk::internal::kGoldenRatio64) >> shift_; }

  std::vector<uint64_t> slots_;
  uint64_t empty_ = 0;
  uint64_t mask_ = 0;
  int shift_ = 60;
};

// The pattern a value is looked up by: its bits, zero-extended; a floating
// zero of either sign is +0.
template <typename CType>
uint64_t Pattern(CType v) {
  if constexpr (std::is_floating_point_v<CType>) {
    if (v == 0) v = 0;
    if constexpr (sizeof(CType) == 8) {
      uint64_t u;
      std::memcpy(&u, &v, 8);
      return u;
    } else {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      return u;
    }
  } else {
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<CType>>(v));
  }
}

template <typename CType>
std::vector<uint64_t> Patterns(const arrow::ArrayData& values) {
  std::vector<uint64_t> out;
  out.reserve(static_cast<size_t>(values.length));
  const CType* v = values.GetValues<CType>(1);
  for (int64_t i = 0; i < values.length; ++i) {
    if (values.GetNullCount() == 0 ||
        arrow::bit_util::GetBit(values.buffers[0]->data(), values.offset + i)) {
      out.push_back(Pattern(v[i]));
    }
  }
  return out;
}

// Rows [begin, end) (begin a multiple of 8) into result bits, bit i from
// `hit(i)`, a byte at a time.
template <typename HitFn>
void PackHits(int64_t begin, int64_t end, uint8_t* out, const HitFn& hit) {
  for (int64_t base = begin; base < end; base += 8) {
    uint8_t byte = 0;
    const int64_t stop = std::min<int64_t>(8, end - base);
    for (int64_t j = 0; j < stop; ++j) byte |= static_cast<uint8_t>(hit(base + j)) << j;
    out[base / 8] = byte;
  }
}

// Rows [begin, end) of one chunk (begin a multiple of 8) into the result bits:
// a missing cell (null, or NaN in a floating column) gives `missing`.
template <typename CType>
void Probe(const arrow::ArrayData& in, const BitPatternSet& set, bool missing, int64_t begin,
           int64_t end, uint8_t* out) {
  const CType* v = in.GetValues<CType>(1);
  const uint8_t* valid = in.GetNullCount() > 0 ? in.buffers[0]->data() : nullptr;
  PackHits(begin, end, out, [&](int64_t i) {
    if (valid != nullptr && !arrow::bit_util::GetBit(valid, in.offset + i)) return missing;
    if constexpr (std::is_floating_point_v<CType>) {
      if (std::isnan(v[i])) return missing;
    }
    return set.Contains(Pattern(v[i]));
  });
}

// The boolean result of `column`, one chunk per chunk: `probe(chunk data,
// begin, end, out bits)` fills rows [begin, end) (begin a multiple of 8);
// blocks of rows run as pool tasks.
template <typename ProbeFn>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ProbeBlocks(
    const std::shared_ptr<arrow::ChunkedArray>& column, const ProbeFn& probe) {
  constexpr int64_t kBlock = int64_t{1} << 16;
  struct Task {
    int chunk;
    int64_t begin, end;
  };
  std::vector<Task> tasks;
  std::vector<std::shared_ptr<arrow::Buffer>> bits(static_cast<size_t>(column->num_chunks()));
  for (int c = 0; c < column->num_chunks(); ++c) {
    const int64_t n = column->chunk(c)->length();
    ARROW_ASSIGN_OR_RAISE(bits[c], arrow::AllocateBitmap(n));
    if (n > 0) std::memset(bits[c]->mutable_data(), 0, static_cast<size_t>(bits[c]->size()));
    for (int64_t b = 0; b < n; b += kBlock) tasks.push_back({c, b, std::min(n, b + kBlock)});
  }
  ARROW_RETURN_NOT_OK(
      zelk::internal::ParallelFor(static_cast<int64_t>(tasks.size()), [&](int64_t t) -> Status {
        const Task& task = tasks[t];
        probe(*column->chunk(task.chunk)->data(), task.begin, task.end,
              bits[task.chunk]->mutable_data());
        return Status::OK();
      }));
  arrow::ArrayVector chunks;
  chunks.reserve(bits.size());
  for (int c = 0; c < column->num_chunks(); ++c) {
    chunks.push_back(std::make_shared<arrow::BooleanArray>(column->chunk(c)->length(), bits[c]));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::boolean());
}

template <typename CType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ProbeColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, const arrow::Array& values, bool missing) {
  const BitPatternSet set(Patterns<CType>(*values.data()));
  return ProbeBlocks(column,
                     [&](const arrow::ArrayData& in, int64_t begin, int64_t end, uint8_t* out) {
                       Probe<CType>(in, set, missing, begin, end, out);
                     });
}

// The first bytes of a text (up to 8, zero-padded) as one word; `end` is
// the end of the buffer the text lies in, which an 8-byte load must not pass.
inline uint64_t Prefix(const char* p, size_t n, const char* end) {
  uint64_t w = 0;
  if (end - p >= 8) {
    std::memcpy(&w, p, 8);
    if (n < 8) w &= (uint64_t{1} << (8 * n)) - 1;
  } else {
    std::memcpy(&w, p, std::min<size_t>(n, 8));
  }
  return w;
}

// A set of texts (byte strings). A text is first told by its length and
// its first 8 bytes; only longer texts compare their remaining bytes. A few
// texts are tested one by one without branches, more through an
// open-addressing table.
class TextSet {
 public:
  explicit TextSet(std::vector<std::string> texts) : texts_(std::move(texts)) {
    std::sort(texts_.begin(), texts_.end());
    texts_.erase(std::unique(texts_.begin(), texts_.end()), texts_.end());
    for (const auto& t : texts_) {
      keys_.push_back({t.size(), Prefix(t.data(), t.size(), t.data() + t.size())});
      long_ = long_ || t.size() > 8;
    }
    one_short_ = texts_.size() == 1 && !long_;
    if (one_short_ && texts_[0].size() < 8) one_mask_ = (uint64_t{1} << (8 * texts_[0].size())) - 1;
    if (texts_.size() <= kLinear) return;
    int bits = 4;
    while ((size_t{1} << bits) < 2 * texts_.size()) ++bits;
    mask_ = (size_t{1} << bits) - 1;
    slots_.assign(mask_ + 1, -1);
    for (size_t i = 0; i < texts_.size(); ++i) {
      size_t s = Hash(texts_[i].data(), texts_[i].size(), keys_[i].prefix) & mask_;
      while (slots_[s] >= 0) s = (s + 1) & mask_;
      slots_[s] = static_cast<int32_t>(i);
    }
  }

  // Whether every text has at most 8 bytes and there are at most kShort of
  // them: a text is then told by its length and first word alone.
  bool FewShort() const { return !long_ && texts_.size() <= kShort; }
  size_t size() const { return keys_.size(); }
  size_t SizeOf(size_t i) const { return keys_[i].size; }
  uint64_t PrefixOf(size_t i) const { return keys_[i].prefix; }
  static constexpr size_t kShort = 4;

  // The text p[0, n) of a buffer ending at `end`.
  bool Contains(const char* p, size_t n, const char* end) const {
    if (one_short_) {
      // One text of at most 8 bytes (a comparison with one value).
      if (n != keys_[0].size) return false;
      uint64_t w = 0;
      if (end - p >= 8) {
        std::memcpy(&w, p, 8);
        w &= one_mask_;
      } else {
        std::memcpy(&w, p, n);
      }
      return w == keys_[0].prefix;
    }
    const uint64_t w = Prefix(p, n, end);
    if (slots_.empty()) {
      if (n <= 8 || !long_) {
        bool hit = false;
        for (const Key& k : keys_) hit |= (k.size == n) & (k.prefix == w);
        return hit;
      }
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].size == n && keys_[i].prefix == w &&
            std::memcmp(texts_[i].data() + 8, p + 8, n - 8) == 0) {
          return true;
        }
      }
      return false;
    }
    for (size_t s = Hash(p, n, w) & mask_;; s = (s + 1) & mask_) {
      const int32_t i = slots_[s];
      if (i < 0) return false;
      const Key& k = keys_[static_cast<size_t>(i)];
      if (k.size == n && k.prefix == w &&
          (n <= 8 || std::memcmp(texts_[static_cast<size_t>(i)].data() + 8, p + 8, n - 8) == 0)) {
        return true;
      }
    }
  }

 private:
  struct Key {
    size_t size;
    uint64_t prefix;
  };
  static constexpr size_t kLinear = 8;
  static size_t Hash(const char* p, size_t n, uint64_t prefix) {
    if (n > 8) return std::hash<std::string_view>()(std::string_view(p, n));
    const uint64_t h = (prefix ^ (uint64_t{n} << 56)) * zelk::internal::kGoldenRatio64;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  std::vector<std::string> texts_;
  std::vector<Key> keys_;
  bool long_ = false;  // some text has more than 8 bytes
  bool one_short_ = false;
  uint64_t one_mask_ = ~uint64_t{0};
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
};

// Bit j of the result: byte p[j] (j < 64) is one of bytes[0, N).
template <size_t N>
uint64_t OneByteHits(const char* p, const uint8_t* bytes) {
  uint64_t bits = 0;
#if defined(__SSE2__)
  for (int q = 0; q < 4; ++q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    __m128i m = _mm_setzero_si128();
    for (size_t k = 0; k < N; ++k) {
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(bytes[k]))));
    }
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * q);
  }
#else
  for (int j = 0; j < 64; ++j) {
    bool hit = false;
    for (size_t k = 0; k < N; ++k) hit |= static_cast<uint8_t>(p[j]) == bytes[k];
    bits |= static_cast<uint64_t>(hit) << j;
  }
#endif
  return bits;
}

// The low n bytes of a word (n of 8 or more: all of them).
inline uint64_t LowBytes(uint64_t n) {
  return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
}

// Rows [i, i + m) (m at most 8) of a text chunk as the bits of one byte, bit
// j for row i + j: its length and first word (zero-padded) against every
// text. `Wide`: every row's first word lies inside the buffer, so it is one
// 8-byte load whatever its length.
template <bool Wide, typename Offset, size_t N>
inline uint8_t ShortTextHits(const Offset* offsets, const char* data, const char* data_end,
                             const uint64_t* sizes, const uint64_t* prefixes, int64_t i,
                             int64_t m) {
  uint8_t byte = 0;
  for (int64_t j = 0; j < m; ++j) {
    const Offset start = offsets[i + j];
    const uint64_t n = static_cast<uint64_t>(offsets[i + j + 1] - start);
    const char* p = data + start;
    uint64_t w = 0;
    if (Wide || data_end - p >= 8) {
      std::memcpy(&w, p, 8);
    } else {
      std::memcpy(&w, p, std::min<uint64_t>(n, 8));
    }
    w &= LowBytes(n);
    uint8_t hit = 0;
    for (size_t k = 0; k < N; ++k) hit |= (n == sizes[k]) & (w == prefixes[k]);
    byte |= static_cast<uint8_t>(hit << j);
  }
  return byte;
}

#if defined(__x86_64__)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

inline int64_t Word(const char* p) {
  int64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// ShortTextHits of eight rows of 32-bit offsets whose words all lie inside
// the buffer, four rows at a time: their lengths from one subtraction of
// the offsets, their words loaded one by one (a gather of the four took
// three times as long) and each cut to its length by a shift.
template <size_t N>
__attribute__((target("avx2"))) inline uint8_t ShortTextHits8Avx2(const int32_t* offsets,
                                                                  const char* data,
                                                                  const __m256i* sizes,
                                                                  const __m256i* prefixes,
                                                                  int64_t i) {
  const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + i));
  const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + i + 1));
  // (lengths as unsigned: none is negative in a valid array)
  const __m256i lengths = _mm256_sub_epi32(ends, starts);
  const __m256i ones = _mm256_set1_epi64x(-1);
  uint32_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    const __m128i len32 =
        half == 0 ? _mm256_castsi256_si128(lengths) : _mm256_extracti128_si256(lengths, 1);
    const __m256i n = _mm256_cvtepu32_epi64(len32);
    const int h = 4 * half;
    __m256i w = _mm256_set_epi64x(Word(data + offsets[i + h + 3]), Word(data + offsets[i + h + 2]),
                                  Word(data + offsets[i + h + 1]), Word(data + offsets[i + h]));
    // The low n bytes (a shift of 64 bits or more gives no bits to clear).
    w = _mm256_andnot_si256(_mm256_sllv_epi64(ones, _mm256_slli_epi64(n, 3)), w);
    __m256i hit = _mm256_setzero_si256();
    for (size_t k = 0; k < N; ++k) {
      hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi64(n, sizes[k]),
                                                  _mm256_cmpeq_epi64(w, prefixes[k])));
    }
    bits |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(hit))) << (4 * half);
  }
  return static_cast<uint8_t>(bits);
}

// ProbeFewShortTexts' rows of 32-bit offsets [begin, end) (begin a multiple
// of 8) without a validity bitmap, into the bits of `out`.
template <size_t N>
__attribute__((target("avx2"))) void ProbeFewShortTextsAvx2(
    const int32_t* offsets, const char* data, const char* data_end, const uint64_t* sizes,
    const uint64_t* prefixes, bool negate, int64_t begin, int64_t end, uint8_t* out) {
  __m256i wideSizes[N];
  __m256i widePrefixes[N];
  for (size_t k = 0; k < N; ++k) {
    wideSizes[k] = _mm256_set1_epi64x(static_cast<int64_t>(sizes[k]));
    widePrefixes[k] = _mm256_set1_epi64x(static_cast<int64_t>(prefixes[k]));
  }
  const uint8_t flip = negate ? 0xff : 0;
  for (int64_t base = begin; base < end; base += 8) {
    const int64_t stop = std::min<int64_t>(8, end - base);
    uint8_t byte;
    if (stop == 8 && data_end - (data + offsets[base + 8]) >= 8) {
      byte = ShortTextHits8Avx2<N>(offsets, data, wideSizes, widePrefixes, base);
    } else {
      byte = ShortTextHits<false, int32_t, N>(offsets, data, data_end, sizes, prefixes, base, stop);
    }
    byte ^= flip;
    if (stop < 8) byte &= static_cast<uint8_t>((1u << stop) - 1);
    out[base / 8] = byte;
  }
}
#endif

// Rows [begin, end) of a text chunk (begin a multiple of 8) against a set of
// N texts of at most 8 bytes each (TextSet::FewShort), held in locals: a
// row's length and first word (zero-padded) are compared with every text
// without branches, eight rows to a byte of the result; rows whose words
// all lie 8 bytes or more before the end of the characters load each word
// at once. A set of one-byte texts (flags, codes) meets 64 rows of one byte
// each, without nulls, as the 64 bytes they lie in.
template <typename Offset, size_t N>
void ProbeFewShortTexts(const Offset* offsets, const char* data, const char* data_end,
                        const uint8_t* valid, int64_t valid_offset, const TextSet& set,
                        bool missing, bool negate, int64_t begin, int64_t end, uint8_t* out) {
  uint64_t sizes[N];
  uint64_t prefixes[N];
  uint8_t bytes[N];
  bool one_byte = valid == nullptr;
  for (size_t k = 0; k < N; ++k) {
    sizes[k] = set.SizeOf(k);
    prefixes[k] = set.PrefixOf(k);
    bytes[k] = static_cast<uint8_t>(prefixes[k]);
    one_byte = one_byte && sizes[k] == 1;
  }
#if defined(__x86_64__)
  if constexpr (std::is_same<Offset, int32_t>::value) {
    if (valid == nullptr && !one_byte && HasAvx2()) {
      return ProbeFewShortTextsAvx2<N>(offsets, data, data_end, sizes, prefixes, negate, begin, end,
                                       out);
    }
  }
#endif
  const uint8_t flip = negate ? 0xff : 0;
  for (int64_t base = begin; base < end; base += 8) {
    if (one_byte && (base - begin) % 64 == 0 && end - base >= 64) {
      const Offset first = offsets[base];
      bool ones = true;
      for (int j = 1; j <= 64; ++j) ones &= offsets[base + j] == first + j;
      if (ones) {
        uint64_t bits = OneByteHits<N>(data + first, bytes);
        if (negate) bits = ~bits;
        for (int b = 0; b < 8; ++b) out[base / 8 + b] = static_cast<uint8_t>(bits >> (8 * b));
        base += 56;
        continue;
      }
    }
    const int64_t stop = std::min<int64_t>(8, end - base);
    // (the rows start at or before the last one's end)
    const bool wide = data_end - (data + offsets[base + stop]) >= 8;
    uint8_t byte =
        wide
            ? ShortTextHits<true, Offset, N>(offsets, data, data_end, sizes, prefixes, base, stop)
            : ShortTextHits<false, Offset, N>(offsets, data, data_end, sizes, prefixes, base, stop);
    byte ^= flip;
    if (valid != nullptr) {
      for (int64_t j = 0; j < stop; ++j) {
        if (!arrow::bit_util::GetBit(valid, valid_offset + base + j)) {
          byte = static_cast<uint8_t>((byte & ~(1u << j)) | ((missing ? 1u : 0u) << j));
        }
      }
    }
    if (stop < 8) byte &= static_cast<uint8_t>((1u << stop) - 1);
    out[base / 8] = byte;
  }
}

template <typename Offset>
void ProbeTexts(const arrow::ArrayData& in, const TextSet& set, bool missing, bool negate,
                int64_t begin, int64_t end, uint8_t* out) {
  const Offset* offsets = in.GetValues<Offset>(1);
  static const char kEmpty[1] = {0};
  const char* data =
      in.buffers[2] != nullptr ? reinterpret_cast<const char*>(in.buffers[2]->data()) : kEmpty;
  const char* data_end = in.buffers[2] != nullptr ? data + in.buffers[2]->size() : kEmpty;
  const uint8_t* valid = in.GetNullCount() > 0 ? in.buffers[0]->data() : nullptr;
  if (set.FewShort()) {
    static_assert(TextSet::kShort == 4, "one instance per set size");
    switch (set.size()) {
      case 1:
        return ProbeFewShortTexts<Offset, 1>(offsets, data, data_end, valid, in.offset, set,
                                             missing, negate, begin, end, out);
      case 2:
        return ProbeFewShortTexts<Offset, 2>(offsets, data, data_end, valid, in.offset, set,
                                             missing, negate, begin, end, out);
      case 3:
        return ProbeFewShortTexts<Offset, 3>(offsets, data, data_end, valid, in.offset, set,
                                             missing, negate, begin, end, out);
      case 4:
        return ProbeFewShortTexts<Offset, 4>(offsets, data, data_end, valid, in.offset, set,
                                             missing, negate, begin, end, out);
      default:
        break;
    }
  }
  PackHits(begin, end, out, [&](int64_t i) {
    if (valid != nullptr && !arrow::bit_util::GetBit(valid, in.offset + i)) return missing;
    return set.Contains(data + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i]),
                        data_end) != negate;
  });
}

// The membership of a fixed-width column (integers, floats, dates, times,
// timestamps, durations) looked up in a hash set of the values' bit patterns,
// row blocks in parallel. Null when the column's type is not one of them or
// the values do not convert to it.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FastIsIn(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::shared_ptr<arrow::Array> values,
    bool missing) {
  const auto& type = column->type();
  if (!arrow::is_fixed_width(type->id()) || type->id() == arrow::Type::BOOL ||
      type->id() == arrow::Type::NA || type->id() == arrow::Type::DICTIONARY ||
      arrow::is_decimal(type->id()) || type->id() == arrow::Type::FIXED_SIZE_BINARY ||
      type->id() == arrow::Type::HALF_FLOAT || arrow::is_interval(type->id())) {
    return nullptr;
  }
  if (!values->type()->Equals(*type)) {
    auto cast = arrow::compute::Cast(*values, type);
    if (!cast.ok()) return nullptr;
    values = *cast;
  }
  if (type->id() == arrow::Type::DOUBLE) return ProbeColumn<double>(column, *values, missing);
  if (type->id() == arrow::Type::FLOAT) return ProbeColumn<float>(column, *values, missing);
  switch (type->byte_width()) {
    case 1:
      return ProbeColumn<uint8_t>(column, *values, missing);
    case 2:
      return ProbeColumn<uint16_t>(column, *values, missing);
    case 4:
      return ProbeColumn<uint32_t>(column, *values, missing);
    case 8:
      return ProbeColumn<uint64_t>(column, *values, missing);
    default:
      return nullptr;
  }
}

// The texts of a string or large string array, nulls left out.
template <typename ArrayType>
std::vector<std::string> TextsOf(const arrow::Array& values) {
  const auto& a = static_cast<const ArrayType&>(values);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(a.length()));
  for (int64_t i = 0; i < a.length(); ++i) {
    if (a.IsValid(i)) out.emplace_back(a.GetView(i));
  }
  return out;
}

// The membership of `column` in one array of values; a missing cell gives
// `missing`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> IsInColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::shared_ptr<arrow::Array> values,
    bool missing, arrow::compute::ExecContext* ctx) {
  const auto& type = column->type();
  // (no rows: no answer to look up, whatever the values)
  if (column->length() == 0) return arrow::ChunkedArray::MakeEmpty(arrow::boolean());
  if (values == nullptr || values->length() == 0 || type->id() == arrow::Type::NA) {
    return NoMatch(column, missing);
  }
  const auto& value_type = ValueType(type);
  const bool string_column = zelk::IsStringLike(*type);
  if (string_column != zelk::IsStringLike(*values->type())) {
    return NoMatch(column, missing);
  }
  if (IsNumberLike(value_type) != IsNumberLike(values->type())) {
    return NoMatch(column, missing);
  }
  if (type->id() == arrow::Type::DICTIONARY && values->type_id() == arrow::Type::BOOL &&
      value_type->id() != arrow::Type::BOOL) {
    // pandas looks booleans up among a categorical's categories, where no
    // number equals one (among plain numbers True is 1).
    return NoMatch(column, missing);
  }
  if (IsNumberLike(value_type) && value_type->id() != values->type_id()) {
    ARROW_ASSIGN_OR_RAISE(values, ValuesInColumnType(values, value_type));
    if (values->length() == 0) return NoMatch(column, missing);
  }
  if (arrow::is_string(type->id()) && arrow::is_string(values->type_id())) {
    return TextMembership(column,
                          values->type_id() == arrow::Type::STRING
                              ? TextsOf<arrow::StringArray>(*values)
                              : TextsOf<arrow::LargeStringArray>(*values),
                          missing, /*negate=*/false);
  }
  if (type->id() != arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(auto fast, FastIsIn(column, values, missing));
    if (fast != nullptr) return fast;
    ARROW_ASSIGN_OR_RAISE(auto out, LookUp(Datum(column), values, missing, ctx));
    return out.chunked_array();
  }
  // Dictionary-encoded: each distinct dictionary is tested once, the rows
  // read their answer through their indices; a null index is a missing cell.
  arrow::ArrayVector chunks;
  chunks.reserve(column->num_chunks());
  std::shared_ptr<arrow::ArrayData> previous;
  std::shared_ptr<arrow::Array> mask;
  const auto mask_type = arrow::dictionary(
      static_cast<const arrow::DictionaryType&>(*type).index_type(), arrow::boolean());
  for (const auto& chunk : column->chunks()) {
    const auto& dict_array = static_cast<const arrow::DictionaryArray&>(*chunk);
    const auto& dict = dict_array.dictionary();
    if (mask == nullptr || dict->data() != previous) {
      ARROW_ASSIGN_OR_RAISE(auto m, LookUp(Datum(dict), values, missing, ctx));
      mask = m.make_array();
      previous = dict->data();
    }
    ARROW_ASSIGN_OR_RAISE(
        auto encoded, arrow::DictionaryArray::FromArrays(mask_type, dict_array.indices(), mask));
    chunks.push_back(std::move(encoded));
  }
  ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::ChunkedArray::Make(std::move(chunks), mask_type));
  ARROW_ASSIGN_OR_RAISE(auto decoded,
                        zelk::CallFunction("dictionary_decode", {Datum(encoded)}, ctx));
  auto result = decoded.chunked_array();
  if (result->null_count() == 0) return result;
  ARROW_ASSIGN_OR_RAISE(auto filled,
                        zelk::FillNull(Datum(result), Datum(arrow::BooleanScalar(missing)), true));
  return filled.chunked_array();
}

// Whether the missing cells of a column of `type` match the set, as pandas
// answers: a float column's missing cells are NaN (a None matches none of
// them); date-time columns' missing cells (NaT) match a None or NaN beside
// other values (pandas makes them dates, the missing one NaT), not alone;
// the missing cells of pandas' nullable numbers and booleans (`masked`) are
// NA, which neither is; object text's missing cells are None where the
// column says so (TextNullsAreNone) and NaN otherwise (a reader of delimited
// text, a fill), each matching its own kind; other columns' match either.
bool MissingMatch(const Column& column, const ValueSet& set) {
  const arrow::DataType& type = *column.Type();
  const bool masked = column.KeepsPandasKind();
  if (arrow::is_floating(type.id())) return masked ? set.has_na : set.has_nan;
  if (arrow::is_temporal(type.id()) || type.id() == arrow::Type::DURATION) {
    return set.missing_beside_values;
  }
  if (masked && !arrow::is_string(type.id())) return set.has_na;
  if (type.id() == arrow::Type::STRING) {
    return column.TextNullsAreNone() ? set.has_none || set.has_na : set.has_nan;
  }
  return set.has_missing() || (masked && set.has_na);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Or(
    const std::shared_ptr<arrow::ChunkedArray>& a, const std::shared_ptr<arrow::ChunkedArray>& b,
    arrow::compute::ExecContext* ctx) {
  ARROW_ASSIGN_OR_RAISE(Datum out, zelk::CallFunction("or", {Datum(a), Datum(b)}, ctx));
  return out.chunked_array();
}

arrow::Result<std::shared_ptr<ZelkTable>> IsInTable(const std::shared_ptr<ZelkTable>& table,
                                                    const ValueSet& set) {
  arrow::compute::ExecContext ctx(arrow::default_memory_pool(),
                                  arrow::internal::GetCpuThreadPool());
  ctx.set_use_threads(true);
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->DataColumns()));
  ChunkedArrayVector results;
  results.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = columns[i];
    // (pandas matches numbers to the intervals holding them)
    if ((set.values != nullptr && set.values->length() > 0) || set.has_missing()) {
      ARROW_RETURN_NOT_OK(RefuseIntervalCategories("isin of", *column->type()));
    }
    // (pandas' text dtypes hold NA as their missing value, as its nullable
    // numbers do)
    bool missing = MissingMatch(*table->DataColumns()[i], set);
    std::shared_ptr<arrow::ChunkedArray> objects;
    if (arrow::is_string(column->type()->id()) && (set.has_missing() || set.has_na) &&
        column->null_count() > 0) {
      // A text column read from pandas objects: its missing cells match by
      // their objects (None; a float NaN or no object, as the rows a join
      // adds, which pandas fills with NaN; pandas' NA for an NA of the set).
      ARROW_ASSIGN_OR_RAISE(objects,
                            MissingObjectsMatching(*column, set.has_none, set.has_nan, set.has_na));
      if (objects != nullptr) missing = false;
    }
    ARROW_ASSIGN_OR_RAISE(auto r, IsInColumn(column, set.values, missing, &ctx));
    if (objects != nullptr) {
      ARROW_ASSIGN_OR_RAISE(r, Or(r, objects, &ctx));
    }
    if (set.has_nan && !NaNIsMissing(*table->DataColumns()[i]) &&
        arrow::is_floating(column->type()->id())) {
      // A NaN of pandas' nullable floats is a value, which a NaN of the set
      // (a missing value of NumPy floats or objects) matches.
      ARROW_ASSIGN_OR_RAISE(Datum nan, zelk::CallFunction("is_nan", {Datum(column)}, &ctx));
      ARROW_ASSIGN_OR_RAISE(nan, zelk::FillNull(nan, Datum(arrow::BooleanScalar(false)), true));
      ARROW_ASSIGN_OR_RAISE(r, Or(r, nan.chunked_array(), &ctx));
    }
    results.push_back(std::move(r));
  }
  // (pandas' nullable numbers and booleans answer in its nullable booleans;
  // every other column in NumPy's, booleans held as objects among them)
  std::vector<std::shared_ptr<vondrel::ColumnName>> names;
  for (const auto& c : table->DataColumns()) names.push_back(c->Name());
  return table->WithDataColumns(
      DerivedPandasKinds(table->DataColumns(), ToColumnVector(results, names)));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TextMembership(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::vector<std::string> texts,
    bool missing, bool negate) {
  const auto id = column->type()->id();
  if (!arrow::is_string(id)) {
    return Status::Invalid("TextMembership: not a string column: ", column->type()->ToString());
  }
  const TextSet set(std::move(texts));
  if (id == arrow::Type::STRING) {
    return ProbeBlocks(column,
                       [&](const arrow::ArrayData& in, int64_t begin, int64_t end, uint8_t* out) {
                         ProbeTexts<int32_t>(in, set, missing, negate, begin, end, out);
                       });
  }
  return ProbeBlocks(column,
                     [&](const arrow::ArrayData& in, int64_t begin, int64_t end, uint8_t* out) {
                       ProbeTexts<int64_t>(in, set, missing, negate, begin, end, out);
                     });
}

arrow::Result<std::shared_ptr<ZelkTable>> IsIn(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::Scalar>>& values) {
  if (values.empty()) return IsInTable(table, ValueSet{});
  // A None among values of another kind, and a NaN among values that are
  // not numbers, are missing values of the set.
  std::vector<std::shared_ptr<vondrel::Scalar>> typed, nans, others;
  bool none = false, na = false;
  for (const auto& value : values) {
    if (value != nullptr && !value->is_valid && value->pandas_na) {
      na = true;
      continue;
    }
    others.push_back(value);
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    if (scalar->type->id() == arrow::Type::NA) {
      none = true;
    } else if (scalar->is_valid && scalar->type->id() == arrow::Type::DOUBLE &&
               std::isnan(static_cast<const arrow::DoubleScalar&>(*scalar).value)) {
      nans.push_back(value);
    } else {
      typed.push_back(value);
    }
  }
  bool nan_apart = false;
  if (typed.empty()) {
    typed = std::move(nans);
  } else {
    ARROW_ASSIGN_OR_RAISE(auto first, ToArrow(typed.front()));
    if (arrow::is_floating(first->type->id())) {
      typed.insert(typed.end(), nans.begin(), nans.end());
    } else {
      nan_apart = !nans.empty();
    }
  }
  ValueSet set;
  set.has_na = na;
  if (others.empty()) return IsInTable(table, set);
  ARROW_ASSIGN_OR_RAISE(auto array, makeArray(typed.empty() ? others : typed));
  set.has_none = none;
  set.has_nan = nan_apart;
  ARROW_RETURN_NOT_OK(MakeValueSet(std::move(array), &set));
  set.missing_beside_values =
      set.has_missing() && set.values != nullptr && set.values->length() > 0;
  return IsInTable(table, set);
}

arrow::Result<std::shared_ptr<ZelkTable>> IsIn(std::shared_ptr<ZelkTable> table,
                                               std::shared_ptr<ZelkTable> values) {
  if (values->NumDataColumns() != 1) {
    return Status::Invalid("IsIn: number of columns is not 1: " +
                           std::to_string(values->NumDataColumns()));
  }
  ARROW_ASSIGN_OR_RAISE(auto column, values->DataColumn(0)->ToChunkedArray());
  arrow::ArrayVector parts;
  std::shared_ptr<arrow::DataType> type = column->type();
  if (type->id() == arrow::Type::DICTIONARY) {
    // Every dictionary entry counts, used or not; a null index adds nothing.
    type = ValueType(type);
    std::shared_ptr<arrow::ArrayData> previous;
    for (const auto& chunk : column->chunks()) {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
      if (dict->data() == previous) continue;
      previous = dict->data();
      parts.push_back(dict);
    }
  } else {
    parts = column->chunks();
  }
  std::shared_ptr<arrow::Array> array;
  if (parts.empty()) {
    ARROW_ASSIGN_OR_RAISE(array, arrow::MakeEmptyArray(type));
  } else {
    ARROW_ASSIGN_OR_RAISE(array, arrow::Concatenate(parts));
  }
  ValueSet set;
  ARROW_RETURN_NOT_OK(MakeValueSet(std::move(array), &set));
  // The missing values of a text column read from pandas objects are told
  // apart by their objects; any other column's match every missing cell.
  const std::optional<MissingObjectKinds> kinds =
      arrow::is_string(column->type()->id()) && column->null_count() > 0 ? MissingObjectsOf(*column)
                                                                         : std::nullopt;
  if (kinds) {
    set.has_none = kinds->none;
    set.has_nan = kinds->nan;
  } else {
    set.has_none = set.has_nan = set.has_missing();
  }
  // The missing values of pandas' nullable kinds and string dtypes are NA,
  // no None and no NaN.
  const Column& of = *values->DataColumn(0);
  if (set.has_missing() && (of.HoldsMaskedValues() || TextHoldsNA(of))) {
    set.has_na = true;
    set.has_none = set.has_nan = false;
  }
  return IsInTable(table, set);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> isin(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::Scalar>>& values) {
  ZELKBE_KERNEL_TRACE() << "isin\n";
  if (table.table == nullptr) return tfrt::MakeStringError("isin: no table");
  auto result = IsIn(table.table, values);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> isin_vector(const TableHandle& table,
                                                               const TableHandle& values) {
  ZELKBE_KERNEL_TRACE() << "isin_vector\n";
  if (table.table == nullptr || values.table == nullptr) {
    return tfrt::MakeStringError("isin.vector: no table");
  }
  auto result = IsIn(table.table, values.table);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's isin (kernels.cc).
void RegisterMembershipKernels(KernelList& kernels) {
  kernels.Add("vondrel.isin", TFRT_KERNEL(isin));
  kernels.Add("vondrel.isin.vector", TFRT_KERNEL(isin_vector));
}

}  // namespace zelkbe
