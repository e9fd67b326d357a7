// What the Parquet and Feather targets share: the selection of columns an
// option byte asks for, a watchdog for a read that does not return, and the
// check of a read's backend table.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>
#include <arrow/util/thread_pool.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/metadata.h"

namespace vondrel::fuzz {

inline std::atomic<int64_t> g_read_started_ms{0};
inline std::string g_what;

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "reader fuzz finding: %s (%s)\n", what.c_str(), g_what.c_str());
  std::abort();
}

// Ends the process with a report when one read runs longer than 60 seconds.
inline void StartWatchdog() {
  static const bool started = [] {
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t started = g_read_started_ms.load();
        if (started != 0 && NowMs() - started > 60000) Finding("a read did not return within 60 s");
      }
    }).detach();
    return true;
  }();
  (void)started;
}

// Pool capacity 1, 2 or 8 from an option byte.
inline void SetPool(uint8_t byte) {
  static const int kPools[] = {1, 2, 8};
  const int pool = kPools[byte % 3];
  if (arrow::GetCpuThreadPoolCapacity() != pool) {
    if (!arrow::SetCpuThreadPoolCapacity(pool).ok()) std::abort();
  }
}

// The columns to request of a file with the fields `fields`, by mode:
// none (every column), the first, the last and the first (out of file
// order), a name the file lacks, every field twice, the stored index levels
// alone, every other field.
inline std::vector<std::string> Selection(uint8_t mode, const arrow::FieldVector& fields) {
  std::vector<std::string> names;
  switch (mode % 7) {
    case 0:
      break;
    case 1:
      if (!fields.empty()) names.push_back(fields.front()->name());
      break;
    case 2:
      if (!fields.empty()) {
        names.push_back(fields.back()->name());
        names.push_back(fields.front()->name());
      }
      break;
    case 3:
      names.push_back("no such column");
      break;
    case 4:
      for (const auto& f : fields) names.push_back(f->name());
      for (const auto& f : fields) names.push_back(f->name());
      break;
    case 5:
      for (const auto& f : fields) {
        if (f->name().rfind("__index_level_", 0) == 0) names.push_back(f->name());
      }
      break;
    default:
      for (size_t i = 0; i < fields.size(); i += 2) names.push_back(fields[i]->name());
      break;
  }
  return names;
}

// What a read gives to the rest of the system holds: every column's arrays
// are valid in full, of the table's length, and the table describes itself.
inline void CheckTable(const std::shared_ptr<zelkbe::ZelkTable>& table) {
  auto check = [&](const zelkbe::ColumnVector& columns) {
    for (const auto& column : columns) {
      // A range index stays lazy (a file may claim billions of rows of no
      // columns): it is not materialised here either.
      if (dynamic_cast<const zelkbe::RangeColumn*>(column.get()) != nullptr) continue;
      auto chunked = column->ToChunkedArray();
      if (!chunked.ok()) continue;  // a lazy column that cannot be made is refused, not a fault
      for (const auto& chunk : (*chunked)->chunks()) {
        arrow::Status valid = chunk->ValidateFull();
        if (!valid.ok()) Finding("an invalid array reached the backend: " + valid.ToString());
      }
      if ((*chunked)->length() != table->NumRows()) Finding("a column's length differs");
    }
  };
  check(table->DataColumns());
  check(table->IndexColumns());
  if (zelkbe::MakeMetadata(table)->ToString().empty()) Finding("an empty description");
}

// A per-process file under /dev/shm (or /tmp) holding `size` bytes.
inline std::string WriteInput(const char* stem, const uint8_t* data, size_t size) {
  static const std::string path = [stem] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/" + stem + "." + std::to_string(getpid());
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace vondrel::fuzz
