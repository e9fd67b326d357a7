// The backend's Feather read path: the file read as pyarrow.feather's
// read_table reads it (Arrow's Feather reader, the requested names, the
// table put in the requested order when the file is version 2 and the names
// are not sorted and unique), then the backend's part (the full check of the
// arrays, the pandas metadata narrowed to the selection, the index levels and
// labels it describes), and the file's description (the schema of the IPC
// file). Files the backend refuses by their first bytes (legacy version 1)
// never reach Arrow's reader. Input: two option bytes, then the file.
//   byte 0  the columns requested (see Selection)
//   byte 1  bit 0 threads in the read; (value >> 1) % 3: pool capacity 1,
//           2 or 8
// Every read returns a table or an error; a table's arrays are valid in full.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/feather.h>
#include <arrow/ipc/reader.h>
#include <arrow/table.h>

#include "fuzz/reader_fuzz_support.h"
#include "vondrel/backends/zelk/io/arrow_metadata.h"
#include "vondrel/backends/zelk/io/reader_tables.h"

using vondrel::fuzz::g_read_started_ms;
using vondrel::fuzz::NowMs;

namespace {

// The file's buffers as a file read gives them: a fresh allocation.
std::shared_ptr<arrow::io::BufferReader> Source(const uint8_t* data, size_t size) {
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(size)).ValueOrDie();
  if (size > 0) std::memcpy(buffer->mutable_data(), data, size);
  return std::make_shared<arrow::io::BufferReader>(
      std::shared_ptr<arrow::Buffer>(std::move(buffer)));
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadAsPyarrow(const uint8_t* data, size_t size,
                                                           bool threads,
                                                           const std::vector<std::string>& names) {
  auto options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = threads;
  ARROW_ASSIGN_OR_RAISE(auto reader,
                        arrow::ipc::feather::Reader::Open(Source(data, size), options));
  std::shared_ptr<arrow::Table> table;
  if (names.empty()) {
    ARROW_RETURN_NOT_OK(reader->Read(&table));
    return table;
  }
  ARROW_RETURN_NOT_OK(reader->Read(names, &table));
  if (reader->version() < 3) return table;
  std::vector<std::string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted == names) return table;
  std::vector<int> indices;
  for (const auto& name : names) {
    const int i = table->schema()->GetFieldIndex(name);
    if (i < 0) return arrow::Status::KeyError("Field \"", name, "\" does not exist in schema");
    indices.push_back(i);
  }
  return table->SelectColumns(indices);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vondrel::fuzz::StartWatchdog();
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const bool threads = (data[1] & 1) != 0;
  vondrel::fuzz::SetPool(data[1] >> 1);
  data += 2;
  size -= 2;
  vondrel::fuzz::g_what = "mode " + std::to_string(mode) + " threads " + std::to_string(threads);

  if (!zelkbe::CheckFeatherHead(
           std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4)))
           .ok()) {
    return 0;  // refused before any reader sees it
  }
  g_read_started_ms.store(NowMs());
  auto file = arrow::ipc::RecordBatchFileReader::Open(Source(data, size));
  std::vector<std::string> names;
  if (file.ok()) {
    auto description = zelkbe::GetMetadataFromArrowSchema((*file)->schema());
    if (description.ok() && (*description)->ToString().empty()) {
      vondrel::fuzz::Finding("an empty description");
    }
    names = vondrel::fuzz::Selection(mode, (*file)->schema()->fields());
  }
  auto read = ReadAsPyarrow(data, size, threads, names);
  if (!read.ok()) {
    g_read_started_ms.store(0);
    return 0;
  }
  auto table = zelkbe::FeatherTable(*read, names);
  g_read_started_ms.store(0);
  if (!table.ok()) {
    if (table.status().message().empty()) vondrel::fuzz::Finding("an error without a message");
    return 0;
  }
  vondrel::fuzz::CheckTable(*table);
  return 0;
}
