// Key pairs made ready for the join: common types, casts and dictionary
// decoding (keys.h).
#include "zelk/join/keys.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/categories.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::ChunkedArray;
using ::arrow::DataType;
using ::arrow::Status;

namespace {

::arrow::TimeUnit::type FinerTimeUnit(::arrow::TimeUnit::type a, ::arrow::TimeUnit::type b) {
  // SECOND 0 < MILLI 1 < MICRO 2 < NANO 3: the larger is the finer.
  return a > b ? a : b;
}

::arrow::Result<std::shared_ptr<ChunkedArray>> CastKeyArray(std::shared_ptr<ChunkedArray> key,
                                                            std::shared_ptr<DataType> type) {
  // The reference stays usable after key is moved into the datum, because the datum then owns the
  // column and so its type. It is last read before the datum is first replaced.
  const DataType& source = *key->type();
  // Equal ids settle it only for numbers and text, whose id says everything. Types with
  // parameters, such as timestamps of seconds and of nanoseconds, share an id and still differ, so
  // they go on to the cast.
  if (IsNumericOrString(source) && source.id() == type->id()) return key;
  if (type->id() == ::arrow::Type::DICTIONARY) return DictionaryEncode(std::move(key), true);
  if (source.id() == ::arrow::Type::EXTENSION && type->id() == ::arrow::Type::EXTENSION) {
    return CastExtension(key, type);  // intervals of other bounds
  }
  ::arrow::Datum datum(std::move(key));
  // Arrow has no direct cast from floating point to timestamp. The first, unchecked cast drops the
  // fraction and the second counts the integer in the target's unit: 1.5 becomes 1, then one
  // second for a timestamp in seconds.
  if (::arrow::is_floating(source.id()) && type->id() == ::arrow::Type::TIMESTAMP) {
    ARROW_ASSIGN_OR_RAISE(datum, CastTo(std::move(datum), ::arrow::int64(), false, true));
  }
  ARROW_ASSIGN_OR_RAISE(datum, CastTo(std::move(datum), std::move(type), false, true));
  if (!datum.is_chunked_array()) return Status::Invalid("cast: not a chunked array");
  return datum.chunked_array();
}

}  // namespace

::arrow::Result<std::shared_ptr<DataType>> JoinKeyCommonType(
    const std::shared_ptr<DataType>& left, const std::shared_ptr<DataType>& right) {
  using ::arrow::Type;
  // Keys of no type on both sides (columns without a value) meet as text of
  // missing values, which match each other.
  if (left->id() == Type::NA && right->id() == Type::NA) return ::arrow::utf8();
  // Against a key of a type, a key of no type takes that type.
  if (left->id() == Type::NA) return right;
  if (right->id() == Type::NA) return left;
  // The index types, value types and `ordered` flags are not compared here; the left type stands
  // whatever the right one is.
  if (left->id() == Type::DICTIONARY && right->id() == Type::DICTIONARY) return left;
  if (IsIntervalType(*left) && IsIntervalType(*right)) {
    // Intervals of two bound types (integers, and floats where one is
    // missing): those of floats; of two closed sides none.
    auto storage = [](const DataType& t) {
      return static_cast<const ::arrow::ExtensionType&>(t).storage_type();
    };
    if (SameValueType(*left, *right)) return left;
    const auto& l = static_cast<const ::arrow::ExtensionType&>(*left);
    const auto& r = static_cast<const ::arrow::ExtensionType&>(*right);
    // Compares the serialized text from the word "closed" to its end, so a difference before that
    // word, such as another bound type, does not count. Two texts without the word both give an
    // empty string and agree.
    auto closed = [](const ::arrow::ExtensionType& t) {
      const std::string s = t.Serialize();
      const auto at = s.find("closed");
      return at == std::string::npos ? std::string() : s.substr(at);
    };
    if (closed(l) != closed(r)) return ValueError(kDifferentKeyTypes);
    // The first storage field speaks for both bounds. Only an integer against a float pairs up;
    // two integer widths or two float widths fall through to the refusal.
    const auto lb = storage(*left)->field(0)->type()->id();
    const auto rb = storage(*right)->field(0)->type()->id();
    if (::arrow::is_integer(lb) && ::arrow::is_floating(rb)) return right;
    if (::arrow::is_floating(lb) && ::arrow::is_integer(rb)) return left;
    return ValueError(kDifferentKeyTypes);
  }
  if (left->id() == Type::TIMESTAMP && right->id() == Type::TIMESTAMP) {
    const auto& l = static_cast<const ::arrow::TimestampType&>(*left);
    const auto& r = static_cast<const ::arrow::TimestampType&>(*right);
    // Naive against zoned is refused; two zones meet in the left one (the
    // same instants); units meet at the finer one, which loses nothing.
    if (l.timezone().empty() != r.timezone().empty()) return ValueError(kDifferentKeyTypes);
    // The left zone is kept even when the right unit wins: seconds (0) in the left zone against
    // nanoseconds (3) in another give nanoseconds in the left zone. Neither side need have this
    // type already, so both may be cast.
    return ::arrow::timestamp(FinerTimeUnit(l.unit(), r.unit()), l.timezone());
  }
  if (left->id() == Type::DURATION && right->id() == Type::DURATION) {
    const auto& l = static_cast<const ::arrow::DurationType&>(*left);
    const auto& r = static_cast<const ::arrow::DurationType&>(*right);
    return ::arrow::duration(FinerTimeUnit(l.unit(), r.unit()));
  }
  // Intervals, timestamps and durations have returned by now, so an equal id here cannot hide a
  // different unit, zone or closed side of theirs.
  if (left->id() == right->id()) {
    // Decimals of other precision or scale would lose digits in either
    // direction's unchecked cast.
    if (::arrow::is_decimal(left->id())) return ValueError(kDifferentKeyTypes);
    if (left->id() != Type::DICTIONARY) return left;
  }
  // Two booleans have already returned above, so this is a boolean against some other type. It is
  // refused before ReduceDataTypes gets to choose a type for the two.
  if (left->id() == Type::BOOL || right->id() == Type::BOOL) return ValueError(kDifferentKeyTypes);
  auto common = ReduceDataTypes({left, right});
  if (!common.ok()) return ValueError(kDifferentKeyTypes);
  return *common;
}

::arrow::Result<std::shared_ptr<ChunkedArray>> CastJoinKey(const std::shared_ptr<ChunkedArray>& key,
                                                           const std::shared_ptr<DataType>& type) {
  auto cast = CastKeyArray(key, type);
  // The cause of the failure is dropped, so callers get one text whichever step of CastKeyArray
  // failed.
  if (!cast.ok()) return ValueError(kDifferentKeyTypes);
  return *cast;
}

::arrow::Result<bool> SameCategories(const std::shared_ptr<ChunkedArray>& a,
                                     const std::shared_ptr<ChunkedArray>& b) {
  // Gives the one dictionary that all chunks share, by pointer or by content. Null has two
  // meanings: the column has no chunks, or its chunks disagree.
  auto dictionaryOf =
      [](const std::shared_ptr<ChunkedArray>& c) -> std::shared_ptr<::arrow::Array> {
    std::shared_ptr<::arrow::Array> first;
    for (const auto& chunk : c->chunks()) {
      const auto& d = static_cast<const ::arrow::DictionaryArray&>(*chunk).dictionary();
      if (!first) {
        first = d;
      } else if (d != first && !d->Equals(*first)) {
        return nullptr;
      }
    }
    return first;
  };
  auto da = dictionaryOf(a);
  auto db = dictionaryOf(b);
  // Must come before the null test below, which would otherwise answer false for a column without
  // chunks. A column with a single chunk of no rows still has its dictionary compared.
  if (a->num_chunks() == 0 || b->num_chunks() == 0) return true;
  if (!da || !db) return false;
  if (da->length() != db->length()) return false;
  if (da->Equals(*db)) return true;
  // The lookup runs one way, from a to b, and the equal lengths make it enough as long as each
  // dictionary's values are distinct. [x, y, z] against [z, x, y] finds all three; [x, y] against
  // [x, y, z] would too, but the length test has already turned it away.
  ARROW_ASSIGN_OR_RAISE(auto in,
                        ::arrow::compute::IsIn(da, ::arrow::compute::SetLookupOptions(db)));
  ARROW_ASSIGN_OR_RAISE(auto all, ::arrow::compute::CallFunction("all", {in}));
  return all.scalar_as<::arrow::BooleanScalar>().value;
}

::arrow::Result<bool> SameCategoricalDtype(const std::shared_ptr<ChunkedArray>& a,
                                           const std::shared_ptr<ChunkedArray>& b) {
  if (a->type()->id() != ::arrow::Type::DICTIONARY ||
      b->type()->id() != ::arrow::Type::DICTIONARY) {
    return false;
  }
  const auto& ta = static_cast<const ::arrow::DictionaryType&>(*a->type());
  const auto& tb = static_cast<const ::arrow::DictionaryType&>(*b->type());
  if (ta.ordered() != tb.ordered() || !SameValueType(*ta.value_type(), *tb.value_type())) {
    return false;
  }
  // Only these local pointers are replaced, the caller's columns stay as they are. Once the chunks
  // of a side share one dictionary, its first dictionary speaks for the whole column.
  std::shared_ptr<ChunkedArray> ua = a, ub = b;
  if (!IsIdenticalDictionary(ua)) {
    ARROW_ASSIGN_OR_RAISE(ua, UnifyCategoriesInOrder(ua));
  }
  if (!IsIdenticalDictionary(ub)) {
    ARROW_ASSIGN_OR_RAISE(ub, UnifyCategoriesInOrder(ub));
  }
  ARROW_ASSIGN_OR_RAISE(auto da, FirstDictionary(*ua));
  ARROW_ASSIGN_OR_RAISE(auto db, FirstDictionary(*ub));
  if (da->length() != db->length()) return false;
  if (da == db) return true;
  // Gives each category of a its position in b, null where b lacks it. For [lo, mid, hi] against
  // [hi, lo, mid] the positions are 1, 2, 0: the same dtype when unordered, but another when
  // ordered, since position 1 is not 0.
  ARROW_ASSIGN_OR_RAISE(::arrow::Datum found, IndexIn(::arrow::Datum(da), db));
  const auto positions = std::static_pointer_cast<::arrow::Int32Array>(found.make_array());
  for (int64_t i = 0; i < positions->length(); ++i) {
    if (positions->IsNull(i)) return false;
    if (ta.ordered() && positions->Value(i) != i) return false;
  }
  return true;
}

// Replaces the pointers in place, the left one first, so a failure on the right leaves the left
// already decoded. Make passes the pointers of its own pair, which keeps the caller's arrays
// untouched.
Status DecodeKeyDictionaries(std::shared_ptr<ChunkedArray>* left,
                             std::shared_ptr<ChunkedArray>* right) {
  const auto lt = (*left)->type();
  const auto rt = (*right)->type();
  const bool ld = lt->id() == ::arrow::Type::DICTIONARY;
  const bool rd = rt->id() == ::arrow::Type::DICTIONARY;
  if (ld && rd) {
    const auto& l = static_cast<const ::arrow::DictionaryType&>(*lt);
    const auto& r = static_cast<const ::arrow::DictionaryType&>(*rt);
    // The `ordered` flags are not compared, but the index types are: text categories under int8
    // codes against the same under int32 codes are decoded on both sides.
    if (l.index_type()->Equals(*r.index_type()) &&
        SameValueType(*l.value_type(), *r.value_type())) {
      // Two categoricals of one dictionary type are matched on their
      // categories, whatever they hold (the engines unify the two).
      return Status::OK();
    }
  }
  // The values of a categorical (those of an extension type by their
  // storage, which Arrow's cast does not read).
  auto decode = [](std::shared_ptr<ChunkedArray>* key) -> Status {
    const auto& values = static_cast<const ::arrow::DictionaryType&>(*(*key)->type()).value_type();
    if (values->id() == ::arrow::Type::EXTENSION) {
      auto decoded = DecodeDictionary(*key);
      if (!decoded.ok()) return ValueError(kDifferentKeyTypes);
      *key = *decoded;
      return Status::OK();
    }
    ARROW_ASSIGN_OR_RAISE(*key, CastJoinKey(*key, values));
    return Status::OK();
  };
  if (ld) ARROW_RETURN_NOT_OK(decode(left));
  if (rd) ARROW_RETURN_NOT_OK(decode(right));
  return Status::OK();
}

::arrow::Result<JoinKeys> JoinKeys::Make(const ChunkedArrays& left, const ChunkedArrays& right,
                                         const JoinKeyRules& rules) {
  if (left.size() != right.size() || left.empty()) {
    return Status::Invalid("JoinKeys: ", left.size(), " left keys and ", right.size(),
                           " right keys");
  }
  JoinKeys keys;
  for (size_t k = 0; k < left.size(); ++k) {
    JoinKeyPair pair{left[k], right[k], nullptr, nullptr, false};
    // Looks at the columns as given, so it has to run before dictionaries are decoded.
    if (rules.refuse_float16) {
      for (const auto* c : {&pair.left, &pair.right}) {
        if ((*c)->length() > 0 && (*c)->type()->id() == ::arrow::Type::HALF_FLOAT) {
          return Status::NotImplemented("float16 indexes are not supported");
        }
      }
    }
    ARROW_RETURN_NOT_OK(DecodeKeyDictionaries(&pair.left, &pair.right));
    // Set after decoding, so that a pair needing no cast can be read through the cast fields as
    // well. The casts below replace these two only, which keeps the type references taken next
    // valid.
    pair.left_cast = pair.left;
    pair.right_cast = pair.right;
    const auto& lt = pair.left->type();
    const auto& rt = pair.right->type();
    const bool extension =
        lt->id() == ::arrow::Type::EXTENSION || rt->id() == ::arrow::Type::EXTENSION;
    // Two null types count as equal, so without this flag the pair would skip the cast to utf8.
    const bool untyped = lt->id() == ::arrow::Type::NA && rt->id() == ::arrow::Type::NA;
    // Two categoricals of one dictionary type (`ordered` aside) are matched
    // on their categories as they are.
    const bool categoricals =
        lt->id() == ::arrow::Type::DICTIONARY && rt->id() == ::arrow::Type::DICTIONARY &&
        SameValueType(
            *::arrow::dictionary(static_cast<const ::arrow::DictionaryType&>(*lt).index_type(),
                                 static_cast<const ::arrow::DictionaryType&>(*lt).value_type()),
            *::arrow::dictionary(static_cast<const ::arrow::DictionaryType&>(*rt).index_type(),
                                 static_cast<const ::arrow::DictionaryType&>(*rt).value_type()));
    // For int32 against int64 the common type is int64: only the left is cast, and right_cast
    // remains the right array. An extension pair kept by the rules skips this, so its cast fields
    // may differ in type while `cast` is false.
    if ((untyped || (!categoricals && !SameValueType(*lt, *rt))) &&
        !(rules.keep_extension_pairs && extension)) {
      auto common = JoinKeyCommonType(lt, rt);
      if (!common.ok()) {
        // A refusal is returned as a success, unlike a failed cast, so callers have to look at
        // refused(). If the second of three pairs has no common type, refused() is 1, pairs()
        // holds the first pair and the third is not looked at.
        keys.refused_ = static_cast<int64_t>(k);
        return keys;
      }
      pair.cast = true;
      if (!SameValueType(*lt, **common)) {
        ARROW_ASSIGN_OR_RAISE(pair.left_cast, CastJoinKey(pair.left, *common));
      }
      if (!SameValueType(*rt, **common)) {
        ARROW_ASSIGN_OR_RAISE(pair.right_cast, CastJoinKey(pair.right, *common));
      }
    }
    keys.pairs_.push_back(std::move(pair));
  }
  return keys;
}

}  // namespace zelk
