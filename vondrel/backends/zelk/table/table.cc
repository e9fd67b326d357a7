/*
 * Builds the backend's immutable tables, derives new ones from old ones and compares or repairs
 * their columns and indexes. The factories all end in the main Make, which settles the row count,
 * supplies a default index and fixes the multi-level flag, so later code can rely on at least one
 * index column. Flat column lists run data first, then index, and the With methods split them
 * again by position. The free functions work through the accessors and rebuild through Make, and
 * several return the very same table when nothing changed.
 */
#include "vondrel/backends/zelk/table/table.h"

#include <iomanip>
#include <sstream>

#include <arrow/api.h>

#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/values/metadata.h"

namespace zelkbe {

using arrow::Result;
using arrow::Status;
using vondrel::ColumnName;

namespace {

// The stop is exclusive: 3 rows give [0, 3) step 1, the labels 0, 1, 2. HasDefaultIndex looks for
// exactly these bounds, so the two must change together.
std::shared_ptr<Column> DefaultIndex(int64_t num_rows) {
  return RangeColumn::Make(Range{0, num_rows, 1});
}

// `type` matters only when `range_index` is false, since a range column has no type to choose.
Result<std::shared_ptr<Column>> makeIndexForEmptyTable(bool range_index,
                                                       std::shared_ptr<arrow::DataType> type) {
  if (range_index) return RangeColumn::Make(Range{0, 0, 1});
  return ChunkedArrayColumn::MakeEmpty(ColumnName::None(), std::move(type));
}

}  // namespace

// Stores what it is given without checks. It is public so that std::make_shared can reach it,
// while the private Token keeps callers outside the class on the Make path.
ZelkTable::ZelkTable(Token, ColumnVector data, ColumnVector index,
                     std::shared_ptr<ColumnName> column_index_names, bool multi_level_row_index,
                     int64_t num_rows)
    : data_(std::move(data)),
      index_(std::move(index)),
      column_index_names_(std::move(column_index_names)),
      multi_level_row_index_(multi_level_row_index),
      num_rows_(num_rows) {}

std::shared_ptr<ZelkTable> ZelkTable::Make(const ColumnVector& data, const ColumnVector& index,
                                           const std::shared_ptr<ColumnName>& column_index_names,
                                           bool multi_level_row_index, int64_t num_rows) {
  if (num_rows < 0) {
    // The index goes first because it defines the rows even when there are no data columns. With
    // -1, no index and a first data column of 5 values, the count is 5 and the index below becomes
    // [0, 5).
    num_rows = !index.empty() ? index[0]->Length() : !data.empty() ? data[0]->Length() : 0;
  }
  if (index.empty()) {
    return std::make_shared<ZelkTable>(Token{}, data, ColumnVector{DefaultIndex(num_rows)},
                                       column_index_names, multi_level_row_index, num_rows);
  }
  // The caller's flag can only be raised here: one index column may still be marked multi-level,
  // but two or more can't be marked single.
  return std::make_shared<ZelkTable>(Token{}, data, index, column_index_names,
                                     multi_level_row_index || index.size() > 1, num_rows);
}

std::shared_ptr<ZelkTable> ZelkTable::Make(const ColumnVector& data,
                                           const std::shared_ptr<ColumnName>& column_index_names,
                                           bool multi_level_row_index, int64_t num_rows) {
  // The explicit empty ColumnVector selects the overload that takes an index, which then adds the
  // default one.
  return Make(data, ColumnVector{}, column_index_names, multi_level_row_index, num_rows);
}

std::shared_ptr<ZelkTable> ZelkTable::Make(const ColumnVector& data) {
  // Without data columns: the unnamed single-level axis.
  const auto& first = data.empty() ? nullptr : data[0]->Name();
  // The first data column stands for all of them; the level counts of the others are not looked
  // at. A null name counts as one plain level, just like having no columns.
  const int levels = first ? first->NumLevels() : 1;
  const bool multi = first ? !first->single : false;
  return Make(data, ColumnName::MakeDefaultColumnNames(levels, multi), false, -1);
}

Result<std::shared_ptr<ZelkTable>> ZelkTable::MakeEmpty(bool range_index, int levels) {
  ARROW_ASSIGN_OR_RAISE(auto index, makeIndexForEmptyTable(range_index, arrow::null()));
  // The row count of -1 resolves to the length of the empty index column, which is 0.
  return Make(ColumnVector{}, ColumnVector{index},
              ColumnName::MakeDefaultColumnNames(levels, false), false, -1);
}

Result<std::shared_ptr<ZelkTable>> ZelkTable::MakeEmpty(std::shared_ptr<arrow::DataType> type,
                                                        bool range_index,
                                                        std::shared_ptr<arrow::DataType> index_type,
                                                        std::shared_ptr<ColumnName> name) {
  if (!name) name = ColumnName::None();
  // The level count must be read before `name` is moved into the data column on the next line;
  // afterwards the pointer is null.
  const int levels = name->NumLevels();
  ARROW_ASSIGN_OR_RAISE(auto data, ChunkedArrayColumn::MakeEmpty(std::move(name), std::move(type)));
  ARROW_ASSIGN_OR_RAISE(auto index, makeIndexForEmptyTable(range_index, std::move(index_type)));
  return Make(ColumnVector{data}, ColumnVector{index},
              ColumnName::MakeDefaultColumnNames(levels, false), false, -1);
}

// A table can have rows and still be empty: with an index of 5 labels and no data columns
// NumRows() is 5, yet this is true. Code that cares about rows alone has to test NumRows().
bool ZelkTable::IsEmpty() const { return num_rows_ == 0 || data_.empty(); }

Result<ChunkedArrayVector> ZelkTable::AllColumnsAsChunkedArray() const {
  // This order, data then index, is the layout WithChunkedArrays expects, so a kernel may
  // transform the arrays one for one and hand them back.
  return ToChunkedArrayVector(ConcatColumnVectors(data_, index_));
}

std::shared_ptr<ZelkTable> ZelkTable::DropIndexColumns() const {
  auto index = DefaultIndex(num_rows_);
  const int64_t rows = index->Length();
  // The row count is passed on rather than derived, and the flag is reset because a single default
  // level remains.
  return Make(data_, ColumnVector{std::move(index)}, column_index_names_, false, rows);
}

std::shared_ptr<ZelkTable> ZelkTable::WithDataColumns(const ColumnVector& data) const {
  // The old row count is kept without looking at the new columns, so they must have this table's
  // length. Use WithAllColumns when the number of rows changes.
  return Make(data, index_, column_index_names_, multi_level_row_index_, num_rows_);
}

std::shared_ptr<ZelkTable> ZelkTable::WithChunkedArrays(const ChunkedArrayVector& arrays) const {
  // Position alone decides the role of an array. With 3 data columns and 1 index column, four
  // arrays split into 3 and 1; if only three come, the index part is empty and Make supplies the
  // default index.
  const size_t n = std::min(data_.size(), arrays.size());
  ChunkedArrayVector data(arrays.begin(), arrays.begin() + n);
  ChunkedArrayVector index(arrays.begin() + n, arrays.end());
  // Names come from the old columns at the same positions. The count of -1 makes Make measure the
  // new columns, as a filter may have changed the length.
  return Make(ToColumnVector(data, data_), ToColumnVector(index, index_), column_index_names_,
              multi_level_row_index_, -1);
}

std::shared_ptr<ZelkTable> ZelkTable::WithAllColumns(const ColumnVector& columns) const {
  // The split uses this table's data column count, so the list must still hold every data column.
  // From d0, d1 and index i0, passing only d0 and i0 would make both of them data and give the
  // table a default index.
  const size_t n = std::min(data_.size(), columns.size());
  ColumnVector data(columns.begin(), columns.begin() + n);
  ColumnVector index(columns.begin() + n, columns.end());
  return Make(data, index, column_index_names_, multi_level_row_index_, -1);
}

arrow::Result<std::shared_ptr<ZelkTable>> SteadyColumns(const std::shared_ptr<ZelkTable>& table,
                                                        const std::vector<int>& data, bool index) {
  if (table == nullptr) return table;
  ColumnVector data_columns = table->DataColumns();
  ColumnVector index_columns = table->IndexColumns();
  bool changed = false;
  // Replaces one column in the local copies, leaving the table's own vectors alone. A change is
  // recognised by pointer, which relies on SteadyColumn handing back the same column when it has
  // nothing to do. The comparison has to come before `out` is moved away.
  auto steady = [&changed](std::shared_ptr<Column>& column) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto out, SteadyColumn(column));
    changed = changed || out != column;
    column = std::move(out);
    return arrow::Status::OK();
  };
  for (int p : data) {
    if (p >= 0 && p < static_cast<int>(data_columns.size())) {
      // A position listed twice is harmless: the second pass works on the column that the first
      // one put there.
      ARROW_RETURN_NOT_OK(steady(data_columns[static_cast<size_t>(p)]));
    }
  }
  if (index) {
    for (auto& column : index_columns) ARROW_RETURN_NOT_OK(steady(column));
  }
  // Returning the same pointer avoids a rebuild and lets callers detect "unchanged" by comparing
  // pointers.
  if (!changed) return table;
  return ZelkTable::Make(data_columns, index_columns, table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

arrow::Result<std::shared_ptr<ZelkTable>> SteadyTable(const std::shared_ptr<ZelkTable>& table) {
  if (table == nullptr) return table;
  std::vector<int> all(static_cast<size_t>(table->NumDataColumns()));
  // Lists the positions 0 to NumDataColumns() - 1, so that SteadyColumns does all the work.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return SteadyColumns(table, all, true);
}

std::string ZelkTable::ToString(int64_t max_rows) const {
  std::ostringstream os;
  // The display puts the index first, the reverse of AllColumnsAsChunkedArray, so these positions
  // must not be used with the With methods.
  const ColumnVector shown = ConcatColumnVectors(index_, data_);
  // The width applies only to the next item written, so it is set again for each cell. It is a
  // minimum: longer text is not cut and pushes the rest of the line to the right.
  auto cell = [&os](const std::string& text) { os << std::setw(8) << text; };
  for (size_t i = 0; i < index_.size(); ++i) cell("(index)");
  for (size_t i = 0; i < data_.size(); ++i) cell("(data)");
  os << "\n";
  // The last shown column sets the number of name levels: the last data column, or the last index
  // column when there is no data.
  const int levels = shown.empty() ? 0 : shown.back()->Name()->NumLevels();
  for (int level = 0; level < levels; ++level) {
    for (const auto& column : shown) {
      const auto& name = column->Name();
      if (name->NumLevels() <= level) continue;
      const auto& element = name->levels[level];
      cell(element.IsLeaf() && element.leaf() ? element.leaf()->ToString() : "");
    }
  }
  os << "\n";
  for (const auto& column : shown) cell(column->Type()->ToString());
  os << "\n";
  const int64_t rows = max_rows >= 0 && max_rows < num_rows_ ? max_rows : num_rows_;
  // Range columns are materialised here. If that fails the header still prints and the row cells
  // are left out, so a debugging print never turns into an error.
  auto arrays = ToChunkedArrayVector(shown);
  for (int64_t r = 0; r < rows; ++r) {
    if (arrays.ok()) {
      for (const auto& array : *arrays) {
        if (r >= array->length()) continue;
        auto scalar = array->GetScalar(r);
        if (scalar.ok()) cell((*scalar)->ToString());
      }
    }
    // The test is against the table's row count, not the printed count. With 5 rows and `max_rows`
    // 2, both printed rows end in a newline, which leaves a blank line before the axis names.
    if (r + 1 < num_rows_) os << "\n";
  }
  os << "\ncolumnIndexNames\n"
     << (column_index_names_ ? column_index_names_->ToString() : std::string()) << "\n";
  return os.str();
}

// ---------------------------------------------------------------------------

Result<bool> HasDefaultIndex(const std::shared_ptr<ZelkTable>& table) {
  auto range = GetSingleRangeColumn(table->IndexColumns());
  if (!range) return false;
  const Range& r = range->GetRange();
  // All three bounds must match. A range of [0, 4) step 2 over 2 rows has the right length but
  // labels 0 and 2, so it is not the default.
  return r.start == 0 && r.stop == table->NumRows() && r.step == 1;
}

std::shared_ptr<vondrel::Metadata> MakeMetadata(const std::shared_ptr<ZelkTable>& table) {
  auto describe = [](const ColumnVector& columns) {
    std::vector<std::shared_ptr<vondrel::ColumnMetadata>> out;
    out.reserve(columns.size());
    for (const auto& column : columns) {
      out.push_back(std::make_shared<vondrel::ColumnMetadata>(column->Name()));
    }
    return out;
  };
  return std::make_shared<vondrel::Metadata>(
      describe(table->DataColumns()), describe(table->IndexColumns()), table->ColumnIndexNames(),
      table->IsMultiLevelRowIndex());
}

ColumnVector FindColumnsByName(const std::shared_ptr<ZelkTable>& table,
                               std::shared_ptr<ColumnName> name, bool full_match) {
  // A name found among both the data and the index columns yields both, with the data match in
  // front.
  return ConcatColumnVectors(FindColumnsByName(table->DataColumns(), name, full_match),
                             FindColumnsByName(table->IndexColumns(), name, full_match));
}

Result<bool> CheckIndexByPosition(const std::vector<std::shared_ptr<ZelkTable>>& tables) {
  // Starting at 1 makes an empty list and a single table count as equal, and keeps tables[0] from
  // being read when there is none. The first difference ends the search.
  for (size_t i = 1; i < tables.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(bool equal,
                          EqualColumnVectors(tables[i]->IndexColumns(), tables[0]->IndexColumns()));
    if (!equal) return false;
  }
  return true;
}

Result<bool> CheckSingleIndexColumn(const std::shared_ptr<ZelkTable>& a,
                                    const std::shared_ptr<ZelkTable>& b) {
  auto ra = GetSingleRangeColumn(a->IndexColumns());
  auto rb = GetSingleRangeColumn(b->IndexColumns());
  if (ra && rb) {
    const Range& x = ra->GetRange();
    const Range& y = rb->GetRange();
    // Different bounds prove nothing, so they do not return false: [0, 3) step 2 and [0, 4) step 2
    // both hold 0 and 2. Such pairs go on to the comparison by value.
    if (x.start == y.start && x.stop == y.stop && x.step == y.step) return true;
  }
  if (a->IndexColumns().size() != 1 || b->IndexColumns().size() != 1) return false;
  ARROW_ASSIGN_OR_RAISE(auto x, a->IndexColumns()[0]->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto y, b->IndexColumns()[0]->ToChunkedArray());
  // Chunk boundaries do not matter to this comparison, but types do: the same labels as int32 and
  // int64 are unequal.
  return x->Equals(*y);
}

Result<ChunkedArrayVector> SelectChunkedArrayVector(const ChunkedArrayVector& arrays,
                                                    const std::vector<int>& positions) {
  ChunkedArrayVector out;
  out.reserve(positions.size());
  for (int p : positions) {
    // One bad position fails the whole selection. Repeated positions are allowed and share the
    // same array.
    if (p < 0 || static_cast<size_t>(p) >= arrays.size()) {
      return Status::Invalid("Invalid column index ", p, " to select columns.");
    }
    out.push_back(arrays[p]);
  }
  return out;
}

std::shared_ptr<Column> KeepDictionaryOfEmpty(const std::shared_ptr<Column>& from,
                                              std::shared_ptr<Column> to) {
  auto* column = dynamic_cast<const ChunkedArrayColumn*>(to.get());
  auto* source = dynamic_cast<const ChunkedArrayColumn*>(from.get());
  // Both sides must be chunked columns, as only those can hold a dictionary, and the result must
  // have no rows, since slicing `from` to nothing would otherwise drop data.
  if (column == nullptr || source == nullptr || column->Length() != 0) return to;
  const auto& array = column->chunked_array();
  const auto& input = source->chunked_array();
  // (the selection may also have lost the ordered flag)
  if (input->type()->id() != arrow::Type::DICTIONARY || input->num_chunks() == 0 ||
      (array->type()->id() != arrow::Type::DICTIONARY && array->type()->id() != arrow::Type::NA)) {
    // Besides a dictionary result, a null-typed one is mended too. A source without chunks has no
    // dictionary to take over, so there is nothing to restore from.
    return to;
  }
  arrow::ArrayVector empty;
  // A zero-length slice keeps its chunk's dictionary. Each chunk gets its own slice because chunks
  // may have different dictionaries.
  for (const auto& chunk : input->chunks()) empty.push_back(chunk->Slice(0, 0));
  // The name is the result's, since it may have been renamed, while the type is the source's,
  // which brings back the ordered flag.
  return ChunkedArrayColumn::Make(
      to->Name(), std::make_shared<arrow::ChunkedArray>(std::move(empty), input->type()));
}

std::shared_ptr<ZelkTable> KeepDictionariesOfEmpty(const std::shared_ptr<ZelkTable>& in,
                                                   std::shared_ptr<ZelkTable> out) {
  if (out->NumRows() != 0) return out;
  auto mend = [](const ColumnVector& from, const ColumnVector& to, bool* changed) {
    ColumnVector result = to;
    // Columns are paired by position up to the shorter list; extra result columns stay as they
    // are. Callers must therefore keep the data columns in their input order.
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) {
      result[i] = KeepDictionaryOfEmpty(from[i], to[i]);
      if (result[i] != to[i]) *changed = true;
    }
    return result;
  };
  bool changed = false;
  ColumnVector data = mend(in->DataColumns(), out->DataColumns(), &changed);
  ColumnVector index = out->IndexColumns();
  // Index levels are paired only when both tables have the same number of them. Otherwise
  // positions no longer correspond, and a level could receive another level's categories.
  if (index.size() == in->IndexColumns().size()) index = mend(in->IndexColumns(), index, &changed);
  if (!changed) return out;
  return ZelkTable::Make(data, index, out->ColumnIndexNames(), out->IsMultiLevelRowIndex(), 0);
}

}  // namespace zelkbe
