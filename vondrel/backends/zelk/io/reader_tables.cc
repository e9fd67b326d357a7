// The interpreter-free part of the Parquet and Feather readers (see
// reader_tables.h).
#include "vondrel/backends/zelk/io/reader_tables.h"

#include <fstream>
#include <utility>

#include <arrow/table.h>

#include "vondrel/backends/zelk/io/arrow_metadata.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/errors.h"
#include "zelk/io/parquet.h"

namespace zelkbe {

// The selection goes to the reader as given, and the stored index levels come back beside it. The
// pandas metadata on the read table lets CreateFromArrowTable tell index from data.
arrow::Result<std::shared_ptr<ZelkTable>> ReadParquetTable(
    const std::string& filename, const std::vector<std::string>& columns) {
  zelk::ReadParquetOptions options;
  options.columns = columns;
  ARROW_ASSIGN_OR_RAISE(auto table, zelk::ReadParquet(filename, &options));
  return CreateFromArrowTable(std::move(table));
}

// Built from the file's schema alone. The name is used as it stands: read_parquet_metadata expands
// "~" before it calls this.
arrow::Result<std::shared_ptr<vondrel::Metadata>> ReadParquetDescription(
    const std::string& filename) {
  ARROW_ASSIGN_OR_RAISE(auto schema, zelk::ReadParquetSchema(filename, nullptr));
  return GetMetadataFromArrowSchema(std::move(schema));
}

arrow::Status CheckFeatherHead(std::string_view head) {
  // substr stops at the end of a shorter head, so an empty one compares unequal and passes.
  if (head.substr(0, 4) == "FEA1") {
    return zelk::ValueError(
        "read_feather: the file is in the legacy Feather version 1 format, which is not read "
        "(its reader is not safe on damaged files); write it again in version 2, "
        "DataFrame.to_feather's format");
  }
  return arrow::Status::OK();
}

arrow::Status CheckFeatherFile(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  char head[4] = {0, 0, 0, 0};
  // A missing file and one of fewer than four bytes both fail this read and pass.
  if (!in.read(head, sizeof(head))) return arrow::Status::OK();
  // The length is given because head has no terminating zero.
  return CheckFeatherHead(std::string_view(head, sizeof(head)));
}

arrow::Result<std::shared_ptr<ZelkTable>> FeatherTable(std::shared_ptr<arrow::Table> read,
                                                       const std::vector<std::string>& names) {
  // Must come before anything that follows offsets into the buffers. ValidateFull also checks the
  // offsets' values, which the cheaper Validate does not do in full.
  arrow::Status valid = read->ValidateFull();
  if (!valid.ok()) {
    return zelk::ValueError("read_feather: the file is damaged: ", valid.message());
  }
  if (!names.empty()) {
    std::vector<std::string> selected = names;
    ARROW_ASSIGN_OR_RAISE(auto metadata,
                          zelk::ProjectTargetMetadata(read->schema(), selected, false));
    // Only the schema's metadata changes; the columns are shared with the read table. Null
    // metadata leaves the table as it is.
    if (metadata != nullptr) read = read->ReplaceSchemaMetadata(metadata);
  }
  return CreateFromArrowTable(std::move(read));
}

}  // namespace zelkbe
