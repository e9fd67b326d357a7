// CSV writer: the row-number column, parallel formatting of row slices with
// Arrow's CSV writer, and the quoting retry of the file overload.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/csv/writer.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>

#include "zelk/io/csv.h"
#include "zelk/io/csv_internal.h"
#include "zelk/io/csv_text.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace {
std::atomic<int64_t> g_first_slice_rows{4096};
std::atomic<int64_t> g_slice_target_bytes{int64_t{4} << 20};
}  // namespace

void SetCsvWriteSliceSizes(int64_t first_rows, int64_t target_bytes) {
  g_first_slice_rows.store(std::max<int64_t>(1, first_rows));
  g_slice_target_bytes.store(std::max<int64_t>(1, target_bytes));
}

arrow::Result<std::shared_ptr<arrow::Table>> PrepareTableForCsv(std::shared_ptr<arrow::Table> table,
                                                                int32_t start) {
  if (start < 0) return table;
  ARROW_ASSIGN_OR_RAISE(auto numbers,
                        MakeArrayIota<uint64_t>(static_cast<size_t>(table->num_rows()),
                                                static_cast<uint64_t>(start)));
  auto column = std::make_shared<arrow::ChunkedArray>(numbers);
  return table->AddColumn(0, arrow::field("", numbers->type(), /*nullable=*/true),
                          std::move(column));
}

}  // namespace internal

namespace {

int64_t RoundUp(int64_t v, int64_t multiple) { return (v + multiple - 1) / multiple * multiple; }

// Writes the table as Arrow's writer would, formatting row slices on the
// pool in rounds and writing their text in order. Slices start at multiples
// of the batch size, so Arrow sees the batches a single call would. The
// first slice is formatted alone to measure a row's text; later slices aim at
// the target size. Each slot of a round keeps its text buffer for the next
// round. A refused slice ends the write after the text before the refused
// batch, like a single call that fails part-way.
arrow::Status WriteTable(const arrow::Table& table, const arrow::csv::WriteOptions& options,
                         arrow::io::OutputStream* stream) {
  ARROW_RETURN_NOT_OK(options.Validate());
  const int64_t rows = table.num_rows();
  const int64_t batch = std::max<int32_t>(1, options.batch_size);
  const int64_t first_rows = RoundUp(internal::g_first_slice_rows.load(), batch);
  if (rows <= first_rows) return arrow::csv::WriteCSV(table, options, stream);

  arrow::MemoryPool* pool = options.io_context.pool();
  const int64_t target = internal::g_slice_target_bytes.load();
  const int64_t width = 2 * static_cast<int64_t>(internal::GetPoolCapacity());
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> texts(static_cast<size_t>(width));
  std::vector<arrow::Status> statuses(static_cast<size_t>(width));
  int64_t offset = 0;
  int64_t written_bytes = 0;
  int64_t slice_rows = first_rows;
  while (offset < rows) {
    const int64_t count =
        offset == 0 ? 1 : std::min<int64_t>(width, (rows - offset + slice_rows - 1) / slice_rows);
    const int64_t round_offset = offset;
    const int64_t size_hint =
        offset == 0 ? 0 : std::min<int64_t>(2 * target, slice_rows * written_bytes / offset + 64);
    ARROW_RETURN_NOT_OK(internal::ParallelFor(count, [&](int64_t w) -> arrow::Status {
      const int64_t start = round_offset + w * slice_rows;
      arrow::csv::WriteOptions slice_options = options;
      slice_options.include_header = options.include_header && start == 0;
      if (texts[w] == nullptr) {
        ARROW_ASSIGN_OR_RAISE(texts[w], arrow::AllocateResizableBuffer(0, pool));
      }
      if (texts[w]->capacity() < size_hint) {
        ARROW_RETURN_NOT_OK(texts[w]->Reserve(size_hint));
      }
      ARROW_RETURN_NOT_OK(texts[w]->Resize(0, /*shrink_to_fit=*/false));
      arrow::io::BufferOutputStream out(texts[w]);
      // A refused slice keeps the text of its batches before the refusal.
      statuses[w] = arrow::csv::WriteCSV(*table.Slice(start, slice_rows), slice_options, &out);
      return out.Close();
    }));
    for (int64_t w = 0; w < count; ++w) {
      // The text is copied out before its buffer is used again.
      ARROW_RETURN_NOT_OK(stream->Write(texts[w]->data(), texts[w]->size()));
      if (!statuses[w].ok()) return statuses[w];
      written_bytes += texts[w]->size();
    }
    offset = std::min(rows, offset + count * slice_rows);
    const int64_t per_row = std::max<int64_t>(1, written_bytes / std::max<int64_t>(1, offset));
    slice_rows = RoundUp(std::max<int64_t>(1, target / per_row), batch);
  }
  return arrow::Status::OK();
}

// The same rounds of slices with the data-frame library's spelling: every
// column's plan is settled once over the whole table, each slice is
// formatted by one task, and the texts are written in order.
arrow::Status WriteTableText(const arrow::Table& table, const WriteCSVOptions& csv_options,
                             arrow::io::OutputStream* stream) {
  const arrow::csv::WriteOptions& options = csv_options.write_options;
  {
    // The library's separators include the quote and line breaks.
    arrow::csv::WriteOptions checked = options;
    checked.delimiter = ',';
    ARROW_RETURN_NOT_OK(checked.Validate());
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  ARROW_ASSIGN_OR_RAISE(auto plan, internal::PlanCsvText(table, csv_options, &columns));
  std::vector<std::string> names;
  for (const auto& field : table.schema()->fields()) names.push_back(field->name());
  const int64_t rows = table.num_rows();
  const int64_t batch = std::max<int32_t>(1, options.batch_size);
  const int64_t slice_rows = RoundUp(internal::g_first_slice_rows.load(), batch);
  const int64_t width = 2 * static_cast<int64_t>(internal::GetPoolCapacity());
  std::vector<std::string> texts(static_cast<size_t>(width));
  std::vector<arrow::Status> statuses(static_cast<size_t>(width));
  int64_t offset = 0;
  do {
    const int64_t count = std::max<int64_t>(
        1, std::min<int64_t>(width, (rows - offset + slice_rows - 1) / slice_rows));
    const int64_t round_offset = offset;
    auto format = [&](int64_t w) -> arrow::Status {
      const int64_t start = round_offset + w * slice_rows;
      const int64_t length = std::max<int64_t>(0, std::min(slice_rows, rows - start));
      texts[w].clear();
      statuses[w] = internal::AppendCsvText(
          names, columns, plan, start, length, options.include_header && start == 0, options,
          &texts[w], csv_options.pandas_quoting, csv_options.delimiter);
      return arrow::Status::OK();
    };
    if (count == 1) {
      ARROW_RETURN_NOT_OK(format(0));
    } else {
      ARROW_RETURN_NOT_OK(internal::ParallelFor(count, format));
    }
    for (int64_t w = 0; w < count; ++w) {
      ARROW_RETURN_NOT_OK(stream->Write(texts[w].data(), static_cast<int64_t>(texts[w].size())));
      if (!statuses[w].ok()) return statuses[w];
    }
    offset = std::min(rows, offset + count * slice_rows);
  } while (offset < rows);
  return arrow::Status::OK();
}

arrow::Status WriteTable(const arrow::Table& table, const WriteCSVOptions& options,
                         arrow::io::OutputStream* stream) {
  if (options.pandas_text) return WriteTableText(table, options, stream);
  return WriteTable(table, options.write_options, stream);
}

bool IsQuotingRefusal(const arrow::Status& status, const arrow::csv::WriteOptions& options) {
  return options.quoting_style == arrow::csv::QuotingStyle::None &&
         status.message().find("RFC4180") != std::string::npos;
}

}  // namespace

arrow::Status WriteCSV(std::shared_ptr<arrow::Table> table, arrow::io::OutputStream* stream,
                       WriteCSVOptions options) {
  ZELK_LOG(3) << "WriteCSV\n";
  if (table == nullptr || stream == nullptr) {
    return arrow::Status::Invalid("WriteCSV: no table or no stream");
  }
  ARROW_ASSIGN_OR_RAISE(auto prepared,
                        internal::PrepareTableForCsv(std::move(table), options.row_number_start));
  return WriteTable(*prepared, options, stream);
}

arrow::Status internal::WriteCsvFile(std::shared_ptr<arrow::Table> table,
                                     const CsvOutputOpener& open, WriteCSVOptions options) {
  ZELK_LOG(3) << "WriteCSV\n";
  if (table == nullptr) return arrow::Status::Invalid("WriteCSV: no table");
  ARROW_ASSIGN_OR_RAISE(auto file, open());
  ARROW_ASSIGN_OR_RAISE(auto prepared,
                        PrepareTableForCsv(std::move(table), options.row_number_start));
  arrow::Status st = WriteTable(*prepared, options, file.get());
  if (st.ok()) return file->Close();
  if (!IsQuotingRefusal(st, options.write_options)) return st;
  ZELK_LOG(3) << "to_csv failed with QuotingStyle::None, retrying with QuotingStyle::Needed.\n";
  ARROW_RETURN_NOT_OK(file->Close());
  ARROW_ASSIGN_OR_RAISE(file, open());
  options.write_options.quoting_style = arrow::csv::QuotingStyle::Needed;
  ARROW_RETURN_NOT_OK(WriteTable(*prepared, options, file.get()));
  return file->Close();
}

arrow::Status WriteCSV(std::shared_ptr<arrow::Table> table, const std::string& path,
                       WriteCSVOptions options) {
  return internal::WriteCsvFile(
      std::move(table),
      [&path]() -> arrow::Result<std::shared_ptr<arrow::io::OutputStream>> {
        ARROW_ASSIGN_OR_RAISE(auto file, arrow::io::FileOutputStream::Open(path, /*append=*/false));
        return file;
      },
      std::move(options));
}

arrow::Status WriteCSV(std::shared_ptr<arrow::Table> table, const CsvOutputOpener& open,
                       WriteCSVOptions options) {
  return internal::WriteCsvFile(std::move(table), open, std::move(options));
}

}  // namespace zelk
