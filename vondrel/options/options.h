// Option records filled by the host language for the column aggregations and
// the Parquet writer (the CSV reader's record is in read_csv_options.h).
#pragma once

#include <string>

#include "vondrel/options/read_csv_options.h"

namespace vondrel {

struct AggregateOptions {
  int ddof = 1;  // delta degrees of freedom of var and std
};

struct WriteParquetOptions {
  bool preserve_index = false;
  bool keep_range = false;
  std::string compression;
  std::string metadata;
};

}  // namespace vondrel
