// utf8 min, max, first and last kernels. Strings compare byte-wise as
// unsigned bytes (a prefix is smaller), so "B" < "a" and bytes >= 128 come
// after ASCII.
#include <arrow/array/builder_binary.h>

#include "zelk/groupby/aggregates/kernel_internal.h"

namespace zelk {
namespace internal {
namespace {

using FunctionOptionsPtr = std::shared_ptr<arrow::compute::FunctionOptions>;

// Folding rules over views; `seen` tells whether the group already holds one.
// std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
struct reduceMin {
  void operator()(std::string_view& held, bool seen, std::string_view v) const {
    if (!seen || v < held) held = v;
  }
};
struct reduceMax {
  void operator()(std::string_view& held, bool seen, std::string_view v) const {
    if (!seen || held < v) held = v;
  }
};
struct reduceFirst {
  void operator()(std::string_view& held, bool seen, std::string_view v) const {
    if (!seen) held = v;
  }
};
struct reduceLast {
  void operator()(std::string_view& held, bool, std::string_view v) const { held = v; }
};

// Keeps one view per group into the inputs (which the caller keeps alive) and
// copies each group's string once, into the result.
template <typename Op>
KernelResult reduceString(const std::vector<ArrayMapping>& mappings, int64_t num_groups,
                          bool dropna) {
  std::vector<std::string_view> held(static_cast<size_t>(num_groups));
  std::vector<uint8_t> seen(static_cast<size_t>(num_groups), 0);
  const Op op;
  for (const auto& m : mappings) {
    visitStringArray(*m.values, m.grouper, dropna, [&](int64_t g, std::string_view v) {
      op(held[g], seen[g] != 0, v);
      seen[g] = 1;
    });
  }
  arrow::StringBuilder builder(zelk::internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(num_groups));
  int64_t bytes = 0;
  for (int64_t g = 0; g < num_groups; ++g) {
    if (seen[g]) bytes += static_cast<int64_t>(held[g].size());
  }
  ARROW_RETURN_NOT_OK(builder.ReserveData(bytes));
  for (int64_t g = 0; g < num_groups; ++g) {
    if (seen[g]) {
      ARROW_RETURN_NOT_OK(builder.Append(held[g]));
    } else {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
    }
  }
  std::shared_ptr<arrow::ArrayData> out;
  ARROW_RETURN_NOT_OK(builder.FinishInternal(&out));
  return out;
}

template <typename Op>
KernelResult aggregateString(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                             const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, arrow::Type::STRING, "group-by string aggregate"));
  return reduceString<Op>(mappings, SliceGroupCount(mappings), options.dropna);
}

template <typename Op>
KernelResult mergeString(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                         const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(
      CheckStates(partials, num_groups, arrow::Type::STRING, 2, "group-by string merge"));
  return reduceString<Op>(partials, num_groups, /*dropna=*/false);
}

}  // namespace

void AddStringKernels(KernelRegistry& r) {
  const auto type = arrow::utf8();
  r.Add("hash_first", type, aggregateString<reduceFirst>, mergeString<reduceFirst>, {});
  r.Add("hash_last", type, aggregateString<reduceLast>, mergeString<reduceLast>, {});
  r.Add("hash_max", type, aggregateString<reduceMax>, mergeString<reduceMax>, {});
  r.Add("hash_min", type, aggregateString<reduceMin>, mergeString<reduceMin>, {});
}

}  // namespace internal
}  // namespace zelk
