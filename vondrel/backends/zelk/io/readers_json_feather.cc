// JSON (newline-delimited records) and Feather readers, read by pyarrow on the
// executing thread with the interpreter lock held (pandas_calls.h).
//
// JSON: every field becomes a data column under the default index; integer
// columns whose names look like dates hold epoch times in a unit judged from
// their first valid value, and every timestamp ends in nanoseconds. Text that
// is not JSON of one record per line is refused with pandas' ValueError and
// the reader's text. Feather: the requested columns, with the file's pandas
// metadata narrowed to them, rebuilt as the frame that was written; a damaged
// file is refused with ValueError and the reader's text (pandas' read_feather
// raises pyarrow's ArrowInvalid, a ValueError).
#include "vondrel/backends/zelk/io/readers_json_feather.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/table.h>

#include "runtime/logging.h"
#include "vondrel/backends/zelk/io/arrow_metadata.h"
#include "vondrel/backends/zelk/convert/convert_kernels.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/io/reader_tables.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/io/parquet.h"
#include "zelk/io/paths.h"

namespace zelkbe {

namespace {

bool EndsWithFirst(const std::string& name, const std::string& suffix) {
  const auto at = name.find(suffix);
  return at != std::string::npos && at + suffix.size() == name.size();
}

bool IsDateLikeName(const std::string& name) {
  return name == "modified" || name == "date" || EndsWithFirst(name, "_time") ||
         EndsWithFirst(name, "_at") || name.rfind("timestamp", 0) == 0;
}

}  // namespace

arrow::Result<std::string> infer_datetime_unit(const std::shared_ptr<Column>& column) {
  const auto type = column->Type();
  if (!arrow::is_integer(type->id()) || column->NullCount() == column->Length()) {
    return std::string("unknown");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  std::shared_ptr<arrow::Scalar> first;
  for (const auto& chunk : array->chunks()) {
    if (chunk->null_count() == chunk->length()) continue;
    for (int64_t i = 0; i < chunk->length(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto scalar, chunk->GetScalar(i));
      if (scalar->is_valid) {
        first = std::move(scalar);
        break;
      }
    }
    break;
  }
  if (first == nullptr) return std::string("unknown");
  auto options = arrow::compute::CastOptions::Unsafe(arrow::int64());
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {arrow::Datum(first)}, &options));
  const int64_t v = static_cast<const arrow::Int64Scalar&>(*cast.scalar()).value;
  constexpr int64_t kYear = 31536000;
  if (v < kYear) return std::string("unknown");
  if (v < kYear * 1000) return std::string("s");
  if (v < kYear * 1000000) return std::string("ms");
  if (v < kYear * 1000000000) return std::string("us");
  return std::string("ns");
}

arrow::Result<std::shared_ptr<ZelkTable>> ReadJSON(const std::string& given) {
  const std::string filename = zelk::ExpandUser(given);
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "read_json: filename=" << filename << "\n";
  ARROW_RETURN_NOT_OK(zelk::CheckFileToRead(filename));
  // A file of no bytes is a frame of no rows and columns, as a file of blank
  // lines (pyarrow's reader refuses it).
  std::error_code size_error;
  const bool empty = std::filesystem::file_size(filename, size_error) == 0 && !size_error;
  std::shared_ptr<arrow::Table> arrow_table;
  if (empty) {
    ARROW_ASSIGN_OR_RAISE(arrow_table, arrow::Table::MakeEmpty(arrow::schema({})));
  } else {
    ARROW_ASSIGN_OR_RAISE(arrow_table, PyarrowReadJson(filename));
  }
  ARROW_ASSIGN_OR_RAISE(auto table,
                        ArrowTableToZelkTable(arrow_table, {}, false, CurrentBackendOptions()));
  NoteTextOfFile(*table);
  ColumnVector out;
  out.reserve(table->DataColumns().size());
  for (auto column : table->DataColumns()) {
    if (IsDateLikeName(vondrel::PlainLabelText(column->Name().get()))) {
      ARROW_ASSIGN_OR_RAISE(std::string unit, infer_datetime_unit(column));
      if (unit != "unknown") {
        ARROW_ASSIGN_OR_RAISE(column,
                              CastColumnImpl(column, "datetime64[" + unit + "]", true, true));
      }
    }
    const auto type = column->Type();
    if (type->id() == arrow::Type::TIMESTAMP &&
        static_cast<const arrow::TimestampType&>(*type).unit() != arrow::TimeUnit::NANO) {
      ARROW_ASSIGN_OR_RAISE(column, CastColumnImpl(column, "datetime64[ns]", true, true));
    }
    out.push_back(std::move(column));
  }
  // Integers read with missing values are float64 in pandas' reader.
  ARROW_ASSIGN_OR_RAISE(out, WithMissingAsPandas(std::move(out)));
  return table->WithDataColumns(out);
}

llvm::Expected<TableHandle> read_json(const std::string& filename) {
  auto table = ReadJSON(filename);
  if (!table.ok()) return TranslateError(table.status());
  // pandas' readers of this format give None for missing text.
  return TableHandle{(*table)->WithAllColumns(
      WithTextNullsAsNone(ConcatColumnVectors((*table)->DataColumns(), (*table)->IndexColumns())))};
}

llvm::Expected<TableHandle> read_feather(
    const std::string& given, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns) {
  const std::string filename = zelk::ExpandUser(given);
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "read_feather: filename=" << filename << "\n";
  RegisterPandasExtensionTypes();
  auto run = [&]() -> arrow::Result<std::shared_ptr<ZelkTable>> {
    ARROW_RETURN_NOT_OK(zelk::CheckFileToRead(filename));
    ARROW_RETURN_NOT_OK(CheckFeatherFile(filename));
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const auto& name : columns) names.push_back(vondrel::PlainLabelText(name.get()));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Table> table, PyarrowReadFeather(filename, names));
    return FeatherTable(std::move(table), names);
  };
  auto table = run();
  if (!table.ok()) return TranslateError(table.status());
  NoteTextOfFile(**table);
  python::NoteZonesOfFile(**table);
  // pandas' readers of this format give None for missing text.
  return TableHandle{(*table)->WithAllColumns(
      WithTextNullsAsNone(ConcatColumnVectors((*table)->DataColumns(), (*table)->IndexColumns())))};
}

llvm::Expected<TableHandle> read_feather_with_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::shared_ptr<vondrel::Metadata>&) {
  return read_feather(filename, columns);
}

llvm::Expected<std::shared_ptr<vondrel::Metadata>> read_feather_metadata(
    const std::string& given, const std::vector<std::shared_ptr<vondrel::ColumnName>>&) {
  const std::string filename = zelk::ExpandUser(given);
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource)
      << "read_feather_metadata: filename=" << filename << "\n";
  RegisterPandasExtensionTypes();
  auto run = [&]() -> arrow::Result<std::shared_ptr<vondrel::Metadata>> {
    ARROW_RETURN_NOT_OK(zelk::CheckFileToRead(filename));
    ARROW_RETURN_NOT_OK(CheckFeatherFile(filename));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Schema> unwrapped, PyarrowFeatherSchema(filename));
    return GetMetadataFromArrowSchema(unwrapped);
  };
  auto metadata = run();
  if (!metadata.ok()) return TranslateError(metadata.status());
  return *metadata;
}

}  // namespace zelkbe
