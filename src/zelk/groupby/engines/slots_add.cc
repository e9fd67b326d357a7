// Aggregation by direct slots: the rows of a morsel added into its records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include <arrow/util/bit_run_reader.h>

#include "zelk/groupby/engines/slots_internal.h"

namespace zelk {
namespace internal {
namespace slots {

namespace {

// Calls f(i, x) for every valid value of rows [offset, offset + length) of
// `column`, i counted from `offset`.
template <typename T, typename F>
void ForValid(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  ForPieces(column, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
    const T* v = d.GetValues<T>(1) + begin;
    const uint8_t* bits = Bits(d);
    if (bits == nullptr) {
      for (int64_t i = 0; i < n; ++i) f(at + i, v[i]);
      return;
    }
    arrow::internal::VisitSetBitRunsVoid(bits, d.offset + begin, n, [&](int64_t p, int64_t len) {
      for (int64_t i = p; i < p + len; ++i) f(at + i, v[i]);
    });
  });
}

// Calls f(i, x, valid) for every row of rows [offset, offset + length) of
// `column`, i counted from `offset`: a branch-free form for accumulations
// that a null row leaves unchanged (x is unspecified where `valid` is false).
template <typename T, typename F>
void ForMasked(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  ForPieces(column, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
    const T* v = d.GetValues<T>(1) + begin;
    const uint8_t* bits = Bits(d);
    if (bits == nullptr) {
      for (int64_t i = 0; i < n; ++i) f(at + i, v[i], true);
      return;
    }
    const int64_t first = d.offset + begin;
    for (int64_t i = 0; i < n; ++i) {
      f(at + i, v[i], ((bits[(first + i) >> 3] >> ((first + i) & 7)) & 1) != 0);
    }
  });
}

// x where `valid`, else -0.0 (a double) or 0, by bit masks.
template <typename T>
inline T Masked(T x, bool valid) {
  if constexpr (std::is_same_v<T, double>) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    const uint64_t keep = uint64_t{0} - valid;
    b = (b & keep) | (uint64_t{1} << 63 & ~keep);
    std::memcpy(&x, &b, 8);
    return x;
  } else {
    return static_cast<T>(x & -static_cast<T>(valid));
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Few slots (up to the highest a block reaches): a block's double sums go
// to kLanes pairs per slot, row i of the block to lane i % kLanes, so that
// rows of one slot that follow each other do not wait on each other's
// addition; the lanes are then added to the morsel's pairs in lane order.
// Every pair starts at -0.0 (a sum's answer is its value plus 0.0), and a
// null row adds -0.0, which leaves every pair as it was.
constexpr int64_t kLanes = 4;
constexpr int64_t kLaneSlots = 256;

// Many slots: every row's value straight into its slot's pair.
void AddRealRows(Request& r, uint8_t* mor, int64_t W, int64_t offset, int64_t length,
                 const uint32_t* codes) {
  const int32_t os = r.offState;
  ForMasked<double>(*r.values, offset, length, [&](int64_t i, double x, bool valid) {
    TwoSumInto(Field<double>(mor, W, codes[i], os), Field<double>(mor, W, codes[i], os + 8),
               Masked(x, valid));
  });
}

// The count of valid values of a request that keeps its own.
void AddValidCounts(Request& r, uint8_t* mor, int64_t W, int64_t offset, int64_t length,
                    const uint32_t* codes) {
  const int32_t oc = r.offCount;
  ForPieces(*r.values, offset, length,
            [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
              const uint8_t* bits = Bits(d);
              const uint32_t* c = codes + at;
              if (bits == nullptr) {
                for (int64_t i = 0; i < n; ++i) ++Field<int32_t>(mor, W, c[i], oc);
                return;
              }
              const int64_t first = d.offset + begin;
              for (int64_t i = 0; i < n; ++i) {
                Field<int32_t>(mor, W, c[i], oc) += (bits[(first + i) >> 3] >> ((first + i) & 7)) & 1;
              }
            });
}

// The lanes' pairs of one request added to the morsel's pairs of slots
// [0, S) in lane order; lane l of slot s at hi[s * step + l * lane],
// its lo `low` doubles after it.
void FoldLanes(const Request& r, uint8_t* mor, int64_t W, int64_t S, const double* hi,
               int64_t step, int64_t lane, int64_t low) {
  const int32_t os = r.offState;
  for (int64_t s = 0; s < S; ++s) {
    double& H = Field<double>(mor, W, s, os);
    double& L = Field<double>(mor, W, s, os + 8);
    for (int64_t l = 0; l < kLanes; ++l) {
      const double* p = hi + s * step + l * lane;
      TwoSumInto(H, L, p[0]);
      L += p[low];
    }
  }
}

// One request's lanes, row by row.
void AddRealLanes(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
                  const uint32_t* codes) {
  double lanes[kLaneSlots][kLanes][2];  // (hi, lo)
  for (int64_t s = 0; s < S; ++s) {
    for (int64_t l = 0; l < kLanes; ++l) {
      lanes[s][l][0] = -0.0;
      lanes[s][l][1] = 0.0;
    }
  }
  ForMasked<double>(*r.values, offset, length, [&](int64_t i, double x, bool valid) {
    double* p = lanes[codes[i]][i & (kLanes - 1)];
    TwoSumInto(p[0], p[1], Masked(x, valid));
  });
  FoldLanes(r, mor, W, S, &lanes[0][0][0], 2 * kLanes, 2, 1);
}

// Up to four requests at once, one in each lane of a 4-double vector: the
// rows' values of the four go to a slot's lane pair together (the same
// additions, in the same order, as one request at a time).
constexpr int kWide = 4;

// The values (and validity) of `columns` at rows [offset, offset + length):
// f(at, n, v, bits, bit0) for every run of rows that lies in one chunk of
// every column, v[j] the values of column j from row `at`.
template <typename F>
void ForCommonPieces(const std::vector<const ChunkedArray*>& columns, int64_t offset,
                     int64_t length, F&& f) {
  struct Piece {
    int64_t at, n;
    const double* v;
    const uint8_t* bits;
    int64_t bit0;
  };
  const size_t R = columns.size();
  std::vector<std::vector<Piece>> pieces(R);
  for (size_t j = 0; j < R; ++j) {
    ForPieces(*columns[j], offset, length,
              [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
                pieces[j].push_back({at, n, d.GetValues<double>(1) + begin, Bits(d),
                                     d.offset + begin});
              });
  }
  std::vector<size_t> next(R, 0);
  const double* v[kWide];
  const uint8_t* bits[kWide];
  int64_t bit0[kWide];
  for (int64_t at = 0; at < length;) {
    int64_t end = length;
    for (size_t j = 0; j < R; ++j) {
      const Piece& p = pieces[j][next[j]];
      end = std::min(end, p.at + p.n);
      v[j] = p.v + (at - p.at);
      bits[j] = p.bits;
      bit0[j] = p.bit0 + (at - p.at);
    }
    f(at, end - at, v, bits, bit0);
    for (size_t j = 0; j < R; ++j) {
      const Piece& p = pieces[j][next[j]];
      if (p.at + p.n == end) ++next[j];
    }
    at = end;
  }
}

// Lane pairs of four requests: per slot and lane, 4 hi then 4 lo.
constexpr int64_t kWideStep = kLanes * 2 * kWide;

template <bool kNulls>
__attribute__((target("avx2"))) void WideRows(int R, const double* const* v,
                                              const uint8_t* const* bits, const int64_t* bit0,
                                              int64_t at, int64_t n, const uint32_t* codes,
                                              double* acc) {
  const double* v0 = v[0];
  const double* v1 = v[R > 1 ? 1 : 0];
  const double* v2 = v[R > 2 ? 2 : 0];
  const double* v3 = v[R > 3 ? 3 : 0];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t row = at + i;
    double x0 = v0[i], x1 = v1[i], x2 = v2[i], x3 = v3[i];
    if constexpr (kNulls) {
      auto valid = [&](int j) {
        return bits[j] == nullptr ||
               ((bits[j][(bit0[j] + i) >> 3] >> ((bit0[j] + i) & 7)) & 1) != 0;
      };
      x0 = Masked(x0, valid(0));
      if (R > 1) x1 = Masked(x1, valid(1));
      if (R > 2) x2 = Masked(x2, valid(2));
      if (R > 3) x3 = Masked(x3, valid(3));
    }
    const __m256d x = _mm256_set_pd(x3, x2, x1, x0);
    double* p = acc + codes[row] * kWideStep + (row & (kLanes - 1)) * (2 * kWide);
    const __m256d hi = _mm256_load_pd(p);
    const __m256d lo = _mm256_load_pd(p + kWide);
    // TwoSumInto, lane by lane.
    const __m256d t = _mm256_add_pd(hi, x);
    const __m256d z = _mm256_sub_pd(t, hi);
    const __m256d e = _mm256_add_pd(_mm256_sub_pd(hi, _mm256_sub_pd(t, z)), _mm256_sub_pd(x, z));
    _mm256_store_pd(p, t);
    _mm256_store_pd(p + kWide, _mm256_add_pd(lo, e));
  }
}

// Requests `group` (one to four) over the block, a vector lane each.
void AddRealWide(const Request* const* group, int R, uint8_t* mor, int64_t W, int64_t S,
                 int64_t offset, int64_t length, const uint32_t* codes) {
  alignas(32) double acc[kLaneSlots * kWideStep];
  for (int64_t s = 0; s < S; ++s) {
    for (int64_t l = 0; l < kLanes; ++l) {
      double* p = acc + s * kWideStep + l * 2 * kWide;
      std::fill(p, p + kWide, -0.0);
      std::fill(p + kWide, p + 2 * kWide, 0.0);
    }
  }
  std::vector<const ChunkedArray*> columns;
  for (int j = 0; j < R; ++j) columns.push_back(group[j]->values.get());
  ForCommonPieces(columns, offset, length,
                  [&](int64_t at, int64_t n, const double* const* v, const uint8_t* const* bits,
                      const int64_t* bit0) {
                    bool nulls = false;
                    for (int j = 0; j < R; ++j) nulls = nulls || bits[j] != nullptr;
                    if (nulls) {
                      WideRows<true>(R, v, bits, bit0, at, n, codes, acc);
                    } else {
                      WideRows<false>(R, v, bits, bit0, at, n, codes, acc);
                    }
                  });
  for (int j = 0; j < R; ++j) {
    FoldLanes(*group[j], mor, W, S, acc + j, kWideStep, 2 * kWide, kWide);
  }
}

}  // namespace

void AddRealBlocks(const std::vector<Request*>& reals, uint8_t* mor, int64_t W, int64_t S,
                   int64_t offset, int64_t length, const uint32_t* codes) {
  if (reals.empty()) return;
  for (Request* r : reals) {
    if (r->tally) AddValidCounts(*r, mor, W, offset, length, codes);
  }
  // The lanes cover the slots up to the highest the block reaches.
  uint32_t top = 0;
  for (int64_t i = 0; i < length; ++i) top = std::max(top, codes[i]);
  S = std::min<int64_t>(S, static_cast<int64_t>(top) + 1);
  if (S > kLaneSlots) {
    for (Request* r : reals) AddRealRows(*r, mor, W, offset, length, codes);
    return;
  }
  if (!HasAvx2()) {
    for (Request* r : reals) AddRealLanes(*r, mor, W, S, offset, length, codes);
    return;
  }
  const int64_t R = static_cast<int64_t>(reals.size());
  for (int64_t j = 0; j < R; j += kWide) {
    AddRealWide(reals.data() + j, static_cast<int>(std::min<int64_t>(kWide, R - j)), mor, W, S,
                offset, length, codes);
  }
}

// A morsel's records: zeros, then every slot's first row unset and the
// extremes and signed-zero sums at their neutral values. One neutral record
// is made and copied to every slot in a single pass over the records.
void BeginMorsel(Records& rec, std::vector<Request>& requests, int64_t m) {
  uint8_t* mor = rec.Morsel(m);
  const int64_t W = rec.width, S = rec.S;
  // A block of neutral records, copied over the morsel's records.
  constexpr int64_t kBlockSlots = 64;
  thread_local std::vector<uint8_t> block;
  block.assign(static_cast<size_t>(kBlockSlots * W), 0);
  uint8_t* z = block.data();
  Field<int32_t>(z, W, 0, rec.offFirst) = -1;
  for (auto& r : requests) {
    if ((r.op == Op::kMin || r.op == Op::kMax) && r.narrow) {
      Field<int32_t>(z, W, 0, r.offState) = r.op == Op::kMin ? std::numeric_limits<int32_t>::max()
                                                             : std::numeric_limits<int32_t>::min();
    } else if (r.op == Op::kMin || r.op == Op::kMax) {
      Field<int64_t>(z, W, 0, r.offState) = r.op == Op::kMin ? std::numeric_limits<int64_t>::max()
                                                             : std::numeric_limits<int64_t>::min();
    } else if (RealSum(r)) {
      // Pairs start from -0.0, so that a mean of -0.0 keeps its sign (a
      // sum's answer is the pair's value plus 0.0).
      Field<double>(z, W, 0, r.offState) = -0.0;
    } else if (r.op == Op::kVariance || r.op == Op::kStddev) {
      Field<double>(z, W, 0, r.offState) = -0.0;
    }
  }
  for (int64_t s = 1; s < kBlockSlots; ++s) std::memcpy(z + s * W, z, static_cast<size_t>(W));
  for (int64_t s = 0; s < S; s += kBlockSlots) {
    const int64_t n = std::min(kBlockSlots, S - s);
    std::memcpy(mor + s * W, z, static_cast<size_t>(n * W));
  }
}

// Rows [offset, offset + length) of the morsel, `codes` their slots.
bool AddBlock(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
              const uint32_t* codes) {
  const int32_t oc = r.offCount, os = r.offState;
  const bool own = r.tally;
  if (RealSum(r)) return true;  // AddRealBlocks
  if (r.op == Op::kCount) {
    if (!r.tally) return true;  // the rows' count, or another request's
    const int mode = r.countMode;
    if (mode == arrow::compute::CountOptions::ALL) {
      for (int64_t i = 0; i < length; ++i) ++Field<int32_t>(mor, W, codes[i], oc);
      return true;
    }
    ForPieces(
        *r.values, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
          const uint8_t* bits = d.buffers[0] != nullptr ? d.buffers[0]->data() : nullptr;
          const bool allNull = d.type->id() == arrow::Type::NA;
          if (Bits(d) == nullptr && !allNull) {
            // Every row valid.
            if (mode == arrow::compute::CountOptions::ONLY_VALID) {
              for (int64_t i = 0; i < n; ++i) ++Field<int32_t>(mor, W, codes[at + i], oc);
            }
            return;
          }
          for (int64_t i = 0; i < n; ++i) {
            const bool valid = !allNull && (bits == nullptr || GetBit(bits, d.offset + begin + i));
            Field<int32_t>(mor, W, codes[at + i], oc) +=
                (mode == arrow::compute::CountOptions::ONLY_NULL) != valid ? 1 : 0;
          }
        });
    return true;
  }
  // Narrow states: a valid value beyond the bound fails the block.
  const uint64_t bound = static_cast<uint64_t>(r.bound);
  bool within = true;
  WithValueType(r.type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    constexpr bool kReal = std::is_floating_point_v<T>;
    switch (r.op) {
      case Op::kSum:
      case Op::kMean:
        // Null rows add 0, without a branch (double sums and means go
        // through AddRealBlocks).
        if constexpr (kReal) {
          break;
        } else if (r.narrow) {
          // Sums within int32 for the morsel: the low 32 bits of each value.
          uint64_t worst = 0;
          ForMasked<T>(*r.values, offset, length, [&](int64_t i, T x, bool valid) {
            const uint64_t keep = uint64_t{0} - valid;
            worst =
                std::max(worst, (static_cast<uint64_t>(static_cast<int64_t>(x)) + bound) & keep);
            uint32_t& sum = Field<uint32_t>(mor, W, codes[i], os);
            sum += static_cast<uint32_t>(x) & static_cast<uint32_t>(keep);
            if (own) Field<int32_t>(mor, W, codes[i], oc) += valid;
          });
          within = worst <= 2 * bound;
        } else {
          ForMasked<T>(*r.values, offset, length, [&](int64_t i, T x, bool valid) {
            uint64_t& sum = Field<uint64_t>(mor, W, codes[i], os);
            sum += static_cast<uint64_t>(static_cast<int64_t>(x)) & (uint64_t{0} - valid);
            if (own) Field<int32_t>(mor, W, codes[i], oc) += valid;
          });
        }
        break;
      case Op::kMin:
      case Op::kMax:
        if constexpr (!kReal) {
          const bool isMin = r.op == Op::kMin;
          if (r.narrow) {
            uint64_t worst = 0;
            // int32 values always fit.
            ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
              if constexpr (sizeof(T) == 8) {
                worst = std::max(worst, static_cast<uint64_t>(static_cast<int64_t>(x)) + bound);
              }
              const int32_t y = static_cast<int32_t>(x);
              int32_t& e = Field<int32_t>(mor, W, codes[i], os);
              e = isMin ? std::min(e, y) : std::max(e, y);
              if (own) ++Field<int32_t>(mor, W, codes[i], oc);
            });
            within = worst <= 2 * bound;
            break;
          }
          ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
            const int64_t y = static_cast<int64_t>(x);
            int64_t& e = Field<int64_t>(mor, W, codes[i], os);
            e = isMin ? std::min(e, y) : std::max(e, y);
            if (own) ++Field<int32_t>(mor, W, codes[i], oc);
          });
        }
        break;
      case Op::kVariance:
      case Op::kStddev:
        // First pass: counts and sums.
        ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
          double& mean = Field<double>(mor, W, codes[i], os);
          mean = static_cast<double>(x) + mean;
          if (own) ++Field<int32_t>(mor, W, codes[i], oc);
        });
        break;
      case Op::kMedian:
        ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
          if constexpr (kReal) {
            if (std::isnan(x)) return;
          }
          if (own) ++Field<int32_t>(mor, W, codes[i], oc);
        });
        break;
      default:
        break;
    }
  });
  return within;
}

// The morsel's rows [offset, offset + length), `codes` their slots.
void EndMorsel(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
               const uint32_t* codes) {
  const int32_t oc = r.offCount, os = r.offState;
  if (RealSum(r)) return;  // the pairs are merged as they are
  if (r.op != Op::kVariance && r.op != Op::kStddev) return;
  // Second pass: squared deviations from each slot's mean.
  for (int64_t s = 0; s < S; ++s) {
    const int32_t c = Field<int32_t>(mor, W, s, oc);
    if (c != 0)
      Field<double>(mor, W, s, os) = Field<double>(mor, W, s, os) / static_cast<double>(c);
  }
  const int32_t om = r.offM2;
  WithValueType(r.type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
      const double d = static_cast<double>(x) - Field<double>(mor, W, codes[i], os);
      double& m2 = Field<double>(mor, W, codes[i], om);
      m2 = d * d + m2;
    });
  });
}

// The second pass of a median: the morsel's values to their slots' places.
void ScatterMorsel(Request& r, int64_t m, int64_t S, int64_t offset, int64_t length,
                   const uint32_t* codes) {
  int64_t* cursor = r.cursors.data() + m * S;
  WithValueType(r.type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    T* out = reinterpret_cast<T*>(r.sorted.data());
    ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x)) return;
      }
      out[cursor[codes[i]]++] = x;
    });
  });
}

}  // namespace slots
}  // namespace internal
}  // namespace zelk
