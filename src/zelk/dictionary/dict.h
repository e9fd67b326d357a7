// Dictionary columns: unification of chunk dictionaries, the identical-
// dictionary test, dictionary encoding and rebuilding, and the swap of
// dictionary columns for their index columns around the integer engines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// Flags of a unification.
//  - ordered: the ordered flag of the dictionary type that a native
//    unification produces. Unset keeps the input column's own flag, so the
//    result's flag never depends on the chunk layout.
//  - always_unify: skip the shortcuts for a single chunk and for chunks that
//    already share one dictionary.
struct UnifyDictionaryOptions {
  std::optional<bool> ordered;
  bool always_unify = false;
};

// Gives every chunk of a dictionary column one common dictionary. Index types
// int8/16/32/64 over uint32, int32, uint64, int64, float, double, string and
// large_string values get one ascending dictionary (NaN after every number);
// extension and nested value types (periods, intervals) keep the order the
// categories first come in (UnifyCategoriesInOrder, categories.h); other
// types go to Arrow's unifier. A merged dictionary that the index type
// cannot address widens the index type (int8 -> int16 -> int32 -> int64).
// `options` may be null (defaults). Returns `array` itself when nothing is to
// be done.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryChunkedArray(
    std::shared_ptr<arrow::ChunkedArray> array, UnifyDictionaryOptions* options, bool parallel);

// Applies UnifyDictionaryChunkedArray to every dictionary column; other
// columns are kept as they are.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnifyDictionaryChunkedArrays(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays, UnifyDictionaryOptions* options,
    bool parallel);

// True when every chunk of the dictionary column carries the same dictionary
// (same object, same buffers, or equal values).
bool IsIdenticalDictionary(std::shared_ptr<arrow::ChunkedArray> array);

// Dictionary-encodes a column slice by slice on the CPU pool and unifies the
// pieces into one (unordered) dictionary column.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryEncode(
    std::shared_ptr<arrow::ChunkedArray> column, bool parallel);

namespace internal {

// The native unification for the column's index width; `ordered` is the
// result type's flag.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZelk(
    std::shared_ptr<arrow::ChunkedArray> array, bool ordered, bool parallel);

// The native driver of one index width (int8_t, int16_t, int32_t, int64_t).
template <typename I>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZelkImple(
    std::shared_ptr<arrow::ChunkedArray> array, bool ordered, bool parallel);

// Rebuilds a dictionary column so that its one dictionary holds exactly the
// non-null values in use, ascending, with int32 indices.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RebuildDictionary(
    std::shared_ptr<arrow::ChunkedArray> column, bool parallel);

struct DictionaryConversionRecord {
  uint64_t column_index;
  std::shared_ptr<arrow::DictionaryType> dictionary_type;
  std::shared_ptr<arrow::Array> dictionary;  // null for a column without chunks
};

// Replaces, in place, every dictionary column by the column of its index
// arrays; one record per replaced column, in column order.
arrow::Result<std::vector<DictionaryConversionRecord>> ConvertDictionaryArraysToIndices(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns);

// Rebuilds a dictionary column of `type` from index chunks and one dictionary.
// Types that do not fit together give Invalid.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RevertToDictionaryChunkedArray(
    std::shared_ptr<arrow::ChunkedArray> indices, std::shared_ptr<arrow::DataType> type,
    std::shared_ptr<arrow::Array> dictionary);

// Test hook: the merged value bytes above which a string dictionary comes back
// as large_string (default 2,147,483,646). Returns the previous value.
int64_t SetStringDictionaryWideningThresholdForTesting(int64_t bytes);

}  // namespace internal
}  // namespace zelk
