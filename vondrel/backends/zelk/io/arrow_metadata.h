// Arrow tables into backend tables, and the pandas schema metadata.
//
// An Arrow table made from a pandas frame (pyarrow's Table.from_pandas, and
// Parquet and Feather files written from such tables) carries under the
// schema key "pandas" a JSON text that names the row-index levels, a range
// index kept only as numbers, the names of the column axis and the label of
// every column. Columns are paired with their descriptions by field name, so
// a field that the text does not describe stays a data column under its field
// name, and a description of a field that the table lacks is ignored.
//
// Nothing here copies column data: the backend columns share the Arrow
// chunked arrays, and a range index stays a lazy RangeColumn.
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace vondrel {
class Metadata;
}

namespace zelkbe {

struct BackendOptions;
class ZelkTable;

// The "pandas" text of the schema as a table description (labels only, the
// optional parts left empty). A range index may be named by a string, null or
// an integer (a 32-bit integer label).
arrow::Result<std::shared_ptr<vondrel::Metadata>> GetMetadataFromArrowMetadata(
    std::shared_ptr<arrow::Schema> schema);

// The table as the frame its "pandas" text describes: stored index levels as
// index columns, a range index as a RangeColumn (named by a string or null),
// labels parsed by the column axis' level kinds. Without that text every field
// is a data column under its name and the table gets the default index.
arrow::Result<std::shared_ptr<ZelkTable>> CreateFromArrowTable(std::shared_ptr<arrow::Table> table);

// The description of a schema: from its "pandas" text when it has one,
// otherwise ArrowSchemaToMetadata(schema, {}).
arrow::Result<std::shared_ptr<vondrel::Metadata>> GetMetadataFromArrowSchema(
    std::shared_ptr<arrow::Schema> schema);

// The description of a schema from its field names alone: the fields at
// `index_positions` are index levels (in field order; unnamed when the name is
// empty or begins with "__index_level_"), the others data columns ("Unnamed: "
// and the field position for an empty name).
arrow::Result<std::shared_ptr<vondrel::Metadata>> ArrowSchemaToMetadata(
    std::shared_ptr<arrow::Schema> schema, const std::vector<int>& index_positions);

// A reader's table as a backend table, ignoring any schema metadata: the fields
// at `index_positions` become the index columns in that order (none: the
// default range index); with `generate_labels` the data columns are labelled
// 0, 1, ... as integers. A non-empty all-null column that is not float64
// becomes an all-null column of `options.all_null_type` (float64), unless its
// field position is in `typed` (a type the caller asked for, such as text or
// category). The caller hands in its call's options: this library runs
// without a call context (the reader fuzz targets link it alone).
arrow::Result<std::shared_ptr<ZelkTable>> ArrowTableToZelkTable(
    std::shared_ptr<arrow::Table> table, const std::vector<int>& index_positions,
    bool generate_labels, const BackendOptions& options, const std::vector<int>& typed = {});

}  // namespace zelkbe
