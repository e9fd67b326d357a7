// Dispatch of the two-key grouping and merge by the pair of key types.
#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zelk/groupby/native/twokey.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {

namespace {

// Calls fn.template Run<A, B>() for the type pair (both among int32, int64,
// float and double: any other id is taken as double).
template <typename Fn>
auto DispatchPair(arrow::Type::type a, arrow::Type::type b, Fn& fn) {
  // The set leaves out double because the fallback lambdas supply it. Callers therefore have to
  // reject unsupported types first, or such a column would be read as doubles.
  constexpr TypeSet<int32_t, int64_t, float> kNarrower{};
  // Resolves the first key, then the second with A already fixed. The tag arguments matter only
  // for their type: int32 with double goes through second(int32_t{}) and run(double{}) to
  // Run<int32_t, double>.
  auto second = [&](auto tagA) {
    using A = decltype(tagA);
    auto run = [&](auto tagB) { return fn.template Run<A, decltype(tagB)>(); };
    return DispatchByType(b, kNarrower, run, [&] { return run(double{}); });
  };
  return DispatchByType(a, kNarrower, second, [&] { return second(double{}); });
}

// Holds references only, so it must not outlive the dispatch call it is built for. Run has the
// same return type for every pair, which lets all dispatch branches share one result type.
struct GroupingCall {
  const GroupByColumns& keys;
  const GroupByAggregateOptions& options;
  template <typename A, typename B>
  arrow::Result<GroupingResult> Run() {
    return groupingDoubleKeys<A, B>(keys, options);
  }
};

struct MergeCall {
  const std::vector<KeyTable>& sliceKeys;
  const GroupByAggregateOptions& options;
  bool parallel;
  template <typename A, typename B>
  arrow::Result<MergeKeysResult> Run() {
    return mergeDoubleKeySlices<A, B>(sliceKeys, options, parallel);
  }
};

arrow::Status UnsupportedPair(const arrow::DataType& a, const arrow::DataType& b) {
  return arrow::Status::NotImplemented("Unsupported data type pairs: ", a.ToString(), ",",
                                       b.ToString());
}

}  // namespace

arrow::Result<GroupingResult> groupingTwoKeys(const GroupByColumns& keys,
                                              const GroupByAggregateOptions& options) {
  const auto& a = *keys[0]->type();
  const auto& b = *keys[1]->type();
  // Has to come before DispatchPair, which cannot report an unknown id itself.
  if (!IsInTypeSet(a, kFastNumeric) || !IsInTypeSet(b, kFastNumeric)) return UnsupportedPair(a, b);
  GroupingCall call{keys, options};
  return DispatchPair(a.id(), b.id(), call);
}

arrow::Result<MergeKeysResult> mergeTwoKeySlices(const std::vector<KeyTable>& sliceKeys,
                                                 const GroupByAggregateOptions& options,
                                                 bool parallel) {
  // Needs at least one slice with two key columns. The types of slice 0 stand for all slices, so
  // every table must have the same pair of types.
  const auto& a = *sliceKeys[0][0]->type;
  const auto& b = *sliceKeys[0][1]->type;
  if (!IsInTypeSet(a, kFastNumeric) || !IsInTypeSet(b, kFastNumeric)) return UnsupportedPair(a, b);
  MergeCall call{sliceKeys, options, parallel};
  return DispatchPair(a.id(), b.id(), call);
}

}  // namespace internal
}  // namespace zelk
