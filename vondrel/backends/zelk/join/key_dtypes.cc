// The dtypes pandas gives merge and index-join keys, and its refusals of key
// pairs (key_dtypes.h).
#include "vondrel/backends/zelk/join/key_dtypes.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/categories.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/join/keys.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace internal {

using arrow::ChunkedArray;
using arrow::Status;

namespace {

// Looks at the type id only. It is the guard that must come before AsDictionary.
bool IsCategorical(const arrow::DataType& type) { return type.id() == arrow::Type::DICTIONARY; }

// An unchecked cast: the type must already be known to be a dictionary type, through IsCategorical
// or because it comes from a KeyDtype's `categories`. Any other type is undefined behaviour.
const arrow::DictionaryType& AsDictionary(const arrow::DataType& type) {
  return static_cast<const arrow::DictionaryType&>(type);
}

// A categorical column whose chunks share one dictionary; null for any
// other column (whose values are not read: a text column gathered by an
// earlier join stays so).
arrow::Result<std::shared_ptr<ChunkedArray>> Unified(const Column& column) {
  // Null is a successful answer here, not an error; callers use it as the sign for a plain key.
  if (!IsCategorical(*column.Type())) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto array, column.ToChunkedArray());
  // With one chunk or none there is only one dictionary at most, so nothing has to be unified.
  if (array->num_chunks() < 2) return array;
  return zelk::UnifyCategoriesInOrder(std::move(array));
}

arrow::Result<bool> SameCategories(const std::shared_ptr<ChunkedArray>& a,
                                   const std::shared_ptr<ChunkedArray>& b) {
  return zelk::SameCategoricalDtype(a, b);
}

// Booleans and decimals do not count as numeric here, which matters for the nullable flag in
// CommonDtype.
bool IsNumeric(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id());
}

// `categories`: the column's unified categorical (Unified), or null.
KeyDtype OwnDtype(const std::shared_ptr<ChunkedArray>& categories, const Column& column) {
  // Exactly one of `categories` and `values` is set. The functions below test `categories` first
  // and read `values` only when it is null, so a dtype built elsewhere must keep to this unless
  // `keep` is set.
  KeyDtype d;
  if (categories != nullptr) {
    d.categories = categories;
    d.masked = column.HoldsMaskedCategories();
  } else {
    d.values = column.Type();
    d.masked = column.HoldsMaskedValues();
  }
  return d;
}

// pandas' common dtype of two key dtypes (find_common_type).
arrow::Result<KeyDtype> CommonDtype(const KeyDtype& a, const KeyDtype& b) {
  if (a.categories != nullptr && b.categories != nullptr) {
    ARROW_ASSIGN_OR_RAISE(bool same, SameCategories(a.categories, b.categories));
    if (same) return a;
  }
  // Unless both are one categorical dtype, a categorical counts as the type of its categories: one
  // over int64 beside a plain int64 key goes on as int64 and int64.
  const auto va = a.categories ? AsDictionary(*a.categories->type()).value_type() : a.values;
  const auto vb = b.categories ? AsDictionary(*b.categories->type()).value_type() : b.values;
  KeyDtype out;
  // The left's type and flag are the starting answer, and they are also the final one where no
  // branch below finds something better.
  out.values = va;
  out.masked = a.masked;
  if (zelk::SameValueType(*va, *vb)) {
    // One nullable side is enough to make the result nullable, provided the type has such a kind
    // at all.
    out.masked = (a.masked || b.masked) && HasMaskedKind(*va);
    return out;
  }
  if (zelk::IsIntervalType(*va) && zelk::IsIntervalType(*vb)) {
    // Intervals of integers beside intervals of floats: those of floats.
    auto bound = [](const arrow::DataType& t) {
      return static_cast<const arrow::ExtensionType&>(t).storage_type()->field(0)->type()->id();
    };
    // Only integers on the left with floats on the right need a change; in the opposite case `out`
    // already holds the float intervals of the left.
    if (arrow::is_integer(bound(*va)) && arrow::is_floating(bound(*vb))) out.values = vb;
    return out;
  }
  auto common = zelk::JoinKeyCommonType(va, vb);
  // Having no common type is not an error at this point: the failed result is dropped and the
  // left's dtype stands.
  if (!common.ok()) return out;
  out.values = *common;
  // Between different types the nullable flag survives only among numbers. It is asked of the
  // common type, not of the inputs.
  out.masked =
      IsNumeric(*va) && IsNumeric(*vb) && (a.masked || b.masked) && HasMaskedKind(*out.values);
  return out;
}

// A categorical column of the value type of `like`'s, its codes put on
// `like`'s categories (`dictionary`) chunk by chunk, without decoding its
// values; null when it is of another type or holds a category `like` lacks.
arrow::Result<std::shared_ptr<ChunkedArray>> OntoCategories(
    const std::shared_ptr<ChunkedArray>& array, const ChunkedArray& like,
    const std::shared_ptr<arrow::Array>& dictionary) {
  if (!IsCategorical(*array->type()) ||
      !zelk::SameValueType(*AsDictionary(*array->type()).value_type(),
                           *AsDictionary(*like.type()).value_type())) {
    return nullptr;
  }
  const auto& type = like.type();
  const auto& index = AsDictionary(*type).index_type();
  arrow::ArrayVector chunks;
  // Each chunk may carry its own dictionary, so the translation is worked out per chunk. With
  // chunk categories [b, c], codes [1, 0, null] and target categories [a, b, c], `positions` is
  // [1, 2] and the new codes are [2, 1, null].
  for (const auto& chunk : array->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum positions,
                          zelk::IndexIn(arrow::Datum(d.dictionary()), dictionary));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum codes,
                          arrow::compute::Take(positions, arrow::Datum(d.indices())));
    // A code that was valid and is now null pointed at a category the target lacks. Comparing null
    // counts finds this without reading values, and a missing category that no row uses does no
    // harm.
    if (codes.null_count() != d.indices()->null_count()) return nullptr;
    // The new codes must have the index type of the target dictionary type, or the array cannot be
    // built from them. The safe cast reports an error if a position does not fit, rather than
    // wrapping round.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum narrowed,
                          arrow::compute::Cast(codes, arrow::compute::CastOptions::Safe(index)));
    ARROW_ASSIGN_OR_RAISE(
        auto moved, arrow::DictionaryArray::FromArrays(type, narrowed.make_array(), dictionary));
    chunks.push_back(std::move(moved));
  }
  // The type is passed explicitly because a column without chunks would otherwise have nothing to
  // take it from.
  return ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace

arrow::Result<bool> SameCategoricalDtype(const Column& a, const Column& b) {
  // Past this test Unified cannot return null for either column, so the comparison gets two real
  // categoricals.
  if (!IsCategorical(*a.Type()) || !IsCategorical(*b.Type())) return false;
  ARROW_ASSIGN_OR_RAISE(auto ua, Unified(a));
  ARROW_ASSIGN_OR_RAISE(auto ub, Unified(b));
  return SameCategories(ua, ub);
}

Status CheckMergeKeyPair(const Column& left, const Column& right, const vondrel::ColumnName& name,
                         bool castLeft, bool castRight) {
  const bool lc = IsCategorical(*left.Type());
  const bool rc = IsCategorical(*right.Type());
  // Two plain keys are not judged here at all; this function knows only the refusals that involve
  // a categorical.
  if (!lc && !rc) return Status::OK();
  // A categorical meets no datetimes, durations or periods.
  auto dated = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::TIMESTAMP || t.id() == arrow::Type::DURATION ||
           zelk::IsExtensionOverIntegers(t);
  };
  // Exactly one side is categorical here, so the conditional picks the type of the plain one.
  if (lc != rc && dated(lc ? *right.Type() : *left.Type())) {
    return zelk::ValueError("You are trying to merge on ", PandasDtypeName(left.Type()), " and ",
                            PandasDtypeName(right.Type()), " columns for key ",
                            vondrel::QuotedLabel(name),
                            ". If you wish to proceed you should use pd.concat");
  }
  // One shared dtype means neither key is cast, so missing values cannot get in the way. The loop
  // below covers the pairs where a cast happens, the left side first, so its error wins when both
  // would fail.
  ARROW_ASSIGN_OR_RAISE(bool same, SameCategoricalDtype(left, right));
  if (same) return Status::OK();
  // pandas casts a categorical that is a column of its frame to its
  // categories' dtype, which may not hold a missing value.
  for (const auto& [column, cast] :
       {std::make_pair(&left, castLeft), std::make_pair(&right, castRight)}) {
    // (Categories of pandas' nullable kinds hold it as NA.)
    if (!cast || !IsCategorical(*column->Type()) || column->NullCount() == 0 ||
        column->HoldsMaskedCategories()) {
      continue;
    }
    // The filter above has let only categoricals through, which the cast in AsDictionary depends
    // on. Categories 1 and 2 with one missing row would decode to an int64 column that needs a
    // NaN. Text or float categories have room for a missing value and pass.
    const auto& values = *AsDictionary(*column->Type()).value_type();
    if (arrow::is_integer(values.id())) {
      return zelk::ValueError("Cannot convert float NaN to integer");
    }
    if (zelk::IsIntervalType(values) &&
        arrow::is_integer(static_cast<const arrow::ExtensionType&>(values)
                              .storage_type()
                              ->field(0)
                              ->type()
                              ->id())) {
      return zelk::ValueError("Cannot convert non-finite values (NA or inf) to integer");
    }
  }
  return Status::OK();
}

// Gives the categorical up only when three things hold: the key is categorical, the other key is
// not of the same categorical dtype, and `cast` is set. An int64 categorical beside a plain int64
// key then becomes plain int64.
arrow::Result<KeyDtype> MergedKeyDtype(const std::shared_ptr<Column>& side, const Column& other,
                                       bool cast) {
  ARROW_ASSIGN_OR_RAISE(auto array, Unified(*side));
  if (array == nullptr) return OwnDtype(array, *side);
  ARROW_ASSIGN_OR_RAISE(bool same, SameCategoricalDtype(*side, other));
  if (same || !cast) return OwnDtype(array, *side);
  KeyDtype d;
  d.values = AsDictionary(*array->type()).value_type();
  // The nullable flag moves from the categories to the values, since the decoded values are what
  // the categories held.
  d.masked = side->HoldsMaskedCategories();
  return d;
}

arrow::Result<KeyDtype> SharedKeyDtype(const KeyDtype& leftDtype,
                                       const std::shared_ptr<Column>& right,
                                       LeftPartners partners) {
  // Decided before the right key is unified, because no row takes its key value from the right.
  if (partners == LeftPartners::kAll) return leftDtype;
  ARROW_ASSIGN_OR_RAISE(auto array, Unified(*right));
  const KeyDtype own = OwnDtype(array, *right);
  if (partners == LeftPartners::kNone) return own;
  // Rows with a partner bring the left's value and the others the right's, so one dtype has to
  // hold both.
  return FilledKeyDtype(leftDtype, own);
}

arrow::Result<KeyDtype> FilledKeyDtype(const KeyDtype& left, const KeyDtype& right) {
  ARROW_ASSIGN_OR_RAISE(KeyDtype common, CommonDtype(left, right));
  // pandas fills the keys of one side's rows without a partner first:
  // intervals of integers become intervals of floats there.
  if (common.values != nullptr && zelk::IsIntervalType(*common.values)) {
    ARROW_ASSIGN_OR_RAISE(common.values, zelk::IntervalTypeOverFloats(common.values));
  }
  return common;
}

bool SameKeyDtype(const KeyDtype& a, const KeyDtype& b) {
  // A kept dtype names no type, so it can equal only another kept one.
  if (a.keep || b.keep) return a.keep == b.keep;
  if ((a.categories == nullptr) != (b.categories == nullptr)) return false;
  if (a.categories != nullptr) {
    // The function can return only yes or no, so a failed comparison counts as different. The
    // caller then converts where it might not have needed to, which is the harmless direction.
    auto same = SameCategories(a.categories, b.categories);
    if (!same.ok() || !*same) return false;
    // One dtype, and the same order too (the left's is kept).
    auto da = zelk::FirstDictionary(*a.categories);
    auto db = zelk::FirstDictionary(*b.categories);
    return da.ok() && db.ok() && ((*da) == (*db) || (*da)->Equals(**db)) && a.masked == b.masked;
  }
  // Both sides are plain here, so `values` is set on each.
  return zelk::SameValueType(*a.values, *b.values) && a.masked == b.masked;
}

arrow::Result<KeyDtype> IndexKeyDtype(const std::shared_ptr<Column>& left,
                                      const std::shared_ptr<Column>& right) {
  ARROW_ASSIGN_OR_RAISE(auto la, Unified(*left));
  ARROW_ASSIGN_OR_RAISE(auto ra, Unified(*right));
  ARROW_ASSIGN_OR_RAISE(KeyDtype common, CommonDtype(OwnDtype(la, *left), OwnDtype(ra, *right)));
  // Both levels are one categorical dtype, whose codes can be null, so the missing labels need no
  // special care.
  if (common.categories != nullptr) return common;
  // Integers beside a categorical with a missing label: float64 (NA in
  // pandas' nullable integers).
  const bool missingCategory =
      (la != nullptr && la->null_count() > 0) || (ra != nullptr && ra->null_count() > 0);
  // Int64 labels beside an int64 categorical with a missing row come out as float64, where the gap
  // can be NaN. With the nullable flag set they stay integers.
  if (missingCategory && arrow::is_integer(common.values->id()) && !common.masked) {
    common.values = arrow::float64();
    common.masked = false;
  }
  // Intervals of integers hold no missing interval.
  if (missingCategory && zelk::IsIntervalType(*common.values) &&
      arrow::is_integer(static_cast<const arrow::ExtensionType&>(*common.values)
                            .storage_type()
                            ->field(0)
                            ->type()
                            ->id())) {
    // Here the pair is refused, whereas FilledKeyDtype turns such intervals into intervals of
    // floats.
    return zelk::ValueError("Cannot convert non-finite values (NA or inf) to integer");
  }
  return common;
}

arrow::Result<std::shared_ptr<Column>> WithKeyDtype(const std::shared_ptr<Column>& joined,
                                                    const KeyDtype& dtype) {
  // Must come first: with `keep` set neither `categories` nor `values` has to be filled, and the
  // code below would read them.
  if (dtype.keep) return joined;
  // The column itself when it is in the dtype already (its values unread).
  if (dtype.categories == nullptr && !IsCategorical(*joined->Type()) &&
      zelk::SameValueType(*joined->Type(), *dtype.values) &&
      joined->HoldsMaskedValues() == dtype.masked) {
    return joined;
  }
  // From here on the column's values or codes are read. The steps go from cheap to costly: return
  // the column as it is, translate its codes, and only then decode and encode again.
  ARROW_ASSIGN_OR_RAISE(auto array, joined->ToChunkedArray());
  if (dtype.categories != nullptr) {
    const auto& like = *dtype.categories;
    ARROW_ASSIGN_OR_RAISE(auto dictionary, zelk::FirstDictionary(like));
    // Comparing first dictionaries says something about the whole column only if all its chunks
    // use the same one, hence the second condition. Equal here includes the order of the
    // categories.
    if (zelk::SameValueType(*array->type(), *like.type()) && zelk::IsIdenticalDictionary(array)) {
      ARROW_ASSIGN_OR_RAISE(auto own, zelk::FirstDictionary(*array));
      if ((own == dictionary || own->Equals(*dictionary)) &&
          joined->HoldsMaskedCategories() == dtype.masked) {
        return joined;
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto moved, OntoCategories(array, like, dictionary));
    // Null means the codes could not be carried over, because the column is plain, has another
    // value type or uses a category the target lacks. The decoding path below takes over.
    if (moved != nullptr) {
      return ChunkedArrayColumn::Make(joined->Name(), std::move(moved), dtype.masked);
    }
    ARROW_ASSIGN_OR_RAISE(auto values, zelk::DecodeDictionary(array));
    const auto& valueType = AsDictionary(*like.type()).value_type();
    // A column of Arrow's null type has no values to convert, so it skips the cast.
    if (!zelk::SameValueType(*values->type(), *valueType) &&
        values->type()->id() != arrow::Type::NA) {
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(values), valueType, false, true));
      values = cast.chunked_array();
    }
    if (values->length() == 0) {
      // No rows: the categories stay, carried by an empty chunk.
      ARROW_ASSIGN_OR_RAISE(auto none, zelk::NullsLike(like, 0));
      return ChunkedArrayColumn::Make(joined->Name(), std::move(none), dtype.masked);
    }
    // Encoding takes two steps: find the position of each value among the target's categories,
    // then attach those categories to the positions.
    ARROW_ASSIGN_OR_RAISE(auto codes, zelk::CodesAmong(values, like));
    ARROW_ASSIGN_OR_RAISE(auto encoded, zelk::WithCategoriesOf(codes, like));
    return ChunkedArrayColumn::Make(joined->Name(), std::move(encoded), dtype.masked);
  }
  // Whether missing text is None is a property of the column, not of its Arrow type, so it must be
  // read from `joined` before a new column replaces it.
  const bool keepsNone =
      arrow::is_base_binary_like(dtype.values->id()) && joined->TextNullsAreNone();
  // A categorical key that is to come out plain is decoded here, and the cast below then sees the
  // type of its values.
  ARROW_ASSIGN_OR_RAISE(auto values, zelk::DecodeDictionary(array));
  if (!zelk::SameValueType(*values->type(), *dtype.values)) {
    if (values->type()->id() == arrow::Type::EXTENSION &&
        dtype.values->id() == arrow::Type::EXTENSION) {
      // Intervals of other bounds.
      ARROW_ASSIGN_OR_RAISE(values, zelk::CastExtension(values, dtype.values));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto cast,
                            zelk::CastTo(arrow::Datum(values), dtype.values, false, true));
      values = cast.chunked_array();
    }
  }
  // The last argument carries both facts, nullable values and None in text. Passing `masked` alone
  // would lose the second whenever the column is rebuilt.
  return ChunkedArrayColumn::Make(joined->Name(), std::move(values), dtype.masked || keepsNone);
}

}  // namespace internal
}  // namespace zelkbe
