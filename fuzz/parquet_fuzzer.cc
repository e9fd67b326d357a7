// The backend's Parquet read path: the file's description (what a program
// is planned with) and the read of the requested columns into a backend
// table (the scanner, the pandas metadata narrowed to the selection, the
// index levels and labels it describes). Input: two option bytes, then the
// file.
//   byte 0  the columns requested (see Selection)
//   byte 1  pool capacity 1, 2 or 8 (value % 3)
// Every read returns a table or an error; a table's arrays are valid in full
// and the same with the selection asked again. A watchdog ends the process
// with a report when one read runs longer than 60 seconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <arrow/type.h>

#include "fuzz/reader_fuzz_support.h"
#include "vondrel/backends/zelk/io/reader_tables.h"
#include "zelk/io/parquet.h"

using vondrel::fuzz::g_read_started_ms;
using vondrel::fuzz::NowMs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vondrel::fuzz::StartWatchdog();
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  vondrel::fuzz::SetPool(data[1]);
  const std::string path = vondrel::fuzz::WriteInput("vondrel_parquet_fuzz", data + 2, size - 2);
  vondrel::fuzz::g_what = "mode " + std::to_string(mode) + " pool byte " + std::to_string(data[1]);

  g_read_started_ms.store(NowMs());
  auto description = zelkbe::ReadParquetDescription(path);
  auto schema = zelk::ReadParquetSchema(path, nullptr);
  g_read_started_ms.store(0);
  if (description.ok() && (*description)->ToString().empty()) {
    vondrel::fuzz::Finding("an empty description");
  }
  const std::vector<std::string> names =
      vondrel::fuzz::Selection(mode, schema.ok() ? (*schema)->fields() : arrow::FieldVector{});

  g_read_started_ms.store(NowMs());
  auto table = zelkbe::ReadParquetTable(path, names);
  g_read_started_ms.store(0);
  if (!table.ok()) {
    if (table.status().message().empty()) vondrel::fuzz::Finding("an error without a message");
    return 0;
  }
  vondrel::fuzz::CheckTable(*table);
  return 0;
}
