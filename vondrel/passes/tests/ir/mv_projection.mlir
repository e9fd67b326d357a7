// RUN: vondrel-opt %s --split-input-file --mv_projection | FileCheck %s

// Projection movement ("mv_projection"): a projection of an operation's
// result moves in front of the operation; it is erased only where the
// rewritten chain yields exactly its columns, and it never lets through a
// column that an operation upstream would not have given.

// A projection of [a, b] on a filter that nothing else reads: the filter
// works on [a, b] and the projection goes. The new projection takes the
// filter's input chain, so it stays after the printed table.
// CHECK-LABEL: func.func @filter
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[P:.*]] = "vondrel.print.table"
// CHECK: %[[AB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]])
// CHECK: %[[R:[a-zA-Z0-9_]+]], %[[RC:[a-zA-Z0-9_]+]] = "vondrel.project"(%arg0, %[[AB]], %[[P]])
// CHECK: %[[F:[a-zA-Z0-9_]+]], %[[FC:[a-zA-Z0-9_]+]] = "vondrel.filter"(%[[R]], %arg1, %[[RC]])
// CHECK-NOT: "vondrel.project"
// CHECK: "tfrt.return"(%[[F]], %[[FC]])
func.func @filter(%arg0: !vondrel.table, %arg1: !vondrel.table, %c: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %pc = "vondrel.print.table"(%arg0, %c) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  %f, %fc = "vondrel.filter"(%arg0, %arg1, %pc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %ab = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc2 = "vondrel.project"(%f, %ab, %fc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %pc2) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// One name selected alone (a series): the move happens, the projection
// stays. A name selected twice: the move carries it once, the projection
// stays.
// CHECK-LABEL: func.func @scalar_and_repeated
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[L1:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]])
// CHECK: %[[N1:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg0, %[[L1]]
// CHECK: %[[K:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.copy"(%[[N1]]
// CHECK: %[[P:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%[[K]]
// CHECK: %[[L2:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]])
// CHECK: %[[N2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg0, %[[L2]]
// CHECK: %[[T:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.take_rows"(%[[N2]]
// CHECK: %[[Q:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%[[T]]
// CHECK: "tfrt.return"(%[[P]], %[[Q]])
func.func @scalar_and_repeated(%arg0: !vondrel.table, %ids: !vondrel.table, %c: !tfrt.chain, %flag: i1) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %k, %kc = "vondrel.copy"(%arg0, %flag, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %one = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%k, %one, %kc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %t, %tc = "vondrel.take_rows"(%arg0, %ids, %c) {check_boundary = false, check_negative = false, ignore_index = false, is_scalar = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %twice = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %a) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %q, %qc = "vondrel.project"(%t, %twice, %tc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %q) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// A sort needs its keys: the projection in front selects [a, k], k only
// where the table has it (it may name an index level); the projection
// stays. A sort without keys stops the move.
// CHECK-LABEL: func.func @sort
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[AK:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_k]])
// CHECK: %[[N:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%arg0, %[[AK]]
// CHECK: %[[S:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.sort_values"(%[[N]]
// CHECK: "vondrel.project"(%[[S]]
// CHECK: %[[S2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.sort_values"(%arg0
// CHECK: "vondrel.project"(%[[S2]]
func.func @sort(%arg0: !vondrel.table, %c: !tfrt.chain, %o: tuple<i1>) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %s, %sc = "vondrel.sort_values"(%arg0, %keys, %o, %c) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%s, %sa, %sc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %s2, %sc2 = "vondrel.sort_values"(%arg0, %none, %o, %c) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %q, %qc = "vondrel.project"(%s2, %sa, %sc2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %q) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// A table that a projection and another kind of operation both read:
// nothing moves past its producer.
// CHECK-LABEL: func.func @other_reader
// CHECK: %[[F:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.filter"(%arg0
// CHECK: "vondrel.project"(%[[F]]
// CHECK: "vondrel.print.table"(%[[F]]
func.func @other_reader(%arg0: !vondrel.table, %m: !vondrel.table, %c: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %f, %fc = "vondrel.filter"(%arg0, %m, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%f, %sa, %fc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %done = "vondrel.print.table"(%f, %pc) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  "tfrt.return"(%p, %done) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// A filter read by two projections [a] and [b]: one projection of [a, b]
// goes in front of the filter, taking only the names the table has (a name
// one reader lacks must not fail the other), and both readers stay.
// CHECK-LABEL: func.func @two_readers
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[AB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]])
// CHECK: %[[N:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%arg0, %[[AB]]
// CHECK: %[[F:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.filter"(%[[N]]
// CHECK: "vondrel.project"(%[[F]]
// CHECK: "vondrel.project"(%[[F]]
func.func @two_readers(%arg0: !vondrel.table, %m: !vondrel.table, %c: !tfrt.chain) -> (!vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %f, %fc = "vondrel.filter"(%arg0, %m, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %sb = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%b) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%f, %sa, %fc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %q, %qc = "vondrel.project"(%f, %sb, %fc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %q) : (!vondrel.table, !vondrel.table) -> ()
}

// -----

// Nested projections. [a, b] of [a, b, c]: the inner one narrows to [a, b]
// and the outer goes. [b, a] of [a, b]: nothing changes (the order
// differs). [a, z] of [a, b]: nothing changes: z must stay unselected, a
// request of it fails.
// CHECK-LABEL: func.func @nested
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "c"}>
// CHECK: %[[N_c:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "z"}>
// CHECK: %[[N_z:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[LAB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]]) :
// CHECK: %[[LBA:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_b]], %[[N_a]]) :
// CHECK: %[[LAZ:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_z]]) :
// CHECK: %[[AB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]]) :
// CHECK: %[[N:[a-zA-Z0-9_]+]], %[[NC:[a-zA-Z0-9_]+]] = "vondrel.project"(%arg0, %[[AB]], %arg1)
// CHECK: %[[I2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg0, %[[LAB]], %arg1)
// CHECK: %[[O2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%[[I2]], %[[LBA]]
// CHECK: %[[O3:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%[[I2]], %[[LAZ]]
// CHECK: "tfrt.return"(%[[N]], %[[O2]], %[[O3]], %[[NC]])
func.func @nested(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table, !tfrt.chain) {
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
  %s_z = "vond.get_string"() {value = "z"} : () -> !tfrt.string
  %v_z = "vondrel.make_scalar.str"(%s_z) : (!tfrt.string) -> !vondrel.scalar
  %e_z = "vondrel.make_column_name_element.from_scalar"(%v_z) : (!vondrel.scalar) -> !vondrel.column_name_element
  %z = "vondrel.make_column_name.from_scalar"(%e_z) : (!vondrel.column_name_element) -> !vondrel.column_name
  %abc = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b, %c) : (!vondrel.column_name, !vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %ab = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %ba = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%b, %a) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %az = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %z) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %i1, %ic1 = "vondrel.project"(%arg0, %abc, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %o1, %oc1 = "vondrel.project"(%i1, %ab, %ic1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %i2, %ic2 = "vondrel.project"(%arg0, %ab, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %o2, %oc2 = "vondrel.project"(%i2, %ba, %ic2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %o3, %oc3 = "vondrel.project"(%i2, %az, %ic2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%o1, %o2, %o3, %oc1) : (!vondrel.table, !vondrel.table, !vondrel.table, !tfrt.chain) -> ()
}

// -----

// Column drops. [a, b] of a drop of [x]: a projection of [a, b] replaces
// both. [a, b] of a drop of [a]: a must stay dropped, nothing changes.
// CHECK-LABEL: func.func @drop
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "x"}>
// CHECK: %[[N_x:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[SA:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]]) :
// CHECK: %[[LAB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]]) :
// CHECK: %[[AB:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]]) :
// CHECK: %[[N:[a-zA-Z0-9_]+]], %[[NC:[a-zA-Z0-9_]+]] = "vondrel.project"(%arg0, %[[AB]], %arg1)
// CHECK-NOT: "vondrel.drop_columns"(%arg0, %{{[0-9]+}}, %arg1) <{level = -1 : i32}> {{.*}}\n{{.*}}"vondrel.project"(%[[N]]
// CHECK: %[[D:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.drop_columns"(%arg0, %[[SA]]
// CHECK: %[[Q:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%[[D]], %[[LAB]]
// CHECK: "tfrt.return"(%[[N]], %[[Q]], %[[NC]])
func.func @drop(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !tfrt.chain) {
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
  %sx = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %ab = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %d1, %dc1 = "vondrel.drop_columns"(%arg0, %sx, %arg1) {level = -1 : i32} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p, %pc = "vondrel.project"(%d1, %ab, %dc1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %d2, %dc2 = "vondrel.drop_columns"(%arg0, %sa, %arg1) {level = -1 : i32} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %q, %qc = "vondrel.project"(%d2, %ab, %dc2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p, %q, %pc) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> ()
}

// -----

// A join on [k] under a projection of [a, b]: both inputs are projected
// to the names they have of [a, b, k], the join is rebuilt on them with
// its chains merged, and the projection stays.
// CHECK-LABEL: func.func @join
// CHECK: "vond.get_string"() <{value = "a"}>
// CHECK: %[[N_a:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "b"}>
// CHECK: %[[N_b:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[ABK:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]], %[[N_k]])
// CHECK: %[[L:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%arg0, %[[ABK]], %arg2)
// CHECK: %[[ABK2:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%[[N_a]], %[[N_b]], %[[N_k]])
// CHECK: %[[R:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project_intersect"(%arg1, %[[ABK2]], %arg2)
// CHECK: %[[J:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.join"(%[[L]], %[[R]]
// CHECK: "vondrel.project"(%[[J]]
func.func @join(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> !vondrel.table {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %on = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %how = "vond.get_string"() {value = "inner"} : () -> !tfrt.string
  %sx0 = "vond.get_string"() {value = "_x"} : () -> !tfrt.string
  %sx = "vondrel.make_optional.string"(%sx0) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %sy0 = "vond.get_string"() {value = "_y"} : () -> !tfrt.string
  %sy = "vondrel.make_optional.string"(%sy0) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %j, %jc = "vondrel.join"(%arg0, %arg1, %how, %on, %none, %none, %sx, %sy, %arg2) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %ab = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p, %pc = "vondrel.project"(%j, %ab, %jc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p) : (!vondrel.table) -> ()
}

// -----

// Joins the move does not pass: left_on without a right key or right
// index; a requested name that ends with a suffix (it may be a suffixed
// overlap); a requested multi-level name (suffixes and overlaps follow
// whole top-level names).
// CHECK-LABEL: func.func @join_stops
// CHECK-NOT: "vondrel.project_intersect"
// CHECK: "tfrt.return"
func.func @join_stops(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_a_x = "vond.get_string"() {value = "a_x"} : () -> !tfrt.string
  %v_a_x = "vondrel.make_scalar.str"(%s_a_x) : (!tfrt.string) -> !vondrel.scalar
  %e_a_x = "vondrel.make_column_name_element.from_scalar"(%v_a_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a_x = "vondrel.make_column_name.from_scalar"(%e_a_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %on = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %how = "vond.get_string"() {value = "left"} : () -> !tfrt.string
  %sx0 = "vond.get_string"() {value = "_x"} : () -> !tfrt.string
  %sx = "vondrel.make_optional.string"(%sx0) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %j1, %jc1 = "vondrel.join"(%arg0, %arg1, %how, %none, %on, %none, %sx, %sx, %arg2) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p1, %pc1 = "vondrel.project"(%j1, %sa, %jc1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j2, %jc2 = "vondrel.join"(%arg0, %arg1, %how, %on, %none, %none, %sx, %sx, %arg2) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sax = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a_x) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p2, %pc2 = "vondrel.project"(%j2, %sax, %jc2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j3, %jc3 = "vondrel.join"(%arg0, %arg1, %how, %on, %none, %none, %sx, %sx, %arg2) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %ax = "vondrel.make_column_name.from_vector"(%e_a, %e_x) : (!vondrel.column_name_element, !vondrel.column_name_element) -> !vondrel.column_name
  %sm = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%ax) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p3, %pc3 = "vondrel.project"(%j3, %sm, %jc3) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p1, %p2, %p3) : (!vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

