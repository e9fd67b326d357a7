// RUN: vondrel-opt %s --split-input-file --groupby | FileCheck %s

// Multi-groupby ("groupby"): an aggregation whose keys are a subset of an
// earlier aggregation's keys over the same table, functions and selection
// is computed from that aggregation's result, when the result then stays
// the same: the finer aggregation kept the groups of null keys, the
// functions re-aggregate (count becomes a sum of counts).

// Keys [a, b] (dropna false) then [a]: the second becomes a groupby_agg by
// [a] over the first's result.
// CHECK-LABEL: func.func @nested
// CHECK: %[[P:[a-zA-Z0-9_]+]], %[[PC:[a-zA-Z0-9_]+]] = "vondrel.groupby_select_agg"(%arg0
// CHECK: %[[C:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_agg"(%[[P]], %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %{{[0-9]+}}, %[[PC]]) <{as_index = true, dropna = true, sort = true}>
// CHECK-NOT: "vondrel.groupby_select_agg"
// CHECK: "tfrt.return"(%[[P]], %[[C]])
func.func @nested(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ka = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sel = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %p, %pc = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c, %cc = "vondrel.groupby_select_agg"(%arg0, %ka, %f, %none, %none, %sel, %pc) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %c) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// Counts: the coarser aggregation sums the finer counts.
// CHECK-LABEL: func.func @count
// CHECK: %[[P:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_select_agg"(%arg0
// CHECK: %[[S:[0-9]+]] = "vond.get_string"() <{value = "sum"}>
// CHECK-NEXT: %[[L:[0-9]+]] = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%[[S]])
// CHECK-NEXT: %[[F:[0-9]+]] = "vondrel.make_tuple.vector_or_scalar_of_str"(%[[L]])
// CHECK-NEXT: "vondrel.groupby_agg"(%[[P]], %{{[0-9]+}}, %[[F]],
func.func @count(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ka = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sel = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_s0 = "vond.get_string"() {value = "count"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %p, %pc = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c, %cc = "vondrel.groupby_select_agg"(%arg0, %ka, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %c) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// Left alone: the finer aggregation drops null keys (its dropna is true),
// so rows with a null b would be lost; "sum" against ["sum"] (a function
// list: other column names); "mean"; the coarser aggregation first in the
// block; another table; as_index false.
// CHECK-LABEL: func.func @unlinked
// CHECK-NOT: "vondrel.groupby_agg"
// CHECK: "tfrt.return"
func.func @unlinked(%arg0: !vondrel.table, %arg1: !tfrt.chain, %other: !vondrel.table) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ka = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sel = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %fl_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %fl_l = "vondrel.make_vector_or_scalar_of_str.from_vector"(%fl_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %fl = "vondrel.make_tuple.vector_or_scalar_of_str"(%fl_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %mean_s0 = "vond.get_string"() {value = "mean"} : () -> !tfrt.string
  %mean_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%mean_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %mean = "vondrel.make_tuple.vector_or_scalar_of_str"(%mean_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %p1, %pc1 = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c1, %cc1 = "vondrel.groupby_select_agg"(%arg0, %ka, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p2, %pc2 = "vondrel.groupby_select_agg"(%arg0, %ab, %fl, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p3, %pc3 = "vondrel.groupby_select_agg"(%arg0, %ab, %mean, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c3, %cc3 = "vondrel.groupby_select_agg"(%arg0, %ka, %mean, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c4, %cc4 = "vondrel.groupby_select_agg"(%other, %ka, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p5, %pc5 = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %arg1) {as_index = false, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p1, %c1, %p2, %p3, %c3, %c4, %p5, %p5, %p5) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// Identical keys in the same order with the same dropna: the later one's
// readers read the earlier one's result.
// CHECK-LABEL: func.func @duplicate
// CHECK: %[[P:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_select_agg"(%arg0
// CHECK-NOT: "vondrel.groupby_select_agg"
// CHECK: "tfrt.return"(%[[P]], %[[P]])
func.func @duplicate(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ab2 = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sel = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_s0 = "vond.get_string"() {value = "max"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %p, %pc = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c, %cc = "vondrel.groupby_select_agg"(%arg0, %ab2, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %c) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// Keys [a, b, c], [a, b], [a]: both coarser ones hang under [a, b, c]
// (both find it first).
// CHECK-LABEL: func.func @three
// CHECK: %[[P:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_select_agg"(%arg0
// CHECK: "vondrel.groupby_agg"(%[[P]],
// CHECK: "vondrel.groupby_agg"(%[[P]],
func.func @three(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table) {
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
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %abc = "vondrel.make_tuple.column_name"(%a, %b, %c) : (!vondrel.column_name, !vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name, !vondrel.column_name>
  %ab = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ka = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sel = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_s0 = "vond.get_string"() {value = "min"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %p, %pc = "vondrel.groupby_select_agg"(%arg0, %abc, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m, %mc = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %q, %qc = "vondrel.groupby_select_agg"(%arg0, %ka, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %m, %q) : (!vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// The coarser aggregation first, the finer one waiting for its chain (one
// chain through the program): computing the coarser from the finer would
// go round in a circle. Left alone.
// CHECK-LABEL: func.func @coarser_first
// CHECK-NOT: "vondrel.groupby_agg"
// CHECK: "tfrt.return"
func.func @coarser_first(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !tfrt.chain) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ka = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sel = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %c, %cc = "vondrel.groupby_select_agg"(%arg0, %ka, %f, %none, %none, %sel, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p, %pc = "vondrel.groupby_select_agg"(%arg0, %ab, %f, %none, %none, %sel, %cc) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%c, %p, %pc) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> ()
}

