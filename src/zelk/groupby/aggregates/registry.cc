// The registry of group-by aggregate kernels by function name and type id.
#include <arrow/type.h>

#include "zelk/groupby/aggregates/kernel_internal.h"

namespace zelk {
namespace internal {

// Maps a function name and an Arrow type id to one kernel record, and holds the input checks that
// kernels run before they read buffers. FindGroupByKernel fills the registry on its first call and
// afterwards only looks records up, answering nullptr for an unknown pair or a null type.
// CheckMappings and CheckStates both go through CheckOne for each mapping and stop at the first
// failing one; CheckStates adds the buffer layout that a partial state must have.
void KernelRegistry::Add(const std::string& function, const std::shared_ptr<arrow::DataType>& type,
                         AggregateKernelFn aggregate, MergeKernelFn merge,
                         FinalizeKernelFn finalize) {
  // The key is the type id alone, so types that differ only in a parameter, such as a timestamp's
  // unit, share a record. Adding the same pair again replaces the earlier record.
  kernels[function][type->id()] = std::make_shared<GroupByKernel>(
      GroupByKernel{std::move(aggregate), std::move(merge), std::move(finalize)});
}

std::shared_ptr<GroupByKernel> KernelRegistry::Find(const std::string& function,
                                                    arrow::Type::type id) const {
  auto by_name = kernels.find(function);
  if (by_name == kernels.end()) return nullptr;
  auto by_type = by_name->second.find(id);
  if (by_type == by_name->second.end()) return nullptr;
  return by_type->second;
}

std::shared_ptr<KernelRegistry> CreateKernelRegistry() {
  auto registry = std::make_shared<KernelRegistry>();
  AddNumericKernels(*registry);
  AddStringKernels(*registry);
  AddFloatKernels(*registry);
  AddListKernels(*registry);
  AddCorrelationKernels(*registry);
  return registry;
}

std::shared_ptr<GroupByKernel> FindGroupByKernel(const std::string& function,
                                                 std::shared_ptr<arrow::DataType> type) {
  // The language initializes a local static once even when threads race to this line; later calls
  // only read the registry.
  static const std::shared_ptr<KernelRegistry> registry = CreateKernelRegistry();
  if (type == nullptr) return nullptr;
  return registry->Find(function, type->id());
}

namespace {

arrow::Status CheckOne(const ArrayMapping& m, arrow::Type::type expected, const char* kernel) {
  if (m.values == nullptr || m.values->type == nullptr) {
    return arrow::Status::Invalid(kernel, ": mapping without values");
  }
  if (m.grouper.numGroups < 0) return arrow::Status::Invalid(kernel, ": negative group count");
  if (m.values->type->id() != expected) {
    return arrow::Status::Invalid(kernel, ": expects values of type ",
                                  arrow::internal::ToString(expected), ", got ",
                                  m.values->type->ToString());
  }
  // A slice without rows passes with no group ids at all, but only after its type and group count
  // were checked.
  if (m.values->length == 0) return arrow::Status::OK();
  const auto& ids = m.grouper.groupIds;
  if (ids == nullptr || ids->type == nullptr ||
      (ids->type->id() != arrow::Type::INT64 && ids->type->id() != arrow::Type::INT32) ||
      ids->buffers.size() < 2 || ids->buffers[1] == nullptr) {
    return arrow::Status::Invalid(kernel, ": group ids must be an int32 or int64 array");
  }
  // Ids may outnumber the rows, but not the reverse: 3 ids for 4 rows are refused.
  if (ids->length < m.values->length) {
    return arrow::Status::Invalid(kernel, ": ", ids->length, " group ids for ", m.values->length,
                                  " rows");
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Status CheckMappings(const std::vector<ArrayMapping>& mappings, arrow::Type::type expected,
                            const char* kernel) {
  for (const auto& m : mappings) ARROW_RETURN_NOT_OK(CheckOne(m, expected, kernel));
  return arrow::Status::OK();
}

arrow::Status CheckStates(const std::vector<ArrayMapping>& mappings, int64_t num_groups,
                          arrow::Type::type expected, size_t min_buffers, const char* kernel) {
  if (num_groups < 0) return arrow::Status::Invalid(kernel, ": negative group count");
  for (const auto& m : mappings) {
    ARROW_RETURN_NOT_OK(CheckOne(m, expected, kernel));
    const auto& b = m.values->buffers;
    // The size test comes first so that the indexing stays in range, which needs min_buffers of at
    // least 2. buffers[0], the validity bitmap, may be null, as Arrow allows when no value is
    // missing.
    if (m.values->length > 0 && (b.size() < min_buffers || b[1] == nullptr ||
                                 (min_buffers > 2 && b[min_buffers - 1] == nullptr))) {
      return arrow::Status::Invalid(kernel, ": not a partial state of this aggregate");
    }
  }
  return arrow::Status::OK();
}

}  // namespace internal
}  // namespace zelk
