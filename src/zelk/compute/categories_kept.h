// Categorical columns through operations on their values: nulls that carry a
// column's categories, a categorical column decoded to its values, and values
// encoded again with the categories of the column they came from (so that an
// operation on values gives back the input's categories, order and
// `ordered`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// `length` nulls of the type of `like`; a dictionary column's nulls carry its
// first chunk's dictionary, so that its categories stay with them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NullsLike(const arrow::ChunkedArray& like,
                                                              int64_t length);

// A dictionary column's values (a column of its value type, nulls where the
// codes are null); other columns are returned as they are.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DecodeDictionary(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// The codes of a dictionary column whose chunks share one dictionary (see
// IsIdenticalDictionary): the index chunks, nulls where the values are
// missing. Invalid when the chunks hold other dictionaries.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryCodes(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// Codes (of any integer type, nulls for missing values) as a column of the
// type of `like` over its first chunk's dictionary: an operation on the codes
// given back with the categories, their order and `ordered` of its input.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WithCategoriesOf(
    const std::shared_ptr<arrow::ChunkedArray>& codes, const arrow::ChunkedArray& like);

// A dictionary column whose chunks share one dictionary, with that
// dictionary in ascending order (nulls last) and the codes renumbered to
// match: the categories pandas gives values it encodes itself.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SortCategories(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// Values of an extension type encoded as a categorical by their storage, the
// categories ascending (the storage's order: intervals by their left bound,
// then their right) and wrapped in the extension type again.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> EncodeExtensionValues(
    const std::shared_ptr<arrow::ChunkedArray>& values);

// min or max of a categorical as pandas takes them: the category of the
// smallest or largest code present (by the order of the categories), float64
// null when no value is present. pandas' TypeError when it is not ordered
// (`operation` names the reduction in the message).
arrow::Result<std::shared_ptr<arrow::Scalar>> CategoricalExtreme(const arrow::ChunkedArray& column,
                                                                 bool max,
                                                                 const std::string& operation);

// The code of that category (its position among the categories), -1 when no
// value is present; the same refusals.
arrow::Result<int64_t> CategoricalExtremeCode(const arrow::ChunkedArray& column, bool max,
                                              const std::string& operation);

// pandas' TypeError for the reduction `operation` (min, max) of a categorical
// that is not ordered.
arrow::Status NotOrderedError(const std::string& operation);

// pandas' replace of the value `from` by `to` in a categorical column whose
// chunks share one dictionary: a value that is no category changes nothing;
// `to` a category moves the rows of `from` to it and drops `from`; `to`
// missing makes those rows missing and drops `from` (the categories left
// sorted when there is no order, as pandas does); any other `to` renames the
// category `from` in its place (integer categories become float64 for a
// float). NotImplemented for a `to` of another kind than the categories.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ReplaceCategory(
    const std::shared_ptr<arrow::ChunkedArray>& column, const arrow::Scalar& from,
    const std::shared_ptr<arrow::Scalar>& to);

// The codes of `values` (plain values, or a categorical decoded to its
// values) among the categories of `like` (whose chunks share one dictionary),
// null where a value is missing. pandas' TypeError when a present value is no
// category of `like`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CodesAmong(
    const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::ChunkedArray& like);

}  // namespace zelk
