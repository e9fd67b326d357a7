// RUN: vondrel-opt %s --split-input-file --add_projection_groupby_agg --add_projection_groupby_select_agg | FileCheck %s

// The group-by projection passes ("add_projection_groupby_agg",
// "add_projection_groupby_select_agg"): every group-by starts a projection
// move for its keys and aggregated columns; a select-aggregation's
// selection narrows to the columns it aggregates.

// A groupby_agg of [c] by [k] over a filter that only it reads: the filter
// works on the names the table has of [c, k]; the group-by still reads the
// filter. Over a function argument nothing changes; without aggregated
// columns nothing changes.
// CHECK-LABEL: func.func @agg
// CHECK: "vond.get_string"() <{value = "c"}>
// CHECK: %[[N_c:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[CK:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_c]], %[[N_k]])
// CHECK-NEXT: %[[N:[a-zA-Z0-9_]+]], %[[NC:[a-zA-Z0-9_]+]] = "vondrel.project_intersect"(%arg0, %[[CK]], %arg2)
// CHECK-NEXT: %[[F:[a-zA-Z0-9_]+]], %[[FC:[a-zA-Z0-9_]+]] = "vondrel.filter"(%[[N]], %arg1, %[[NC]])
// CHECK: "vondrel.groupby_agg"(%[[F]], {{.*}}, %[[FC]])
// CHECK: "vondrel.groupby_agg"(%arg0,
// CHECK: "vondrel.filter"(%arg0,
// CHECK: "vondrel.groupby_agg"(%result
func.func @agg(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table) {
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %cols = "vondrel.make_tuple.column_name"(%c) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %fl, %flc = "vondrel.filter"(%arg0, %arg1, %arg2) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g, %gc = "vondrel.groupby_agg"(%fl, %keys, %f, %cols, %none, %flc) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g2, %gc2 = "vondrel.groupby_agg"(%arg0, %keys, %f, %cols, %none, %arg2) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %fl3, %flc3 = "vondrel.filter"(%arg0, %arg1, %arg2) {no_align = true} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g3, %gc3 = "vondrel.groupby_agg"(%fl3, %keys, %f, %none, %none, %flc3) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%g, %g2, %g3) : (!vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// The filter's result also read by an operation that is not a projection:
// nothing changes above the group-by.
// CHECK-LABEL: func.func @shared_input
// CHECK-NOT: "vondrel.project
// CHECK: "tfrt.return"
func.func @shared_input(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %cols = "vondrel.make_tuple.column_name"(%c) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %fl, %flc = "vondrel.filter"(%arg0, %arg1, %arg2) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g, %gc = "vondrel.groupby_agg"(%fl, %keys, %f, %cols, %none, %flc) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p = "vondrel.print.table"(%fl, %gc) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  "tfrt.return"(%g, %p) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// A groupby_select_agg by k aggregating [a] of the selection [a, b, c]:
// the move carries [a, k] and the operation is rebuilt selecting [a]. One
// selected column, no aggregated columns, or an aggregated column outside
// the selection (which fails as it is): not rebuilt.
// CHECK-LABEL: func.func @select_agg
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "c"}>
// CHECK: %[[N_c:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[SA:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]]) :
// CHECK-NEXT: %[[G:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_select_agg"(%arg0, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %[[SA]], %arg1)
// CHECK: "vondrel.groupby_select_agg"(%arg0, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %arg1)
// CHECK: "vondrel.groupby_select_agg"(%arg0, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %arg1)
// CHECK: "vondrel.groupby_select_agg"(%arg0, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %arg1)
// CHECK: "tfrt.return"(%[[G]],
func.func @select_agg(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %cols = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %abc = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b, %c) : (!vondrel.column_name, !vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %bc = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%b, %c) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %sb = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%b) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %g, %gc = "vondrel.groupby_select_agg"(%arg0, %keys, %f, %cols, %none, %abc, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g2, %gc2 = "vondrel.groupby_select_agg"(%arg0, %keys, %f, %cols, %none, %sb, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g3, %gc3 = "vondrel.groupby_select_agg"(%arg0, %keys, %f, %none, %none, %abc, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g4, %gc4 = "vondrel.groupby_select_agg"(%arg0, %keys, %f, %cols, %none, %bc, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%g, %g2, %g3, %g4) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

