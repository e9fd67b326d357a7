// RUN: vondrel-opt %s --pattern_rewrite=enable=GroupbyAggOnWhereScalarPat,GroupbySelectAggOnWhereScalarPat | FileCheck %s

// The where-selection patterns, which only run when named (they are not in
// the pipeline's default list): a group-by that drops null keys over a
// where selection with null replacement and a series condition becomes a
// group-by over a filter by the condition.

// CHECK-LABEL: func.func @where
// CHECK: %[[F:[a-zA-Z0-9_]+]], %[[FC:[a-zA-Z0-9_]+]] = "vondrel.filter"(%arg0, %arg1, %arg3) <{no_align = false}>
// CHECK-NEXT: %[[G:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_agg"(%[[F]], %arg4, %arg5, %arg6, %arg6, %[[FC]]) <{as_index = true, dropna = true, sort = true}>
// CHECK: "vondrel.groupby_select_agg"(%{{[a-zA-Z0-9_]+}}, %arg4, %arg5, %arg6, %arg6, %arg7, %{{[a-zA-Z0-9_]+}})
// CHECK-COUNT-3: "vondrel.groupby_agg"(%result
// CHECK: "tfrt.return"(%[[G]],
func.func @where(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !vondrel.scalar, %arg3: !tfrt.chain, %arg4: tuple<!vondrel.column_name>, %arg5: tuple<!vondrel.vector_or_scalar_of_str>, %arg6: tuple<>, %arg7: !vondrel.vector_or_scalar_of_column_name) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %n1 = "vondrel.make_null_scalar.null"() : () -> !vondrel.scalar
  %n2 = "vondrel.make_null_scalar.null"() : () -> !vondrel.scalar
  %w, %wc = "vondrel.where.scalar"(%arg0, %arg1, %n1, %n2, %arg3) {cond_is_series = true} : (!vondrel.table, !vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g, %gc = "vondrel.groupby_agg"(%w, %arg4, %arg5, %arg6, %arg6, %wc) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w2, %wc2 = "vondrel.where.scalar"(%arg0, %arg1, %n1, %n2, %arg3) {cond_is_series = true} : (!vondrel.table, !vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g2, %gc2 = "vondrel.groupby_select_agg"(%w2, %arg4, %arg5, %arg6, %arg6, %arg7, %wc2) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w3, %wc3 = "vondrel.where.scalar"(%arg0, %arg1, %n1, %n2, %arg3) {cond_is_series = true} : (!vondrel.table, !vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g3, %gc3 = "vondrel.groupby_agg"(%w3, %arg4, %arg5, %arg6, %arg6, %wc3) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w4, %wc4 = "vondrel.where.scalar"(%arg0, %arg1, %n1, %arg2, %arg3) {cond_is_series = true} : (!vondrel.table, !vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g4, %gc4 = "vondrel.groupby_agg"(%w4, %arg4, %arg5, %arg6, %arg6, %wc4) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w5, %wc5 = "vondrel.where.scalar"(%arg0, %arg1, %n1, %n2, %arg3) {cond_is_series = false} : (!vondrel.table, !vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g5, %gc5 = "vondrel.groupby_agg"(%w5, %arg4, %arg5, %arg6, %arg6, %wc5) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%g, %g2, %g3, %g4, %g5) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

