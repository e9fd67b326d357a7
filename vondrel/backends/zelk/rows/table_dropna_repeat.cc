// dropna and repeat of tables: rows (or columns) dropped by their null
// counts, and rows repeated by counts checked as pandas checks them.
#include "vondrel/backends/zelk/rows/table_dropna_repeat.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>

#include "tfrt/tracing.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/column_reshape.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/rows/table_rows.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "zelk/errors.h"
#include "zelk/lent_memory.h"
#include "zelk/selection/selection.h"

namespace zelkbe {

using arrow::Status;

// ---------------------------------------------------------------------------
// dropna

namespace {

// Turns the axis argument into a number for Dropna, which takes 0 as dropping rows and every other
// result as dropping columns. A null pointer or an invalid scalar gives 0, the row axis. Integers
// are returned as they are; only strings are matched against known names.
arrow::Result<int64_t> AxisNumber(const std::shared_ptr<vondrel::Scalar>& axis) {
  if (axis == nullptr || !axis->is_valid) return 0;
  switch (axis->type()) {
    case vondrel::Scalar::Type::I64:
      return static_cast<const vondrel::I64Scalar&>(*axis).value;
    case vondrel::Scalar::Type::I32:
      return static_cast<const vondrel::I32Scalar&>(*axis).value;
    case vondrel::Scalar::Type::String: {
      const std::string& text = static_cast<const vondrel::StringScalar&>(*axis).value;
      if (text == "index" || text == "rows") return 0;
      if (text == "columns") return 1;
      // An unknown string leaves the switch and ends in the same ValueError as an unsupported
      // scalar type, so both are reported with the axis as the caller gave it.
      break;
    }
    default:
      break;
  }
  return zelk::ValueError("No axis named ", axis->ToString(), " for object type DataFrame");
}

// The validity bits of a column from bit `pos` of `out` on.
arrow::Status CopyValidity(const arrow::ChunkedArray& column, uint8_t* out) {
  // Bit position in `out` where the current chunk starts. The chunks are written back to back, so
  // bit i of the result belongs to row i of the whole column, however the column is chunked.
  int64_t pos = 0;
  for (const auto& chunk : column.chunks()) {
    const int64_t length = chunk->length();
    // Tested first because a chunk without nulls may carry no bitmap at all; its bits are simply
    // set.
    if (chunk->null_count() == 0) {
      arrow::bit_util::SetBitsTo(out, pos, length, true);
    } else if (chunk->null_bitmap_data() == nullptr) {
      arrow::bit_util::SetBitsTo(out, pos, length, false);  // a null-typed chunk
    } else {
      // The chunk may be a slice, so reading starts at its offset in the bitmap while writing
      // starts at `pos`. With an offset of 3 and `pos` 100, source bit 3 lands in bit 100.
      arrow::internal::CopyBitmap(chunk->null_bitmap_data(), chunk->offset(), length, out, pos);
    }
    pos += length;
  }
  return Status::OK();
}

// The keep mask of the rows with at least `need` valid values among the
// tested columns (1 <= need <= their number), computed 64 rows at a time: the
// AND of the validity bitmaps when all must be valid, the OR when one is
// enough, else a per-row count kept as bit planes (a carry-save adder) and
// compared with `need`.
arrow::Result<std::shared_ptr<arrow::Buffer>> ValidityMask(const ColumnVector& tested, int64_t need,
                                                           int64_t n) {
  // Rounded up to whole words: 64 rows take 1 word, 65 rows take 2, no rows take none.
  const int64_t words = (n + 63) / 64;
  const int64_t a = static_cast<int64_t>(tested.size());
  // One buffer reused for all columns. Each load overwrites all n row bits, which is why a column
  // of another length must be refused: a shorter one would leave bits of the column before it, a
  // longer one would write past the end. The bits after row n stay 0.
  std::vector<uint64_t> bits(static_cast<size_t>(words));
  auto load = [&](const std::shared_ptr<Column>& column) -> Status {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (array->length() != n)
      return Status::Invalid("dropna: a column's length is not the table's");
    // The bitmap is filled as bytes but combined as 64-bit words. That works on any byte order,
    // because the steps below act on each bit position alone and the result is copied back as
    // bytes.
    return CopyValidity(*array, reinterpret_cast<uint8_t*>(bits.data()));
  };
  // The start value is the neutral one for the operation that follows: all ones for the AND, all
  // zeros for the OR. The counting branch overwrites every word.
  std::vector<uint64_t> result(static_cast<size_t>(words), need == a ? ~uint64_t{0} : 0);
  if (need == a || need == 1) {
    for (const auto& column : tested) {
      ARROW_RETURN_NOT_OK(load(column));
      for (int64_t w = 0; w < words; ++w) {
        result[w] = need == a ? (result[w] & bits[w]) : (result[w] | bits[w]);
      }
    }
  } else {
    // Enough planes to hold the largest possible count, a. For a = 5 the loop stops at 3 planes,
    // since 2^3 = 8 > 5, so a carry never leaves the highest plane.
    int planes = 1;
    while ((int64_t{1} << planes) <= a) ++planes;
    // count[j][w] holds bit j of the counts of the 64 rows in word w. A row with 5 valid values
    // has its bit set in planes 0 and 2.
    std::vector<std::vector<uint64_t>> count(planes, std::vector<uint64_t>(words, 0));
    for (const auto& column : tested) {
      ARROW_RETURN_NOT_OK(load(column));
      for (int64_t w = 0; w < words; ++w) {
        // Adds 1 to the count of each row whose value is valid, for 64 rows at once. The XOR is
        // the sum bit and the AND the carry into the next plane: a row at count 1 (plane 0 set)
        // clears plane 0 and sets plane 1, giving 2. The loop ends early once no row carries.
        uint64_t carry = bits[w];
        for (int j = 0; j < planes && carry != 0; ++j) {
          const uint64_t plane = count[j][w];
          count[j][w] = plane ^ carry;
          carry = plane & carry;
        }
      }
    }
    // count >= need, from the highest bit down.
    for (int64_t w = 0; w < words; ++w) {
      // `equal` marks the rows whose count matches `need` in all bits looked at so far, `greater`
      // those already known to be above it. Going from the highest bit down, the first differing
      // bit decides.
      uint64_t greater = 0, equal = ~uint64_t{0};
      for (int j = planes - 1; j >= 0; --j) {
        const uint64_t plane = count[j][w];
        // Where `need` has a 1, a row with a 0 falls out of `equal` and is smaller; where it has a
        // 0, a row with a 1 moves to `greater`. For need = 3 (011), count 4 (100) becomes greater
        // at bit 2 and is kept, while count 2 (010) drops out at bit 0.
        if ((need >> j) & 1) {
          equal &= plane;
        } else {
          greater |= equal & plane;
          equal &= ~plane;
        }
      }
      result[w] = greater | equal;
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto keep, arrow::AllocateBitmap(n));
  // The bitmap's size is n bits rounded up to bytes, never more than the words hold, so the copy
  // stays inside `result`. Bits after row n may be left over in the last byte, so readers must
  // limit themselves to n bits.
  std::memcpy(keep->mutable_data(), result.data(), static_cast<size_t>(keep->size()));
  return std::shared_ptr<arrow::Buffer>(std::move(keep));
}

// The rows with at least `need` valid values among the tested columns,
// chosen with one mask. A default index becomes the kept positions.
arrow::Result<std::shared_ptr<ZelkTable>> FilterByValidity(const std::shared_ptr<ZelkTable>& base,
                                                           const ColumnVector& tested, int64_t need,
                                                           bool ignore_index) {
  const int64_t n = base->NumRows();
  ARROW_ASSIGN_OR_RAISE(auto keep, ValidityMask(tested, need, n));
  // Counted before `keep` is moved into the mask. The two extremes skip the filter: all rows kept
  // gives back the same table object, none kept gives an empty slice of it.
  const int64_t kept = arrow::internal::CountSetBits(keep->data(), 0, n);
  if (kept == n) return base;
  if (kept == 0) return SliceTable(base, 0, 0, 1);
  auto mask = std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::BooleanArray>(n, std::move(keep)));
  zelk::FilterOptions options;
  options.parallel = true;
  // The mask is built without a validity bitmap, so it holds no nulls that would need treating as
  // false.
  options.nulls_as_false = false;
  // Here the caller has already removed the index columns from `base`, so only data columns are
  // filtered and the result is made without an index.
  if (ignore_index) {
    ARROW_ASSIGN_OR_RAISE(auto data, ToChunkedArrayVector(base->DataColumns()));
    options.with_positions = false;
    ARROW_ASSIGN_OR_RAISE(auto filtered, zelk::FilterColumns(data, mask, &options));
    return ZelkTable::Make(ToColumnVector(filtered, base->DataColumns()), base->ColumnIndexNames(),
                           false, -1);
  }
  // Positions are asked for only when the index is a default one; any other index is filtered
  // along with the rows.
  ARROW_ASSIGN_OR_RAISE(options.with_positions, HasDefaultIndex(base));
  return FilterHelper(base, mask, &options);
}

// Decides as much as it can from null counts, which need no look at single rows, and calls
// FilterByValidity only when the outcome differs from row to row. Each early return gives `base`,
// not `table`, so ignore_index also takes effect when no row is dropped.
arrow::Result<std::shared_ptr<ZelkTable>> DropnaFromRows(
    std::shared_ptr<ZelkTable> table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& subset, bool is_any, int32_t thresh,
    bool ignore_index) {
  std::shared_ptr<ZelkTable> base = ignore_index ? table->DropIndexColumns() : table;
  const ColumnVector& data = base->DataColumns();

  // The target columns: T of them, A holding nulls (only these are read),
  // F entirely null.
  std::vector<int> targets;
  if (subset.empty()) {
    for (size_t i = 0; i < data.size(); ++i) targets.push_back(static_cast<int>(i));
  } else {
    // Unknown labels are collected rather than refused one at a time, so that a single KeyError
    // names them all.
    std::vector<std::string> missing;
    for (const auto& name : subset) {
      const std::vector<int> found = FindColumnIndicesByName(data, name);
      // A match whose label has another number of levels than the requested name counts as missing
      // too.
      if (found.empty() || data[found[0]]->Name()->NumLevels() != name->NumLevels()) {
        missing.push_back(vondrel::LabelRepr(*name));
        continue;
      }
      // One label may name several columns, and all of them become targets. T therefore counts
      // columns, not labels, and a threshold is measured against that number.
      targets.insert(targets.end(), found.begin(), found.end());
    }
    if (!missing.empty()) {
      std::string text;
      for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
      return zelk::KeyError("[", text, "]");
    }
  }
  const int64_t T = static_cast<int64_t>(targets.size());
  int64_t F = 0;
  ColumnVector with_nulls;
  for (int p : targets) {
    const int64_t nulls = data[p]->NullCount();
    if (nulls == 0) continue;
    with_nulls.push_back(data[p]);
    if (nulls == data[p]->Length()) ++F;
  }
  const int64_t A = static_cast<int64_t>(with_nulls.size());

  // how="all" arrives as a threshold of 1: a row stays if it has at least one valid value. The
  // string is used for the trace only; the decisions below read is_any and thresh.
  const char* how = is_any ? "any" : thresh == 1 ? "all" : "with_threshold";
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams(
        "Dropna", {{"shape", tracing::Shape(base)},
                   {"subset_size", static_cast<int64_t>(subset.size())},
                   {"how", how},
                   {"threshold", thresh},
                   {"full_null_col_count", F},
                   {"target_size", T},
                   {"actual_size", A},
                   {"num_chunks", tracing::NumChunks(base)},
                   {"target_column_null_counts", tracing::NullCounts(with_nulls)}});
  });

  // Whole-table outcomes from the null counts alone.
  if ((is_any && F > 0) || thresh > T) return SliceTable(base, 0, 0, 1);
  // Without nulls nothing goes; with how="all" or a threshold the columns
  // without nulls may reach it alone (how="any" needs every target valid).
  if (A == 0 || (!is_any && thresh > 0 && thresh <= T - A)) return base;
  // The valid values still needed from the columns that hold nulls.
  const int64_t need = is_any ? A : thresh - (T - A);
  // Reached with a threshold of 0 or less, which every row meets. Otherwise `need` lies between 1
  // and A, as ValidityMask requires. With T = 5, A = 4 and thresh = 3, the one column without
  // nulls supplies 1 valid value to every row, so need = 2 from the other four.
  if (need <= 0) return base;
  return FilterByValidity(base, with_nulls, need, ignore_index);
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> Dropna(
    std::shared_ptr<ZelkTable> table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& subset,
    std::shared_ptr<vondrel::Scalar> axis, bool is_any, int32_t thresh, bool ignore_index) {
  ARROW_ASSIGN_OR_RAISE(int64_t axis_number, AxisNumber(axis));
  // Missing label pointers are refused up front because the row path dereferences every label.
  for (const auto& name : subset) {
    if (name == nullptr) return Status::Invalid("dropna: a label is missing");
  }
  if (axis_number == 0) {
    if (table->IsEmpty()) return ignore_index ? table->DropIndexColumns() : table;
    return DropnaFromRows(table, subset, is_any, thresh, ignore_index);
  }
  // Columns, also of no rows: none holds a value, so how="all" (a threshold
  // above 0) drops every one of them, as in pandas.
  std::shared_ptr<ZelkTable> base = ignore_index ? table->DropIndexColumns() : table;
  ColumnVector kept;
  for (const auto& column : base->DataColumns()) {
    const int64_t nulls = column->NullCount();
    // A column stays under how="any" only without nulls, else with at least `thresh` valid values:
    // 10 rows with 8 nulls leave 2, so a threshold of 3 drops it.
    if (is_any ? nulls == 0 : column->Length() - nulls >= thresh) kept.push_back(column);
  }
  // `kept` can be empty, so the row count and the index are taken from `base` and not from the
  // kept columns.
  return ZelkTable::Make(kept, base->IndexColumns(), base->ColumnIndexNames(),
                         base->IsMultiLevelRowIndex(), base->NumRows());
}

// ---------------------------------------------------------------------------
// repeat

namespace {

// Builds the error for a missing count; it counts nothing, unlike the NullCount() of a column.
// This and the next three give the same error texts to single counts, lists and count columns.
Status NullCount() {
  return zelk::TypeError(
      "int() argument must be a string, a bytes-like object or a real number, not "
      "'NoneType'");
}
Status NaNCount() { return zelk::ValueError("cannot convert float NaN to integer"); }
Status InfiniteCount() { return zelk::OverflowError("cannot convert float infinity to integer"); }
Status HugeCount() { return zelk::OverflowError("Python int too large to convert to C long"); }

// A float count truncated toward zero as Python's int() does, refused where
// int() or the conversion to a C long fails.
arrow::Result<int64_t> FloatCount(double value) {
  if (std::isnan(value)) return NaNCount();
  if (std::isinf(value)) return InfiniteCount();
  // Truncation comes before the range test: 2.9 gives 2 and -0.5 gives 0. Negative results such as
  // -1 pass here and are refused by the callers.
  const double t = std::trunc(value);
  // [-2^63, 2^63) holds every int64.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return HugeCount();
  // The cast is defined only because NaN, infinities and values outside int64 have returned above.
  // The upper test uses >= since 2^63 is exactly a double while the largest int64, 2^63 - 1, is
  // not.
  return static_cast<int64_t>(t);
}

// One count of a list: any number kind (booleans count 0 or 1).
arrow::Result<int64_t> ListCount(const vondrel::Scalar& s) {
  using T = vondrel::Scalar::Type;
  if (!s.is_valid) return NullCount();
  switch (s.type()) {
    case T::F32:
      return FloatCount(static_cast<const vondrel::F32Scalar&>(s).value);
    case T::F64:
      return FloatCount(static_cast<const vondrel::F64Scalar&>(s).value);
    case T::I8:
      return static_cast<const vondrel::I8Scalar&>(s).value;
    case T::I16:
      return static_cast<const vondrel::I16Scalar&>(s).value;
    case T::I32:
      return static_cast<const vondrel::I32Scalar&>(s).value;
    case T::I64:
      return static_cast<const vondrel::I64Scalar&>(s).value;
    case T::UI8:
      return static_cast<const vondrel::UI8Scalar&>(s).value;
    case T::UI16:
      return static_cast<const vondrel::UI16Scalar&>(s).value;
    case T::UI32:
      return static_cast<const vondrel::UI32Scalar&>(s).value;
    case T::UI64: {
      const uint64_t v = static_cast<const vondrel::UI64Scalar&>(s).value;
      // Checked before the cast, which would turn a value of 2^63 or more into a negative count
      // and lead to the wrong error.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return HugeCount();
      return static_cast<int64_t>(v);
    }
    case T::Bool:
      return static_cast<const vondrel::BoolScalar&>(s).value ? 1 : 0;
    default:
      return Status::NotImplemented("Repeat: unsupported data type");
  }
}

Status NegativeCounts() { return zelk::ValueError("repeats may not contain negative values."); }

// The per-row counts as int64, refused as pandas refuses them: a missing
// count, NaN, an infinite or too large count, then (when the lengths agree)
// a negative one. Nothing is sized before the counts pass.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CheckedCounts(
    std::shared_ptr<arrow::ChunkedArray> counts, int64_t rows) {
  namespace cp = arrow::compute;
  // Comes before the type tests, so a column with nulls gives the TypeError whatever its type.
  if (counts->null_count() > 0) return NullCount();
  const auto id = counts->type()->id();
  if (arrow::is_floating(id)) {
    ARROW_ASSIGN_OR_RAISE(auto nan, cp::CallFunction("is_nan", {counts}));
    ARROW_ASSIGN_OR_RAISE(auto any_nan, cp::CallFunction("any", {nan}));
    if (any_nan.scalar_as<arrow::BooleanScalar>().value) return NaNCount();
    ARROW_ASSIGN_OR_RAISE(auto inf, cp::CallFunction("is_inf", {counts}));
    ARROW_ASSIGN_OR_RAISE(auto any_inf, cp::CallFunction("any", {inf}));
    if (any_inf.scalar_as<arrow::BooleanScalar>().value) return InfiniteCount();
    // The smallest and largest value are enough: if both truncate into the int64 range, so does
    // everything between them. For an empty column both are null and are skipped.
    ARROW_ASSIGN_OR_RAISE(auto extremes, cp::MinMax(counts));
    const auto& bounds = extremes.scalar_as<arrow::StructScalar>().value;
    for (const auto& bound : bounds) {
      ARROW_ASSIGN_OR_RAISE(auto value, bound->CastTo(arrow::float64()));
      if (value->is_valid) {
        ARROW_RETURN_NOT_OK(
            FloatCount(static_cast<const arrow::DoubleScalar&>(*value).value).status());
      }
    }
    // The unsafe cast is wanted here because a checked one refuses fractions, while 2.7 has to
    // become 2. The range was established just above.
    auto cast = cp::Cast(counts, cp::CastOptions::Unsafe(arrow::int64()));
    if (!cast.ok()) return HugeCount();
    counts = cast->chunked_array();
  } else if (id == arrow::Type::UINT64) {
    // The checked cast fails on any value above 2^63 - 1, and that failure is reported as the
    // overflow error. Other integer widths and booleans pass on in their own type.
    auto cast = cp::Cast(counts, cp::CastOptions::Safe(arrow::int64()));
    if (!cast.ok()) return HugeCount();
    counts = cast->chunked_array();
  } else if (!arrow::is_integer(id) && id != arrow::Type::BOOL) {
    return Status::NotImplemented("Repeat: unsupported data type");
  }
  // Tested after the values, so a NaN in a column of the wrong length is still reported as NaN.
  if (counts->length() != rows) return Status::Invalid("length of column is not same");
  // Unsigned and boolean counts cannot be negative. Float counts are int64 by now, so -0.5 has
  // become 0 and passes, while -1.5 has become -1 and is refused. An empty column is left out
  // because its minimum is null.
  if (arrow::is_signed_integer(counts->type()->id()) && counts->length() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto extremes, cp::MinMax(counts));
    // The result of MinMax is a struct whose field 0 is the minimum and field 1 the maximum.
    const auto& min = *extremes.scalar_as<arrow::StructScalar>().value[0];
    ARROW_ASSIGN_OR_RAISE(auto min64, min.CastTo(arrow::int64()));
    if (static_cast<const arrow::Int64Scalar&>(*min64).value < 0) return NegativeCounts();
  }
  return counts;
}

// Every row repeated by `counts` (an int64 or a checked count column); a
// default index becomes the repeated row positions, under the index's name.
template <typename Counts>
arrow::Result<std::shared_ptr<ZelkTable>> RepeatRows(const std::shared_ptr<ZelkTable>& table,
                                                     const Counts& counts) {
  // No rows repeated: categoricals keep their categories.
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  if (default_index) {
    // With `true` the row positions come back as an extra last column, which takes the place of
    // the old index. Three rows with count 2 get the index 0, 0, 1, 1, 2, 2.
    ARROW_ASSIGN_OR_RAISE(auto columns, RepeatColumns(table->DataColumns(), counts, true));
    columns.back() = columns.back()->Rename(table->IndexColumns()[0]->Name());
    return KeepDictionariesOfEmpty(table, table->WithAllColumns(columns));
  }
  // Index columns go after the data columns, the order in which WithAllColumns takes them back.
  // `all` is a copy, so the table's own column list is not changed.
  ColumnVector all = table->DataColumns();
  all.insert(all.end(), table->IndexColumns().begin(), table->IndexColumns().end());
  ARROW_ASSIGN_OR_RAISE(auto columns, RepeatColumns(all, counts, false));
  return KeepDictionariesOfEmpty(table, table->WithAllColumns(columns));
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> Repeat(
    std::shared_ptr<ZelkTable> table,
    const std::vector<std::shared_ptr<vondrel::Scalar>>& repeats) {
  using T = vondrel::Scalar::Type;
  for (const auto& s : repeats) {
    if (s == nullptr) return Status::Invalid("Repeat: a count is missing");
  }
  // A single count applies to every row, whatever the number of rows, and is passed on as a plain
  // number without building a count column. It bypasses CheckedCounts, so the sign is tested here,
  // with another error text than for a list.
  if (repeats.size() == 1) {
    const vondrel::Scalar& s = *repeats[0];
    // Tested before the switch, so a missing count gives the TypeError and not the error for an
    // unsupported type.
    if (!s.is_valid) return NullCount();
    int64_t count = 0;
    switch (s.type()) {
      case T::F32:
      case T::F64:
      case T::I32:
      case T::I64: {
        ARROW_ASSIGN_OR_RAISE(count, ListCount(s));
        break;
      }
      default:
        return Status::NotImplemented("Repeat: unsupported data type");
    }
    if (count < 0) return zelk::ValueError("negative dimensions are not allowed");
    return RepeatRows(table, count);
  }
  if (repeats.empty()) return Status::NotImplemented("makeArray does not support empty input");
  // Missing, NaN and infinite counts are refused as pandas refuses them,
  // before the list's kinds are compared.
  arrow::Int64Builder builder;
  // Reserving room for all counts is what permits UnsafeAppend below, which does not check the
  // capacity.
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(repeats.size())));
  for (const auto& s : repeats) {
    ARROW_ASSIGN_OR_RAISE(int64_t count, ListCount(*s));
    builder.UnsafeAppend(count);
  }
  // Runs after all counts were converted: an integer 1 with a float NaN reports the NaN, while an
  // integer 1 with a float 2.0 is refused here.
  for (const auto& s : repeats) {
    if (s->type() != repeats[0]->type()) {
      return Status::Invalid("makeArray: input has multiple types");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  // The counts are already int64 without nulls, so what remains to be checked is their number
  // against the rows and their sign.
  ARROW_ASSIGN_OR_RAISE(
      auto counts, CheckedCounts(std::make_shared<arrow::ChunkedArray>(array), table->NumRows()));
  return RepeatRows(table, counts);
}

// Takes the counts from the only data column of a second table, one per row; its index is not
// looked at, so counts and rows pair up by position. Even a column of one value must match the row
// count here, unlike a list of one count.
arrow::Result<std::shared_ptr<ZelkTable>> Repeat(std::shared_ptr<ZelkTable> table,
                                                 std::shared_ptr<ZelkTable> repeats) {
  if (repeats->NumDataColumns() != 1) {
    return Status::Invalid("Repeat: number of columns is not 1: ", repeats->NumDataColumns());
  }
  ARROW_ASSIGN_OR_RAISE(auto lent, repeats->DataColumn(0)->ToChunkedArray());
  // The counts size the output and then fill it: read once.
  ARROW_ASSIGN_OR_RAISE(auto array, zelk::Steady(lent));
  ARROW_ASSIGN_OR_RAISE(auto counts, CheckedCounts(array, table->NumRows()));
  return RepeatRows(table, counts);
}

// ---------------------------------------------------------------------------
// Kernels

TableKernelResult dropna(const TableHandle& table,
                         const std::vector<std::shared_ptr<vondrel::ColumnName>>& subset,
                         const std::shared_ptr<vondrel::Scalar>& axis,
                         tfrt::Attribute<bool> ignore_index, tfrt::Attribute<bool> is_any,
                         tfrt::Attribute<int> thresh) {
  ZELKBE_KERNEL_TRACE() << "dropna_table\n";
  // Dropna dereferences the table without a test of its own, so an empty handle has to stop here.
  if (table.table == nullptr) return tfrt::MakeStringError("dropna: no table");
  auto result = Dropna(table.table, subset, axis, *is_any, *thresh, *ignore_index);
  // Errors inside this code are Arrow statuses; each kernel translates them at this boundary into
  // the error type the runtime expects.
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

TableKernelResult repeat(const TableHandle& table,
                         const std::vector<std::shared_ptr<vondrel::Scalar>>& repeats) {
  ZELKBE_KERNEL_TRACE() << "repeat\n";
  if (table.table == nullptr) return tfrt::MakeStringError("repeat: no table");
  auto result = Repeat(table.table, repeats);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

// Both handles are tested, since Repeat dereferences the count table first and then the table to
// be repeated.
TableKernelResult repeat_vector(const TableHandle& table, const TableHandle& repeats) {
  ZELKBE_KERNEL_TRACE() << "repeat_vector\n";
  if (table.table == nullptr || repeats.table == nullptr) {
    return tfrt::MakeStringError("repeat_vector: no table");
  }
  auto result = Repeat(table.table, repeats.table);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

}  // namespace zelkbe
