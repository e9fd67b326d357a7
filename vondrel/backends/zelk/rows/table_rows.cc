// Row selection of tables: filter, slice, take, iloc, shift and diff.
#include "vondrel/backends/zelk/rows/table_rows.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/rows/table_dropna_repeat.h"
#include "vondrel/backends/zelk/rows/table_sort.h"
#include "vondrel/backends/zelk/join/join_index.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;

// ---------------------------------------------------------------------------
// Filter

std::shared_ptr<ZelkTable> WithIndexFreq(const std::shared_ptr<ZelkTable>& table,
                                         std::string freq) {
  // A table with no index column or with several comes back as it is, so callers can pass a
  // multi-level table without checking first. An empty `freq` is a real request: it clears the
  // frequency the index had.
  if (table->IndexColumns().size() != 1) return table;
  const auto& index = table->IndexColumns()[0];
  const auto type = index->Type()->id();
  // Nothing is rebuilt when the frequency already matches, or when the index holds neither
  // timestamps nor durations, as a frequency is set on those two types alone. In both cases the
  // caller gets the same table object back, not a copy.
  if (index->Freq() == freq || (type != arrow::Type::TIMESTAMP && type != arrow::Type::DURATION)) {
    return table;
  }
  // The new table reuses the data columns as they are; the index column alone is replaced. `freq`
  // is moved from here, which is fine because the comparison above was its last other use.
  return ZelkTable::Make(
      table->DataColumns(), {ChunkedArrayColumn::WithFreq(index, std::move(freq))},
      table->ColumnIndexNames(), table->IsMultiLevelRowIndex(), table->NumRows());
}

namespace {

// The frequency of a regular index of `table` that pandas keeps for the rows
// at `positions` (negative ones counted from the end): times the step when
// they are evenly spaced (a single row or none: the same), else none.
arrow::Result<std::string> FreqOfTakenRows(const std::shared_ptr<ZelkTable>& table,
                                           const std::shared_ptr<arrow::ChunkedArray>& positions) {
  // An empty string stands for "no frequency" throughout, so a table without a single regular
  // index leaves before any position is read.
  if (table->IndexColumns().size() != 1 || table->IndexColumns()[0]->Freq().empty()) {
    return std::string();
  }
  const std::string& freq = table->IndexColumns()[0]->Freq();
  // The cast lets positions of any integer width be read as Int64Array below; the static_cast in
  // the loop would be wrong for another type.
  ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(positions, arrow::int64()));
  const int64_t rows = table->NumRows();
  int64_t count = 0, first = 0, previous = 0, step = 0;
  // With 10 rows, positions [1, 3, -5] become 1, 3, 5: the second sets step = 2, the third
  // confirms it, and the frequency is scaled by 2. Positions [1, 3, 4] stop at the third, as 4 - 3
  // is not 2. The state lives outside the chunk loop, so a chunk border does not interrupt the
  // sequence.
  for (const auto& chunk : cast.chunked_array()->chunks()) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      if (values.IsNull(i)) return std::string();
      const int64_t p = values.Value(i) < 0 ? values.Value(i) + rows : values.Value(i);
      if (count == 0) {
        first = p;
      } else if (count == 1) {
        step = p - first;
        // The same row taken twice gives labels that do not advance, so there is no frequency to
        // keep. Checking the first pair is enough: later pairs must equal a step that is already
        // known not to be 0.
        if (step == 0) return std::string();
      } else if (p - previous != step) {
        return std::string();
      }
      previous = p;
      ++count;
    }
  }
  // With fewer than two positions no step was ever measured and `step` is still 0, so scaling by
  // it would be meaningless; the old frequency is returned instead. A descending take such as [4,
  // 2, 0] gives the negative step -2.
  return count < 2 ? freq : ScaleFreq(freq, step);
}

// The frequency of a regular index of `table` that pandas keeps for the rows
// where `mask` is true: the same when they are one run, else none.
std::string FreqOfFilteredRows(const std::shared_ptr<ZelkTable>& table,
                               const arrow::ChunkedArray& mask) {
  // The mask type is tested before the loop because the chunks are cast to BooleanArray unchecked.
  // A mask of another type gives no frequency rather than an error.
  if (table->IndexColumns().size() != 1 || table->IndexColumns()[0]->Freq().empty() ||
      mask.type()->id() != arrow::Type::BOOL) {
    return std::string();
  }
  // Runs of true: 0 before the first, 1 inside it, 2 after it.
  int state = 0;
  for (const auto& chunk : mask.chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      // A null counts as not kept, so it ends a run just as false does. [F, T, T, F] passes
      // through states 0, 1, 1, 2 and keeps the frequency; [T, F, T] reaches state 2 and then
      // meets another true, which loses it. A mask with nothing true stays in state 0 and also
      // keeps it.
      const bool kept = values.IsValid(i) && values.Value(i);
      if (kept && state == 2) return std::string();
      if (kept) state = 1;
      if (!kept && state == 1) state = 2;
    }
  }
  return table->IndexColumns()[0]->Freq();
}

}  // namespace

namespace {

arrow::Result<std::shared_ptr<ZelkTable>> FilterRows(std::shared_ptr<ZelkTable> table,
                                                     std::shared_ptr<arrow::ChunkedArray> mask,
                                                     const zelk::FilterOptions* options) {
  // These are the settings used when the caller passes no options. A given `options` replaces them
  // as a whole, and it is copied, so that switching `with_positions` off further down does not
  // change the caller's struct.
  zelk::FilterOptions flags;
  flags.with_positions = false;
  flags.parallel = true;
  flags.nulls_as_false = false;
  if (options != nullptr) flags = *options;
  // The mask must have one entry per row. The test comes before both filter paths, so neither of
  // them meets a mask of the wrong length.
  if (mask->length() != table->NumRows()) {
    return zelk::ValueError("Item wrong length ", mask->length(), " instead of ", table->NumRows(),
                            ".");
  }
  // This path is for a default index: the index column is not filtered at all, and the numbers of
  // the kept rows become the new index. Keeping rows 1 and 3 gives the labels 1 and 3.
  if (flags.with_positions) {
    ARROW_ASSIGN_OR_RAISE(auto data, ToChunkedArrayVector(table->DataColumns()));
    if (data.empty()) {
      // Only the kept row numbers: filter them alone.
      flags.with_positions = false;
      ARROW_ASSIGN_OR_RAISE(auto index, ToChunkedArrayVector(table->IndexColumns()));
      ARROW_ASSIGN_OR_RAISE(auto kept, zelk::FilterColumns(index, mask, &flags));
      return table->WithChunkedArrays(kept);
    }
    ARROW_ASSIGN_OR_RAISE(auto kept, zelk::FilterColumns(data, mask, &flags));
    // The filter puts the row positions first, while WithChunkedArrays wants the index after the
    // data. Rotating by one turns [positions, a, b] into [a, b, positions]. Without it the
    // positions would land in the first data column.
    std::rotate(kept.begin(), kept.begin() + 1, kept.end());
    return KeepDictionariesOfEmpty(table, table->WithChunkedArrays(kept));
  }
  ARROW_ASSIGN_OR_RAISE(auto all, table->AllColumnsAsChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto kept, zelk::FilterColumns(all, mask, &flags));
  auto result = KeepDictionariesOfEmpty(table, table->WithChunkedArrays(kept));
  // A regular index keeps its frequency for rows that are one run.
  if (!table->IndexColumns().empty() && !table->IndexColumns()[0]->Freq().empty()) {
    // The frequency is judged on the original table and mask, then put on the result. When the
    // kept rows are not one run the empty string is passed on, which clears a frequency the
    // filtered index may still carry.
    return WithIndexFreq(result, FreqOfFilteredRows(table, *mask));
  }
  return result;
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> FilterHelper(std::shared_ptr<ZelkTable> table,
                                                       std::shared_ptr<arrow::ChunkedArray> mask,
                                                       const zelk::FilterOptions* options) {
  // Lent NumPy floats and times still to settle are moved raw, and their NaN
  // and NaT made nulls among the rows kept only: one read of the lent values.
  ColumnVector data = table->DataColumns();
  // `lent` remembers which columns were swapped for their raw values. With columns [int, lent
  // float] it becomes [1], and after filtering column 1 alone has its markers turned into nulls;
  // column 0 is not touched again.
  std::vector<size_t> lent;
  for (size_t i = 0; i < data.size(); ++i) {
    const PendingMissing* pending = PendingOf(*data[i]);
    if (pending == nullptr) continue;
    lent.push_back(i);
    data[i] = ChunkedArrayColumn::Make(data[i]->Name(), pending->raw());
  }
  // With nothing to settle, the table goes straight to the row filter and no column is rebuilt.
  if (lent.empty()) return FilterRows(std::move(table), std::move(mask), options);
  ARROW_ASSIGN_OR_RAISE(auto kept,
                        FilterRows(table->WithDataColumns(data), std::move(mask), options));
  ColumnVector out = kept->DataColumns();
  // Filtering drops rows but leaves the data columns in their order, so the numbers collected
  // before it still point at the same columns in the result.
  for (size_t i : lent) {
    if (i >= out.size()) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, out[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(values, MarkersAsNull(values));
    out[i] = ChunkedArrayColumn::Make(out[i]->Name(), std::move(values));
  }
  return kept->WithDataColumns(out);
}

arrow::Result<std::shared_ptr<ZelkTable>> Filter(std::shared_ptr<ZelkTable> table,
                                                 std::shared_ptr<ZelkTable> mask, bool no_align) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams(
        "Filter", {{"table", tracing::Shape(table)}, {"filter", tracing::Shape(mask)}});
  });
  ARROW_ASSIGN_OR_RAISE(auto column, GetFilterMaskColumn(table, mask, no_align));
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(bool defaultIndex, HasDefaultIndex(table));
  zelk::FilterOptions options;
  // A default index is rebuilt from the kept row positions instead of being filtered as a column.
  // Any other index has labels of its own and must be filtered along with the data.
  options.with_positions = defaultIndex;
  options.parallel = true;
  options.nulls_as_false = false;
  return FilterHelper(table, array, &options);
}

// ---------------------------------------------------------------------------
// Slice

arrow::Result<std::shared_ptr<ZelkTable>> SliceTable(std::shared_ptr<ZelkTable> table,
                                                     int64_t start, int64_t stop,
                                                     int64_t /*step*/) {
  VOND_LOG(3) << "SliceTable: start=" << start << " stop=" << stop << "\n";
  // A negative start is cut to 0 here, not counted from the end; the overload taking a scalar stop
  // resolves such bounds before it calls this one. The length is computed after the cut: start -2
  // and stop 3 give 3 rows, not 5. A stop before the start gives length 0.
  start = std::max<int64_t>(start, 0);
  const int64_t length = std::max<int64_t>(stop - start, 0);
  ARROW_ASSIGN_OR_RAISE(auto data, SliceColumns(table->DataColumns(), start, length));
  ARROW_ASSIGN_OR_RAISE(auto index, SliceColumns(table->IndexColumns(), start, length));
  // (booleans beside missing values stay pandas' objects in rows without one)
  data = KeepPandasKinds(table->DataColumns(), std::move(data));
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(), -1);
}

arrow::Result<std::shared_ptr<ZelkTable>> SliceTable(std::shared_ptr<ZelkTable> table,
                                                     int64_t start,
                                                     const std::shared_ptr<vondrel::Scalar>& stop,
                                                     int64_t step) {
  // Bounds follow Python's slices. With 10 rows, start -3 and no stop become 7 and 10, which is 3
  // rows; start -15 is cut to 0 and start 12 to 10. Start 6 with stop 4 passes through unchanged,
  // and the other overload turns it into no rows.
  const int64_t rows = table->NumRows();
  VOND_LOG(3) << "SliceTable: start=" << start << " stop=" << (stop ? stop->ToString() : "None")
              << " step=" << step << " num_rows=" << rows << "\n";
  if (step != 1) return Status::NotImplemented("slice: step is not 1");
  if (start < 0) start = std::max<int64_t>(start + rows, 0);
  start = std::min(start, rows);
  int64_t end = rows;
  // A null pointer and an invalid scalar both mean "to the end". A valid stop must be an int64
  // scalar, since it is cast to I64Scalar without a further check.
  if (stop != nullptr && stop->is_valid) {
    if (stop->type() != vondrel::Scalar::Type::I64) {
      return Status::NotImplemented("slice: stop must be none or int64");
    }
    end = std::min(static_cast<const vondrel::I64Scalar&>(*stop).value, rows);
  }
  // The cap at `rows` leaves a negative stop as it was, so it can still be counted from the end
  // here: with 10 rows, stop -2 becomes 8 and stop -12 becomes 0.
  if (end < 0) end = std::max<int64_t>(end + rows, 0);
  return SliceTable(table, start, end, 1);
}

// ---------------------------------------------------------------------------
// Scalar by position

arrow::Result<std::shared_ptr<vondrel::Scalar>> ILocScalar(const std::shared_ptr<ZelkTable>& table,
                                                           int64_t position) {
  const int64_t n = table->NumRows();
  // A negative position counts from the end: with 5 rows, -1 reads row 4, while -6 becomes -1 and
  // is refused. On a table without rows no position passes. The range is checked before the column
  // count, so a bad position is an IndexError on a wide table too.
  if (position < 0) position += n;
  if (position < 0 || position >= n) {
    return zelk::IndexError("single positional indexer is out-of-bounds");
  }
  if (table->NumDataColumns() != 1) {
    return Status::NotImplemented("iloc with multiple data column");
  }
  ARROW_ASSIGN_OR_RAISE(auto cell, table->DataColumn(0)->GetScalar(position));
  return ToVondrel(cell);
}

// ---------------------------------------------------------------------------
// Take

namespace {

// int64 row numbers: a negative position p becomes p + rows.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NormalisePositions(
    std::shared_ptr<arrow::ChunkedArray> positions, int64_t rows) {
  ARROW_ASSIGN_OR_RAISE(auto p64, arrow::compute::Cast(positions, arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(auto negative,
                        arrow::compute::CallFunction("less", {p64, arrow::Datum(int64_t{0})}));
  // The sum is computed for all positions and if_else then picks per row: with 5 rows, [-1, 2]
  // gives the sums [4, 7] and the result [4, 2]. Arrow's plain "add" wraps on overflow instead of
  // failing, so a sum that is not picked cannot cause an error.
  ARROW_ASSIGN_OR_RAISE(auto moved, arrow::compute::CallFunction("add", {p64, arrow::Datum(rows)}));
  ARROW_ASSIGN_OR_RAISE(auto result,
                        arrow::compute::CallFunction("if_else", {negative, moved, p64}));
  return result.chunked_array();
}

}  // namespace

namespace {

arrow::Result<std::shared_ptr<ZelkTable>> TakeRowsOfTable(const std::shared_ptr<ZelkTable>& table,
                                                          const std::shared_ptr<ZelkTable>& rowids,
                                                          bool check_boundary, bool check_negative,
                                                          bool ignore_index) {
  if (rowids->NumDataColumns() != 1) {
    return zelk::TypeError("rowids have more than one column!");
  }
  ARROW_ASSIGN_OR_RAISE(auto p, rowids->DataColumn(0)->ToChunkedArray());
  // The type is tested even for an empty column, so empty positions of a float or null type are
  // refused as well.
  if (!arrow::is_integer(p->type()->id())) {
    return zelk::IndexError("positions to take must be integers, not ", p->type()->ToString());
  }
  // Positions are always checked before anything is read: a missing one is
  // refused, one outside the rows is an IndexError.
  if (p->null_count() > 0) {
    return zelk::ValueError("positions to take must not be missing");
  }
  // `check_boundary` false is not trusted: every gather checks its bounds.
  (void)check_boundary;
  // A table without rows is answered here: taking nothing returns the table itself, and any
  // position at all is out of bounds, negative ones included.
  if (table->NumRows() == 0) {
    if (p->length() == 0) return table;
    return zelk::IndexError("indices are out-of-bounds");
  }
  ARROW_ASSIGN_OR_RAISE(bool d, HasDefaultIndex(table));
  if (table->NumDataColumns() > 0) {
    ChunkedArrayVector arrays;
    // The index column is gathered only if its labels must survive. When it is ignored or is the
    // default one, the data columns alone go to the gather.
    if (ignore_index || d) {
      ARROW_ASSIGN_OR_RAISE(arrays, ToChunkedArrayVector(table->DataColumns()));
    } else {
      ARROW_ASSIGN_OR_RAISE(arrays, table->AllColumnsAsChunkedArray());
    }
    // For a default index the gather appends the positions as a last array, which serves as the
    // new index: positions [3, 0] give the labels 3 and 0.
    const bool append = !ignore_index && d;
    ARROW_ASSIGN_OR_RAISE(auto taken,
                          zelk::internal::Take(arrays, p, true, true, check_negative, append));
    // The appended positions have the type and sign the caller gave them. They are converted if
    // negative ones were allowed or if they are not int64: with 5 rows, [-1, 0] must give the
    // labels 4 and 0.
    if (append && (check_negative || taken.back()->type()->id() != arrow::Type::INT64)) {
      // The index holds the rows actually taken: negative positions counted
      // from the end.
      ARROW_ASSIGN_OR_RAISE(taken.back(), NormalisePositions(taken.back(), table->NumRows()));
    }
    if (ignore_index) {
      ColumnVector data = ToColumnVector(taken, table->DataColumns());
      return KeepDictionariesOfEmpty(table,
                                     ZelkTable::Make(data, table->ColumnIndexNames(), false, -1));
    }
    return KeepDictionariesOfEmpty(table, table->WithChunkedArrays(taken));
  }
  // An index-only table: the index itself is gathered, positions checked.
  ARROW_ASSIGN_OR_RAISE(auto indexArrays, ToChunkedArrayVector(table->IndexColumns()));
  ARROW_ASSIGN_OR_RAISE(auto index,
                        zelk::internal::Take(indexArrays, p, true, true, check_negative, false));
  // The gathered index is dropped here; the gather was still needed, as it is what checks the
  // bounds when there is no data column. Three positions give the labels 0, 1 and 2.
  if (ignore_index) {
    auto range = RangeColumn::Make(table->IndexColumns()[0]->Name(), Range{0, p->length(), 1});
    return ZelkTable::Make(table->DataColumns(), {range}, table->ColumnIndexNames(), false, -1);
  }
  return KeepDictionariesOfEmpty(table, table->WithChunkedArrays(index));
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> TakeRows(const std::shared_ptr<ZelkTable>& table,
                                                   const std::shared_ptr<ZelkTable>& lent_rowids,
                                                   bool check_boundary, bool check_negative,
                                                   bool ignore_index) {
  // The positions are checked, then gathered from: read once.
  ARROW_ASSIGN_OR_RAISE(auto rowids, SteadyTable(lent_rowids));
  ARROW_ASSIGN_OR_RAISE(
      auto result, TakeRowsOfTable(table, rowids, check_boundary, check_negative, ignore_index));
  if (ignore_index || table->IndexColumns().size() != 1 ||
      table->IndexColumns()[0]->Freq().empty()) {
    return result;
  }
  // pandas' take keeps a regular index's frequency over evenly spaced rows.
  ARROW_ASSIGN_OR_RAISE(auto p, rowids->DataColumn(0)->ToChunkedArray());
  // This runs after the take has succeeded because FreqOfTakenRows does not check bounds itself;
  // by now the positions are known to be integers within the rows and without nulls.
  ARROW_ASSIGN_OR_RAISE(auto freq, FreqOfTakenRows(table, p));
  return WithIndexFreq(result, std::move(freq));
}

// ---------------------------------------------------------------------------
// Shift and diff

arrow::Result<std::shared_ptr<ZelkTable>> Shift(std::shared_ptr<ZelkTable> table, int64_t periods) {
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->DataColumns()));
  zelk::ShiftOptions options;
  options.periods = periods;
  options.parallel = true;
  ARROW_ASSIGN_OR_RAISE(auto shifted, zelk::Shift(arrays, &options));
  ColumnVector columns = ToColumnVector(shifted, table->DataColumns());
  // pandas shifts text in None: a text column without missing values of its
  // own shows its fills as None (one that held NaN keeps NaN).
  for (size_t i = 0; i < columns.size(); ++i) {
    // The nulls are counted in the source column, because in the shifted one the fills would count
    // too. ["a", "b"] shifted by 1 is [null, "a"]: the source has no null, so the fill shows as
    // None.
    const auto& source = table->DataColumns()[i];
    if (arrow::is_string(*columns[i]->Type()) && !columns[i]->TextNullsAreNone() &&
        source->NullCount() == 0) {
      columns[i] = ChunkedArrayColumn::Make(columns[i]->Name(), shifted[i], true);
    }
  }
  // The rows shifted in are missing: NumPy integers become float64.
  ARROW_ASSIGN_OR_RAISE(columns, WithMissingAsPandas(std::move(columns)));
  // The data moves and the index stays, so each label now stands beside the value from `periods`
  // rows away.
  return table->WithDataColumns(std::move(columns));
}

// Booleans that pandas holds as objects (PandasHoldsObjects). Python's bools
// subtract as the integers they are.
bool ObjectBooleans(const Column& column) {
  // Diff asks this twice about the same input column: before the subtraction, to cast it to
  // integers, and afterwards, to mark the result as objects again.
  return column.Type()->id() == arrow::Type::BOOL && PandasHoldsObjects(column);
}

arrow::Result<std::shared_ptr<ZelkTable>> Diff(std::shared_ptr<ZelkTable> table, int64_t periods) {
  // No rows still change the types (integers to floats, datetimes to
  // timedeltas, booleans to objects), as in pandas.
  if (table->NumDataColumns() == 0) return table;
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->DataColumns()));
  // The distance is taken in unsigned arithmetic because negating the smallest int64 would
  // overflow. For periods -3 it is 3.
  const uint64_t lag = periods < 0 ? 0 - static_cast<uint64_t>(periods) : periods;
  // All columns are checked and cast before anything is computed, so a categorical or text column
  // fails the call without work done on the others.
  for (size_t i = 0; i < arrays.size(); ++i) {
    const auto& column = *table->DataColumns()[i];
    const auto id = arrays[i]->type()->id();
    if (id == arrow::Type::DICTIONARY) {
      return zelk::TypeError(
          "Categorical has no 'diff' method. Convert to a suitable dtype prior to calling "
          "'diff'.");
    }
    // Text subtracts from text nowhere; pandas finds out at the first pair of
    // rows it subtracts.
    if (arrow::is_base_binary_like(id) && static_cast<uint64_t>(arrays[i]->length()) > lag &&
        arrays[i]->null_count() < arrays[i]->length()) {
      // With periods 1, three texts have a pair to subtract and fail, while a single text has none
      // and goes on. A column holding nothing but nulls goes on too.
      return zelk::TypeError("unsupported operand type(s) for -: 'str' and 'str'");
    }
    if (ObjectBooleans(column)) {
      ARROW_ASSIGN_OR_RAISE(auto ints,
                            zelk::CastTo(arrow::Datum(arrays[i]), arrow::int64(), true, true));
      // As int64 the column now falls among the subtracted ones below, where True after False
      // gives 1. It would otherwise be compared like a plain boolean column.
      arrays[i] = ints.chunked_array();
    }
  }
  zelk::ShiftOptions options;
  options.periods = periods;
  options.parallel = true;
  // Booleans are compared with their shifted rows, the rest subtracted.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> booleans, others;
  for (const auto& array : arrays) {
    (array->type()->id() == arrow::Type::BOOL ? booleans : others).push_back(array);
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> shifted, subtracted;
  if (!booleans.empty()) {
    ARROW_ASSIGN_OR_RAISE(shifted, zelk::Shift(booleans, &options));
  }
  if (!others.empty()) {
    ARROW_ASSIGN_OR_RAISE(subtracted, zelk::Diff(others, &options));
  }
  ColumnVector columns;
  // `b` and `o` walk the two lists in step with the columns. [int, bool, float] is split into
  // others [int, float] and booleans [bool], so the float column reads subtracted[1]. Each branch
  // must use up exactly one entry of its list, or later columns get the wrong values.
  size_t b = 0, o = 0;
  for (size_t i = 0; i < arrays.size(); ++i) {
    const auto& input = table->DataColumns()[i];
    // This is the type before any cast: an object boolean is still BOOL here while arrays[i] is
    // already int64. The next test therefore looks at arrays[i], the same type that decided the
    // split.
    const auto id = input->Type()->id();
    if (arrays[i]->type()->id() == arrow::Type::BOOL) {
      // Whether each row differs from the one `periods` before it, missing
      // where either is: NA of pandas' nullable booleans; of NumPy booleans an
      // object column of True, False and NaN (the nulls), also where no row
      // is missing.
      ARROW_ASSIGN_OR_RAISE(
          auto changed, zelk::CallFunction(
                            "xor", {arrow::Datum(booleans[b]), arrow::Datum(shifted[b])}, nullptr));
      ++b;
      // With periods 1, [T, F, F] is compared with [null, T, F] and gives [null, T, F]. If there
      // are no nulls, as with periods 0, the last argument has to mark an unmasked column as
      // objects.
      const bool masked = input->HoldsMaskedValues();
      auto marks = changed.chunked_array();
      columns.push_back(ChunkedArrayColumn::Make(input->Name(), marks, masked,
                                                 !masked && marks->null_count() == 0));
      continue;
    }
    if (ObjectBooleans(*input)) {
      // Python's differences of bools: integers, objects again.
      columns.push_back(ChunkedArrayColumn::Make(input->Name(), subtracted[o++], false, true));
      continue;
    }
    auto column = ChunkedArrayColumn::Make(input->Name(), subtracted[o++]);
    // Nullable columns must be handled before the plain integer types below: a nullable Int8 also
    // has the id INT8 and would otherwise come out as float32.
    if (input->HoldsMaskedValues() && HasMaskedKind(*input->Type())) {
      // pandas' nullable numbers keep their own dtype (Int8 gives Int8).
      if (!column->Type()->Equals(*input->Type())) {
        ARROW_ASSIGN_OR_RAISE(column, AsType(column, input->Type(), false, true));
      }
      columns.push_back(DerivedPandasKind(*input, std::move(column)));
      continue;
    }
    // The two small integer types go to float32 and are tested first, since the general integer
    // test after them would make them float64.
    if (id == arrow::Type::INT8 || id == arrow::Type::INT16) {
      ARROW_ASSIGN_OR_RAISE(column, AsType(column, arrow::float32(), false, true));
    } else if (arrow::is_integer(id) && !input->HoldsMaskedValues()) {
      // A NumPy integer column's differences are float64 in pandas, also
      // where no row lacks its predecessor (no rows, 0 periods), so a later
      // fill keeps them float.
      ARROW_ASSIGN_OR_RAISE(column, AsType(column, arrow::float64(), false, true));
    } else {
      ARROW_ASSIGN_OR_RAISE(column, WithMissingAsPandas(column));
    }
    columns.push_back(std::move(column));
  }
  return table->WithDataColumns(columns);
}

// ---------------------------------------------------------------------------
// Kernels

llvm::Expected<std::pair<TableHandle, tsl::Chain>> filter(const TableHandle& table,
                                                          const TableHandle& mask,
                                                          tfrt::Attribute<bool> no_align) {
  ZELKBE_KERNEL_TRACE() << "filter\n";
  // Both handles are checked here because the functions below use the table pointers without
  // testing them.
  if (table.table == nullptr || mask.table == nullptr)
    return tfrt::MakeStringError("filter: no table");
  auto result = Filter(table.table, mask.table, *no_align);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> slice(
    const TableHandle& table, int64_t start, const std::shared_ptr<vondrel::Scalar>& stop,
    int64_t step) {
  ZELKBE_KERNEL_TRACE() << "slice\n";
  if (table.table == nullptr) return tfrt::MakeStringError("slice: no table");
  // `stop` may be null or invalid, which SliceTable reads as "to the end", so it needs no check in
  // the kernel.
  auto result = SliceTable(table.table, start, stop, step);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

llvm::Expected<std::shared_ptr<vondrel::Scalar>> iloc_scalar(const TableHandle& table,
                                                             int64_t position) {
  ZELKBE_KERNEL_TRACE() << "iloc_scalar\n";
  if (table.table == nullptr) return tfrt::MakeStringError("iloc_scalar: no table");
  auto result = ILocScalar(table.table, position);
  if (!result.ok()) return TranslateError(result.status());
  // Unlike the kernels that give back a table, this one returns the bare value, without a chain.
  return *result;
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> take_rows(const TableHandle& table,
                                                             const TableHandle& rowids,
                                                             tfrt::Attribute<bool> check_boundary,
                                                             tfrt::Attribute<bool> check_negative,
                                                             tfrt::Attribute<bool> ignore_index,
                                                             tfrt::Attribute<bool> /*is_scalar*/) {
  ZELKBE_KERNEL_TRACE() << "take_rows\n";
  if (table.table == nullptr || rowids.table == nullptr) {
    return tfrt::MakeStringError("take_rows: no table");
  }
  auto result =
      TakeRows(table.table, rowids.table, *check_boundary, *check_negative, *ignore_index);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> shift(const TableHandle& table,
                                                         int64_t periods) {
  ZELKBE_KERNEL_TRACE() << "shift\n";
  if (table.table == nullptr) return tfrt::MakeStringError("shift: no table");
  auto result = Shift(table.table, periods);
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> diff(const TableHandle& table, int64_t periods) {
  ZELKBE_KERNEL_TRACE() << "diff\n";
  if (table.table == nullptr) return tfrt::MakeStringError("diff: no table");
  auto result = Diff(table.table, periods);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// pandas' merge of rows that masks select (df[m].merge(...), the filter
// joined into the merge): a masked side (joined on columns) holding lent
// floats or times still to settle is filtered first, as the program reads,
// so that they are moved raw and settled only among the rows kept.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> join_with_mask(
    const TableHandle& left, const TableHandle& right, const std::string& how,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& on,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& left_on,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& right_on,
    const std::optional<std::string>& leftSuffix, const std::optional<std::string>& rightSuffix,
    const std::optional<TableHandle>& leftMask, const std::optional<TableHandle>& rightMask,
    tfrt::Attribute<bool> leftIndex, tfrt::Attribute<bool> leftNoAlign,
    tfrt::Attribute<bool> rightIndex, tfrt::Attribute<bool> rightNoAlign) {
  std::shared_ptr<Column> lm, rm;
  // A side without a mask keeps a null mask column, which is also how filter_first and Join tell
  // that there is nothing to select. The mask is resolved against the whole table, before any row
  // is dropped.
  if (leftMask && left.table && leftMask->table) {
    auto m = GetFilterMaskColumn(left.table, leftMask->table, *leftNoAlign);
    if (!m.ok()) return TranslateError(m.status());
    lm = *m;
  }
  if (rightMask && right.table && rightMask->table) {
    auto m = GetFilterMaskColumn(right.table, rightMask->table, *rightNoAlign);
    if (!m.ok()) return TranslateError(m.status());
    rm = *m;
  }
  std::shared_ptr<ZelkTable> l = left.table, r = right.table;
  auto filter_first = [](std::shared_ptr<ZelkTable>* side, std::shared_ptr<Column>* mask,
                         const std::optional<TableHandle>& mask_table, bool no_align) {
    // A mask column that is not null implies that `mask_table` holds a value, so this test also
    // guards the dereference on the next line.
    if (*mask == nullptr || !HoldsPendingMissing(**side)) return arrow::Status::OK();
    // Once the side is filtered its mask has to go: if 4 of 10 rows are kept, the table has 4 rows
    // but the mask still has 10 entries, and the join would select a second time.
    ARROW_ASSIGN_OR_RAISE(*side, Filter(*side, mask_table->table, no_align));
    *mask = nullptr;
    return arrow::Status::OK();
  };
  // A side joined on its index is not filtered early; it reaches Join whole, together with its
  // mask. The two sides are decided independently.
  if (!*leftIndex) {
    auto status = filter_first(&l, &lm, leftMask, *leftNoAlign);
    if (!status.ok()) return TranslateError(status);
  }
  if (!*rightIndex) {
    auto status = filter_first(&r, &rm, rightMask, *rightNoAlign);
    if (!status.ok()) return TranslateError(status);
  }
  // Each side arrives in one of two forms: already filtered with a null mask, or whole with its
  // mask for Join to apply. `l` and `r` are local pointers, so the tables in the caller's handles
  // are not replaced.
  auto result = Join(l, r, lm, rm, how, on, left_on, right_on, leftSuffix, rightSuffix, *leftIndex,
                     *rightIndex, KernelJoinOptions());
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

// The general kernel set's row selection, sorting, dropna and repeat (kernels.cc).
void RegisterRowKernels(KernelList& kernels) {
  // TFRT_KERNEL derives a kernel's arguments, attributes and results from the C++ signature, so
  // changing a parameter's type or order in a function above also changes what a program must pass
  // under that name.
  kernels.Add("vondrel.diff", TFRT_KERNEL(diff));
  kernels.Add("vondrel.dropna", TFRT_KERNEL(dropna));
  kernels.Add("vondrel.filter", TFRT_KERNEL(filter));
  kernels.Add("vondrel.iloc_scalar", TFRT_KERNEL(iloc_scalar));
  kernels.Add("vondrel.join_with_mask", TFRT_KERNEL(join_with_mask));
  kernels.Add("vondrel.repeat", TFRT_KERNEL(repeat));
  kernels.Add("vondrel.repeat.vector", TFRT_KERNEL(repeat_vector));
  kernels.Add("vondrel.shift", TFRT_KERNEL(shift));
  kernels.Add("vondrel.slice", TFRT_KERNEL(slice));
  kernels.Add("vondrel.sort_index", TFRT_KERNEL(sort_index));
  kernels.Add("vondrel.sort_values", TFRT_KERNEL(sort_values));
  kernels.Add("vondrel.sort_values.head", TFRT_KERNEL(sort_values_head));
  kernels.Add("vondrel.take_rows", TFRT_KERNEL(take_rows));
}

}  // namespace zelkbe
