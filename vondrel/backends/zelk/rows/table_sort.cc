// Sorting tables by values and by index.
#include "vondrel/backends/zelk/rows/table_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/result_conversion.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/column_reshape.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/rows/table_rows.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "vondrel/values/metadata.h"
#include "zelk/errors.h"
#include "zelk/sort/sort.h"

namespace zelkbe {

using arrow::Status;

namespace {

// The host's None as a key: a single-level name whose one level is the null
// scalar.
bool IsNoneLabel(const vondrel::ColumnName& name) {
  // The leaf test has to come before std::get<0>, which throws when the variant holds another
  // alternative. A null pointer and a scalar marked invalid both count as None, while a name of
  // several levels never does, even if each level is null.
  if (!name.single || name.levels.size() != 1 || !name.levels[0].IsLeaf()) return false;
  const auto& scalar = std::get<0>(name.levels[0].value);
  return scalar == nullptr || !scalar->is_valid;
}

// Turns sorted columns back into a table. `sorted` must hold the data columns first, in the
// table's order, followed by the index columns, because the split is made purely by the data
// column count. With `ignore_index` it must hold data columns only, as both sort functions arrange
// when they build their column list.
std::shared_ptr<ZelkTable> Assemble(const std::shared_ptr<ZelkTable>& table,
                                    const ColumnVector& sorted, bool ignore_index) {
  if (ignore_index) return table->DropIndexColumns()->WithDataColumns(sorted);
  const size_t nd = table->DataColumns().size();
  ColumnVector data(sorted.begin(), sorted.begin() + nd);
  ColumnVector index(sorted.begin() + nd, sorted.end());
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(), -1);
}

// The freq pandas keeps on the sorted rows' index: the original's when the
// rows kept their order; a frame's, negated, when they were reversed (a
// frame takes its rows by a slice when it can, a Series does not); none
// otherwise.
arrow::Result<std::string> FreqOfSortedIndex(const std::shared_ptr<ZelkTable>& table,
                                             const std::shared_ptr<ZelkTable>& sorted,
                                             bool is_series) {
  const ColumnVector& before = table->IndexColumns();
  // A frequency can only carry over from one index column to one index column, so a multi-level
  // index, an index without a frequency or a dropped index ends here with the empty string,
  // meaning none.
  if (before.size() != 1 || before[0]->Freq().empty() || sorted->IndexColumns().size() != 1) {
    return std::string();
  }
  // The decision rests on comparing index values before and after, not on the sort keys, so a sort
  // by a data column that happens to leave the rows in place also keeps the frequency.
  ARROW_ASSIGN_OR_RAISE(bool kept, EqualColumnVectors(before, sorted->IndexColumns()));
  if (kept) return before[0]->Freq();
  if (is_series) return std::string();
  ARROW_ASSIGN_OR_RAISE(auto values, before[0]->ToChunkedArray());
  const int64_t n = values->length();
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(n));
  // Builds the positions n-1 down to 0; for three rows that is 2, 1, 0. UnsafeAppend does no
  // capacity check and relies on the Reserve(n) above.
  for (int64_t i = n - 1; i >= 0; --i) builder.UnsafeAppend(i);
  ARROW_ASSIGN_OR_RAISE(auto reversed_rows, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto reversed,
                        arrow::compute::Take(arrow::Datum(values), arrow::Datum(reversed_rows)));
  ARROW_ASSIGN_OR_RAISE(
      bool backwards,
      EqualColumnVectors({ChunkedArrayColumn::Make(before[0]->Name(), reversed.chunked_array())},
                         sorted->IndexColumns()));
  // For a daily index d1, d2, d3, sorted rows d3, d2, d1 match the reversed copy and get the
  // frequency scaled by -1; an order such as d2, d1, d3 matches neither copy and gets none.
  return backwards ? ScaleFreq(before[0]->Freq(), -1) : std::string();
}

}  // namespace

namespace {

// A key column of numbers without a missing value or a NaN as one
// order-preserving code per row (equal values, -0.0 and 0.0 among them, have
// one code; a descending key's codes are reversed); false when the column is
// of another kind or holds a missing value.
template <typename T>
bool KeyCodes(const arrow::ChunkedArray& key, bool ascending, std::vector<uint64_t>* out) {
  // On a false return `out` may already hold codes from earlier rows or chunks, so the caller must
  // discard it rather than use it as a shorter key.
  out->reserve(static_cast<size_t>(key.length()));
  for (const auto& chunk : key.chunks()) {
    if (chunk->null_count() != 0) return false;
    // Buffer 1 holds the values, and GetValues adds the array's offset, so a sliced chunk is read
    // from its own first row.
    const T* v = chunk->data()->GetValues<T>(1);
    for (int64_t i = 0; i < chunk->length(); ++i) {
      uint64_t code;
      if constexpr (std::is_floating_point_v<T>) {
        // NaN has no place in the numeric order that the codes stand for, so one NaN rejects the
        // whole column.
        if (std::isnan(v[i])) return false;
        // -0.0 and 0.0 compare equal but differ in the sign bit; without this step they would get
        // different codes and break a tie that should fall through to the next key or to row
        // order.
        const double x = v[i] == 0 ? 0.0 : static_cast<double>(v[i]);
        std::memcpy(&code, &x, sizeof(code));
        // Makes the bits of a double compare correctly as an unsigned integer. Negatives are
        // inverted, since a larger magnitude must rank lower; the others get the top bit set,
        // which puts them above all negatives. So -2.0 becomes 0x3FFFFFFFFFFFFFFF, -1.0 becomes
        // 0x400FFFFFFFFFFFFF and 1.0 becomes 0xBFF0000000000000, in rising order.
        code = (code >> 63) != 0 ? ~code : code | (uint64_t{1} << 63);
      } else {
        // Widening to int64 first extends the sign of narrower types; flipping the top bit then
        // moves negatives below the rest in unsigned order: -1 becomes 0x7FFFFFFFFFFFFFFF and 0
        // becomes 0x8000000000000000.
        code = static_cast<uint64_t>(static_cast<int64_t>(v[i])) ^ (uint64_t{1} << 63);
      }
      // Complementing reverses the order of codes but keeps equal codes equal, so a descending key
      // still leaves its ties to the later keys and the row position.
      out->push_back(ascending ? code : ~code);
    }
  }
  return true;
}

// The positions of the first `limit` rows of a stable sort by keys of
// numbers, dates or times without missing values (ties in row order), found
// by a partial sort; null when a key is of another kind (the full sort
// serves it).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TopPositions(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<bool>& ascending, int64_t limit) {
  std::vector<std::vector<uint64_t>> codes(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    bool ok = false;
    // The template argument must match the physical storage of the Arrow type: timestamps and
    // durations are stored as 64-bit integers and share that case. Types not listed, such as
    // strings or 32-bit floats, leave `ok` false.
    switch (keys[k]->type()->id()) {
      case arrow::Type::DOUBLE:
        ok = KeyCodes<double>(*keys[k], ascending[k], &codes[k]);
        break;
      case arrow::Type::INT64:
      case arrow::Type::TIMESTAMP:
      case arrow::Type::DURATION:
        ok = KeyCodes<int64_t>(*keys[k], ascending[k], &codes[k]);
        break;
      case arrow::Type::INT32:
        ok = KeyCodes<int32_t>(*keys[k], ascending[k], &codes[k]);
        break;
      default:
        break;
    }
    // One unsuitable key rejects the whole fast path, because the comparison below needs codes for
    // every key. The null pointer is a successful result, not an error, and the caller must test
    // for it.
    if (!ok) return nullptr;
  }
  // The row count comes from the first key; the comparison indexes every key's codes with the same
  // positions, so all keys must have equal length.
  const int64_t n = keys.empty() ? 0 : keys[0]->length();
  std::vector<int64_t> rows(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = i;
  // Compares key by key, the first difference deciding. The final comparison of row positions is
  // essential: std::partial_sort is not stable, and without it rows with equal keys could come out
  // in any order.
  auto before = [&](int64_t a, int64_t b) {
    for (const auto& c : codes) {
      const uint64_t x = c[static_cast<size_t>(a)];
      const uint64_t y = c[static_cast<size_t>(b)];
      if (x != y) return x < y;
    }
    return a < b;
  };
  // Keeps the middle iterator of the partial sort within the vector when `limit` exceeds the row
  // count.
  const int64_t k = std::min(limit, n);
  // Only the first k entries end up sorted; the rest stay in unspecified order and are not copied.
  // With n = 1000000 and k = 10 this avoids ordering the rows that the caller drops.
  std::partial_sort(rows.begin(), rows.begin() + k, rows.end(), before);
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        arrow::AllocateBuffer(k * static_cast<int64_t>(sizeof(int64_t))));
  std::memcpy(buffer->mutable_data(), rows.data(), static_cast<size_t>(k) * sizeof(int64_t));
  return std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::Int64Array>(k, std::shared_ptr<arrow::Buffer>(std::move(buffer))));
}

// The first `limit` rows of the sort of `columns` by the columns at `keys`:
// the keys are sorted with the row positions as their one value column (the
// same sort, so the same order of ties and missing keys), and only the rows
// kept are gathered.
arrow::Result<std::shared_ptr<ZelkTable>> SortedHead(const std::shared_ptr<ZelkTable>& table,
                                                     const ColumnVector& columns,
                                                     const std::vector<int>& keys,
                                                     const std::vector<bool>& ascending,
                                                     bool na_pos, bool ignore_index,
                                                     int64_t limit) {
  const int64_t rows = table->NumRows();
  ColumnVector key_columns;
  // `keys` are positions in `columns`, not column names, so they must come from the same vector
  // that is passed in here.
  for (int k : keys) key_columns.push_back(columns[static_cast<size_t>(k)]);
  ARROW_ASSIGN_OR_RAISE(auto key_arrays, ToChunkedArrayVector(key_columns));
  // (keys holding NaN as a value go through the full sort, which orders them)
  bool nan_values = false;
  for (const auto& key : key_columns) {
    ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(*key));
    nan_values = nan_values || nan;
  }
  std::shared_ptr<arrow::ChunkedArray> head;
  if (!nan_values) {
    ARROW_ASSIGN_OR_RAISE(head, TopPositions(key_arrays, ascending, limit));
  }
  // Reached both when a key holds NaN values and when TopPositions declined the keys; either way
  // the complete order is computed, but only for the row positions.
  if (head == nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto buffer,
                          arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(int64_t))));
    auto* p = reinterpret_cast<int64_t*>(buffer->mutable_data());
    // The payload of the sort is the row number itself, so after sorting, entry i names the
    // original row that belongs at place i.
    for (int64_t i = 0; i < rows; ++i) p[i] = i;
    auto positions = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::Int64Array>(
        rows, std::shared_ptr<arrow::Buffer>(std::move(buffer))));
    std::vector<arrow::compute::SortOrder> orders;
    for (bool up : ascending) {
      orders.push_back(up ? arrow::compute::SortOrder::Ascending
                          : arrow::compute::SortOrder::Descending);
    }
    // Key arrays and orders are passed by pointer so that they can be adjusted together; this has
    // to happen before both are handed to the sort.
    ARROW_RETURN_NOT_OK(NaNValuesLastInSort(key_columns, &key_arrays, &orders));
    zelk::SortOptions options;
    options.nullPlacement = na_pos ? 1 : 0;
    ARROW_ASSIGN_OR_RAISE(auto sorted,
                          zelk::SortColumns({positions}, key_arrays, orders, &options));
    // The slice assumes that `limit` is not negative and is below the row count, which
    // SortValuesImpl checks before calling.
    head = sorted[0]->Slice(0, limit);
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  ChunkedArrayVector taken;
  taken.reserve(arrays.size());
  for (const auto& a : arrays) {
    // Every column is gathered by the same positions, which keeps the rows intact across data and
    // index columns. The cost of gathering depends on `limit`, not on the table's full length.
    ARROW_ASSIGN_OR_RAISE(auto t, arrow::compute::Take(arrow::Datum(a), arrow::Datum(head)));
    taken.push_back(t.chunked_array());
  }
  const ColumnVector out = ToColumnVector(taken, columns);
  // In this case the caller put only data columns in `columns`, so there is no index part to split
  // off.
  if (ignore_index) {
    return ZelkTable::Make(out, ColumnVector{}, table->ColumnIndexNames(), false, limit)
        ->DropIndexColumns();
  }
  const size_t nd = table->DataColumns().size();
  ColumnVector data(out.begin(), out.begin() + nd);
  ColumnVector index(out.begin() + nd, out.end());
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(), -1);
}

// sort_values; with `limit` of 0 or more only the first `limit` rows (all
// rows when there are no more).
arrow::Result<std::shared_ptr<ZelkTable>> SortValuesImpl(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, bool na_pos, bool is_series, bool ignore_index,
    int64_t limit) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("SortValues", {{"shape", tracing::Shape(table)},
                                                          {"dtypes", tracing::DataTypes(table)},
                                                          {"na_pos", na_pos},
                                                          {"is_series", is_series},
                                                          {"ignore_index", ignore_index},
                                                          {"limit", limit}});
  });
  if (is_series) {
    // A Series is sorted by its own values: it has exactly one data column, one order and no key
    // names. The checks make ascending[0] and key position 0 valid further down.
    if (ascending.size() != 1) {
      return zelk::ValueError("SortValues: When Series, the length of the order must be 1.");
    }
    if (table->NumDataColumns() != 1) {
      return zelk::ValueError("SortValues: When Series, the length of data columns must be 1.");
    }
    if (!by.empty()) {
      return zelk::ValueError("SortValues: When Series, keys must be empty.");
    }
  } else {
    // Without keys a frame comes back unchanged, before the lengths are compared. In the head
    // variant the row limit is still applied, by the slice that follows in SortValuesHead.
    if (by.empty()) return table;
    if (by.size() != ascending.size()) {
      return zelk::ValueError("SortValues: length mismatch among keys and orders");
    }
  }
  // Data columns come first so that position 0 is a Series' values and Assemble and SortedHead can
  // split the result by the data column count. Index columns are included so that they move with
  // their rows and can themselves be named as keys.
  ColumnVector columns = ignore_index
                             ? table->DataColumns()
                             : ConcatColumnVectors(table->DataColumns(), table->IndexColumns());
  std::vector<int> keys;
  if (is_series) {
    keys.push_back(0);
  } else {
    const auto names = MakeColumnNameVector(columns);
    for (const auto& name : by) {
      // The null pointer test must come first, as IsNoneLabel takes a reference. A missing name
      // and a None label give the same KeyError.
      if (name == nullptr || IsNoneLabel(*name)) return zelk::KeyError("None");
      ARROW_ASSIGN_OR_RAISE(
          int position,
          ConvertToArrowResult<int>(vondrel::FindSingleColumnIndexByName(names, name, true)));
      keys.push_back(position);
    }
  }
  // Zero or one row is already in order. This comes after the key lookup, so an unknown key is
  // still reported on an empty table.
  if (table->NumRows() < 2) return Assemble(table, columns, ignore_index);
  // A limit of 0 also takes this path and gives an empty table with its columns. A limit at or
  // above the row count, say 5 for 3 rows, saves nothing and goes to the full sort, as does -1.
  if (limit >= 0 && limit < table->NumRows()) {
    const std::vector<bool> orders = is_series ? std::vector<bool>{ascending[0]} : ascending;
    return SortedHead(table, columns, keys, orders, na_pos, ignore_index, limit);
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns(columns, keys, ascending, na_pos));
  auto result = Assemble(table, sorted, ignore_index);
  if (ignore_index) return result;
  // The frequency can only be settled after sorting, since it depends on how the index rows
  // actually ended up; when the index was dropped there is nothing to settle.
  ARROW_ASSIGN_OR_RAISE(std::string freq, FreqOfSortedIndex(table, result, is_series));
  return freq.empty() ? result : WithIndexFreq(result, std::move(freq));
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> SortValues(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, bool na_pos, bool is_series, bool ignore_index) {
  // The -1 means no limit, so every row is sorted and returned.
  return SortValuesImpl(std::move(table), by, ascending, na_pos, is_series, ignore_index, -1);
}

arrow::Result<std::shared_ptr<ZelkTable>> SortValuesHead(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, bool na_pos, bool is_series, bool ignore_index,
    const std::shared_ptr<vondrel::Scalar>& stop) {
  // Stays -1, a full sort, unless `stop` is a valid 64-bit integer; the cast below is allowed only
  // because the type was checked first.
  int64_t limit = -1;
  if (stop != nullptr && stop->is_valid && stop->type() == vondrel::Scalar::Type::I64) {
    // Every negative stop becomes -1, because it counts from the end and needs all rows sorted.
    // For 10 rows, a stop of -2 sorts everything and the slice below keeps 8, while a stop of 3
    // gives a limit of 3.
    limit = std::max<int64_t>(static_cast<const vondrel::I64Scalar&>(*stop).value, -1);
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortValuesImpl(std::move(table), by, ascending, na_pos,
                                                    is_series, ignore_index, limit));
  // The slice as it was written (the rows beyond `limit` are already gone).
  return SliceTable(sorted, 0, stop, 1);
}

namespace {

// Whether a categorical index's codes, a missing value's as -1, already run
// in the order `order` (non-decreasing ascending, non-increasing descending):
// pandas then leaves such an index as it is, its missing values first when
// ascending.
arrow::Result<bool> CodesAlreadyInOrder(const Column& index, arrow::compute::SortOrder order) {
  // Applies only to dictionary columns with missing values. False does not mean unsorted, only
  // that the caller should go on to the normal sort.
  if (index.Type()->id() != arrow::Type::DICTIONARY || index.NullCount() == 0) return false;
  ARROW_ASSIGN_OR_RAISE(auto values, index.ToChunkedArray());
  // `last` and `first` live outside the chunk loop so that the order is also checked across chunk
  // borders.
  int64_t last = 0;
  bool first = true;
  const bool up = order == arrow::compute::SortOrder::Ascending;
  for (const auto& chunk : values->chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    // (chunks of other categories: their codes do not compare)
    const auto& head = static_cast<const arrow::DictionaryArray&>(*values->chunk(0));
    if (!dict.dictionary()->Equals(*head.dictionary())) return false;
    // Dictionary indices can have different integer widths; casting to int64 lets one loop read
    // them all and leaves room for -1.
    ARROW_ASSIGN_OR_RAISE(auto wide, arrow::compute::Cast(dict.indices(), arrow::int64()));
    const auto& codes = static_cast<const arrow::Int64Array&>(*wide.make_array());
    for (int64_t i = 0; i < codes.length(); ++i) {
      // Valid codes start at 0, so -1 puts a missing value below every category. Codes [missing,
      // 0, 2] read as -1, 0, 2 and are in ascending order; [0, missing] reads as 0, -1 and passes
      // only for a descending sort.
      const int64_t code = dict.IsNull(i) ? -1 : codes.Value(i);
      if (!first && (up ? code < last : code > last)) return false;
      last = code;
      first = false;
    }
  }
  return true;
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> SortIndex(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& ascending, bool na_pos,
    bool is_series, bool ignore_index) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("SortIndex", {{"shape", tracing::Shape(table)},
                                                         {"dtypes", tracing::DataTypes(table)},
                                                         {"na_pos", na_pos},
                                                         {"is_series", is_series},
                                                         {"ignore_index", ignore_index}});
  });
  if (is_series && table->NumDataColumns() != 1) {
    return zelk::ValueError("SortValues: When Series, the length of data columns must be 1.");
  }
  // A null pointer or a scalar that is not a Bool reads as false, which means descending.
  auto flag = [](const std::shared_ptr<vondrel::Scalar>& s) {
    return s != nullptr && s->type() == vondrel::Scalar::Type::Bool &&
           static_cast<const vondrel::BoolScalar&>(*s).value;
  };
  const auto& index = table->IndexColumns();
  std::vector<arrow::compute::SortOrder> orders;
  size_t count = index.size();
  // With a list, only as many leading index levels become keys as there are flags: three levels
  // with two flags sort by the first two. Surplus flags are ignored, while a single scalar applies
  // to every level.
  if (!ascending.isScalar) count = std::min(count, ascending.values.size());
  for (size_t i = 0; i < count; ++i) {
    const bool up = ascending.isScalar ? (!ascending.values.empty() && flag(ascending.values[0]))
                                       : flag(ascending.values[i]);
    orders.push_back(up ? arrow::compute::SortOrder::Ascending
                        : arrow::compute::SortOrder::Descending);
  }
  if (!ascending.isScalar && ascending.values.empty()) {
    // pandas reads an empty list as false on a single level (a descending
    // sort) and finds no sort key on several levels.
    if (index.size() > 1) {
      return zelk::TypeError("need sequence of keys with len > 0 in lexsort");
    }
    // The loop above added no orders for an empty list, so both the count and the orders are
    // rebuilt here; at most one level is left at this point.
    count = index.size();
    orders.assign(count, arrow::compute::SortOrder::Descending);
  }
  ColumnVector values =
      ignore_index ? table->DataColumns() : ConcatColumnVectors(table->DataColumns(), index);
  // A count of 0 here means that the table has no index columns and so no key; the rows keep their
  // order. From here on orders[0] exists.
  if (table->NumRows() < 2 || count == 0) return Assemble(table, values, ignore_index);
  if (index.size() == 1 && count == 1) {
    // This test runs before `na_pos` is used, so an index whose codes are already in order keeps
    // its missing values where they are, whatever `na_pos` says.
    ARROW_ASSIGN_OR_RAISE(bool kept, CodesAlreadyInOrder(*index[0], orders[0]));
    if (kept) return Assemble(table, values, ignore_index);
  }
  // A regular datetime or timedelta index is strictly monotonic: sorted, it
  // keeps its order or is reversed, and pandas keeps its frequency (reversed).
  std::string freq;
  if (!ignore_index && index.size() == 1 && !index[0]->Freq().empty()) {
    const bool up = orders[0] == arrow::compute::SortOrder::Ascending;
    const bool increasing = FreqMultiple(index[0]->Freq()) > 0;
    // The sign of the multiple gives the index's present direction. Sorting a rising index
    // ascending keeps the frequency; sorting it descending reverses the rows, so a multiple of 2
    // becomes -2. A falling index sorted descending is again kept as it is.
    freq = up == increasing ? index[0]->Freq() : ScaleFreq(index[0]->Freq(), -1);
  }
  // The index columns serve twice: here as keys, and, unless the index is ignored, also among
  // `values`, since the sort returns only its value columns.
  ColumnVector keyColumns(index.begin(), index.begin() + count);
  ARROW_ASSIGN_OR_RAISE(auto valueArrays, ToChunkedArrayVector(values));
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, ToChunkedArrayVector(keyColumns));
  // May alter the orders through the pointer, so the frequency above is worked out first, from the
  // orders as the caller asked for them.
  ARROW_RETURN_NOT_OK(NaNValuesLastInSort(keyColumns, &keyArrays, &orders));
  zelk::SortOptions options;
  options.nullPlacement = na_pos ? 1 : 0;
  ARROW_ASSIGN_OR_RAISE(auto sorted, zelk::SortColumns(valueArrays, keyArrays, orders, &options));
  auto result = Assemble(table, ToColumnVector(sorted, values), ignore_index);
  return freq.empty() ? result : WithIndexFreq(result, std::move(freq));
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> sort_values(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, tfrt::Attribute<bool> ignore_index,
    tfrt::Attribute<bool> is_series, tfrt::Attribute<bool> na_pos,
    tfrt::Attribute<bool> /*stable*/) {
  ZELKBE_KERNEL_TRACE() << "sort_values\n";
  // The handle may hold no table, and SortValues dereferences it at once, so this is reported as
  // an error here.
  if (table.table == nullptr) return tfrt::MakeStringError("sort_values: no table");
  // The attributes arrive in a different order from the one SortValues takes. All three are bools,
  // so the compiler would not notice a swap.
  auto result = SortValues(table.table, by, ascending, *na_pos, *is_series, *ignore_index);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> sort_values_head(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, const std::shared_ptr<vondrel::Scalar>& stop,
    tfrt::Attribute<bool> ignore_index, tfrt::Attribute<bool> is_series,
    tfrt::Attribute<bool> na_pos, tfrt::Attribute<bool> /*stable*/) {
  ZELKBE_KERNEL_TRACE() << "sort_values_head\n";
  if (table.table == nullptr) return tfrt::MakeStringError("sort_values.head: no table");
  auto result =
      SortValuesHead(table.table, by, ascending, *na_pos, *is_series, *ignore_index, stop);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> sort_index(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& ascending,
    tfrt::Attribute<bool> ignore_index, tfrt::Attribute<bool> is_series,
    tfrt::Attribute<bool> na_pos, tfrt::Attribute<bool> /*stable*/) {
  ZELKBE_KERNEL_TRACE() << "sort_index\n";
  if (table.table == nullptr) return tfrt::MakeStringError("sort_index: no table");
  // Here too the order of the three flags differs from the kernel's own parameters: `na_pos`
  // first, `ignore_index` last.
  auto result = SortIndex(table.table, ascending, *na_pos, *is_series, *ignore_index);
  // Arrow statuses stop at the kernel boundary: a failure is translated to an llvm::Error, and
  // only a successful result may be dereferenced below.
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

}  // namespace zelkbe
