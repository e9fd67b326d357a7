// Grouping of one row slice by its key columns: the dispatch by key count,
// hint and type, the integer grouping (dense or hash, int32 or int64 ids), the
// hash grouping of floating-point and byte-string keys and the grouping by
// runs of sorted keys. Two key columns go to groupingTwoKeys (twokey.h).
#include <limits>
#include <tuple>

#include <arrow/array/builder_binary.h>
#include <arrow/chunked_array.h>
#include <arrow/scalar.h>

#include "zelk/groupby/native/engine_internal.h"
#include "zelk/groupby/native/keygroup.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::ChunkedArray;
using arrow::Status;

// The id width of a narrow key range: a range no wider than this gets int32 ids.
constexpr int64_t kNarrowRange = 2147483645;

// Hash groupings number at most one group per row: a slice of fewer than 2^31
// rows gets int32 ids (half the memory traffic of int64 ids).
bool RowsFitInt32(int64_t rows) { return rows <= std::numeric_limits<int32_t>::max(); }

template <typename Id>
std::shared_ptr<arrow::DataType> IdType() {
  return sizeof(Id) == 8 ? arrow::int64() : arrow::int32();
}

template <typename Id>
arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> AllocateIds(int64_t rows) {
  ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(
                                      rows * static_cast<int64_t>(sizeof(Id)), nullptr));
  return std::shared_ptr<arrow::ResizableBuffer>(std::move(buf));
}

template <typename Id>
GroupingResult MakeResult(std::shared_ptr<arrow::ArrayData> keyArray,
                          std::shared_ptr<arrow::Buffer> ids, int64_t rows, bool missing) {
  GroupingResult out;
  const int64_t groups = keyArray->length;
  out.first.push_back(std::move(keyArray));
  out.second.groupIds = arrow::ArrayData::Make(IdType<Id>(), rows, {nullptr, std::move(ids)},
                                               arrow::kUnknownNullCount, 0);
  out.second.numGroups = groups;
  out.second.hasNegativeIds = missing;
  return out;
}

// Runs `grouper.create` over every chunk of `column`, ids in row order.
template <typename Id, typename Grouper, typename Builder>
arrow::Result<bool> GroupChunks(Grouper& grouper, Builder& builder, Id* ids,
                                const ChunkedArray& column) {
  bool missing = false;
  int64_t offset = 0;
  for (const auto& chunk : column.chunks()) {
    ARROW_ASSIGN_OR_RAISE(bool m,
                          grouper.create(builder, ids + offset, *chunk->data(), chunk->length()));
    missing = missing || m;
    offset += chunk->length();
  }
  return missing;
}

// Hash grouping of a numeric key (int32, int64, float, double).
template <typename K, typename Id>
arrow::Result<GroupingResult> groupingNumericHash(const ChunkedArray& column,
                                                  const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(column.length()));
  arrow::TypedBufferBuilder<K> builder(zelk::internal::KernelMemoryPool());
  bool missing = false;
  bool direct = false;
  if constexpr (std::is_integral_v<K>) {
    std::vector<const arrow::ArrayData*> chunks;
    for (const auto& c : column.chunks()) chunks.push_back(c->data().get());
    const KeySpan<K> span = ValueSpan<K>(chunks);
    if (span.any && span.span < std::numeric_limits<uint64_t>::max() &&
        UseDirectIndex(span.span + 1, column.length())) {
      DirectKeyGrouper<K, Id> grouper(span.min, span.span);
      ARROW_ASSIGN_OR_RAISE(
          missing, GroupChunks(grouper, builder, ids->template mutable_data_as<Id>(), column));
      direct = true;
    }
  }
  if (!direct) {
    KeyGrouper<K, Id> grouper;
    ARROW_ASSIGN_OR_RAISE(
        missing, GroupChunks(grouper, builder, ids->template mutable_data_as<Id>(), column));
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, finishKeyBuilder<K>(builder, missing && !options.dropna));
  return MakeResult<Id>(std::move(keys), std::move(ids), column.length(), missing);
}

// Hash grouping of a utf8 or fixed-width byte key.
template <typename Builder, typename Id>
arrow::Result<GroupingResult> groupingStringHash(const ChunkedArray& column,
                                                 const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(column.length()));
  std::unique_ptr<Builder> builder;
  if constexpr (std::is_same_v<Builder, arrow::FixedSizeBinaryBuilder>) {
    builder = std::make_unique<Builder>(column.type());
  } else {
    builder = std::make_unique<Builder>();
  }
  StringKeyGrouper<Id> grouper;
  ARROW_ASSIGN_OR_RAISE(
      bool missing, GroupChunks(grouper, *builder, ids->template mutable_data_as<Id>(), column));
  ARROW_ASSIGN_OR_RAISE(auto keys, finishKeyBuilder(*builder, missing && !options.dropna));
  keys->type = column.type();  // decimals keep their type
  return MakeResult<Id>(std::move(keys), std::move(ids), column.length(), missing);
}

template <typename K>
arrow::Result<GroupingResult> groupingHash(const ChunkedArray& column,
                                           const GroupByAggregateOptions& options) {
  if (RowsFitInt32(column.length())) return groupingNumericHash<K, int32_t>(column, options);
  return groupingNumericHash<K, int64_t>(column, options);
}

template <typename Builder>
arrow::Result<GroupingResult> groupingBytesHash(const ChunkedArray& column,
                                                const GroupByAggregateOptions& options) {
  if (RowsFitInt32(column.length())) return groupingStringHash<Builder, int32_t>(column, options);
  return groupingStringHash<Builder, int64_t>(column, options);
}

// Dense grouping of an int32 or int64 key over [min, max].
template <typename T, typename Id>
arrow::Result<GroupingResult> groupingDense(const ChunkedArray& column, int64_t min, int64_t max,
                                            const GroupByAggregateOptions& options) {
  if (min < std::numeric_limits<T>::min() || max > std::numeric_limits<T>::max()) {
    return Status::Invalid("dense key range [", min, ", ", max, "] does not fit the key type ",
                           column.type()->ToString());
  }
  ARROW_ASSIGN_OR_RAISE(auto builder,
                        FixedRangeKeyBuilder<T>::Make(static_cast<T>(min), static_cast<T>(max)));
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(column.length()));
  FixedRangeKeyGrouper<T, Id> grouper{static_cast<T>(min), static_cast<T>(max), false};
  ARROW_ASSIGN_OR_RAISE(
      bool missing, GroupChunks(grouper, *builder, ids->template mutable_data_as<Id>(), column));
  ARROW_ASSIGN_OR_RAISE(auto keys, builder->Finish(missing && !options.dropna));
  return MakeResult<Id>(std::move(keys), std::move(ids), column.length(), missing);
}

// An int32 or int64 key: dense over the hint range of key column 0 when
// `key_grouping` is 31, else by hash; int32 ids when that range is narrow.
template <typename T>
arrow::Result<GroupingResult> groupingKeysInteger(const ChunkedArray& column,
                                                  const GroupByAggregateOptions& options,
                                                  const GroupByAggregateHint& hint) {
  int64_t min = -1, max = -1;
  bool present = false;
  auto it = hint.keys_range.find(0);
  if (it != hint.keys_range.end()) {
    min = std::get<0>(it->second);
    max = std::get<1>(it->second);
    present = true;
  }
  // max - min without overflow: a range whose width does not fit is wide.
  const bool narrow = present && max >= min &&
                      static_cast<uint64_t>(max) - static_cast<uint64_t>(min) <=
                          static_cast<uint64_t>(kNarrowRange);
  if (options.key_grouping == GroupByAggregateOptions::FixedRangeKeys) {
    if (!present) {
      return Status::Invalid("dense key grouping needs a key range for key column 0");
    }
    if (narrow) return groupingDense<T, int32_t>(column, min, max, options);
    return groupingDense<T, int64_t>(column, min, max, options);
  }
  // A range wider than int32 ids can count keeps int64 ids; without a range
  // the ids are as narrow as the row count allows.
  if (narrow) return groupingNumericHash<T, int32_t>(column, options);
  if (present) return groupingNumericHash<T, int64_t>(column, options);
  return groupingHash<T>(column, options);
}

// Runs of equal keys (the hint says the key is sorted).
template <typename K, typename Id>
arrow::Result<GroupingResult> groupingSortedKeys(const ChunkedArray& column,
                                                 const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(column.length()));
  Id* out = ids->template mutable_data_as<Id>();
  arrow::TypedBufferBuilder<K> builder(zelk::internal::KernelMemoryPool());
  bool started = false, missing = false;
  K previous{};
  Id current = 0;
  for (const auto& chunk : column.chunks()) {
    Status st = groupRuns<K, Id>(*chunk->data(), out, builder, started, previous, current, missing);
    ARROW_RETURN_NOT_OK(st);
    out += chunk->length();
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, finishKeyBuilder<K>(builder, missing && !options.dropna));
  return MakeResult<Id>(std::move(keys), std::move(ids), column.length(), missing);
}

arrow::Result<GroupingResult> groupingSorted(const ChunkedArray& column,
                                             const GroupByAggregateOptions& options) {
  switch (column.type()->id()) {
    case arrow::Type::INT32:
      return groupingSortedKeys<int32_t, int32_t>(column, options);
    case arrow::Type::INT64: {
      // int32 ids when the keys span at most 2^31 - 1 values from first to last row.
      bool wide = true;
      if (column.length() > 0) {
        ARROW_ASSIGN_OR_RAISE(auto first, column.GetScalar(0));
        ARROW_ASSIGN_OR_RAISE(auto last, column.GetScalar(column.length() - 1));
        if (first->is_valid && last->is_valid) {
          const int64_t a = static_cast<const arrow::Int64Scalar&>(*first).value;
          const int64_t b = static_cast<const arrow::Int64Scalar&>(*last).value;
          const uint64_t span = a <= b ? static_cast<uint64_t>(b) - static_cast<uint64_t>(a)
                                       : static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
          wide = span > static_cast<uint64_t>(2147483647);
        }
      }
      if (wide) return groupingSortedKeys<int64_t, int64_t>(column, options);
      return groupingSortedKeys<int64_t, int32_t>(column, options);
    }
    case arrow::Type::FLOAT:
      return groupingSortedKeys<float, int32_t>(column, options);
    default:
      return groupingSortedKeys<double, int64_t>(column, options);
  }
}

arrow::Result<GroupingResult> groupingOneKey(const ChunkedArray& column,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint) {
  switch (column.type()->id()) {
    case arrow::Type::STRING:
      return groupingBytesHash<arrow::StringBuilder>(column, options);
    case arrow::Type::FIXED_SIZE_BINARY:
    case arrow::Type::DECIMAL32:
    case arrow::Type::DECIMAL64:
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256:
      return groupingBytesHash<arrow::FixedSizeBinaryBuilder>(column, options);
    default:
      return DispatchByType(
          column.type()->id(), kFastNumeric,
          [&](auto tag) -> arrow::Result<GroupingResult> {
            using T = decltype(tag);
            if constexpr (std::is_integral_v<T>) {
              return groupingKeysInteger<T>(column, options, hint);
            } else {
              return groupingHash<T>(column, options);
            }
          },
          [&]() -> arrow::Result<GroupingResult> {
            return Status::NotImplemented("GroupingKeysVisitor: not implemented for ",
                                          column.type()->ToString());
          });
  }
}

}  // namespace

arrow::Result<GroupingResult> groupingKeys(const GroupByColumns& keys,
                                           const GroupByAggregateOptions& options,
                                           const GroupByAggregateHint& hint) {
  if (keys.size() == 2) return groupingTwoKeys(keys, options);
  if (keys.size() != 1) return Status::NotImplemented("MultiKey is disabled");
  const ChunkedArray& column = *keys[0];
  // Sorted keys group by runs; dense grouping (which any order suits) and key
  // types without a run grouper ignore the flag.
  if (hint.keys_sorted && options.key_grouping != GroupByAggregateOptions::FixedRangeKeys &&
      IsInTypeSet(column.type()->id(), kFastNumeric)) {
    return groupingSorted(column, options);
  }
  return groupingOneKey(column, options, hint);
}

}  // namespace internal
}  // namespace zelk
