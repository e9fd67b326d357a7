// Categorical columns (dictionary columns over a frame's categories): the
// test for categories of intervals, the unification of chunk dictionaries of
// any value type in the order the categories first appear. The one home of
// these for every family (group-by, join, reshaping, frame conversion, CSV).
#pragma once

#include <memory>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// Whether `type` is a dictionary over categories of an extension type with
// nested storage: intervals (a struct of two bounds).
bool IsIntervalDictionary(const arrow::DataType& type);

// Gives every chunk of a dictionary column one dictionary: the first chunk's
// categories in their order, then those of later chunks that are new, in the
// order they come. Any value type is read, extension types (periods,
// intervals) by their storage. The type keeps its `ordered` flag; the index
// type widens when the merged dictionary needs it. Returns `array` itself
// when its chunks already share one dictionary. (The text of a category is
// in zelk/io/category_text.h.)
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyCategoriesInOrder(
    std::shared_ptr<arrow::ChunkedArray> array);

}  // namespace zelk
