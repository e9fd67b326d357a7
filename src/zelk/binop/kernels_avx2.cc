// Integer floor division and modulo of a 64-bit column by a constant, four
// rows at a time with AVX2 (chosen at run time).
#include <immintrin.h>

#include <atomic>

#include "zelk/binop/kernels.h"

namespace zelk {
namespace internal {
namespace floordiv {

namespace {

std::atomic<bool> simd_enabled{true};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// High 64 bits of the products a * b of four lanes; b_hi = b >> 32.
__attribute__((target("avx2"))) inline __m256i MulHi(__m256i a, __m256i b, __m256i b_hi) {
  const __m256i low32 = _mm256_set1_epi64x(0xffffffffLL);
  const __m256i a_hi = _mm256_srli_epi64(a, 32);
  const __m256i ll = _mm256_mul_epu32(a, b);
  const __m256i hl = _mm256_mul_epu32(a_hi, b);
  const __m256i lh = _mm256_mul_epu32(a, b_hi);
  const __m256i hh = _mm256_mul_epu32(a_hi, b_hi);
  const __m256i t = _mm256_add_epi64(hl, _mm256_srli_epi64(ll, 32));
  const __m256i u = _mm256_add_epi64(lh, _mm256_and_si256(t, low32));
  return _mm256_add_epi64(_mm256_add_epi64(hh, _mm256_srli_epi64(t, 32)), _mm256_srli_epi64(u, 32));
}

// Low 64 bits of the products a * b of four lanes; b_hi = b >> 32.
__attribute__((target("avx2"))) inline __m256i MulLo(__m256i a, __m256i b, __m256i b_hi) {
  const __m256i cross =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b), _mm256_mul_epu32(a, b_hi));
  return _mm256_add_epi64(_mm256_mul_epu32(a, b), _mm256_slli_epi64(cross, 32));
}

template <IntegerOp Op, bool kSigned, bool kNegative>
__attribute__((target("avx2"))) int64_t Rows(const uint64_t* a, int64_t m, uint64_t* out,
                                             const InvariantDivider& div, uint64_t divisor_bits) {
  const __m256i mult = _mm256_set1_epi64x(static_cast<long long>(div.multiplier()));
  const __m256i mult_hi = _mm256_srli_epi64(mult, 32);
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(divisor_bits));
  const __m256i b_hi = _mm256_srli_epi64(b, 32);
  const __m128i shift1 = _mm_cvtsi32_si128(div.shift1());
  const __m128i shift2 = _mm_cvtsi32_si128(div.shift2());
  const __m256i zero = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    // x = a * sign(b); s = all ones when the quotient is negative.
    __m256i x = v, s = zero;
    if constexpr (kNegative) {
      x = _mm256_sub_epi64(zero, v);
      s = kSigned ? _mm256_cmpgt_epi64(v, zero)
                  : _mm256_xor_si256(_mm256_cmpeq_epi64(v, zero), _mm256_set1_epi64x(-1));
    } else if constexpr (kSigned) {
      s = _mm256_cmpgt_epi64(zero, v);
    }
    const __m256i n = _mm256_xor_si256(s, x);
    const __m256i t = MulHi(n, mult, mult_hi);
    const __m256i q = _mm256_srl_epi64(
        _mm256_add_epi64(t, _mm256_srl_epi64(_mm256_sub_epi64(n, t), shift1)), shift2);
    __m256i r = _mm256_xor_si256(q, s);
    if constexpr (Op == IntegerOp::kModulo) r = _mm256_sub_epi64(v, MulLo(r, b, b_hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  return i;
}

// The remaining rows (fewer than four) by the plain rule.
template <IntegerOp Op, typename A>
void Tail(const uint64_t* a, int64_t from, int64_t m, uint64_t* out, const InvariantDivider& div,
          uint64_t divisor_bits, bool negative) {
  const uint64_t ub = negative ? 0 - divisor_bits : divisor_bits;
  for (int64_t i = from; i < m; ++i) {
    const A x = static_cast<A>(a[i]);
    out[i] = negative ? IntegerValue<Op>(x, static_cast<int64_t>(divisor_bits), ub, div)
                      : IntegerValue<Op>(x, divisor_bits, ub, div);
  }
}

template <IntegerOp Op, typename A>
void Run(const uint64_t* a, int64_t m, uint64_t* out, const InvariantDivider& div,
         uint64_t divisor_bits, bool negative) {
  constexpr bool kSigned = std::is_signed_v<A>;
  const int64_t done = negative ? Rows<Op, kSigned, true>(a, m, out, div, divisor_bits)
                                : Rows<Op, kSigned, false>(a, m, out, div, divisor_bits);
  Tail<Op, A>(a, done, m, out, div, divisor_bits, negative);
}

}  // namespace

void SetFloordivSimd(bool enabled) { simd_enabled = enabled; }

bool DivideByConstantAvx2(IntegerOp op, bool signed_dividend, const uint64_t* a, int64_t m,
                          uint64_t* out, const InvariantDivider& div, uint64_t divisor_bits,
                          bool negative_divisor) {
  if (!simd_enabled.load(std::memory_order_relaxed) || !HasAvx2()) return false;
  if (op == IntegerOp::kFloordiv) {
    if (signed_dividend) {
      Run<IntegerOp::kFloordiv, int64_t>(a, m, out, div, divisor_bits, negative_divisor);
    } else {
      Run<IntegerOp::kFloordiv, uint64_t>(a, m, out, div, divisor_bits, negative_divisor);
    }
  } else if (signed_dividend) {
    Run<IntegerOp::kModulo, int64_t>(a, m, out, div, divisor_bits, negative_divisor);
  } else {
    Run<IntegerOp::kModulo, uint64_t>(a, m, out, div, divisor_bits, negative_divisor);
  }
  return true;
}

}  // namespace floordiv
}  // namespace internal
}  // namespace zelk
