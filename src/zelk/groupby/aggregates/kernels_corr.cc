// "hash_corr": the Pearson correlation of two columns per group, in one pass
// over the rows of each slice. The value column is a struct of the two
// columns (int32, int64, float32 or float64 each); a row takes part when both
// sides are valid and neither is NaN.
//
// Partial state (one per slice): an array of the struct type, length n
// (groups), buffers {none, n * 8 doubles}; group g holds at 8 g: the count
// of pairs, the two means, the two sums of squared deviations and the sum of
// cross deviations (the rest unused). A slice computes them in two passes
// over its rows, with every group's first pair as the origin, so that a
// constant side gives deviations of exactly 0. States merge pairwise in slice
// order (count-weighted shift of the means), so the bits of a result depend
// on the slice bounds only. The result is float64: null for a group whose
// sums of squares are not both positive (fewer than two pairs, a constant
// side, an infinite value).
#include <cmath>
#include <cstring>

#include "zelk/groupby/aggregates/kernel_internal.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {
namespace {

using FunctionOptionsPtr = std::shared_ptr<arrow::compute::FunctionOptions>;
using arrow::bit_util::GetBit;

constexpr int64_t kStride = 8;  // doubles per group in a state
// Slots of a group's state.
constexpr int kCount = 0, kMeanX = 1, kMeanY = 2, kSxx = 3, kSyy = 4, kSxy = 5;
// Slots of the slice accumulator before the means are known.
constexpr int kOriginX = 6, kOriginY = 7;

arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> StateBuffer(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(
                                         n * kStride * static_cast<int64_t>(sizeof(double)),
                                         zelk::internal::KernelMemoryPool()));
  if (n > 0) std::memset(buffer->mutable_data(), 0, static_cast<size_t>(buffer->size()));
  return std::shared_ptr<arrow::ResizableBuffer>(std::move(buffer));
}

arrow::Status CheckPairs(const arrow::ArrayData& a) {
  if (a.child_data.size() != 2 || a.child_data[0] == nullptr || a.child_data[1] == nullptr ||
      a.child_data[0]->buffers.size() < 2 || a.child_data[1]->buffers.size() < 2) {
    return arrow::Status::Invalid("group-by correlation: values are not a struct of two columns");
  }
  return arrow::Status::OK();
}

// The rows of one chunk whose pair counts: fn(row, x, y) in row order, with
// `index` giving the row's group (negative: no group).
template <typename TX, typename TY, typename Index, typename Fn>
void ForEachPair(const arrow::ArrayData& a, Index&& index, Fn&& fn) {
  const auto& cx = *a.child_data[0];
  const auto& cy = *a.child_data[1];
  const TX* xv = cx.GetValues<TX>(1) + a.offset;
  const TY* yv = cy.GetValues<TY>(1) + a.offset;
  const uint8_t* xb = cx.buffers[0] && cx.null_count.load() != 0 ? cx.buffers[0]->data() : nullptr;
  const uint8_t* yb = cy.buffers[0] && cy.null_count.load() != 0 ? cy.buffers[0]->data() : nullptr;
  const uint8_t* sb = a.buffers.size() > 0 && a.buffers[0] && a.null_count.load() != 0
                          ? a.buffers[0]->data()
                          : nullptr;
  const int64_t len = a.length;
  if (xb == nullptr && yb == nullptr && sb == nullptr) {
    for (int64_t r = 0; r < len; ++r) {
      const int64_t g = index(r);
      if (g < 0) continue;
      const double x = static_cast<double>(xv[r]), y = static_cast<double>(yv[r]);
      if constexpr (std::is_floating_point_v<TX> || std::is_floating_point_v<TY>) {
        if (std::isnan(x) || std::isnan(y)) continue;
      }
      fn(g, x, y);
    }
    return;
  }
  for (int64_t r = 0; r < len; ++r) {
    const int64_t g = index(r);
    if (g < 0) continue;
    if (xb != nullptr && !GetBit(xb, cx.offset + a.offset + r)) continue;
    if (yb != nullptr && !GetBit(yb, cy.offset + a.offset + r)) continue;
    if (sb != nullptr && !GetBit(sb, a.offset + r)) continue;
    const double x = static_cast<double>(xv[r]), y = static_cast<double>(yv[r]);
    if (std::isnan(x) || std::isnan(y)) continue;
    fn(g, x, y);
  }
}

// Calls fn(index, cb) as the slice visitors do: index(row) is the row's
// group, negative for a row that belongs to none.
template <typename Walk>
void WithIndex(const TargetGrouper& grouper, bool dropna, Walk&& walk) {
  auto noop = [](int64_t, std::nullptr_t) {};
  visitArrayHelperImpl(grouper, dropna, noop, [&](auto&& index, auto&&) { walk(index); });
}

template <typename TX, typename TY>
KernelResult AggregateSlice(const std::vector<ArrayMapping>& mappings, int64_t n,
                            const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, StateBuffer(n));
  double* s = reinterpret_cast<double*>(buffer->mutable_data());
  // Pass 1: counts, origins and sums of the shifted values.
  for (const auto& m : mappings) {
    if (m.values->length == 0) continue;
    WithIndex(m.grouper, options.dropna, [&](auto&& index) {
      ForEachPair<TX, TY>(*m.values, index, [s](int64_t g, double x, double y) {
        double* a = s + g * kStride;
        if (a[kCount] == 0) {
          a[kOriginX] = x;
          a[kOriginY] = y;
        }
        a[kCount] += 1;
        a[kMeanX] += x - a[kOriginX];
        a[kMeanY] += y - a[kOriginY];
      });
    });
  }
  for (int64_t g = 0; g < n; ++g) {
    double* a = s + g * kStride;
    if (a[kCount] == 0) continue;
    a[kMeanX] = a[kMeanX] / a[kCount];
    a[kMeanY] = a[kMeanY] / a[kCount];
  }
  // Pass 2: deviations from the shifted means.
  for (const auto& m : mappings) {
    if (m.values->length == 0) continue;
    WithIndex(m.grouper, options.dropna, [&](auto&& index) {
      ForEachPair<TX, TY>(*m.values, index, [s](int64_t g, double x, double y) {
        double* a = s + g * kStride;
        const double dx = (x - a[kOriginX]) - a[kMeanX];
        const double dy = (y - a[kOriginY]) - a[kMeanY];
        a[kSxx] = dx * dx + a[kSxx];
        a[kSyy] = dy * dy + a[kSyy];
        a[kSxy] = dx * dy + a[kSxy];
      });
    });
  }
  for (int64_t g = 0; g < n; ++g) {
    double* a = s + g * kStride;
    if (a[kCount] == 0) continue;
    a[kMeanX] = a[kOriginX] + a[kMeanX];
    a[kMeanY] = a[kOriginY] + a[kMeanY];
  }
  return arrow::ArrayData::Make(mappings.front().values->type, n, {nullptr, std::move(buffer)}, 0,
                                0);
}

KernelResult aggregateCorr(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                           const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, arrow::Type::STRUCT, "group-by correlation"));
  if (mappings.empty()) return arrow::Status::Invalid("group-by correlation: no input");
  for (const auto& m : mappings) ARROW_RETURN_NOT_OK(CheckPairs(*m.values));
  const int64_t n = SliceGroupCount(mappings);
  const auto& first = *mappings.front().values;
  const auto x = first.child_data[0]->type->id();
  const auto y = first.child_data[1]->type->id();
  const auto unsupported = []() -> KernelResult {
    return arrow::Status::NotImplemented("group-by correlation: unsupported value type");
  };
  return DispatchByType(
      x, kFastNumeric,
      [&](auto tagX) {
        return DispatchByType(
            y, kFastNumeric,
            [&](auto tagY) -> KernelResult {
              return AggregateSlice<decltype(tagX), decltype(tagY)>(mappings, n, options);
            },
            unsupported);
      },
      unsupported);
}

arrow::Status CheckCorrState(const arrow::ArrayData& st) {
  if (st.type == nullptr || st.type->id() != arrow::Type::STRUCT || st.buffers.size() < 2 ||
      (st.length > 0 && (st.buffers[1] == nullptr ||
                         st.buffers[1]->size() < (st.offset + st.length) * kStride * 8))) {
    return arrow::Status::Invalid("group-by correlation: not a partial state of this aggregate");
  }
  return arrow::Status::OK();
}

KernelResult mergeCorr(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                       const GroupByAggregateOptions&) {
  if (num_groups < 0) return arrow::Status::Invalid("group-by correlation: negative group count");
  if (partials.empty()) return arrow::Status::Invalid("group-by correlation: nothing to merge");
  for (const auto& p : partials) {
    if (p.values == nullptr) return arrow::Status::Invalid("group-by correlation: no state");
    ARROW_RETURN_NOT_OK(CheckCorrState(*p.values));
  }
  ARROW_ASSIGN_OR_RAISE(auto buffer, StateBuffer(num_groups));
  double* out = reinterpret_cast<double*>(buffer->mutable_data());
  for (const auto& p : partials) {
    const auto& st = *p.values;
    const double* in = reinterpret_cast<const double*>(st.buffers[1]->data()) + st.offset * kStride;
    ForEachRemapped(p.grouper, st.length, [&](int64_t i, int64_t g) {
      const double* b = in + i * kStride;
      const double nb = b[kCount];
      if (nb == 0) return;
      double* a = out + g * kStride;
      const double na = a[kCount];
      if (na == 0) {
        std::memcpy(a, b, 6 * sizeof(double));
        return;
      }
      const double total = na + nb;
      const double dx = b[kMeanX] - a[kMeanX];
      const double dy = b[kMeanY] - a[kMeanY];
      const double share = nb / total;
      const double weight = (na * nb) / total;
      a[kSxx] = (a[kSxx] + b[kSxx]) + (dx * dx) * weight;
      a[kSyy] = (a[kSyy] + b[kSyy]) + (dy * dy) * weight;
      a[kSxy] = (a[kSxy] + b[kSxy]) + (dx * dy) * weight;
      a[kMeanX] = a[kMeanX] + dx * share;
      a[kMeanY] = a[kMeanY] + dy * share;
      a[kCount] = total;
    });
  }
  return arrow::ArrayData::Make(partials.front().values->type, num_groups,
                                {nullptr, std::move(buffer)}, 0, 0);
}

KernelResult finalizeCorr(const std::shared_ptr<arrow::ArrayData>& state,
                          const GroupByAggregateOptions&) {
  if (state == nullptr) return arrow::Status::Invalid("group-by correlation: no state");
  ARROW_RETURN_NOT_OK(CheckCorrState(*state));
  const int64_t n = state->length;
  NumericGroupBuilder<double> builder(n, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  double* out = builder.value_data();
  const double* in =
      n > 0 ? reinterpret_cast<const double*>(state->buffers[1]->data()) + state->offset * kStride
            : nullptr;
  bool anyNull = false;
  for (int64_t g = 0; g < n; ++g) {
    const double* a = in + g * kStride;
    const bool ok = a[kSxx] > 0 && a[kSyy] > 0;
    out[g] = ok ? a[kSxy] / std::sqrt(a[kSxx] * a[kSyy]) : 0.0;
    anyNull = anyNull || !ok;
  }
  if (anyNull) {
    ARROW_RETURN_NOT_OK(builder.SwitchToBitmap());
    for (int64_t g = 0; g < n; ++g) {
      const double* a = in + g * kStride;
      if (!(a[kSxx] > 0 && a[kSyy] > 0)) arrow::bit_util::ClearBit(builder.validity_data(), g);
    }
  }
  return builder.Finish();
}

}  // namespace

void AddCorrelationKernels(KernelRegistry& r) {
  r.Add("hash_corr",
        arrow::struct_({arrow::field("x", arrow::float64()), arrow::field("y", arrow::float64())}),
        aggregateCorr, mergeCorr, finalizeCorr);
}

}  // namespace internal
}  // namespace zelk
