// Where selection ("vondrel.where.scalar", "vondrel.where.table") and the
// range test "vondrel.between".
//
// Result types follow pandas rather than a float detour: when no row takes
// the replacement the column is returned as it is; an integer column keeps
// its type, exactly, when the replacement converts to it without loss (so
// 2**53 + 1 survives a replacement of 0.0); otherwise the two types meet in
// Arrow's common type (an integer column with 2.5 becomes float64).
#include "vondrel/backends/zelk/ops/where.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/ops/elementwise_out.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/labels/table_align.h"
#include "zelk/compute/function.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::Datum;
using arrow::Result;
using arrow::Status;

Result<ColumnVector> alignColumns(const std::shared_ptr<ZelkTable>& table,
                                  const std::shared_ptr<ZelkTable>& other) {
  AlignOptions options;
  options.mode = static_cast<int32_t>(AlignMode::Left);
  ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex({table, other}, &options));
  return aligned.table_columns[1];
}

// ---------------------------------------------------------------------------
// The element-wise choice

// out = cond ? values : other over one fixed-width physical type; a null
// condition counts as false. `other` is a column or a scalar, of the values'
// type.
template <typename T>
Result<std::shared_ptr<arrow::ChunkedArray>> SelectFixed(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& cond, const Datum& other,
    const std::shared_ptr<arrow::DataType>& type) {
  const int64_t n = values->length();
  const bool other_is_column = other.is_chunked_array();
  T other_value{};
  bool other_valid = true;
  std::shared_ptr<arrow::ChunkedArray> other_column;
  if (other_is_column) {
    other_column = other.chunked_array();
  } else {
    const auto& s = *other.scalar();
    other_valid = s.is_valid;
    if (other_valid) {
      other_value = *reinterpret_cast<const T*>(
          static_cast<const arrow::internal::PrimitiveScalarBase&>(s).data());
    }
  }
  const bool with_validity = values->null_count() > 0 || !other_valid ||
                             (other_is_column && other_column->null_count() > 0);
  ARROW_ASSIGN_OR_RAISE(auto output, elementwise::Output<T>::Make(n, with_validity));
  std::vector<const arrow::ChunkedArray*> columns = {values.get(), cond.get()};
  if (other_is_column) columns.push_back(other_column.get());
  elementwise::PieceWalker walker(columns);
  ARROW_RETURN_NOT_OK(elementwise::ForSlices(n, [&](int64_t start, int64_t end) {
    walker.Walk(
        start, end, [&](const std::vector<elementwise::Piece>& p, int64_t row, int64_t len) {
          const T* v = elementwise::Values<T>(p[0].data) + p[0].row;
          const uint8_t* cbits = p[1].data->buffers[1]->data();
          const uint8_t* cvalid = elementwise::Validity(p[1].data);
          const int64_t coff = p[1].row;
          T* dst = output.out + row;
          auto take = [&](int64_t i) {
            const int64_t j = coff + i;
            bool c = (cbits[j >> 3] >> (j & 7)) & 1;
            if (cvalid != nullptr) c = c && ((cvalid[j >> 3] >> (j & 7)) & 1);
            return c;
          };
          const T* r = other_is_column ? elementwise::Values<T>(p[2].data) + p[2].row : nullptr;
          // 64 rows per condition word: whole words copy, mixed ones select.
          for (int64_t i = 0; i < len; i += 64) {
            const int64_t m = std::min<int64_t>(64, len - i);
            uint64_t w = elementwise::LoadBits(cbits, coff + i, m);
            if (cvalid != nullptr) w &= elementwise::LoadBits(cvalid, coff + i, m);
            const uint64_t all = m == 64 ? ~uint64_t{0} : ((uint64_t{1} << m) - 1);
            T* d = dst + i;
            const T* vv = v + i;
            if (w == all) {
              std::memcpy(d, vv, static_cast<size_t>(m) * sizeof(T));
            } else if (r != nullptr) {
              const T* rr = r + i;
              for (int64_t k = 0; k < m; ++k) {
                const T keep = static_cast<T>(T(0) - static_cast<T>((w >> k) & 1));
                d[k] = static_cast<T>((vv[k] & keep) | (rr[k] & ~keep));
              }
            } else if (w == 0) {
              for (int64_t k = 0; k < m; ++k) d[k] = other_value;
            } else {
              // Branch-free: a random condition would mispredict half the rows.
              for (int64_t k = 0; k < m; ++k) {
                const T keep = static_cast<T>(T(0) - static_cast<T>((w >> k) & 1));
                d[k] = static_cast<T>((vv[k] & keep) | (other_value & ~keep));
              }
            }
          }
          if (output.valid != nullptr) {
            const uint8_t* vvalid = elementwise::Validity(p[0].data);
            const uint8_t* rvalid = other_is_column ? elementwise::Validity(p[2].data) : nullptr;
            for (int64_t i = 0; i < len; ++i) {
              bool ok;
              if (take(i)) {
                ok = vvalid == nullptr || arrow::bit_util::GetBit(vvalid, p[0].row + i);
              } else if (other_is_column) {
                ok = rvalid == nullptr || arrow::bit_util::GetBit(rvalid, p[2].row + i);
              } else {
                ok = other_valid;
              }
              arrow::bit_util::SetBitTo(output.valid, row + i, ok);
            }
          }
        });
  }));
  return output.Finish(type);
}

// The choice by SelectFixed when the values' type has a fixed-width loop
// (other already of that type), else null.
Result<std::shared_ptr<arrow::ChunkedArray>> SelectOwn(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& cond, const Datum& other) {
  const auto& type = values->type();
  switch (type->id()) {
    case arrow::Type::INT8:
    case arrow::Type::UINT8:
      return SelectFixed<uint8_t>(values, cond, other, type);
    case arrow::Type::INT16:
    case arrow::Type::UINT16:
      return SelectFixed<uint16_t>(values, cond, other, type);
    case arrow::Type::INT32:
    case arrow::Type::UINT32:
    case arrow::Type::FLOAT:
    case arrow::Type::DATE32:
      return SelectFixed<uint32_t>(values, cond, other, type);
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::DOUBLE:
    case arrow::Type::DURATION:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DATE64:
      return SelectFixed<uint64_t>(values, cond, other, type);
    default:
      return std::shared_ptr<arrow::ChunkedArray>();
  }
}

// Arrow's "if_else". Fixed-width operands go through the dispatcher's row
// slices; other types are joined into one array each first and chosen in one
// call (Arrow's choice with a null scalar misreads sliced text arrays).
Result<std::shared_ptr<arrow::ChunkedArray>> ArrowIfElse(const Datum& cond, const Datum& values,
                                                         const Datum& other) {
  const bool fixed = arrow::is_fixed_width(values.type()->id()) &&
                     arrow::is_fixed_width(other.type()->id()) &&
                     values.type()->id() != arrow::Type::DICTIONARY;
  if (!fixed) {
    std::vector<Datum> whole;
    for (const Datum* d : {&cond, &values, &other}) {
      if (d->is_chunked_array()) {
        ARROW_ASSIGN_OR_RAISE(auto one, arrow::Concatenate(d->chunked_array()->chunks(),
                                                           arrow::default_memory_pool()));
        whole.emplace_back(one);
      } else {
        whole.push_back(*d);
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto out, arrow::compute::CallFunction("if_else", whole));
    return std::make_shared<arrow::ChunkedArray>(out.make_array());
  }
  ARROW_ASSIGN_OR_RAISE(auto out, zelk::CallFunction("if_else", {cond, values, other}, nullptr));
  if (out.is_array()) return std::make_shared<arrow::ChunkedArray>(out.make_array());
  return out.chunked_array();
}

// The cast of the replacement to `type` when it loses nothing, else null:
// integers by Arrow's checked cast; a float column holds any scalar number,
// and a replacement column that survives the round trip exactly (NaN holds).
Result<Datum> HeldAs(const Datum& other, const std::shared_ptr<arrow::DataType>& type) {
  if (other.type()->Equals(*type)) return other;
  if (arrow::is_integer(*type)) {
    auto cast = zelk::CastTo(other, type, /*safe=*/true, true);
    if (!cast.ok()) return Datum();
    return *cast;
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(other, type, /*safe=*/false, true));
  // A float column takes any number as a value of its own width (pandas).
  if (other.is_scalar()) return cast;
  ARROW_ASSIGN_OR_RAISE(auto back, zelk::CastTo(cast, other.type(), /*safe=*/false, true));
  const auto eq = arrow::EqualOptions::Defaults().nans_equal(true);
  const bool same = other.is_scalar() ? back.scalar()->Equals(*other.scalar(), eq)
                                      : back.chunked_array()->Equals(*other.chunked_array(), eq);
  if (!same) return Datum();
  return cast;
}

struct IntKind {
  bool is_signed;
  int bits;
};

IntKind KindOfInt(const std::shared_ptr<arrow::DataType>& t) {
  const int bits = static_cast<const arrow::FixedWidthType&>(*t).bit_width();
  return IntKind{arrow::is_signed_integer(t->id()), bits};
}

std::shared_ptr<arrow::DataType> IntType(IntKind k) {
  switch (k.bits) {
    case 8:
      return k.is_signed ? arrow::int8() : arrow::uint8();
    case 16:
      return k.is_signed ? arrow::int16() : arrow::uint16();
    case 32:
      return k.is_signed ? arrow::int32() : arrow::uint32();
    case 64:
      return k.is_signed ? arrow::int64() : arrow::uint64();
    default:
      return arrow::float64();
  }
}

// NumPy's promotion of two integer types (float64 when no integer type holds
// both).
std::shared_ptr<arrow::DataType> PromoteInts(IntKind a, IntKind b) {
  if (a.is_signed == b.is_signed) return IntType({a.is_signed, std::max(a.bits, b.bits)});
  const IntKind s = a.is_signed ? a : b;
  const IntKind u = a.is_signed ? b : a;
  if (s.bits > u.bits) return IntType(s);
  return IntType({true, u.bits * 2});
}

// The smallest integer type of an integer scalar's value (NumPy's
// min_scalar_type).
IntKind SmallestIntOf(const arrow::Scalar& s, bool signed_column) {
  int64_t v = 0;
  uint64_t u = 0;
  if (arrow::is_unsigned_integer(s.type->id())) {
    auto cast = s.CastTo(arrow::uint64());
    u = cast.ok() ? std::static_pointer_cast<arrow::UInt64Scalar>(*cast)->value : 0;
    if (u > static_cast<uint64_t>(INT64_MAX)) return {false, 64};
    v = static_cast<int64_t>(u);
  } else {
    auto cast = s.CastTo(arrow::int64());
    v = cast.ok() ? std::static_pointer_cast<arrow::Int64Scalar>(*cast)->value : 0;
  }
  if (v >= 0 && signed_column) {
    // pandas takes the signed type of the value's size for a signed column.
    if (v <= INT8_MAX) return {true, 8};
    if (v <= INT16_MAX) return {true, 16};
    if (v <= INT32_MAX) return {true, 32};
    return {true, 64};
  }
  if (v >= 0) {
    if (v <= UINT8_MAX) return {false, 8};
    if (v <= UINT16_MAX) return {false, 16};
    if (v <= UINT32_MAX) return {false, 32};
    return {false, 64};
  }
  if (v >= INT8_MIN) return {true, 8};
  if (v >= INT16_MIN) return {true, 16};
  if (v >= INT32_MIN) return {true, 32};
  return {true, 64};
}

// The type in which a numeric column and a numeric replacement meet, as
// pandas decides it: the column's own type when it holds the replacement
// without loss; else integers widen to the smallest integer type that holds
// both (by the scalar's value, or by a column's type) and everything else
// becomes float64.
std::shared_ptr<arrow::DataType> CommonNumericType(const std::shared_ptr<arrow::DataType>& vtype,
                                                   const Datum& other) {
  const auto otype = other.type();
  if (arrow::is_integer(*vtype) && arrow::is_integer(*otype) && other.is_scalar() &&
      other.scalar()->is_valid) {
    const bool signed_column = arrow::is_signed_integer(vtype->id());
    const IntKind value = SmallestIntOf(*other.scalar(), signed_column);
    // pandas places a positive value that an unsigned column cannot hold
    // through an object column and infers int64 back.
    if (!signed_column && !value.is_signed) {
      return value.bits == 64 && !arrow::is_signed_integer(otype->id()) ? arrow::uint64()
                                                                        : arrow::int64();
    }
    return PromoteInts(KindOfInt(vtype), value);
  }
  if (arrow::is_integer(*vtype) && arrow::is_integer(*otype)) {
    return PromoteInts(KindOfInt(vtype), KindOfInt(otype));
  }
  return arrow::float64();
}

// Categorical values with a scalar replacement: the choice is made on the
// codes, so the categories stay; a value that is not a category is refused as
// pandas refuses it.
Result<std::shared_ptr<arrow::ChunkedArray>> WhereCategorical(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& cond, const std::shared_ptr<arrow::Scalar>& other) {
  ARROW_ASSIGN_OR_RAISE(
      auto cut, zelk::internal::RechunkChunkedArraysConsistently({values, cond}, 0, false, false));
  const auto& type = static_cast<const arrow::DictionaryType&>(*values->type());
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (int k = 0; k < cut[0]->num_chunks(); ++k) {
    auto chunk = std::static_pointer_cast<arrow::DictionaryArray>(cut[0]->chunk(k));
    std::shared_ptr<arrow::Scalar> code = arrow::MakeNullScalar(type.index_type());
    if (other->is_valid) {
      ARROW_ASSIGN_OR_RAISE(auto encoded, EnsureValidityAndEncode(other, chunk));
      code = static_cast<const arrow::DictionaryScalar&>(*encoded).value.index;
    }
    ARROW_ASSIGN_OR_RAISE(auto chosen, arrow::compute::CallFunction(
                                           "if_else", {cut[1]->chunk(k), chunk->indices(), code}));
    ARROW_ASSIGN_OR_RAISE(auto rebuilt,
                          arrow::DictionaryArray::FromArrays(values->type(), chosen.make_array(),
                                                             chunk->dictionary()));
    chunks.push_back(rebuilt);
  }
  return arrow::ChunkedArray::Make(std::move(chunks), values->type());
}

// Categorical values with a replacement column of the same categories: the
// choice is made on the codes, so the categories and `ordered` stay.
Result<std::shared_ptr<arrow::ChunkedArray>> WhereSameCategories(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& cond,
    const std::shared_ptr<arrow::ChunkedArray>& other) {
  ARROW_ASSIGN_OR_RAISE(auto cut, zelk::internal::RechunkChunkedArraysConsistently(
                                      {values, cond, other}, 0, false, false));
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (int k = 0; k < cut[0]->num_chunks(); ++k) {
    const auto& kept = static_cast<const arrow::DictionaryArray&>(*cut[0]->chunk(k));
    const auto& replacement = static_cast<const arrow::DictionaryArray&>(*cut[2]->chunk(k));
    ARROW_ASSIGN_OR_RAISE(
        auto chosen, arrow::compute::CallFunction(
                         "if_else", {cut[1]->chunk(k), kept.indices(), replacement.indices()}));
    ARROW_ASSIGN_OR_RAISE(
        auto rebuilt,
        arrow::DictionaryArray::FromArrays(values->type(), chosen.make_array(), kept.dictionary()));
    chunks.push_back(std::move(rebuilt));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), values->type());
}

// Whether the chunks of `a` and `b` (of one dictionary type) share one
// dictionary.
bool ShareCategories(const arrow::ChunkedArray& a, const arrow::ChunkedArray& b) {
  if (!a.type()->Equals(*b.type())) return false;
  arrow::ArrayVector chunks = a.chunks();
  chunks.insert(chunks.end(), b.chunks().begin(), b.chunks().end());
  return zelk::IsIdenticalDictionary(std::make_shared<arrow::ChunkedArray>(chunks, a.type()));
}

// The texts of `values` where `cond` holds (a null condition: false) and the
// number `other` elsewhere, as a dense union of the two (pandas' object
// column of texts and numbers; missing texts stay missing).
Result<std::shared_ptr<arrow::ChunkedArray>> TextsBesideNumber(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& cond, const std::shared_ptr<arrow::Scalar>& other) {
  const int64_t n = values->length();
  if (n > std::numeric_limits<int32_t>::max()) {
    return Status::NotImplemented("where: an object column of more than 2**31 rows");
  }
  std::shared_ptr<arrow::Array> texts, marks;
  if (values->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(texts, arrow::MakeEmptyArray(values->type()));
  } else {
    ARROW_ASSIGN_OR_RAISE(texts, arrow::Concatenate(values->chunks()));
  }
  if (cond->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(marks, arrow::MakeEmptyArray(arrow::boolean()));
  } else {
    ARROW_ASSIGN_OR_RAISE(marks, arrow::Concatenate(cond->chunks()));
  }
  const auto& keep = static_cast<const arrow::BooleanArray&>(*marks);
  arrow::Int8Builder codes;
  arrow::Int32Builder offsets;
  ARROW_RETURN_NOT_OK(codes.Reserve(n));
  ARROW_RETURN_NOT_OK(offsets.Reserve(n));
  for (int64_t i = 0; i < n; ++i) {
    const bool own = keep.IsValid(i) && keep.Value(i);
    codes.UnsafeAppend(own ? 0 : 1);
    offsets.UnsafeAppend(own ? static_cast<int32_t>(i) : 0);
  }
  std::shared_ptr<arrow::Array> code_array, offset_array;
  ARROW_RETURN_NOT_OK(codes.Finish(&code_array));
  ARROW_RETURN_NOT_OK(offsets.Finish(&offset_array));
  ARROW_ASSIGN_OR_RAISE(auto number, arrow::MakeArrayFromScalar(*other, 1));
  ARROW_ASSIGN_OR_RAISE(auto u,
                        arrow::DenseUnionArray::Make(*code_array, *offset_array, {texts, number},
                                                     std::vector<std::string>{"text", "number"}));
  return arrow::ChunkedArray::Make({u});
}

// How a kept/replaced choice is made for one column. `values` and a column
// `cond` or `other` have one length. `null_is_false`: a null condition takes
// the replacement (table operations); otherwise it gives null.
Result<std::shared_ptr<arrow::ChunkedArray>> WhereIfElse(
    const std::shared_ptr<arrow::ChunkedArray>& values, Datum cond, Datum other,
    bool null_is_false) {
  if (cond.type()->id() != arrow::Type::BOOL) {
    return zelk::ValueError("Boolean array expected for the condition");
  }
  const auto& vtype = values->type();
  std::shared_ptr<arrow::ChunkedArray> cond_column;
  if (cond.is_chunked_array()) {
    cond_column = cond.chunked_array();
    // No row takes the replacement: the column stays as it is (pandas).
    if (cond_column->null_count() == 0 &&
        zelk::GetMaskVectorTrueCount(cond) == cond_column->length()) {
      return values;
    }
  } else {
    // A constant condition (false): every row takes the replacement.
    ARROW_ASSIGN_OR_RAISE(cond_column,
                          zelk::MakeChunkedArrayFromScalar(*cond.scalar(), values, true));
  }
  if (null_is_false && cond_column->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::FillNull(cond_column, std::make_shared<arrow::BooleanScalar>(false), true));
    cond_column = filled.chunked_array();
  }
  // A missing replacement (null, or NaN outside float columns) is a null of
  // the values' own type.
  if (other.is_scalar()) {
    const auto& s = *other.scalar();
    bool missing = !s.is_valid;
    if (!missing && arrow::is_floating(*s.type) && !arrow::is_numeric(*vtype)) {
      auto d = s.CastTo(arrow::float64());
      missing = d.ok() && std::isnan(std::static_pointer_cast<arrow::DoubleScalar>(*d)->value);
    }
    if (missing) {
      other = Datum(arrow::MakeNullScalar(vtype));
    }
  }
  const auto otype = other.type();
  Datum v(values);

  if (vtype->id() == arrow::Type::DICTIONARY && other.is_scalar()) {
    return WhereCategorical(values, cond_column, other.scalar());
  }
  if (vtype->id() == arrow::Type::DICTIONARY && other.is_chunked_array() &&
      ShareCategories(*values, *other.chunked_array())) {
    return WhereSameCategories(values, cond_column, other.chunked_array());
  }
  if (vtype->id() == arrow::Type::DICTIONARY && other.is_chunked_array() &&
      zelk::IsIdenticalDictionary(values)) {
    // A column of replacements: chosen by codes among the column's own
    // categories, which stay; a value that is none of them is refused as
    // pandas refuses it.
    ARROW_ASSIGN_OR_RAISE(auto theirs, zelk::CodesAmong(other.chunked_array(), *values));
    ARROW_ASSIGN_OR_RAISE(auto ours, zelk::DictionaryCodes(values));
    ARROW_ASSIGN_OR_RAISE(auto wide, zelk::CastTo(Datum(ours), theirs->type(), true, true));
    ARROW_ASSIGN_OR_RAISE(auto chosen, ArrowIfElse(cond_column, wide, Datum(theirs)));
    return zelk::WithCategoriesOf(chosen, *values);
  }

  // Numeric pairs: the column's type when it holds the replacement, else the
  // common type of pandas (half floats: float64, narrowed back when exact).
  Datum held;
  if (arrow::is_numeric(*vtype) && arrow::is_numeric(*otype) &&
      vtype->id() != arrow::Type::HALF_FLOAT && otype->id() != arrow::Type::HALF_FLOAT) {
    ARROW_ASSIGN_OR_RAISE(held, HeldAs(other, vtype));
    if (held.kind() == Datum::NONE) {
      const auto common = CommonNumericType(vtype, other);
      ARROW_ASSIGN_OR_RAISE(v, zelk::CastTo(v, common, /*safe=*/false, true));
      ARROW_ASSIGN_OR_RAISE(held, zelk::CastTo(other, common, /*safe=*/false, true));
    }
  } else if (vtype->id() == arrow::Type::DURATION && otype->id() == arrow::Type::DURATION) {
    // Another unit is converted to the column's unit first.
    ARROW_ASSIGN_OR_RAISE(held, zelk::CastTo(other, vtype, /*safe=*/true, true));
  } else if (otype->Equals(*vtype)) {
    held = other;
  }
  if (held.kind() != Datum::NONE) {
    const auto& vc = v.chunked_array();
    if (cond_column->null_count() == 0) {
      ARROW_ASSIGN_OR_RAISE(auto own, SelectOwn(vc, cond_column, held));
      if (own != nullptr) return own;
    }
    return ArrowIfElse(cond_column, vc, held);
  }

  if (arrow::is_numeric(*vtype) && arrow::is_numeric(*otype)) {
    if (vtype->id() == arrow::Type::HALF_FLOAT) {
      ARROW_ASSIGN_OR_RAISE(v, zelk::CastTo(v, arrow::float64(), false, true));
    }
    if (otype->id() == arrow::Type::HALF_FLOAT) {
      ARROW_ASSIGN_OR_RAISE(other, zelk::CastTo(other, arrow::float64(), false, true));
    }
    ARROW_ASSIGN_OR_RAISE(auto result, ArrowIfElse(cond_column, v, other));
    if (vtype->id() == arrow::Type::HALF_FLOAT) {
      ARROW_ASSIGN_OR_RAISE(auto candidate, zelk::CastTo(result, arrow::float16(), false, true));
      ARROW_ASSIGN_OR_RAISE(auto back, zelk::CastTo(candidate, result->type(), false, true));
      if (back.chunked_array()->Equals(*result)) return candidate.chunked_array();
    }
    return result;
  }
  // A number in an object text column stays a number: pandas' objects of
  // both kinds, a dense union of the texts and the number.
  if (vtype->id() == arrow::Type::STRING && arrow::is_numeric(*otype) && other.is_scalar()) {
    return TextsBesideNumber(values, cond_column, other.scalar());
  }
  // Everything else by Arrow's own rules.
  auto result = ArrowIfElse(cond_column, values, other);
  if (!result.ok() && result.status().IsNotImplemented()) {
    return Status::NotImplemented("where: a ", vtype->ToString(), " column cannot take a ",
                                  otype->ToString(), " replacement");
  }
  return result;
}

Result<std::shared_ptr<arrow::ChunkedArray>> Chunked(const std::shared_ptr<Column>& column) {
  return column->ToChunkedArray();
}

Result<Datum> ReplacementScalar(const std::shared_ptr<Column>& values,
                                const std::shared_ptr<vondrel::Scalar>& other) {
  if (other == nullptr || !other->is_valid || WritesNA(*values, *other)) {
    return Datum(arrow::MakeNullScalar(values->Type()));
  }
  ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(other));
  ARROW_ASSIGN_OR_RAISE(scalar, AsColumnTemporal(scalar, values->Type()));
  return Datum(scalar);
}

Result<std::shared_ptr<Column>> Where(const std::shared_ptr<Column>& values,
                                      const std::shared_ptr<Column>& cond, const Datum& other,
                                      bool null_is_false) {
  ARROW_ASSIGN_OR_RAISE(auto v, Chunked(values));
  Datum c(std::make_shared<arrow::BooleanScalar>(false));
  if (cond != nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto cc, Chunked(cond));
    if (cc->length() != v->length()) {
      return Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
    }
    c = Datum(cc);
  }
  if (other.is_chunked_array() && other.chunked_array()->length() != v->length()) {
    return Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
  }
  ARROW_ASSIGN_OR_RAISE(auto result, WhereIfElse(v, c, other, null_is_false));
  // Text keeps its own missing values where nothing was filled (a fill is
  // NaN, as pandas fills).
  // An object column without a value holds None.
  const bool untyped = IsNullTypedColumn(*values) && arrow::is_string(*result->type());
  const bool none =
      (untyped || (values->TextNullsAreNone() && result->type()->Equals(*values->Type()))) &&
      result->null_count() <= values->NullCount();
  // pandas' nullable kinds keep them (a fill is NA).
  const bool masked = (values->HoldsMaskedValues() && HasMaskedKind(*result->type())) ||
                      (values->HoldsMaskedCategories() && HasMaskedCategoryKind(*result->type()));
  // A missing replacement makes NumPy integers float64.
  return WithMissingAsPandas(ChunkedArrayColumn::Make(values->Name(), result, none || masked));
}

Result<std::shared_ptr<Column>> WhereWith(const std::shared_ptr<Column>& values,
                                          const std::shared_ptr<Column>& cond,
                                          const std::shared_ptr<Column>& other_column,
                                          const std::shared_ptr<vondrel::Scalar>& other_scalar,
                                          bool null_is_false) {
  Datum other;
  if (other_column != nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto oc, Chunked(other_column));
    other = Datum(oc);
  } else {
    ARROW_ASSIGN_OR_RAISE(other, ReplacementScalar(values, other_scalar));
  }
  return Where(values, cond, other, null_is_false);
}

// The axis: none, or 0.
Status CheckAxis(const std::shared_ptr<vondrel::Scalar>& axis, bool* axis0) {
  *axis0 = false;
  if (axis == nullptr || !axis->is_valid) return Status::OK();
  auto scalar = ToArrow(axis);
  if (scalar.ok() && arrow::is_integer((*scalar)->type->id())) {
    auto cast = (*scalar)->CastTo(arrow::int64());
    if (cast.ok() && std::static_pointer_cast<arrow::Int64Scalar>(*cast)->value == 0) {
      *axis0 = true;
      return Status::OK();
    }
  }
  return zelk::ValueError("axis must be 0 or None");
}

Result<std::shared_ptr<Column>> FindOne(const ColumnVector& columns,
                                        const std::shared_ptr<vondrel::ColumnName>& name,
                                        size_t* count) {
  auto found = FindColumnsByName(columns, name, false);
  *count = found.size();
  return found.empty() ? nullptr : found[0];
}

Status CheckRows(const ColumnVector& aligned, const std::shared_ptr<ZelkTable>& table) {
  if (aligned.empty()) {
    return zelk::ValueError("the condition or replacement has no columns");
  }
  if (aligned[0]->Length() != table->DataColumn(0)->Length()) {
    return zelk::ValueError("NumRows of aligned tables is different to input tables.");
  }
  return Status::OK();
}

std::shared_ptr<ZelkTable> MakeResult(const ColumnVector& data,
                                      const std::shared_ptr<ZelkTable>& table) {
  return ZelkTable::Make(data, table->IndexColumns(), table->ColumnIndexNames(), false, -1);
}

// Where selection shared by both replacement forms: other_table null means
// the scalar `other`.
Result<std::shared_ptr<ZelkTable>> WhereImpl(const std::shared_ptr<ZelkTable>& table,
                                             const std::shared_ptr<ZelkTable>& cond,
                                             const std::shared_ptr<ZelkTable>* other_table,
                                             const std::shared_ptr<vondrel::Scalar>& other,
                                             const std::shared_ptr<vondrel::Scalar>& axis,
                                             bool cond_is_series) {
  if (table->IsEmpty()) return table;
  // A condition or replacement frame is matched by column label; one whose
  // axis has another depth only when its labels are the same as ours, one by
  // one (then it is matched by position).
  bool cond_same = false, other_same = false;
  if (!cond_is_series) {
    ARROW_RETURN_NOT_OK(CheckColumnAxesMatch(*table, *cond, &cond_same));
    cond_same = cond_same && !EqualColumnNames(table->DataColumns(), cond->DataColumns());
  }
  if (other_table != nullptr) {
    ARROW_RETURN_NOT_OK(CheckColumnAxesMatch(*table, **other_table, &other_same));
    other_same =
        other_same && !EqualColumnNames(table->DataColumns(), (*other_table)->DataColumns());
  }
  ARROW_ASSIGN_OR_RAISE(auto conds, alignColumns(table, cond));
  ColumnVector others;
  if (other_table != nullptr) {
    ARROW_ASSIGN_OR_RAISE(others, alignColumns(table, *other_table));
  }
  ARROW_RETURN_NOT_OK(CheckRows(conds, table));
  if (other_table != nullptr) ARROW_RETURN_NOT_OK(CheckRows(others, table));
  bool axis0 = false;
  ARROW_RETURN_NOT_OK(CheckAxis(axis, &axis0));
  const ColumnVector& data = table->DataColumns();
  const bool by_position = other_table != nullptr && axis0;
  if (by_position && others.size() != 1 && others.size() != data.size()) {
    return zelk::ValueError("Number of Columns must be 1 or equal to input table when axis is 0");
  }
  ColumnVector out(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    const auto& column = data[i];
    std::shared_ptr<Column> c;
    size_t cond_matches = 1;
    if (cond_is_series) {
      c = conds[0];
    } else if (cond_same) {
      c = conds[i];
    } else {
      ARROW_ASSIGN_OR_RAISE(c, FindOne(conds, column->Name(), &cond_matches));
    }
    std::shared_ptr<Column> o;
    size_t other_matches = 1;
    if (other_table != nullptr) {
      if (by_position) {
        o = others.size() == 1 ? others[0] : others[i];
      } else if (other_same) {
        o = others[i];
      } else {
        ARROW_ASSIGN_OR_RAISE(o, FindOne(others, column->Name(), &other_matches));
      }
    }
    if (cond_matches > 1 || other_matches > 1) {
      return zelk::ValueError("duplicate labels");
    }
    ARROW_ASSIGN_OR_RAISE(out[i], WhereWith(column, c, o, other, /*null_is_false=*/true));
  }
  return MakeResult(out, table);
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> WhereScalar(const std::shared_ptr<ZelkTable>& table,
                                               const std::shared_ptr<ZelkTable>& cond,
                                               const std::shared_ptr<vondrel::Scalar>& other,
                                               const std::shared_ptr<vondrel::Scalar>& axis,
                                               bool cond_is_series) {
  return WhereImpl(table, cond, nullptr, other, axis, cond_is_series);
}

Result<std::shared_ptr<ZelkTable>> WhereTable(const std::shared_ptr<ZelkTable>& table,
                                              const std::shared_ptr<ZelkTable>& cond,
                                              const std::shared_ptr<ZelkTable>& other,
                                              const std::shared_ptr<vondrel::Scalar>& axis,
                                              bool cond_is_series) {
  return WhereImpl(table, cond, &other, nullptr, axis, cond_is_series);
}

Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& values,
                                            const std::shared_ptr<Column>& cond,
                                            const std::shared_ptr<Column>& other) {
  return WhereWith(values, cond, other, nullptr, /*null_is_false=*/false);
}

Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& values,
                                            const std::shared_ptr<Column>& cond,
                                            const std::shared_ptr<vondrel::Scalar>& other) {
  return WhereWith(values, cond, nullptr, other, /*null_is_false=*/false);
}

TableKernelResult where_scalar(const TableHandle& table, const TableHandle& cond,
                               const std::shared_ptr<vondrel::Scalar>& other,
                               const std::shared_ptr<vondrel::Scalar>& axis,
                               tfrt::Attribute<bool> cond_is_series) {
  ZELKBE_KERNEL_TRACE() << "where_scalar\n";
  auto result = WhereScalar(table.table, cond.table, other, axis, *cond_is_series);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult where_table(const TableHandle& table, const TableHandle& cond,
                              const TableHandle& other,
                              const std::shared_ptr<vondrel::Scalar>& axis,
                              tfrt::Attribute<bool> cond_is_series) {
  ZELKBE_KERNEL_TRACE() << "where_table\n";
  auto result = WhereTable(table.table, cond.table, other.table, axis, *cond_is_series);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

Result<std::shared_ptr<ZelkTable>> SeriesBetween(const std::shared_ptr<ZelkTable>& series,
                                                 const std::shared_ptr<vondrel::Scalar>& lower,
                                                 const std::shared_ptr<vondrel::Scalar>& upper,
                                                 bool left_inclusive, bool right_inclusive) {
  // Several columns of one label (a name repeated in the frame, projected)
  // are the series read as the comparison kernels read it: its first
  // column. Columns of different labels are a frame, which has no range
  // test.
  for (int i = 1; i < series->NumDataColumns(); ++i) {
    if (!series->DataColumn(i)->Name()->Equals(*series->DataColumn(0)->Name(), -1)) {
      return Status::Invalid("between with multiple columns!");
    }
  }
  return RangeCompare(series, lower, upper, left_inclusive, right_inclusive);
}

TableKernelResult between(const TableHandle& table, const std::shared_ptr<vondrel::Scalar>& lower,
                          const std::shared_ptr<vondrel::Scalar>& upper,
                          const std::string& inclusive) {
  ZELKBE_KERNEL_TRACE() << "between\n";
  const bool left = inclusive == "both" || inclusive == "left";
  const bool right = inclusive == "both" || inclusive == "right";
  auto result = SeriesBetween(table.table, lower, upper, left, right);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's where and between (kernels.cc).
void RegisterWhereKernels(KernelList& kernels) {
  kernels.Add("vondrel.between", TFRT_KERNEL(between));
  kernels.Add("vondrel.where.scalar", TFRT_KERNEL(where_scalar));
  kernels.Add("vondrel.where.table", TFRT_KERNEL(where_table));
}

}  // namespace zelkbe
