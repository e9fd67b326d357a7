// The backend's immutable table: data columns, a row index of one column per
// level, the names of the column axis, a multi-level row-index flag and a row
// count. Every operation that would change a table builds a new one, sharing
// the columns that did not change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/values/column_name.h"

namespace vondrel {
class Metadata;
}

namespace zelkbe {

class ZelkTable {
  struct Token {};

 public:
  // Use Make: the factories establish the invariants below.
  ZelkTable(Token, ColumnVector data, ColumnVector index,
            std::shared_ptr<vondrel::ColumnName> column_index_names, bool multi_level_row_index,
            int64_t num_rows);

  // The main factory; never fails. A negative `num_rows` means the length of
  // the first index column, else of the first data column, else 0. Without
  // index columns the table gets the default index: an unnamed RangeColumn
  // over [0, rows) step 1. Two or more index columns force the flag true.
  // Column lengths are not checked against each other or the row count.
  static std::shared_ptr<ZelkTable> Make(
      const ColumnVector& data, const ColumnVector& index,
      const std::shared_ptr<vondrel::ColumnName>& column_index_names, bool multi_level_row_index,
      int64_t num_rows);
  // The same with the default index.
  static std::shared_ptr<ZelkTable> Make(
      const ColumnVector& data, const std::shared_ptr<vondrel::ColumnName>& column_index_names,
      bool multi_level_row_index, int64_t num_rows);
  // Default column-axis names for the first column's level count, flag false,
  // derived row count.
  static std::shared_ptr<ZelkTable> Make(const ColumnVector& data);
  // No data columns and no rows; the one index column is an empty range
  // column, or an empty null-typed column.
  static arrow::Result<std::shared_ptr<ZelkTable>> MakeEmpty(bool range_index, int levels);
  // One empty data column of `type` named `name` (unnamed when null), and one
  // empty index column: a range column, or a column of `index_type`.
  static arrow::Result<std::shared_ptr<ZelkTable>> MakeEmpty(
      std::shared_ptr<arrow::DataType> type, bool range_index,
      std::shared_ptr<arrow::DataType> index_type, std::shared_ptr<vondrel::ColumnName> name);

  const ColumnVector& DataColumns() const { return data_; }
  const ColumnVector& IndexColumns() const { return index_; }
  const std::shared_ptr<vondrel::ColumnName>& ColumnIndexNames() const {
    return column_index_names_;
  }
  bool IsMultiLevelRowIndex() const { return multi_level_row_index_; }
  int64_t NumRows() const { return num_rows_; }
  int NumDataColumns() const { return static_cast<int>(data_.size()); }
  // Data column i; 0 <= i < NumDataColumns() (std::out_of_range otherwise).
  std::shared_ptr<Column> DataColumn(int i) const { return data_.at(i); }

  // No rows, or no data columns.
  bool IsEmpty() const;
  // Data columns then index columns, range columns materialised.
  arrow::Result<ChunkedArrayVector> AllColumnsAsChunkedArray() const;
  // The same data columns and axis names over the default index.
  std::shared_ptr<ZelkTable> DropIndexColumns() const;
  // New data columns; index, axis names, flag and row count kept.
  std::shared_ptr<ZelkTable> WithDataColumns(const ColumnVector& data) const;
  // Arrays laid out as data columns then index columns, named like this
  // table's; axis names and flag kept, row count derived anew.
  std::shared_ptr<ZelkTable> WithChunkedArrays(const ChunkedArrayVector& arrays) const;
  // Columns laid out as data columns then index columns (default index when
  // none remain); axis names and flag kept, row count derived anew.
  std::shared_ptr<ZelkTable> WithAllColumns(const ColumnVector& columns) const;

  // A text table: kind line, name line, type line, at most `max_rows` rows
  // (all when negative), then "columnIndexNames" and the axis names.
  std::string ToString(int64_t max_rows = -1) const;

 private:
  ColumnVector data_;
  ColumnVector index_;
  std::shared_ptr<vondrel::ColumnName> column_index_names_;
  bool multi_level_row_index_;
  int64_t num_rows_;
};

// The table with the data columns at positions `data` and, with `index`,
// every index level made steady (SteadyColumn, column.h): what a kernel takes
// before it reads values as sizes, positions or keys. Positions out of range
// are left out. The table itself when no column changes.
arrow::Result<std::shared_ptr<ZelkTable>> SteadyColumns(const std::shared_ptr<ZelkTable>& table,
                                                        const std::vector<int>& data, bool index);
// Every data column and index level made steady.
arrow::Result<std::shared_ptr<ZelkTable>> SteadyTable(const std::shared_ptr<ZelkTable>& table);

// One unnamed RangeColumn over [0, rows) step 1 (its name is not looked at).
arrow::Result<bool> HasDefaultIndex(const std::shared_ptr<ZelkTable>& table);
// The value model's description: one ColumnMetadata per data and index column
// (names shared), the axis names and the flag; the optional parts absent.
std::shared_ptr<vondrel::Metadata> MakeMetadata(const std::shared_ptr<ZelkTable>& table);
// Matching data columns followed by matching index columns.
ColumnVector FindColumnsByName(const std::shared_ptr<ZelkTable>& table,
                               std::shared_ptr<vondrel::ColumnName> name, bool full_match);
// True for fewer than two tables or when every table's index equals the
// first's by value (names take no part).
arrow::Result<bool> CheckIndexByPosition(const std::vector<std::shared_ptr<ZelkTable>>& tables);
// Both tables have one index column each with equal values (two range
// indexes with equal bounds are equal without materialising).
arrow::Result<bool> CheckSingleIndexColumn(const std::shared_ptr<ZelkTable>& a,
                                           const std::shared_ptr<ZelkTable>& b);
// arrays[p] for each p, in order; Invalid "Invalid column index <p> to select
// columns." for a position out of range.
arrow::Result<ChunkedArrayVector> SelectChunkedArrayVector(const ChunkedArrayVector& arrays,
                                                           const std::vector<int>& positions);
// A dictionary column left without rows may be left without chunks, or with
// an empty chunk of an empty dictionary: pandas would see a categorical
// without its categories. `to` (no rows) made from the dictionary column
// `from` becomes the empty slices of `from`, dictionaries kept; any other
// `to` is returned as it is.
std::shared_ptr<Column> KeepDictionaryOfEmpty(const std::shared_ptr<Column>& from,
                                              std::shared_ptr<Column> to);
// The same for every column of `out` (no rows) against the column at its
// position in `in`; `out` itself when it has rows or nothing changes.
std::shared_ptr<ZelkTable> KeepDictionariesOfEmpty(const std::shared_ptr<ZelkTable>& in,
                                                   std::shared_ptr<ZelkTable> out);

}  // namespace zelkbe
