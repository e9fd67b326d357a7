// Nulls, values and codes of categorical columns that keep the column's
// categories (categories_kept.h).
#include "zelk/compute/categories_kept.h"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/memory.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::ChunkedArray;
using arrow::DictionaryArray;
using arrow::Result;
using arrow::Status;

namespace {

// The cast is unchecked, so the column must be known to be dictionary-encoded. The reference
// points into the column's type and must not outlive it.
const arrow::DictionaryType& DictionaryTypeOf(const ChunkedArray& column) {
  return static_cast<const arrow::DictionaryType&>(*column.type());
}

// Codes over `dictionary` as a dictionary column of `index_type`.
Result<std::shared_ptr<ChunkedArray>> EncodeCodes(
    const std::shared_ptr<ChunkedArray>& codes, std::shared_ptr<arrow::Array> dictionary,
    const std::shared_ptr<arrow::DataType>& index_type, bool ordered) {
  auto type = arrow::dictionary(index_type, dictionary->type(), ordered);
  std::shared_ptr<ChunkedArray> indices = codes;
  // A checked cast: a code too large for the index type is an error instead of wrapping round, as
  // 200 would be for int8. Null codes stay null.
  if (!codes->type()->Equals(*index_type)) {
    const auto options = arrow::compute::CastOptions::Safe(index_type);
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {codes}, &options));
    indices = cast.chunked_array();
  }
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(indices->num_chunks()));
  for (const auto& chunk : indices->chunks()) {
    // Every chunk gets the same dictionary array, so the result has one set of categories.
    // FromArrays also rejects codes outside the dictionary.
    ARROW_ASSIGN_OR_RAISE(auto encoded, DictionaryArray::FromArrays(type, chunk, dictionary));
    chunks.push_back(std::move(encoded));
  }
  return ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace

// The result is one chunk of the type of `like`. For a categorical, the first dictionary is kept
// and only the codes are null, so the categories survive although no cell uses them.
Result<std::shared_ptr<ChunkedArray>> NullsLike(const ChunkedArray& like, int64_t length) {
  if (like.type()->id() != arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(
        auto nulls, arrow::MakeArrayOfNull(like.type(), length, internal::KernelMemoryPool()));
    return ChunkedArray::Make({std::move(nulls)}, like.type());
  }
  const auto& type = DictionaryTypeOf(like);
  ARROW_ASSIGN_OR_RAISE(auto dictionary, FirstDictionary(like));
  ARROW_ASSIGN_OR_RAISE(
      auto codes, arrow::MakeArrayOfNull(type.index_type(), length, internal::KernelMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto nulls,
                        DictionaryArray::FromArrays(like.type(), codes, std::move(dictionary)));
  return ChunkedArray::Make({std::move(nulls)}, like.type());
}

// Each chunk is decoded with its own dictionary, so the chunks may differ in categories here. A
// column that is not dictionary-encoded comes back as the same object.
Result<std::shared_ptr<ChunkedArray>> DecodeDictionary(
    const std::shared_ptr<ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::DICTIONARY) return column;
  const auto& value_type = DictionaryTypeOf(*column).value_type();
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(column->num_chunks()));
  for (const auto& chunk : column->chunks()) {
    const auto& d = static_cast<const DictionaryArray&>(*chunk);
    std::shared_ptr<arrow::Array> dictionary = d.dictionary();
    // Take works on the storage of an extension type; the values are wrapped again.
    const bool extension = value_type->id() == arrow::Type::EXTENSION;
    if (extension) dictionary = static_cast<const arrow::ExtensionArray&>(*dictionary).storage();
    // A null code takes a null value: categories [a, b] with codes [1, null, 0] give [b, null, a].
    ARROW_ASSIGN_OR_RAISE(auto taken, zelk::CallFunction("take", {dictionary, d.indices()}));
    std::shared_ptr<arrow::Array> values = taken.make_array();
    if (extension) values = arrow::ExtensionType::WrapArray(value_type, values);
    chunks.push_back(std::move(values));
  }
  return ChunkedArray::Make(std::move(chunks), value_type);
}

Result<std::shared_ptr<ChunkedArray>> DictionaryCodes(const std::shared_ptr<ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::DICTIONARY) {
    return Status::TypeError("column of type ", column->type()->ToString(),
                             " is not dictionary-encoded");
  }
  // Bare codes lose their dictionary, and code 0 of one chunk must mean the same as code 0 of the
  // next; chunks with differing categories are therefore refused.
  if (!IsIdenticalDictionary(column)) {
    return Status::Invalid("the chunks of the categorical column hold other categories");
  }
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(column->num_chunks()));
  for (const auto& chunk : column->chunks()) {
    chunks.push_back(static_cast<const DictionaryArray&>(*chunk).indices());
  }
  return ChunkedArray::Make(std::move(chunks), DictionaryTypeOf(*column).index_type());
}

// The counterpart of DictionaryCodes. The codes must be positions in the first dictionary of
// `like`, which must itself be categorical; index type and ordered flag are taken over from it as
// well.
Result<std::shared_ptr<ChunkedArray>> WithCategoriesOf(const std::shared_ptr<ChunkedArray>& codes,
                                                       const ChunkedArray& like) {
  const auto& type = DictionaryTypeOf(like);
  ARROW_ASSIGN_OR_RAISE(auto dictionary, FirstDictionary(like));
  return EncodeCodes(codes, std::move(dictionary), type.index_type(), type.ordered());
}

// Renumbers the codes so that each cell keeps its value while the categories come into ascending
// order. The ordered flag is not looked at, so ReplaceCategory keeps ordered categoricals, whose
// order carries meaning, away from here.
Result<std::shared_ptr<ChunkedArray>> SortCategories(const std::shared_ptr<ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::DICTIONARY || column->num_chunks() == 0) return column;
  if (!IsIdenticalDictionary(column)) {
    return Status::Invalid("the chunks of the categorical column hold other categories");
  }
  ARROW_ASSIGN_OR_RAISE(auto dictionary, FirstDictionary(*column));
  // order[i] is the old code of the i-th smallest category. For [c, a, b] it is [1, 2, 0].
  ARROW_ASSIGN_OR_RAISE(auto order_datum, zelk::CallFunction("sort_indices", {dictionary}));
  const auto order = std::static_pointer_cast<arrow::UInt64Array>(order_datum.make_array());
  const int64_t n = order->length();
  bool sorted = true;
  for (int64_t i = 0; i < n && sorted; ++i) sorted = order->Value(i) == static_cast<uint64_t>(i);
  if (sorted) return column;
  // new code of old code k: its place in the order.
  const auto& type = DictionaryTypeOf(*column);
  arrow::Int64Builder places;
  ARROW_RETURN_NOT_OK(places.Resize(n));
  std::vector<int64_t> place(static_cast<size_t>(n));
  // The inverse of the order: for [1, 2, 0] the places are [2, 0, 1], so old code 0 (c) becomes 2.
  for (int64_t i = 0; i < n; ++i) place[order->Value(i)] = i;
  ARROW_RETURN_NOT_OK(places.AppendValues(place));
  ARROW_ASSIGN_OR_RAISE(auto renumber, places.Finish());
  ARROW_ASSIGN_OR_RAISE(auto sorted_datum, zelk::CallFunction("take", {dictionary, order}));
  auto sorted_dictionary = sorted_datum.make_array();
  const auto cast = arrow::compute::CastOptions::Safe(type.index_type());
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    const auto& d = static_cast<const DictionaryArray&>(*chunk);
    // Old codes serve as positions in renumber: cells [c, a] had codes [0, 1] and get [2, 0]. Null
    // codes stay null.
    ARROW_ASSIGN_OR_RAISE(auto codes, zelk::CallFunction("take", {renumber, d.indices()}));
    ARROW_ASSIGN_OR_RAISE(auto narrowed, zelk::CallFunction("cast", {codes}, &cast));
    ARROW_ASSIGN_OR_RAISE(
        auto encoded,
        DictionaryArray::FromArrays(column->type(), narrowed.make_array(), sorted_dictionary));
    chunks.push_back(std::move(encoded));
  }
  return ChunkedArray::Make(std::move(chunks), column->type());
}

namespace {

// The dense ranks (1, 2, ...) of `values` as uint64, ties sharing one, nulls
// ranked after every value.
arrow::Result<std::shared_ptr<arrow::UInt64Array>> DenseRanks(const arrow::Datum& values) {
  // Ranks have no gaps: [5, 3, 5, null] gives [2, 1, 2, 3]. IntervalsAsCategories relies on this,
  // since rank minus one becomes a code.
  arrow::compute::RankOptions options(arrow::compute::SortOrder::Ascending,
                                      arrow::compute::NullPlacement::AtEnd,
                                      arrow::compute::RankOptions::Dense);
  ARROW_ASSIGN_OR_RAISE(auto ranked, arrow::compute::CallFunction("rank", {values}, &options));
  return std::static_pointer_cast<arrow::UInt64Array>(ranked.make_array());
}

// A column of intervals as a categorical of its distinct intervals, in
// pandas' order of intervals (by the left bound, then the right).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> IntervalsAsCategories(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  // Concatenate needs at least one array, so a column without chunks is replaced by one with a
  // single empty chunk; the recursion ends there.
  if (column->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayOfNull(column->type(), 0));
    return IntervalsAsCategories(std::make_shared<ChunkedArray>(none));
  }
  ARROW_ASSIGN_OR_RAISE(auto values, arrow::Concatenate(column->chunks()));
  const auto& storage = static_cast<const arrow::StructArray&>(
      *static_cast<const arrow::ExtensionArray&>(*values).storage());
  const int64_t n = values->length();
  // The flattened fields carry the struct's own nulls, so a missing interval has both bounds null
  // and ranks last on both sides.
  ARROW_ASSIGN_OR_RAISE(auto left, storage.GetFlattenedField(0));
  ARROW_ASSIGN_OR_RAISE(auto right, storage.GetFlattenedField(1));
  ARROW_ASSIGN_OR_RAISE(auto left_ranks, DenseRanks(left));
  ARROW_ASSIGN_OR_RAISE(auto right_ranks, DenseRanks(right));
  // The pair's rank, left first: one number ordered as the pairs.
  uint64_t right_count = 0;
  for (int64_t i = 0; i < n; ++i) right_count = std::max(right_count, right_ranks->Value(i));
  // One more than the largest right rank, so a right rank can never spill over into the next left
  // rank. With right ranks up to 3 the factor is 4: (1, 3) becomes 7 and (2, 1) becomes 9.
  ++right_count;
  arrow::UInt64Builder pairs;
  ARROW_RETURN_NOT_OK(pairs.Reserve(n));
  for (int64_t i = 0; i < n; ++i) {
    pairs.UnsafeAppend(left_ranks->Value(i) * right_count + right_ranks->Value(i));
  }
  ARROW_ASSIGN_OR_RAISE(auto pair_array, pairs.Finish());
  ARROW_ASSIGN_OR_RAISE(auto codes64, DenseRanks(pair_array));
  // Codes of the intervals present; a missing interval has none.
  arrow::Int32Builder codes;
  ARROW_RETURN_NOT_OK(codes.Reserve(n));
  std::vector<int64_t> first_row;
  for (int64_t i = 0; i < n; ++i) {
    if (values->IsNull(i)) {
      codes.UnsafeAppendNull();
      continue;
    }
    const uint64_t c = codes64->Value(i) - 1;
    if (c >= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return NotImplementedError("categoricals of more than 2**31 intervals");
    }
    // first_row[c] is the first row that holds interval c, -1 while none has been seen. Codes turn
    // up in row order, not ascending, so growing for code 5 can leave gaps that later rows fill.
    if (c >= first_row.size()) first_row.resize(c + 1, -1);
    if (first_row[c] < 0) first_row[c] = i;
    codes.UnsafeAppend(static_cast<int32_t>(c));
  }
  // Missing intervals rank after the others: no code of a present one is
  // left without its row.
  while (!first_row.empty() && first_row.back() < 0) first_row.pop_back();
  ARROW_ASSIGN_OR_RAISE(auto code_array, codes.Finish());
  arrow::Int64Builder rows;
  ARROW_RETURN_NOT_OK(rows.AppendValues(first_row));
  ARROW_ASSIGN_OR_RAISE(auto row_array, rows.Finish());
  // Entry c of first_row is a row with the c-th smallest interval, so taking these rows yields the
  // dictionary in order and in agreement with the codes.
  ARROW_ASSIGN_OR_RAISE(auto dictionary, arrow::compute::Take(values, row_array));
  auto type = arrow::dictionary(arrow::int32(), values->type(), /*ordered=*/false);
  ARROW_ASSIGN_OR_RAISE(
      auto encoded, arrow::DictionaryArray::FromArrays(type, code_array, dictionary.make_array()));
  return std::make_shared<arrow::ChunkedArray>(encoded);
}

}  // namespace

// Intervals have a struct as storage and take their own route through ranks. Other extension types
// are encoded by their storage, and the codes are then reattached to a dictionary of the extension
// type.
Result<std::shared_ptr<ChunkedArray>> EncodeExtensionValues(
    const std::shared_ptr<ChunkedArray>& values) {
  if (values->type()->id() != arrow::Type::EXTENSION) {
    return Status::TypeError("column of type ", values->type()->ToString(),
                             " is not of an extension type");
  }
  if (IsIntervalType(*values->type())) return IntervalsAsCategories(values);
  const auto& extension = static_cast<const arrow::ExtensionType&>(*values->type());
  arrow::ArrayVector storage_chunks;
  for (const auto& chunk : values->chunks()) {
    storage_chunks.push_back(static_cast<const arrow::ExtensionArray&>(*chunk).storage());
  }
  ARROW_ASSIGN_OR_RAISE(auto storage,
                        ChunkedArray::Make(std::move(storage_chunks), extension.storage_type()));
  ARROW_ASSIGN_OR_RAISE(auto encoded, DictionaryEncode(storage, true));
  // The categories are sorted by storage value while they are still plain; this step fails if the
  // chunks were encoded with different dictionaries.
  ARROW_ASSIGN_OR_RAISE(encoded, SortCategories(encoded));
  const auto& encoded_type = DictionaryTypeOf(*encoded);
  auto type = arrow::dictionary(encoded_type.index_type(), values->type(), false);
  arrow::ArrayVector chunks;
  for (const auto& chunk : encoded->chunks()) {
    const auto& d = static_cast<const DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(
        auto wrapped,
        DictionaryArray::FromArrays(
            type, d.indices(), arrow::ExtensionType::WrapArray(values->type(), d.dictionary())));
    chunks.push_back(std::move(wrapped));
  }
  return ChunkedArray::Make(std::move(chunks), type);
}

arrow::Status NotOrderedError(const std::string& operation) {
  return TypeError("Categorical is not ordered for operation ", operation,
                   "\nyou can use .as_ordered() to change the Categorical to an ordered one\n");
}

// Works on codes alone, because in an ordered categorical the order of the codes is the order of
// the categories. Returns -1 when there is no cell that is not null, an empty column included.
Result<int64_t> CategoricalExtremeCode(const ChunkedArray& column, bool max,
                                       const std::string& operation) {
  const auto& type = DictionaryTypeOf(column);
  if (!type.ordered()) return NotOrderedError(operation);
  std::shared_ptr<arrow::Array> categories;
  int64_t best = -1;
  for (const auto& chunk : column.chunks()) {
    const auto& cells = static_cast<const DictionaryArray&>(*chunk);
    // The first chunk's dictionary is the yardstick: codes can be compared across chunks only if
    // they index equal dictionaries. The pointer test spares the full comparison when chunks share
    // one array.
    if (categories == nullptr) {
      categories = cells.dictionary();
    } else if (categories != cells.dictionary() && !categories->Equals(*cells.dictionary())) {
      return Status::NotImplemented(operation,
                                    " of a categorical whose chunks differ in categories");
    }
    for (int64_t i = 0; i < cells.length(); ++i) {
      if (cells.IsNull(i)) continue;
      const int64_t code = cells.GetValueIndex(i);
      // The test on best < 0 lets the first code in; without it no code would be below -1 and min
      // would find nothing. Codes [2, null, 0] give 2 for max and 0 for min.
      if (best < 0 || (max ? code > best : code < best)) best = code;
    }
  }
  return best;
}

Result<std::shared_ptr<arrow::Scalar>> CategoricalExtreme(const ChunkedArray& column, bool max,
                                                          const std::string& operation) {
  ARROW_ASSIGN_OR_RAISE(const int64_t best, CategoricalExtremeCode(column, max, operation));
  // The null is float64 whatever the type of the categories.
  if (best < 0) return arrow::MakeNullScalar(arrow::float64());
  ARROW_ASSIGN_OR_RAISE(auto categories, FirstDictionary(column));
  return categories->GetScalar(best);
}

namespace {

// The position of `value` among the categories, -1 when it is none of them
// (a value of another kind is none of them).
Result<int64_t> CategoryPosition(const arrow::Array& dictionary, const arrow::Scalar& value) {
  if (!value.is_valid) return -1;
  auto text = [](arrow::Type::type id) {
    return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING;
  };
  const bool same_kind = value.type->id() == dictionary.type_id() ||
                         (text(value.type->id()) && text(dictionary.type_id()));
  if (same_kind) {
    // Brings the value to the exact type of the categories, since scalars of different types are
    // never equal. If the cast fails, the value counts as absent, which is an answer and not an
    // error.
    auto cast = value.CastTo(dictionary.type());
    if (!cast.ok()) return -1;
    const std::shared_ptr<arrow::Scalar> wanted = *cast;
    for (int64_t i = 0; i < dictionary.length(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto category, dictionary.GetScalar(i));
      if (category->Equals(*wanted)) return i;
    }
    return -1;
  }
  // Numbers of different types meet as doubles, so 1.0 is found among integer categories as 1,
  // while 1.5 is not found. NaN equals nothing and gives -1 here.
  const bool numbers =
      (arrow::is_integer(value.type->id()) || arrow::is_floating(value.type->id())) &&
      (arrow::is_integer(dictionary.type_id()) || arrow::is_floating(dictionary.type_id()));
  if (!numbers) return -1;
  ARROW_ASSIGN_OR_RAISE(auto as_double, value.CastTo(arrow::float64()));
  const double wanted = static_cast<const arrow::DoubleScalar&>(*as_double).value;
  for (int64_t i = 0; i < dictionary.length(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto category, dictionary.GetScalar(i));
    ARROW_ASSIGN_OR_RAISE(auto number, category->CastTo(arrow::float64()));
    if (static_cast<const arrow::DoubleScalar&>(*number).value == wanted) return i;
  }
  return -1;
}

// The codes with `p` made `replacement` (null for none) and, when `drop`, the
// codes above `p` moved down by one.
Result<std::shared_ptr<ChunkedArray>> RenumberCodes(const std::shared_ptr<ChunkedArray>& codes,
                                                    int64_t p, std::optional<int64_t> replacement,
                                                    bool drop) {
  const auto wide = arrow::compute::CastOptions::Safe(arrow::int64());
  ARROW_ASSIGN_OR_RAISE(auto c, zelk::CallFunction("cast", {codes}, &wide));
  const arrow::Datum at(std::make_shared<arrow::Int64Scalar>(p));
  // The hits are taken from the codes before any shift. Afterwards code p + 1 has become p and
  // could not be told from the replaced one.
  ARROW_ASSIGN_OR_RAISE(auto hit, zelk::CallFunction("equal", {c, at}));
  arrow::Datum moved = c;
  if (drop) {
    ARROW_ASSIGN_OR_RAISE(auto above, zelk::CallFunction("greater", {c, at}));
    ARROW_ASSIGN_OR_RAISE(auto down, zelk::CallFunction("subtract", {c, arrow::Datum(int64_t{1})}));
    ARROW_ASSIGN_OR_RAISE(moved, zelk::CallFunction("if_else", {above, down, c}));
  }
  const arrow::Datum with = replacement.has_value()
                                ? arrow::Datum(std::make_shared<arrow::Int64Scalar>(*replacement))
                                : arrow::Datum(arrow::MakeNullScalar(arrow::int64()));
  // The replacement is already in the new numbering and is not shifted. Codes [0, 1, 2, null] with
  // p = 1, drop and no replacement give [0, null, 1, null]; null codes stay null because their
  // condition is null.
  ARROW_ASSIGN_OR_RAISE(auto out, zelk::CallFunction("if_else", {hit, with, moved}));
  return out.chunked_array();
}

}  // namespace

// Four outcomes: the column itself when `from` is no category or `to` is the same one; its cells
// null and the category gone when `to` is null; the two categories merged when `to` exists
// already; otherwise the category renamed in place. The index type and the ordered flag are kept
// throughout.
Result<std::shared_ptr<ChunkedArray>> ReplaceCategory(const std::shared_ptr<ChunkedArray>& column,
                                                      const arrow::Scalar& from,
                                                      const std::shared_ptr<arrow::Scalar>& to) {
  if (!IsIdenticalDictionary(column)) {
    return Status::NotImplemented("replace in a categorical whose chunks differ in categories");
  }
  const auto& type = DictionaryTypeOf(*column);
  ARROW_ASSIGN_OR_RAISE(auto dictionary, FirstDictionary(*column));
  ARROW_ASSIGN_OR_RAISE(const int64_t p, CategoryPosition(*dictionary, from));
  if (p < 0) return column;
  ARROW_ASSIGN_OR_RAISE(auto codes, DictionaryCodes(column));
  const int64_t n = dictionary->length();
  // The categories without position p. For p = n - 1 the second slice is empty, and with a single
  // category the result is empty too.
  auto without = [&]() -> Result<std::shared_ptr<arrow::Array>> {
    return arrow::Concatenate({dictionary->Slice(0, p), dictionary->Slice(p + 1, n - p - 1)},
                              internal::KernelMemoryPool());
  };
  if (to == nullptr || !to->is_valid) {
    ARROW_ASSIGN_OR_RAISE(auto renumbered, RenumberCodes(codes, p, std::nullopt, true));
    ARROW_ASSIGN_OR_RAISE(auto left, without());
    ARROW_ASSIGN_OR_RAISE(
        auto out, EncodeCodes(renumbered, std::move(left), type.index_type(), type.ordered()));
    // For an ordered categorical the order of the categories has meaning and must stay; for an
    // unordered one they are brought into ascending order.
    if (type.ordered()) return out;
    return SortCategories(out);
  }
  ARROW_ASSIGN_OR_RAISE(const int64_t q, CategoryPosition(*dictionary, *to));
  if (q == p) return column;
  if (q >= 0) {
    // Dropping p moves the target down if it stood behind it. Replacing a (p = 0) by c (q = 2) in
    // [a, b, c] gives the replacement 1, and codes [0, 1, 2] become [1, 0, 1] over [b, c].
    ARROW_ASSIGN_OR_RAISE(auto renumbered, RenumberCodes(codes, p, q > p ? q - 1 : q, true));
    ARROW_ASSIGN_OR_RAISE(auto left, without());
    return EncodeCodes(renumbered, std::move(left), type.index_type(), type.ordered());
  }
  // A new value takes the place of `from`.
  std::shared_ptr<arrow::Array> categories = dictionary;
  std::shared_ptr<arrow::Scalar> value = to;
  if (!to->type->Equals(*dictionary->type())) {
    // A float an integer category holds exactly (1.0) keeps the categories
    // integers, as pandas does; any other makes them floats.
    const bool widen = arrow::is_integer(dictionary->type_id()) &&
                       arrow::is_floating(to->type->id()) &&
                       !arrow::compute::Cast(arrow::Datum(to), dictionary->type(),
                                             arrow::compute::CastOptions::Safe())
                            .ok();
    auto text = [](arrow::Type::type id) {
      return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING;
    };
    // Only text for text and number for number are taken; a string in place of an integer
    // category, say, is refused.
    const bool same_kind =
        (text(dictionary->type_id()) && text(to->type->id())) ||
        (arrow::is_integer(dictionary->type_id()) &&
         (arrow::is_integer(to->type->id()) || arrow::is_floating(to->type->id()))) ||
        (arrow::is_floating(dictionary->type_id()) &&
         (arrow::is_integer(to->type->id()) || arrow::is_floating(to->type->id())));
    if (!widen && !same_kind) {
      return Status::NotImplemented("replace of a category of ", dictionary->type()->ToString(),
                                    " by a value of ", to->type->ToString());
    }
    // Replacing 2 by 1.5 in [1, 2, 3] makes the categories [1.0, 1.5, 3.0]; without this step the
    // value would have to be cast to an integer.
    if (widen) {
      const auto as_double = arrow::compute::CastOptions::Safe(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {dictionary}, &as_double));
      categories = cast.make_array();
    }
    ARROW_ASSIGN_OR_RAISE(value, to->CastTo(categories->type()));
  }
  ARROW_ASSIGN_OR_RAISE(auto one,
                        arrow::MakeArrayFromScalar(*value, 1, internal::KernelMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto renamed, arrow::Concatenate({categories->Slice(0, p), one,
                                                          categories->Slice(p + 1, n - p - 1)},
                                                         internal::KernelMemoryPool()));
  // The codes are untouched: every cell that pointed at p now reads the new value, which also
  // inherits the old one's position in the order.
  return EncodeCodes(codes, std::move(renamed), type.index_type(), type.ordered());
}

// The int32 positions of the values among the categories of `like`, null where the value is null.
// Both routes mark an unknown value with a null code and find it by counting: more nulls in the
// codes than in the values means some value is no category, and an error is returned instead of
// codes.
Result<std::shared_ptr<ChunkedArray>> CodesAmong(const std::shared_ptr<ChunkedArray>& values,
                                                 const ChunkedArray& like) {
  if (like.num_chunks() > 1) {
    ARROW_ASSIGN_OR_RAISE(auto shared, ChunkedArray::Make(like.chunks(), like.type()));
    if (!IsIdenticalDictionary(shared)) {
      return Status::NotImplemented("a categorical whose chunks differ in categories");
    }
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> categories, FirstDictionary(like));
  if (values->type()->id() == arrow::Type::DICTIONARY &&
      DictionaryTypeOf(*values).value_type()->Equals(*categories->type())) {
    // Categorical values of the same type: each of their categories is looked
    // up once, and their codes are translated (any value type, intervals
    // among them).
    arrow::ArrayVector chunks;
    for (const auto& chunk : values->chunks()) {
      const auto& d = static_cast<const DictionaryArray&>(*chunk);
      // places[i] is the position among the target categories of the i-th category of this chunk,
      // or null. The cost of the search grows with the product of the two category counts, not
      // with the rows.
      arrow::Int32Builder places;
      for (int64_t i = 0; i < d.dictionary()->length(); ++i) {
        ARROW_ASSIGN_OR_RAISE(auto value, d.dictionary()->GetScalar(i));
        int64_t found = -1;
        for (int64_t j = 0; j < categories->length() && found < 0; ++j) {
          ARROW_ASSIGN_OR_RAISE(auto category, categories->GetScalar(j));
          if (category->Equals(*value)) found = j;
        }
        ARROW_RETURN_NOT_OK(found < 0 ? places.AppendNull()
                                      : places.Append(static_cast<int32_t>(found)));
      }
      ARROW_ASSIGN_OR_RAISE(auto place, places.Finish());
      ARROW_ASSIGN_OR_RAISE(auto codes, zelk::CallFunction("take", {place, d.indices()}));
      chunks.push_back(codes.make_array());
    }
    ARROW_ASSIGN_OR_RAISE(auto codes, ChunkedArray::Make(std::move(chunks), arrow::int32()));
    // An unknown category does no harm unless a cell uses it. Categories [x, b] against [a, b]
    // give places [null, 1]: codes [1, 1] pass as [1, 1], codes [0, 1] become [null, 1] and raise
    // the error.
    if (codes->null_count() != values->null_count()) {
      return TypeError(
          "Cannot setitem on a Categorical with a new category, set the "
          "categories first");
    }
    return codes;
  }
  ARROW_ASSIGN_OR_RAISE(auto plain, DecodeDictionary(values));
  auto storage_of = [](const std::shared_ptr<arrow::DataType>& type) {
    return type->id() == arrow::Type::EXTENSION
               ? static_cast<const arrow::ExtensionType&>(*type).storage_type()
               : type;
  };
  const bool extensions = plain->type()->id() == arrow::Type::EXTENSION &&
                          categories->type()->id() == arrow::Type::EXTENSION;
  if (extensions && !SameValueType(*plain->type(), *categories->type())) {
    // Intervals of other bounds (floats where one is missing): their values.
    auto cast = CastExtension(plain, categories->type());
    if (!cast.ok()) {
      return TypeError(
          "Cannot setitem on a Categorical with a new category, set the "
          "categories first");
    }
    plain = *cast;
  } else if (!storage_of(plain->type())->Equals(*storage_of(categories->type()))) {
    auto text = [](const arrow::DataType& t) {
      return t.id() == arrow::Type::STRING || t.id() == arrow::Type::LARGE_STRING;
    };
    // Limits what the cast below may attempt. Without this, text "1" would be parsed and match an
    // integer category 1. A column of null type passes, since its cells are null whatever the
    // target.
    if (!(text(*plain->type()) && text(*categories->type())) &&
        !(arrow::is_integer(plain->type()->id()) || arrow::is_floating(plain->type()->id())) &&
        plain->type()->id() != arrow::Type::NA) {
      return TypeError(
          "Cannot setitem on a Categorical with a new category, set the "
          "categories first");
    }
    // The checked cast lets 1.0 through to integer categories and fails for 1.5, which is then
    // reported as a new category.
    const auto options = arrow::compute::CastOptions::Safe(categories->type());
    auto cast = zelk::CallFunction("cast", {plain}, &options);
    if (!cast.ok()) {
      return TypeError(
          "Cannot setitem on a Categorical with a new category, set the "
          "categories first");
    }
    plain = cast->chunked_array();
  }
  std::shared_ptr<ChunkedArray> codes;
  if (plain->type()->id() == arrow::Type::EXTENSION) {
    // Periods by their ordinals, intervals by their bounds.
    ARROW_ASSIGN_OR_RAISE(auto found, IndexIn(arrow::Datum(plain), categories));
    codes = found.chunked_array();
  } else {
    arrow::compute::SetLookupOptions lookup(categories, arrow::compute::SetLookupOptions::MATCH);
    ARROW_ASSIGN_OR_RAISE(auto found, zelk::CallFunction("index_in", {plain}, &lookup));
    codes = found.chunked_array();
  }
  // Categories [a, b] and values [b, null, z] give codes [1, null, null]: two nulls against one,
  // so the values are refused.
  if (codes->null_count() != plain->null_count()) {
    return TypeError(
        "Cannot setitem on a Categorical with a new category, set the "
        "categories first");
  }
  return codes;
}

}  // namespace zelk
