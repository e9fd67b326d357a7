// Setting values into the selected rows of one column with pandas' type
// rules, and the columns a masked assignment creates.
#include "vondrel/backends/zelk/assign/assign_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "zelk/compute/function.h"
#include "zelk/dictionary/categories.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace assign_internal {

using arrow::ChunkedArray;
using arrow::DataType;
using arrow::Datum;
using arrow::Result;
using arrow::Status;

namespace {

// Below this many rows the work runs as one piece per existing chunk.
constexpr int64_t kSplitRows = 1 << 14;

// The arrays cut at common boundaries, in enough pieces for the pool.
Result<std::vector<std::shared_ptr<ChunkedArray>>> Rechunk(
    const std::vector<std::shared_ptr<ChunkedArray>>& arrays) {
  // Only the first array is measured, so callers pass arrays of one length with the mask in front.
  // With 16383 rows the requested piece count is 0, and with 16384 it is the pool's capacity. The
  // result lists the arrays in the order given, and chunk i of each one covers the same rows.
  const int64_t rows = arrays.empty() ? 0 : arrays[0]->length();
  const int64_t pieces = rows >= kSplitRows ? zelk::internal::GetPoolCapacity() : 0;
  return zelk::internal::RechunkChunkedArraysConsistently(arrays, pieces, false, false);
}

// if_else for fixed-width values of 1, 2, 4 or 8 bytes: one pass of
// selects, without branches on the mask, and the validity only where a side
// can be null. A null pointer for a side that is a scalar.
template <typename T>
Result<std::shared_ptr<arrow::Array>> SelectFixed(const arrow::BooleanArray& mask,
                                                  const Datum& left, const Datum& right,
                                                  const std::shared_ptr<DataType>& type) {
  // The mask's validity is not looked at here: a null entry would count as whatever bit lies under
  // it. Select therefore sends masks with nulls elsewhere. The values are handled as unsigned
  // words of the same width, so floats, signed integers and times pass through bit for bit, a NaN
  // included.
  const int64_t n = mask.length();
  const uint8_t* bits = mask.values()->data();
  const int64_t offset = mask.offset();
  // Returns the array's values, or null after copying a scalar's bytes into `scalar_value`.
  // GetValues already adds the array's offset, so l[i] and r[i] are row i. A null scalar's bytes
  // are copied too; they do no harm because the validity pass below marks those rows null.
  auto side = [](const Datum& d, T* scalar_value) -> const T* {
    if (d.is_scalar()) {
      const auto& s = static_cast<const arrow::internal::PrimitiveScalarBase&>(*d.scalar());
      std::memcpy(scalar_value, s.data(), sizeof(T));
      return nullptr;
    }
    return d.array()->GetValues<T>(1);
  };
  T lv{}, rv{};
  const T* l = side(left, &lv);
  const T* r = side(right, &rv);
  ARROW_ASSIGN_OR_RAISE(auto data, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)),
                                                         zelk::internal::KernelMemoryPool()));
  T* out = reinterpret_cast<T*>(data->mutable_data());
  // Bits are counted from the mask buffer's start, so the slice offset goes in before the byte is
  // found. With offset 3 and i = 7 this is bit 10: byte 1, bit 2.
  auto bit = [&](int64_t i) -> T {
    return static_cast<T>((bits[(offset + i) >> 3] >> ((offset + i) & 7)) & 1);
  };
  // All ones where the mask is set: a select by bit operations, no branch.
  auto pick = [](T chosen, T a, T b) { return (a & chosen) | (b & static_cast<T>(~chosen)); };
  // Which side is a scalar is settled once, outside the loops, so that each loop body stays free
  // of branches. T(0) - bit(i) is 0 for a clear bit and all ones for a set one (0xFF for uint8_t),
  // which is the form `pick` needs.
  if (l == nullptr && r != nullptr) {
    for (int64_t i = 0; i < n; ++i) out[i] = pick(static_cast<T>(T(0) - bit(i)), lv, r[i]);
  } else if (l != nullptr && r == nullptr) {
    for (int64_t i = 0; i < n; ++i) out[i] = pick(static_cast<T>(T(0) - bit(i)), l[i], rv);
  } else if (l != nullptr) {
    for (int64_t i = 0; i < n; ++i) out[i] = pick(static_cast<T>(T(0) - bit(i)), l[i], r[i]);
  } else {
    for (int64_t i = 0; i < n; ++i) out[i] = pick(static_cast<T>(T(0) - bit(i)), lv, rv);
  }
  // Validity: the chosen side's.
  auto may_be_null = [](const Datum& d) {
    return d.is_scalar() ? !d.scalar()->is_valid : d.array()->GetNullCount() > 0;
  };
  std::shared_ptr<arrow::Buffer> validity;
  int64_t nulls = 0;
  // When neither side can be null the bitmap is left out, which Arrow reads as all rows valid, and
  // the null count stays 0. Otherwise the bitmap starts with all bits clear, and a bit is set
  // where the chosen side is valid.
  if (may_be_null(left) || may_be_null(right)) {
    ARROW_ASSIGN_OR_RAISE(auto buffer,
                          arrow::AllocateEmptyBitmap(n, zelk::internal::KernelMemoryPool()));
    uint8_t* vbits = buffer->mutable_data();
    auto valid = [](const Datum& d, int64_t i) -> bool {
      if (d.is_scalar()) return d.scalar()->is_valid;
      const auto& a = *d.array();
      // Unlike GetValues, the raw validity buffer is not adjusted for slicing, so the array's
      // offset is added by hand. The output starts at offset 0, hence the plain i when its bit is
      // set.
      return a.buffers[0] == nullptr || arrow::bit_util::GetBit(a.buffers[0]->data(), a.offset + i);
    };
    for (int64_t i = 0; i < n; ++i) {
      const bool ok = bit(i) ? valid(left, i) : valid(right, i);
      if (ok) {
        arrow::bit_util::SetBit(vbits, i);
      } else {
        ++nulls;
      }
    }
    validity = std::move(buffer);
  }
  // The column's real type comes back here: the loops saw only words of its width, so `type` must
  // be the type both sides already have.
  return arrow::MakeArray(arrow::ArrayData::Make(type, n, {validity, std::move(data)}, nulls));
}

// The quick path needs values that fill whole bytes and a mask without nulls. Booleans are packed
// as bits and dictionary arrays carry categories besides their codes, so both go to Arrow's
// if_else. So do text and widths outside the switch, such as 128-bit decimals, which leave through
// the default case.
Result<std::shared_ptr<arrow::Array>> Select(const std::shared_ptr<arrow::Array>& mask,
                                             const Datum& left, const Datum& right,
                                             const std::shared_ptr<DataType>& type) {
  const bool fixed = arrow::is_fixed_width(type->id()) && type->id() != arrow::Type::BOOL &&
                     type->id() != arrow::Type::DICTIONARY && mask->null_count() == 0;
  if (fixed) {
    const auto& m = static_cast<const arrow::BooleanArray&>(*mask);
    switch (type->bit_width()) {
      case 8:
        return SelectFixed<uint8_t>(m, left, right, type);
      case 16:
        return SelectFixed<uint16_t>(m, left, right, type);
      case 32:
        return SelectFixed<uint32_t>(m, left, right, type);
      case 64:
        return SelectFixed<uint64_t>(m, left, right, type);
      default:
        break;
    }
  }
  ARROW_ASSIGN_OR_RAISE(
      Datum d, arrow::compute::IfElse(mask, left, right, zelk::internal::KernelExecContext()));
  return d.make_array();
}

// if_else(mask, left, right) piece by piece on the CPU pool; `left` and
// `right` are scalars or chunked arrays of the mask's length, of `type`.
Result<std::shared_ptr<ChunkedArray>> IfElseChunked(std::shared_ptr<ChunkedArray> mask,
                                                    const Datum& left, const Datum& right,
                                                    const std::shared_ptr<DataType>& type) {
  // The order of this list matters: the mask is entry 0, then come the sides that are arrays, left
  // before right. The tasks below find their chunks by the same order.
  std::vector<std::shared_ptr<ChunkedArray>> arrays = {mask};
  const bool left_array = left.is_chunked_array();
  const bool right_array = right.is_chunked_array();
  if (left_array) arrays.push_back(left.chunked_array());
  if (right_array) arrays.push_back(right.chunked_array());
  ARROW_ASSIGN_OR_RAISE(auto cut, Rechunk(arrays));
  for (const auto& a : cut) zelk::internal::FetchDictionaries(*a);
  const int64_t n = cut[0]->num_chunks();
  const bool text_like = arrow::is_base_binary_like(type->id());
  std::vector<std::shared_ptr<arrow::Array>> out(static_cast<size_t>(n));
  RETURN_NOT_OK(zelk::internal::ParallelFor(n, [&](int64_t i) -> Status {
    // k walks the entries after the mask. With a scalar on the left and an array on the right, the
    // right side is cut[1]; with two arrays, left is cut[1] and right is cut[2]. A task writes
    // only its own slot of `out`, so the tasks need no lock and the row order is kept.
    size_t k = 1;
    Datum l = left_array ? Datum(cut[k++]->chunk(static_cast<int>(i))) : left;
    Datum r = right_array ? Datum(cut[k++]->chunk(static_cast<int>(i))) : right;
    if (text_like && left_array != right_array) {
      // Arrow's if_else of a scalar and a text array reads the wrong bytes
      // when the array does not start at offset 0: hand it a copy that does.
      Datum& a = left_array ? l : r;
      if (a.array()->offset != 0) {
        ARROW_ASSIGN_OR_RAISE(
            auto copy, arrow::Concatenate({a.make_array()}, zelk::internal::KernelMemoryPool()));
        a = Datum(copy);
      }
    }
    ARROW_ASSIGN_OR_RAISE(out[i], Select(cut[0]->chunk(static_cast<int>(i)), l, r, type));
    return Status::OK();
  }));
  // The type is passed explicitly so that a result without chunks still has one.
  return ChunkedArray::Make(std::move(out), type);
}

Status MixedTypes(const DataType& value, const DataType& column) {
  return Status::NotImplemented("setting a value of type ", value.ToString(),
                                " into a column of type ", column.ToString(),
                                " makes a column of mixed types (an object column), which is "
                                "not supported");
}

// The selected entries of an array value (all of them for a scalar).
Result<Datum> Selected(const Datum& value, const std::shared_ptr<ChunkedArray>& mask) {
  // Arrow's default filter drops the rows whose mask entry is null, so such a row has no say in
  // the column's type, just as it receives no value.
  if (value.is_scalar()) return value;
  return arrow::compute::Filter(value, Datum(mask), arrow::compute::FilterOptions::Defaults(),
                                zelk::internal::KernelExecContext());
}

bool SelectedHasNulls(const Datum& selected) {
  if (selected.is_scalar()) return !selected.scalar()->is_valid;
  return selected.null_count() > 0;
}

// Whether the selected values convert to `type` without loss.
bool ConvertsExactly(const Datum& selected, const std::shared_ptr<DataType>& type) {
  // Runs the whole conversion and keeps only whether it succeeded. For int64, the values [1.0,
  // 2.0] pass and [1.5] does not.
  return zelk::CastTo(selected, type, /*safe=*/true, /*use_threads=*/true).ok();
}

// A missing value: a null, or a float NaN headed for a column that is not a
// float column (pandas stores NaN as the column's missing value).
bool IsMissingScalar(const arrow::Scalar& s, const DataType& column) {
  // Validity is tested first, because the value inside a null scalar means nothing. A NaN headed
  // for a float column is reported as not missing, so it is written as an ordinary NaN, while a
  // null scalar gives a null there too.
  if (!s.is_valid || s.type->id() == arrow::Type::NA) return true;
  if (arrow::is_floating(column)) return false;
  if (s.type->id() == arrow::Type::DOUBLE) {
    return std::isnan(static_cast<const arrow::DoubleScalar&>(s).value);
  }
  if (s.type->id() == arrow::Type::FLOAT) {
    return std::isnan(static_cast<const arrow::FloatScalar&>(s).value);
  }
  return false;
}

// A dictionary value as its plain values.
Result<Datum> Decoded(const Datum& value) {
  if (value.type()->id() != arrow::Type::DICTIONARY) return value;
  const auto& dict = static_cast<const arrow::DictionaryType&>(*value.type());
  return zelk::CastTo(value, dict.value_type(), /*safe=*/false, /*use_threads=*/true);
}

// pandas' column type after the selected values are written into a column of
// `column` type, or NotImplemented where pandas would make an object column.
Result<std::shared_ptr<DataType>> ResultType(const std::shared_ptr<DataType>& column,
                                             const Datum& selected) {
  // `selected` must hold just the entries that will be written. Given the full array, a fraction
  // or a null on an unselected row would change the column's type for nothing.
  const auto& v = *selected.type();
  if (v.id() == arrow::Type::NA) {
    return arrow::is_integer(*column) ? arrow::float64() : column;
  }
  if (column->id() == arrow::Type::NA) {
    // A column holding nothing yet takes the value's type.
    if (arrow::is_integer(v) || arrow::is_floating(v)) return arrow::float64();
    return selected.type();
  }
  // For an int32 column: [5] keeps int32, [1.5] gives float64, and the int64 value [3000000000]
  // gives int64. Nulls are tested before the conversion, since a null converts without loss and
  // would otherwise leave the column an integer one.
  if (arrow::is_integer(*column)) {
    if (!arrow::is_integer(v) && !arrow::is_floating(v)) return MixedTypes(v, *column);
    // A missing value or a fraction makes the column float64 (pandas' NaN).
    if (SelectedHasNulls(selected)) return arrow::float64();
    if (ConvertsExactly(selected, column)) return column;
    if (arrow::is_floating(v)) return arrow::float64();
    // Reached only by integers that do not fit the column. The column widens straight to int64, so
    // 300 written into an int8 column does not stop at int16. A uint64 value too large for int64
    // is refused.
    if (column->id() != arrow::Type::INT64 && ConvertsExactly(selected, arrow::int64())) {
      return arrow::int64();
    }
    return MixedTypes(v, *column);
  }
  if (arrow::is_floating(*column)) {
    if (arrow::is_integer(v) || arrow::is_floating(v)) return column;
    return MixedTypes(v, *column);
  }
  if (column->id() == arrow::Type::BOOL) {
    if (v.id() == arrow::Type::BOOL) return column;
    return MixedTypes(v, *column);
  }
  if (arrow::is_string(*column)) {
    if (arrow::is_string(v)) return column;
    return MixedTypes(v, *column);
  }
  // Zones are compared only as present or absent: two different zones may meet, and the column's
  // zone and unit win. A naive scalar meant for a zoned column has already been given the zone by
  // InColumnZone, so what is refused here for a zoned column is a naive array.
  if (column->id() == arrow::Type::TIMESTAMP) {
    if (v.id() != arrow::Type::TIMESTAMP) return MixedTypes(v, *column);
    const auto& a = static_cast<const arrow::TimestampType&>(*column);
    const auto& b = static_cast<const arrow::TimestampType&>(v);
    // Naive and zone-aware times do not share a column.
    if (a.timezone().empty() != b.timezone().empty()) return MixedTypes(v, *column);
    return column;
  }
  // Only the kind of type is compared. Types of one kind with other parameters pass, and the cast
  // in SetCells then brings the value to the column's exact type or fails.
  if (column->id() == v.id()) return column;
  return MixedTypes(v, *column);
}

// Numbers are cast unchecked because the whole array is cast, not just the selected rows. With
// values [1.5, 2.0] and mask [false, true], ResultType saw only 2.0 and kept int64; a checked cast
// would then fail on the 1.5 that is never written.
Result<Datum> CastValue(const Datum& value, const std::shared_ptr<DataType>& type) {
  if (value.type()->Equals(*type)) return value;
  // Numeric conversions were checked against the selected values; the
  // unselected ones are never read.
  const bool numeric = (arrow::is_integer(*value.type()) || arrow::is_floating(*value.type())) &&
                       (arrow::is_integer(*type) || arrow::is_floating(*type));
  return zelk::CastTo(value, type, /*safe=*/!numeric, /*use_threads=*/true);
}

// Python's str() of a value, as pandas prints it in its messages.
std::string PyStr(const arrow::Scalar& s) {
  switch (s.type->id()) {
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanScalar&>(s).value ? "True" : "False";
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: {
      const double v = s.type->id() == arrow::Type::DOUBLE
                           ? static_cast<const arrow::DoubleScalar&>(s).value
                           : static_cast<const arrow::FloatScalar&>(s).value;
      // NaN and the infinities have to leave before the text is built: they contain neither a
      // point nor an exponent, so the rule below would print "nan.0".
      if (std::isnan(v)) return "nan";
      if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
      char buffer[64];
      // Without a format argument to_chars writes the shortest text that reads back as the same
      // double, which fits well inside 64 bytes, so its error code is not examined. The number 2
      // comes out as "2" and gets ".0" as in Python, while "1e+20" is left as it is.
      auto done = std::to_chars(buffer, buffer + sizeof(buffer), v);
      std::string text(buffer, done.ptr);
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    default:
      return s.ToString();
  }
}

// The message for array values, which does not name the offending one. The scalar branch of
// SetCategorical builds its own text with the value in it.
Status NewCategory() {
  return zelk::TypeError(
      "Cannot setitem on a Categorical with a new category, set the categories first");
}

// The codes of the categorical `values` in the categories `dictionary` of a
// column of `type`; TypeError where a row of `mask` takes a value that is not
// one of them.
Result<Datum> CodesInCategories(const std::shared_ptr<ChunkedArray>& values,
                                const std::shared_ptr<ChunkedArray>& mask,
                                const std::shared_ptr<arrow::DictionaryType>& type,
                                const std::shared_ptr<arrow::Array>& dictionary) {
  // The column's categories first, then the values' own: unified in order,
  // the first keep their codes.
  ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeEmptyArray(type->index_type()));
  // This chunk has no rows and serves only to put the column's categories first. With column
  // categories [a, b] and values whose own categories are [c, a], the unified list is [a, b, c]:
  // the values' code 0 becomes 2 and code 1 becomes 0. Code 2 is not below the column's 2
  // categories, so it marks a new one.
  ARROW_ASSIGN_OR_RAISE(auto head, arrow::DictionaryArray::FromArrays(type, none, dictionary));
  arrow::ArrayVector chunks{head};
  for (const auto& chunk : values->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    // The chunks of one chunked array must share a type, so the values' codes take the column's
    // index type first. The cast is checked, so that a code too large for that type fails here
    // instead of turning into another category.
    ARROW_ASSIGN_OR_RAISE(auto codes, zelk::CastTo(Datum(d.indices()), type->index_type(),
                                                   /*safe=*/true, false));
    ARROW_ASSIGN_OR_RAISE(auto same_type, arrow::DictionaryArray::FromArrays(
                                              type, codes.make_array(), d.dictionary()));
    chunks.push_back(std::move(same_type));
  }
  ARROW_ASSIGN_OR_RAISE(auto unified,
                        zelk::UnifyCategoriesInOrder(std::make_shared<ChunkedArray>(chunks, type)));
  arrow::ArrayVector codes;
  // Chunk 0 is the empty one that carried the column's categories. Starting at 1 leaves exactly
  // the rows of `values`, which line up with the mask.
  for (int c = 1; c < unified->num_chunks(); ++c) {
    codes.push_back(static_cast<const arrow::DictionaryArray&>(*unified->chunk(c)).indices());
  }
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*unified->type()).index_type();
  ARROW_ASSIGN_OR_RAISE(auto positions, ChunkedArray::Make(std::move(codes), index_type));
  // A selected value beyond the column's categories is a new category.
  ARROW_ASSIGN_OR_RAISE(Datum wide, zelk::CastTo(Datum(positions), arrow::int64(), false, true));
  ARROW_ASSIGN_OR_RAISE(
      Datum beyond, arrow::compute::CallFunction(
                        "greater_equal",
                        {wide, Datum(std::make_shared<arrow::Int64Scalar>(dictionary->length()))}));
  ARROW_ASSIGN_OR_RAISE(Datum hit, arrow::compute::And(beyond, Datum(mask)));
  // A missing value has a null code, which stays null through the comparison and the And. Filling
  // with false makes it no new category, since a categorical column may hold missing values.
  ARROW_ASSIGN_OR_RAISE(Datum known, zelk::FillNull(hit, Datum(false), true));
  if (CountTrue(known.chunked_array()) > 0) return NewCategory();
  // Unchecked on purpose: an unselected row may hold a code too large for the column's index type,
  // and its result is never used. The selected codes are below the number of the column's
  // categories.
  return zelk::CastTo(Datum(positions), type->index_type(), false, true);
}

Result<std::shared_ptr<ChunkedArray>> SetCategorical(std::shared_ptr<ChunkedArray> target,
                                                     std::shared_ptr<ChunkedArray> mask,
                                                     const Datum& raw) {
  // After this step the chunks share one dictionary, so the first chunk's stands for all of them
  // and the assignment reduces to an if_else over integer codes. The column's categories and type
  // stay as they are. A column without chunks has no dictionary to read and is returned as it
  // came.
  ARROW_ASSIGN_OR_RAISE(auto unified, zelk::UnifyDictionaryChunkedArray(target, nullptr, true));
  if (unified->num_chunks() == 0) return target;
  const auto& type = std::static_pointer_cast<arrow::DictionaryType>(unified->type());
  auto first = std::static_pointer_cast<arrow::DictionaryArray>(unified->chunk(0));
  const std::shared_ptr<arrow::Array> dictionary = first->dictionary();
  arrow::ArrayVector index_chunks;
  for (const auto& chunk : unified->chunks()) {
    index_chunks.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  }
  ARROW_ASSIGN_OR_RAISE(auto indices, ChunkedArray::Make(index_chunks, type->index_type()));
  Datum index_value;
  if (raw.is_scalar()) {
    const auto& s = raw.scalar();
    // `type` is the dictionary type, not the type of the categories, so it is no float type and a
    // NaN scalar counts as missing even when the categories are floats. It becomes a null code.
    if (IsMissingScalar(*s, *type)) {
      index_value = Datum(arrow::MakeNullScalar(type->index_type()));
    } else {
      std::shared_ptr<arrow::Scalar> plain = s;
      if (s->type->id() == arrow::Type::DICTIONARY) {
        ARROW_ASSIGN_OR_RAISE(auto decoded, Decoded(Datum(s)));
        plain = decoded.scalar();
      }
      auto encoded = EnsureValidityAndEncode(plain, first);
      if (!encoded.ok()) {
        return zelk::TypeError("Cannot setitem on a Categorical with a new category (",
                               PyStr(*plain), "), set the categories first");
      }
      // The code goes into the if_else without a cast, so it has to be of the column's index type:
      // SelectFixed copies as many bytes from it as that type is wide.
      index_value = Datum(static_cast<const arrow::DictionaryScalar&>(**encoded).value.index);
    }
  } else if (raw.type()->id() == arrow::Type::DICTIONARY &&
             static_cast<const arrow::DictionaryType&>(*raw.type())
                 .value_type()
                 ->Equals(*type->value_type())) {
    // Categorical values: their codes read in the column's categories (any
    // value type, periods and intervals too).
    ARROW_ASSIGN_OR_RAISE(index_value,
                          CodesInCategories(raw.chunked_array(), mask, type, dictionary));
  } else {
    // Plain values arrive here, and so do categoricals whose categories are of another type than
    // the column's. They are compared by value, not by code.
    ARROW_ASSIGN_OR_RAISE(Datum values, Decoded(raw));
    if (values.type()->id() == arrow::Type::NA) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(values.chunked_array(),
                                                                     type->index_type(), true));
      index_value = Datum(nulls);
    } else {
      if (!zelk::SameValueType(*values.type(), *type->value_type())) {
        // (intervals of other bounds by their storage)
        auto cast = values.type()->id() == arrow::Type::EXTENSION && values.is_chunked_array()
                        ? zelk::CastExtension(values.chunked_array(), type->value_type())
                              .Map([](std::shared_ptr<arrow::ChunkedArray> c) {
                                return Datum(std::move(c));
                              })
                        : zelk::CastTo(values, type->value_type(), /*safe=*/true, true);
        // A value that cannot be converted to the categories' type cannot equal one of them, so a
        // failed cast is reported as a new category and not as a conversion error.
        if (!cast.ok()) return NewCategory();
        values = *cast;
      }
      ARROW_ASSIGN_OR_RAISE(Datum positions, zelk::IndexIn(values, dictionary));
      // A selected value that is not a category.
      ARROW_ASSIGN_OR_RAISE(Datum valid, arrow::compute::IsValid(values));
      ARROW_ASSIGN_OR_RAISE(Datum unknown, arrow::compute::IsNull(positions));
      // A null position alone does not prove a new category, because a missing value has none
      // either. With categories [a, b] and values [a, null, z], valid is [true, false, true] and
      // unknown is [false, true, true], so only z remains. The mask then lets z pass if its row is
      // not selected.
      ARROW_ASSIGN_OR_RAISE(Datum both, arrow::compute::And(valid, unknown));
      ARROW_ASSIGN_OR_RAISE(Datum hit, arrow::compute::And(both, Datum(mask)));
      if (CountTrue(hit.chunked_array()) > 0) return NewCategory();
      ARROW_ASSIGN_OR_RAISE(index_value, zelk::CastTo(positions, type->index_type(), false, true));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto merged,
                        IfElseChunked(mask, index_value, Datum(indices), type->index_type()));
  arrow::ArrayVector out;
  for (const auto& chunk : merged->chunks()) {
    // The merged codes were all expressed in the column's own dictionary, so that same array is
    // attached to every piece and the chunks stay unified.
    ARROW_ASSIGN_OR_RAISE(auto a, arrow::DictionaryArray::FromArrays(type, chunk, dictionary));
    out.push_back(a);
  }
  return ChunkedArray::Make(std::move(out), type);
}

// pandas' type of a column created by a masked assignment: its missing rows
// start as NaN, so numbers become float64; other values keep their type.
std::shared_ptr<DataType> NewColumnType(const std::shared_ptr<DataType>& value) {
  // The mask plays no part in this choice: 7 gives a float64 column even when every row is
  // selected. Booleans and text keep their type and hold nulls on the other rows.
  if (value->id() == arrow::Type::NA || arrow::is_integer(*value) || arrow::is_floating(*value)) {
    return arrow::float64();
  }
  return value;
}

}  // namespace

int64_t CountTrue(const std::shared_ptr<ChunkedArray>& mask) {
  return zelk::GetMaskVectorTrueCount(Datum(mask));
}

// The bit under a null entry may be set, and the fixed-width loop of SetCellsInOrder reads the
// bits without the validity. Masks have to pass through here, or be free of nulls already, before
// they get there. A mask without nulls is returned as the same object.
Result<std::shared_ptr<ChunkedArray>> NullsToFalse(std::shared_ptr<ChunkedArray> mask) {
  if (mask->null_count() == 0) return mask;
  ARROW_ASSIGN_OR_RAISE(
      Datum filled, zelk::internal::FillNullUnsafe(
                        Datum(mask), Datum(std::make_shared<arrow::BooleanScalar>(false)), true));
  return filled.chunked_array();
}

namespace {

// A time scalar without a zone meeting a zoned column counts in UTC (a zoned
// scalar reaches the backend as its UTC time, as fillna and where take it):
// it becomes a time of the column's zone and unit.
Result<Datum> InColumnZone(const Datum& value, const std::shared_ptr<DataType>& column) {
  if (!value.is_scalar() || value.type()->id() != arrow::Type::TIMESTAMP ||
      column->id() != arrow::Type::TIMESTAMP) {
    return value;
  }
  const auto& to = static_cast<const arrow::TimestampType&>(*column);
  const auto& from = static_cast<const arrow::TimestampType&>(*value.type());
  // Must run before ResultType, which refuses a naive time in a zoned column. A scalar with a
  // zone, or a column without one, is passed on unchanged and judged there.
  if (to.timezone().empty() || !from.timezone().empty()) return value;
  return zelk::CastTo(value, column, /*safe=*/true, /*use_threads=*/false);
}

}  // namespace

Result<std::shared_ptr<ChunkedArray>> SetCells(std::shared_ptr<ChunkedArray> target,
                                               std::shared_ptr<ChunkedArray> mask,
                                               int64_t true_count, const AssignedValue& value) {
  // Tested before any type rule, so an assignment that selects nothing neither changes the
  // column's type nor fails: text written to no row of an integer column returns the column as it
  // is. `true_count` has to be the mask's own count.
  if (true_count == 0) return target;
  const Datum raw = value.scalar ? Datum(value.scalar) : Datum(value.array);
  const auto& column = target->type();
  // The value is handed over undecoded, so that categorical values can be matched by their codes.
  if (column->id() == arrow::Type::DICTIONARY) return SetCategorical(target, mask, raw);
  // A missing scalar is settled before ResultType because NaN arrives as a float, which a text or
  // boolean column would refuse as a mixed type. Integer columns, and columns holding nothing yet,
  // become float64; others keep their type and get a null.
  if (raw.is_scalar() && IsMissingScalar(*raw.scalar(), *column)) {
    auto type =
        arrow::is_integer(*column) || column->id() == arrow::Type::NA ? arrow::float64() : column;
    ARROW_ASSIGN_OR_RAISE(Datum cast, CastValue(Datum(target), type));
    return IfElseChunked(mask, Datum(arrow::MakeNullScalar(type)), cast, type);
  }
  ARROW_ASSIGN_OR_RAISE(Datum decoded, Decoded(raw));
  ARROW_ASSIGN_OR_RAISE(decoded, InColumnZone(decoded, column));
  std::shared_ptr<DataType> type = column;
  // A value of the column's own type without nulls cannot change it, which saves the filter.
  // Otherwise the selected rows decide. Take an int64 column [1, 2, 3] and values [null, 5, null]:
  // with mask [false, true, false] the result stays int64, [1, 5, 3]; with mask [true, false,
  // false] it is float64 with a null in front.
  if (!decoded.type()->Equals(*column) || decoded.null_count() > 0 ||
      column->id() == arrow::Type::NA) {
    // The type depends on the values written: look at the selected ones.
    ARROW_ASSIGN_OR_RAISE(Datum selected, Selected(decoded, mask));
    ARROW_ASSIGN_OR_RAISE(type, ResultType(column, selected));
  }
  // The column is cast along with the value, because the if_else takes two sides of exactly one
  // type.
  ARROW_ASSIGN_OR_RAISE(Datum cast_target, CastValue(Datum(target), type));
  ARROW_ASSIGN_OR_RAISE(Datum cast_value, CastValue(decoded, type));
  return IfElseChunked(mask, cast_value, cast_target, type);
}

Result<std::shared_ptr<ChunkedArray>> NewMaskedColumn(std::shared_ptr<ChunkedArray> mask,
                                                      const AssignedValue& value) {
  const Datum raw = value.scalar ? Datum(value.scalar) : Datum(value.array);
  ARROW_ASSIGN_OR_RAISE(Datum decoded, Decoded(raw));
  // Only a scalar None gives a column of the null type. An array of that type goes on and becomes
  // a float64 column of nulls.
  if (decoded.is_scalar() && decoded.type()->id() == arrow::Type::NA) {
    // None: pandas' column of None objects.
    return zelk::MakeChunkedArrayOfNull(mask, arrow::null(), true);
  }
  auto type = NewColumnType(decoded.type());
  if (decoded.is_scalar() && !decoded.scalar()->is_valid) {
    decoded = Datum(arrow::MakeNullScalar(type));
  }
  ARROW_ASSIGN_OR_RAISE(Datum cast, CastValue(decoded, type));
  // The null scalar on the right is what fills the unselected rows. The row count comes from the
  // mask, as there is no column to take it from.
  return IfElseChunked(mask, cast, Datum(arrow::MakeNullScalar(type)), type);
}

namespace {

// out[i] = the next value where the mask is set, target[i] elsewhere.
template <typename T>
Result<std::shared_ptr<arrow::Array>> SetInOrderFixed(const arrow::BooleanArray& mask,
                                                      const arrow::ArrayData& target,
                                                      const T* values, int64_t first,
                                                      int64_t total) {
  const int64_t n = mask.length();
  const uint8_t* bits = mask.values()->data();
  const int64_t offset = mask.offset();
  const T* t = target.GetValues<T>(1);
  ARROW_ASSIGN_OR_RAISE(auto data, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)),
                                                         zelk::internal::KernelMemoryPool()));
  T* out = reinterpret_cast<T*>(data->mutable_data());
  // The next value is read on every row, even where the mask is clear, to avoid a branch. After
  // the last true entry k equals `total`, one past the end, so the index is held at `last` and the
  // value read is masked out. This needs at least one value, which the caller ensures by returning
  // early on a zero count.
  const int64_t last = total - 1;
  int64_t k = first;
  // With target [10, 20, 30, 40], mask [false, true, false, true], values [7, 8] and first = 0, k
  // runs 0, 0, 1, 1 and the output is [10, 7, 30, 8].
  for (int64_t i = 0; i < n; ++i) {
    const T bit = static_cast<T>((bits[(offset + i) >> 3] >> ((offset + i) & 7)) & 1);
    const T chosen = static_cast<T>(T(0) - bit);
    const T v = values[k < last ? k : last];
    out[i] = (v & chosen) | (t[i] & static_cast<T>(~chosen));
    k += static_cast<int64_t>(bit);
  }
  std::shared_ptr<arrow::Buffer> validity;
  int64_t nulls = 0;
  // The new values hold no nulls, so a row is valid if it is selected or was valid before; writing
  // to a null row fills it. With no nulls in the target piece the bitmap is left out. The two
  // bitmaps are read at their own offsets.
  if (target.GetNullCount() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto buffer,
                          arrow::AllocateEmptyBitmap(n, zelk::internal::KernelMemoryPool()));
    uint8_t* vbits = buffer->mutable_data();
    const uint8_t* tbits = target.buffers[0]->data();
    for (int64_t i = 0; i < n; ++i) {
      if (arrow::bit_util::GetBit(bits, offset + i) ||
          arrow::bit_util::GetBit(tbits, target.offset + i)) {
        arrow::bit_util::SetBit(vbits, i);
      } else {
        ++nulls;
      }
    }
    validity = std::move(buffer);
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(target.type, n, {validity, std::move(data)}, nulls));
}

}  // namespace

Result<std::shared_ptr<ChunkedArray>> SetCellsInOrder(std::shared_ptr<ChunkedArray> target,
                                                      std::shared_ptr<ChunkedArray> mask,
                                                      int64_t true_count,
                                                      std::shared_ptr<ChunkedArray> values) {
  if (true_count == 0) return target;
  const auto& type = target->type();
  // The direct path copies words and applies no type rules, so the values must already be of the
  // column's type, without nulls, and exactly as many as the selected rows. The width test matches
  // the four cases of the switch below.
  const bool fixed = arrow::is_fixed_width(type->id()) && type->id() != arrow::Type::BOOL &&
                     type->id() != arrow::Type::DICTIONARY && values->type()->Equals(*type) &&
                     values->null_count() == 0 && values->length() == true_count &&
                     (type->bit_width() == 8 || type->bit_width() == 16 ||
                      type->bit_width() == 32 || type->bit_width() == 64);
  if (!fixed) {
    // Everything else is first laid out along the rows and then goes through SetCells for its type
    // rules. The nulls that spreading puts on unselected rows do not widen an integer column,
    // since SetCells judges the selected rows alone.
    ARROW_ASSIGN_OR_RAISE(auto spread, SpreadByMask(values, mask));
    return SetCells(target, mask, true_count, AssignedValue{nullptr, spread});
  }
  // The pieces address the values by their position in the whole list, so they need one contiguous
  // array, however the values were chunked.
  std::shared_ptr<arrow::Array> flat;
  if (values->num_chunks() == 1) {
    flat = values->chunk(0);
  } else {
    ARROW_ASSIGN_OR_RAISE(flat,
                          arrow::Concatenate(values->chunks(), zelk::internal::KernelMemoryPool()));
  }
  ARROW_ASSIGN_OR_RAISE(auto cut, Rechunk({mask, target}));
  const int n = cut[0]->num_chunks();
  // base[i] is the number of true entries before piece i, and so the index of its first value.
  // Pieces with 2, 0 and 3 true entries give [0, 2, 2, 5]. Knowing this beforehand lets the pieces
  // run in parallel.
  std::vector<int64_t> base(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    base[i + 1] = base[i] + static_cast<const arrow::BooleanArray&>(*cut[0]->chunk(i)).true_count();
  }
  std::vector<std::shared_ptr<arrow::Array>> out(static_cast<size_t>(n));
  RETURN_NOT_OK(zelk::internal::ParallelFor(n, [&](int64_t i) -> Status {
    const auto& m = static_cast<const arrow::BooleanArray&>(*cut[0]->chunk(static_cast<int>(i)));
    const auto& t = *cut[1]->chunk(static_cast<int>(i))->data();
    const auto& f = *flat->data();
    Result<std::shared_ptr<arrow::Array>> piece;
    switch (type->bit_width()) {
      case 8:
        piece = SetInOrderFixed<uint8_t>(m, t, f.GetValues<uint8_t>(1), base[i], true_count);
        break;
      case 16:
        piece = SetInOrderFixed<uint16_t>(m, t, f.GetValues<uint16_t>(1), base[i], true_count);
        break;
      case 32:
        piece = SetInOrderFixed<uint32_t>(m, t, f.GetValues<uint32_t>(1), base[i], true_count);
        break;
      default:
        piece = SetInOrderFixed<uint64_t>(m, t, f.GetValues<uint64_t>(1), base[i], true_count);
        break;
    }
    ARROW_ASSIGN_OR_RAISE(out[i], std::move(piece));
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(out), type);
}

// Builds, for each piece of the mask, an index array that is null on the unselected rows, and
// takes from the values with it. Values [7, 8] and mask [false, true, true, false] give positions
// [0, 0, 1, 0], valid only in the middle, and so [null, 7, 8, null].
Result<std::shared_ptr<ChunkedArray>> SpreadByMask(std::shared_ptr<ChunkedArray> values,
                                                   std::shared_ptr<ChunkedArray> mask) {
  ARROW_ASSIGN_OR_RAISE(auto cut, Rechunk({mask}));
  const auto& pieces = cut[0];
  const int n = pieces->num_chunks();
  if (n == 0 || values->length() == 0) {
    return zelk::MakeChunkedArrayOfNull(mask, values->type(), true);
  }
  // The first value of each piece: the true entries before it.
  std::vector<int64_t> base(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    const auto& chunk = static_cast<const arrow::BooleanArray&>(*pieces->chunk(i));
    base[i + 1] = base[i] + chunk.true_count();
  }
  zelk::internal::FetchDictionaries(*values);
  std::vector<std::shared_ptr<arrow::Array>> out(static_cast<size_t>(n));
  RETURN_NOT_OK(zelk::internal::ParallelFor(n, [&](int64_t i) -> Status {
    const auto& chunk =
        static_cast<const arrow::BooleanArray&>(*pieces->chunk(static_cast<int>(i)));
    const int64_t length = chunk.length();
    // A piece that selects nothing is made of nulls directly, which also spares it a take from an
    // empty slice.
    if (base[i + 1] == base[i]) {
      ARROW_ASSIGN_OR_RAISE(out[i], arrow::MakeArrayOfNull(values->type(), length,
                                                           zelk::internal::KernelMemoryPool()));
      return Status::OK();
    }
    const uint8_t* bits = chunk.values()->data();
    const int64_t offset = chunk.offset();
    // Positions into this piece's values; the mask's bits are the validity.
    ARROW_ASSIGN_OR_RAISE(auto data, arrow::AllocateBuffer(length * sizeof(int64_t),
                                                           zelk::internal::KernelMemoryPool()));
    auto* positions = reinterpret_cast<int64_t*>(data->mutable_data());
    int64_t k = 0;
    for (int64_t r = 0; r < length; ++r) {
      const bool set = arrow::bit_util::GetBit(bits, offset + r);
      // An unselected row gets position 0 merely to have a defined number there; its validity bit
      // is clear, so it is not looked up.
      positions[r] = set ? k : 0;
      k += set;
    }
    // The mask may be a slice that starts inside a byte. The copy moves its bits to offset 0,
    // where the positions start. The number of nulls is then the length less the k true entries.
    ARROW_ASSIGN_OR_RAISE(
        auto validity,
        arrow::internal::CopyBitmap(zelk::internal::KernelMemoryPool(), bits, offset, length));
    auto index = std::make_shared<arrow::Int64Array>(length, std::move(data), std::move(validity),
                                                     length - k);
    // The positions count from 0 within the piece, so the values are cut to the same range. With
    // base [0, 2, 2, 5], the third piece takes from values 2 to 4.
    auto slice = zelk::SliceChunkedArray(values, base[i], base[i + 1] - base[i]);
    std::shared_ptr<arrow::Array> source;
    if (slice->num_chunks() == 1) {
      source = slice->chunk(0);
    } else if (slice->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(source, arrow::MakeEmptyArray(values->type()));
    } else {
      ARROW_ASSIGN_OR_RAISE(
          source, arrow::Concatenate(slice->chunks(), zelk::internal::KernelMemoryPool()));
    }
    // A null position gives a null row, and a null among the values stays null on its selected
    // row. The result therefore cannot tell the two apart, and SetCells relies on the mask for
    // that.
    ARROW_ASSIGN_OR_RAISE(Datum taken, arrow::compute::Take(Datum(source), Datum(index),
                                                            arrow::compute::TakeOptions::Defaults(),
                                                            zelk::internal::KernelExecContext()));
    out[i] = taken.make_array();
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(out), values->type());
}

}  // namespace assign_internal
}  // namespace zelkbe
