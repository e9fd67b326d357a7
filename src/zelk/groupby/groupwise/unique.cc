// Distinct values of one column: dictionary and boolean columns by a scan,
// every other column by the group-by front door.
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/dictionary/dict.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/sort/sort.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

namespace {

// false, true, null: those present, in this order.
Result<std::shared_ptr<ChunkedArray>> UniqueBooleans(const ChunkedArray& column) {
  int64_t trues = 0;
  for (const auto& chunk : column.chunks()) {
    trues += static_cast<const arrow::BooleanArray&>(*chunk).true_count();
  }
  const int64_t nulls = column.null_count();
  const int64_t falses = column.length() - trues - nulls;
  arrow::BooleanBuilder builder;
  if (falses > 0) ARROW_RETURN_NOT_OK(builder.Append(false));
  if (trues > 0) ARROW_RETURN_NOT_OK(builder.Append(true));
  if (nulls > 0) ARROW_RETURN_NOT_OK(builder.AppendNull());
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  return std::make_shared<ChunkedArray>(std::move(array));
}

template <typename I>
void ScanFirstUse(const arrow::ArrayData& indices, int64_t dictLength, std::vector<char>& seen,
                  std::vector<int64_t>& order, int64_t& remaining, bool& nullSeen,
                  bool nullsToFind) {
  const I* v = indices.GetValues<I>(1);
  for (int64_t i = 0; i < indices.length && (remaining > 0 || (nullsToFind && !nullSeen)); ++i) {
    if (indices.IsNull(i)) {
      if (!nullSeen) {
        nullSeen = true;
        order.push_back(-1);
      }
      continue;
    }
    const int64_t code = static_cast<int64_t>(v[i]);
    if (code < 0 || code >= dictLength || seen[code]) continue;
    seen[code] = 1;
    order.push_back(code);
    --remaining;
  }
}

// The dictionary entries in order of their first use by a row (a null row as
// a null entry), each once.
Result<std::shared_ptr<arrow::Array>> UsedEntries(const std::shared_ptr<ChunkedArray>& column) {
  const auto& first = static_cast<const arrow::DictionaryArray&>(*column->chunk(0));
  const auto dictionary = first.dictionary();
  const int64_t D = dictionary->length();
  std::vector<char> seen(D, 0);
  std::vector<int64_t> order;
  int64_t remaining = D;
  bool nullSeen = false;
  const bool nullsToFind = column->null_count() > 0;
  for (const auto& chunk : column->chunks()) {
    if (remaining == 0 && (!nullsToFind || nullSeen)) break;
    const auto& indices = *static_cast<const arrow::DictionaryArray&>(*chunk).indices()->data();
    ARROW_RETURN_NOT_OK(DispatchByType(
        indices.type->id(), kInts,
        [&](auto tag) {
          ScanFirstUse<decltype(tag)>(indices, D, seen, order, remaining, nullSeen, nullsToFind);
          return Status::OK();
        },
        [&] {
          return Status::NotImplemented("dictionary index type ", indices.type->ToString());
        }));
  }
  arrow::Int64Builder take(zelk::internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(take.Reserve(static_cast<int64_t>(order.size())));
  for (int64_t code : order) {
    if (code < 0) {
      take.UnsafeAppendNull();
    } else {
      take.UnsafeAppend(code);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, take.Finish());
  ARROW_ASSIGN_OR_RAISE(auto taken, arrow::compute::Take(*dictionary, *positions,
                                                         arrow::compute::TakeOptions::Defaults(),
                                                         zelk::internal::KernelExecContext()));
  return taken;
}

// Below this many rows one hash pass on the calling thread is faster than
// the parallel group-by.
constexpr int64_t kSmallColumn = int64_t{1} << 20;

// The same answer from Arrow's hash "unique" (first appearance) over the
// column with NaN made null and -0.0 made +0.0, sorted when asked for.
Result<std::shared_ptr<ChunkedArray>> UniqueOfSmallColumn(
    const std::shared_ptr<ChunkedArray>& column, bool sort) {
  ARROW_ASSIGN_OR_RAISE(auto normal, internal::NormalizeFloatKey(column, false));
  arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool());
  ctx.set_use_threads(false);
  ARROW_ASSIGN_OR_RAISE(auto unique,
                        arrow::compute::CallFunction("unique", {arrow::Datum(normal)}, &ctx));
  auto values = unique.make_array();
  if (sort && values->length() > 1) {
    ARROW_ASSIGN_OR_RAISE(
        auto order, arrow::compute::SortIndices(
                        *values,
                        arrow::compute::ArraySortOptions(arrow::compute::SortOrder::Ascending,
                                                         arrow::compute::NullPlacement::AtEnd),
                        &ctx));
    ARROW_ASSIGN_OR_RAISE(
        auto taken,
        arrow::compute::Take(values, order, arrow::compute::TakeOptions::Defaults(), &ctx));
    values = taken.make_array();
  }
  return std::make_shared<ChunkedArray>(std::move(values));
}

}  // namespace

Result<std::shared_ptr<ChunkedArray>> get_unique_elements(std::shared_ptr<ChunkedArray> column,
                                                          bool sort) {
  if (column == nullptr) return Status::Invalid("get_unique_elements: no column");
  const auto& type = column->type();
  if (column->length() == 0) {
    auto valueType = type->id() == arrow::Type::DICTIONARY
                         ? static_cast<const arrow::DictionaryType&>(*type).value_type()
                         : type;
    return ChunkedArray::MakeEmpty(valueType);
  }
  if (type->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, nullptr, true));
    // The values the rows use, in order of first use; duplicate dictionary
    // entries and null entries are merged by the general path.
    ARROW_ASSIGN_OR_RAISE(auto used, UsedEntries(column));
    return get_unique_elements(std::make_shared<ChunkedArray>(std::move(used)), sort);
  }
  if (type->id() == arrow::Type::BOOL) return UniqueBooleans(*column);
  if (type->id() == arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeArrayOfNull(arrow::null(), 1));
    return std::make_shared<ChunkedArray>(std::move(one));
  }
  if (column->length() < kSmallColumn) {
    auto small = UniqueOfSmallColumn(column, sort);
    if (small.ok()) return small;
  }
  GroupByAggregateOptions options;
  options.dropna = false;
  options.sort = sort;
  if (sort) {
    ARROW_ASSIGN_OR_RAISE(auto result, GroupByAggregate({column}, {column}, {}, &options));
    return result[0];
  }
  // Unsorted: in order of first appearance, by the first row of every group.
  ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(column, 0, true));
  arrow::compute::Aggregate first("hash_min", nullptr, arrow::FieldRef(0), "");
  ARROW_ASSIGN_OR_RAISE(auto result, GroupByAggregate({rows}, {column}, {first}, &options));
  if (result[0]->length() <= 1) return result[0];
  ARROW_ASSIGN_OR_RAISE(auto ordered, SortColumns({result[0]}, {result[1]},
                                                  {arrow::compute::SortOrder::Ascending}, nullptr));
  return ordered[0];
}

}  // namespace zelk
