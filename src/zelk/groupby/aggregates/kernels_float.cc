// Floating-point sums (plain, Kahan, long double), means, variances and
// standard deviations. The order of every floating-point operation below is
// part of the result: the library is built without contraction into fused
// multiply-adds, so results are bit-exact.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelk/groupby/aggregates/kernel_internal.h"

namespace zelk {
namespace internal {
namespace {

using FunctionOptionsPtr = std::shared_ptr<arrow::compute::FunctionOptions>;
using arrow::bit_util::GetBit;
using arrow::bit_util::SetBit;

// A buffer of a state that a finalizer may overwrite: the state's own buffer
// when it is writable, otherwise a copy.
arrow::Result<std::shared_ptr<arrow::Buffer>> Writable(const std::shared_ptr<arrow::Buffer>& b) {
  // A mutable buffer is handed back as it is, so the finalizers below divide in place and the
  // state loses its sums. Such a state can be finalized once; a second call would divide values
  // that are already quotients.
  if (b->is_mutable()) return b;
  // The copy spans the whole buffer rather than the array's window, so the state's offset stays
  // correct for it.
  return b->CopySlice(0, b->size());
}

// Checks the type and that the first `buffers` buffers exist, the validity bitmap included. That
// is why the finalizers read buffers[0] without a null test, while the merges, which don't go
// through this check, accept a missing bitmap as "all groups valid".
arrow::Status CheckState(const std::shared_ptr<arrow::ArrayData>& state, size_t buffers,
                         const char* kernel) {
  if (state == nullptr || state->type == nullptr || state->type->id() != arrow::Type::DOUBLE ||
      state->buffers.size() < buffers) {
    return arrow::Status::Invalid(kernel, ": not a state of this aggregate");
  }
  for (size_t i = 0; i < buffers; ++i) {
    if (state->buffers[i] == nullptr) {
      return arrow::Status::Invalid(kernel, ": not a state of this aggregate");
    }
  }
  return arrow::Status::OK();
}

// ---------------------------------------------------------------------------
// Double sums: every group valid, 0.0 when no value reached it.
// ---------------------------------------------------------------------------
template <typename Update>
KernelResult SumWith(const std::vector<ArrayMapping>& mappings, int64_t n, bool dropna,
                     Update&& update) {
  // With all_valid there is no bitmap to keep in step, so a group without rows shows up as 0.0 and
  // not as null.
  NumericGroupBuilder<double> builder(n, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  double* s = builder.value_data();
  // Init leaves the slots uninitialised, so they must be zeroed before the first update reads
  // them.
  for (int64_t g = 0; g < n; ++g) s[g] = 0.0;
  // Updates arrive in mapping order and, within a mapping, in row order. Changing either changes
  // the rounding and so the bits of the result.
  for (const auto& m : mappings) {
    visitNumericArray<double>(*m.values, m.grouper, dropna,
                              [&](int64_t g, double x) { update(s, g, x); });
  }
  return builder.Finish();
}

KernelResult plainSum(const std::vector<ArrayMapping>& mappings, int64_t n, bool dropna) {
  return SumWith(mappings, n, dropna, [](double* s, int64_t g, double x) { s[g] = s[g] + x; });
}

KernelResult kahanSum(const std::vector<ArrayMapping>& mappings, int64_t n, bool dropna) {
  // One compensation term per group, shared by all mappings of this call. It is not part of the
  // returned array, so a merge starts again with zero compensation.
  std::vector<double> c(static_cast<size_t>(n), 0.0);
  return SumWith(mappings, n, dropna, [&c](double* s, int64_t g, double x) {
    // c[g] holds what the previous addition rounded away, with its sign reversed. Example: with s
    // = 2^53, adding 1 gives t = 2^53 and c = -1; adding 1 again gives y = 2, t = 2^53 + 2 and c =
    // 0, where the plain sum would still be 2^53. s[g] may be overwritten only after c[g] has been
    // computed from its old value.
    const double y = x - c[g];
    const double t = y + s[g];
    c[g] = (t - s[g]) - y;
    s[g] = t;
  });
}

KernelResult ldoubleSum(const std::vector<ArrayMapping>& mappings, int64_t n, bool dropna) {
  NumericGroupBuilder<double> builder(n, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  // The wide accumulators live only for this call. Each group is rounded to double once, at the
  // end, so a merge adds up slice sums that have already been rounded.
  std::vector<long double> acc(static_cast<size_t>(n), 0.0L);
  long double* L = acc.data();
  for (const auto& m : mappings) {
    visitNumericArray<double>(*m.values, m.grouper, dropna,
                              [L](int64_t g, double x) { L[g] = L[g] + x; });
  }
  double* s = builder.value_data();
  for (int64_t g = 0; g < n; ++g) s[g] = static_cast<double>(L[g]);
  return builder.Finish();
}

KernelResult SumByMode(const std::vector<ArrayMapping>& mappings, int64_t n, bool dropna,
                       int32_t mode) {
  // A mode other than the two named ones falls through to the plain sum; no error is raised.
  switch (mode) {
    case GroupByAggregateOptions::Kahan:
      return kahanSum(mappings, n, dropna);
    case GroupByAggregateOptions::LongDouble:
      return ldoubleSum(mappings, n, dropna);
    default:
      return plainSum(mappings, n, dropna);
  }
}

KernelResult aggregateSumDouble(const std::vector<ArrayMapping>& mappings,
                                const FunctionOptionsPtr&, const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, arrow::Type::DOUBLE, "group-by sum"));
  // The output is sized by the first mapping's group count, so the group ids of every mapping must
  // refer to that same numbering.
  return SumByMode(mappings, SliceGroupCount(mappings), options.dropna, options.sum_mode);
}

KernelResult mergeSumDouble(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                            const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(
      CheckStates(partials, num_groups, arrow::Type::DOUBLE, 2, "group-by sum merge"));
  // A partial state is itself a float64 array with one value per slice group, so merging is the
  // same summation with the remap ids as group ids. dropna is off because each entry has a target:
  // with 5 groups, id -1 means group 4 and is not skipped.
  return SumByMode(partials, num_groups, /*dropna=*/false, options.sum_mode);
}

// ---------------------------------------------------------------------------
// Mean: state float64 [validity, sums, counts]; result [validity, means].
// ---------------------------------------------------------------------------
class MeanBuilder : public NumericGroupBuilder<double> {
 public:
  // All validity bits start cleared. KahanMean uses them to recognise a group's first value, and
  // the other two updates only ever set bits.
  explicit MeanBuilder(int64_t n) : NumericGroupBuilder<double>(n, /*all_valid=*/false) {}

  // Hides the base method, which is not virtual, so it has to be called on the derived type. The
  // count slots are not initialised here; Start or a group's first Add writes them.
  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(NumericGroupBuilder<double>::Init());
    return counts.Resize(num_groups * 8, true);
  }
  int64_t* count_data() { return counts.mutable_data_as<int64_t>(); }

  // The buffer order is the state's layout: mergeMean and finalizeMean read the sums at index 1
  // and the counts at index 2.
  KernelResult Finish() {
    std::shared_ptr<arrow::Buffer> bitmap;
    ARROW_ASSIGN_OR_RAISE(auto sums, FinishValues());
    ARROW_RETURN_NOT_OK(validity.Finish(&bitmap, true));
    // The counts were written through a raw pointer, so the builder's own length is still 0 and
    // must be advanced before finishing, or the buffer would come out empty.
    ARROW_ASSIGN_OR_RAISE(auto count_buffer, FinishWritten(counts, num_groups * 8));
    return arrow::ArrayData::Make(arrow::float64(), num_groups,
                                  {std::move(bitmap), std::move(sums), std::move(count_buffer)},
                                  arrow::kUnknownNullCount, 0);
  }

  arrow::BufferBuilder counts{zelk::internal::KernelMemoryPool()};
};

// The three ways to add a value x (a slice's value, or a slice's partial sum
// with its count in the merge) into group g. The first value of a group is
// stored as it is: the plain and long double sums start at -0.0, which every
// first addition turns into exactly that value, and their validity follows
// from the counts at the end; the compensated sum tests the bitmap.
struct PlainMean {
  double* s;
  int64_t* k;
  uint8_t* v;
  void Start(int64_t n) {
    // Starting at -0.0 keeps the sign of a zero: -0.0 + -0.0 is -0.0, whereas 0.0 + -0.0 is 0.0.
    std::fill(s, s + n, -0.0);
    std::fill(k, k + n, int64_t{0});
  }
  // `count` is 1 for a single row and the slice's count for a partial sum, which lets
  // aggregateMean and mergeMean share the same update.
  void Add(int64_t g, double x, int64_t count) {
    s[g] = x + s[g];
    k[g] = k[g] + count;
  }
  void Done(int64_t n) { SetValidFromCounts(v, k, n); }
  static void SetValidFromCounts(uint8_t* v, const int64_t* k, int64_t n) {
    for (int64_t g = 0; g < n; ++g) {
      if (k[g] != 0) SetBit(v, g);
    }
  }
};

struct KahanMean {
  double* s;
  int64_t* k;
  uint8_t* v;
  double* c;
  // Nothing is filled in, so the sum and count slots of a group that gets no value stay unwritten.
  // Readers of the state must test the validity bit before touching them.
  void Start(int64_t) {}
  void Add(int64_t g, double x, int64_t count) {
    // Until the bit is set, s[g] and k[g] hold no defined value, so the bit has to be set here
    // with the first value and cannot wait for Done.
    if (!GetBit(v, g)) {
      s[g] = x;
      k[g] = count;
      SetBit(v, g);
      c[g] = 0.0;
    } else {
      const double y = x - c[g];
      const double t = y + s[g];
      c[g] = (t - s[g]) - y;
      s[g] = t;
      k[g] = k[g] + count;
    }
  }
  void Done(int64_t) {}
};

struct LongDoubleMean {
  double* s;
  int64_t* k;
  uint8_t* v;
  long double* L;
  void Start(int64_t n) {
    std::fill(L, L + n, -0.0L);
    std::fill(k, k + n, int64_t{0});
  }
  void Add(int64_t g, double x, int64_t count) {
    L[g] = x + L[g];
    k[g] = k[g] + count;
  }
  void Done(int64_t n) {
    // Runs over empty groups too; they get -0.0 under a cleared validity bit.
    for (int64_t g = 0; g < n; ++g) s[g] = static_cast<double>(L[g]);
    PlainMean::SetValidFromCounts(v, k, n);
  }
};

// Runs `body(update)` with the update that `mode` selects, then finishes it.
// A group with values always has a count above 0 (each adds at least 1).
template <typename Body>
void WithMeanUpdate(MeanBuilder& b, int32_t mode, Body&& body) {
  // The updates work on raw pointers into the builder, so Init must have succeeded before this
  // call and Finish may only follow it.
  const int64_t n = b.num_groups;
  double* s = b.value_data();
  int64_t* k = b.count_data();
  uint8_t* v = b.validity_data();
  // The scratch vectors below belong to their branch; run completes Start, the body and Done
  // before they are destroyed.
  auto run = [&](auto& u) {
    u.Start(n);
    body(u);
    u.Done(n);
  };
  if (mode == GroupByAggregateOptions::Kahan) {
    std::vector<double> c(static_cast<size_t>(n), 0.0);
    KahanMean u{s, k, v, c.data()};
    run(u);
  } else if (mode == GroupByAggregateOptions::LongDouble) {
    std::vector<long double> L(static_cast<size_t>(n));
    LongDoubleMean u{s, k, v, L.data()};
    run(u);
  } else {
    PlainMean u{s, k, v};
    run(u);
  }
}

template <typename T>
KernelResult aggregateMean(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                           const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, TypeIdOf<T>(), "group-by mean"));
  MeanBuilder builder(SliceGroupCount(mappings));
  ARROW_RETURN_NOT_OK(builder.Init());
  // Only float64 values use the compensated or long double accumulation.
  const int32_t mode = std::is_same_v<T, double> ? options.sum_mode : 0;
  WithMeanUpdate(builder, mode, [&](auto& update) {
    for (const auto& m : mappings) {
      // Each value is converted to double before it is added, so an int64 beyond 2^53 may already
      // be rounded here: 9007199254740993 becomes 9007199254740992.
      visitNumericArray<T>(*m.values, m.grouper, options.dropna,
                           [&update](int64_t g, T x) { update.Add(g, static_cast<double>(x), 1); });
    }
  });
  return builder.Finish();
}

KernelResult mergeMean(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                       const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(
      CheckStates(partials, num_groups, arrow::Type::DOUBLE, 3, "group-by mean merge"));
  MeanBuilder builder(num_groups);
  ARROW_RETURN_NOT_OK(builder.Init());
  // The partial sums are float64 whatever the column type, so sum_mode applies here to states of
  // integer columns as well.
  WithMeanUpdate(builder, options.sum_mode, [&](auto& update) {
    for (const auto& m : partials) {
      const auto& st = *m.values;
      // The bitmap pointer ignores the array offset, whereas GetValues adds it. Hence the bit
      // index is st.offset + i, but sums and counts are indexed by i alone.
      const uint8_t* valid = st.buffers[0] ? st.buffers[0]->data() : nullptr;
      const double* sums = st.GetValues<double>(1);
      const int64_t* counts = st.GetValues<int64_t>(2);
      ForEachRemapped(m.grouper, st.length, [&](int64_t i, int64_t g) {
        // Slots of invalid groups may be unwritten and must not be added. Example: partials (sum
        // 6, count 3) and (sum 4, count 1) for one group give (10, 4), which finalizeMean turns
        // into 2.5.
        if (valid == nullptr || GetBit(valid, st.offset + i)) update.Add(g, sums[i], counts[i]);
      });
    }
  });
  return builder.Finish();
}

KernelResult finalizeMean(const std::shared_ptr<arrow::ArrayData>& state,
                          const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckState(state, 3, "group-by mean finalize"));
  ARROW_ASSIGN_OR_RAISE(auto sums_buffer, Writable(state->buffers[1]));
  // mutable_data_as does not apply the offset, so it is added by hand.
  double* s = sums_buffer->mutable_data_as<double>() + state->offset;
  const int64_t* k = state->GetValues<int64_t>(2);
  const uint8_t* valid = state->buffers[0]->data();
  for (int64_t g = 0; g < state->length; ++g) {
    if (GetBit(valid, state->offset + g)) s[g] = s[g] / static_cast<double>(k[g]);
  }
  // The bitmap is shared with the state and no buffer was sliced, so the result keeps the state's
  // offset. The counts are dropped.
  return arrow::ArrayData::Make(arrow::float64(), state->length,
                                {state->buffers[0], std::move(sums_buffer)},
                                arrow::kUnknownNullCount, state->offset);
}

// ---------------------------------------------------------------------------
// Variance: state float64 [validity, sum of squared deviations, counts, means].
// ---------------------------------------------------------------------------
class VarianceBuilder : public NumericGroupBuilder<double> {
 public:
  explicit VarianceBuilder(int64_t n) : NumericGroupBuilder<double>(n, /*all_valid=*/false) {}

  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(NumericGroupBuilder<double>::Init());
    ARROW_RETURN_NOT_OK(counts.Resize(num_groups * 8, true));
    return means.Resize(num_groups * 8, true);
  }
  // The squared deviations occupy the base class's value slots, so they become buffer 1, which
  // finalizeVariance overwrites with the result.
  double* m2_data() { return value_data(); }
  int64_t* count_data() { return counts.mutable_data_as<int64_t>(); }
  double* mean_data() { return means.mutable_data_as<double>(); }

  KernelResult Finish() {
    std::shared_ptr<arrow::Buffer> bitmap;
    ARROW_ASSIGN_OR_RAISE(auto m2, FinishValues());
    ARROW_RETURN_NOT_OK(validity.Finish(&bitmap, true));
    ARROW_ASSIGN_OR_RAISE(auto count_buffer, FinishWritten(counts, num_groups * 8));
    ARROW_ASSIGN_OR_RAISE(auto mean_buffer, FinishWritten(means, num_groups * 8));
    return arrow::ArrayData::Make(
        arrow::float64(), num_groups,
        {std::move(bitmap), std::move(m2), std::move(count_buffer), std::move(mean_buffer)},
        arrow::kUnknownNullCount, 0);
  }

  arrow::BufferBuilder counts{zelk::internal::KernelMemoryPool()};
  arrow::BufferBuilder means{zelk::internal::KernelMemoryPool()};
};

// Two passes over the slice: counts and means, then the squared deviations
// from each group's mean. The function options (ddof) are not read: the
// engine serves ddof 1 only.
template <typename T>
KernelResult aggregateVariance(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                               const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, TypeIdOf<T>(), "group-by variance"));
  const int64_t n = SliceGroupCount(mappings);
  VarianceBuilder builder(n);
  ARROW_RETURN_NOT_OK(builder.Init());
  // Fetch these pointers after Init, since that is where the buffers are allocated.
  double* m2 = builder.m2_data();
  int64_t* count = builder.count_data();
  double* mean = builder.mean_data();
  uint8_t* valid = builder.validity_data();
  // Sums start at -0.0, which the first addition turns into the first value.
  std::fill(mean, mean + n, -0.0);
  std::fill(count, count + n, int64_t{0});
  for (const auto& m : mappings) {
    visitNumericArray<T>(*m.values, m.grouper, options.dropna, [&](int64_t g, T v) {
      mean[g] = static_cast<double>(v) + mean[g];
      count[g] = count[g] + 1;
    });
  }
  // Until this loop `mean` holds sums. m2 is zeroed for non-empty groups only, which is enough
  // because the second pass visits the same rows and so reaches no other group.
  for (int64_t g = 0; g < n; ++g) {
    if (count[g] != 0) {
      SetBit(valid, g);
      mean[g] = mean[g] / static_cast<double>(count[g]);
      m2[g] = 0.0;
    }
  }
  // Must visit exactly the rows of the first pass, with the same dropna. Example: 2, 4, 9 have
  // mean 5 and squared deviations 9 + 1 + 16 = 26.
  for (const auto& m : mappings) {
    visitNumericArray<T>(*m.values, m.grouper, options.dropna, [&](int64_t g, T v) {
      const double d = static_cast<double>(v) - mean[g];
      m2[g] = d * d + m2[g];
    });
  }
  return builder.Finish();
}

// Pairwise combination of (count, mean, sum of squared deviations).
KernelResult mergeVariance(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                           const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(
      CheckStates(partials, num_groups, arrow::Type::DOUBLE, 4, "group-by variance merge"));
  VarianceBuilder builder(num_groups);
  ARROW_RETURN_NOT_OK(builder.Init());
  double* M2 = builder.m2_data();
  int64_t* C = builder.count_data();
  double* U = builder.mean_data();
  uint8_t* valid = builder.validity_data();
  for (const auto& p : partials) {
    const auto& st = *p.values;
    const uint8_t* st_valid = st.buffers[0] ? st.buffers[0]->data() : nullptr;
    const double* st_m2 = st.GetValues<double>(1);
    const int64_t* st_count = st.GetValues<int64_t>(2);
    const double* st_mean = st.GetValues<double>(3);
    ForEachRemapped(p.grouper, st.length, [&](int64_t i, int64_t g) {
      if (st_valid != nullptr && !GetBit(st_valid, st.offset + i)) return;
      const double m = st_m2[i];
      const int64_t c = st_count[i];
      const double u = st_mean[i];
      // The first partial of a group is copied unchanged, so a group found in a single slice keeps
      // its exact bits.
      if (!GetBit(valid, g)) {
        M2[g] = m;
        C[g] = c;
        U[g] = u;
        SetBit(valid, g);
        return;
      }
      // The old count and mean are needed for both corrections, so they are read before being
      // overwritten. Example: {2, 4} is (count 2, mean 3, m2 2) and {9} is (1, 9, 0). The joint
      // mean is (3 * 2 + 9 * 1) / 3 = 5 and the new m2 is 2 + 2 * 4 + 1 * 16 = 26, the same as for
      // one slice holding 2, 4, 9.
      const int64_t w = C[g];
      const double a = U[g];
      const int64_t N = c + w;
      const double b =
          (a * static_cast<double>(w) + u * static_cast<double>(c)) / static_cast<double>(N);
      M2[g] = ((m + M2[g]) + (static_cast<double>(w) * (a - b)) * (a - b)) +
              (static_cast<double>(c) * (u - b)) * (u - b);
      C[g] = N;
      U[g] = b;
    });
  }
  return builder.Finish();
}

// Divides by count - 1 (ddof 1); a group with one value becomes null.
template <bool kStddev>
KernelResult finalizeVariance(const std::shared_ptr<arrow::ArrayData>& state,
                              const GroupByAggregateOptions&) {
  // Three buffers suffice: the means serve the merge and are not read here.
  ARROW_RETURN_NOT_OK(CheckState(state, 3, "group-by variance finalize"));
  // Unlike in finalizeMean the bitmap is modified too, so it also needs a writable buffer.
  ARROW_ASSIGN_OR_RAISE(auto bitmap, Writable(state->buffers[0]));
  ARROW_ASSIGN_OR_RAISE(auto m2_buffer, Writable(state->buffers[1]));
  uint8_t* valid = bitmap->mutable_data();
  double* m2 = m2_buffer->mutable_data_as<double>() + state->offset;
  const int64_t* count = state->GetValues<int64_t>(2);
  for (int64_t g = 0; g < state->length; ++g) {
    const int64_t bit = state->offset + g;
    if (!GetBit(valid, bit)) continue;
    const double q = static_cast<double>(count[g]) - 1.0;
    // With a count of 1 the division would be 0 / 0, a NaN. Clearing the bit reports null instead.
    if (q == 0.0) {
      arrow::bit_util::ClearBit(valid, bit);
      continue;
    }
    // Continuing the example: 26 / 2 = 13 is the variance, and the standard deviation is its
    // square root, about 3.606.
    m2[g] = m2[g] / q;
    if (kStddev) m2[g] = std::sqrt(m2[g]);
  }
  return arrow::ArrayData::Make(arrow::float64(), state->length,
                                {std::move(bitmap), std::move(m2_buffer)}, arrow::kUnknownNullCount,
                                state->offset);
}

template <typename T>
void AddMoments(KernelRegistry& r, const std::shared_ptr<arrow::DataType>& type) {
  // `type` is only the registry key, while T decides how the values are read and which type id the
  // input check demands. Standard deviation and variance share their state and merge, and differ
  // only in the final square root.
  r.Add("hash_mean", type, aggregateMean<T>, mergeMean, finalizeMean);
  r.Add("hash_stddev", type, aggregateVariance<T>, mergeVariance, finalizeVariance<true>);
  r.Add("hash_variance", type, aggregateVariance<T>, mergeVariance, finalizeVariance<false>);
}

}  // namespace

void AddFloatKernels(KernelRegistry& r) {
  // No finalizer is given: a sum state already is a plain float64 array with one value per group.
  r.Add("hash_sum", arrow::float64(), aggregateSumDouble, mergeSumDouble, {});
  AddMoments<int32_t>(r, arrow::int32());
  AddMoments<int64_t>(r, arrow::int64());
  // Boolean values arrive cast to int32.
  AddMoments<int32_t>(r, arrow::boolean());
  AddMoments<float>(r, arrow::float32());
  AddMoments<double>(r, arrow::float64());
}

}  // namespace internal
}  // namespace zelk
