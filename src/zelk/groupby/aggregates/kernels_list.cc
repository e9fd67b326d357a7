// The list state shared by "hash_list", "hash_approximate_median" and
// "hash_count_distinct": its aggregate (a counting sort of a slice's rows by
// group), its merge (a counting sort of whole lists) and the three finalizers.
//
// List state: an array of the value type T, length n (groups), buffers
// {none, n + 1 int32 offsets}, one child holding the values, of length the
// number of rows that went in (slots after offsets[n] are unused). Null values
// keep their slots. Offsets are 32-bit, so a state holds at most 2^31 - 1
// slots; larger inputs are refused with NotImplemented.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/util/bitmap_ops.h>

#include "zelk/groupby/aggregates/kernel_internal.h"
#include "zelk/groupby/aggregates/select_kth.h"
#include "zelk/parallel.h"

namespace zelk {
namespace internal {
namespace {

using FunctionOptionsPtr = std::shared_ptr<arrow::compute::FunctionOptions>;
using arrow::bit_util::GetBit;
using arrow::bit_util::SetBit;

constexpr int64_t kMaxListSlots = std::numeric_limits<int32_t>::max();

arrow::Status CheckSlotCount(int64_t slots) {
  if (slots > kMaxListSlots) {
    return arrow::Status::NotImplemented("group-by list state of ", slots,
                                         " values exceeds 2147483647");
  }
  return arrow::Status::OK();
}

// A child whose validity bitmap must be read: it has one and its null count
// is not known to be 0.
bool ChildHasNulls(const arrow::ArrayData& child) {
  return child.buffers[0] != nullptr && child.null_count.load() != 0;
}

template <typename T>
class NumericListBuilder : public NumericGroupBuilder<T> {
  using Base = NumericGroupBuilder<T>;

 public:
  NumericListBuilder(int64_t num_groups, int64_t value_count, bool all_valid)
      : Base(num_groups, all_valid), value_count(value_count) {}

  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(offsets_builder.Resize((this->num_groups + 1) * 4, true));
    ARROW_RETURN_NOT_OK(this->values.Resize(value_count * static_cast<int64_t>(sizeof(T)), true));
    if (!this->all_valid) ARROW_RETURN_NOT_OK(this->validity.Append(value_count, false));
    return arrow::Status::OK();
  }

  int32_t* offsets() { return offsets_builder.mutable_data_as<int32_t>(); }

  KernelResult Finish() {
    ARROW_ASSIGN_OR_RAISE(auto offsets_buffer,
                          FinishWritten(offsets_builder, (this->num_groups + 1) * 4));
    ARROW_ASSIGN_OR_RAISE(
        auto values_buffer,
        FinishWritten(this->values, value_count * static_cast<int64_t>(sizeof(T))));
    std::shared_ptr<arrow::Buffer> bitmap;
    if (!this->all_valid) ARROW_RETURN_NOT_OK(this->validity.Finish(&bitmap, true));
    auto child = arrow::ArrayData::Make(TypeOf<T>(), value_count,
                                        {std::move(bitmap), std::move(values_buffer)},
                                        arrow::kUnknownNullCount, 0);
    auto state =
        arrow::ArrayData::Make(TypeOf<T>(), this->num_groups, {nullptr, std::move(offsets_buffer)},
                               arrow::kUnknownNullCount, 0);
    state->child_data.push_back(std::move(child));
    return state;
  }

  int64_t value_count;
  arrow::BufferBuilder offsets_builder{zelk::internal::KernelMemoryPool()};
};

// Slots of rows that belong to no group stay unused; they get defined bytes.
template <typename T>
void ZeroUnusedSlots(T* slots, int64_t used, int64_t total) {
  if (used < total) std::memset(slots + used, 0, static_cast<size_t>(total - used) * sizeof(T));
}

// Offsets hold counts at [g + 1]; turns them into each group's first slot.
void ExclusiveRunningSum(int32_t* offsets, int64_t n) {
  int64_t run = 0;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t count = offsets[k];
    offsets[k] = static_cast<int32_t>(run);
    run += count;
  }
}

// Parts of ceil(n / k) consecutive groups, k the pool capacity with threads
// (1 without); fn(part, begin, end) per non-empty part, as pool tasks with
// threads.
int64_t PartCount(bool use_threads) { return use_threads ? GetPoolCapacity() : 1; }

arrow::Status ForEachPart(int64_t n, int64_t k, bool use_threads,
                          const std::function<arrow::Status(int64_t, int64_t, int64_t)>& fn) {
  const int64_t c = (n + k - 1) / k;
  auto part = [&](int64_t p) -> arrow::Status {
    const int64_t b = p * c;
    const int64_t e = std::min(n, b + c);
    if (b >= e) return arrow::Status::OK();
    return fn(p, b, e);
  };
  return RunTasks(use_threads && k > 1, k, part);
}

// ---------------------------------------------------------------------------
// Aggregate: the slice's rows sorted by group, row order kept within a group.
// ---------------------------------------------------------------------------
template <typename T>
KernelResult makeList(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                      const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, TypeIdOf<T>(), "group-by list"));
  const int64_t n = SliceGroupCount(mappings);
  int64_t total = 0;
  bool has_nulls = false;
  for (const auto& m : mappings) {
    total += m.values->length;
    has_nulls = has_nulls || ChildHasNulls(*m.values);
  }
  ARROW_RETURN_NOT_OK(CheckSlotCount(total));
  NumericListBuilder<T> builder(n, total, /*all_valid=*/!has_nulls);
  ARROW_RETURN_NOT_OK(builder.Init());
  int32_t* off = builder.offsets();
  std::fill(off, off + n + 1, 0);

  for (const auto& m : mappings) {
    if (m.values->length == 0) continue;
    auto count = [off](int64_t g, std::nullptr_t) { ++off[g + 1]; };
    visitArrayHelperImpl(m.grouper, options.dropna, count, [&](auto&& index, auto&& cb) {
      for (int64_t r = 0; r < m.values->length; ++r) cb(index(r), nullptr);
    });
  }
  ExclusiveRunningSum(off, n);

  T* slots = builder.value_data();
  uint8_t* slot_valid = builder.validity_data();
  auto noop = [](int64_t, std::nullptr_t) {};
  for (const auto& m : mappings) {
    const auto& a = *m.values;
    if (a.length == 0) continue;
    const T* v = a.GetValues<T>(1);
    if (!has_nulls) {
      visitArrayHelperImpl(m.grouper, options.dropna, noop, [&](auto&& index, auto&&) {
        for (int64_t r = 0; r < a.length; ++r) {
          const int64_t g = index(r);
          if (g < 0) continue;
          slots[off[g + 1]++] = v[r];
        }
      });
    } else if (ChildHasNulls(a)) {
      const uint8_t* bits = a.buffers[0]->data();
      visitArrayHelperImpl(m.grouper, options.dropna, noop, [&](auto&& index, auto&&) {
        for (int64_t r = 0; r < a.length; ++r) {
          const int64_t g = index(r);
          if (g < 0) continue;
          const int32_t pos = off[g + 1]++;
          slots[pos] = v[r];
          if (GetBit(bits, a.offset + r)) SetBit(slot_valid, pos);
        }
      });
    } else {
      visitArrayHelperImpl(m.grouper, options.dropna, noop, [&](auto&& index, auto&&) {
        for (int64_t r = 0; r < a.length; ++r) {
          const int64_t g = index(r);
          if (g < 0) continue;
          const int32_t pos = off[g + 1]++;
          slots[pos] = v[r];
          SetBit(slot_valid, pos);
        }
      });
    }
  }
  ZeroUnusedSlots(slots, off[n], total);
  return builder.Finish();
}

// ---------------------------------------------------------------------------
// Merge: the lists of all slice groups mapped to global group g, in slice
// order.
// ---------------------------------------------------------------------------
arrow::Status CheckListStates(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                              arrow::Type::type id) {
  ARROW_RETURN_NOT_OK(CheckStates(partials, num_groups, id, 2, "group-by list merge"));
  for (const auto& p : partials) {
    const auto& st = *p.values;
    if (st.child_data.size() != 1 || st.child_data[0] == nullptr ||
        st.child_data[0]->type == nullptr || st.child_data[0]->type->id() != id ||
        st.child_data[0]->buffers.size() < 2 ||
        (st.child_data[0]->length > 0 && st.child_data[0]->buffers[1] == nullptr)) {
      return arrow::Status::Invalid("group-by list merge: not a list state");
    }
  }
  return arrow::Status::OK();
}

template <typename T>
KernelResult mergeList(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                       const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckListStates(partials, num_groups, TypeIdOf<T>()));
  const int64_t n = num_groups;
  int64_t total = 0;
  bool has_nulls = false;
  for (const auto& p : partials) {
    total += p.values->child_data[0]->length;
    has_nulls = has_nulls || ChildHasNulls(*p.values->child_data[0]);
  }
  ARROW_RETURN_NOT_OK(CheckSlotCount(total));
  NumericListBuilder<T> builder(n, total, /*all_valid=*/!has_nulls);
  ARROW_RETURN_NOT_OK(builder.Init());
  int32_t* off = builder.offsets();
  std::fill(off, off + n + 1, 0);

  // The global groups' slots are reached in random order: the loops below
  // prefetch the cursor (and the slot) of an entry some entries ahead.
  constexpr int64_t kAhead = 16;
  for (const auto& p : partials) {
    const int32_t* o = p.values->GetValues<int32_t>(1);
    const int64_t m = p.values->length;
    ForEachRemappedWithLookahead(p.grouper, m, [&](int64_t i, int64_t g, auto&& at) {
      if (i + kAhead < m) __builtin_prefetch(off + at(i + kAhead) + 1, 1);
      off[g + 1] += o[i + 1] - o[i];
    });
  }
  ExclusiveRunningSum(off, n);

  // Each part moves the lists of its own groups: disjoint cursors and slots.
  T* slots = builder.value_data();
  ARROW_RETURN_NOT_OK(ForEachPart(
      n, PartCount(options.use_threads), options.use_threads, [&](int64_t, int64_t b, int64_t e) {
        const uint64_t width = static_cast<uint64_t>(e - b);
        auto mine = [b, width](int64_t g) { return static_cast<uint64_t>(g - b) < width; };
        for (const auto& p : partials) {
          const int32_t* o = p.values->GetValues<int32_t>(1);
          const T* w = p.values->child_data[0]->GetValues<T>(1);
          const int64_t m = p.values->length;
          ForEachRemappedWithLookahead(p.grouper, m, [&](int64_t i, int64_t g, auto&& at) {
            if (i + kAhead < m) {
              const int64_t far = at(i + kAhead);
              if (mine(far)) __builtin_prefetch(off + far + 1, 1);
              const int64_t near = at(i + kAhead / 2);
              if (mine(near)) __builtin_prefetch(slots + off[near + 1], 1);
            }
            if (!mine(g)) return;
            const int32_t len = o[i + 1] - o[i];
            const int32_t pos = off[g + 1];
            if (len == 1) {
              slots[pos] = w[o[i]];
            } else if (len > 1) {
              std::memcpy(slots + pos, w + o[i], static_cast<size_t>(len) * sizeof(T));
            }
            off[g + 1] = pos + len;
          });
        }
        return arrow::Status::OK();
      }));
  ZeroUnusedSlots(slots, off[n], total);

  if (has_nulls) {
    for (int64_t k = n; k >= 1; --k) off[k] = off[k - 1];
    uint8_t* dst = builder.validity_data();
    for (const auto& p : partials) {
      const int32_t* o = p.values->GetValues<int32_t>(1);
      const auto& child = *p.values->child_data[0];
      const bool nulls = ChildHasNulls(child);
      ForEachRemapped(p.grouper, p.values->length, [&](int64_t i, int64_t g) {
        const int32_t len = o[i + 1] - o[i];
        if (len <= 0) return;
        if (nulls) {
          arrow::internal::CopyBitmap(child.buffers[0]->data(), child.offset + o[i], len, dst,
                                      off[g + 1]);
        } else {
          arrow::bit_util::SetBitmap(dst, off[g + 1], len);
        }
        off[g + 1] += len;
      });
    }
  }
  return builder.Finish();
}

// ---------------------------------------------------------------------------
// Finalizers
// ---------------------------------------------------------------------------
arrow::Status CheckListState(const std::shared_ptr<arrow::ArrayData>& state, arrow::Type::type id,
                             const char* kernel) {
  if (state == nullptr || state->type == nullptr || state->type->id() != id ||
      state->buffers.size() < 2 || state->buffers[1] == nullptr || state->child_data.size() != 1 ||
      state->child_data[0] == nullptr || state->child_data[0]->type == nullptr ||
      state->child_data[0]->type->id() != id || state->child_data[0]->buffers.size() < 2) {
    return arrow::Status::Invalid(kernel, ": not a list state");
  }
  return arrow::Status::OK();
}

template <typename T>
KernelResult finalizeList(const std::shared_ptr<arrow::ArrayData>& state,
                          const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckListState(state, TypeIdOf<T>(), "group-by list finalize"));
  auto out =
      arrow::ArrayData::Make(arrow::list(state->type), state->length, {nullptr, state->buffers[1]},
                             arrow::kUnknownNullCount, state->offset);
  out->child_data.push_back(state->child_data[0]);
  return out;
}

// Calls fn(g, values) for every group of [b, e) with the group's values that
// count: valid and, for floating point, not NaN. `scratch` is reused.
template <typename T, typename Fn>
void ForEachGroupValues(const arrow::ArrayData& state, int64_t b, int64_t e,
                        std::vector<T>& scratch, Fn&& fn) {
  const int32_t* o = state.GetValues<int32_t>(1);
  const auto& child = *state.child_data[0];
  const T* w = child.GetValues<T>(1);
  const uint8_t* bits = ChildHasNulls(child) ? child.buffers[0]->data() : nullptr;
  for (int64_t g = b; g < e; ++g) {
    scratch.clear();
    for (int32_t j = o[g]; j < o[g + 1]; ++j) {
      if (bits != nullptr && !GetBit(bits, child.offset + j)) continue;
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(w[j])) continue;
      }
      scratch.push_back(w[j]);
    }
    fn(g, scratch);
  }
}

// The exact median of every group's values as float64; a group without a
// value is null. NaN values are skipped, as missing values are. Each group's
// values that count are moved to the front of its own slots (the state is
// not used afterwards) and the middle one or two are selected there.
template <typename T>
KernelResult finalizeMedian(const std::shared_ptr<arrow::ArrayData>& state,
                            const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckListState(state, TypeIdOf<T>(), "group-by median finalize"));
  const int64_t n = state->length;
  NumericGroupBuilder<double> builder(n, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  double* out = builder.value_data();
  const auto& child = *state->child_data[0];
  std::shared_ptr<arrow::Buffer> slots = child.buffers[1];
  if (slots != nullptr && !slots->is_mutable()) {
    ARROW_ASSIGN_OR_RAISE(slots, slots->CopySlice(0, slots->size(), KernelMemoryPool()));
  }
  T* w = slots != nullptr ? reinterpret_cast<T*>(slots->mutable_data()) + child.offset : nullptr;
  const int32_t* o = state->GetValues<int32_t>(1);
  const uint8_t* bits = ChildHasNulls(child) ? child.buffers[0]->data() : nullptr;
  // The groups without a value, per part; applied after every part is done.
  const int64_t k = PartCount(options.use_threads);
  std::vector<std::vector<int64_t>> null_groups(static_cast<size_t>(k));
  ARROW_RETURN_NOT_OK(ForEachPart(n, k, options.use_threads, [&](int64_t p, int64_t b, int64_t e) {
    auto& nulls = null_groups[static_cast<size_t>(p)];
    for (int64_t g = b; g < e; ++g) {
      T* v = w + o[g];
      const int64_t size = o[g + 1] - o[g];
      int64_t m = 0;
      if (bits != nullptr) {
        for (int64_t i = 0; i < size; ++i) {
          const T x = v[i];
          bool keep = GetBit(bits, child.offset + o[g] + i);
          if constexpr (std::is_floating_point_v<T>) keep = keep && !std::isnan(x);
          v[m] = x;
          m += keep ? 1 : 0;
        }
      } else if constexpr (std::is_floating_point_v<T>) {
        for (int64_t i = 0; i < size; ++i) {
          const T x = v[i];
          v[m] = x;
          m += std::isnan(x) ? 0 : 1;
        }
      } else {
        m = size;
      }
      if (m == 0) {
        nulls.push_back(g);
        continue;
      }
      out[g] = zelk::MedianInPlace(v, m);
    }
    return arrow::Status::OK();
  }));
  for (const auto& part : null_groups) {
    if (part.empty()) continue;
    ARROW_RETURN_NOT_OK(builder.SwitchToBitmap());
    for (int64_t g : part) arrow::bit_util::ClearBit(builder.validity_data(), g);
  }
  return builder.Finish();
}

// The number of distinct values of every group as int64 (nulls and NaN are
// not counted; -0.0 and 0.0 are one value).
template <typename T>
KernelResult finalizeNunique(const std::shared_ptr<arrow::ArrayData>& state,
                             const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckListState(state, TypeIdOf<T>(), "group-by nunique finalize"));
  const int64_t n = state->length;
  NumericGroupBuilder<int64_t> builder(n, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* out = builder.value_data();
  ARROW_RETURN_NOT_OK(ForEachPart(
      n, PartCount(options.use_threads), options.use_threads, [&](int64_t, int64_t b, int64_t e) {
        std::vector<T> scratch;
        ForEachGroupValues<T>(*state, b, e, scratch, [&](int64_t g, std::vector<T>& v) {
          if (v.size() <= 1) {
            out[g] = static_cast<int64_t>(v.size());
            return;
          }
          std::sort(v.begin(), v.end());
          int64_t distinct = 1;
          for (size_t i = 1; i < v.size(); ++i) distinct += (v[i - 1] < v[i]) ? 1 : 0;
          out[g] = distinct;
        });
        return arrow::Status::OK();
      }));
  return builder.Finish();
}

template <typename T>
void AddLists(KernelRegistry& r, const std::shared_ptr<arrow::DataType>& type, bool with_list) {
  if (with_list) {
    r.Add("hash_list", type, makeList<T>, mergeList<T>, finalizeList<T>);
    r.Add("hash_count_distinct", type, makeList<T>, mergeList<T>, finalizeNunique<T>);
  }
  r.Add("hash_approximate_median", type, makeList<T>, mergeList<T>, finalizeMedian<T>);
}

}  // namespace

void AddListKernels(KernelRegistry& r) {
  AddLists<int32_t>(r, arrow::int32(), true);
  AddLists<int64_t>(r, arrow::int64(), true);
  // Boolean values arrive cast to int32.
  AddLists<int32_t>(r, arrow::boolean(), false);
  AddLists<float>(r, arrow::float32(), true);
  AddLists<double>(r, arrow::float64(), true);
}

}  // namespace internal
}  // namespace zelk
