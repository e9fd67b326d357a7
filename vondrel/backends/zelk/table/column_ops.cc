// Helpers over columns and lists of columns.
#include "vondrel/backends/zelk/table/column_ops.h"

#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "vondrel/backends/zelk/table/column.h"
#include "zelk/compute/function.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using vondrel::ColumnName;

// Selects, renames, compares, fills and re-marks table columns, mostly over whole lists, for
// operators that must give back what pandas would. Columns are immutable, so a change builds a new
// column around an Arrow array, and a column that needs no change goes back as the same shared
// pointer. A rebuilt column loses its frequency and its pandas marks (nullable, None for missing
// text, objects) unless they are passed on. The functions that compare the source column with the
// result decide which marks survive. Filling missing values draws on most of the other steps: it
// first fits the scalar to the column's unit, width or categories, then refuses mixed kinds, and
// fills last.
Result<std::shared_ptr<Column>> SliceColumn(std::shared_ptr<Column> column, int64_t offset,
                                            int64_t length) {
  // The whole column goes back untouched, with its marks and frequency. This also lets an
  // UnmadeColumn through a slice that covers all of its rows, although its own Slice fails.
  if (offset == 0 && length == column->Length()) return column;
  return column->Slice(offset, length);
}

// Applies one row window to every column, keeping their order. The first column that cannot be
// sliced ends the call with its error, and the slices made so far are dropped.
Result<ColumnVector> SliceColumns(const ColumnVector& columns, int64_t offset, int64_t length) {
  ColumnVector out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto sliced, SliceColumn(column, offset, length));
    out.push_back(std::move(sliced));
  }
  return out;
}

// Durations, times of day and categoricals of dates count as not datetimelike, since the decision
// rests on the column's own type id.
bool IsDateTimeLikeColumn(const std::shared_ptr<Column>& column) {
  if (dynamic_cast<const RangeColumn*>(column.get()) != nullptr) return false;
  // (Timestamp objects are no datetimelike values for pandas' accessor)
  if (column->HoldsObjects()) return false;
  switch (column->Type()->id()) {
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIMESTAMP:
      return true;
    default:
      return false;
  }
}

// Decodes a categorical into a plain column of its values and returns any other column as it is.
// The name is kept, and a nullable mark on the categories becomes a nullable mark on the values.
arrow::Result<std::shared_ptr<Column>> CategoricalAsValues(std::shared_ptr<Column> column) {
  if (column->Type()->id() != arrow::Type::DICTIONARY) return column;
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  // pandas makes the values an array of the categories' dtype first: integer
  // categories (or intervals of integers) with a missing value have none;
  // categories of its nullable kinds give values of that kind.
  const auto& categories = *static_cast<const arrow::DictionaryType&>(*array->type()).value_type();
  // Whether the categories are integers, or intervals whose bounds are. This decides below if a
  // missing value can be represented at all.
  bool integers = arrow::is_integer(categories.id());
  if (categories.id() == arrow::Type::EXTENSION) {
    const auto& extension = static_cast<const arrow::ExtensionType&>(categories);
    const auto& storage = extension.storage_type();
    // The storage is checked to be a struct with at least one field before field 0 is read; that
    // field's type stands for the interval's bounds.
    integers = extension.extension_name() == "pandas.interval" &&
               storage->id() == arrow::Type::STRUCT && storage->num_fields() > 0 &&
               arrow::is_integer(storage->field(0)->type()->id());
  }
  const bool masked = column->HoldsMaskedCategories();
  // Categories [1, 2] with codes [0, null] fail here, because a NumPy integer array has no missing
  // value. The same codes over nullable categories decode to [1, NA].
  if (integers && !masked && array->null_count() != 0) {
    return zelk::ValueError(categories.id() == arrow::Type::EXTENSION
                                ? "Cannot convert non-finite values (NA or inf) to integer"
                                : "Cannot convert float NaN to integer");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, zelk::DecodeDictionary(array));
  return ChunkedArrayColumn::Make(column->Name(), values, masked);
}

// The result is 0 for an empty list, so a caller can tell "no columns" from single-level names.
int GetMaxLevelOfColumnNames(const ColumnVector& columns) {
  int levels = 0;
  for (const auto& column : columns) levels = std::max(levels, column->Name()->NumLevels());
  return levels;
}

// Compares each pair of names once, which is quadratic in the number of columns. The -1 asks for a
// comparison over all levels, as full_match does in FindColumnsByName. Lists of no or one column
// are unique.
bool IsUniqueColumnNames(const ColumnVector& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    for (size_t j = i + 1; j < columns.size(); ++j) {
      if (columns[i]->Name()->Equals(*columns[j]->Name(), -1)) return false;
    }
  }
  return true;
}

std::vector<std::shared_ptr<ColumnName>> MakeColumnNameVector(const ColumnVector& columns) {
  std::vector<std::shared_ptr<ColumnName>> names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column->Name());
  return names;
}

// Names are compared position by position, so the same names in another order are not equal.
bool EqualColumnNames(const ColumnVector& a, const ColumnVector& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i]->Name()->Equals(*b[i]->Name(), -1)) return false;
  }
  return true;
}

bool HasMultiLevelColumnName(const ColumnVector& columns) {
  for (const auto& column : columns) {
    if (!column->Name()->single) return true;
  }
  return false;
}

std::string ToString(const ColumnVector& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += "\n";
    out += columns[i]->ToString();
  }
  return out;
}

Result<ColumnVector> RenameColumnVector(const ColumnVector& columns,
                                        const std::vector<std::shared_ptr<ColumnName>>& names) {
  // The counts are checked before any column is renamed, so a mismatch never gives a partly
  // renamed list.
  if (columns.size() != names.size()) {
    return Status::Invalid("tried to rename ", columns.size(), " columns but only ", names.size(),
                           " names were provided");
  }
  ColumnVector out;
  out.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) out.push_back(columns[i]->Rename(names[i]));
  return out;
}

// Pairs arrays with names by position. Arrays beyond the end of the names become unnamed columns,
// and surplus names are ignored. No pandas mark is set; the overload that takes columns carries
// them over.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays,
                            const std::vector<std::shared_ptr<ColumnName>>& names) {
  ColumnVector out;
  out.reserve(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    out.push_back(
        ChunkedArrayColumn::Make(i < names.size() ? names[i] : ColumnName::None(), arrays[i]));
  }
  return out;
}

// Whether values moved out of a column are still pandas objects. A plain boolean column [True,
// null, False] is an object column in pandas, and taking its first row leaves [True] with no null
// to show that, so the mark must record it. While nulls remain, PandasHoldsObjects sees the case
// from the nulls themselves. The source's type is not tested here: the callers in this file first
// make sure that both types are equal.
bool MovedObjects(const Column& from, const arrow::DataType& to_type, int64_t to_nulls) {
  if (from.HoldsObjects()) return true;
  return to_type.id() == arrow::Type::BOOL && !from.HoldsMaskedValues() && to_nulls == 0 &&
         from.NullCount() > 0;
}

// NumPy booleans have no missing value, so a boolean column with nulls and no nullable mark counts
// as objects even without the objects mark.
bool PandasHoldsObjects(const Column& column) {
  if (column.HoldsObjects()) return true;
  const auto type = column.Type();
  return type != nullptr && type->id() == arrow::Type::BOOL && !column.HoldsMaskedValues() &&
         column.NullCount() > 0;
}

// NumPy integers have no missing value either: int64 [1, null, 3] without a mark is float64 [1.0,
// NaN, 3.0] in pandas. Nullable integers and integers held as objects keep their integers, so they
// are excluded.
bool PandasHoldsFloats(const Column& column) {
  const auto type = column.Type();
  return type != nullptr && arrow::is_integer(type->id()) && !column.HoldsMaskedValues() &&
         !column.HoldsObjects() && column.NullCount() > 0;
}

// The decision is made from the source column, not from the values: integers [1, 3] taken from [1,
// null, 3] become [1.0, 3.0], although they hold no null themselves. Values that are not integers
// pass through.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsPandasHoldsThem(
    const Column& from, std::shared_ptr<arrow::ChunkedArray> values) {
  if (!PandasHoldsFloats(from) || !arrow::is_integer(values->type()->id())) return values;
  ARROW_ASSIGN_OR_RAISE(auto floats, arrow::compute::Cast(values, arrow::float64()));
  return floats.chunked_array();
}

// Gives computed arrays the names of the columns they came from, by position. Arrays beyond the
// end of the columns become unnamed and unmarked.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnVector& columns) {
  ColumnVector out;
  out.reserve(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (i >= columns.size()) {
      out.push_back(ChunkedArrayColumn::Make(ColumnName::None(), arrays[i]));
      continue;
    }
    // Marks are carried over only while the type is unchanged. They are read according to the
    // type, so a mark copied onto another type could claim a kind that the new values never had.
    const bool same = columns[i]->Type()->Equals(*arrays[i]->type());
    out.push_back(ChunkedArrayColumn::Make(
        columns[i]->Name(), arrays[i], columns[i]->KeepsPandasKind() && same,
        same && MovedObjects(*columns[i], *arrays[i]->type(), arrays[i]->null_count())));
  }
  return out;
}

// Whether a concatenation of text pieces may show its missing values as None. One mark covers the
// whole result, so a single unmarked piece with nulls decides against it. A marked piece beside an
// unmarked one without nulls gives true; no marked piece at all, or no pieces, gives false.
bool PiecesKeepNone(const ColumnVector& pieces) {
  bool none = false;
  for (const auto& c : pieces) {
    if (c->TextNullsAreNone()) {
      none = true;
    } else if (c->NullCount() > 0) {
      return false;
    }
  }
  return none;
}

// Marks text columns so that their nulls go back to pandas as None. The list is taken by value, so
// the caller's own list keeps its old columns.
ColumnVector WithTextNullsAsNone(ColumnVector columns) {
  for (auto& column : columns) {
    auto* arrays = dynamic_cast<const ChunkedArrayColumn*>(column.get());
    if (arrays == nullptr || !arrow::is_string(*column->Type()) || column->TextNullsAreNone()) {
      continue;
    }
    // For text, the masked argument of Make means TextNullsAreNone. Columns are immutable, so the
    // mark needs a new column around the same array.
    column = ChunkedArrayColumn::Make(column->Name(), arrays->chunked_array(), true);
  }
  return columns;
}

bool IsNullTypedColumn(const Column& column) {
  const auto type = column.Type();
  return type != nullptr && type->id() == arrow::Type::NA;
}

// Turns a column of Arrow's null type into nulls of a real type, with the same name. Columns of
// other types are returned unchanged, as is a null column when the wanted type is null too.
arrow::Result<std::shared_ptr<Column>> NullColumnAs(const std::shared_ptr<Column>& column,
                                                    const std::shared_ptr<arrow::DataType>& type,
                                                    bool none) {
  if (!IsNullTypedColumn(*column) || type->id() == arrow::Type::NA) return column;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(values, type, false));
  // What `none` marks depends on the target type: None for text, nullable values for integers,
  // floats and booleans.
  return ChunkedArrayColumn::Make(column->Name(), std::move(nulls), none);
}

arrow::Result<ColumnVector> NullColumnsAs(ColumnVector columns,
                                          const std::shared_ptr<arrow::DataType>& type, bool none) {
  for (auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(column, NullColumnAs(column, type, none));
  }
  return columns;
}

// Sets the marks of each result column to those its source justifies, for operations that only
// move values. It can remove a mark as well as add one. Results without a source at their
// position, range columns and columns whose type changed are left alone.
ColumnVector KeepPandasKinds(const ColumnVector& from, ColumnVector to) {
  for (size_t i = 0; i < to.size() && i < from.size(); ++i) {
    auto* column = dynamic_cast<const ChunkedArrayColumn*>(to[i].get());
    if (column == nullptr || !from[i]->Type()->Equals(*to[i]->Type())) continue;
    // More nulls than the source had means that the operation put in missing values of its own,
    // which need not be None: a text source with one null and a result with three loses the None
    // mark. Nullable marks do not depend on the count.
    const bool keep = from[i]->HoldsMaskedValues() || from[i]->HoldsMaskedCategories() ||
                      (from[i]->TextNullsAreNone() && to[i]->NullCount() <= from[i]->NullCount());
    const bool objects = MovedObjects(*from[i], *to[i]->Type(), to[i]->NullCount());
    // A column that already carries the right marks is not rebuilt, which also saves its
    // frequency: the column made below starts without one.
    if (keep == to[i]->KeepsPandasKind() && objects == to[i]->HoldsObjects()) continue;
    to[i] = ChunkedArrayColumn::Make(to[i]->Name(), column->chunked_array(), keep, objects);
  }
  return to;
}

// Carries the nullable kind from a source to values computed from it. Unlike KeepPandasKinds it
// allows the type to change, so a float64 result of a nullable int64 column is marked nullable
// too. It never removes a mark, and it leaves the None and objects marks of the source aside.
std::shared_ptr<Column> DerivedPandasKind(const Column& from, std::shared_ptr<Column> to) {
  if (to == nullptr || to->KeepsPandasKind()) return to;
  auto* column = dynamic_cast<const ChunkedArrayColumn*>(to.get());
  if (column == nullptr) return to;
  // Values of a nullable kind, or a categorical whose categories are of one
  // from a categorical of such categories.
  const bool values = from.HoldsMaskedValues() && HasMaskedKind(*to->Type());
  const bool categories = from.HoldsMaskedCategories() && HasMaskedCategoryKind(*to->Type());
  if (!values && !categories) return to;
  // The single `true` serves both cases, as Make reads it by the type: nullable values for numbers
  // and booleans, nullable categories for a categorical.
  return ChunkedArrayColumn::Make(to->Name(), column->chunked_array(), true);
}

ColumnVector DerivedPandasKinds(const ColumnVector& from, ColumnVector to) {
  for (size_t i = 0; i < to.size() && i < from.size(); ++i) {
    to[i] = DerivedPandasKind(*from[i], std::move(to[i]));
  }
  return to;
}

// Gives a column with missing values the type pandas would hold it in: plain integers become
// float64 and intervals of integers become intervals of floats. Columns without nulls, nullable
// columns, and range or unmade columns are returned as they are.
Result<std::shared_ptr<Column>> WithMissingAsPandas(const std::shared_ptr<Column>& column) {
  auto* chunked = dynamic_cast<const ChunkedArrayColumn*>(column.get());
  if (chunked != nullptr && zelk::IsIntervalType(*column->Type()) && column->NullCount() > 0) {
    // Intervals of integers become intervals of floats, as pandas' do.
    ARROW_ASSIGN_OR_RAISE(auto floats, zelk::IntervalTypeOverFloats(column->Type()));
    // The same type object coming back means that the intervals need no conversion.
    if (floats == column->Type()) return column;
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastExtension(chunked->chunked_array(), floats));
    return ChunkedArrayColumn::Make(column->Name(), std::move(cast));
  }
  if (chunked == nullptr || column->HoldsMaskedValues() ||
      !arrow::is_integer(column->Type()->id()) || column->NullCount() == 0) {
    return column;
  }
  // The check for exact values is off because a double holds consecutive integers only up to 2^53.
  // Larger ones are rounded, as in a NumPy conversion to float64.
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(chunked->chunked_array()),
                                                arrow::float64(), /*safe=*/false,
                                                /*use_threads=*/true));
  return ChunkedArrayColumn::Make(column->Name(), cast.chunked_array());
}

Result<ColumnVector> WithMissingAsPandas(ColumnVector columns) {
  for (auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(column, WithMissingAsPandas(column));
  }
  return columns;
}

namespace {

// The searched name, widened to the levels of a tuple label when the columns
// carry multi-level names.
std::shared_ptr<ColumnName> SearchName(const ColumnVector& columns,
                                       std::shared_ptr<ColumnName> name) {
  // A tuple label such as ("a", "b") is one level holding a pair, while multi-level names hold "a"
  // and "b" as separate levels. Without the widening the two forms would be compared at different
  // depths.
  if (name->IsTuple() && HasMultiLevelColumnName(columns)) return name->ToMultiLevel();
  return name;
}

}  // namespace

ColumnVector FindColumnsByName(const ColumnVector& columns, std::shared_ptr<ColumnName> name,
                               bool full_match) {
  name = SearchName(columns, std::move(name));
  // The levels are counted after SearchName, because widening a tuple changes their number.
  // Without full_match the comparison is limited to the levels that the searched name has.
  const int levels = full_match ? -1 : name->NumLevels();
  ColumnVector out;
  for (const auto& column : columns) {
    if (column->Name()->Equals(*name, levels)) out.push_back(column);
  }
  return out;
}

// Gives positions instead of columns, using the same level-limited comparison as FindColumnsByName
// without full_match. Duplicate names give several positions in ascending order, and no match
// gives an empty list.
std::vector<int> FindColumnIndicesByName(const ColumnVector& columns,
                                         std::shared_ptr<ColumnName> name) {
  name = SearchName(columns, std::move(name));
  const int levels = name->NumLevels();
  std::vector<int> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->Name()->Equals(*name, levels)) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Returns null unless the list is exactly one column and that column is a range, so the caller
// needs just one test before using the lazy range. The result shares ownership with the list.
std::shared_ptr<RangeColumn> GetSingleRangeColumn(const ColumnVector& columns) {
  if (columns.size() != 1) return nullptr;
  return std::dynamic_pointer_cast<RangeColumn>(columns[0]);
}

ColumnVector ConcatColumnVectors(ColumnVector first, const ColumnVector& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Compares values; names and pandas marks play no part. The work depends on the kinds: two ranges
// compare their three fields without making any values, a range and an array go through
// IsEquivalentToRange, and two arrays compare in Arrow.
Result<bool> EqualColumns(const std::shared_ptr<Column>& a, const std::shared_ptr<Column>& b) {
  const auto* ra = dynamic_cast<const RangeColumn*>(a.get());
  const auto* rb = dynamic_cast<const RangeColumn*>(b.get());
  if (ra != nullptr && rb != nullptr) {
    const Range& x = ra->GetRange();
    const Range& y = rb->GetRange();
    return x.start == y.start && x.stop == y.stop && x.step == y.step;
  }
  if (ra != nullptr || rb != nullptr) {
    const Column& other = ra != nullptr ? *b : *a;
    const Range& range = ra != nullptr ? ra->GetRange() : rb->GetRange();
    ARROW_ASSIGN_OR_RAISE(auto array, other.ToChunkedArray());
    return IsEquivalentToRange(array, range);
  }
  ARROW_ASSIGN_OR_RAISE(auto x, a->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto y, b->ToChunkedArray());
  // Arrow compares the contents across chunk borders, so a different chunking does not make
  // columns unequal, but a different type does.
  return x->Equals(*y);
}

Result<bool> EqualColumnVectors(const ColumnVector& a, const ColumnVector& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(bool equal, EqualColumns(a[i], b[i]));
    // Stopping at the first difference leaves later columns unread, so a column whose values
    // cannot be read raises its error only if the ones before it were equal.
    if (!equal) return false;
  }
  return true;
}

Result<std::shared_ptr<Column>> MakeColumnOfNulls(int64_t length, std::shared_ptr<ColumnName> name,
                                                  std::shared_ptr<arrow::DataType> type) {
  ARROW_ASSIGN_OR_RAISE(auto array, zelk::MakeChunkedArrayOfNull(length, std::move(type)));
  // A null name pointer is replaced by the unnamed name, so the column always has a name to read.
  return ChunkedArrayColumn::Make(name ? std::move(name) : ColumnName::None(), std::move(array));
}

// Makes missing rows that can stand beside the rows of `like`. For a categorical they must carry
// its categories and not just its type, so the codes are null while the dictionary is taken from
// the first chunk. A categorical without chunks has no dictionary to take and gets plain nulls of
// its type.
Result<std::shared_ptr<Column>> MakeColumnOfNullsLike(int64_t length,
                                                      const std::shared_ptr<Column>& like) {
  const auto type = like->Type();
  if (type->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(auto array, like->ToChunkedArray());
    if (array->num_chunks() > 0) {
      const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
      const auto& first = static_cast<const arrow::DictionaryArray&>(*array->chunk(0));
      ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeArrayOfNull(dict_type.index_type(), length));
      ARROW_ASSIGN_OR_RAISE(auto nulls,
                            arrow::DictionaryArray::FromArrays(type, indices, first.dictionary()));
      return ChunkedArrayColumn::Make(like->Name(), std::make_shared<ChunkedArray>(nulls));
    }
  }
  return MakeColumnOfNulls(length, like->Name(), type);
}

Result<bool> IsIntLikeDouble(const std::shared_ptr<arrow::Scalar>& value) {
  arrow::compute::RoundOptions options(0, arrow::compute::RoundMode::HALF_TO_EVEN);
  ARROW_ASSIGN_OR_RAISE(auto rounded,
                        arrow::compute::CallFunction("round", {arrow::Datum(value)}, &options));
  return rounded.scalar()->Equals(*value);
}

// Encodes a scalar as a category of the given array. With categories ["a", "b", "c"] the value "c"
// is found at position 2 and becomes a dictionary scalar with code 2. A value that is not among
// the categories gives pandas' TypeError, whichever of the steps below finds it out.
Result<std::shared_ptr<arrow::Scalar>> EnsureValidityAndEncode(
    const std::shared_ptr<arrow::Scalar>& value,
    const std::shared_ptr<arrow::DictionaryArray>& dictionary_array) {
  const Status refusal = zelk::TypeError("Cannot setitem on a Categorical with a new category (",
                                         value->ToString(), "), set the categories first");
  const auto& dictionary = dictionary_array->dictionary();
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*dictionary_array->type());
  const auto& value_type = dict_type.value_type();
  if (arrow::is_integer(value_type->id()) && arrow::is_floating(value->type->id())) {
    // Against integer categories 2.0 may stand for 2, but 2.5 is refused here, before any cast
    // could cut it down to a category.
    ARROW_ASSIGN_OR_RAISE(bool int_like, IsIntLikeDouble(value));
    if (!int_like) return refusal;
  }
  // A boolean is no number here: 7 is not the category True, nor True the
  // category 1.
  if (value->is_valid &&
      (value_type->id() == arrow::Type::BOOL) != (value->type->id() == arrow::Type::BOOL)) {
    return refusal;
  }
  // A safe cast: a value that does not fit the categories' type (300 for int8
  // categories) must not wrap around onto another category.
  auto cast = zelk::CastTo(arrow::Datum(value), value_type, /*safe=*/true, /*use_threads=*/true);
  if (!cast.ok()) return refusal;
  // The category's position: the first equal entry ("index" itself takes
  // fewer types than "equal", durations not among them).
  ARROW_ASSIGN_OR_RAISE(auto equal,
                        arrow::compute::CallFunction("equal", {arrow::Datum(dictionary), *cast}));
  // Looks for the first true in the comparison, which is the position of the matching category.
  arrow::compute::IndexOptions index_options(std::make_shared<arrow::BooleanScalar>(true));
  ARROW_ASSIGN_OR_RAISE(auto position,
                        arrow::compute::CallFunction("index", {equal}, &index_options));
  const auto& position_scalar = static_cast<const arrow::Int64Scalar&>(*position.scalar());
  // The index function gives -1 when nothing matched. A null value ends here too, because
  // comparing with null never gives true.
  if (!position_scalar.is_valid || position_scalar.value == -1) return refusal;
  // No range check is needed: the position lies inside the dictionary, which the index type
  // already has to address.
  ARROW_ASSIGN_OR_RAISE(auto index, zelk::CastTo(position, dict_type.index_type(),
                                                 /*safe=*/false, /*use_threads=*/true));
  return std::make_shared<arrow::DictionaryScalar>(
      arrow::DictionaryScalar::ValueType{index.scalar(), dictionary},
      arrow::dictionary(dict_type.index_type(), value_type, dict_type.ordered()));
}

// Rewrites a timestamp or duration in the unit and zone of a column, so that later kernels see one
// type. Values of another kind, and those that cannot be converted, come back unchanged, so the
// caller must still be ready for a type that differs.
Result<std::shared_ptr<arrow::Scalar>> AsColumnTemporal(
    const std::shared_ptr<arrow::Scalar>& value, const std::shared_ptr<arrow::DataType>& type) {
  if (value == nullptr || type == nullptr || value->type->Equals(*type)) return value;
  const arrow::Type::type id = type->id();
  if (value->type->id() != id || (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION)) {
    return value;
  }
  if (id == arrow::Type::TIMESTAMP) {
    // A zoned time meets a zoned column as its instant, read in the column's
    // zone; against a naive column it stays as it is.
    const auto& zone = static_cast<const arrow::TimestampType&>(*value->type).timezone();
    if (!zone.empty() && static_cast<const arrow::TimestampType&>(*type).timezone().empty()) {
      return value;
    }
  }
  if (!value->is_valid) return arrow::MakeNullScalar(type);
  // The count in the column's unit, floored to a coarser one as pandas does
  // (a cast to a zone keeps the UTC count; only the unit is converted).
  auto per_second = [](const arrow::DataType& t) -> int64_t {
    const auto unit = t.id() == arrow::Type::TIMESTAMP
                          ? static_cast<const arrow::TimestampType&>(t).unit()
                          : static_cast<const arrow::DurationType&>(t).unit();
    switch (unit) {
      case arrow::TimeUnit::SECOND:
        return 1;
      case arrow::TimeUnit::MILLI:
        return 1000;
      case arrow::TimeUnit::MICRO:
        return 1000000;
      default:
        return 1000000000;
    }
  };
  const int64_t from = per_second(*value->type), to = per_second(*type);
  const int64_t count = id == arrow::Type::TIMESTAMP
                            ? static_cast<const arrow::TimestampScalar&>(*value).value
                            : static_cast<const arrow::DurationScalar&>(*value).value;
  int64_t out = 0;
  // Towards a finer unit the count is multiplied: 5 seconds become 5000 milliseconds. On overflow,
  // such as 10^10 seconds in nanoseconds, the value keeps its own unit instead of wrapping to a
  // wrong time.
  if (to >= from) {
    if (__builtin_mul_overflow(count, to / from, &out)) return value;
  } else {
    const int64_t factor = from / to;
    // C++ division rounds towards zero, so negative counts with a remainder need one less to be
    // floored: -1500 ms gives -1 with remainder -500, hence -2 s, while 1500 ms gives 1 s.
    out = count / factor - ((count % factor != 0 && count < 0) ? 1 : 0);
  }
  if (id == arrow::Type::TIMESTAMP) {
    return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::TimestampScalar>(out, type));
  }
  return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::DurationScalar>(out, type));
}

namespace {

// The kind of value a column or a fill holds, as pandas tells them apart when
// a fill meets a column: values of another kind make pandas' column objects.
enum class FillKind { kNumber, kBool, kText, kTimestamp, kDuration, kOther };

// Sorts types into the coarse kinds that pandas would not mix in one column. Integers and floats
// share a kind; dates, dictionaries, nested and other types fall into kOther.
FillKind FillKindOf(const arrow::DataType& type) {
  const arrow::Type::type id = type.id();
  if (arrow::is_integer(id) || arrow::is_floating(id)) return FillKind::kNumber;
  switch (id) {
    case arrow::Type::BOOL:
      return FillKind::kBool;
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      return FillKind::kText;
    case arrow::Type::TIMESTAMP:
      return FillKind::kTimestamp;
    case arrow::Type::DURATION:
      return FillKind::kDuration;
    default:
      return FillKind::kOther;
  }
}

const char* FillKindText(FillKind kind) {
  switch (kind) {
    case FillKind::kNumber:
      return "numbers";
    case FillKind::kBool:
      return "booleans";
    case FillKind::kText:
      return "text";
    case FillKind::kTimestamp:
      return "datetimes";
    case FillKind::kDuration:
      return "durations";
    default:
      return "values";
  }
}

const char* FillValueText(FillKind kind) {
  switch (kind) {
    case FillKind::kNumber:
      return "a number";
    case FillKind::kBool:
      return "a boolean";
    case FillKind::kText:
      return "a text";
    case FillKind::kTimestamp:
      return "a datetime";
    case FillKind::kDuration:
      return "a duration";
    default:
      return "a value of another kind";
  }
}

// A fill that is itself missing (a null, or NaN, which pandas reads as
// missing): it leaves the column's missing values missing.
bool IsMissingFill(const arrow::Scalar& fill) {
  // Validity is tested first because a null scalar's value means nothing, and the type id before
  // each cast because the scalar classes differ.
  if (!fill.is_valid) return true;
  if (fill.type->id() == arrow::Type::DOUBLE) {
    return std::isnan(static_cast<const arrow::DoubleScalar&>(fill).value);
  }
  if (fill.type->id() == arrow::Type::FLOAT) {
    return std::isnan(static_cast<const arrow::FloatScalar&>(fill).value);
  }
  return false;
}

}  // namespace

bool ValueKindsDiffer(const arrow::DataType& column, const arrow::DataType& value) {
  const FillKind a = FillKindOf(column);
  const FillKind b = FillKindOf(value);
  // kOther never counts as different. This lets a text fill reach a categorical column, where the
  // categories decide about it instead of this coarse test.
  return a != b && a != FillKind::kOther && b != FillKind::kOther;
}

bool IsMissingValue(const arrow::Scalar& value) { return IsMissingFill(value); }

arrow::Status MixedKindsRefusal(const std::string& operation, const arrow::DataType& column,
                                const arrow::DataType& value) {
  return zelk::NotImplementedError(
      operation, ": a column of ", FillKindText(FillKindOf(column)), " cannot take ",
      FillValueText(FillKindOf(value)), " as its ",
      operation == "fillna" ? "fill value" : "new value",
      " (pandas makes an object column of mixed values, which a table column cannot hold)");
}

// Fills the missing values of a column with one scalar, following pandas on which dtype results
// and which fills are refused. The order matters: zones are compared before AsColumnTemporal
// rewrites the scalar, the scalar is fitted to the column's type before kinds are compared, and
// with to_float64 the widening comes after the fill.
Result<std::shared_ptr<Column>> ColumnFillNAWithScalar(const std::shared_ptr<Column>& column,
                                                       const std::shared_ptr<arrow::Scalar>& value,
                                                       bool to_float64) {
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  const arrow::Type::type type_id = array->type()->id();
  // The check applies only when there is something to fill; without nulls the column never meets
  // the scalar.
  if (type_id == arrow::Type::TIMESTAMP && value != nullptr && value->is_valid &&
      value->type->id() == arrow::Type::TIMESTAMP && array->null_count() > 0) {
    // A naive time beside zoned ones (or the reverse) is pandas' object
    // column of both, which a table column cannot hold.
    const bool zoned = !static_cast<const arrow::TimestampType&>(*array->type()).timezone().empty();
    if (zoned != !static_cast<const arrow::TimestampType&>(*value->type).timezone().empty()) {
      if (zoned) {
        return zelk::NotImplementedError(
            "fillna: a column of zoned datetimes cannot take a datetime without a time zone as "
            "its fill value (pandas makes an object column of mixed values, which a table "
            "column cannot hold)");
      }
      return zelk::NotImplementedError(
          "fillna: a column of datetimes without a time zone cannot take a zoned datetime as "
          "its fill value (pandas makes an object column of mixed values, which a table column "
          "cannot hold)");
    }
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> fill,
                        AsColumnTemporal(value, array->type()));
  const bool text = type_id == arrow::Type::STRING || type_id == arrow::Type::LARGE_STRING;
  // Floating columns go on even with a missing fill, because there a NaN can really replace a
  // null. With to_float64 the column must go on as well, to be cast at the end.
  if (!arrow::is_floating(type_id) && IsMissingFill(*fill) && !to_float64) {
    // A missing fill leaves a missing value missing (pandas puts NaN in its
    // place, which reads as missing again), whatever the column holds.
    return column;
  }
  const auto number = [](arrow::Type::type id) {
    return arrow::is_integer(id) || arrow::is_floating(id);
  };
  if (column->HoldsMaskedValues() && !to_float64 && fill->is_valid && number(type_id) &&
      number(fill->type->id()) && !fill->type->Equals(*array->type()) && array->null_count() > 0) {
    // pandas' nullable numbers keep their dtype: a fill it holds exactly
    // takes it (7 in UInt8, 2.0 in Int32), any other is refused.
    auto held = zelk::CastTo(arrow::Datum(fill), array->type(), /*safe=*/true,
                             /*use_threads=*/false);
    // The checked cast tells the cases apart: for Int32, 2.0 is held as 2 and 2.5 is refused; for
    // UInt8, 300 is refused because it is out of range.
    if (!held.ok()) {
      return zelk::TypeError("Invalid value '", fill->ToString(), "' for dtype '",
                             MaskedDtypeName(*array->type()), "'");
    }
    fill = held->scalar();
  } else if (!to_float64 && fill->is_valid && arrow::is_floating(type_id) &&
             type_id != arrow::Type::HALF_FLOAT && number(fill->type->id()) &&
             !fill->type->Equals(*array->type())) {
    // NumPy floats keep their width too (a Python number filled into
    // float32 is a float32, as NumPy writes it).
    ARROW_ASSIGN_OR_RAISE(auto narrowed, zelk::CastTo(arrow::Datum(fill), array->type(),
                                                      /*safe=*/false, /*use_threads=*/false));
    fill = narrowed.scalar();
  }
  if (ValueKindsDiffer(*array->type(), *fill->type) && array->null_count() > 0) {
    // pandas' nullable numbers and booleans take no value of another kind
    // (its TypeError); elsewhere pandas puts the value itself beside the
    // column's own: an object column of mixed kinds, which a table column
    // cannot hold.
    if (column->HoldsMaskedValues() && fill->is_valid &&
        (number(type_id) || type_id == arrow::Type::BOOL)) {
      return zelk::TypeError("Invalid value '", fill->ToString(), "' for dtype '",
                             MaskedDtypeName(*array->type()), "'");
    }
    return MixedKindsRefusal("fillna", *array->type(), *fill->type);
  } else if (text && fill->is_valid && fill->type->id() != type_id &&
             (fill->type->id() == arrow::Type::STRING ||
              fill->type->id() == arrow::Type::LARGE_STRING)) {
    // A text fill takes the column's width (Arrow-backed strings stay so).
    ARROW_ASSIGN_OR_RAISE(fill, fill->CastTo(array->type()));
  } else if (type_id == arrow::Type::DICTIONARY && array->length() > 0) {
    // The chunks of a categorical may have different dictionaries, so that code 1 means different
    // things in each. They are brought to one dictionary first, since the fill is looked up in
    // that of chunk 0 alone. The length test above ensures that this chunk exists.
    ARROW_ASSIGN_OR_RAISE(array, zelk::UnifyDictionaryChunkedArray(array, nullptr, true));
    ARROW_ASSIGN_OR_RAISE(
        fill, EnsureValidityAndEncode(
                  fill, std::static_pointer_cast<arrow::DictionaryArray>(array->chunk(0))));
    // The fill is a category: its code fills the missing codes, and the
    // categories stay in their order.
    if (fill->is_valid) {
      // Filling works on the integer codes: categories ["a", "b"] with codes [0, null, 1] and the
      // fill "b" give [0, 1, 1]. The fill was looked up whether or not the column has nulls, so
      // one that is no category fails even on a complete column.
      const auto& code = static_cast<const arrow::DictionaryScalar&>(*fill).value.index;
      ARROW_ASSIGN_OR_RAISE(auto codes, zelk::DictionaryCodes(array));
      ARROW_ASSIGN_OR_RAISE(auto filled_codes,
                            zelk::FillNull(arrow::Datum(codes), arrow::Datum(code), true));
      ARROW_ASSIGN_OR_RAISE(auto encoded,
                            zelk::WithCategoriesOf(filled_codes.chunked_array(), *array));
      return ChunkedArrayColumn::Make(column->Name(), encoded, column->HoldsMaskedCategories());
    }
  }
  if (type_id == arrow::Type::FLOAT && fill->is_valid && fill->type->id() == arrow::Type::DOUBLE) {
    // A float32 column keeps its width: pandas fills it with the value as
    // float32 (rounded; beyond float32's range infinite).
    const double v = static_cast<const arrow::DoubleScalar&>(*fill).value;
    // A double fill is still left here only with to_float64, as the step above already narrowed
    // the others. The column is thus filled as float32 and widened afterwards: 0.1 ends up as the
    // double nearest to its float32 rounding.
    fill = std::make_shared<arrow::FloatScalar>(static_cast<float>(v));
  }
  ARROW_ASSIGN_OR_RAISE(auto filled, zelk::FillNull(arrow::Datum(array), arrow::Datum(fill), true));
  // Doubles need no cast, and booleans, text and times keep their type even when to_float64 is
  // asked for.
  if (to_float64 && (arrow::is_integer(type_id) || type_id == arrow::Type::HALF_FLOAT ||
                     type_id == arrow::Type::FLOAT)) {
    arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(arrow::float64());
    ARROW_ASSIGN_OR_RAISE(filled, zelk::CallFunction("cast", {filled}, &options));
  }
  // pandas' nullable kinds stay nullable after a fill of their own type.
  const bool masked = column->KeepsPandasKind() && !column->TextNullsAreNone() &&
                      filled.type()->Equals(*array->type());
  // The None mark of text is not passed on, and a column widened to float64 loses its nullable
  // mark because its type no longer matches the original.
  return ChunkedArrayColumn::Make(column->Name(), filled.chunked_array(), masked);
}

// Makes every column's values: ranges are materialised and lent values settled. One unmade column
// fails the whole call with its stored error.
Result<ChunkedArrayVector> ToChunkedArrayVector(const ColumnVector& columns) {
  ChunkedArrayVector out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    out.push_back(std::move(array));
  }
  return out;
}

// Runs one Arrow function on each column separately and keeps the names. Nullable and objects
// marks are not carried over; a caller that needs the nullable kind can add it with
// DerivedPandasKinds.
Result<ColumnVector> CallFunctionForEachColumn(const ColumnVector& columns,
                                               const std::string& function,
                                               const arrow::compute::FunctionOptions* options) {
  ColumnVector out(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto array, columns[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction(function, {array}, options));
    std::shared_ptr<ChunkedArray> values;
    if (result.is_chunked_array()) {
      values = result.chunked_array();
    } else if (result.is_array()) {
      values = std::make_shared<ChunkedArray>(result.make_array());
    } else {
      // A scalar result, as an aggregation gives, has no rows and cannot stand as a column, so it
      // is an error.
      return Status::Invalid(function, ": the function did not give a column");
    }
    // The None mark survives only from text to text; on a number or boolean result the same
    // argument would mean nullable values.
    const bool none = columns[i]->TextNullsAreNone() && arrow::is_string(*values->type());
    out[i] = ChunkedArrayColumn::Make(columns[i]->Name(), std::move(values), none);
  }
  return out;
}

const char* NestedValueKind(const Column& column) {
  if (column.Type() == nullptr) return nullptr;
  const auto id = column.Type()->id();
  // Arrow counts a map among the list-like types, so it must be excluded here to be reported as a
  // dict below.
  if (arrow::is_list_like(id) && id != arrow::Type::MAP) return "list";
  if (id == arrow::Type::STRUCT || id == arrow::Type::MAP) return "dict";
  return nullptr;
}

// Refuses keys whose values Python could not hash, with Python's own message. The first such
// column decides the kind named in it. Values are read only for nested types, so other keys,
// unmade columns among them, pass without being read.
arrow::Status CheckHashableKeys(const ColumnVector& keys) {
  for (const auto& key : keys) {
    if (key == nullptr) continue;
    const char* kind = NestedValueKind(*key);
    if (kind == nullptr) continue;
    // Missing values hash; only a present list or dict is refused.
    ARROW_ASSIGN_OR_RAISE(auto values, key->ToChunkedArray());
    // Also lets an empty key column through, as 0 nulls equal 0 rows.
    if (values->null_count() == values->length()) continue;
    return zelk::TypeError("unhashable type: '", kind, "'");
  }
  return arrow::Status::OK();
}

}  // namespace zelkbe
