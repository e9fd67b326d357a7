// Concatenation along the rows, melt, explode, copy and categories.
#include "vondrel/backends/zelk/reshape/table_reshape.h"

#include <algorithm>
#include <iostream>
#include <string>

#include <arrow/api.h>
#include <arrow/extension_type.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/reshape/dummies.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/categories.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/memory.h"
#include "zelk/repeat/repeat.h"
#include "zelk/selection/selection.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using vondrel::ColumnName;

namespace {

// ---------------------------------------------------------------------------
// Column stacking with one common type

struct ConcatColumns {
  ColumnVector columns;
  std::shared_ptr<ColumnName> name;
};

struct TypeReductionHelper {
  std::shared_ptr<arrow::DataType> type;
  std::shared_ptr<arrow::Array> dictionary;
};

std::shared_ptr<arrow::DataType> ValueTypeOf(const TypeReductionHelper& h) {
  if (h.type->id() == arrow::Type::DICTIONARY) {
    return static_cast<const arrow::DictionaryType&>(*h.type).value_type();
  }
  return h.type;
}

// Two timestamps (or two durations) of one zone but different units meet at
// the finer unit; everything else goes to the kernel library's reduction.
arrow::Result<std::shared_ptr<arrow::DataType>> ReducePair(std::shared_ptr<arrow::DataType> a,
                                                           std::shared_ptr<arrow::DataType> b) {
  if (a->id() == arrow::Type::TIMESTAMP && b->id() == arrow::Type::TIMESTAMP) {
    const auto& ta = static_cast<const arrow::TimestampType&>(*a);
    const auto& tb = static_cast<const arrow::TimestampType&>(*b);
    if (ta.timezone() == tb.timezone() && ta.unit() != tb.unit()) {
      return ta.unit() > tb.unit() ? a : b;
    }
    if (ta.timezone() != tb.timezone()) {
      // pandas' answer is an object column of Timestamps of both zones.
      return zelk::NotImplementedError(
          "concatenating datetimes of several time zones (pandas gives objects) is not "
          "supported: ",
          a->ToString(), " and ", b->ToString());
    }
  }
  if (a->id() == arrow::Type::DURATION && b->id() == arrow::Type::DURATION) {
    const auto& ta = static_cast<const arrow::DurationType&>(*a);
    const auto& tb = static_cast<const arrow::DurationType&>(*b);
    return ta.unit() >= tb.unit() ? a : b;
  }
  if (zelk::IsIntervalType(*a) && zelk::IsIntervalType(*b) && !zelk::SameValueType(*a, *b)) {
    // Intervals of integers beside intervals of floats (one closed side):
    // those of floats.
    ARROW_ASSIGN_OR_RAISE(auto fa, zelk::IntervalTypeOverFloats(a));
    ARROW_ASSIGN_OR_RAISE(auto fb, zelk::IntervalTypeOverFloats(b));
    if (zelk::SameValueType(*fa, *fb)) return fa;
  }
  return zelk::ReduceDataTypes({a, b});
}

arrow::Result<TypeReductionHelper> CandidateOf(const std::shared_ptr<Column>& column) {
  auto type = column->Type();
  if (type->id() != arrow::Type::DICTIONARY) return TypeReductionHelper{type, nullptr};
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  if (array->num_chunks() == 0) {
    // No chunk carries a dictionary: the column takes part by its value type.
    return TypeReductionHelper{static_cast<const arrow::DictionaryType&>(*type).value_type(),
                               nullptr};
  }
  const auto& first = static_cast<const arrow::DictionaryArray&>(*array->chunk(0));
  if (zelk::IsIdenticalDictionary(array)) return TypeReductionHelper{type, first.dictionary()};
  return TypeReductionHelper{first.dictionary()->type(), nullptr};
}

// Whether two unordered categoricals of one type hold the same categories,
// maybe in another order: pandas puts them together as one categorical with
// the first one's categories.
arrow::Result<bool> SameCategoriesInOtherOrder(const TypeReductionHelper& a,
                                               const TypeReductionHelper& b) {
  if (a.type->id() != arrow::Type::DICTIONARY || !a.type->Equals(*b.type, false) ||
      a.dictionary == nullptr || b.dictionary == nullptr) {
    return false;
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*a.type);
  if (type.ordered() || a.dictionary->length() != b.dictionary->length()) return false;
  ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeEmptyArray(type.index_type()));
  arrow::ArrayVector pair;
  for (const auto& d : {a.dictionary, b.dictionary}) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::DictionaryArray::FromArrays(a.type, none, d));
    pair.push_back(std::move(empty));
  }
  ARROW_ASSIGN_OR_RAISE(auto unified, zelk::UnifyCategoriesInOrder(
                                          std::make_shared<arrow::ChunkedArray>(pair, a.type)));
  return static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary()->length() ==
         a.dictionary->length();
}

// The values of a piece: its own type, or its categories' type.
const arrow::DataType& PieceValueType(const Column& c) {
  const auto& type = *c.Type();
  if (type.id() != arrow::Type::DICTIONARY) return type;
  return *static_cast<const arrow::DictionaryType&>(type).value_type();
}

// Whether values put together from these pieces keep pandas' nullable kinds:
// some piece holds them (or categories of them) and the others hold numbers
// (booleans, beside booleans), categories of those, or only nulls.
bool PiecesKeepMasked(const ColumnVector& pieces) {
  bool masked = false;
  bool booleans = false;
  for (const auto& c : pieces) {
    if (c->HoldsMaskedValues() || c->HoldsMaskedCategories()) {
      masked = true;
      booleans = PieceValueType(*c).id() == arrow::Type::BOOL;
      break;
    }
  }
  for (const auto& c : pieces) {
    if (c->Type()->id() == arrow::Type::NA) continue;
    const auto& values = PieceValueType(*c);
    if (!HasMaskedKind(values) || (values.id() == arrow::Type::BOOL) != booleans) masked = false;
  }
  return masked;
}

// Whether two pieces are of one pandas dtype as its concat compares them:
// one type, one nullable kind, and for categoricals the same categories (in
// any order unless ordered).
arrow::Result<bool> SamePieceDtype(const std::shared_ptr<Column>& a,
                                   const std::shared_ptr<Column>& b) {
  if (!a->Type()->Equals(*b->Type()) || a->HoldsMaskedValues() != b->HoldsMaskedValues() ||
      a->HoldsMaskedCategories() != b->HoldsMaskedCategories()) {
    return false;
  }
  if (a->Type()->id() != arrow::Type::DICTIONARY) return true;
  ARROW_ASSIGN_OR_RAISE(auto ca, CandidateOf(a));
  ARROW_ASSIGN_OR_RAISE(auto cb, CandidateOf(b));
  if (ca.dictionary == nullptr || cb.dictionary == nullptr) return false;
  if (ca.dictionary->Equals(*cb.dictionary)) return true;
  return SameCategoriesInOtherOrder(ca, cb);
}

// Whether a piece holds only missing values of a kind that can hold them
// (no rows, or every row missing): pandas' NumPy integers and booleans
// without rows cannot.
bool IsMissingPiece(const Column& c) {
  const auto id = c.Type()->id();
  if (c.Length() > 0 && c.NullCount() < c.Length()) return false;
  if ((id == arrow::Type::BOOL || arrow::is_integer(id)) && !c.HoldsMaskedValues()) {
    return c.Length() > 0;  // (an object column in pandas)
  }
  return true;
}

// The kind of block pandas holds a piece's values in: NumPy values (numbers,
// booleans, objects), times, an extension array (pandas' nullable kinds,
// categoricals, Arrow-backed text, periods and intervals), or none (a
// table without the column).
enum class BlockKind { kNumpy, kTimes, kExtension, kNone };

BlockKind BlockKindOf(const Column& c) {
  switch (c.Type()->id()) {
    case arrow::Type::NA:
      return BlockKind::kNone;
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
      return BlockKind::kTimes;
    case arrow::Type::DICTIONARY:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::EXTENSION:
      return BlockKind::kExtension;
    default:
      return c.HoldsMaskedValues() ? BlockKind::kExtension : BlockKind::kNumpy;
  }
}

// pandas stacks the pieces as they are, by their common type alone, when
// they are of one block kind, each of the first piece's dtype or of integers
// or booleans, and none but an extension array's holds only missing values
// (nor a categorical's beside others of other categories).
arrow::Result<bool> StackedAsTheyAre(const ColumnVector& columns) {
  const std::shared_ptr<Column>& first = columns[0];
  const BlockKind kind = BlockKindOf(*first);
  if (kind == BlockKind::kNone) return false;
  bool categories_differ = false;
  for (const auto& c : columns) {
    if (BlockKindOf(*c) != kind) return false;
    const auto id = c->Type()->id();
    ARROW_ASSIGN_OR_RAISE(const bool same, SamePieceDtype(c, first));
    if (!same && id != arrow::Type::BOOL && !arrow::is_integer(id)) {
      if (id != arrow::Type::DICTIONARY || !c->Type()->Equals(*first->Type())) return false;
      categories_differ = true;
    }
    if (kind != BlockKind::kExtension && IsMissingPiece(*c)) return false;
  }
  if (categories_differ) {
    for (const auto& c : columns) {
      if (IsMissingPiece(*c)) return false;
    }
  }
  return true;
}

// Otherwise pandas (2.3) decides the type of a stacked data column by the
// pieces that hold values; a piece of missing values only (IsMissingPiece) then becomes
// missing values of that type, where its own missing value stands for the
// type's: NaN and None for any type, pandas' NA for all but times, NaT for
// times of its own type only. Pieces of NumPy integers or booleans decide by
// every piece (their type has no missing value of its own), unless a piece
// of no type (a table without the column) is among them. Returns the pieces
// with those made untyped nulls.
arrow::Result<ColumnVector> MissingPiecesAsNulls(const ColumnVector& columns,
                                                 const TypeReductionHelper& decision,
                                                 bool decided_masked) {
  const std::shared_ptr<arrow::DataType>& decided = decision.type;
  const auto id = decided->id();
  const bool untyped_piece = std::any_of(columns.begin(), columns.end(), [](const auto& c) {
    return c->Type()->id() == arrow::Type::NA;
  });
  if ((id == arrow::Type::BOOL || arrow::is_integer(id)) && !decided_masked && !untyped_piece) {
    return columns;
  }
  const bool times = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  ColumnVector out = columns;
  for (auto& c : out) {
    const auto own = c->Type()->id();
    if (own == arrow::Type::NA || !IsMissingPiece(*c)) continue;
    if (c->Type()->Equals(*decided)) {
      // (A categorical of other categories is missing values of the decided
      // categorical's.)
      if (own != arrow::Type::DICTIONARY || decision.dictionary == nullptr) continue;
      ARROW_ASSIGN_OR_RAISE(auto candidate, CandidateOf(c));
      if (candidate.dictionary != nullptr && candidate.dictionary->Equals(*decision.dictionary)) {
        continue;
      }
    }
    if (own == arrow::Type::TIMESTAMP || own == arrow::Type::DURATION) continue;
    if (c->HoldsMaskedValues() && times) continue;
    ARROW_ASSIGN_OR_RAISE(c, MakeColumnOfNulls(c->Length(), c->Name(), nullptr));
  }
  return out;
}

// Whether the pieces are NumPy booleans and NumPy integers, some of each.
bool BooleansBesideIntegers(const ColumnVector& columns) {
  bool booleans = false, integers = false;
  for (const auto& c : columns) {
    const auto id = c->Type()->id();
    if (c->HoldsMaskedValues() || c->HoldsObjects()) return false;
    if (id == arrow::Type::BOOL) {
      booleans = true;
    } else if (arrow::is_integer(id)) {
      integers = true;
    } else {
      return false;
    }
  }
  return booleans && integers;
}

arrow::Result<std::shared_ptr<Column>> concatColumns(const ColumnVector& given,
                                                     std::shared_ptr<ColumnName> name,
                                                     bool ignore_empty) {
  ColumnVector columns = given;
  // A data column whose pieces meet in no type (or hold a piece whose values
  // could not be made) stands unmade: it fails where its values are read,
  // as pandas' object column of them does not.
  int64_t rows = 0, nulls = 0;
  for (const auto& c : columns) {
    rows += c->Length();
    nulls += c->NullCount();
  }
  if (const UnmadeColumn* unmade = FirstUnmade(columns)) {
    return UnmadeColumn::Make(std::move(name), rows, nulls, unmade->error());
  }
  bool allEmptyRanges = true;
  for (const auto& c : columns) {
    if (dynamic_cast<RangeColumn*>(c.get()) == nullptr || c->Length() != 0) {
      allEmptyRanges = false;
      break;
    }
  }
  if (allEmptyRanges) return RangeColumn::Make(name, Range{0, 0, 1});

  // pandas stacks a frame's column of NumPy booleans and NumPy integers as
  // the integers' type (its Series of them are objects).
  const bool booleans_as_integers = !ignore_empty && BooleansBesideIntegers(columns);
  auto reduce = [&](bool skip_empty) -> arrow::Result<TypeReductionHelper> {
    TypeReductionHelper running{arrow::null(), nullptr};
    for (const auto& c : columns) {
      if (skip_empty && c->Length() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(auto candidate, CandidateOf(c));
      if (running.type->id() == arrow::Type::NA) {
        running = candidate;
      } else if (candidate.type->id() == arrow::Type::NA) {
        // A column of nulls takes the type of the others.
      } else if (zelk::SameValueType(*running.type, *candidate.type) &&
                 (running.type->id() != arrow::Type::DICTIONARY ||
                  running.dictionary->Equals(*candidate.dictionary))) {
        // Same type (and same categories).
      } else if (auto same = SameCategoriesInOtherOrder(running, candidate); same.ok() && *same) {
        // The same categories in another order: recoded to the first's.
      } else if (booleans_as_integers && (running.type->id() == arrow::Type::BOOL ||
                                          candidate.type->id() == arrow::Type::BOOL)) {
        if (running.type->id() == arrow::Type::BOOL) running = candidate;
      } else {
        ARROW_ASSIGN_OR_RAISE(auto t, ReducePair(ValueTypeOf(running), ValueTypeOf(candidate)));
        running = TypeReductionHelper{t, nullptr};
      }
    }
    return running;
  };
  if (!ignore_empty) {
    // The pieces that hold values decide (MissingPiecesAsNulls).
    ColumnVector valued;
    for (const auto& c : columns) {
      if (!IsMissingPiece(*c)) valued.push_back(c);
    }
    ARROW_ASSIGN_OR_RAISE(const bool stacked, StackedAsTheyAre(columns));
    if (!valued.empty() && valued.size() < columns.size() && !stacked) {
      const ColumnVector all = std::move(columns);
      columns = valued;
      auto decided = reduce(false);
      columns = all;
      if (decided.ok()) {
        ARROW_ASSIGN_OR_RAISE(columns,
                              MissingPiecesAsNulls(columns, *decided, PiecesKeepMasked(valued)));
      }
    }
  }
  auto reduced = reduce(ignore_empty);
  if (!reduced.ok() && !ignore_empty) {
    return UnmadeColumn::Make(std::move(name), rows, nulls, reduced.status());
  }
  ARROW_ASSIGN_OR_RAISE(TypeReductionHelper running, std::move(reduced));
  const bool untyped_piece = std::any_of(columns.begin(), columns.end(), [](const auto& c) {
    return c->Type()->id() == arrow::Type::NA;
  });
  if (ignore_empty && running.type->id() == arrow::Type::NA && !untyped_piece) {
    // Only empty pieces (an index of no rows): their own types meet, as in
    // pandas, where an empty int64 index stays int64. An untyped piece (an
    // empty object index) or types that do not meet leave the result
    // untyped, pandas' object index.
    auto met = reduce(false);
    if (met.ok()) running = std::move(*met);
  }
  const auto& type = running.type;

  arrow::ArrayVector chunks;
  for (const auto& c : columns) {
    if (c->Length() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(auto array, c->ToChunkedArray());
    if (running.dictionary != nullptr && array->type()->id() == arrow::Type::NA) {
      // A missing piece of a categorical: missing codes over its categories.
      const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
      ARROW_ASSIGN_OR_RAISE(auto codes,
                            arrow::MakeArrayOfNull(dict_type.index_type(), array->length()));
      ARROW_ASSIGN_OR_RAISE(auto missing,
                            arrow::DictionaryArray::FromArrays(type, codes, running.dictionary));
      chunks.push_back(std::move(missing));
      continue;
    }
    if (array->type()->id() == arrow::Type::DICTIONARY &&
        zelk::SameValueType(*static_cast<const arrow::DictionaryType&>(*array->type()).value_type(),
                            *type)) {
      // A categorical among values of its categories' type: its values (of
      // periods and intervals too, which Arrow's cast does not decode).
      // pandas' intervals of integers hold no missing value.
      if (zelk::IsIntervalType(*type) && array->null_count() > 0 &&
          arrow::is_integer(static_cast<const arrow::ExtensionType&>(*type)
                                .storage_type()
                                ->field(0)
                                ->type()
                                ->id())) {
        return zelk::ValueError("Cannot convert non-finite values (NA or inf) to integer");
      }
      ARROW_ASSIGN_OR_RAISE(array, zelk::DecodeDictionary(array));
    } else if (zelk::IsIntervalType(*type) && array->type()->id() == arrow::Type::DICTIONARY) {
      // Intervals of integers as categories beside intervals of floats.
      ARROW_ASSIGN_OR_RAISE(array, zelk::DecodeDictionary(array));
      ARROW_ASSIGN_OR_RAISE(array, zelk::CastExtension(array, type));
    } else if (zelk::IsIntervalType(*type) && zelk::IsIntervalType(*array->type()) &&
               !zelk::SameValueType(*array->type(), *type)) {
      ARROW_ASSIGN_OR_RAISE(array, zelk::CastExtension(array, type));
    } else if (!zelk::SameValueType(*array->type(), *type)) {
      ARROW_ASSIGN_OR_RAISE(auto cast, AsType(arrow::Datum(array), type, false, true));
      array = cast.chunked_array();
    }
    for (const auto& chunk : array->chunks()) chunks.push_back(chunk);
  }
  if (chunks.empty() && running.dictionary != nullptr) {
    // No rows: the categories stay, carried by an empty chunk.
    ARROW_ASSIGN_OR_RAISE(
        auto indices,
        arrow::MakeEmptyArray(static_cast<const arrow::DictionaryType&>(*type).index_type()));
    ARROW_ASSIGN_OR_RAISE(auto empty,
                          arrow::DictionaryArray::FromArrays(type, indices, running.dictionary));
    chunks.push_back(std::move(empty));
  }
  ARROW_ASSIGN_OR_RAISE(auto result, arrow::ChunkedArray::Make(std::move(chunks), type));
  if (running.dictionary != nullptr) {
    // Pieces of the same categories in other orders take the first's.
    ARROW_ASSIGN_OR_RAISE(result, zelk::UnifyCategoriesInOrder(std::move(result)));
  }
  // Text keeps None where every piece with missing values held None (a
  // missing piece is filled with NaN, as pandas fills); pandas' nullable
  // kinds stay so (PiecesKeepMasked).
  // Categoricals of string[pyarrow] decoded to their values stay
  // string[pyarrow].
  const bool arrow_text_categories =
      type->id() == arrow::Type::LARGE_STRING &&
      std::any_of(columns.begin(), columns.end(), [](const auto& c) {
        const auto& t = *c->Type();
        return t.id() == arrow::Type::DICTIONARY &&
               static_cast<const arrow::DictionaryType&>(t).value_type()->id() ==
                   arrow::Type::LARGE_STRING;
      });
  // (pieces of no rows left out of the decision where their types were)
  ColumnVector deciding;
  if (ignore_empty) {
    for (const auto& c : columns) {
      if (c->Length() > 0) deciding.push_back(c);
    }
  }
  if (deciding.empty()) deciding = columns;
  // Numbers, booleans or times pandas held as objects in a piece with values
  // make the column objects, as pandas' common dtype of object and any is.
  const bool objects = std::any_of(deciding.begin(), deciding.end(), [](const auto& c) {
    return c->HoldsObjects() && !IsMissingPiece(*c);
  });
  return ChunkedArrayColumn::Make(std::move(name), std::move(result),
                                  PiecesKeepMasked(deciding) || arrow_text_categories ||
                                      (PiecesKeepNone(deciding) && arrow::is_string(*type)),
                                  objects);
}

arrow::Result<ColumnVector> makeColumnVector(const std::vector<ConcatColumns>& plan,
                                             bool ignore_empty) {
  ColumnVector out;
  out.reserve(plan.size());
  for (const auto& entry : plan) {
    ARROW_ASSIGN_OR_RAISE(auto c, concatColumns(entry.columns, entry.name, ignore_empty));
    out.push_back(std::move(c));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Column matching and column-axis names

bool isin(const std::vector<std::shared_ptr<ColumnName>>& names,
          const std::shared_ptr<ColumnName>& name) {
  for (const auto& n : names) {
    if (n->Equals(*name, -1)) return true;
  }
  return false;
}

arrow::Result<bool> checkColumnNameLevels(const std::vector<std::shared_ptr<ZelkTable>>& tables,
                                          const ConcatOptions& options) {
  bool flat = false;
  int levels = -1;
  for (const auto& t : tables) {
    for (const auto& c : t->DataColumns()) {
      const auto& n = c->Name();
      if (n->single) {
        flat = true;
        continue;
      }
      if (levels >= 0 && levels != n->NumLevels()) {
        return zelk::ValueError("Level of column label is different");
      }
      levels = n->NumLevels();
    }
  }
  if (levels < 0 || !flat) return false;
  if (options.allow_mixed_column_levels) return true;
  return zelk::ValueError("Level of column label is different");
}

arrow::Result<ColumnVector> concatByColumnName(
    const std::vector<std::shared_ptr<ZelkTable>>& tables, bool mixed_levels) {
  std::vector<std::shared_ptr<ColumnName>> labels;
  for (const auto& t : tables) {
    for (const auto& c : t->DataColumns()) {
      if (!isin(labels, c->Name())) labels.push_back(c->Name());
    }
  }
  std::vector<ConcatColumns> plan;
  plan.reserve(labels.size());
  std::vector<bool> lacking;
  for (const auto& label : labels) {
    auto outName = label;
    if (mixed_levels && label->NumLevels() > 1) {
      outName = label->ToSingleLevel();
      if (outName == nullptr) {
        return Status::NotImplemented("Can not flatten column name: ", label->ToString());
      }
    }
    ConcatColumns entry{{}, outName};
    lacking.push_back(false);
    for (const auto& t : tables) {
      // Only data columns: an index level is never read as data.
      auto found = FindColumnsByName(t->DataColumns(), label, true);
      if (found.size() > 1) {
        return zelk::InvalidIndexError("Reindexing only valid with uniquely valued Index objects: ",
                                       label->ToString());
      }
      if (found.size() == 1) {
        entry.columns.push_back(found[0]);
      } else {
        ARROW_ASSIGN_OR_RAISE(auto nulls, MakeColumnOfNulls(t->NumRows(), nullptr, nullptr));
        entry.columns.push_back(std::move(nulls));
        lacking.back() = true;
      }
    }
    plan.push_back(std::move(entry));
  }
  ARROW_ASSIGN_OR_RAISE(auto columns, makeColumnVector(plan, false));
  for (size_t i = 0; i < columns.size(); ++i) {
    // pandas gives a column some table lacks NaN's dtype even where that
    // table has no rows: NumPy integers become float64.
    const auto& c = columns[i];
    if (!lacking[i] || c->HoldsMaskedValues() || !arrow::is_integer(c->Type()->id()) ||
        c->NullCount() > 0) {
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto array, c->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(array), arrow::float64(),
                                                  /*safe=*/false, /*use_threads=*/true));
    columns[i] = ChunkedArrayColumn::Make(c->Name(), cast.chunked_array());
  }
  return columns;
}

bool ScalarLabelEquals(const std::shared_ptr<vondrel::Scalar>& a,
                       const std::shared_ptr<vondrel::Scalar>& b) {
  return ColumnName::Single(a)->Equals(*ColumnName::Single(b), -1);
}

arrow::Result<std::shared_ptr<ColumnName>> concatColumnIndexNames(
    const std::vector<std::shared_ptr<ZelkTable>>& tables) {
  const ZelkTable* templ = nullptr;
  const ZelkTable* firstWithLevels = nullptr;
  for (const auto& t : tables) {
    const bool hasLevels = t->ColumnIndexNames()->NumLevels() > 0;
    if (t->NumDataColumns() > 0) {
      templ = hasLevels ? t.get() : firstWithLevels;
      break;
    }
    if (hasLevels && firstWithLevels == nullptr) firstWithLevels = t.get();
  }
  if (templ == nullptr) templ = firstWithLevels;
  if (templ == nullptr) return ColumnName::None();
  std::vector<std::shared_ptr<vondrel::Scalar>> values;
  for (const auto& level : templ->ColumnIndexNames()->levels) {
    if (!level.IsLeaf()) {
      return Status::NotImplemented("concat: a column-axis name level is not a scalar");
    }
    values.push_back(level.leaf());
  }
  const bool multi = !templ->ColumnIndexNames()->single;
  for (const auto& t : tables) {
    const auto& names = t->ColumnIndexNames();
    if (names->NumLevels() == static_cast<int>(values.size())) {
      for (size_t i = 0; i < values.size(); ++i) {
        const auto& level = names->levels[i];
        if (!level.IsLeaf() || !ScalarLabelEquals(level.leaf(), values[i])) {
          values[i] = vondrel::Scalar::Null();
        }
      }
    } else if (t->NumDataColumns() == 0) {
      for (auto& v : values) v = vondrel::Scalar::Null();
    }
  }
  if (multi) return ColumnName::MultiFromScalars(values);
  return ColumnName::Single(values.empty() ? vondrel::Scalar::Null() : values[0]);
}

const ConcatOptions& DefaultConcatOptions() {
  static const ConcatOptions options;
  return options;
}

// ---------------------------------------------------------------------------
// Melt helpers

std::vector<std::shared_ptr<ColumnName>> get_vector_of_column_names(
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names, bool* is_none) {
  if (!names.isScalar) return names.values;
  const auto& n = names.values.at(0);
  if (n->single && n->levels.size() == 1 && n->levels[0].IsLeaf() &&
      (n->levels[0].leaf() == nullptr || !n->levels[0].leaf()->is_valid)) {
    *is_none = true;
    return {};
  }
  *is_none = false;
  return {n};
}

// pandas keeps the frequency of datetime or timedelta labels put together
// from pieces of one frequency each of which starts a step after the last
// ends. Pieces of two rows or more tell their step; the labels must then be
// evenly spaced by it (a step of the calendar, as of months, is left out).
arrow::Result<std::shared_ptr<Column>> WithFreqOfFollowingPieces(const ColumnVector& pieces,
                                                                 std::shared_ptr<Column> joined) {
  const auto id = joined->Type()->id();
  if ((id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) || !joined->Freq().empty()) {
    return joined;
  }
  std::string freq;
  for (const auto& p : pieces) {
    if (p->Length() == 0) continue;
    if (p->Length() < 2 || p->Freq().empty() || (!freq.empty() && p->Freq() != freq)) {
      return joined;
    }
    freq = p->Freq();
  }
  if (freq.empty()) return joined;
  ARROW_ASSIGN_OR_RAISE(auto values, joined->ToChunkedArray());
  if (values->null_count() > 0) return joined;
  ARROW_ASSIGN_OR_RAISE(auto numbers, arrow::compute::Cast(values, arrow::int64()));
  int64_t count = 0, previous = 0, step = 0;
  for (const auto& chunk : numbers.chunked_array()->chunks()) {
    const auto& ints = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < ints.length(); ++i) {
      const int64_t v = ints.Value(i);
      if (count == 1) {
        step = v - previous;
        if (step == 0) return joined;
      } else if (count > 1 && v - previous != step) {
        return joined;
      }
      previous = v;
      ++count;
    }
  }
  return ChunkedArrayColumn::WithFreq(joined, freq);
}

bool IsSingleScalarName(const ColumnName& n) {
  return n.single && n.levels.size() == 1 && n.levels[0].IsLeaf();
}

bool IsNoneName(const ColumnName& n) {
  return IsSingleScalarName(n) && (n.levels[0].leaf() == nullptr || !n.levels[0].leaf()->is_valid);
}

}  // namespace

// ---------------------------------------------------------------------------
// ConcatTables

arrow::Result<std::shared_ptr<ZelkTable>> ConcatTables(
    const std::vector<std::shared_ptr<ZelkTable>>& input, const ConcatOptions* given) {
  if (input.empty()) return zelk::ValueError("No objects to concatenate");
  const ConcatOptions& options = given != nullptr ? *given : DefaultConcatOptions();
  std::vector<std::shared_ptr<ZelkTable>> tables;
  for (const auto& t : input) {
    if (t == nullptr) return Status::Invalid("concat: a table is missing");
    if (t->NumDataColumns() + t->NumRows() > 0) tables.push_back(t);
  }
  if (tables.empty()) return ZelkTable::MakeEmpty(options.empty_range_index, 1);
  if (tables.size() == 1) {
    // One table left: itself, over a fresh index when asked.
    if (options.ignore_index) return tables[0]->DropIndexColumns();
    return tables[0];
  }

  ARROW_ASSIGN_OR_RAISE(bool mixed, checkColumnNameLevels(tables, options));
  std::shared_ptr<ColumnName> axisNames;
  if (mixed) {
    axisNames = ColumnName::None();
  } else {
    ARROW_ASSIGN_OR_RAISE(axisNames, concatColumnIndexNames(tables));
  }

  ColumnVector data;
  if (options.no_align) {
    ConcatColumns entry{
        {},
        tables[0]->NumDataColumns() > 0 ? tables[0]->DataColumn(0)->Name() : ColumnName::None()};
    for (size_t i = 0; i < tables.size(); ++i) {
      if (tables[i]->NumDataColumns() != 1) {
        return zelk::ValueError("concat of Series: operand ", i, " has ",
                                tables[i]->NumDataColumns(), " data columns, not 1");
      }
      const auto& c = tables[i]->DataColumn(0);
      if (!c->Name()->Equals(*entry.name, -1)) entry.name = ColumnName::None();
      entry.columns.push_back(c);
    }
    // pandas' concat of Series leaves the pieces of no rows out of the type
    // decision (those of missing values take part), as for index levels.
    ARROW_ASSIGN_OR_RAISE(auto c, concatColumns(entry.columns, entry.name, true));
    data.push_back(std::move(c));
  } else {
    bool samePositions = true;
    for (const auto& t : tables) {
      if (!EqualColumnNames(t->DataColumns(), tables[0]->DataColumns())) {
        samePositions = false;
        break;
      }
    }
    if (samePositions) {
      std::vector<ConcatColumns> plan;
      for (int i = 0; i < tables[0]->NumDataColumns(); ++i) {
        ConcatColumns entry{{}, tables[0]->DataColumn(i)->Name()};
        for (const auto& t : tables) entry.columns.push_back(t->DataColumn(i));
        plan.push_back(std::move(entry));
      }
      ARROW_ASSIGN_OR_RAISE(data, makeColumnVector(plan, false));
    } else {
      ARROW_ASSIGN_OR_RAISE(data, concatByColumnName(tables, mixed));
    }
  }
  // A table without a column gives it missing values: NumPy integers become
  // float64.
  ARROW_ASSIGN_OR_RAISE(data, WithMissingAsPandas(std::move(data)));

  if (options.ignore_index) {
    int64_t rows = 0;
    for (const auto& t : tables) rows += t->NumRows();
    return ZelkTable::Make(data, {RangeColumn::Make(Range{0, rows, 1})}, axisNames, false, rows);
  }
  const size_t levels = tables[0]->IndexColumns().size();
  for (const auto& t : tables) {
    if (t->IndexColumns().size() != levels) {
      return Status::NotImplemented("concat does not support different level of index");
    }
  }
  std::vector<ConcatColumns> plan;
  for (size_t l = 0; l < levels; ++l) {
    ConcatColumns entry{{}, tables[0]->IndexColumns()[l]->Name()};
    bool same = true;
    for (const auto& t : tables) {
      const auto& c = t->IndexColumns()[l];
      if (!c->Name()->Equals(*entry.name, -1)) same = false;
      entry.columns.push_back(c);
    }
    if (!same && (options.reset_multilevel_index_names || levels == 1)) {
      entry.name = ColumnName::None();
    }
    plan.push_back(std::move(entry));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, makeColumnVector(plan, true));
  if (levels == 1) {
    ARROW_ASSIGN_OR_RAISE(index[0], WithFreqOfFollowingPieces(plan[0].columns, index[0]));
  }
  return ZelkTable::Make(data, index, axisNames, false, -1);
}

// ---------------------------------------------------------------------------
// Melt

arrow::Result<std::shared_ptr<arrow::Array>> ToTypedColNames(
    const std::vector<std::shared_ptr<vondrel::Scalar>>& labels) {
  std::vector<std::shared_ptr<arrow::Scalar>> scalars;
  scalars.reserve(labels.size());
  for (const auto& l : labels) {
    ARROW_ASSIGN_OR_RAISE(auto s, ToArrow(l));
    scalars.push_back(std::move(s));
  }
  ARROW_ASSIGN_OR_RAISE(auto array, MakeArrayFromScalarVector(scalars, arrow::float64()));
  if (array->num_chunks() == 0) return arrow::MakeEmptyArray(array->type());
  return array->chunk(0);
}

arrow::Result<std::shared_ptr<ZelkTable>> Melt(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& id_vars,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& value_vars,
    std::shared_ptr<ColumnName> var_name, std::shared_ptr<ColumnName> value_name, bool ignore_index,
    std::shared_ptr<arrow::DataType> var_type, std::shared_ptr<arrow::DataType> value_type,
    bool older_pandas) {
  if (!IsSingleScalarName(*var_name) || !IsSingleScalarName(*value_name)) {
    return Status::NotImplemented("melt supports only single-level scalar column name");
  }
  if (!FindColumnsByName(table, value_name, false).empty()) {
    if (!older_pandas) {
      // Python's str of the label: a text without quotes.
      std::string text = vondrel::ToString(value_name->levels[0]);
      auto arrowName = ToArrow(value_name->levels[0].leaf());
      if (arrowName.ok() && (*arrowName)->is_valid &&
          (*arrowName)->type->id() == arrow::Type::STRING) {
        text = std::string(static_cast<const arrow::StringScalar&>(**arrowName).view());
      }
      return zelk::ValueError("value_name (", text,
                              ") cannot match an element in the DataFrame columns.");
    }
    std::cerr << "FutureWarning: This dataframe has a column name that matches the "
              << "'value_name' column name of the resulting Dataframe. In the future "
              << "this will raise an error, please set the 'value_name' parameter of "
              << "DataFrame.melt to a unique name.\n";
  }
  bool idNone = false;
  bool valueNone = false;
  auto idNames = get_vector_of_column_names(id_vars, &idNone);
  auto valueNames = get_vector_of_column_names(value_vars, &valueNone);
  // On a column axis of several levels pandas takes id_vars and value_vars
  // only as lists of tuples: a tuple alone is its ValueError.
  const auto& data = table->DataColumns();
  if (std::any_of(data.begin(), data.end(),
                  [](const std::shared_ptr<Column>& c) { return !c->Name()->single; })) {
    auto one_tuple = [](const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
      if (!names.isScalar || names.values.empty()) return false;
      const auto& n = *names.values[0];
      return n.single && n.levels.size() == 1 && !n.levels[0].IsLeaf();
    };
    if (one_tuple(id_vars)) {
      return zelk::ValueError("id_vars must be a list of tuples when columns are a MultiIndex");
    }
    if (one_tuple(value_vars)) {
      return zelk::ValueError("value_vars must be a list of tuples when columns are a MultiIndex");
    }
  }
  // pandas selects the columns only when id_vars or value_vars names one:
  // both empty melt every column, as value_vars=None does.
  if (!older_pandas && idNames.empty() && valueNames.empty()) valueNone = true;

  if (!older_pandas) {
    // pandas 2 names every label of id_vars and value_vars that is missing.
    std::string missing;
    auto collect = [&](const std::vector<std::shared_ptr<ColumnName>>& names) {
      for (const auto& name : names) {
        if (FindColumnIndicesByName(table->DataColumns(), name).empty()) {
          missing += (missing.empty() ? "" : ", ") + vondrel::LabelRepr(*name);
        }
      }
    };
    collect(idNames);
    collect(valueNames);
    if (!missing.empty()) {
      return zelk::KeyError(
          "The following id_vars or value_vars are not present in the DataFrame: [", missing, "]");
    }
  }
  ColumnVector idColumns;
  std::vector<std::shared_ptr<ColumnName>> indexNames;
  std::vector<std::shared_ptr<ColumnName>> idOwnNames;
  if (!ignore_index) {
    for (const auto& c : table->IndexColumns()) {
      idColumns.push_back(c);
      indexNames.push_back(c->Name());
    }
  }
  for (const auto& name : idNames) {
    auto positions = FindColumnIndicesByName(table->DataColumns(), name);
    if (positions.empty()) {
      return zelk::KeyError("The following 'id_vars' are not present in the DataFrame: [",
                            name->ToString(), "]");
    }
    for (int p : positions) {
      idColumns.push_back(table->DataColumn(p));
      idOwnNames.push_back(table->DataColumn(p)->Name());
    }
  }
  ColumnVector valueColumns;
  std::vector<std::shared_ptr<vondrel::Scalar>> labels;
  auto checkName = [](const ColumnName& n) -> Status {
    if (!IsSingleScalarName(n)) {
      return Status::NotImplemented("unsupported ColumnName ", n.ToString(),
                                    "; melt supports only single-level ColumnName.");
    }
    return Status::OK();
  };
  if (valueNone) {
    for (const auto& c : table->DataColumns()) {
      ARROW_RETURN_NOT_OK(checkName(*c->Name()));
      if (!idNone && isin(idOwnNames, c->Name())) continue;
      valueColumns.push_back(c);
      labels.push_back(c->Name()->levels[0].leaf());
    }
  } else {
    std::vector<std::shared_ptr<ColumnName>> handled;
    for (const auto& name : valueNames) {
      ARROW_RETURN_NOT_OK(checkName(*name));
      if (isin(handled, name)) continue;
      auto positions = FindColumnIndicesByName(table->DataColumns(), name);
      if (positions.empty()) {
        return zelk::KeyError("The following 'value_vars' are not present in the DataFrame: [",
                              name->ToString(), "]");
      }
      for (int p : positions) {
        valueColumns.push_back(table->DataColumn(p));
        labels.push_back(name->levels[0].leaf());
      }
      handled.push_back(name);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto idArrays, ToChunkedArrayVector(idColumns));
  ARROW_ASSIGN_OR_RAISE(auto valueArrays, ToChunkedArrayVector(valueColumns));
  ARROW_ASSIGN_OR_RAISE(auto labelArray, ToTypedColNames(labels));
  ARROW_ASSIGN_OR_RAISE(auto arrays,
                        zelk::Melt(idArrays, valueArrays, labelArray, var_type, value_type));
  if (IsNoneName(*var_name)) {
    const auto& axis = table->ColumnIndexNames();
    var_name = IsNoneName(*axis) ? ColumnName::Single(std::string("variable")) : axis;
  }
  std::vector<std::shared_ptr<ColumnName>> names = idOwnNames;
  names.push_back(var_name);
  names.push_back(value_name);
  // Repeated id columns keep their missing text; the values keep None where
  // every value column held None.
  const size_t skipped = ignore_index ? 0 : table->IndexColumns().size();
  // pandas' nullable kinds stay so on repeated id columns and on values put
  // together from columns of those kinds (PiecesKeepMasked).
  auto withKinds = [&](ColumnVector data) {
    for (size_t i = 0; i < data.size(); ++i) {
      auto* column = dynamic_cast<const ChunkedArrayColumn*>(data[i].get());
      if (column == nullptr) continue;
      const size_t id = skipped + i;
      if (!arrow::is_string(*column->Type())) {
        const bool masked = i + 1 == data.size()
                                ? PiecesKeepMasked(valueColumns)
                                : id < idColumns.size() && idColumns[id]->HoldsMaskedValues() &&
                                      idColumns[id]->Type()->Equals(*column->Type());
        // Numbers beside an object column without values (a column of
        // Arrow's null type) are pandas' objects.
        const bool objects =
            i + 1 == data.size() && HasMaskedKind(*column->Type()) &&
            std::any_of(valueColumns.begin(), valueColumns.end(),
                        [](const std::shared_ptr<Column>& c) { return IsNullTypedColumn(*c); });
        if (masked || objects) {
          data[i] = ChunkedArrayColumn::Make(column->Name(), column->chunked_array(),
                                             masked && !objects, objects);
        }
        continue;
      }
      const bool none = i + 1 == data.size()    ? PiecesKeepNone(valueColumns)
                        : id < idColumns.size() ? idColumns[id]->TextNullsAreNone()
                                                : false;
      if (none) data[i] = ChunkedArrayColumn::Make(column->Name(), column->chunked_array(), true);
    }
    return data;
  };
  if (ignore_index) {
    auto data = withKinds(ToColumnVector(arrays, names));
    const int64_t rows = arrays.empty() ? 0 : arrays[0]->length();
    return ZelkTable::Make(data, {RangeColumn::Make(Range{0, rows, 1})}, ColumnName::None(), false,
                           -1);
  }
  const size_t k = table->IndexColumns().size();
  ChunkedArrayVector indexArrays(arrays.begin(), arrays.begin() + k);
  ChunkedArrayVector dataArrays(arrays.begin() + k, arrays.end());
  // The result's columns are new labels: their axis has no name, as under
  // ignore_index.
  return ZelkTable::Make(withKinds(ToColumnVector(dataArrays, names)),
                         ToColumnVector(indexArrays, table->IndexColumns()), ColumnName::None(),
                         table->IsMultiLevelRowIndex(), -1);
}

// ---------------------------------------------------------------------------
// Kernels

llvm::Expected<std::pair<TableHandle, tsl::Chain>> concat(const std::vector<TableHandle>& tables,
                                                          tfrt::Attribute<bool> ignore_index,
                                                          tfrt::Attribute<bool> no_align) {
  ZELKBE_KERNEL_TRACE() << "concat\n";
  std::vector<std::shared_ptr<ZelkTable>> list;
  list.reserve(tables.size());
  for (const auto& h : tables) list.push_back(h.table);
  const bool pandas2 = !vondrel::GetPdVersionUnder2();
  ConcatOptions options{*ignore_index, *no_align, pandas2, pandas2, pandas2};
  auto result = ConcatTables(list, &options);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> copy(const TableHandle& table, bool /*deep*/) {
  ZELKBE_KERNEL_TRACE() << "copy\n";
  if (table.table == nullptr) return tfrt::MakeStringError("copy: no table");
  return std::pair<TableHandle, tsl::Chain>{table, tsl::Chain()};
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> cat_categories(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "cat_categories\n";
  if (table.table == nullptr) return tfrt::MakeStringError("cat_categories: no table");
  const Status notCategorical =
      zelk::AttributeError("Can only use .cat accessor with a 'category' dtype");
  if (table.table->NumDataColumns() == 0) return TranslateError(notCategorical);
  auto column = table.table->DataColumn(0);
  if (column->Type()->id() != arrow::Type::DICTIONARY) return TranslateError(notCategorical);
  auto run = [&]() -> arrow::Result<std::shared_ptr<ZelkTable>> {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    std::shared_ptr<arrow::ChunkedArray> unified = array;
    if (array->num_chunks() > 0) {
      ARROW_ASSIGN_OR_RAISE(unified, zelk::UnifyDictionaryChunkedArray(array, nullptr, true));
    }
    ARROW_ASSIGN_OR_RAISE(auto categories, zelk::FirstDictionary(*unified));
    ARROW_ASSIGN_OR_RAISE(auto chunked, arrow::ChunkedArray::Make({categories}));
    return ZelkTable::Make({ChunkedArrayColumn::Make(ColumnName::None(), chunked)});
  };
  auto result = run();
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> melt(
    const TableHandle& table, const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& id_vars,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& value_vars,
    const std::shared_ptr<ColumnName>& var_name, const std::shared_ptr<ColumnName>& value_name,
    tfrt::Attribute<bool> ignore_index) {
  ZELKBE_KERNEL_TRACE() << "melt\n";
  if (table.table == nullptr) return tfrt::MakeStringError("melt: no table");
  std::shared_ptr<arrow::DataType> varType = arrow::utf8();
  if (table.table->NumDataColumns() == 0 && IsNoneName(*table.table->ColumnIndexNames()) &&
      !vondrel::GetPdVersionUnder2()) {
    varType = arrow::int64();
  }
  auto result = Melt(table.table, id_vars, value_vars, var_name, value_name, *ignore_index, varType,
                     arrow::float64(), vondrel::GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe

namespace zelkbe {

// ---------------------------------------------------------------------------
// Explode

namespace {

// The exploded data columns (at `positions`) of `table` as pandas gives them:
// the elements of lists of Python objects stay objects, numbers and booleans
// included (pandas' explode of an object column is an object column).
std::shared_ptr<ZelkTable> ElementsAsObjects(const std::shared_ptr<ZelkTable>& table,
                                             const std::vector<int>& positions) {
  ColumnVector data = table->DataColumns();
  for (int p : positions) {
    if (p < 0 || static_cast<size_t>(p) >= data.size()) continue;
    const auto& column = data[static_cast<size_t>(p)];
    const auto id = column->Type()->id();
    if (!(arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) continue;
    auto array = column->ToChunkedArray();
    if (!array.ok()) continue;
    data[static_cast<size_t>(p)] = ChunkedArrayColumn::Make(column->Name(), *array, false, true);
  }
  return table->WithDataColumns(data);
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> ExplodeTable(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<ColumnName>>& columns,
    bool ignore_index) {
  // pandas' check of the names, before it looks at the frame.
  for (size_t i = 0; i < columns.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (columns[i]->Equals(*columns[j], -1)) return zelk::ValueError("column must be unique");
    }
  }
  if (table->IsEmpty()) return ignore_index ? table->DropIndexColumns() : table;
  std::vector<int> positions;
  if (columns.empty()) {
    if (table->NumDataColumns() != 1) {
      // (pandas refuses a frame's explode of no column with its ValueError)
      return zelk::ValueError("Invalid Series with ", table->NumDataColumns(), " columns");
    }
    positions.push_back(0);
  } else {
    const bool multi = HasMultiLevelColumnName(table->DataColumns());
    for (auto name : columns) {
      if (multi && name->IsTuple()) name = name->ToMultiLevel();
      auto found = FindColumnIndicesByName(table->DataColumns(), name);
      if (found.empty()) return zelk::KeyError(name->ToString());
      if (found.size() > 1) return zelk::ValueError("columns must be unique");
      if (table->DataColumn(found[0])->Name()->NumLevels() != name->NumLevels()) {
        return zelk::KeyError(name->ToString());
      }
      positions.push_back(found[0]);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto data, ToChunkedArrayVector(table->DataColumns()));
  if (zelk::count_list_columns(data, positions) == 0) {
    return ignore_index ? table->DropIndexColumns() : table;
  }
  if (ignore_index) {
    ARROW_ASSIGN_OR_RAISE(auto out, zelk::Explode(data, positions, false));
    return ElementsAsObjects(ZelkTable::Make(ToColumnVector(out, table->DataColumns()),
                                             table->ColumnIndexNames(), false, -1),
                             positions);
  }
  ARROW_ASSIGN_OR_RAISE(auto all, table->AllColumnsAsChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto out, zelk::Explode(all, positions, false));
  return ElementsAsObjects(table->WithChunkedArrays(out), positions);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> explode(
    const TableHandle& table, const std::vector<std::shared_ptr<ColumnName>>& columns,
    tfrt::Attribute<bool> ignore_index) {
  ZELKBE_KERNEL_TRACE() << "explode\n";
  if (table.table == nullptr) return tfrt::MakeStringError("explode: no table");
  auto result = ExplodeTable(table.table, columns, *ignore_index);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's reshaping and assembling tables, get_dummies (kernels.cc).
void RegisterReshapeKernels(KernelList& kernels) {
  kernels.Add("vondrel.cat_categories", TFRT_KERNEL(cat_categories));
  kernels.Add("vondrel.concat", TFRT_KERNEL(concat));
  kernels.Add("vondrel.copy", TFRT_KERNEL(copy));
  kernels.Add("vondrel.explode", TFRT_KERNEL(explode));
  kernels.Add("vondrel.get_dummies", TFRT_KERNEL(get_dummies));
  kernels.Add("vondrel.melt", TFRT_KERNEL(melt));
}

}  // namespace zelkbe
