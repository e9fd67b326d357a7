// Operand kinds and the rules for categoricals, durations against numbers
// and NumPy's type promotion.
#include "vondrel/backends/zelk/ops/binop_kinds.h"

#include <optional>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include "zelk/binop/binop.h"
#include "zelk/compute/function.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/text/time_units.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace binop_rules {

namespace {

using arrow::Datum;
using arrow::Status;
using ChunkedArrayResult = arrow::Result<std::shared_ptr<arrow::ChunkedArray>>;

// Sorts operands by their Arrow type and computes the cases that need more than one plain kernel
// call. Duration arithmetic reads the duration as int64 counts, runs a numeric kernel on them and
// goes back through ToDuration in the duration's own unit; the remainder is built from the
// division and the multiplication. CompareCategorical puts the categorical operand first, turning
// the operator round if needed, then compares decoded values for equality or category positions
// for ordering. No function keeps mutable state, and failures travel back as Arrow statuses.
arrow::TimeUnit::type UnitOf(const Datum& duration) {
  return static_cast<const arrow::DurationType&>(*duration.type()).unit();
}

ChunkedArrayResult AsChunkedArray(const Datum& result) {
  if (result.is_chunked_array()) return result.chunked_array();
  if (result.is_array()) return std::make_shared<arrow::ChunkedArray>(result.make_array());
  return Status::Invalid("a binary operator between two scalars gives no column");
}

// ---------------------------------------------------------------------------
// Categoricals

struct Categories {
  // Not null once CategoriesOf has returned, so users may ask for its length and type without a
  // check.
  std::shared_ptr<arrow::Array> values;
  bool ordered = false;
};

// The datum must have a dictionary type, because the cast below is unchecked. The ordered flag
// comes from the type, the values from the scalar or the column's chunks.
arrow::Result<Categories> CategoriesOf(const Datum& datum) {
  const auto& type = static_cast<const arrow::DictionaryType&>(*datum.type());
  Categories out;
  out.ordered = type.ordered();
  if (datum.is_scalar()) {
    const auto& scalar = static_cast<const arrow::DictionaryScalar&>(*datum.scalar());
    out.values = scalar.value.dictionary;
  } else if (datum.is_chunked_array()) {
    ARROW_ASSIGN_OR_RAISE(out.values, zelk::FirstDictionary(*datum.chunked_array()));
  }
  // Without a dictionary to read, an empty array of the value type stands in, so the later
  // comparisons of type and length still work.
  if (out.values == nullptr) {
    ARROW_ASSIGN_OR_RAISE(out.values, arrow::MakeEmptyArray(type.value_type()));
  }
  return out;
}

// Positions of `values` in `categories` (null where absent).
arrow::Result<Datum> PositionsIn(const Datum& values,
                                 const std::shared_ptr<arrow::Array>& categories) {
  return zelk::IndexIn(values, categories);
}

// Both describe one categorical dtype: the same ordered flag and the same
// categories, in the same order when ordered.
arrow::Result<bool> SameCategories(const Categories& a, const Categories& b) {
  // The equal length matters for the unordered test below, which looks up only a's values in b:
  // with distinct categories, the same count and no value absent mean the same set.
  if (a.ordered != b.ordered || !zelk::SameValueType(*a.values->type(), *b.values->type()) ||
      a.values->length() != b.values->length()) {
    return false;
  }
  if (a.ordered) return a.values->Equals(*b.values);
  // Unordered [x, y] against [y, x] gives positions [1, 0] without nulls and so counts as the
  // same; for ordered categories the Equals above has already rejected that pair.
  ARROW_ASSIGN_OR_RAISE(Datum positions, PositionsIn(Datum(a.values), b.values));
  return positions.null_count() == 0;
}

// Category positions (int64) of a categorical column in `categories`; a
// chunk with another dictionary is mapped through its values.
arrow::Result<Datum> Codes(const Datum& column, const std::shared_ptr<arrow::Array>& categories) {
  // The column must be chunked; CompareCategorical checks this before ordering by codes.
  const auto& chunks = column.chunked_array()->chunks();
  arrow::ArrayVector codes;
  codes.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    const auto& dictionary_array = static_cast<const arrow::DictionaryArray&>(*chunk);
    Datum indices(dictionary_array.indices());
    // Chunks may carry different dictionaries, so a raw index means something only within its own
    // chunk. With categories [a, b, c] and a chunk dictionary [c, a], the mapping is [2, 0], and
    // indices [0, 1, null] become [2, 0, null].
    if (!dictionary_array.dictionary()->Equals(*categories)) {
      ARROW_ASSIGN_OR_RAISE(Datum mapping,
                            PositionsIn(Datum(dictionary_array.dictionary()), categories));
      ARROW_ASSIGN_OR_RAISE(indices, zelk::CallFunction("take", {mapping, indices}));
    }
    // Index widths can differ between chunks, and a mapped chunk has the width of the lookup's
    // positions; one common type is needed to join them into a single chunked array.
    ARROW_ASSIGN_OR_RAISE(indices, zelk::CastTo(indices, arrow::int64(), false, false));
    codes.push_back(indices.make_array());
  }
  // The explicit type also covers a column without chunks, where there is no first chunk to take
  // it from.
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(std::move(codes), arrow::int64()));
  return Datum(std::move(out));
}

// The position of a scalar among the categories, if it is one of them.
std::optional<int64_t> PositionOf(const std::shared_ptr<arrow::Scalar>& scalar,
                                  const std::shared_ptr<arrow::Array>& categories) {
  if (scalar == nullptr || !scalar->is_valid) return std::nullopt;
  // This is a checked cast: a value that the category type cannot hold, such as 1.5 against int64
  // categories, counts as no category instead of being rounded to one.
  auto typed = zelk::CastTo(Datum(scalar), categories->type(), true, false);
  if (!typed.ok()) return std::nullopt;
  auto position = PositionsIn(*typed, categories);
  if (!position.ok() || !position->scalar()->is_valid) return std::nullopt;
  // The lookup gives int32 positions; they widen to int64 here to match the type that Codes
  // produces.
  return static_cast<const arrow::Int32Scalar&>(*position->scalar()).value;
}

// Gives the operator for swapped operands: 3 < x is x > 3. Equality is symmetric, so its names,
// like others not listed, come back unchanged.
std::string Mirror(const std::string& name) {
  if (name == "greater") return "less";
  if (name == "less") return "greater";
  if (name == "greater_equal") return "less_equal";
  if (name == "less_equal") return "greater_equal";
  return name;
}

}  // namespace

// Types without a branch of their own, such as dates and decimals, become kOther, as does a datum
// without a type. Both string widths share one kind, so callers that compare kinds need not tell
// them apart.
Kind KindOf(const Datum& datum) {
  const auto& type = datum.type();
  if (type == nullptr) return Kind::kOther;
  const auto id = type->id();
  if (id == arrow::Type::NA) return Kind::kNull;
  if (id == arrow::Type::BOOL) return Kind::kBool;
  if (arrow::is_signed_integer(id)) return Kind::kInt;
  if (arrow::is_unsigned_integer(id)) return Kind::kUInt;
  if (arrow::is_floating(id)) return Kind::kFloat;
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) return Kind::kString;
  if (id == arrow::Type::TIMESTAMP) return Kind::kTimestamp;
  if (id == arrow::Type::DURATION) return Kind::kDuration;
  if (id == arrow::Type::DICTIONARY) return Kind::kCategory;
  return Kind::kOther;
}

// With a scalar on the left the right operand decides, even if it is a scalar too.
int64_t ResultRows(const Datum& left, const Datum& right) {
  return left.is_scalar() ? right.length() : left.length();
}

std::string Symbol(const std::string& name) {
  static const std::pair<const char*, const char*> kSymbols[] = {{"add", "+"},
                                                                 {"subtract", "-"},
                                                                 {"multiply", "*"},
                                                                 {"divide", "/"},
                                                                 {"truediv-unsafe", "/"},
                                                                 {"floordiv-unsafe", "//"},
                                                                 {"modulo-unsafe", "%"},
                                                                 {"power", "**"},
                                                                 {"equal", "=="},
                                                                 {"not_equal", "!="},
                                                                 {"greater", ">"},
                                                                 {"greater_equal", ">="},
                                                                 {"less", "<"},
                                                                 {"less_equal", "<="},
                                                                 {"and", "&"},
                                                                 {"or", "|"},
                                                                 {"xor", "^"}};
  // The full name must be tried against the whole table before the shortened one: "xor" without
  // its first letter is "or" and would print "|" instead of "^". A reflected "rsubtract" misses at
  // first and then matches "subtract". The empty-name test keeps substr(1) within range.
  for (const std::string& candidate : {name, name.empty() ? name : name.substr(1)}) {
    for (const auto& [function, symbol] : kSymbols) {
      if (candidate == function) return symbol;
    }
  }
  return name;
}

// Scalars and columns are named by separate switches, since the same kind reads differently: a
// text scalar is "str", a text column "object".
std::string TypeText(const Datum& datum) {
  const auto& type = datum.type();
  const Kind kind = KindOf(datum);
  if (datum.is_scalar()) {
    switch (kind) {
      case Kind::kNull:
        return "NoneType";
      case Kind::kBool:
        return "bool";
      case Kind::kInt:
      case Kind::kUInt:
        return "int";
      case Kind::kFloat:
        return "float";
      case Kind::kString:
        return "str";
      case Kind::kTimestamp:
        return "Timestamp";
      case Kind::kDuration:
        return "Timedelta";
      case Kind::kCategory:
        return "category";
      case Kind::kOther:
        break;
    }
    // Only kOther gets here, as the other kinds return inside the switch.
    return type ? type->ToString() : "NoneType";
  }
  switch (kind) {
    case Kind::kNull:
    case Kind::kString:
      return "object";
    case Kind::kFloat:
      // Built from the width because Arrow's own names are "float" and "double", where pandas says
      // "float32" and "float64".
      return "float" + std::to_string(type->bit_width());
    case Kind::kTimestamp: {
      const auto& ts = static_cast<const arrow::TimestampType&>(*type);
      return std::string("datetime64[") + zelk::TimeUnitText(ts.unit()) +
             (ts.timezone().empty() ? "" : ", " + ts.timezone()) + "]";
    }
    case Kind::kDuration:
      return std::string("timedelta64[") + zelk::TimeUnitText(UnitOf(datum)) + "]";
    case Kind::kCategory:
      return "category";
    default:
      // Booleans and integers also land here: Arrow's names for them, such as "bool" and "int64",
      // already match the dtype names.
      return type ? type->ToString() : "object";
  }
}

// The operands are printed in the order given, even for a reflected name. A text column and an
// integer scalar under "subtract" end in "for -: 'object' and 'int'".
Status Unsupported(const std::string& name, const Datum& a, const Datum& b) {
  return zelk::TypeError("unsupported operand type(s) for ", Symbol(name), ": '", TypeText(a),
                         "' and '", TypeText(b), "'");
}

std::shared_ptr<arrow::DataType> NumpyCommonType(const arrow::DataType& a,
                                                 const arrow::DataType& b) {
  const auto numeric = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::BOOL || arrow::is_integer(t.id()) || arrow::is_floating(t.id());
  };
  // A null result means that there is no common numeric type, so callers must test for it before
  // use.
  if (!numeric(a) || !numeric(b)) return nullptr;
  // A boolean gives way to the other type; two booleans stay boolean.
  if (a.id() == arrow::Type::BOOL) return b.GetSharedPtr();
  if (b.id() == arrow::Type::BOOL) return a.GetSharedPtr();
  const bool fa = arrow::is_floating(a.id());
  const bool fb = arrow::is_floating(b.id());
  if (fa && fb) return (a.bit_width() >= b.bit_width() ? a : b).GetSharedPtr();
  if (fa || fb) {
    const arrow::DataType& f = fa ? a : b;
    const arrow::DataType& i = fa ? b : a;
    // Float32 has 24 significant bits and so holds every 16-bit integer exactly, but not every
    // 32-bit one: int16 keeps float32, int32 moves to float64.
    if (f.id() == arrow::Type::FLOAT && i.bit_width() <= 16) return f.GetSharedPtr();
    return arrow::float64();
  }
  const bool sa = arrow::is_signed_integer(a.id());
  const bool sb = arrow::is_signed_integer(b.id());
  if (sa == sb) return (a.bit_width() >= b.bit_width() ? a : b).GetSharedPtr();
  const arrow::DataType& s = sa ? a : b;
  const arrow::DataType& u = sa ? b : a;
  // A strictly wider signed type already covers the unsigned range, as int64 does for uint32. At
  // equal width it would not, hence the switch below.
  if (s.bit_width() > u.bit_width()) return s.GetSharedPtr();
  // Here the unsigned type is at least as wide, so the result is the next signed size above it:
  // int8 with uint16 gives int32. No signed integer type covers uint64, which leaves float64.
  switch (u.bit_width()) {
    case 8:
      return arrow::int16();
    case 16:
      return arrow::int32();
    case 32:
      return arrow::int64();
    default:
      return arrow::float64();
  }
}

arrow::Result<Datum> CastUnchecked(const Datum& datum,
                                   const std::shared_ptr<arrow::DataType>& type) {
  if (datum.type()->Equals(*type)) return datum;
  return zelk::CastTo(datum, type, false, true);
}

// ---------------------------------------------------------------------------
// Durations against numbers

arrow::Result<Datum> ToDuration(Datum counts, arrow::TimeUnit::type unit) {
  // Floats need their range checked before they become int64; integer counts go straight to the
  // final cast.
  if (arrow::is_floating(counts.type()->id())) {
    ARROW_ASSIGN_OR_RAISE(counts, CastUnchecked(counts, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(Datum magnitude, zelk::CallFunction("abs", {counts}));
    // The bound lies a little under the int64 maximum of about 9.223e18. NaN and the infinities
    // fail this test as well, so one comparison finds all values that must become missing.
    ARROW_ASSIGN_OR_RAISE(Datum in_range, zelk::CallFunction("less", {magnitude, Datum(9.2e18)}));
    ARROW_ASSIGN_OR_RAISE(
        counts, zelk::CallFunction(
                    "if_else", {in_range, counts, Datum(arrow::MakeNullScalar(counts.type()))}));
    // Dropping the fraction is the one loss allowed: 2.7 becomes 2 and -2.7 becomes -2. The other
    // checks stay on, which is why out-of-range values had to be nulled first.
    arrow::compute::CastOptions truncate = arrow::compute::CastOptions::Safe(arrow::int64());
    truncate.allow_float_truncate = true;
    ARROW_ASSIGN_OR_RAISE(counts, zelk::CastTo(counts, &truncate, true));
  }
  // The count is taken over as it stands, so it must already be in `unit`; nothing is rescaled
  // here.
  return zelk::CastTo(counts, arrow::duration(unit), false, true);
}

namespace {

// An integer operand of the duration rules as int64 (a boolean as 0 or 1).
arrow::Result<Datum> IntegerCounts(const Datum& number) {
  return CastUnchecked(number, arrow::int64());
}

}  // namespace

arrow::Result<Datum> DurationTimesNumber(const Datum& duration, const Datum& number) {
  ARROW_ASSIGN_OR_RAISE(Datum counts, CastUnchecked(duration, arrow::int64()));
  // Only floats take the float64 route. Integers and booleans multiply as int64, because float64
  // cannot hold every count beyond 2^53. For example, 3 s times 1.5 is 4.5, which ToDuration cuts
  // to 4 s.
  if (KindOf(number) == Kind::kFloat) {
    ARROW_ASSIGN_OR_RAISE(Datum x, CastUnchecked(counts, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(Datum y, CastUnchecked(number, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(Datum product, zelk::CallFunction("multiply", {x, y}));
    return ToDuration(product, UnitOf(duration));
  }
  ARROW_ASSIGN_OR_RAISE(Datum y, IntegerCounts(number));
  ARROW_ASSIGN_OR_RAISE(Datum product, zelk::CallFunction("multiply", {counts, y}));
  return ToDuration(product, UnitOf(duration));
}

arrow::Result<Datum> DurationByNumber(const Datum& duration, const Datum& number) {
  ARROW_ASSIGN_OR_RAISE(Datum counts, CastUnchecked(duration, arrow::int64()));
  if (KindOf(number) == Kind::kFloat) {
    ARROW_ASSIGN_OR_RAISE(Datum x, CastUnchecked(counts, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(Datum y, CastUnchecked(number, arrow::float64()));
    // No guard for zero is needed on this path: float division gives an infinity or NaN, and
    // ToDuration turns both into missing values.
    ARROW_ASSIGN_OR_RAISE(Datum quotient, zelk::CallFunction("divide", {x, y}));
    return ToDuration(quotient, UnitOf(duration));
  }
  // Integer division truncates toward zero; a zero divisor gives a missing value.
  ARROW_ASSIGN_OR_RAISE(Datum y, IntegerCounts(number));
  // Zeros are replaced before the division because Arrow's integer divide reports an error for
  // them, which would fail the whole column for one row.
  ARROW_ASSIGN_OR_RAISE(Datum nonzero, zelk::CallFunction("not_equal", {y, Datum(int64_t{0})}));
  ARROW_ASSIGN_OR_RAISE(
      y, zelk::CallFunction("if_else", {nonzero, y, Datum(arrow::MakeNullScalar(arrow::int64()))}));
  ARROW_ASSIGN_OR_RAISE(Datum quotient, zelk::CallFunction("divide", {counts, y}));
  return ToDuration(quotient, UnitOf(duration));
}

arrow::Result<Datum> DurationModuloNumber(const Datum& duration, const Datum& number) {
  // The quotient is itself a duration in the same unit, so it can go straight into
  // DurationTimesNumber; a missing quotient stays missing to the end. Since division truncates
  // toward zero, the rest has the sign of the duration: -7 by 3 gives -2, then -6, then -1.
  ARROW_ASSIGN_OR_RAISE(Datum quotient, DurationByNumber(duration, number));
  // With a float the product is truncated too: 5 by 1.5 gives quotient 3, product 4.5 cut to 4,
  // and a rest of 1.
  ARROW_ASSIGN_OR_RAISE(Datum product, DurationTimesNumber(quotient, number));
  ARROW_ASSIGN_OR_RAISE(Datum counts, CastUnchecked(duration, arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(Datum subtrahend, CastUnchecked(product, arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(Datum rest, zelk::CallFunction("subtract", {counts, subtrahend}));
  return ToDuration(rest, UnitOf(duration));
}

// ---------------------------------------------------------------------------
// Categoricals

ChunkedArrayResult CompareCategorical(const std::string& name, const Datum& left,
                                      const Datum& right, CompareFn compare_values) {
  const bool equality = name == "equal" || name == "not_equal";
  const bool left_categorical = KindOf(left) == Kind::kCategory;
  // From here on `op` applies with the categorical on the left, while `name` keeps the caller's
  // operator for messages.
  const std::string op = left_categorical ? name : Mirror(name);
  const Datum& categorical = left_categorical ? left : right;
  const Datum& other = left_categorical ? right : left;
  ARROW_ASSIGN_OR_RAISE(Categories categories, CategoriesOf(categorical));
  // Tested before the other operand is looked at, so ordering an unordered categorical fails
  // whatever it is compared with.
  if (!equality && !categories.ordered) {
    return zelk::TypeError("Unordered Categoricals can only compare equality or not");
  }
  const Datum fill(std::make_shared<arrow::BooleanScalar>(name == "not_equal"));
  // Values of another kind than the categories are unequal to every value.
  const auto compare_decoded = [&](const Datum& values,
                                   const Datum& against) -> ChunkedArrayResult {
    const Kind a = KindOf(values);
    const Kind b = KindOf(against);
    // Integers, floats and booleans may be compared across kinds, and a null-typed operand is left
    // to `compare_values`. Anything else, such as text categories against a number, gets a
    // constant answer without calling a kernel.
    if (a != b && !(IsNumeric(a) && IsNumeric(b)) && b != Kind::kNull) {
      if (values.is_chunked_array() && values.chunked_array()->num_chunks() > 0) {
        return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(name == "not_equal"),
                                                values.chunked_array(), true);
      }
      // Reached for a scalar or a column without chunks, where only the row count is known; a
      // categorical scalar takes it from the other operand.
      return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(name == "not_equal"),
                                              ResultRows(values, against));
    }
    return compare_values(op, values, against);
  };
  const auto decoded = [](const Datum& d) {
    return zelk::CastTo(d, static_cast<const arrow::DictionaryType&>(*d.type()).value_type(), false,
                        true);
  };
  Datum compared;
  if (KindOf(other) == Kind::kCategory) {
    ARROW_ASSIGN_OR_RAISE(Categories other_categories, CategoriesOf(other));
    ARROW_ASSIGN_OR_RAISE(bool same, SameCategories(categories, other_categories));
    if (!same) {
      return zelk::TypeError("Categoricals can only be compared if 'categories' are the same.");
    }
    // Equality must use values, not codes: unordered [x, y] and [y, x] pass as the same
    // categories, yet code 0 means x in one and y in the other.
    if (equality) {
      ARROW_ASSIGN_OR_RAISE(Datum a, decoded(categorical));
      ARROW_ASSIGN_OR_RAISE(Datum b, decoded(other));
      return compare_values(op, a, b);
    }
    // Codes reads chunks, so ordering two categoricals needs a column on both sides; a dictionary
    // scalar is refused.
    if (!categorical.is_chunked_array() || !other.is_chunked_array()) {
      return zelk::TypeError("Invalid comparison between dtype=category and category");
    }
    // Both sides are coded against the same array, which makes the positions comparable. For low <
    // mid < high, "high" and "low" compare as 2 and 0, where their texts would sort the other way.
    ARROW_ASSIGN_OR_RAISE(Datum a, Codes(categorical, categories.values));
    ARROW_ASSIGN_OR_RAISE(Datum b, Codes(other, categories.values));
    ARROW_ASSIGN_OR_RAISE(compared, zelk::binop(op, a, b));
  } else if (equality) {
    ARROW_ASSIGN_OR_RAISE(Datum values, decoded(categorical));
    return compare_decoded(values, other);
  } else if (!other.is_scalar() || !categorical.is_chunked_array()) {
    return zelk::TypeError("Cannot compare a Categorical for op ", Symbol(name),
                           " with a column of dtype ", TypeText(other));
  } else {
    // With categories [low, mid, high], column > "low" becomes codes > 0, and "low" < column
    // arrives here as the same test through Mirror.
    const std::optional<int64_t> position = PositionOf(other.scalar(), categories.values);
    // A null scalar or a value outside the categories has no rank, so ordering against it is an
    // error and not a column of False.
    if (!position) {
      return zelk::TypeError("Invalid comparison between dtype=category and ", TypeText(other));
    }
    ARROW_ASSIGN_OR_RAISE(Datum codes, Codes(categorical, categories.values));
    ARROW_ASSIGN_OR_RAISE(compared, zelk::binop(op, codes, Datum(*position)));
  }
  // Only ordering results come this far, since both equality branches return earlier; the fill is
  // therefore False, and rows with a missing code compare False.
  ARROW_ASSIGN_OR_RAISE(compared, zelk::FillNull(compared, fill, true));
  return AsChunkedArray(compared);
}

}  // namespace binop_rules
}  // namespace zelkbe
