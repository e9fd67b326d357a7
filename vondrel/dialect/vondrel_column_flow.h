// The column-flow rules of the vondrel dialect: what the pushdown analyses
// know of an operation's columns. Each operation names its rules in
// vondrel_ops.td beside its definition (Vondrel_ColumnFlow, or the
// ColumnWise trait, which implies the pass-through rules); the analyses read
// them through ColumnFlowOpInterface (`vondrel::ResultColumnsRuleOf`,
// `vondrel::RequiredColumnsRuleOf`) and an operation without rules is
// unknown to them. A rule that names an operation class reads that class's
// operands and applies to it alone; on any other operation it is unknown.
#pragma once

#include <cstdint>
#include <utility>

#include "mlir/IR/OpDefinition.h"

namespace vondrel {

// The forward (metadata) rule: the columns and index of the result table.
enum class ResultColumns : uint8_t {
  kUnknown,            // nothing is known of the result
  kAsTable,            // those of the table operand (operand 0), unchanged
  kFromMetadata,       // those its metadata operand (the last one) describes
  kFromPandasColumns,  // "from_pandas.frame.columns": the metadata's, narrowed to `columns`
  kGroupbyAgg,         // "groupby_agg": keys, aggregated columns and relabels
  kJoin,               // "join": both tables, keys and suffixes
  kProject,            // "project": the columns `columns` names
  kProjectIntersect,   // "project_intersect": those of them the table has
  kRename,             // "rename_specified": `fromNames` renamed to `toNames`
  kDropDuplicates,     // "drop_duplicates": the table's, with a new index under ignore_index
};

// The backward (required-columns) rule: which columns of each table operand
// the operation reads to give its users the columns they read.
enum class RequiredColumns : uint8_t {
  kAll,               // every column of every table operand
  kPassThrough,       // of every table operand, what the users read
  kRowSelection,      // of the table (operand 0) what the users read; the others whole
  kSort,              // "sort_values": what the users read and the sort keys
  kDropDuplicates,    // "drop_duplicates": what the users read and the subset (all when empty)
  kProject,           // "project": the columns `columns` names
  kProjectIntersect,  // "project_intersect": those of them the table has
  kRename,            // "rename_specified": the users' columns in the input's names
  kJoin,              // "join": the users' columns on their side and the keys
  kTupleIntoConcat,   // "make_tuple.table" read by one concat: what the concat's users read
  kGroupbyAgg,        // "groupby_agg": the keys and the aggregated columns
  kGroupbySelect,     // a group-by with a selection: the keys and the selection
  kGroupbyCorrwith,   // "groupby_corrwith": the keys and the selection under with_selector
};

namespace detail {

// The operands `keys` and `selection` of an operation that has both: what
// RequiredColumns::kGroupbySelect reads.
template <typename OpT>
auto KeysAndSelection(OpT op, int)
    -> decltype(std::pair<mlir::Value, mlir::Value>(op.getKeys(), op.getSelection())) {
  return {op.getKeys(), op.getSelection()};
}
template <typename OpT>
std::pair<mlir::Value, mlir::Value> KeysAndSelection(OpT, long) {
  return {};
}

}  // namespace detail

namespace OpTrait {

// The rules of one operation: Vondrel_ColumnFlow in vondrel_base.td.
template <ResultColumns Result, RequiredColumns Required>
struct ColumnFlow {
  template <typename ConcreteType>
  class Impl : public mlir::OpTrait::TraitBase<ConcreteType, Impl> {
   public:
    static ResultColumns getResultColumnsRule() { return Result; }
    static RequiredColumns getRequiredColumnsRule() { return Required; }
  };
};

}  // namespace OpTrait
}  // namespace vondrel
