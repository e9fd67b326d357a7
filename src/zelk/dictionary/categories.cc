// Categorical columns (categories.h): the interval test and the unification
// of chunk dictionaries of any value type in first-appearance order.
#include "zelk/dictionary/categories.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "zelk/dictionary/dict.h"
#include "zelk/memory.h"

namespace zelk {

using arrow::Array;
using arrow::ChunkedArray;
using arrow::DictionaryArray;
using arrow::Status;

namespace {

// For every value of `values`, the position of the first value equal to it
// (values compared as the frame library compares categories: NaN equals
// NaN; a struct field by field; an extension value by its storage).
arrow::Result<std::vector<int64_t>> FirstEqual(const std::shared_ptr<Array>& values) {
  // Extension arrays recurse on their storage and structs on their fields; other types are matched
  // by Arrow's hash functions. The result keeps first[i] <= i, and the first entry of a value
  // points to itself. UnifyCategoriesInOrder relies on both when it hands out codes.
  const int64_t n = values->length();
  std::vector<int64_t> first(static_cast<size_t>(n));
  if (values->type_id() == arrow::Type::EXTENSION) {
    return FirstEqual(static_cast<const arrow::ExtensionArray&>(*values).storage());
  }
  if (values->type_id() == arrow::Type::STRUCT) {
    const auto& s = static_cast<const arrow::StructArray&>(*values);
    std::vector<std::vector<int64_t>> fields;
    for (int f = 0; f < s.num_fields(); ++f) {
      // The flattened field carries the struct's own nulls and offset, so row i of the field is
      // row i of the struct.
      ARROW_ASSIGN_OR_RAISE(auto field, s.GetFlattenedField(f));
      ARROW_ASSIGN_OR_RAISE(auto ids, FirstEqual(field));
      fields.push_back(std::move(ids));
    }
    std::map<std::vector<int64_t>, int64_t> seen;
    for (int64_t i = 0; i < n; ++i) {
      std::vector<int64_t> key;
      // The leading -1 or 0 keeps a null struct apart from a valid struct whose fields are all
      // null, since their flattened fields look the same.
      key.push_back(s.IsNull(i) ? -1 : 0);
      for (const auto& ids : fields) key.push_back(ids[static_cast<size_t>(i)]);
      // emplace leaves an existing entry alone, so a repeated key yields the row that first
      // inserted it.
      first[static_cast<size_t>(i)] = seen.emplace(std::move(key), i).first->second;
    }
    return first;
  }
  arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(false);
  ARROW_ASSIGN_OR_RAISE(auto unique, arrow::compute::Unique(values, &ctx));
  ARROW_ASSIGN_OR_RAISE(
      auto positions,
      arrow::compute::IndexIn(values, arrow::compute::SetLookupOptions(unique), &ctx));
  // The position in `unique` of each value, then the first value at each.
  const std::shared_ptr<Array> positions_array = positions.make_array();
  const auto& p = static_cast<const arrow::Int32Array&>(*positions_array);
  // Maps a position in the unique values back to the row where it was first met. For b, a, b the
  // unique values are b, a, the positions 0, 1, 0, and the result is 0, 1, 0.
  std::vector<int64_t> at(static_cast<size_t>(unique->length()), -1);
  for (int64_t i = 0; i < n; ++i) {
    if (p.IsNull(i)) {
      first[static_cast<size_t>(i)] = i;  // a null of the dictionary: its own value
      continue;
    }
    auto& where = at[static_cast<size_t>(p.Value(i))];
    if (where < 0) where = i;
    first[static_cast<size_t>(i)] = where;
  }
  return first;
}

std::shared_ptr<arrow::DataType> IndexTypeFor(const std::shared_ptr<arrow::DataType>& index,
                                              int64_t categories) {
  const int64_t bits = arrow::bit_width(index->id());
  // Codes stay within the signed range even if the index type is unsigned: an 8-bit index is kept
  // up to 128 categories, and 129 move it to int16.
  if (bits >= 64 || categories <= (int64_t{1} << (bits - 1))) return index;
  if (categories <= (int64_t{1} << 15)) return arrow::int16();
  if (categories <= (int64_t{1} << 31)) return arrow::int32();
  return arrow::int64();
}

}  // namespace

bool IsIntervalDictionary(const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  const auto& values = *static_cast<const arrow::DictionaryType&>(type).value_type();
  return values.id() == arrow::Type::EXTENSION &&
         arrow::is_nested(static_cast<const arrow::ExtensionType&>(values).storage_type()->id());
}

arrow::Result<std::shared_ptr<ChunkedArray>> UnifyCategoriesInOrder(
    std::shared_ptr<ChunkedArray> array) {
  if (!array || array->type()->id() != arrow::Type::DICTIONARY) {
    return Status::TypeError("UnifyCategoriesInOrder: not a dictionary column");
  }
  // Fewer than two chunks also count as identical, so the code below has at least two dictionaries
  // to merge.
  if (IsIdenticalDictionary(array)) return array;
  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  arrow::ArrayVector dictionaries;
  std::vector<int64_t> starts;
  int64_t total = 0;
  for (const auto& chunk : array->chunks()) {
    const auto& d = static_cast<const DictionaryArray&>(*chunk).dictionary();
    starts.push_back(total);
    total += d->length();
    dictionaries.push_back(d);
  }
  ARROW_ASSIGN_OR_RAISE(auto all, arrow::Concatenate(dictionaries, internal::KernelMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto first, FirstEqual(all));
  // The merged dictionary: each value where it first comes; new codes of
  // every entry.
  std::vector<int32_t> code(static_cast<size_t>(total), -1);
  arrow::Int64Builder kept(internal::KernelMemoryPool());
  int32_t next = 0;
  // Since first[i] <= i, a code is missing only when i is itself the first of its value, so the
  // position kept is that entry's own. For dictionaries x, y and y, z, first is 0, 1, 1, 3, the
  // codes are 0, 1, 1, 2 and the kept positions 0, 1, 3.
  for (int64_t i = 0; i < total; ++i) {
    const auto f = static_cast<size_t>(first[static_cast<size_t>(i)]);
    if (code[f] < 0) {
      code[f] = next++;
      ARROW_RETURN_NOT_OK(kept.Append(i));
    }
    code[static_cast<size_t>(i)] = code[f];
  }
  ARROW_ASSIGN_OR_RAISE(auto kept_positions, kept.Finish());
  arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(false);
  ARROW_ASSIGN_OR_RAISE(
      auto taken,
      arrow::compute::Take(all, kept_positions, arrow::compute::TakeOptions::Defaults(), &ctx));
  const std::shared_ptr<Array> merged = taken.make_array();
  auto index_type = IndexTypeFor(type.index_type(), next);
  auto out_type = arrow::dictionary(index_type, type.value_type(), type.ordered());
  arrow::ArrayVector chunks;
  for (int c = 0; c < array->num_chunks(); ++c) {
    const auto& d = static_cast<const DictionaryArray&>(*array->chunk(c));
    arrow::Int32Builder transpose(internal::KernelMemoryPool());
    // The chunk's part of the code table begins where its dictionary began in the concatenation.
    // In the x, y and y, z case the second chunk starts at 2 and gets 1, 2.
    const auto start = static_cast<size_t>(starts[static_cast<size_t>(c)]);
    ARROW_RETURN_NOT_OK(transpose.AppendValues(code.data() + start,
                                               static_cast<int64_t>(d.dictionary()->length())));
    ARROW_ASSIGN_OR_RAISE(auto map, transpose.Finish());
    // Taking from the map by the old indices replaces each old code with its new one. Null indices
    // stay null, and an index outside the chunk's dictionary is an error.
    ARROW_ASSIGN_OR_RAISE(
        auto indices,
        arrow::compute::Take(map, d.indices(), arrow::compute::TakeOptions::Defaults(), &ctx));
    // The map holds int32 codes, so they are converted to the chosen index type; the safe cast
    // fails rather than truncate.
    ARROW_ASSIGN_OR_RAISE(
        auto cast,
        arrow::compute::Cast(indices, index_type, arrow::compute::CastOptions::Safe(), &ctx));
    ARROW_ASSIGN_OR_RAISE(auto chunk,
                          DictionaryArray::FromArrays(out_type, cast.make_array(), merged));
    chunks.push_back(std::move(chunk));
  }
  return std::make_shared<ChunkedArray>(std::move(chunks), out_type);
}

}  // namespace zelk
