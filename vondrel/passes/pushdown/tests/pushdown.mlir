// RUN: vondrel-opt %s --split-input-file --pushdown | FileCheck %s

// The pushdown pass in vondrel-opt (no request: no input metadata, so only
// the rewrites that need none): filters move in front of sorts, the old
// filter and its mask go, a write stays.

// A filter of a sorted table by a mask of the sorted table's own column is
// rebuilt in front of the sort, over the sort's input, applied by position;
// the old mask and filter are gone. The filter's readers follow the sort.
// CHECK-LABEL: func.func @sort_then_filter
// CHECK: %[[A:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"
// CHECK: %[[P:[a-zA-Z0-9_]+]], %[[PC:[a-zA-Z0-9_]+]] = "vondrel.project"(%arg0, %[[A]], %{{.*}})
// CHECK: %[[M:[a-zA-Z0-9_]+]], %[[MC:[a-zA-Z0-9_]+]] = "vondrel.gt.vector.scalar"(%[[P]], %{{.*}}, %[[PC]])
// CHECK: %[[F:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.filter"(%arg0, %[[M]], %[[MC]]) <{no_align = true}>
// CHECK: %[[S:[a-zA-Z0-9_]+]], %[[SC:[a-zA-Z0-9_]+]] = "vondrel.sort_values"(%[[F]]
// CHECK-NOT: "vondrel.filter"
// CHECK: "vondrel.write_csv"(%arg0
// CHECK-NOT: "vondrel.filter"
// CHECK: "tfrt.return"(%[[S]], %[[SC]])
func.func @sort_then_filter(%t: !vondrel.table, %c: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %sa = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %ka = "vondrel.make_scalar.str"(%sa) : (!tfrt.string) -> !vondrel.scalar
  %ea = "vondrel.make_column_name_element.from_scalar"(%ka) : (!vondrel.scalar) -> !vondrel.column_name_element
  %na = "vondrel.make_column_name.from_scalar"(%ea) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%na) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %asc = "vond.constant.i1"() {value = true} : () -> i1
  %ord = "vondrel.make_tuple.i1"(%asc) : (i1) -> tuple<i1>
  %s:2 = "vondrel.sort_values"(%t, %keys, %ord, %c) {ignore_index = false, is_series = false, na_pos = true, stable = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sep = "vond.get_string"() {value = ","} : () -> !tfrt.string
  %w = "vondrel.write_csv"(%t, %sep, %sep, %sep, %c) {header = true, index = false, quoting_style = 0 : i32} : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.string, !tfrt.chain) -> !tfrt.chain
  %va = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%na) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %pa:2 = "vondrel.project"(%s#0, %va, %s#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c5 = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %five = "vondrel.make_scalar.i64"(%c5) : (i64) -> !vondrel.scalar
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %five, %pa#1) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%s#0, %m#0, %m#1) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f#0, %f#1) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// A sort that resets the index: the filter's result is returned, its labels
// are seen; nothing moves.
// CHECK-LABEL: func.func @sort_without_labels
// CHECK: "vondrel.sort_values"(%arg0
// CHECK: "vondrel.filter"(%
func.func @sort_without_labels(%t: !vondrel.table, %c: !tfrt.chain) -> !vondrel.table {
  %sa = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %ka = "vondrel.make_scalar.str"(%sa) : (!tfrt.string) -> !vondrel.scalar
  %ea = "vondrel.make_column_name_element.from_scalar"(%ka) : (!vondrel.scalar) -> !vondrel.column_name_element
  %na = "vondrel.make_column_name.from_scalar"(%ea) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%na) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %asc = "vond.constant.i1"() {value = true} : () -> i1
  %ord = "vondrel.make_tuple.i1"(%asc) : (i1) -> tuple<i1>
  %s:2 = "vondrel.sort_values"(%t, %keys, %ord, %c) {ignore_index = true, is_series = false, na_pos = true, stable = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %va = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%na) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %pa:2 = "vondrel.project"(%s#0, %va, %s#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c5 = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %five = "vondrel.make_scalar.i64"(%c5) : (i64) -> !vondrel.scalar
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %five, %pa#1) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%s#0, %m#0, %m#1) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f#0) : (!vondrel.table) -> ()
}
