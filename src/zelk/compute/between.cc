// Range test of a column against two scalar bounds: one fused pass per chunk
// for integer, floating-point and timestamp columns (64-bit values four at a
// time where the processor has AVX2), Arrow's comparisons otherwise.
#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/function.h"
#include "zelk/compute/internal.h"
#include "zelk/compute/parallel_run.h"
#include "zelk/errors.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

namespace cp = arrow::compute;
using arrow::Datum;
using arrow::Result;
using arrow::Status;

namespace {

// The four tests are types rather than functions so that they can be template arguments: the
// scalar loops call test(), and the AVX2 code picks its comparison by the type's identity. A new
// test needs a branch in both Mask functions as well. With a NaN on either side each of them is
// false.
struct LowerGe {
  template <typename T>
  static bool test(T a, T b) {
    return a >= b;
  }
};
struct LowerGt {
  template <typename T>
  static bool test(T a, T b) {
    return a > b;
  }
};
struct UpperLe {
  template <typename T>
  static bool test(T a, T b) {
    return a <= b;
  }
};
struct UpperLt {
  template <typename T>
  static bool test(T a, T b) {
    return a < b;
  }
};

// The result carries no validity bitmap, so the callers must already have turned null rows into
// false bits. Bits start at offset 0 whatever the offset of the input chunk.
Result<std::shared_ptr<arrow::Array>> MakeBoolResult(int64_t n,
                                                     std::shared_ptr<arrow::Buffer> bits) {
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), n, {nullptr, std::move(bits)}, 0));
}

// Four lanes of 64-bit values tested per step, 64 rows to a word (AVX2: the
// base instruction set has no 64-bit comparison, so the scalar loop tests a
// value at a time). The tests are those of Lower and Upper (NaN is never
// between). Returns the rows done, a multiple of 64.
template <typename T>
struct Avx2Lanes;
template <>
struct Avx2Lanes<int64_t> {
  using V = __m256i;
  __attribute__((target("avx2"))) static V Load(const int64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static V Set(int64_t v) { return _mm256_set1_epi64x(v); }
  // A true lane is all ones, and movemask_pd collects the sign bit of each lane, so lane k becomes
  // bit k. With x = {5, 1, 7, 3} and y = 4 in all lanes the result is 0b0101.
  __attribute__((target("avx2"))) static int Gt(V x, V y) {
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(x, y)));
  }
  template <typename Test>
  __attribute__((target("avx2"))) static int Mask(V x, V bound) {
    // AVX2 has no greater-or-equal for signed 64-bit lanes, so x >= bound is computed as not
    // (bound > x). The complement also sets the bits above the four lanes, hence the mask: 0b0010
    // becomes 0b1101, not a negative number.
    if constexpr (std::is_same_v<Test, LowerGe>) return ~Gt(bound, x) & 0xF;
    if constexpr (std::is_same_v<Test, LowerGt>) return Gt(x, bound);
    if constexpr (std::is_same_v<Test, UpperLe>) return ~Gt(x, bound) & 0xF;
    if constexpr (std::is_same_v<Test, UpperLt>) return Gt(bound, x);
  }
};
template <>
struct Avx2Lanes<double> {
  using V = __m256d;
  __attribute__((target("avx2"))) static V Load(const double* p) { return _mm256_loadu_pd(p); }
  __attribute__((target("avx2"))) static V Set(double v) { return _mm256_set1_pd(v); }
  // Ordered predicates: false where either side is NaN, as the operators.
  template <typename Test>
  __attribute__((target("avx2"))) static int Mask(V x, V bound) {
    // Each test has its own predicate here; negating the opposite one, as the integer lanes do,
    // would count NaN as inside.
    if constexpr (std::is_same_v<Test, LowerGe>)
      return _mm256_movemask_pd(_mm256_cmp_pd(x, bound, _CMP_GE_OQ));
    if constexpr (std::is_same_v<Test, LowerGt>)
      return _mm256_movemask_pd(_mm256_cmp_pd(x, bound, _CMP_GT_OQ));
    if constexpr (std::is_same_v<Test, UpperLe>)
      return _mm256_movemask_pd(_mm256_cmp_pd(x, bound, _CMP_LE_OQ));
    if constexpr (std::is_same_v<Test, UpperLt>)
      return _mm256_movemask_pd(_mm256_cmp_pd(x, bound, _CMP_LT_OQ));
  }
};

// Must run only after the processor check in BetweenBits, since the function is compiled for AVX2.
// It leaves up to 63 trailing rows untouched and reports how many it did: for n = 150 it handles
// 128 and the caller finishes the other 22.
template <typename T, typename Lower, typename Upper>
__attribute__((target("avx2"))) int64_t BetweenBitsAvx2(const T* v, int64_t n, T low, T high,
                                                        uint8_t* out) {
  using L = Avx2Lanes<T>;
  const auto lo = L::Set(low);
  const auto hi = L::Set(high);
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t word = 0;
    for (int j = 0; j < 64; j += 4) {
      const auto x = L::Load(v + i + j);
      const int m = L::template Mask<Lower>(x, lo) & L::template Mask<Upper>(x, hi);
      // The four bits of m stand for rows i + j to i + j + 3, so shifting by j puts row i + r at
      // bit r of the word.
      word |= static_cast<uint64_t>(m) << j;
    }
    // x86 stores the lowest byte first, which matches Arrow's bit order with the lowest row in the
    // lowest bit. The copy also works when out is not aligned to eight bytes.
    std::memcpy(out + i / 8, &word, sizeof(word));
  }
  return i;
}

template <typename T, typename Lower, typename Upper>
void BetweenBits(const T* v, int64_t n, T low, T high, uint8_t* out) {
  if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
      const int64_t done = BetweenBitsAvx2<T, Lower, Upper>(v, n, low, high, out);
      v += done;
      n -= done;
      // Because done is a multiple of 64, the scalar loops resume on a byte boundary. From n =
      // 150, 22 rows remain and out has moved 16 bytes; they fill two whole bytes and six bits of
      // a third.
      out += done / 8;
    }
  }
  const int64_t whole = n / 8;
  for (int64_t k = 0; k < whole; ++k) {
    const T* p = v + 8 * k;
    uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      byte |= static_cast<uint8_t>(Lower::test(p[j], low) & Upper::test(p[j], high)) << j;
    }
    out[k] = byte;
  }
  // The last partial byte is built apart so that nothing past v[n - 1] is read; its unused high
  // bits stay zero.
  const int64_t rest = n % 8;
  if (rest) {
    const T* p = v + 8 * whole;
    uint8_t byte = 0;
    for (int j = 0; j < rest; ++j) {
      byte |= static_cast<uint8_t>(Lower::test(p[j], low) & Upper::test(p[j], high)) << j;
    }
    out[whole] = byte;
  }
}

// The fused kernel: bit i = valid(i) && lower(v[i], low) && upper(v[i], high).
template <typename T>
Result<std::shared_ptr<arrow::Array>> between_typed_impl(const std::shared_ptr<arrow::Array>& chunk,
                                                         T low, T high, bool left_inclusive,
                                                         bool right_inclusive) {
  const int64_t n = chunk->length();
  const int64_t nbytes = n / 8 + (n % 8 != 0 ? 1 : 0);
  // The buffer's contents are undefined until BetweenBits has written all nbytes of them, the
  // partial last byte included.
  ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateUninitialised(nbytes));
  uint8_t* out = bits->mutable_data();
  // GetValues applies the chunk's offset, so v[0] is the first row of a slice.
  const T* v = chunk->data()->GetValues<T>(1);
  if (left_inclusive) {
    if (right_inclusive) {
      BetweenBits<T, LowerGe, UpperLe>(v, n, low, high, out);
    } else {
      BetweenBits<T, LowerGe, UpperLt>(v, n, low, high, out);
    }
  } else if (right_inclusive) {
    BetweenBits<T, LowerGt, UpperLe>(v, n, low, high, out);
  } else {
    BetweenBits<T, LowerGt, UpperLt>(v, n, low, high, out);
  }
  // The value slots under nulls were tested as well and may have set bits, so the validity bits
  // are and-ed in. They start at the chunk's offset, the result at 0.
  if (chunk->null_count() > 0) {
    // A null row is never between.
    arrow::internal::BitmapAnd(out, 0, chunk->null_bitmap_data(), chunk->offset(), n, 0, out);
  }
  return MakeBoolResult(n, std::move(bits));
}

// Relies on Arrow numbering its units from SECOND up to NANO, so the larger number is the finer
// unit.
arrow::TimeUnit::type FinerUnit(arrow::TimeUnit::type a, arrow::TimeUnit::type b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// Timestamps are compared as int64 in the finest unit of the column and the two
// bounds: the column (checked) and coarser bounds (with an overflow check) are
// converted up, so a bound is never truncated.
Result<std::shared_ptr<arrow::Array>> between_timestamp_impl(
    const std::shared_ptr<arrow::Array>& chunk, std::shared_ptr<arrow::Scalar> low,
    std::shared_ptr<arrow::Scalar> high, bool left_inclusive, bool right_inclusive) {
  const auto& ctype = static_cast<const arrow::TimestampType&>(*chunk->type());
  const auto& ltype = static_cast<const arrow::TimestampType&>(*low->type);
  const auto& htype = static_cast<const arrow::TimestampType&>(*high->type);
  if (ctype.timezone() != ltype.timezone() || ctype.timezone() != htype.timezone()) {
    return Status::Invalid("between: time zones differ");
  }
  const auto unit = FinerUnit(ctype.unit(), FinerUnit(ltype.unit(), htype.unit()));
  const auto target = arrow::timestamp(unit, ctype.timezone());
  cp::ExecContext sc(internal::KernelMemoryPool());
  sc.set_use_threads(false);
  std::shared_ptr<arrow::Array> values = chunk;
  // For a column in seconds with a bound in milliseconds, 5 becomes 5000. A value that overflows
  // in the finer unit makes the cast fail, and operator() then turns to Fallback.
  if (unit != ctype.unit()) {
    ARROW_ASSIGN_OR_RAISE(Datum cast, cp::Cast(Datum(chunk), target, cp::CastOptions::Safe(), &sc));
    values = cast.make_array();
  }
  auto bound_value = [&](const std::shared_ptr<arrow::Scalar>& bound) -> Result<int64_t> {
    std::shared_ptr<arrow::Scalar> b = bound;
    if (static_cast<const arrow::TimestampType&>(*b->type).unit() != unit) {
      ARROW_ASSIGN_OR_RAISE(Datum cast, cp::Cast(Datum(b), target, cp::CastOptions::Safe(), &sc));
      b = cast.scalar();
    }
    return static_cast<const arrow::TimestampScalar&>(*b).value;
  };
  ARROW_ASSIGN_OR_RAISE(int64_t lo, bound_value(low));
  ARROW_ASSIGN_OR_RAISE(int64_t hi, bound_value(high));
  return between_typed_impl<int64_t>(values, lo, hi, left_inclusive, right_inclusive);
}

// The scalars are cast without a check: both bounds must have the chunk's type and be valid, which
// operator() establishes before it calls Native.
template <typename ScalarT, typename T = typename ScalarT::ValueType>
Result<std::shared_ptr<arrow::Array>> TypedPath(const std::shared_ptr<arrow::Array>& chunk,
                                                const arrow::Scalar& low, const arrow::Scalar& high,
                                                bool li, bool ri) {
  return between_typed_impl<T>(chunk, static_cast<const ScalarT&>(low).value,
                               static_cast<const ScalarT&>(high).value, li, ri);
}

struct between_impl {
  std::shared_ptr<arrow::Scalar> low;
  std::shared_ptr<arrow::Scalar> high;
  bool left_inclusive;
  bool right_inclusive;
  std::string name;

  Result<std::shared_ptr<arrow::Array>> Native(const std::shared_ptr<arrow::Array>& chunk) const {
    const bool li = left_inclusive, ri = right_inclusive;
    if (chunk->type_id() == arrow::Type::TIMESTAMP) {
      return between_timestamp_impl(chunk, low, high, li, ri);
    }
    return DispatchByType(
        chunk->type_id(), kNumeric,
        [&](auto tag) { return TypedPath<ScalarOf<decltype(tag)>>(chunk, *low, *high, li, ri); },
        [&]() -> Result<std::shared_ptr<arrow::Array>> {
          // Not an error for the user: operator() takes any failure of Native as the cue for
          // Fallback.
          return Status::NotImplemented("between: no native path for ", chunk->type()->ToString());
        });
  }

  Result<std::shared_ptr<arrow::Array>> Fallback(const std::shared_ptr<arrow::Array>& chunk) const {
    ARROW_ASSIGN_OR_RAISE(
        Datum lower,
        cp::CallFunction(left_inclusive ? "greater_equal" : "greater", {Datum(chunk), Datum(low)}));
    ARROW_ASSIGN_OR_RAISE(Datum upper, cp::CallFunction(right_inclusive ? "less_equal" : "less",
                                                        {Datum(chunk), Datum(high)}));
    // A null row gives null in both comparisons and null here, which the fill below turns into
    // false, the same answer as the native path gives.
    ARROW_ASSIGN_OR_RAISE(Datum both, cp::CallFunction("and", {lower, upper}));
    if (both.null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(both,
                            internal::FillNullUnsafe(both, Datum(false), /*use_threads=*/false));
    }
    return both.make_array();
  }

  Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& chunk) const {
    if (!low->is_valid || !high->is_valid) {
      // A null bound compares with nothing: every row is outside.
      const int64_t n = chunk->length();
      ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateUninitialised(n / 8 + (n % 8 != 0)));
      if (bits->size() > 0) std::memset(bits->mutable_data(), 0, bits->size());
      return MakeBoolResult(n, std::move(bits));
    }
    const auto id = chunk->type_id();
    // Equal type ids do not mean equal timestamp units or time zones; between_timestamp_impl sorts
    // those out itself.
    if (id == low->type->id() && id == high->type->id()) {
      auto native = Native(chunk);
      // A native error is dropped, not returned, so what the user sees in that case is the result
      // or the error of Arrow's own comparisons.
      if (native.ok()) return native;
    }
    return Fallback(chunk);
  }
};

std::string BetweenName(bool left_inclusive, bool right_inclusive) {
  if (left_inclusive && right_inclusive) return "between(both)";
  if (right_inclusive) return "between(right)";
  if (left_inclusive) return "between(left)";
  return "between(neither)";
}

}  // namespace

arrow::Result<arrow::Datum> CallFunctionBetween(const std::vector<arrow::Datum>& args,
                                                bool left_inclusive, bool right_inclusive,
                                                bool parallel) {
  if (args.size() != 3) return TypeError("Expected three arguments for between");
  const Datum& value = args[0];
  if (value.is_chunked_array() && args[1].is_scalar() && args[2].is_scalar()) {
    const auto& column = value.chunked_array();
    // An empty column is answered before the bounds are looked at, so their types are not checked
    // against it.
    if (column->length() == 0) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(arrow::boolean()));
      return Datum(std::move(empty));
    }
    between_impl impl{args[1].scalar(), args[2].scalar(), left_inclusive, right_inclusive,
                      BetweenName(left_inclusive, right_inclusive)};
    ARROW_ASSIGN_OR_RAISE(auto out, executeFuncInSliceParallel(std::move(impl), column, parallel));
    return Datum(std::move(out));
  }
  ZELK_COMPUTE_DEBUG("between: unsupported input types... " << "falling back to normal operation"
                                                            << "\n");
  // Here the value or a bound may be an array of its own, or everything a scalar. The comparisons
  // go through zelk::CallFunction, and nulls are made false at the end, as on the chunked route.
  ARROW_ASSIGN_OR_RAISE(
      Datum lower,
      zelk::CallFunction(left_inclusive ? "greater_equal" : "greater", {value, args[1]}));
  ARROW_ASSIGN_OR_RAISE(
      Datum upper, zelk::CallFunction(right_inclusive ? "less_equal" : "less", {value, args[2]}));
  ARROW_ASSIGN_OR_RAISE(Datum both, zelk::CallFunction("and", {lower, upper}));
  if (both.is_scalar()) {
    if (!both.scalar()->is_valid) return Datum(false);
    return both;
  }
  return FillNull(both, Datum(false), /*parallel=*/true);
}

}  // namespace zelk
