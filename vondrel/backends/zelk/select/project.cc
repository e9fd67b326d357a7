/*
 * Resolves column labels against a table's metadata and builds a new table from the matches. Both
 * kernels run through ProjectColumns and differ only in whether a label without a match is an
 * error or is skipped. The projection holds one entry per requested label, in request order, and
 * both the missing-label test and the error text depend on that alignment.
 */
#include "vondrel/backends/zelk/select/project.h"

#include <utility>
#include <vector>

#include <arrow/status.h>

#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/values/metadata.h"
#include "zelk/errors.h"

namespace zelkbe {

using vondrel::ColumnName;

namespace {

// Expects at least one empty entry in `projection`; entry r belongs to names.values[r].
arrow::Status MissingLabelsError(
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names,
    const vondrel::ProjectionResult& projection) {
  if (names.isScalar) {
    return zelk::KeyError(names.values[0]->ToString());
  }
  std::vector<std::shared_ptr<ColumnName>> missing;
  for (size_t r = 0; r < projection.columns.size(); ++r) {
    if (projection.columns[r].empty()) missing.push_back(names.values[r]);
  }
  // Here repeats are listed as requested, since `missing` is not reduced first.
  if (missing.size() == names.values.size()) {
    return zelk::KeyError("None of [Index([", JoinColumnNames(missing, ", "),
                          "], dtype='object')] are in the [columns]");
  }
  std::vector<std::shared_ptr<ColumnName>> unique;
  for (const auto& name : missing) {
    bool seen = false;
    for (const auto& u : unique) seen = seen || u == name;  // compares the labels
    if (!seen) unique.push_back(name);
  }
  return zelk::KeyError("[", JoinColumnNames(unique, ", "), "] not in index");
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> ProjectColumns(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names, bool intersect) {
  const vondrel::ProjectionResult projection =
      vondrel::MakeProjectionResult(MakeMetadata(table), names);
  if (!intersect) {
    // All labels are checked before any column is gathered. An empty request has no entries and so
    // passes.
    for (const auto& entry : projection.columns) {
      if (entry.empty()) return MissingLabelsError(names, projection);
    }
  }
  ColumnVector columns;
  for (const auto& entry : projection.columns) {
    // One label can match several columns, so an entry may add more than one.
    for (const auto& projected : entry) {
      columns.push_back(table->DataColumn(projected.index)->Rename(projected.name));
    }
  }
  // The row count is passed on because it could not be read from the data columns when none were
  // selected.
  return ZelkTable::Make(columns, table->IndexColumns(), projection.column_index_names,
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> project(
    const TableHandle& table, const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  ZELKBE_KERNEL_TRACE() << "project\n";
  auto result = ProjectColumns(table.table, names, false);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> project_intersect(
    const TableHandle& table, const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  ZELKBE_KERNEL_TRACE() << "project_intersect\n";
  auto result = ProjectColumns(table.table, names, true);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
