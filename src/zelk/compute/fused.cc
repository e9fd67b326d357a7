// The library's own kernels on the dispatcher's paths, each one pass over
// memory: numeric casts with their value checks done in the loop that
// converts, comparisons of two numbers (or of two dates, times or durations
// of one type) written straight into bits, "and", "or" and "xor" of booleans
// without nulls a word at a time, and exact sums of integers (the
// mean of integers without a float64 copy).
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/util/bit_block_counter.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/internal.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

namespace cp = arrow::compute;
using arrow::Result;
using arrow::Status;

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The validity of an output over the bits [offset, offset + length) of an
// input bitmap: shared when it starts on a byte, copied to bit 0 otherwise.
Result<std::shared_ptr<arrow::Buffer>> ValidityOf(const arrow::ArrayData& data,
                                                  arrow::MemoryPool* pool) {
  if (data.GetNullCount() == 0 || data.buffers[0] == nullptr) return nullptr;
  const int64_t bytes = arrow::bit_util::BytesForBits(data.length);
  if (data.offset % 8 == 0) return arrow::SliceBuffer(data.buffers[0], data.offset / 8, bytes);
  ARROW_ASSIGN_OR_RAISE(auto out, AllocateMutableBufferWithoutZeroPadding(bytes, pool));
  arrow::internal::CopyBitmap(data.buffers[0]->data(), data.offset, data.length,
                              out->mutable_data(), 0);
  return std::shared_ptr<arrow::Buffer>(std::move(out));
}

// ---------------------------------------------------------------------------
// Casts between numeric types

// What a cast must check, from its options (a check is kept whenever either
// flag that could govern it asks for it: a value the check refuses goes to
// Arrow's kernel, which decides).
struct CastRules {
  bool check_int_range;    // integer to integer out of the target's range
  bool check_float_range;  // integer to float beyond the float's exact integers
  bool check_truncation;   // float to integer with a fraction
};

template <typename T>
constexpr __int128 Lowest() {
  return static_cast<__int128>(std::numeric_limits<T>::lowest());
}
template <typename T>
constexpr __int128 Highest() {
  return static_cast<__int128>(std::numeric_limits<T>::max());
}

template <typename In, typename Out>
struct Converter {
  static constexpr bool kInInt = std::is_integral_v<In>;
  static constexpr bool kOutInt = std::is_integral_v<Out>;
  // Integer to integer: the bounds that can be crossed.
  static constexpr bool kLowCrossable = kInInt && kOutInt && Lowest<In>() < Lowest<Out>();
  static constexpr bool kHighCrossable = kInInt && kOutInt && Highest<In>() > Highest<Out>();
  // Integer to float: integers beyond 2^digits may not be exact.
  static constexpr bool kFloatInexact =
      kInInt && !kOutInt && std::numeric_limits<In>::digits > std::numeric_limits<Out>::digits;

  // Whether x converts as Arrow's kernel would convert it without failing.
  static bool Ok(In x, const CastRules& rules) {
    if constexpr (kInInt && kOutInt) {
      bool ok = true;
      if constexpr (kLowCrossable) ok &= x >= static_cast<In>(Lowest<Out>());
      if constexpr (kHighCrossable) ok &= x <= static_cast<In>(Highest<Out>());
      return ok | !rules.check_int_range;
    } else if constexpr (kInInt) {
      if constexpr (kFloatInexact) {
        constexpr In bound = static_cast<In>(int64_t{1} << std::numeric_limits<Out>::digits);
        bool ok = x <= bound;
        if constexpr (std::is_signed_v<In>) ok &= x >= static_cast<In>(-bound);
        return ok | !rules.check_float_range;
      } else {
        return true;
      }
    } else if constexpr (kOutInt) {
      // Out of range (NaN included) always goes to Arrow.
      bool ok = InRange(x);
      ok &= (x == std::trunc(x)) | !rules.check_truncation;
      return ok;
    } else {
      return true;  // float to float: no check
    }
  }

  static bool InRange(In x) {
    // Both bounds are powers of two (or 0), exact in any float type.
    constexpr In lo = static_cast<In>(Lowest<Out>());
    constexpr In hi = static_cast<In>(static_cast<double>(Highest<Out>()) + 1.0);
    return x >= lo && x < hi;
  }

  static Out Convert(In x) {
    if constexpr (!kInInt && kOutInt) {
      return InRange(x) ? static_cast<Out>(x) : Out{0};
    } else {
      return static_cast<Out>(x);
    }
  }
};

// int64 to float64 four rows at a time: values within +-2^51 convert exactly
// through the bits of 2^52 + 2^51; a group holding a larger value is
// converted (and checked) one value at a time. False when a value fails
// the check.
__attribute__((target("avx2"))) bool Int64ToDoubleAvx2(const int64_t* in, int64_t n,
                                                       const CastRules& rules, double* out) {
  using C = Converter<int64_t, double>;
  const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 51);
  const __m256i sign = _mm256_set1_epi64x(INT64_MIN);
  const __m256i limit = _mm256_set1_epi64x((int64_t{1} << 52) ^ INT64_MIN);
  const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
  const __m256d magic_d = _mm256_castsi256_pd(magic);
  bool ok = true;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // x + 2^51 outside [0, 2^52], compared unsigned through flipped signs.
    const __m256i shifted = _mm256_xor_si256(_mm256_add_epi64(x, bias), sign);
    if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(shifted, limit))) != 0) {
      for (int k = 0; k < 4; ++k) {
        out[i + k] = C::Convert(in[i + k]);
        ok &= C::Ok(in[i + k], rules);
      }
      continue;
    }
    const __m256d d = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, magic)), magic_d);
    _mm256_storeu_pd(out + i, d);
  }
  for (; i < n; ++i) {
    out[i] = C::Convert(in[i]);
    ok &= C::Ok(in[i], rules);
  }
  return ok;
}

// Converts one array; false when a valid value fails a check.
template <typename In, typename Out>
bool CastValues(const arrow::ArrayData& data, const CastRules& rules, Out* out) {
  using C = Converter<In, Out>;
  const In* in = data.GetValues<In>(1);
  const int64_t n = data.length;
  const uint8_t* bits = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
  arrow::internal::OptionalBitBlockCounter blocks(bits, data.offset, n);
  constexpr bool kInt64ToDouble = std::is_same_v<In, int64_t> && std::is_same_v<Out, double>;
  const bool simd = kInt64ToDouble && HasAvx2();
  bool ok = true;
  for (int64_t pos = 0; pos < n;) {
    const auto block = blocks.NextBlock();
    const int64_t end = pos + block.length;
    if constexpr (kInt64ToDouble) {
      if (simd && (block.AllSet() || block.NoneSet())) {
        const CastRules unchecked{false, false, false};
        ok &= Int64ToDoubleAvx2(in + pos, block.length, block.AllSet() ? rules : unchecked,
                                out + pos);
        if (!ok) return false;
        pos = end;
        continue;
      }
    }
    if (block.AllSet()) {
      for (int64_t i = pos; i < end; ++i) {
        out[i] = C::Convert(in[i]);
        ok &= C::Ok(in[i], rules);
      }
    } else if (block.NoneSet()) {
      for (int64_t i = pos; i < end; ++i) out[i] = C::Convert(in[i]);
    } else {
      for (int64_t i = pos; i < end; ++i) {
        out[i] = C::Convert(in[i]);
        ok &= C::Ok(in[i], rules) | !arrow::bit_util::GetBit(bits, data.offset + i);
      }
    }
    if (!ok) return false;
    pos = end;
  }
  return true;
}

template <typename In, typename Out>
Result<std::shared_ptr<arrow::Array>> CastArray(const arrow::ArrayData& data,
                                                const std::shared_ptr<arrow::DataType>& to,
                                                const CastRules& rules, arrow::MemoryPool* pool) {
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateMutableBufferWithoutZeroPadding(
                                         data.length * static_cast<int64_t>(sizeof(Out)), pool));
  if (!CastValues<In, Out>(data, rules, reinterpret_cast<Out*>(values->mutable_data()))) {
    return nullptr;
  }
  ARROW_ASSIGN_OR_RAISE(auto validity, ValidityOf(data, pool));
  return arrow::MakeArray(arrow::ArrayData::Make(
      to, data.length, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(values))},
      data.GetNullCount()));
}

Result<std::shared_ptr<arrow::ChunkedArray>> CastColumn(const std::vector<arrow::Datum>& args,
                                                        const cp::FunctionOptions* options,
                                                        arrow::MemoryPool* pool) {
  const auto* cast = dynamic_cast<const cp::CastOptions*>(options);
  if (cast == nullptr || cast->to_type.type == nullptr || args.size() != 1 ||
      !args[0].is_chunked_array()) {
    return nullptr;
  }
  const auto& column = args[0].chunked_array();
  const std::shared_ptr<arrow::DataType> to = cast->to_type.GetSharedPtr();
  if (to == nullptr) return nullptr;
  if (column->type()->Equals(*to)) return nullptr;
  const CastRules rules{!cast->allow_int_overflow,
                        !(cast->allow_float_truncate && cast->allow_int_overflow),
                        !cast->allow_float_truncate};
  arrow::ArrayVector chunks(column->num_chunks());
  bool handled = false;
  bool refused = false;
  Status status;
  DispatchByType(
      column->type()->id(), kNumeric,
      [&](auto in_tag) {
        using In = decltype(in_tag);
        handled = DispatchByType(
            to->id(), kNumeric,
            [&](auto out_tag) {
              using Out = decltype(out_tag);
              for (int k = 0; k < column->num_chunks() && status.ok() && !refused; ++k) {
                auto r = CastArray<In, Out>(*column->chunk(k)->data(), to, rules, pool);
                if (!r.ok()) {
                  status = r.status();
                } else {
                  chunks[k] = std::move(*r);
                  refused = chunks[k] == nullptr;
                }
              }
              return true;
            },
            [] { return false; });
      },
      [] {});
  ARROW_RETURN_NOT_OK(status);
  if (!handled || refused) return nullptr;
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), to);
}

// ---------------------------------------------------------------------------
// Comparisons

// Calls f(std::integral_constant<CmpOp, op>) and gives what it gives.
template <typename F>
decltype(auto) WithCmpOp(CmpOp op, F&& f) {
  switch (op) {
    case CmpOp::kEq:
      return f(std::integral_constant<CmpOp, CmpOp::kEq>{});
    case CmpOp::kNe:
      return f(std::integral_constant<CmpOp, CmpOp::kNe>{});
    case CmpOp::kLt:
      return f(std::integral_constant<CmpOp, CmpOp::kLt>{});
    case CmpOp::kLe:
      return f(std::integral_constant<CmpOp, CmpOp::kLe>{});
    case CmpOp::kGt:
      return f(std::integral_constant<CmpOp, CmpOp::kGt>{});
    case CmpOp::kGe:
      break;
  }
  return f(std::integral_constant<CmpOp, CmpOp::kGe>{});
}

template <CmpOp Op, typename T>
inline bool Cmp(T a, T b) {
  if constexpr (Op == CmpOp::kEq) return a == b;
  if constexpr (Op == CmpOp::kNe) return a != b;
  if constexpr (Op == CmpOp::kLt) return a < b;
  if constexpr (Op == CmpOp::kLe) return a <= b;
  if constexpr (Op == CmpOp::kGt) return a > b;
  if constexpr (Op == CmpOp::kGe) return a >= b;
}

// With kMarked, the least value of T on either side is a missing value:
// the pair compares false, true under "not equal".
template <CmpOp Op, bool kMarked, typename T>
inline bool CmpMarked(T x, T y) {
  if constexpr (kMarked) {
    const bool missing =
        x == std::numeric_limits<T>::lowest() || y == std::numeric_limits<T>::lowest();
    if constexpr (Op == CmpOp::kNe) return missing || x != y;
    return !missing && Cmp<Op>(x, y);
  }
  return Cmp<Op>(x, y);
}

// Bits of a[i] op b[i] for rows [from, n) (a scalar side repeats its
// value), eight rows to a byte; `from` is a multiple of 8.
template <CmpOp Op, typename T, bool kScalarA, bool kScalarB, bool kMarked = false>
void CompareBitsScalar(const T* a, T sa, const T* b, T sb, int64_t from, int64_t n, uint8_t* out) {
  int64_t i = from;
  for (; i + 8 <= n; i += 8) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      const T x = kScalarA ? sa : a[i + j];
      const T y = kScalarB ? sb : b[i + j];
      byte |= static_cast<uint8_t>(CmpMarked<Op, kMarked>(x, y)) << j;
    }
    out[i / 8] = byte;
  }
  if (i < n) {
    uint8_t byte = 0;
    for (int j = 0; i + j < n; ++j) {
      const T x = kScalarA ? sa : a[i + j];
      const T y = kScalarB ? sb : b[i + j];
      byte |= static_cast<uint8_t>(CmpMarked<Op, kMarked>(x, y)) << j;
    }
    out[i / 8] = byte;
  }
}

// AVX2 lanes of the 32- and 64-bit types: Mask<Op>(x, y) gives one bit per
// lane of x op y.
template <typename T>
struct Lanes {
  static constexpr bool kAvailable = false;
};

template <typename T>
struct IntLanes {
  static constexpr bool kAvailable = true;
  static constexpr int kCount = 32 / sizeof(T);
  static constexpr int kAll = (1 << kCount) - 1;
  __attribute__((target("avx2"))) static __m256i Load(const T* p) {
    return Flip(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  __attribute__((target("avx2"))) static __m256i Set(T v) {
    if constexpr (sizeof(T) == 8) {
      return Flip(_mm256_set1_epi64x(static_cast<int64_t>(v)));
    } else {
      return Flip(_mm256_set1_epi32(static_cast<int32_t>(v)));
    }
  }
  // Unsigned lanes compare as signed once their top bits are flipped.
  __attribute__((target("avx2"))) static __m256i Flip(__m256i v) {
    if constexpr (std::is_signed_v<T>) {
      return v;
    } else if constexpr (sizeof(T) == 8) {
      return _mm256_xor_si256(v, _mm256_set1_epi64x(INT64_MIN));
    } else {
      return _mm256_xor_si256(v, _mm256_set1_epi32(INT32_MIN));
    }
  }
  __attribute__((target("avx2"))) static int Bits(__m256i m) {
    if constexpr (sizeof(T) == 8) {
      return _mm256_movemask_pd(_mm256_castsi256_pd(m));
    } else {
      return _mm256_movemask_ps(_mm256_castsi256_ps(m));
    }
  }
  __attribute__((target("avx2"))) static int Gt(__m256i x, __m256i y) {
    if constexpr (sizeof(T) == 8) {
      return Bits(_mm256_cmpgt_epi64(x, y));
    } else {
      return Bits(_mm256_cmpgt_epi32(x, y));
    }
  }
  __attribute__((target("avx2"))) static int Eq(__m256i x, __m256i y) {
    if constexpr (sizeof(T) == 8) {
      return Bits(_mm256_cmpeq_epi64(x, y));
    } else {
      return Bits(_mm256_cmpeq_epi32(x, y));
    }
  }
  template <CmpOp Op>
  __attribute__((target("avx2"))) static int Mask(__m256i x, __m256i y) {
    if constexpr (Op == CmpOp::kEq) return Eq(x, y);
    if constexpr (Op == CmpOp::kNe) return ~Eq(x, y) & kAll;
    if constexpr (Op == CmpOp::kGt) return Gt(x, y);
    if constexpr (Op == CmpOp::kLt) return Gt(y, x);
    if constexpr (Op == CmpOp::kGe) return ~Gt(y, x) & kAll;
    if constexpr (Op == CmpOp::kLe) return ~Gt(x, y) & kAll;
  }
};

template <>
struct Lanes<int64_t> : IntLanes<int64_t> {};
template <>
struct Lanes<uint64_t> : IntLanes<uint64_t> {};
template <>
struct Lanes<int32_t> : IntLanes<int32_t> {};
template <>
struct Lanes<uint32_t> : IntLanes<uint32_t> {};

// Ordered predicates, and unordered for "not equal": NaN compares false
// except under not_equal, as C++'s operators do.
template <CmpOp Op>
constexpr int kFloatPredicate = Op == CmpOp::kEq   ? _CMP_EQ_OQ
                                : Op == CmpOp::kNe ? _CMP_NEQ_UQ
                                : Op == CmpOp::kLt ? _CMP_LT_OQ
                                : Op == CmpOp::kLe ? _CMP_LE_OQ
                                : Op == CmpOp::kGt ? _CMP_GT_OQ
                                                   : _CMP_GE_OQ;

template <>
struct Lanes<double> {
  static constexpr bool kAvailable = true;
  static constexpr int kCount = 4;
  __attribute__((target("avx2"))) static __m256d Load(const double* p) {
    return _mm256_loadu_pd(p);
  }
  __attribute__((target("avx2"))) static __m256d Set(double v) { return _mm256_set1_pd(v); }
  template <CmpOp Op>
  __attribute__((target("avx2"))) static int Mask(__m256d x, __m256d y) {
    return _mm256_movemask_pd(_mm256_cmp_pd(x, y, kFloatPredicate<Op>));
  }
};

template <>
struct Lanes<float> {
  static constexpr bool kAvailable = true;
  static constexpr int kCount = 8;
  __attribute__((target("avx2"))) static __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
  __attribute__((target("avx2"))) static __m256 Set(float v) { return _mm256_set1_ps(v); }
  template <CmpOp Op>
  __attribute__((target("avx2"))) static int Mask(__m256 x, __m256 y) {
    return _mm256_movemask_ps(_mm256_cmp_ps(x, y, kFloatPredicate<Op>));
  }
};

// 64 rows to a word with AVX2; returns the rows done (a multiple of 64).
// (kMarked: of int64 values only, see CmpMarked.)
template <CmpOp Op, typename T, bool kScalarA, bool kScalarB, bool kMarked = false>
__attribute__((target("avx2"))) int64_t CompareBitsAvx2(const T* a, T sa, const T* b, T sb,
                                                        int64_t n, uint8_t* out) {
  using L = Lanes<T>;
  const auto va = L::Set(sa);
  const auto vb = L::Set(sb);
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t word = 0;
    for (int j = 0; j < 64; j += L::kCount) {
      const auto x = kScalarA ? va : L::Load(a + i + j);
      const auto y = kScalarB ? vb : L::Load(b + i + j);
      int mask = L::template Mask<Op>(x, y);
      if constexpr (kMarked) {
        static_assert(std::is_same_v<T, int64_t>);
        const auto least = L::Set(std::numeric_limits<int64_t>::lowest());
        const int missing = L::Eq(x, least) | L::Eq(y, least);
        mask = Op == CmpOp::kNe ? (mask | missing) : (mask & ~missing);
      }
      word |= static_cast<uint64_t>(mask) << j;
    }
    std::memcpy(out + i / 8, &word, sizeof(word));
  }
  return i;
}

template <CmpOp Op, typename T, bool kScalarA, bool kScalarB, bool kMarked = false>
void CompareBits(const T* a, T sa, const T* b, T sb, int64_t n, uint8_t* out) {
  int64_t done = 0;
  if constexpr (Lanes<T>::kAvailable) {
    if (HasAvx2()) {
      done = CompareBitsAvx2<Op, T, kScalarA, kScalarB, kMarked>(a, sa, b, sb, n, out);
    }
  }
  CompareBitsScalar<Op, T, kScalarA, kScalarB, kMarked>(a, sa, b, sb, done, n, out);
}

// The value of a valid scalar of a numeric or temporal type whose values are
// stored as T.
template <typename T>
T ScalarValue(const arrow::Scalar& s) {
  T value;
  std::memcpy(&value, static_cast<const arrow::internal::PrimitiveScalarBase&>(s).data(),
              sizeof(T));
  return value;
}

template <CmpOp Op, typename T, bool kMarked = false>
Result<std::shared_ptr<arrow::Array>> CompareArrays(const arrow::Datum& left,
                                                    const arrow::Datum& right, int k,
                                                    arrow::MemoryPool* pool) {
  const arrow::ArrayData* a =
      left.is_scalar() ? nullptr : left.chunked_array()->chunk(k)->data().get();
  const arrow::ArrayData* b =
      right.is_scalar() ? nullptr : right.chunked_array()->chunk(k)->data().get();
  const int64_t n = a != nullptr ? a->length : b->length;
  const int64_t bytes = arrow::bit_util::BytesForBits(n);
  ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(bytes, pool));
  uint8_t* out = bits->mutable_data();
  if (a != nullptr && b != nullptr) {
    CompareBits<Op, T, false, false, kMarked>(a->GetValues<T>(1), T{}, b->GetValues<T>(1), T{}, n,
                                              out);
  } else if (a != nullptr) {
    CompareBits<Op, T, false, true, kMarked>(a->GetValues<T>(1), T{}, nullptr,
                                             ScalarValue<T>(*right.scalar()), n, out);
  } else {
    CompareBits<Op, T, true, false, kMarked>(nullptr, ScalarValue<T>(*left.scalar()),
                                             b->GetValues<T>(1), T{}, n, out);
  }
  std::shared_ptr<arrow::Buffer> validity;
  const bool a_nulls = a != nullptr && a->GetNullCount() > 0;
  const bool b_nulls = b != nullptr && b->GetNullCount() > 0;
  if (a_nulls && b_nulls) {
    ARROW_ASSIGN_OR_RAISE(auto both, AllocateMutableBufferWithoutZeroPadding(bytes, pool));
    arrow::internal::BitmapAnd(a->buffers[0]->data(), a->offset, b->buffers[0]->data(), b->offset,
                               n, 0, both->mutable_data());
    validity = std::move(both);
  } else if (a_nulls) {
    ARROW_ASSIGN_OR_RAISE(validity, ValidityOf(*a, pool));
  } else if (b_nulls) {
    ARROW_ASSIGN_OR_RAISE(validity, ValidityOf(*b, pool));
  }
  const int64_t nulls = validity == nullptr ? 0 : arrow::kUnknownNullCount;
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::boolean(), n, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(bits))},
      nulls));
}

template <typename T, bool kMarked = false>
Result<std::shared_ptr<arrow::Array>> CompareChunk(CmpOp op, const arrow::Datum& left,
                                                   const arrow::Datum& right, int k,
                                                   arrow::MemoryPool* pool) {
  return WithCmpOp(op, [&](auto op_tag) {
    return CompareArrays<decltype(op_tag)::value, T, kMarked>(left, right, k, pool);
  });
}

Result<std::shared_ptr<arrow::ChunkedArray>> CompareColumns(CmpOp op,
                                                            const std::vector<arrow::Datum>& args,
                                                            const cp::FunctionOptions* options,
                                                            arrow::MemoryPool* pool) {
  if (args.size() != 2 || options != nullptr) return nullptr;
  const arrow::Datum& left = args[0];
  const arrow::Datum& right = args[1];
  const arrow::ChunkedArray* column = nullptr;
  for (const auto& d : args) {
    if (d.is_chunked_array()) {
      column = d.chunked_array().get();
    } else if (!d.is_scalar() || !d.scalar()->is_valid) {
      return nullptr;  // arrays and null scalars: Arrow's kernel
    }
  }
  if (column == nullptr || !left.type()->Equals(*right.type())) return nullptr;
  if (left.is_chunked_array() && right.is_chunked_array() &&
      left.chunked_array()->num_chunks() != right.chunked_array()->num_chunks()) {
    return nullptr;
  }
  arrow::ArrayVector chunks(column->num_chunks());
  Status status;
  // Dates, times, timestamps and durations compare as their stored integers
  // (both sides have the same type: unit and time zone included).
  const bool handled = DispatchByType(
      StorageTypeId(column->type()->id()), kNumeric,
      [&](auto tag) {
        using T = decltype(tag);
        for (int k = 0; k < column->num_chunks() && status.ok(); ++k) {
          auto r = CompareChunk<T>(op, left, right, k, pool);
          if (r.ok()) {
            chunks[k] = std::move(*r);
          } else {
            status = r.status();
          }
        }
        return true;
      },
      [] { return false; });
  if (!handled) return nullptr;
  ARROW_RETURN_NOT_OK(status);
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean());
}

// ---------------------------------------------------------------------------
// Logical operators of booleans

// "and", "or" and "xor" of two boolean columns without nulls whose chunks
// have equal lengths: the bits of each pair of chunks combined a word at a
// time. Null for any other arguments.
Result<std::shared_ptr<arrow::ChunkedArray>> LogicalColumns(const std::string& name,
                                                            const std::vector<arrow::Datum>& args,
                                                            const cp::FunctionOptions* options,
                                                            arrow::MemoryPool* pool) {
  if (args.size() != 2 || options != nullptr) return nullptr;
  if (name != "and" && name != "or" && name != "xor") return nullptr;
  for (const auto& d : args) {
    if (!d.is_chunked_array() || d.type()->id() != arrow::Type::BOOL || d.null_count() != 0) {
      return nullptr;
    }
  }
  const arrow::ChunkedArray& left = *args[0].chunked_array();
  const arrow::ChunkedArray& right = *args[1].chunked_array();
  if (left.num_chunks() != right.num_chunks()) return nullptr;
  for (int k = 0; k < left.num_chunks(); ++k) {
    if (left.chunk(k)->length() != right.chunk(k)->length()) return nullptr;
  }
  arrow::ArrayVector chunks(left.num_chunks());
  for (int k = 0; k < left.num_chunks(); ++k) {
    const arrow::ArrayData& a = *left.chunk(k)->data();
    const arrow::ArrayData& b = *right.chunk(k)->data();
    const int64_t n = a.length;
    const int64_t bytes = arrow::bit_util::BytesForBits(n);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateBuffer(bytes, pool));
    uint8_t* out = bits->mutable_data();
    if (n > 0) {
      out[bytes - 1] = 0;  // the bits past the last row stay clear
      const uint8_t* x = a.buffers[1]->data();
      const uint8_t* y = b.buffers[1]->data();
      if (name == "and") {
        arrow::internal::BitmapAnd(x, a.offset, y, b.offset, n, 0, out);
      } else if (name == "or") {
        arrow::internal::BitmapOr(x, a.offset, y, b.offset, n, 0, out);
      } else {
        arrow::internal::BitmapXor(x, a.offset, y, b.offset, n, 0, out);
      }
    }
    chunks[k] = arrow::MakeArray(
        arrow::ArrayData::Make(arrow::boolean(), n, {nullptr, std::move(bits)}, 0));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean());
}

// ---------------------------------------------------------------------------
// Exact integer sums

// A run of 64-bit values as three sums that cannot wrap within 2^32 values:
// the low halves, the high halves read unsigned, and the count of negative
// values. The exact sum is lo + 2^32 hi - 2^64 neg (neg only when signed).
struct Parts64 {
  uint64_t lo = 0;
  uint64_t hi = 0;
  uint64_t neg = 0;
};

void AddParts(const uint64_t* v, int64_t n, Parts64* p) {
  for (int64_t i = 0; i < n; ++i) {
    p->lo += v[i] & 0xFFFFFFFFu;
    p->hi += v[i] >> 32;
    p->neg += v[i] >> 63;
  }
}

__attribute__((target("avx2"))) inline uint64_t HorizontalSum(__m256i v) {
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(pair)) +
         static_cast<uint64_t>(_mm_extract_epi64(pair, 1));
}

__attribute__((target("avx2"))) void AddPartsAvx2(const uint64_t* v, int64_t n, Parts64* p) {
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
  __m256i lo = _mm256_setzero_si256();
  __m256i hi = _mm256_setzero_si256();
  __m256i neg = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    lo = _mm256_add_epi64(lo, _mm256_and_si256(x, low));
    hi = _mm256_add_epi64(hi, _mm256_srli_epi64(x, 32));
    neg = _mm256_add_epi64(neg, _mm256_srli_epi64(x, 63));
  }
  p->lo += HorizontalSum(lo);
  p->hi += HorizontalSum(hi);
  p->neg += HorizontalSum(neg);
  _mm256_zeroupper();
  AddParts(v + i, n - i, p);
}

// Sum of 64-bit values modulo 2^64.
uint64_t WrappedSum(const uint64_t* v, int64_t n) {
  uint64_t s = 0;
  for (int64_t i = 0; i < n; ++i) s += v[i];
  return s;
}

__attribute__((target("avx2"))) uint64_t WrappedSumAvx2(const uint64_t* v, int64_t n) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 = _mm256_add_epi64(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)));
    s1 = _mm256_add_epi64(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 4)));
  }
  const uint64_t head = HorizontalSum(_mm256_add_epi64(s0, s1));
  _mm256_zeroupper();
  return head + WrappedSum(v + i, n - i);
}

// Sum of a run of valid values (at most 2^31 of them): exact, or for 64-bit
// values only modulo 2^64 when `kExact` is off (all a wrapping sum needs).
template <typename T, bool kExact>
__int128 SumRun(const T* v, int64_t n) {
  if constexpr (sizeof(T) < 8) {
    int64_t s = 0;
    for (int64_t i = 0; i < n; ++i) s += v[i];
    return s;
  } else if constexpr (!kExact) {
    const auto* u = reinterpret_cast<const uint64_t*>(v);
    return HasAvx2() ? WrappedSumAvx2(u, n) : WrappedSum(u, n);
  } else {
    Parts64 p;
    const auto* u = reinterpret_cast<const uint64_t*>(v);
    if (HasAvx2()) {
      AddPartsAvx2(u, n, &p);
    } else {
      AddParts(u, n, &p);
    }
    __int128 total = static_cast<__int128>(p.lo) + (static_cast<__int128>(p.hi) << 32);
    if constexpr (std::is_signed_v<T>) total -= static_cast<__int128>(p.neg) << 64;
    return total;
  }
}

template <typename T, bool kExact>
IntegerSum SumValid(const arrow::ArrayData& data) {
  const T* v = data.GetValues<T>(1);
  const int64_t n = data.length;
  const uint8_t* bits = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
  IntegerSum out;
  arrow::internal::OptionalBitBlockCounter blocks(bits, data.offset, n);
  for (int64_t pos = 0; pos < n;) {
    const auto block = blocks.NextBlock();
    if (block.AllSet()) {
      out.sum += SumRun<T, kExact>(v + pos, block.length);
      out.count += block.length;
    } else if (!block.NoneSet()) {
      for (int64_t i = pos; i < pos + block.length; ++i) {
        if (arrow::bit_util::GetBit(bits, data.offset + i)) {
          out.sum += v[i];
          ++out.count;
        }
      }
    }
    pos += block.length;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Float64 sums

// Pairwise summation down to blocks of kBlock values; a block is summed in
// 16 lanes (value i into lane i % 16, in order), and the lanes are joined in
// a fixed tree. The AVX2 and the scalar forms add in exactly this order, so
// the result does not depend on the CPU. Lanes start at +0.0 and null slots
// add +0.0, so a sum of negative zeros is +0.0 as in Arrow, numpy and pandas.
constexpr int64_t kBlock = 128;

double JoinLanes(const double* lanes) {
  double t[4];
  for (int k = 0; k < 4; ++k) t[k] = (lanes[k] + lanes[4 + k]) + (lanes[8 + k] + lanes[12 + k]);
  return (t[0] + t[1]) + (t[2] + t[3]);
}

double BlockScalar(const double* x, const uint8_t* bits, int64_t bit_offset, int64_t n) {
  double lanes[16];
  for (double& l : lanes) l = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const bool valid = bits == nullptr || arrow::bit_util::GetBit(bits, bit_offset + i);
    lanes[i & 15] += valid ? x[i] : 0.0;
  }
  return JoinLanes(lanes);
}

__attribute__((target("avx2"))) double BlockAvx2(const double* x, int64_t n) {
  __m256d v0 = _mm256_setzero_pd(), v1 = v0, v2 = v0, v3 = v0;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v0 = _mm256_add_pd(v0, _mm256_loadu_pd(x + i));
    v1 = _mm256_add_pd(v1, _mm256_loadu_pd(x + i + 4));
    v2 = _mm256_add_pd(v2, _mm256_loadu_pd(x + i + 8));
    v3 = _mm256_add_pd(v3, _mm256_loadu_pd(x + i + 12));
  }
  if (i == n) {
    // JoinLanes in registers: ((l0+l4)+(l8+l12) + (l1+l5)+(l9+l13)) + ...
    const __m256d t = _mm256_add_pd(_mm256_add_pd(v0, v1), _mm256_add_pd(v2, v3));
    const __m128d pairs = _mm_hadd_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
  }
  alignas(32) double lanes[16];
  _mm256_store_pd(lanes, v0);
  _mm256_store_pd(lanes + 4, v1);
  _mm256_store_pd(lanes + 8, v2);
  _mm256_store_pd(lanes + 12, v3);
  for (; i < n; ++i) lanes[i & 15] += x[i];
  _mm256_zeroupper();
  return JoinLanes(lanes);
}

double PairwiseSum(const double* x, const uint8_t* bits, int64_t bit_offset, int64_t n) {
  if (n <= kBlock) {
    if (bits == nullptr && HasAvx2()) return BlockAvx2(x, n);
    return BlockScalar(x, bits, bit_offset, n);
  }
  const int64_t half = (n / 2) & ~int64_t{15};
  return PairwiseSum(x, bits, bit_offset, half) +
         PairwiseSum(x + half, bits, bit_offset + half, n - half);
}

}  // namespace

bool CmpOpOf(const std::string& name, CmpOp* op) {
  static const std::pair<const char*, CmpOp> kOps[] = {
      {"equal", CmpOp::kEq},      {"not_equal", CmpOp::kNe}, {"less", CmpOp::kLt},
      {"less_equal", CmpOp::kLe}, {"greater", CmpOp::kGt},   {"greater_equal", CmpOp::kGe}};
  for (const auto& [n, o] : kOps) {
    if (name == n) {
      *op = o;
      return true;
    }
  }
  return false;
}

bool CompareValuesToBits(CmpOp op, arrow::Type::type storage, const uint8_t* a, const uint8_t* b,
                         const arrow::Scalar* scalar_b, int64_t n, uint8_t* out) {
  return DispatchByType(
      storage, kNumeric,
      [&](auto tag) {
        using T = decltype(tag);
        const T* x = reinterpret_cast<const T*>(a);
        const T* y = reinterpret_cast<const T*>(b);
        const T sy = y == nullptr ? ScalarValue<T>(*scalar_b) : T{};
        auto run = [&](auto op_tag) {
          constexpr CmpOp kOp = decltype(op_tag)::value;
          if (y == nullptr) {
            CompareBits<kOp, T, false, true>(x, T{}, nullptr, sy, n, out);
          } else {
            CompareBits<kOp, T, false, false>(x, T{}, y, T{}, n, out);
          }
        };
        WithCmpOp(op, run);
        return true;
      },
      [] { return false; });
}

// Rows of two int64-stored columns of one type (or a column and a valid
// scalar of its type) whose chunks have equal lengths, compared with the least
// int64 as a missing value (CmpMarked). Null for other arguments.
Result<std::shared_ptr<arrow::ChunkedArray>> CompareMarkedColumns(
    const std::string& name, const std::vector<arrow::Datum>& args, arrow::MemoryPool* pool) {
  CmpOp op;
  if (!CmpOpOf(name, &op) || args.size() != 2) return nullptr;
  const arrow::Datum& left = args[0];
  const arrow::Datum& right = args[1];
  const arrow::ChunkedArray* column = nullptr;
  for (const auto& d : args) {
    if (d.is_chunked_array()) {
      column = d.chunked_array().get();
    } else if (!d.is_scalar() || !d.scalar()->is_valid) {
      return nullptr;
    }
  }
  if (column == nullptr || !left.type()->Equals(*right.type()) ||
      StorageTypeId(column->type()->id()) != arrow::Type::INT64) {
    return nullptr;
  }
  if (left.is_chunked_array() && right.is_chunked_array()) {
    const auto& l = *left.chunked_array();
    const auto& r = *right.chunked_array();
    if (l.num_chunks() != r.num_chunks()) return nullptr;
    for (int k = 0; k < l.num_chunks(); ++k) {
      if (l.chunk(k)->length() != r.chunk(k)->length()) return nullptr;
    }
  }
  arrow::ArrayVector chunks(column->num_chunks());
  for (int k = 0; k < column->num_chunks(); ++k) {
    ARROW_ASSIGN_OR_RAISE(chunks[k], (CompareChunk<int64_t, true>(op, left, right, k, pool)));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean());
}

double PairwiseSum(const double* values, int64_t n) {
  return n == 0 ? 0.0 : PairwiseSum(values, nullptr, 0, n);
}

std::optional<DoubleSum> SumDoubles(const arrow::Array& array) {
  if (array.type_id() != arrow::Type::DOUBLE) return std::nullopt;
  const arrow::ArrayData& data = *array.data();
  const int64_t nulls = data.GetNullCount();
  const uint8_t* bits = nulls > 0 ? data.buffers[0]->data() : nullptr;
  DoubleSum out;
  out.count = data.length - nulls;
  out.sum = data.length == 0
                ? 0.0
                : PairwiseSum(data.GetValues<double>(1), bits, data.offset, data.length);
  return out;
}

Result<std::shared_ptr<arrow::ChunkedArray>> OwnElementKernel(const std::string& name,
                                                              const std::vector<arrow::Datum>& args,
                                                              const cp::FunctionOptions* options,
                                                              arrow::MemoryPool* pool) {
  if (name == "cast") return CastColumn(args, options, pool);
  CmpOp op;
  if (CmpOpOf(name, &op)) return CompareColumns(op, args, options, pool);
  ARROW_ASSIGN_OR_RAISE(auto logical, LogicalColumns(name, args, options, pool));
  if (logical != nullptr) return logical;
  return FloatArithmetic(name, args, options, pool);
}

template <bool kExact>
std::optional<IntegerSum> SumIntegersAs(const arrow::ArrayData& data) {
  return DispatchByType(
      data.type->id(), kInts,
      [&](auto tag) { return std::optional<IntegerSum>(SumValid<decltype(tag), kExact>(data)); },
      [] { return std::optional<IntegerSum>(); });
}

std::optional<IntegerSum> SumIntegers(const arrow::Array& array, bool exact) {
  return exact ? SumIntegersAs<true>(*array.data()) : SumIntegersAs<false>(*array.data());
}

}  // namespace internal
}  // namespace zelk
