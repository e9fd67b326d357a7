// Dispatch of the two-key grouping and merge by the pair of key types.
#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zelk/groupby/native/twokey.h"

namespace zelk {
namespace internal {

namespace {

bool IsPairKeyType(arrow::Type::type id) {
  return id == arrow::Type::INT32 || id == arrow::Type::INT64 || id == arrow::Type::FLOAT ||
         id == arrow::Type::DOUBLE;
}

template <typename T>
struct Tag {
  using type = T;
};

// Calls fn.template Run<A, B>() for the type pair (both among int32, int64,
// float and double).
template <typename Fn>
auto DispatchPair(arrow::Type::type a, arrow::Type::type b, Fn& fn) {
  auto second = [&](auto tagA) {
    using A = typename decltype(tagA)::type;
    switch (b) {
      case arrow::Type::INT32:
        return fn.template Run<A, int32_t>();
      case arrow::Type::INT64:
        return fn.template Run<A, int64_t>();
      case arrow::Type::FLOAT:
        return fn.template Run<A, float>();
      default:
        return fn.template Run<A, double>();
    }
  };
  switch (a) {
    case arrow::Type::INT32:
      return second(Tag<int32_t>{});
    case arrow::Type::INT64:
      return second(Tag<int64_t>{});
    case arrow::Type::FLOAT:
      return second(Tag<float>{});
    default:
      return second(Tag<double>{});
  }
}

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
  if (!IsPairKeyType(a.id()) || !IsPairKeyType(b.id())) return UnsupportedPair(a, b);
  GroupingCall call{keys, options};
  return DispatchPair(a.id(), b.id(), call);
}

arrow::Result<MergeKeysResult> mergeTwoKeySlices(const std::vector<KeyTable>& sliceKeys,
                                                 const GroupByAggregateOptions& options,
                                                 bool parallel) {
  const auto& a = *sliceKeys[0][0]->type;
  const auto& b = *sliceKeys[0][1]->type;
  if (!IsPairKeyType(a.id()) || !IsPairKeyType(b.id())) return UnsupportedPair(a, b);
  MergeCall call{sliceKeys, options, parallel};
  return DispatchPair(a.id(), b.id(), call);
}

}  // namespace internal
}  // namespace zelk
