// The read of one Parquet file (internal to the Parquet reader, parquet.h):
// the file opened and checked, the selected columns planned, and their
// column chunks read and decoded as tasks of the CPU pool.
#pragma once

#include <memory>
#include <string>

#include <arrow/result.h>

#include "zelk/io/parquet.h"

namespace zelk {
namespace pq {

// What StartReadParquet does (parquet.h).
arrow::Result<std::unique_ptr<ParquetRead>> StartFileRead(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads);

}  // namespace pq
}  // namespace zelk
