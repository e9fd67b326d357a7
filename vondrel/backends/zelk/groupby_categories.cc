// Groups of unused categories in a group-by aggregation.
//
// pandas' default for categorical keys lists every category as a group, the
// ones no row holds included. With one key, the groups are the key's
// categories (in category order when sorting; otherwise the categories in
// order of first appearance, then the unused ones in category order), with
// the missing key's group where it would be anyway. With several keys, the
// groups are the product of every key's values in key order: all categories
// of a categorical key, the values a plain key takes (each key on its own
// rows, whatever the other keys hold). An added group holds 0 for sum,
// count, size and nunique, and with one key 1 for prod, false for any and
// true for all; every other aggregate is missing, a boolean one becoming a
// float one under one key.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/array_dict.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/groupby_internal.h"
#include "zelk/groupby/groupby.h"

namespace zelkbe {

namespace cp = arrow::compute;
using vondrel::GroupByAggPlan;

namespace {

bool IsCategorical(const arrow::DataType& type) { return type.id() == arrow::Type::DICTIONARY; }

arrow::Result<std::shared_ptr<arrow::Array>> Flatten(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 1) return column.chunk(0);
  if (column.num_chunks() == 0) return arrow::MakeEmptyArray(column.type());
  return arrow::Concatenate(column.chunks());
}

// The values of a column, decoded when it is dictionary-encoded.
arrow::Result<std::shared_ptr<arrow::Array>> Decoded(const std::shared_ptr<arrow::Array>& array) {
  if (!IsCategorical(*array->type())) return array;
  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  ARROW_ASSIGN_OR_RAISE(auto values, cp::Cast(*array, type.value_type()));
  return values;
}

// The position of every value of `values` in `levels` (nulls match a null
// level); a value not found is an internal error.
arrow::Result<std::vector<int64_t>> PositionsIn(const std::shared_ptr<arrow::Array>& values,
                                                const std::shared_ptr<arrow::Array>& levels) {
  ARROW_ASSIGN_OR_RAISE(auto decodedValues, Decoded(values));
  ARROW_ASSIGN_OR_RAISE(auto decodedLevels, Decoded(levels));
  if (!decodedValues->type()->Equals(decodedLevels->type())) {
    ARROW_ASSIGN_OR_RAISE(decodedLevels, cp::Cast(*decodedLevels, decodedValues->type()));
  }
  cp::SetLookupOptions lookup(decodedLevels, cp::SetLookupOptions::MATCH);
  ARROW_ASSIGN_OR_RAISE(auto found, cp::CallFunction("index_in", {decodedValues}, &lookup));
  const auto foundArray = found.make_array();
  const auto& positions = static_cast<const arrow::Int32Array&>(*foundArray);
  std::vector<int64_t> out(positions.length());
  for (int64_t i = 0; i < positions.length(); ++i) {
    if (positions.IsNull(i)) {
      return arrow::Status::Invalid("group-by: a group key is missing from its key's values");
    }
    out[i] = positions.Value(i);
  }
  return out;
}

// The categories of a dictionary-encoded key (all chunks' dictionaries
// unified), as values of `valueType`.
arrow::Result<std::shared_ptr<arrow::Array>> Categories(
    const std::shared_ptr<arrow::ChunkedArray>& key, const arrow::DataType& resultType) {
  const auto& valueType = static_cast<const arrow::DictionaryType&>(resultType).value_type();
  std::shared_ptr<arrow::Array> dictionary;
  if (key->num_chunks() == 1) {
    dictionary = static_cast<const arrow::DictionaryArray&>(*key->chunk(0)).dictionary();
  } else if (key->num_chunks() > 1) {
    ARROW_ASSIGN_OR_RAISE(auto unified, arrow::DictionaryUnifier::UnifyChunkedArray(key));
    dictionary = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
  } else {
    ARROW_ASSIGN_OR_RAISE(dictionary, arrow::MakeEmptyArray(valueType));
  }
  if (!dictionary->type()->Equals(valueType)) {
    ARROW_ASSIGN_OR_RAISE(dictionary, cp::Cast(*dictionary, valueType));
  }
  return dictionary;
}

// A dictionary array of `type` over `categories` with the given codes (-1:
// null).
arrow::Result<std::shared_ptr<arrow::Array>> FromCodes(
    const std::shared_ptr<arrow::DataType>& type, const std::vector<int64_t>& codes,
    const std::shared_ptr<arrow::Array>& categories) {
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(codes.size())));
  for (int64_t c : codes) {
    if (c < 0) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(c);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto wide, builder.Finish());
  const auto& dictType = static_cast<const arrow::DictionaryType&>(*type);
  ARROW_ASSIGN_OR_RAISE(auto indices, cp::Cast(*wide, dictType.index_type()));
  return arrow::DictionaryArray::FromArrays(type, indices, categories);
}

// The values of one key that the result lists, in pandas' order.
// `observed`: the values its rows take (sorted, or in order of first
// appearance; a null value where the missing key forms a group).
arrow::Result<std::shared_ptr<arrow::Array>> KeyLevels(
    const std::shared_ptr<arrow::ChunkedArray>& key, const std::shared_ptr<arrow::Array>& observed,
    const std::shared_ptr<arrow::DataType>& type, bool sort) {
  if (!IsCategorical(*key->type())) {
    if (observed->type()->Equals(type)) return observed;
    ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(*observed, type));
    return cast;
  }
  ARROW_ASSIGN_OR_RAISE(auto categories, Categories(key, *type));
  const int64_t n = categories->length();
  std::vector<int64_t> codes;
  std::vector<bool> listed(n, false);
  if (sort) {
    for (int64_t c = 0; c < n; ++c) codes.push_back(c);
    if (observed->null_count() > 0) codes.push_back(-1);
    return FromCodes(type, codes, categories);
  }
  // Observed categories in order of first appearance, then the others.
  ARROW_ASSIGN_OR_RAISE(auto decoded, Decoded(observed));
  cp::SetLookupOptions lookup(categories, cp::SetLookupOptions::MATCH);
  ARROW_ASSIGN_OR_RAISE(auto found, cp::CallFunction("index_in", {decoded}, &lookup));
  const auto foundArray = found.make_array();
  const auto& positions = static_cast<const arrow::Int32Array&>(*foundArray);
  for (int64_t i = 0; i < positions.length(); ++i) {
    if (decoded->IsNull(i)) {
      codes.push_back(-1);
    } else if (positions.IsValid(i) && !listed[positions.Value(i)]) {
      listed[positions.Value(i)] = true;
      codes.push_back(positions.Value(i));
    }
  }
  for (int64_t c = 0; c < n; ++c) {
    if (!listed[c]) codes.push_back(c);
  }
  return FromCodes(type, codes, categories);
}

enum class Fill { kMissing, kZero, kOne, kFalse, kTrue };

Fill FillFor(const std::string& func, bool oneKey) {
  if (func == "sum" || func == "count" || func == "size" || func == "nunique") return Fill::kZero;
  if (!oneKey) return Fill::kMissing;
  if (func == "prod") return Fill::kOne;
  if (func == "any") return Fill::kFalse;
  if (func == "all") return Fill::kTrue;
  return Fill::kMissing;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FillAdded(
    std::shared_ptr<arrow::ChunkedArray> column, Fill fill, bool oneKey) {
  std::shared_ptr<arrow::Scalar> value;
  const auto& type = column->type();
  switch (fill) {
    case Fill::kMissing:
      if (oneKey && type->id() == arrow::Type::BOOL) {
        ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(column, arrow::float64()));
        return cast.chunked_array();
      }
      return column;
    case Fill::kFalse:
    case Fill::kTrue:
      value = std::make_shared<arrow::BooleanScalar>(fill == Fill::kTrue);
      break;
    case Fill::kZero:
    case Fill::kOne: {
      const int64_t v = fill == Fill::kOne ? 1 : 0;
      auto made = arrow::MakeScalar(type, v);
      if (made.ok()) {
        value = *made;
      } else {
        ARROW_ASSIGN_OR_RAISE(
            auto cast, cp::Cast(arrow::Datum(std::make_shared<arrow::Int64Scalar>(v)), type));
        value = cast.scalar();
      }
      break;
    }
  }
  if (!value->type->Equals(type)) {
    ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(arrow::Datum(value), type));
    value = cast.scalar();
  }
  ARROW_ASSIGN_OR_RAISE(auto filled, cp::CallFunction("coalesce", {column, value}));
  return filled.chunked_array();
}

}  // namespace

bool HasCategoricalKey(const ChunkedArrayVector& keys) {
  for (const auto& k : keys) {
    if (IsCategorical(*k->type())) return true;
  }
  return false;
}

std::vector<std::string> ResultFunctions(const GroupByAggPlan& plan) {
  std::vector<std::string> funcs;
  for (const auto& t : plan.targets) {
    funcs.insert(funcs.end(), t.funcs.values.begin(), t.funcs.values.end());
  }
  return funcs;
}

arrow::Status AddUnusedCategories(const std::vector<std::string>& funcs,
                                  const ChunkedArrayVector& keys,
                                  const zelk::GroupByAggregateOptions& options,
                                  ChunkedArrayVector& results) {
  if (!HasCategoricalKey(keys)) return arrow::Status::OK();
  const size_t nk = keys.size();
  const bool oneKey = nk == 1;
  if (results.size() < nk) return arrow::Status::Invalid("group-by: result without keys");

  // Every key's values, in order.
  std::vector<std::shared_ptr<arrow::Array>> levels(nk);
  for (size_t i = 0; i < nk; ++i) {
    // The key's own values (not the groups' order, which the product fixes).
    std::shared_ptr<arrow::Array> observed;
    if (IsCategorical(*keys[i]->type()) && options.sort) {
      // Only whether the missing key forms a group matters here.
      const bool missing = !options.dropna && keys[i]->null_count() > 0;
      ARROW_ASSIGN_OR_RAISE(observed, arrow::MakeArrayOfNull(arrow::null(), missing ? 1 : 0));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto unique, zelk::get_unique_elements(keys[i], options.sort));
      ARROW_ASSIGN_OR_RAISE(observed, Flatten(*unique));
      if (options.dropna && observed->null_count() > 0) {
        ARROW_ASSIGN_OR_RAISE(auto kept, cp::DropNull(observed));
        observed = kept.make_array();
      }
    }
    // A categorical key stays categorical (whatever type the kernel library
    // gave its groups).
    auto type = results[i]->type();
    if (IsCategorical(*keys[i]->type()) && !IsCategorical(*type)) type = keys[i]->type();
    ARROW_ASSIGN_OR_RAISE(levels[i], KeyLevels(keys[i], observed, type, options.sort));
  }

  // The product's size and the stride of every key in it.
  constexpr int64_t kMaxGroups = std::numeric_limits<int32_t>::max();
  std::vector<int64_t> stride(nk, 1);
  int64_t total = 1;
  for (size_t i = nk; i-- > 0;) {
    stride[i] = total;
    const int64_t len = levels[i]->length();
    if (len != 0 && total > kMaxGroups / len) {
      return arrow::Status::Invalid("ValueError: Product space too large to allocate arrays!");
    }
    total *= len;
  }

  // The product row of every result group.
  const int64_t groups = results[0]->length();
  std::vector<int64_t> at(groups, 0);
  for (size_t i = 0; i < nk; ++i) {
    ARROW_ASSIGN_OR_RAISE(auto values, Flatten(*results[i]));
    ARROW_ASSIGN_OR_RAISE(auto positions, PositionsIn(values, levels[i]));
    for (int64_t g = 0; g < groups; ++g) at[g] += positions[g] * stride[i];
  }
  arrow::Int64Builder from;
  ARROW_RETURN_NOT_OK(from.Reserve(total));
  {
    // Arrow memory: a product too large for the machine fails cleanly.
    ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateBuffer(total * sizeof(int64_t)));
    auto* row = reinterpret_cast<int64_t*>(buffer->mutable_data());
    std::fill(row, row + total, -1);
    for (int64_t g = 0; g < groups; ++g) row[at[g]] = g;
    for (int64_t p = 0; p < total; ++p) {
      if (row[p] < 0) {
        from.UnsafeAppendNull();
      } else {
        from.UnsafeAppend(row[p]);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto fromRows, from.Finish());
  const bool added = total > groups;

  // Keys: every product row's value of each key.
  for (size_t i = 0; i < nk; ++i) {
    arrow::Int64Builder pick;
    ARROW_RETURN_NOT_OK(pick.Reserve(total));
    const int64_t len = levels[i]->length();
    for (int64_t p = 0; p < total; ++p) pick.UnsafeAppend((p / stride[i]) % len);
    ARROW_ASSIGN_OR_RAISE(auto indices, pick.Finish());
    ARROW_ASSIGN_OR_RAISE(auto taken, cp::Take(levels[i], indices));
    results[i] = std::make_shared<arrow::ChunkedArray>(taken.make_array());
  }
  // Aggregates: the group's value, or the fill of an added group.
  for (size_t j = nk; j < results.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto taken, cp::Take(results[j], fromRows));
    auto column = taken.chunked_array();
    if (added) {
      const std::string& f = j - nk < funcs.size() ? funcs[j - nk] : std::string();
      ARROW_ASSIGN_OR_RAISE(column, FillAdded(column, FillFor(f, oneKey), oneKey));
    }
    results[j] = column;
  }
  return arrow::Status::OK();
}

}  // namespace zelkbe
