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
#include "vondrel/backends/zelk/groupby/groupby_categories.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/extension_type.h>
#include <arrow/array/array_dict.h>
#include <arrow/compute/api.h>
#include <nlohmann/json.hpp>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/groupby/groupby_internal.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/compute/reductions.h"
#include "zelk/dictionary/categories.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/groupby/groupby.h"
#include "zelk/type_dispatch.h"

namespace zelkbe {

namespace cp = arrow::compute;
using vondrel::GroupByAggPlan;

bool IsOverIntegers(const arrow::DataType& type) { return zelk::IsExtensionOverIntegers(type); }

bool IsInterval(const arrow::DataType& type) { return zelk::IsIntervalType(type); }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StorageOf(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return zelk::ExtensionStorage(column);
}

std::string IntervalDtypeName(const arrow::DataType& type) {
  if (!IsInterval(type)) return "";
  const auto& extension = static_cast<const arrow::ExtensionType&>(type);
  std::string closed = "right";
  const auto meta =
      nlohmann::json::parse(extension.Serialize(), nullptr, /*allow_exceptions=*/false);
  if (meta.is_object() && meta.contains("closed") && meta["closed"].is_string()) {
    closed = meta["closed"].get<std::string>();
  }
  return "interval[" + PandasDtypeName(extension.storage_type()->field(0)->type()) + ", " + closed +
         "]";
}

namespace {

arrow::Result<std::shared_ptr<arrow::Array>> Flatten(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 1) return column.chunk(0);
  // No chunks: an array of no rows (any type, dictionaries of extension
  // values too, which Arrow's empty-array builder refuses).
  if (column.num_chunks() == 0) return arrow::MakeArrayOfNull(column.type(), 0);
  return arrow::Concatenate(column.chunks());
}

// The values of a column, decoded when it is dictionary-encoded.
arrow::Result<std::shared_ptr<arrow::Array>> Decoded(const std::shared_ptr<arrow::Array>& array) {
  if (!arrow::is_dictionary(*array->type())) return array;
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
  if (!zelk::SameValueType(*decodedValues->type(), *decodedLevels->type())) {
    ARROW_ASSIGN_OR_RAISE(decodedLevels, cp::Cast(*decodedLevels, decodedValues->type()));
  }
  ARROW_ASSIGN_OR_RAISE(auto found, zelk::IndexIn(arrow::Datum(decodedValues), decodedLevels));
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
    ARROW_ASSIGN_OR_RAISE(auto unified, zelk::UnifyCategoriesInOrder(key));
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

// The codes (positions in `categories`) of a dictionary-encoded key in order
// of first appearance, -1 for the missing key when `withNull`; the scan stops
// once `distinct` values (when known, else every category) have been seen.
arrow::Result<std::vector<int64_t>> CodesByFirstAppearance(
    const arrow::ChunkedArray& key, const std::shared_ptr<arrow::Array>& categories, bool withNull,
    int64_t distinct) {
  const int64_t n = categories->length();
  std::vector<char> seen(n + 1, 0);
  std::vector<int64_t> out;
  int64_t remaining = distinct >= 0 ? distinct : n + (withNull ? 1 : 0);
  for (const auto& chunk : key.chunks()) {
    if (remaining == 0) break;
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    // This chunk's codes in terms of `categories`.
    std::vector<int64_t> remap(d.dictionary()->length());
    if (d.dictionary()->Equals(*categories)) {
      for (size_t c = 0; c < remap.size(); ++c) remap[c] = static_cast<int64_t>(c);
    } else {
      ARROW_ASSIGN_OR_RAISE(auto positions, PositionsIn(d.dictionary(), categories));
      remap = std::move(positions);
    }
    const auto& indices = *d.indices()->data();
    auto scan = [&](const auto* codes) {
      const bool nulls = indices.GetNullCount() > 0;
      for (int64_t i = 0; i < indices.length && remaining > 0; ++i) {
        if (nulls && !indices.IsValid(i)) {
          if (withNull && !seen[n]) {
            seen[n] = 1;
            out.push_back(-1);
            --remaining;
          }
          continue;
        }
        const int64_t c = remap[static_cast<int64_t>(codes[i])];
        if (!seen[c]) {
          seen[c] = 1;
          out.push_back(c);
          --remaining;
        }
      }
    };
    ARROW_RETURN_NOT_OK(zelk::DispatchByType(
        indices.type->id(), zelk::kInts,
        [&](auto tag) {
          scan(indices.GetValues<decltype(tag)>(1));
          return arrow::Status::OK();
        },
        [&] {
          return arrow::Status::TypeError("group-by: dictionary indices of type ",
                                          indices.type->ToString());
        }));
  }
  return out;
}

// The values of a categorical key that the result lists, in pandas' order:
// every category in category order (sorted), or the categories in order of
// first appearance, then the unused ones in category order; the missing key
// where it forms a group.
arrow::Result<std::shared_ptr<arrow::Array>> CategoryLevels(
    const std::shared_ptr<arrow::ChunkedArray>& key, const std::shared_ptr<arrow::DataType>& type,
    bool sort, bool dropna, int64_t distinct) {
  ARROW_ASSIGN_OR_RAISE(auto categories, Categories(key, *type));
  const int64_t n = categories->length();
  const bool withNull = !dropna && key->null_count() > 0;
  std::vector<int64_t> codes;
  if (sort) {
    for (int64_t c = 0; c < n; ++c) codes.push_back(c);
    if (withNull) codes.push_back(-1);
    return FromCodes(type, codes, categories);
  }
  ARROW_ASSIGN_OR_RAISE(codes, CodesByFirstAppearance(*key, categories, withNull, distinct));
  std::vector<char> listed(n, 0);
  for (int64_t c : codes) {
    if (c >= 0) listed[c] = 1;
  }
  for (int64_t c = 0; c < n; ++c) {
    if (!listed[c]) codes.push_back(c);
  }
  return FromCodes(type, codes, categories);
}

// The distinct values of a column in order of first appearance, a null
// entry for missing values (booleans too, which the kernel library lists as
// false, true).
arrow::Result<std::shared_ptr<arrow::Array>> UniqueInOrder(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(auto unique, zelk::get_unique_elements(column, false));
    return Flatten(*unique);
  }
  ARROW_ASSIGN_OR_RAISE(auto bytes, cp::Cast(column, arrow::int8()));
  ARROW_ASSIGN_OR_RAISE(auto unique, zelk::get_unique_elements(bytes.chunked_array(), false));
  ARROW_ASSIGN_OR_RAISE(auto flat, Flatten(*unique));
  ARROW_ASSIGN_OR_RAISE(auto back, cp::Cast(*flat, arrow::boolean()));
  return back;
}

// The distinct values of a plain key in order of first appearance (a null
// entry for missing keys), read in growing blocks until the values of
// `groups` (when known) have been seen.
arrow::Result<std::shared_ptr<arrow::Array>> ValuesByFirstAppearance(
    const std::shared_ptr<arrow::ChunkedArray>& key, const std::shared_ptr<arrow::Array>& groups) {
  if (groups == nullptr) return UniqueInOrder(key);
  const int64_t groupValues = groups->length() - groups->null_count();
  arrow::ArrayVector parts;
  std::shared_ptr<arrow::Array> seen;
  int64_t block = int64_t{1} << 16;
  for (int64_t start = 0; start < key->length(); start += block, block *= 2) {
    ARROW_ASSIGN_OR_RAISE(auto values, UniqueInOrder(key->Slice(start, block)));
    if (seen != nullptr && values->length() > 0) {
      // Only the values not seen in earlier blocks, in their order.
      cp::SetLookupOptions lookup(zelk::ExtensionStorage(seen), cp::SetLookupOptions::MATCH);
      ARROW_ASSIGN_OR_RAISE(auto known,
                            cp::CallFunction("is_in", {zelk::ExtensionStorage(values)}, &lookup));
      ARROW_ASSIGN_OR_RAISE(auto fresh, cp::CallFunction("invert", {known}));
      ARROW_ASSIGN_OR_RAISE(auto kept, cp::Filter(values, fresh));
      values = kept.make_array();
    }
    if (values->length() > 0) {
      parts.push_back(values);
      ARROW_ASSIGN_OR_RAISE(seen, arrow::Concatenate(parts));
    }
    if (seen != nullptr && seen->length() - seen->null_count() >= groupValues &&
        seen->null_count() >= groups->null_count()) {
      break;
    }
  }
  if (seen == nullptr) return arrow::MakeArrayOfNull(key->type(), 0);
  return seen;
}

using Fill = zelk::EmptyGroup;

// The catalogue's value of a group without rows; with several keys only the
// zeros are filled in.
Fill FillFor(const std::string& func, bool oneKey) {
  const zelk::ReductionInfo* r = zelk::FindReduction(func);
  const Fill fill = r != nullptr ? r->empty_group : Fill::kMissing;
  return oneKey || fill == Fill::kZero ? fill : Fill::kMissing;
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

namespace {

using zelk::Reduction;

// A column of intervals as an ordered categorical of its distinct intervals,
// in pandas' order of intervals (by the left bound, then the right): what
// reduces like a categorical's codes reduces like the intervals.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> IntervalsAsCategories(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  ARROW_ASSIGN_OR_RAISE(auto encoded, zelk::EncodeExtensionValues(column));
  const auto& type = static_cast<const arrow::DictionaryType&>(*encoded->type());
  // (a view would drop the children of the intervals' dictionary)
  auto ordered = arrow::dictionary(type.index_type(), type.value_type(), /*ordered=*/true);
  arrow::ArrayVector chunks;
  for (const auto& chunk : encoded->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(auto again,
                          arrow::DictionaryArray::FromArrays(ordered, d.indices(), d.dictionary()));
    chunks.push_back(std::move(again));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), ordered);
}

// pandas' refusals of reductions of intervals (`name`: their dtype's name).
arrow::Status RefusedForIntervals(const zelk::ReductionInfo* r, const std::string& function,
                                  const std::string& name) {
  if (r == nullptr) return arrow::Status::OK();
  switch (r->id) {
    case Reduction::kSum:
    case Reduction::kProd:
    case Reduction::kMean:
    case Reduction::kMedian:
    case Reduction::kVar:
    case Reduction::kSkew:
      return zelk::TypeError("agg function failed [how->", function, ",dtype->", name, "]");
    case Reduction::kStd:
    case Reduction::kSem:
    case Reduction::kAny:
    case Reduction::kAll:
      return zelk::NotImplementedError("function is not implemented for this dtype: ", name);
    case Reduction::kQuantile:
      return zelk::TypeError("No matching signature found");
    default:
      return arrow::Status::OK();
  }
}

// pandas' TypeError of the reductions it refuses for periods.
arrow::Status RefusedForPeriods(const zelk::ReductionInfo* r, const std::string& name) {
  if (r == nullptr) return arrow::Status::OK();
  switch (r->id) {
    case Reduction::kSum:
    case Reduction::kProd:
    case Reduction::kVar:
    case Reduction::kSkew:
      return zelk::TypeError("Period type does not support ", name, " operations");
    case Reduction::kStd:
    case Reduction::kSem:
      return zelk::TypeError("'std' and 'sem' are not valid for PeriodDtype");
    default:
      return arrow::Status::OK();
  }
}

// The reductions whose results are values of the column: computed on the
// codes, then categories again.
bool KeepsCategories(const zelk::ReductionInfo* r) {
  if (r == nullptr) return false;
  switch (r->id) {
    case Reduction::kFirst:
    case Reduction::kLast:
    case Reduction::kMin:
    case Reduction::kMax:
      return true;
    default:
      return false;
  }
}

// The reductions that count: computed on the codes.
bool CountsCodes(const zelk::ReductionInfo* r) {
  if (r == nullptr) return false;
  switch (r->id) {
    case Reduction::kCount:
    case Reduction::kNunique:
    case Reduction::kSize:
      return true;
    default:
      return false;
  }
}

// Whether every function of a target is computed on codes.
bool ReducesByCodes(const std::vector<std::string>& funcs) {
  for (const auto& f : funcs) {
    const zelk::ReductionInfo* r = zelk::FindReduction(f);
    if (!KeepsCategories(r) && !CountsCodes(r)) return false;
  }
  return true;
}

}  // namespace

arrow::Result<CategoricalValues> CodesOfCategoricalTargets(const GroupByAggPlan& plan,
                                                           ChunkedArrayVector& values,
                                                           bool intervals_too) {
  CategoricalValues out;
  out.types.resize(values.size());
  out.dictionaries.resize(values.size());
  out.decoded.resize(values.size(), false);
  for (size_t t = 0; t < values.size() && t < plan.targets.size(); ++t) {
    if (plan.targets[t].index < 0) continue;
    if (IsOverIntegers(*values[t]->type())) {
      // Periods: their ordinals order them as pandas does, and are what the
      // values keep.
      for (const auto& f : plan.targets[t].funcs.values) {
        ARROW_RETURN_NOT_OK(RefusedForPeriods(zelk::FindReduction(f), f));
      }
      if (!ReducesByCodes(plan.targets[t].funcs.values)) continue;
      out.types[t] = values[t]->type();
      ARROW_ASSIGN_OR_RAISE(values[t], StorageOf(values[t]));
      continue;
    }
    bool intervals = false;
    if (IsInterval(*values[t]->type())) {
      const std::string name = IntervalDtypeName(*values[t]->type());
      for (const auto& f : plan.targets[t].funcs.values) {
        ARROW_RETURN_NOT_OK(RefusedForIntervals(zelk::FindReduction(f), f, name));
      }
      // Intervals go as the codes of their distinct values, in their order,
      // and come back as intervals.
      if (!intervals_too || !ReducesByCodes(plan.targets[t].funcs.values)) continue;
      ARROW_ASSIGN_OR_RAISE(values[t], IntervalsAsCategories(values[t]));
      intervals = true;
    }
    if (!arrow::is_dictionary(*values[t]->type())) continue;
    const auto& type = static_cast<const arrow::DictionaryType&>(*values[t]->type());
    bool byCodes = true;
    for (const auto& f : plan.targets[t].funcs.values) {
      const zelk::ReductionInfo* r = zelk::FindReduction(f);
      const bool extreme = r != nullptr && (r->id == Reduction::kMin || r->id == Reduction::kMax);
      if (extreme && !type.ordered()) {
        return zelk::TypeError("Cannot perform ", f, " with non-ordered Categorical");
      }
      byCodes &= KeepsCategories(r) || CountsCodes(r);
    }
    if (!byCodes) continue;
    std::shared_ptr<arrow::ChunkedArray> unified = values[t];
    if (unified->num_chunks() > 1 && !zelk::IsIdenticalDictionary(unified)) {
      ARROW_ASSIGN_OR_RAISE(unified, zelk::UnifyCategoriesInOrder(unified));
    }
    std::shared_ptr<arrow::Array> dictionary;
    arrow::ArrayVector codes;
    for (const auto& chunk : unified->chunks()) {
      const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
      if (dictionary == nullptr) dictionary = d.dictionary();
      ARROW_ASSIGN_OR_RAISE(auto wide, cp::Cast(*d.indices(), arrow::int32()));
      codes.push_back(wide);
    }
    if (dictionary == nullptr) {
      ARROW_ASSIGN_OR_RAISE(dictionary, arrow::MakeEmptyArray(type.value_type()));
    }
    ARROW_ASSIGN_OR_RAISE(values[t], arrow::ChunkedArray::Make(std::move(codes), arrow::int32()));
    out.types[t] = unified->type();
    out.dictionaries[t] = dictionary;
    if (intervals) out.decoded[t] = true;
  }
  return out;
}

arrow::Status CategoriesFromCodes(const GroupByAggPlan& plan, const CategoricalValues& categorical,
                                  ChunkedArrayVector& results, size_t first) {
  size_t j = first;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      if (j < results.size() && t < categorical.types.size() && categorical.types[t] != nullptr &&
          KeepsCategories(zelk::FindReduction(f))) {
        if (categorical.types[t]->id() == arrow::Type::EXTENSION) {
          const auto& type = static_cast<const arrow::ExtensionType&>(*categorical.types[t]);
          arrow::ArrayVector chunks;
          for (const auto& chunk : results[j]->chunks()) {
            std::shared_ptr<arrow::Array> storage = chunk;
            if (!storage->type()->Equals(*type.storage_type())) {
              ARROW_ASSIGN_OR_RAISE(storage, cp::Cast(*storage, type.storage_type()));
            }
            chunks.push_back(arrow::ExtensionType::WrapArray(categorical.types[t], storage));
          }
          ARROW_ASSIGN_OR_RAISE(results[j],
                                arrow::ChunkedArray::Make(std::move(chunks), categorical.types[t]));
          ++j;
          continue;
        }
        const auto& type = static_cast<const arrow::DictionaryType&>(*categorical.types[t]);
        arrow::ArrayVector chunks;
        for (const auto& chunk : results[j]->chunks()) {
          ARROW_ASSIGN_OR_RAISE(auto indices, cp::Cast(*chunk, type.index_type()));
          ARROW_ASSIGN_OR_RAISE(auto array,
                                arrow::DictionaryArray::FromArrays(categorical.types[t], indices,
                                                                   categorical.dictionaries[t]));
          chunks.push_back(array);
        }
        ARROW_ASSIGN_OR_RAISE(results[j],
                              arrow::ChunkedArray::Make(std::move(chunks), categorical.types[t]));
        if (t < categorical.decoded.size() && categorical.decoded[t]) {
          ARROW_ASSIGN_OR_RAISE(results[j], zelk::DecodeDictionary(results[j]));
        }
      }
      ++j;
    }
  }
  return arrow::Status::OK();
}

bool HasCategoricalKey(const ChunkedArrayVector& keys) {
  for (const auto& k : keys) {
    if (arrow::is_dictionary(*k->type())) return true;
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
  for (const auto& k : keys) {
    // The groups of unused categories need intervals these levels do not
    // make (plain interval keys group by their bounds).
    if (arrow::is_dictionary(*k->type()) &&
        zelk::IsIntervalType(*static_cast<const arrow::DictionaryType&>(*k->type()).value_type())) {
      return zelk::NotImplementedError("group-by keys of categoricals of type ",
                                       k->type()->ToString(), " are not supported");
    }
  }
  const size_t nk = keys.size();
  const bool oneKey = nk == 1;
  if (results.size() < nk) return arrow::Status::Invalid("group-by: result without keys");

  // Every key's values, in order (the key's own values, not the groups'
  // order, which the product fixes). The groups hold every value of a key
  // when no row is dropped for another key's missing value; then their
  // distinct values tell the scans when to stop.
  std::vector<std::shared_ptr<arrow::Array>> levels(nk);
  for (size_t i = 0; i < nk; ++i) {
    bool othersDrop = false;
    for (size_t o = 0; o < nk; ++o) {
      const auto id = keys[o]->type()->id();
      othersDrop |= o != i && (keys[o]->null_count() > 0 || id == arrow::Type::DOUBLE ||
                               id == arrow::Type::FLOAT || id == arrow::Type::HALF_FLOAT);
    }
    const bool groupsHoldAll = !options.dropna || !othersDrop;
    int64_t distinct = -1;
    std::shared_ptr<arrow::Array> groupValues;
    if (groupsHoldAll) {
      ARROW_ASSIGN_OR_RAISE(auto unique, zelk::get_unique_elements(results[i], options.sort));
      ARROW_ASSIGN_OR_RAISE(groupValues, Flatten(*unique));
      distinct = groupValues->length();
    }
    if (arrow::is_dictionary(*keys[i]->type())) {
      // A categorical key stays categorical (whatever type the kernel
      // library gave its groups).
      auto type = results[i]->type();
      if (!arrow::is_dictionary(*type)) type = keys[i]->type();
      ARROW_ASSIGN_OR_RAISE(levels[i],
                            CategoryLevels(keys[i], type, options.sort, options.dropna, distinct));
      continue;
    }
    std::shared_ptr<arrow::Array> observed;
    if (options.sort && groupValues != nullptr) {
      observed = groupValues;
    } else if (options.sort) {
      ARROW_ASSIGN_OR_RAISE(auto unique, zelk::get_unique_elements(keys[i], true));
      ARROW_ASSIGN_OR_RAISE(observed, Flatten(*unique));
    } else {
      ARROW_ASSIGN_OR_RAISE(observed, ValuesByFirstAppearance(keys[i], groupValues));
    }
    if (options.dropna && observed->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto kept, cp::DropNull(observed));
      observed = kept.make_array();
    }
    if (!observed->type()->Equals(results[i]->type())) {
      ARROW_ASSIGN_OR_RAISE(observed, cp::Cast(*observed, results[i]->type()));
    }
    levels[i] = observed;
  }

  // The product's size and the stride of every key in it.
  constexpr int64_t kMaxGroups = std::numeric_limits<int32_t>::max();
  std::vector<int64_t> stride(nk, 1);
  int64_t total = 1;
  for (size_t i = nk; i-- > 0;) {
    stride[i] = total;
    const int64_t len = levels[i]->length();
    if (len != 0 && total > kMaxGroups / len) {
      return zelk::ValueError("Product space too large to allocate arrays!");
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
