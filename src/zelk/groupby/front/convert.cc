// Steps of the group-by chain that change column types on the way down and
// back on the way up: dictionary columns (unified; keys replaced by int32 or
// wider indices), timestamp and duration columns (int64), and three or more
// int32 keys packed into one fixed-size binary key.
#include <algorithm>
#include <cstring>
#include <string>

#include <arrow/api.h>
#include <arrow/extension_type.h>
#include <arrow/util/bit_util.h>

#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine.h"
#include "zelk/log.h"
#include "zelk/sort/sort.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

namespace {

bool IsNarrowIndex(arrow::Type::type id) {
  return id == arrow::Type::INT8 || id == arrow::Type::INT16 || id == arrow::Type::UINT8 ||
         id == arrow::Type::UINT16;
}

Result<std::shared_ptr<ChunkedArray>> CastColumn(const std::shared_ptr<ChunkedArray>& column,
                                                 const std::shared_ptr<arrow::DataType>& type,
                                                 bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(column), type, false, use_threads));
  return cast.chunked_array();
}

bool IsCountLike(const std::string& f) {
  return f == "hash_count" || f == "hash_count_distinct" || f == "hash_count_all" ||
         f == "hash_any" || f == "hash_all";
}

}  // namespace

// ---------------------------------------------------------------------------
// Dictionary columns
// ---------------------------------------------------------------------------
Result<Columns> WithConvertingDictionary(Columns values, Columns keys, const Aggregates& aggregates,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint, bool transform,
                                         const GroupByAggregateMiddleware& next) {
  ZELK_LOG(3) << "WithConvertingDictionary" << "\n";
  const bool parallel = options.use_threads;
  const Columns originalKeys = keys;
  const Columns originalValues = values;
  // With two or more keys, a string key of few distinct values (by the
  // sampled estimate) is encoded into a dictionary column (one ascending
  // dictionary, so codes order as the strings do): the engines then group
  // int32 codes over a known range instead of hashing strings, and the native
  // engine, which takes a string only as the single key, applies. Keys of
  // many distinct values are left as they are: encoding them costs more than
  // it saves. A request for one engine by name gets the keys as given.
  std::vector<size_t> encoded;
  const int32_t algo = options.algo;
  const bool named =
      algo >= GroupByAggregateOptions::Zelk && algo <= GroupByAggregateOptions::SplitAndArrow;
  // More than two keys are grouped by no native engine: an Auto aggregation
  // the partitioned form serves runs there, and that form takes string keys
  // as they are (short ones inline), so encoding them only costs.
  const bool partitioned =
      keys.size() > 2 && algo == GroupByAggregateOptions::Auto && !transform &&
      IsGroupByPartitionedAvailable(keys, aggregates, CastTargetTypes(values, aggregates));
  if (keys.size() >= 2 && !named && !partitioned) {
    // Text keys of few values beside integer keys: grouped by direct slots
    // as they are (each morsel numbers the texts it meets), when that path
    // serves the requests; encoded otherwise. Two keys of which a large text
    // take the path only when every text key is of few values (each is then
    // encoded below) and where the path adds the rows as the dictionary
    // codes would be (GroupByAggregateHint::text_as_codes).
    bool direct = algo == GroupByAggregateOptions::Auto && !transform;
    bool few = false, allFew = true, large = false, binary = false;
    for (const auto& k : keys) {
      const auto id = k->type()->id();
      if (id == arrow::Type::STRING || id == arrow::Type::BINARY ||
          id == arrow::Type::LARGE_STRING) {
        const bool fewValues = !cardinality_estimate({k});
        few = few || fewValues;
        allFew = allFew && fewValues;
        large = large || id == arrow::Type::LARGE_STRING;
        binary = binary || id == arrow::Type::BINARY;
      } else if (id != arrow::Type::INT32 && id != arrow::Type::INT64) {
        direct = false;
      }
    }
    if (direct && few && (!large || (keys.size() == 2 && allFew && !binary))) {
      GroupByAggregateHint h = hint;
      h.text_as_codes = large;
      auto slots = GroupByAggregateSlots(values, keys, aggregates, options, h);
      if (slots.ok() || !IsDeclined(slots.status())) return slots;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto id = keys[i]->type()->id();
      if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING) continue;
      if (cardinality_estimate({keys[i]})) continue;
      ARROW_ASSIGN_OR_RAISE(keys[i], DictionaryEncode(keys[i], parallel));
      encoded.push_back(i);
    }
  }
  ARROW_ASSIGN_OR_RAISE(values, UnifyDictionaryChunkedArrays(std::move(values), nullptr, parallel));
  ARROW_ASSIGN_OR_RAISE(keys, UnifyDictionaryChunkedArrays(std::move(keys), nullptr, parallel));
  ARROW_ASSIGN_OR_RAISE(auto records, ConvertDictionaryArraysToIndices(keys));
  GroupByAggregateHint converted = hint;
  for (const auto& record : records) {
    const auto position = static_cast<size_t>(record.column_index);
    // Narrow indices are widened so that the key can take the dense native path.
    if (IsNarrowIndex(keys[position]->type()->id())) {
      ARROW_ASSIGN_OR_RAISE(keys[position], CastColumn(keys[position], arrow::int32(), parallel));
    }
    if (record.dictionary != nullptr && record.dictionary->length() > 0) {
      converted.setKeysRange(static_cast<int64_t>(position),
                             {0, record.dictionary->length() - 1, true});
    }
  }
  // A value column that is also a converted key column and is only counted
  // (every row: group sizes) is counted on the index column instead.
  for (const auto& record : records) {
    const auto position = static_cast<size_t>(record.column_index);
    for (size_t v = 0; v < values.size(); ++v) {
      if (originalValues[v].get() != originalKeys[position].get()) continue;
      bool onlyCounted = true;
      for (const auto& aggregate : aggregates) {
        if (aggregate.target.empty() || aggregate.target[0].field_path() == nullptr ||
            aggregate.target[0].field_path()->indices().size() != 1 ||
            aggregate.target[0].field_path()->indices()[0] != static_cast<int>(v)) {
          continue;
        }
        const auto* count =
            dynamic_cast<const arrow::compute::CountOptions*>(aggregate.options.get());
        if (aggregate.function != "hash_count" || count == nullptr ||
            count->mode != arrow::compute::CountOptions::ALL) {
          onlyCounted = false;
        }
      }
      if (onlyCounted) values[v] = keys[position];
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto result, next(std::move(values), std::move(keys), aggregates, options,
                                          converted, transform));
  if (transform) return result;
  for (const auto& record : records) {
    const auto position = static_cast<size_t>(record.column_index);
    auto indices = result[position];
    const auto& indexType = record.dictionary_type->index_type();
    if (!indices->type()->Equals(*indexType)) {
      ARROW_ASSIGN_OR_RAISE(indices, CastColumn(indices, indexType, parallel));
    }
    auto dictionary = record.dictionary;
    if (dictionary == nullptr) {
      ARROW_ASSIGN_OR_RAISE(dictionary,
                            arrow::MakeEmptyArray(record.dictionary_type->value_type()));
    }
    ARROW_ASSIGN_OR_RAISE(result[position], RevertToDictionaryChunkedArray(
                                                indices, record.dictionary_type, dictionary));
  }
  for (const size_t i : encoded) {
    ARROW_ASSIGN_OR_RAISE(result[i], CastColumn(result[i], originalKeys[i]->type(), parallel));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Interval keys
// ---------------------------------------------------------------------------
namespace {

// The intervals of `type` whose bounds are `left` and `right` (one value per
// group): missing where the left bound is.
Result<std::shared_ptr<ChunkedArray>> IntervalsOfBounds(
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<ChunkedArray>& left,
    const std::shared_ptr<ChunkedArray>& right) {
  const auto& extension = static_cast<const arrow::ExtensionType&>(*type);
  const auto storage_type = extension.storage_type();
  auto whole = [](const std::shared_ptr<ChunkedArray>& c) -> Result<std::shared_ptr<arrow::Array>> {
    if (c->num_chunks() == 0) return arrow::MakeEmptyArray(c->type());
    return arrow::Concatenate(c->chunks());
  };
  ARROW_ASSIGN_OR_RAISE(auto l, whole(left));
  ARROW_ASSIGN_OR_RAISE(auto r, whole(right));
  if (l->length() != r->length()) {
    return Status::Invalid("group-by: interval bounds of ", l->length(), " and ", r->length(),
                           " groups");
  }
  const auto& fields = storage_type->fields();
  ARROW_ASSIGN_OR_RAISE(auto bound_l, CastTo(arrow::Datum(l), fields[0]->type(), false, false));
  ARROW_ASSIGN_OR_RAISE(auto bound_r, CastTo(arrow::Datum(r), fields[1]->type(), false, false));
  std::shared_ptr<arrow::Buffer> validity;
  if (l->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::AllocateEmptyBitmap(l->length()));
    for (int64_t i = 0; i < l->length(); ++i) {
      if (l->IsValid(i)) arrow::bit_util::SetBit(validity->mutable_data(), i);
    }
  }
  ARROW_ASSIGN_OR_RAISE(
      auto structs, arrow::StructArray::Make({bound_l.make_array(), bound_r.make_array()}, fields,
                                             validity, l->null_count()));
  auto wrapped = arrow::ExtensionType::WrapArray(type, structs);
  return std::make_shared<ChunkedArray>(arrow::ArrayVector{wrapped}, type);
}

}  // namespace

Result<Columns> WithIntervalKeysAsBounds(Columns values, Columns keys, const Aggregates& aggregates,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint, bool transform,
                                         const GroupByAggregateMiddleware& next) {
  bool any = false;
  for (const auto& k : keys) any = any || IsIntervalType(*k->type());
  if (!any) return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  ZELK_LOG(3) << "WithIntervalKeysAsBounds" << "\n";
  Columns expanded;
  std::vector<std::shared_ptr<arrow::DataType>> intervals;  // per given key, or null
  for (const auto& k : keys) {
    if (!IsIntervalType(*k->type())) {
      expanded.push_back(k);
      intervals.push_back(nullptr);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto bounds, IntervalBounds(k));
    expanded.push_back(std::move(bounds[0]));
    expanded.push_back(std::move(bounds[1]));
    intervals.push_back(k->type());
  }
  ARROW_ASSIGN_OR_RAISE(auto result, next(std::move(values), std::move(expanded), aggregates,
                                          options, hint, transform));
  if (transform) return result;  // no key columns come back
  const size_t width = keys.size() + std::count_if(intervals.begin(), intervals.end(),
                                                   [](const auto& t) { return t != nullptr; });
  if (result.size() < width) return Status::Invalid("group-by: key columns missing");
  Columns out;
  size_t j = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (intervals[i] == nullptr) {
      out.push_back(result[j++]);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto key, IntervalsOfBounds(intervals[i], result[j], result[j + 1]));
    out.push_back(std::move(key));
    j += 2;
  }
  out.insert(out.end(), result.begin() + static_cast<std::ptrdiff_t>(width), result.end());
  return out;
}

// ---------------------------------------------------------------------------
// Timestamp and duration columns
// ---------------------------------------------------------------------------
Result<Columns> WithConvertingTimeRelatedType(Columns values, Columns keys,
                                              const Aggregates& aggregates,
                                              const GroupByAggregateOptions& options,
                                              const GroupByAggregateHint& hint, bool transform,
                                              const GroupByAggregateMiddleware& next) {
  ZELK_LOG(3) << "WithConvertingTimeRelatedType" << "\n";
  const bool parallel = options.use_threads;
  std::vector<std::shared_ptr<arrow::DataType>> keyTypes(keys.size()), valueTypes(values.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i]->type()->id() == arrow::Type::EXTENSION) {
      // Keys of an extension type over a flat storage (the data-frame
      // library's periods) group as their storage.
      const auto& extension = static_cast<const arrow::ExtensionType&>(*keys[i]->type());
      if (arrow::is_nested(extension.storage_type()->id())) continue;
      keyTypes[i] = keys[i]->type();
      arrow::ArrayVector storage;
      for (const auto& chunk : keys[i]->chunks()) {
        storage.push_back(static_cast<const arrow::ExtensionArray&>(*chunk).storage());
      }
      keys[i] = std::make_shared<ChunkedArray>(std::move(storage), extension.storage_type());
      continue;
    }
    if (!IsTimestampOrDuration(*keys[i]->type())) continue;
    keyTypes[i] = keys[i]->type();
    ARROW_ASSIGN_OR_RAISE(keys[i], CastColumn(keys[i], arrow::int64(), parallel));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (!IsTimestampOrDuration(*values[i]->type())) continue;
    valueTypes[i] = values[i]->type();
    ARROW_ASSIGN_OR_RAISE(values[i], CastColumn(values[i], arrow::int64(), parallel));
  }
  ARROW_ASSIGN_OR_RAISE(
      auto result, next(std::move(values), std::move(keys), aggregates, options, hint, transform));
  const size_t k = transform ? 0 : keyTypes.size();
  for (size_t i = 0; i < k; ++i) {
    if (keyTypes[i] == nullptr) continue;
    if (keyTypes[i]->id() == arrow::Type::EXTENSION) {
      const auto& extension = static_cast<const arrow::ExtensionType&>(*keyTypes[i]);
      if (!result[i]->type()->Equals(*extension.storage_type())) {
        return Status::Invalid("group-by keys of ", keyTypes[i]->ToString(), " came back as ",
                               result[i]->type()->ToString());
      }
      result[i] = arrow::ExtensionType::WrapArray(keyTypes[i], result[i]);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(result[i], CastColumn(result[i], keyTypes[i], parallel));
  }
  for (size_t a = 0; a < aggregates.size(); ++a) {
    const auto& aggregate = aggregates[a];
    const int target = TargetIndex(aggregate);
    const auto& t = valueTypes[target];
    if (t == nullptr) continue;
    auto& column = result[k + a];
    const auto id = column->type()->id();
    if (IsCountLike(aggregate.function)) continue;
    if (aggregate.function == "hash_stddev" && t->id() == arrow::Type::TIMESTAMP) {
      const auto unit = static_cast<const arrow::TimestampType&>(*t).unit();
      ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, arrow::int64(), parallel));
      ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, arrow::duration(unit), parallel));
      continue;
    }
    if (id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST) {
      // Lists of the values (hash_list, hash_distinct) hold the time type again.
      auto type = id == arrow::Type::LIST ? arrow::list(t) : arrow::large_list(t);
      ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, type, parallel));
      continue;
    }
    if (id == arrow::Type::HALF_FLOAT || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, arrow::int64(), parallel));
    } else if (!arrow::is_integer(id)) {
      continue;  // struct results (min_max, first_last) and the like stay as they are
    }
    ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, t, parallel));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Packing of three or more int32 keys
// ---------------------------------------------------------------------------
namespace {

constexpr int64_t kSlot = 5;  // null marker + four value bytes

Status UnsafeAppendToFixedSizeBuffer(const ChunkedArray& column, int64_t offset, int64_t width,
                                     bool dropna, uint8_t* data, uint8_t* bitmap) {
  if (column.type()->id() != arrow::Type::INT32) {
    return Status::Invalid("UnsafeAppendToFixedSizeBuffer: type is not int32: ",
                           column.type()->ToString());
  }
  int64_t r = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& data32 = *chunk->data();
    const int32_t* v = data32.GetValues<int32_t>(1);
    const uint8_t* valid = data32.buffers[0] ? data32.buffers[0]->data() : nullptr;
    const int64_t off = data32.offset;
    for (int64_t i = 0; i < data32.length; ++i, ++r) {
      uint8_t* slot = data + r * width + offset;
      if (valid == nullptr || arrow::bit_util::GetBit(valid, off + i)) {
        slot[0] = 0;
        std::memcpy(slot + 1, &v[i], 4);
      } else {
        slot[0] = 1;
        if (dropna) {
          arrow::bit_util::ClearBit(bitmap, r);
        } else {
          std::memset(slot + 1, 0, 4);
        }
      }
    }
  }
  return Status::OK();
}

}  // namespace

Result<Columns> WithMergingFixedSizeKeys(Columns values, Columns keys, const Aggregates& aggregates,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint, bool transform,
                                         const GroupByAggregateMiddleware& next) {
  const auto algo = options.algo;
  bool pack = algo != GroupByAggregateOptions::SplitAndZelk &&
              algo != GroupByAggregateOptions::SplitAndArrow && !hint.hash_partitioned &&
              keys.size() > 2;
  for (const auto& k : keys) {
    if (k->type()->id() != arrow::Type::INT32) pack = false;
  }
  if (!pack) return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  ZELK_LOG(3) << "WithMergingFixedSizeKeys" << "\n";
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (k->length() != n) {
      return Status::Invalid("number of length of data array is different from that of key length");
    }
  }
  const int64_t width = kSlot * static_cast<int64_t>(keys.size());
  ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(n * width, nullptr));
  std::shared_ptr<arrow::Buffer> bitmap;
  if (options.dropna) {
    ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                         arrow::bit_util::BytesForBits(n), nullptr));
    std::memset(bits->mutable_data(), 0, bits->size());
    arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, n, true);
    bitmap = std::move(bits);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    ARROW_RETURN_NOT_OK(UnsafeAppendToFixedSizeBuffer(*keys[i], kSlot * static_cast<int64_t>(i),
                                                      width, options.dropna, data->mutable_data(),
                                                      bitmap ? bitmap->mutable_data() : nullptr));
  }
  auto packedType = arrow::fixed_size_binary(static_cast<int32_t>(width));
  auto packedData = arrow::ArrayData::Make(packedType, n, {bitmap, std::move(data)},
                                           bitmap ? arrow::kUnknownNullCount : 0, 0);
  auto packed = std::make_shared<ChunkedArray>(arrow::MakeArray(packedData));
  const size_t numKeys = keys.size();
  // The bytes of a packed key do not order like its numbers: the groups are
  // ordered after unpacking.
  GroupByAggregateOptions unsorted = options;
  unsorted.sort = false;
  ARROW_ASSIGN_OR_RAISE(auto result, next(std::move(values), {packed}, aggregates,
                                          transform ? options : unsorted, hint, transform));
  if (transform) return result;
  const auto& groups = result[0];
  const int64_t groupWidth =
      static_cast<const arrow::FixedSizeBinaryType&>(*groups->type()).byte_width();
  const int64_t g = groups->length();
  Columns out;
  for (size_t i = 0; i < numKeys; ++i) {
    const int64_t offset = kSlot * static_cast<int64_t>(i);
    arrow::Int32Builder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(g));
    for (const auto& chunk : groups->chunks()) {
      const auto& fsb = static_cast<const arrow::FixedSizeBinaryArray&>(*chunk);
      for (int64_t r = 0; r < fsb.length(); ++r) {
        const uint8_t* slot = fsb.GetValue(r) + offset;
        if (fsb.IsValid(r) && offset + kSlot <= groupWidth && slot[0] == 0) {
          int32_t v;
          std::memcpy(&v, slot + 1, 4);
          builder.UnsafeAppend(v);
        } else {
          builder.UnsafeAppendNull();
        }
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
    out.push_back(std::make_shared<ChunkedArray>(std::move(array)));
  }
  for (size_t c = 1; c < result.size(); ++c) out.push_back(std::move(result[c]));
  if (options.sort && g > 1) {
    SortOptions sortOptions;
    sortOptions.nullPlacement = 1;
    sortOptions.useOwnSort = options.use_threads;
    sortOptions.splitByOptions.argSplitOptions.parallel = options.use_threads;
    sortOptions.splitByOptions.argSplitOptions.histogramOptions.parallel = options.use_threads;
    const Columns sortKeys(out.begin(), out.begin() + numKeys);
    const std::vector<arrow::compute::SortOrder> orders(numKeys,
                                                        arrow::compute::SortOrder::Ascending);
    ARROW_ASSIGN_OR_RAISE(out, SortColumns(out, sortKeys, orders, &sortOptions));
  }
  return out;
}

}  // namespace internal
}  // namespace zelk
