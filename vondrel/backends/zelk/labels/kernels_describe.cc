/*
 * Answers questions about a table without changing it: its shape, its column metadata, its memory
 * usage and a printed listing. The kernels unwrap the table handle, read its columns and turn a
 * failed Arrow status into a kernel error. Memory usage comes in two forms, one number for a
 * series or a table with a row per column, and both add up the index in the same way. Most results
 * travel with a chain next to the value.
 */
#include "vondrel/backends/zelk/labels/kernels_describe.h"

#include <iostream>

#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "zelk/errors.h"
#include "zelk/make_array.h"
#include "zelk/text/time_units.h"

namespace zelkbe {

using vondrel::ColumnName;
using vondrel::Scalar;

namespace {

// Collects the facts of one column by its Arrow type. Unit, timezone and the ordered flag are set
// only for the types that have them and otherwise keep their defaults.
arrow::Result<vondrel::AdditionalColumnMetadata> DescribeColumn(const Column& column) {
  vondrel::AdditionalColumnMetadata facts;
  ARROW_ASSIGN_OR_RAISE(auto array, column.ToChunkedArray());
  facts.null_count = array->null_count();
  const std::shared_ptr<arrow::DataType> type = column.Type();
  switch (type->id()) {
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(*type);
      // Uses the bare type name, since unit and timezone go into fields of their own. The duration
      // branch instead uses the full text, such as duration[ns], and also fills the unit.
      facts.dtype = type->name();
      facts.unit = zelk::TimeUnitText(ts.unit());
      facts.timezone = ts.timezone();
      break;
    }
    case arrow::Type::DURATION: {
      facts.dtype = type->ToString();
      facts.unit = zelk::TimeUnitText(static_cast<const arrow::DurationType&>(*type).unit());
      break;
    }
    // The full text is needed here because the bare name would not tell the value and index types
    // of a categorical.
    case arrow::Type::DICTIONARY:
      facts.dtype = type->ToString();
      facts.is_ordered_categorical_column =
          static_cast<const arrow::DictionaryType&>(*type).ordered();
      break;
    default:
      facts.dtype = type->name();
  }
  return facts;
}

// Adds up all index columns, so a multi-level index counts every level and a table without index
// columns gives 0. The first column that fails ends the sum with its error.
arrow::Result<int64_t> IndexBytes(const ZelkTable& table, bool deep) {
  int64_t sum = 0;
  for (const auto& column : table.IndexColumns()) {
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, column->MemoryUsage(deep));
    sum += bytes;
  }
  return sum;
}

// Builds a table with one row of bytes per data column, labelled by column. Row i of the labels
// must belong to entry i of counts, so both are filled in data column order. With an index of 128
// bytes and columns a and b of 80 and 160, including the index gives the labels Index, a, b and
// the counts 128, 80, 160.
arrow::Result<std::shared_ptr<ZelkTable>> TableMemoryUsage(const std::shared_ptr<ZelkTable>& table,
                                                           bool deep, bool include_index) {
  const int ncols = table->NumDataColumns();
  std::vector<long> counts;
  counts.reserve(ncols + 1);
  // A failure here is not returned as an error; it only selects the text labels below.
  const auto labels_or = MakeColumnIndexTable(table);
  ColumnVector index;
  if (!include_index && labels_or.ok()) {
    for (const auto& column : table->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(int64_t bytes, column->MemoryUsage(deep));
      counts.push_back(bytes);
    }
    // Takes over the original labels as they are, including several levels when the columns have
    // them.
    index = (*labels_or)->IndexColumns();
  } else {
    std::vector<std::string> texts;
    texts.reserve(ncols + 1);
    if (include_index) {
      ARROW_ASSIGN_OR_RAISE(int64_t bytes, IndexBytes(*table, deep));
      counts.push_back(bytes);
      // This label is text, so the column labels beside it are turned into text too and all fit
      // one string column. It goes first, together with its count.
      texts.emplace_back("Index");
    }
    for (const auto& column : table->DataColumns()) {
      texts.push_back(vondrel::PrintedLabel(*column->Name()));
      ARROW_ASSIGN_OR_RAISE(int64_t bytes, column->MemoryUsage(deep));
      counts.push_back(bytes);
    }
    ARROW_ASSIGN_OR_RAISE(auto text_array, zelk::MakeChunkedArray(texts));
    index.push_back(ChunkedArrayColumn::Make(ColumnName::None(), std::move(text_array)));
  }
  ARROW_ASSIGN_OR_RAISE(auto count_array, zelk::MakeChunkedArray(counts));
  ColumnVector data{ChunkedArrayColumn::Make(ColumnName::None(), std::move(count_array))};
  // Can be true only when the original labels were reused, because the text branch adds exactly
  // one index column.
  const bool multi = index.size() > 1;
  return ZelkTable::Make(data, index, ColumnName::None(), multi, -1);
}

void PrintColumns(const ColumnVector& columns) {
  for (const auto& column : columns) {
    // Printing carries on when the size cannot be determined; the line then just lacks its memory
    // part.
    auto bytes = column->MemoryUsage(true);
    std::cout << column->ToString();
    if (bytes.ok()) std::cout << "; memory_usage: " << *bytes << "bytes.";
    std::cout << "\n";
  }
}

}  // namespace

// The order is columns first: a table of 10 rows and 3 data columns gives x = 3 and y = 10. Index
// columns are not counted.
std::pair<vondrel::Shape, tsl::Chain> get_shape(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "get_shape\n";
  vondrel::Shape shape;
  shape.x = table.table->NumDataColumns();
  shape.y = table.table->NumRows();
  return {shape, tsl::Chain()};
}

// Extends the table's basic metadata with one set of facts per data column, in column order. Index
// columns are not described, and one failing column fails the whole call.
llvm::Expected<std::pair<std::shared_ptr<vondrel::Metadata>, tsl::Chain>> get_metadata(
    const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "get_metadata\n";
  auto metadata = MakeMetadata(table.table);
  std::vector<vondrel::AdditionalColumnMetadata> facts;
  facts.reserve(table.table->NumDataColumns());
  for (const auto& column : table.table->DataColumns()) {
    auto described = DescribeColumn(*column);
    if (!described.ok()) return TranslateError(described.status());
    facts.push_back(std::move(*described));
  }
  return std::make_pair(metadata->WithAdditionalColumnMetadataVector(facts), tsl::Chain());
}

// Writes to standard output and flushes before returning, so the listing is out by the time the
// chain is handed back. The chain is the only result, letting other work be ordered after the
// printing.
tsl::Chain printTable(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "printTable\n";
  std::cout << "--- index columns: ---\n";
  PrintColumns(table.table->IndexColumns());
  std::cout << "--- data columns: ---\n";
  PrintColumns(table.table->DataColumns());
  std::cout.flush();
  return tsl::Chain();
}

// Treats the table as a series: only the first data column is measured, plus the index when asked.
// An index of 128 bytes and a column of 80 give 208.
llvm::Expected<std::shared_ptr<vondrel::Scalar>> get_column_memory_usage(
    const TableHandle& table, tfrt::Attribute<bool> deep, tfrt::Attribute<bool> include_index) {
  ZELKBE_KERNEL_TRACE() << "get_column_memory_usage\n";
  const ZelkTable& t = *table.table;
  int64_t sum = 0;
  if (*include_index) {
    auto bytes = IndexBytes(t, *deep);
    if (!bytes.ok()) return TranslateError(bytes.status());
    sum += *bytes;
  }
  // Must precede the access to column 0 below, which needs at least one data column.
  if (t.NumDataColumns() == 0) {
    return TranslateError(zelk::ValueError("memory usage of a series without data column"));
  }
  auto bytes = t.DataColumn(0)->MemoryUsage(*deep);
  if (!bytes.ok()) return TranslateError(bytes.status());
  return std::make_shared<vondrel::I64Scalar>(sum + *bytes);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> get_table_memory_usage(
    const TableHandle& table, tfrt::Attribute<bool> deep, tfrt::Attribute<bool> include_index) {
  ZELKBE_KERNEL_TRACE() << "get_table_memory_usage\n";
  auto result = TableMemoryUsage(table.table, *deep, *include_index);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's shape, metadata, memory usage and listing (kernels.cc).
void RegisterDescribeKernels(KernelList& kernels) {
  // The strings must match the entries in the general kernel lists; the order of these calls does
  // not matter.
  kernels.Add("vondrel.get_column_memory_usage", TFRT_KERNEL(get_column_memory_usage));
  kernels.Add("vondrel.get_table_memory_usage", TFRT_KERNEL(get_table_memory_usage));
  kernels.Add("vondrel.get_metadata", TFRT_KERNEL(get_metadata));
  kernels.Add("vondrel.get_shape", TFRT_KERNEL(get_shape));
  kernels.Add("vondrel.print.table", TFRT_KERNEL(printTable));
}

}  // namespace zelkbe
