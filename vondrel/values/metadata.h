// Table metadata: column labels, index labels, column-axis names; lookups by
// label and the shape rules of projection, rename and drop-duplicates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vondrel/values/column_name_compare.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/status.h"

namespace vondrel {

class ColumnMetadata {
 public:
  explicit ColumnMetadata(std::shared_ptr<ColumnName> name) : name(std::move(name)) {}
  std::string ToString() const;  // ColumnMetadata(name=...)

  std::shared_ptr<ColumnName> name;
};

// Facts about one column for the host language.
struct AdditionalColumnMetadata {
  std::string dtype;
  std::string unit;
  std::string timezone;
  int64_t null_count = 0;
  bool is_ordered_categorical_column = false;
};

struct IndexMetadata {
  struct Index {
    struct Range {
      int64_t start = 0;
      int64_t stop = 0;
      int64_t step = 1;
    };
    std::shared_ptr<ColumnName> name;
    int pos = 0;  // negative: a range index described by `range`
    Range range;
    // pandas' frequency of a datetime or timedelta index of one level ("D",
    // "2h"); empty: none.
    std::string freq;
  };
  std::vector<Index> indexes;
};

class Metadata {
 public:
  Metadata(std::vector<std::shared_ptr<ColumnMetadata>> dataColumns,
           std::vector<std::shared_ptr<ColumnMetadata>> indexColumns,
           std::shared_ptr<ColumnName> column_index_names, bool isMultiLevelRowIndex)
      : dataColumns(std::move(dataColumns)),
        indexColumns(std::move(indexColumns)),
        column_index_names(std::move(column_index_names)),
        isMultiLevelRowIndex(isMultiLevelRowIndex) {}

  bool IsMultiLevelColumnIndex() const { return column_index_names && !column_index_names->single; }
  // Shares this metadata's columns and names; carries only the given index
  // metadata (no additional column metadata).
  std::shared_ptr<Metadata> WithAdditionalIndexMetadata(const IndexMetadata& index) const;
  // Shares this metadata's columns and names; carries the given column facts
  // (no additional index metadata).
  std::shared_ptr<Metadata> WithAdditionalColumnMetadataVector(
      const std::vector<AdditionalColumnMetadata>& columns) const;
  std::string ToString() const;

  std::vector<std::shared_ptr<ColumnMetadata>> dataColumns;
  std::vector<std::shared_ptr<ColumnMetadata>> indexColumns;
  std::shared_ptr<ColumnName> column_index_names;
  bool isMultiLevelRowIndex;
  std::optional<std::vector<AdditionalColumnMetadata>> additional_column_metadata_vector;
  std::optional<IndexMetadata> additional_index_metadata;
};

// The two extents of a table: x data columns, y rows.
struct Shape {
  int64_t x = 0;
  int64_t y = 0;
};

std::string ToString(const std::vector<std::shared_ptr<ColumnMetadata>>& columns);
// data=[...],index=[...]
std::string ToStringColumnNames(const std::shared_ptr<Metadata>& metadata);
std::vector<std::shared_ptr<ColumnName>> MakeColumnNameVector(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns);

// Ascending positions of the labels that match `name`: all levels when
// `exact`, else the labels whose leading levels equal the levels of `name`.
// A single-level tuple is searched level by level when some label is
// multi-level.
std::vector<int> FindColumnIndicesByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                         const std::shared_ptr<ColumnName>& name, bool exact);
std::vector<int> FindColumnIndicesByName(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
    const std::shared_ptr<ColumnName>& name, bool exact);
// The one matching position; -1 when missing and !raiseIfMissing. Errors
// "KeyError: <name>", "ValueError: multiple columns were selected",
// "ValueError: column label is not unique: <name>".
Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                        const std::shared_ptr<ColumnName>& name,
                                        bool raiseIfMissing);
Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
                                        const std::shared_ptr<ColumnName>& name,
                                        bool raiseIfMissing);

// A list of labels prepared for many lookups: the same answers as the free
// functions above, with a hashed path for labels whose only level is a scalar.
class ColumnNameIndex {
 public:
  explicit ColumnNameIndex(std::vector<std::shared_ptr<ColumnName>> names);
  explicit ColumnNameIndex(const std::vector<std::shared_ptr<ColumnMetadata>>& columns);

  std::vector<int> Find(const std::shared_ptr<ColumnName>& name, bool exact) const;
  Result<int> FindSingle(const std::shared_ptr<ColumnName>& name, bool raiseIfMissing) const;
  const std::vector<std::shared_ptr<ColumnName>>& names() const { return names_; }

 private:
  std::vector<std::shared_ptr<ColumnName>> names_;
  bool hasMultiLevel_;
  std::unordered_map<uint64_t, std::vector<int>> byFirstLevel_;
};

// --- Projection, rename and drop-duplicates -------------------------------

struct ProjectionResult {
  struct ProjectedColumn {
    int32_t index;
    std::shared_ptr<ColumnName> name;
  };
  // One list per requested name, in request order; empty: nothing selected.
  // For a row mask, one list holding every data column.
  std::vector<std::vector<ProjectedColumn>> columns;
  std::shared_ptr<ColumnName> column_index_names;
  // The request is a non-empty list of bools: pandas reads it as a mask over
  // the rows, not as labels. Every column stays; the caller selects the rows
  // (the mask must have one entry per row).
  bool rowMask = false;
};

ProjectionResult MakeProjectionResult(std::shared_ptr<Metadata> metadata,
                                      const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names);
// Null when a requested name selects nothing and !intersect.
std::shared_ptr<Metadata> ProjectMetadata(
    std::shared_ptr<Metadata> metadata, const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names,
    bool intersect);
// The positions of the data columns that carry one of `names` as their label
// (every column of a label that several columns carry), ascending, each once;
// a name that labels no column adds nothing.
std::vector<int> DataColumnPositions(const Metadata& metadata,
                                     const std::vector<std::shared_ptr<ColumnName>>& names);
// The metadata of the data columns at `positions` (ascending, in range): the
// index levels, the column-axis names and the index description unchanged,
// the per-column facts of the kept columns.
std::shared_ptr<Metadata> SelectDataColumns(const std::shared_ptr<Metadata>& metadata,
                                            const std::vector<int>& positions);
// Null when `from` and `to` differ in length.
std::shared_ptr<Metadata> RenameSpecifiedMetadata(
    std::shared_ptr<Metadata> metadata, const std::vector<std::shared_ptr<ColumnName>>& from,
    const std::vector<std::shared_ptr<ColumnName>>& to);
std::shared_ptr<Metadata> DropDuplicatesMetadata(std::shared_ptr<Metadata> metadata,
                                                 bool ignore_index);

}  // namespace vondrel
