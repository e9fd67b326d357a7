// RUN: vondrel-opt %s --split-input-file --pushdown --vondrel-pretty -o /dev/null \
// RUN: | FileCheck %s
// RUN: vondrel-opt %s --split-input-file --pushdown=proj=off --vondrel-pretty \
// RUN: -o /dev/null | FileCheck %s --check-prefix=OFF
// RUN: vondrel-opt %s --split-input-file --pushdown=merge=true --vondrel-pretty \
// RUN: -o /dev/null | FileCheck %s --check-prefix=MERGE
// RUN: vondrel-opt %s --split-input-file --pushdown=merge=true \
// RUN: | FileCheck %s --check-prefix=MERGE-IR

// The pushdown pass's filters under its options: masks merged into one
// filter (merge=true), filters without projections (proj=off).

// Two filters of the sorted table, the second of the first's result. By
// default (and without projections) both move in front of the sort, one
// after the other; with merge=true their masks are joined by "and" into one
// filter, which aligns by label.
// CHECK-LABEL: func @main
// CHECK:         %t3 = project(%t2, 'a')
// CHECK-NEXT:    %t4 = gt.vector.scalar(%t3, 5)
// CHECK-NEXT:    %t5 = filter(%t2, %t4)
// CHECK-NEXT:    %t6 = project(%t5, 'b')
// CHECK-NEXT:    %t7 = lt.vector.scalar(%t6, 5)
// CHECK-NEXT:    %t8 = filter(%t5, %t7)
// CHECK-NEXT:    %t9 = sort_values(%t8, ['a'], [])
// OFF-LABEL: func @main
// OFF:           %t8 = filter(%t5, %t7)
// OFF-NEXT:      %t9 = sort_values(%t8, ['a'], [])
// MERGE-LABEL: func @main
// MERGE:         %t3 = project(%t2, 'a')
// MERGE-NEXT:    %t4 = gt.vector.scalar(%t3, 5)
// MERGE-NEXT:    %t5 = project(%t2, 'b')
// MERGE-NEXT:    %t6 = lt.vector.scalar(%t5, 5)
// MERGE-NEXT:    %t7 = and.vector.vector(%t4, %t6)
// MERGE-NEXT:    %t8 = filter(%t2, %t7)
// MERGE-NEXT:    %t9 = sort_values(%t8, ['a'], [])
// MERGE-IR-LABEL: func.func @main
// MERGE-IR:      "vondrel.and.vector.vector"
// MERGE-IR:      "vondrel.filter"({{.*}}) <{no_align = false}>
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", "b"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %la = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %k_f = "vond.constant.i1"() {value = false} : () -> i1
  %k:2 = "vondrel.copy"(%t, %k_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s_o = "vondrel.make_tuple.i1"() : () -> tuple<>
  %s:2 = "vondrel.sort_values"(%k#0, %keys, %s_o, %k#1) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pa:2 = "vondrel.project"(%s#0, %la, %s#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s5_c = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %s5 = "vondrel.make_scalar.i64"(%s5_c) : (i64) -> !vondrel.scalar
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %s5, %pa#1) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%s#0, %m#0, %m#1) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b_s = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %b_k = "vondrel.make_scalar.str"(%b_s) : (!tfrt.string) -> !vondrel.scalar
  %b_e = "vondrel.make_column_name_element.from_scalar"(%b_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%b_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %lb = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%b) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %pb:2 = "vondrel.project"(%f#0, %lb, %f#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %mb:2 = "vondrel.lt.vector.scalar"(%pb#0, %s5, %pb#1) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2:2 = "vondrel.filter"(%f#0, %mb#0, %mb#1) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f2#0) : (!vondrel.table) -> ()
}

// -----

// Without projections: the mask reads column a of the table before the
// projection to b, and the sort's input has no a. The program stays as it
// is.
// OFF-LABEL: func @main
// OFF-NEXT:      %t2 = copy(%arg0, 0)
// OFF-NEXT:      %t3 = project(%t2, ['b'])
// OFF-NEXT:      %t4 = sort_values(%t3, ['b'], [])
// OFF-NEXT:      %t5 = project(%t2, 'a')
// OFF-NEXT:      %t6 = gt.vector.scalar(%t5, 5)
// OFF-NEXT:      %t7 = filter(%t4, %t6)
// OFF-NEXT:      return(%t7)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", "b"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %b_s = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %b_k = "vondrel.make_scalar.str"(%b_s) : (!tfrt.string) -> !vondrel.scalar
  %b_e = "vondrel.make_column_name_element.from_scalar"(%b_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%b_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %la = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %lb = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%b) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%b) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %k_f = "vond.constant.i1"() {value = false} : () -> i1
  %k:2 = "vondrel.copy"(%t, %k_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pb:2 = "vondrel.project"(%k#0, %lb, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s_o = "vondrel.make_tuple.i1"() : () -> tuple<>
  %s:2 = "vondrel.sort_values"(%pb#0, %keys, %s_o, %c) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pa:2 = "vondrel.project"(%k#0, %la, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s5_c = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %s5 = "vondrel.make_scalar.i64"(%s5_c) : (i64) -> !vondrel.scalar
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %s5, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%s#0, %m#0, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f#0) : (!vondrel.table) -> ()
}
