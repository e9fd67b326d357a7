// RUN: vondrel-opt %s --split-input-file --mv_projection | FileCheck %s

// Projection movement through the operations that change the set of
// columns: group-by aggregations, set-item and renames. The projection that
// started the move always stays; the operation is rebuilt on an input
// narrowed to the columns it reads (names the table lacks are skipped: a
// group key may be an index level).

// A groupby_agg of c by k relabelled r, under a projection of [r]: the
// input is narrowed to [c, k], whatever is requested.
// CHECK-LABEL: func.func @groupby_relabel
// CHECK: "vond.get_string"() <{value = "c"}>
// CHECK: %[[N_c:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "r"}>
// CHECK: %[[N_r:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[CK:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_c]], %[[N_k]])
// CHECK: %[[N:[a-zA-Z0-9_]+]], %[[NC:[a-zA-Z0-9_]+]] = "vondrel.project_intersect"(%arg0, %[[CK]], %arg1)
// CHECK: %[[G:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_agg"(%[[N]], %{{.*}}, %[[NC]]) <{as_index = true, dropna = true, sort = true}>
// CHECK: "vondrel.project"(%[[G]]
func.func @groupby_relabel(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> !vondrel.table {
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_r = "vond.get_string"() {value = "r"} : () -> !tfrt.string
  %v_r = "vondrel.make_scalar.str"(%s_r) : (!tfrt.string) -> !vondrel.scalar
  %e_r = "vondrel.make_column_name_element.from_scalar"(%v_r) : (!vondrel.scalar) -> !vondrel.column_name_element
  %r = "vondrel.make_column_name.from_scalar"(%e_r) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %cols = "vondrel.make_tuple.column_name"(%c) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %rel = "vondrel.make_tuple.column_name"(%r) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %g, %gc = "vondrel.groupby_agg"(%arg0, %keys, %f, %cols, %rel, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sr = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%r) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%g, %sr, %gc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p) : (!vondrel.table) -> ()
}

// -----

// All columns aggregated: the requested names are the input names. With
// "size" among the functions, or a requested multi-level name (the output
// of a function list, (c, sum), which no input column has), nothing moves.
// CHECK-LABEL: func.func @groupby_all_columns
// CHECK: "vond.get_string"() <{value = "c"}>
// CHECK: %[[N_c:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[CK:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_c]], %[[N_k]])
// CHECK: %[[N:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%arg0, %[[CK]], %arg1)
// CHECK: "vondrel.groupby_agg"(%[[N]]
// CHECK-NOT: "vondrel.project_intersect"
// CHECK: "tfrt.return"
func.func @groupby_all_columns(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table) {
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sum_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %sum_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%sum_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %sum = "vondrel.make_tuple.vector_or_scalar_of_str"(%sum_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %size_s0 = "vond.get_string"() {value = "size"} : () -> !tfrt.string
  %size_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%size_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %size = "vondrel.make_tuple.vector_or_scalar_of_str"(%size_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %two_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %two_s1 = "vond.get_string"() {value = "max"} : () -> !tfrt.string
  %two_l = "vondrel.make_vector_or_scalar_of_str.from_vector"(%two_s0, %two_s1) : (!tfrt.string, !tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %two = "vondrel.make_tuple.vector_or_scalar_of_str"(%two_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %sc = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%c) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %g1, %gc1 = "vondrel.groupby_agg"(%arg0, %keys, %sum, %none, %none, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p1, %pc1 = "vondrel.project"(%g1, %sc, %gc1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g2, %gc2 = "vondrel.groupby_agg"(%arg0, %keys, %size, %none, %none, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p2, %pc2 = "vondrel.project"(%g2, %sc, %gc2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g3, %gc3 = "vondrel.groupby_agg"(%arg0, %keys, %two, %none, %none, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %v_sum = "vondrel.make_scalar.str"(%sum_s0) : (!tfrt.string) -> !vondrel.scalar
  %e_sum = "vondrel.make_column_name_element.from_scalar"(%v_sum) : (!vondrel.scalar) -> !vondrel.column_name_element
  %csum = "vondrel.make_column_name.from_vector"(%e_c, %e_sum) : (!vondrel.column_name_element, !vondrel.column_name_element) -> !vondrel.column_name
  %smulti = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%csum) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p3, %pc3 = "vondrel.project"(%g3, %smulti, %gc3) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p1, %p2, %p3) : (!vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// A groupby_select_agg by k without aggregated columns, selection
// [c, d, e], under a projection of [c]: the input narrows to [c, k] and the
// rebuilt operation selects c only. A selection inside the needed columns
// is left alone.
// CHECK-LABEL: func.func @groupby_selection
// CHECK: "vond.get_string"() <{value = "c"}>
// CHECK: %[[N_c:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "d"}>
// CHECK: %[[N_d:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "e"}>
// CHECK: %[[N_e:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_c]]) :
// CHECK-NEXT: %[[SEL:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_c]]) :
// CHECK-NEXT: %[[CK:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_c]], %[[N_k]])
// CHECK-NEXT: %[[N:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%arg0, %[[CK]], %arg1)
// CHECK-NEXT: "vondrel.groupby_select_agg"(%[[N]], %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %[[SEL]],
func.func @groupby_selection(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> !vondrel.table {
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_d = "vond.get_string"() {value = "d"} : () -> !tfrt.string
  %v_d = "vondrel.make_scalar.str"(%s_d) : (!tfrt.string) -> !vondrel.scalar
  %e_d = "vondrel.make_column_name_element.from_scalar"(%v_d) : (!vondrel.scalar) -> !vondrel.column_name_element
  %d = "vondrel.make_column_name.from_scalar"(%e_d) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_e = "vond.get_string"() {value = "e"} : () -> !tfrt.string
  %v_e = "vondrel.make_scalar.str"(%s_e) : (!tfrt.string) -> !vondrel.scalar
  %e_e = "vondrel.make_column_name_element.from_scalar"(%v_e) : (!vondrel.scalar) -> !vondrel.column_name_element
  %e = "vondrel.make_column_name.from_scalar"(%e_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sum_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %sum_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%sum_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %sum = "vondrel.make_tuple.vector_or_scalar_of_str"(%sum_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %cde = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%c, %d, %e) : (!vondrel.column_name, !vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %sc = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%c) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %g, %gc = "vondrel.groupby_select_agg"(%arg0, %keys, %sum, %none, %none, %cde, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p, %pc = "vondrel.project"(%g, %sc, %gc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p) : (!vondrel.table) -> ()
}

// -----

// A setitem of z under a projection of [a, z]: the target narrows to the
// names it has of [a, z] (a column z of the target is replaced in place, as
// before), z is assigned on it, the projection stays. A multi-level name
// stops the move.
// CHECK-LABEL: func.func @setitem
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "z"}>
// CHECK: %[[N_z:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_z]]) :
// CHECK-NEXT: %[[AZ:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_z]]) :
// CHECK-NEXT: %[[N:[a-zA-Z0-9_]+]], %[[NC:[a-zA-Z0-9_]+]] = "vondrel.project_intersect"(%arg0, %[[AZ]], %arg2)
// CHECK: %[[S:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.setitem"(%[[N]], %{{[0-9]+}}, %arg1, %[[NC]])
// CHECK: "vondrel.project"(%[[S]]
// CHECK: %[[S2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.setitem"(%arg0,
// CHECK: "vondrel.project"(%[[S2]]
func.func @setitem(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_z = "vond.get_string"() {value = "z"} : () -> !tfrt.string
  %v_z = "vondrel.make_scalar.str"(%s_z) : (!tfrt.string) -> !vondrel.scalar
  %e_z = "vondrel.make_column_name_element.from_scalar"(%v_z) : (!vondrel.scalar) -> !vondrel.column_name_element
  %z = "vondrel.make_column_name.from_scalar"(%e_z) : (!vondrel.column_name_element) -> !vondrel.column_name
  %sz = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%z) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %az = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %z) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %s, %sc = "vondrel.setitem"(%arg0, %sz, %arg1, %arg2) {ignore_index = false} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p, %pc = "vondrel.project"(%s, %az, %sc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s2, %sc2 = "vondrel.setitem"(%arg0, %sz, %arg1, %arg2) {ignore_index = false} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m = "vondrel.make_column_name.from_vector"(%e_a, %e_z) : (!vondrel.column_name_element, !vondrel.column_name_element) -> !vondrel.column_name
  %sm = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%m) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %q, %qc = "vondrel.project"(%s2, %sm, %sc2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %q) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// A table assigned into itself: the target narrows, the value does not
// (the filter that both read keeps all its columns).
// CHECK-LABEL: func.func @setitem_into_itself
// CHECK: %[[F:[a-zA-Z0-9_]+]], %[[FC:[a-zA-Z0-9_]+]] = "vondrel.filter"(%arg0, %arg1, %arg2)
// CHECK: %[[N:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%[[F]]
// CHECK: "vondrel.setitem"(%[[N]], %{{[0-9]+}}, %[[F]],
func.func @setitem_into_itself(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> !vondrel.table {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_z = "vond.get_string"() {value = "z"} : () -> !tfrt.string
  %v_z = "vondrel.make_scalar.str"(%s_z) : (!tfrt.string) -> !vondrel.scalar
  %e_z = "vondrel.make_column_name_element.from_scalar"(%v_z) : (!vondrel.scalar) -> !vondrel.column_name_element
  %z = "vondrel.make_column_name.from_scalar"(%e_z) : (!vondrel.column_name_element) -> !vondrel.column_name
  %sz = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%z) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %az = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %z) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f, %fc = "vondrel.filter"(%arg0, %arg1, %arg2) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s, %sc = "vondrel.setitem"(%f, %sz, %f, %fc) {ignore_index = false} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p, %pc = "vondrel.project"(%s, %az, %sc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p) : (!vondrel.table) -> ()
}

// -----

// A rename of x to y under a projection of [y, b], over a table whose
// names are known to be [x, b]: the input narrows to x and b, the rename is
// rebuilt on it. Over a table whose names are unknown (it may hold a y of
// its own, which would then come out twice, in the table's order), the
// rename is left alone.
// CHECK-LABEL: func.func @rename
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "x"}>
// CHECK: %[[N_x:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "y"}>
// CHECK: %[[N_y:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[XB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_x]], %[[N_b]]) :
// CHECK: %[[T:[a-zA-Z0-9_]+]], %[[TC:[a-zA-Z0-9_]+]] = "vondrel.project"(%arg0, %[[XB]], %arg1)
// CHECK: %[[BX:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_b]], %[[N_x]]) :
// CHECK-NEXT: %[[N:[a-zA-Z0-9_]+]], %[[NC:[a-zA-Z0-9_]+]] = "vondrel.project_intersect"(%[[T]], %[[BX]], %[[TC]])
// CHECK-NEXT: %[[R:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.rename_specified"(%[[N]], %{{[0-9]+}}, %{{[0-9]+}}, %[[NC]])
// CHECK: "vondrel.project"(%[[R]]
// CHECK: %[[R2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.rename_specified"(%arg0,
// CHECK: "vondrel.project"(%[[R2]]
func.func @rename(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table) {
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_y = "vond.get_string"() {value = "y"} : () -> !tfrt.string
  %v_y = "vondrel.make_scalar.str"(%s_y) : (!tfrt.string) -> !vondrel.scalar
  %e_y = "vondrel.make_column_name_element.from_scalar"(%v_y) : (!vondrel.scalar) -> !vondrel.column_name_element
  %y = "vondrel.make_column_name.from_scalar"(%e_y) : (!vondrel.column_name_element) -> !vondrel.column_name
  %xb = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %t, %tc = "vondrel.project"(%arg0, %xb, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %from = "vondrel.make_tuple.column_name"(%x) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %to = "vondrel.make_tuple.column_name"(%y) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %r, %rc = "vondrel.rename_specified"(%t, %from, %to, %tc) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %yb = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%y, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%r, %yb, %rc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r2, %rc2 = "vondrel.rename_specified"(%arg0, %from, %to, %arg1) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %q, %qc = "vondrel.project"(%r2, %yb, %rc2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %q) : (!vondrel.table, !vondrel.table) -> ()
}

