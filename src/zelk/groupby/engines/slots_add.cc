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
  ForPieces(
      *r.values, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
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

// The slots a block's rows reach, in ascending order (the others' lanes
// would add -0.0, which changes no pair).
struct SlotList {
  int32_t n = 0;
  int32_t slot[kLaneSlots];
};

// The lanes' pairs of one request added to the morsel's pairs of the slots
// `slots` in lane order; lane l of slot s at hi[s * step + l * lane], its
// lo `low` doubles after it.
void FoldLanes(const Request& r, uint8_t* mor, int64_t W, const SlotList& slots, const double* hi,
               int64_t step, int64_t lane, int64_t low) {
  const int32_t os = r.offState;
  for (int32_t k = 0; k < slots.n; ++k) {
    const int64_t s = slots.slot[k];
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
void AddRealLanes(Request& r, uint8_t* mor, int64_t W, const SlotList& slots, int64_t offset,
                  int64_t length, const uint32_t* codes) {
  double lanes[kLaneSlots][kLanes][2];  // (hi, lo)
  for (int32_t k = 0; k < slots.n; ++k) {
    for (int64_t l = 0; l < kLanes; ++l) {
      lanes[slots.slot[k]][l][0] = -0.0;
      lanes[slots.slot[k]][l][1] = 0.0;
    }
  }
  ForMasked<double>(*r.values, offset, length, [&](int64_t i, double x, bool valid) {
    double* p = lanes[codes[i]][i & (kLanes - 1)];
    TwoSumInto(p[0], p[1], Masked(x, valid));
  });
  FoldLanes(r, mor, W, slots, &lanes[0][0][0], 2 * kLanes, 2, 1);
}

// Up to eight requests at once, one in each lane of two 4-double vectors:
// the rows' values of the eight go to a slot's lane pairs together (the same
// additions, in the same order, as one request at a time).
constexpr int kWide = 4;
constexpr int kMostWide = 2 * kWide;

// A run of rows that lies in one chunk of every column of a group: the
// values (and validity) of each column from its first row, the rows' slots,
// and the lane pairs they go to; `lane` is the first row's place in its
// block (the lanes count from the block's first row).
struct Stream {
  int64_t n = 0;
  int64_t lane = 0;
  const double* v[kMostWide];
  const uint8_t* bits[kMostWide];
  int64_t bit0[kMostWide];
  const uint32_t* codes = nullptr;
  double* acc = nullptr;

  void Skip(int R, int64_t m) {
    for (int j = 0; j < R; ++j) {
      v[j] += m;
      bit0[j] += m;
    }
    codes += m;
    lane += m;
    n -= m;
  }
};

// The streams of `columns` over rows [offset, offset + length) of a block,
// `codes` the block's slots and `acc` its lane pairs.
void BlockStreams(const ChunkedArray* const* columns, int R, int64_t offset, int64_t length,
                  const uint32_t* codes, double* acc, std::vector<Stream>* out) {
  out->clear();
  struct Piece {
    int64_t at, n;
    const double* v;
    const uint8_t* bits;
    int64_t bit0;
  };
  thread_local std::vector<Piece> pieces[kMostWide];
  for (int j = 0; j < R; ++j) {
    pieces[j].clear();
    ForPieces(
        *columns[j], offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
          pieces[j].push_back({at, n, d.GetValues<double>(1) + begin, Bits(d), d.offset + begin});
        });
  }
  size_t next[kMostWide] = {0};
  for (int64_t at = 0; at < length;) {
    Stream st;
    int64_t end = length;
    for (int j = 0; j < R; ++j) {
      const Piece& p = pieces[j][next[j]];
      end = std::min(end, p.at + p.n);
      st.v[j] = p.v + (at - p.at);
      st.bits[j] = p.bits;
      st.bit0[j] = p.bit0 + (at - p.at);
    }
    st.n = end - at;
    st.lane = at;
    st.codes = codes + at;
    st.acc = acc;
    out->push_back(st);
    for (int j = 0; j < R; ++j) {
      const Piece& p = pieces[j][next[j]];
      if (p.at + p.n == end) ++next[j];
    }
    at = end;
  }
}

// The lane pairs of a slot: kLanes lanes, each V vectors of hi, then V of
// lo (V = 2: the requests 4 to 7 in the second).
constexpr int64_t kLaneStep = 2 * kMostWide;
constexpr int64_t kSlotStep = kLanes * kLaneStep;

inline bool ValidAt(const uint8_t* bits, int64_t bit) {
  return bits == nullptr || ((bits[bit >> 3] >> (bit & 7)) & 1) != 0;
}

// Adds x into the pairs (hi at p, lo `low` doubles after).
__attribute__((target("avx2"), always_inline)) inline void TwoSumVector(double* p, int64_t low,
                                                                        __m256d x) {
  const __m256d hi = _mm256_loadu_pd(p);
  const __m256d lo = _mm256_loadu_pd(p + low);
  // TwoSumInto, lane by lane.
  const __m256d t = _mm256_add_pd(hi, x);
  const __m256d z = _mm256_sub_pd(t, hi);
  const __m256d e = _mm256_add_pd(_mm256_sub_pd(hi, _mm256_sub_pd(t, z)), _mm256_sub_pd(x, z));
  _mm256_storeu_pd(p, t);
  _mm256_storeu_pd(p + low, _mm256_add_pd(lo, e));
}

// The first n rows of K streams (of two blocks: their lane pairs are their
// own, so the two chains of additions run side by side) of R requests, row
// by row, into their lane pairs; V vectors of four (the missing requests of
// a vector repeat its first, and their lanes are never read).
template <bool kNulls, int V, int K>
__attribute__((target("avx2"))) void WideRows(int R, const Stream* st, int64_t n) {
  constexpr int J = V * kWide;
  const double* v[K][J];
  const uint8_t* bits[K][J];
  int64_t bit0[K][J];
  const uint32_t* codes[K];
  double* acc[K];
  int64_t lane[K];
  for (int k = 0; k < K; ++k) {
    for (int j = 0; j < J; ++j) {
      const int from = j < R ? j : j / kWide * kWide;
      v[k][j] = st[k].v[from];
      bits[k][j] = st[k].bits[from];
      bit0[k][j] = st[k].bit0[from];
    }
    codes[k] = st[k].codes;
    acc[k] = st[k].acc;
    lane[k] = st[k].lane;
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int k = 0; k < K; ++k) {
      double x[J];
      for (int j = 0; j < J; ++j) {
        x[j] = v[k][j][i];
        if constexpr (kNulls) x[j] = Masked(x[j], ValidAt(bits[k][j], bit0[k][j] + i));
      }
      double* p = acc[k] + codes[k][i] * kSlotStep + ((lane[k] + i) & (kLanes - 1)) * kLaneStep;
      TwoSumVector(p, J, _mm256_set_pd(x[3], x[2], x[1], x[0]));
      if constexpr (V == 2) TwoSumVector(p + kWide, J, _mm256_set_pd(x[7], x[6], x[5], x[4]));
    }
  }
}

template <int K>
void WideRowsOf(int R, const Stream* st, int64_t n) {
  bool nulls = false;
  for (int k = 0; k < K; ++k) {
    for (int j = 0; j < R; ++j) nulls = nulls || st[k].bits[j] != nullptr;
  }
  if (nulls) {
    R > kWide ? WideRows<true, 2, K>(R, st, n) : WideRows<true, 1, K>(R, st, n);
  } else {
    R > kWide ? WideRows<false, 2, K>(R, st, n) : WideRows<false, 1, K>(R, st, n);
  }
}

// Requests `group` (one to eight) over rows [offset, offset + length), a
// vector lane each, in blocks of `block` rows (each with lane pairs of its
// own, added to the morsel's pairs block after block); two blocks at a time.
void AddRealWide(const Request* const* group, int R, uint8_t* mor, int64_t W, const SlotList& slots,
                 int64_t offset, int64_t length, const uint32_t* codes, int64_t block) {
  const int V = R > kWide ? 2 : 1;
  const int64_t low = V * kWide;  // a lane's lo after its hi
  // Lane pairs of two blocks, for the slots up to the highest reached.
  const int64_t span = (slots.n > 0 ? slots.slot[slots.n - 1] + 1 : 0) * kSlotStep;
  thread_local std::vector<double> lanes;
  if (lanes.size() < static_cast<size_t>(2 * span)) lanes.resize(static_cast<size_t>(2 * span));
  // A lane's pairs as they start.
  double start[kLaneStep];
  for (int64_t k = 0; k < kLaneStep; ++k) start[k] = k < low ? -0.0 : 0.0;
  const ChunkedArray* columns[kMostWide];
  for (int j = 0; j < R; ++j) columns[j] = group[j]->values.get();
  thread_local std::vector<Stream> first, second;
  for (int64_t b = 0; b < length; b += 2 * block) {
    const int64_t n0 = std::min(block, length - b);
    const int64_t n1 = std::min(block, length - b - n0);
    double* acc[2] = {lanes.data(), lanes.data() + span};
    for (int k = 0; k < (n1 > 0 ? 2 : 1); ++k) {
      for (int32_t q = 0; q < slots.n; ++q) {
        double* p = acc[k] + slots.slot[q] * kSlotStep;
        for (int64_t l = 0; l < kLanes; ++l) std::memcpy(p + l * kLaneStep, start, sizeof(start));
      }
    }
    BlockStreams(columns, R, offset + b, n0, codes + b, acc[0], &first);
    BlockStreams(columns, R, offset + b + n0, n1, codes + b + n0, acc[1], &second);
    if (first.size() == 1 && second.size() == 1) {
      // Rows of the two blocks side by side, then the rest of the first.
      Stream st[2] = {first[0], second[0]};
      WideRowsOf<2>(R, st, n1);
      st[0].Skip(R, n1);
      WideRowsOf<1>(R, st, st[0].n);
    } else {
      for (const Stream& st : first) WideRowsOf<1>(R, &st, st.n);
      for (const Stream& st : second) WideRowsOf<1>(R, &st, st.n);
    }
    for (int k = 0; k < (n1 > 0 ? 2 : 1); ++k) {
      for (int j = 0; j < R; ++j) {
        FoldLanes(*group[j], mor, W, slots, acc[k] + j, kSlotStep, kLaneStep, low);
      }
    }
  }
}

}  // namespace

void AddRealBlocks(const std::vector<Request*>& reals, uint8_t* mor, int64_t W, int64_t S,
                   int64_t offset, int64_t length, const uint32_t* codes, int64_t block) {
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
  SlotList slots;
  uint8_t seen[kLaneSlots];
  std::fill(seen, seen + S, uint8_t{0});
  for (int64_t i = 0; i < length; ++i) seen[codes[i]] = 1;
  for (int64_t s = 0; s < S; ++s) {
    if (seen[s] != 0) slots.slot[slots.n++] = static_cast<int32_t>(s);
  }
  if (!HasAvx2()) {
    for (int64_t b = 0; b < length; b += block) {
      const int64_t n = std::min(block, length - b);
      for (Request* r : reals) AddRealLanes(*r, mor, W, slots, offset + b, n, codes + b);
    }
    return;
  }
  const int64_t R = static_cast<int64_t>(reals.size());
  for (int64_t j = 0; j < R; j += kMostWide) {
    AddRealWide(reals.data() + j, static_cast<int>(std::min<int64_t>(kMostWide, R - j)), mor, W,
                slots, offset, length, codes, block);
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
