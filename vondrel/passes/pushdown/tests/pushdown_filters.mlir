// RUN: vondrel-opt %s --split-input-file --pushdown --vondrel-pretty -o /dev/null \
// RUN: | FileCheck %s
// RUN: vondrel-opt %s --split-input-file --pushdown | FileCheck %s --check-prefix=IR

// Filters of the request's tables moved in front of sorts and joins by the
// pushdown pass, the tables described on the arguments of "main". CHECK
// lines read the short program text, IR lines MLIR's own.

// A filter of a sorted table by a mask of the sorted table's own column is
// rebuilt in front of the sort, over the sort's input, and applied by
// position; the old mask and filter are gone, and what read the filter's
// chain follows the sort.
// CHECK-LABEL: func @main(%arg0: !table, %arg1: !tfrt.chain) {
// CHECK-NEXT:    %t2 = copy(%arg0, 0)
// CHECK-NEXT:    %t3 = project(%t2, 'a')
// CHECK-NEXT:    %t4 = gt.vector.scalar(%t3, 5)
// CHECK-NEXT:    %t5 = filter(%t2, %t4)
// CHECK-NEXT:    %t6 = sort_values(%t5, ['a'], [])
// CHECK-NEXT:    return(%t6)
// CHECK-NEXT:  }
// IR-LABEL: func.func @main
// IR:       "vondrel.filter"({{.*}}) <{no_align = true}>
// IR-NOT:   "vondrel.filter"
// IR:       %[[S:[a-zA-Z0-9_]+]], %[[SC:[a-zA-Z0-9_]+]] = "vondrel.sort_values"
// IR-NOT:   "vondrel.filter"
// IR:       "tfrt.return"(%[[S]], %[[SC]])
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", "b"]}},
    %c: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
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
  "tfrt.return"(%f#0, %f#1) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// After a pushed filter the old mask and an unused copy are gone; a write
// and a print, whose chains nobody reads, stay.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t2 = copy(%arg0, 0)
// CHECK-NEXT:    %t3 = project(%t2, 'a')
// CHECK-NEXT:    %t4 = gt.vector.scalar(%t3, 5)
// CHECK-NEXT:    %t5 = filter(%t2, %t4)
// CHECK-NEXT:    %t6 = sort_values(%t5, ['a'], [])
// CHECK-NEXT:    write_csv(%t2, 'out.csv', ',', ',')
// CHECK-NEXT:    return(%t6)
// IR-LABEL: func.func @main
// IR-COUNT-1: "vondrel.copy"
// IR-NOT:   "vondrel.copy"
// IR:       "vondrel.print.table"
// IR-NOT:   "vondrel.copy"
// IR:       "tfrt.return"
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
  %unused_f = "vond.constant.i1"() {value = false} : () -> i1
  %unused:2 = "vondrel.copy"(%t, %unused_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w_p = "vond.get_string"() {value = "out.csv"} : () -> !tfrt.string
  %w_sep = "vond.get_string"() {value = ","} : () -> !tfrt.string
  %w = "vondrel.write_csv"(%k#0, %w_p, %w_sep, %w_sep, %c) {header = true, index = true, quoting_style = 0 : i32} : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.string, !tfrt.chain) -> !tfrt.chain
  %pr = "vondrel.print.table"(%k#0, %c) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  "tfrt.return"(%f#0) : (!vondrel.table) -> ()
}

// -----

// Without a pushed filter nothing is removed, not even an unused copy.
// CHECK-LABEL: func @main
// CHECK-NEXT:    copy(%arg0, 0)
// CHECK-NEXT:    return(%arg0)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %unused_f = "vond.constant.i1"() {value = false} : () -> i1
  %unused:2 = "vondrel.copy"(%t, %unused_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%t) : (!vondrel.table) -> ()
}

// -----

// Two filters after a sort of an inner join, each of a column of one input:
// each moves onto its input in front of the join, and neither is pushed
// again at the sort.
// CHECK-LABEL: func @main
// CHECK:         %t5 = project(%arg0, 'a')
// CHECK-NEXT:    %t6 = gt.vector.scalar(%t5, 5)
// CHECK-NEXT:    %t7 = filter(%arg0, %t6)
// CHECK-NEXT:    %t8 = project(%arg1, 'y')
// CHECK-NEXT:    %t9 = lt.vector.scalar(%t8, 5)
// CHECK-NEXT:    %t10 = filter(%arg1, %t9)
// CHECK-NEXT:    %t11 = join(%t7, %t10, 'inner', ['k'], [], [], %v4, %v4)
// CHECK-NEXT:    %t12 = sort_values(%t11, ['k'], [])
// CHECK-NEXT:    %t13 = aggregate(%t12, 'sum', %arg3)
// CHECK-NEXT:    return(%t13)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["k", "a"]}},
    %u: !vondrel.table {vondrel.input = {columns = ["k", "y"]}},
    %c: !tfrt.chain,
    %ag: !vondrel.aggregate_options) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %y_s = "vond.get_string"() {value = "y"} : () -> !tfrt.string
  %y_k = "vondrel.make_scalar.str"(%y_s) : (!tfrt.string) -> !vondrel.scalar
  %y_e = "vondrel.make_column_name_element.from_scalar"(%y_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %y = "vondrel.make_column_name.from_scalar"(%y_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %k_s = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %k_k = "vondrel.make_scalar.str"(%k_s) : (!tfrt.string) -> !vondrel.scalar
  %k_e = "vondrel.make_column_name_element.from_scalar"(%k_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%k_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %la = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %ly = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%y) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %s5_c = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %s5 = "vondrel.make_scalar.i64"(%s5_c) : (i64) -> !vondrel.scalar
  %j_h = "vond.get_string"() {value = "inner"} : () -> !tfrt.string
  %j_ls = "vondrel.make_nullopt.string"() : () -> !vondrel.optional<!tfrt.string>
  %j:2 = "vondrel.join"(%t, %u, %j_h, %keys, %none, %none, %j_ls, %j_ls, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s_o = "vondrel.make_tuple.i1"() : () -> tuple<>
  %s:2 = "vondrel.sort_values"(%j#0, %keys, %s_o, %j#1) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pa:2 = "vondrel.project"(%s#0, %la, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %s5, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%s#0, %m#0, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %py:2 = "vondrel.project"(%f#0, %ly, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %my:2 = "vondrel.lt.vector.scalar"(%py#0, %s5, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2:2 = "vondrel.filter"(%f#0, %my#0, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g_f_s = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %g_f = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%g_f_s) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %g:2 = "vondrel.aggregate"(%f2#0, %g_f, %ag, %c) {axis = 0 : i32} : (!vondrel.table, !vondrel.vector_or_scalar_of_str, !vondrel.aggregate_options, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%g#0) : (!vondrel.table) -> ()
}

// -----

// A right join keeps every row of the right input; the left input's rows
// without partner come back with nulls, which the filter removes after the
// join. Pushed onto the left input it would let them through: the program
// stays as it is.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %v4 = make_nullopt.string()
// CHECK-NEXT:    %t5 = join(%arg0, %arg1, 'right', ['k'], [], [], %v4, %v4)
// CHECK-NEXT:    %t6 = project(%t5, 'a')
// CHECK-NEXT:    %t7 = gt.vector.scalar(%t6, 5)
// CHECK-NEXT:    %t8 = filter(%t5, %t7)
// CHECK-NEXT:    %t9 = aggregate(%t8, 'sum', %arg3)
// CHECK-NEXT:    return(%t9)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["k", "a"]}},
    %u: !vondrel.table {vondrel.input = {columns = ["k", "y"]}},
    %c: !tfrt.chain,
    %ag: !vondrel.aggregate_options) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %k_s = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %k_k = "vondrel.make_scalar.str"(%k_s) : (!tfrt.string) -> !vondrel.scalar
  %k_e = "vondrel.make_column_name_element.from_scalar"(%k_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%k_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %la = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %s5_c = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %s5 = "vondrel.make_scalar.i64"(%s5_c) : (i64) -> !vondrel.scalar
  %j_h = "vond.get_string"() {value = "right"} : () -> !tfrt.string
  %j_ls = "vondrel.make_nullopt.string"() : () -> !vondrel.optional<!tfrt.string>
  %j:2 = "vondrel.join"(%t, %u, %j_h, %keys, %none, %none, %j_ls, %j_ls, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pa:2 = "vondrel.project"(%j#0, %la, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %s5, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%j#0, %m#0, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g_f_s = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %g_f = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%g_f_s) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %g:2 = "vondrel.aggregate"(%f#0, %g_f, %ag, %c) {axis = 0 : i32} : (!vondrel.table, !vondrel.vector_or_scalar_of_str, !vondrel.aggregate_options, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%g#0) : (!vondrel.table) -> ()
}

// -----

// The threshold is computed from the sorted table: rebuilding the mask in
// front of the sort would need the sort's result before the sort. The
// program stays as it is.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t3 = copy(%arg0, 0)
// CHECK-NEXT:    %t4 = sort_values(%t3, ['a'], [])
// CHECK-NEXT:    %v5 = aggregate_column.scalar(%t4, 'mean', %arg2)
// CHECK-NEXT:    %t6 = project(%t4, 'a')
// CHECK-NEXT:    %t7 = gt.vector.scalar(%t6, %v5)
// CHECK-NEXT:    %t8 = filter(%t4, %t7)
// CHECK-NEXT:    return(%t8)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", "b"]}},
    %c: !tfrt.chain,
    %ag: !vondrel.aggregate_options) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %la = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %k_f = "vond.constant.i1"() {value = false} : () -> i1
  %k:2 = "vondrel.copy"(%t, %k_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s_o = "vondrel.make_tuple.i1"() : () -> tuple<>
  %s:2 = "vondrel.sort_values"(%k#0, %keys, %s_o, %c) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %fn = "vond.get_string"() {value = "mean"} : () -> !tfrt.string
  %th = "vondrel.aggregate_column.scalar"(%s#0, %fn, %ag) : (!vondrel.table, !tfrt.string, !vondrel.aggregate_options) -> !vondrel.scalar
  %pa:2 = "vondrel.project"(%s#0, %la, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m:2 = "vondrel.gt.vector.scalar"(%pa#0, %th, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f:2 = "vondrel.filter"(%s#0, %m#0, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f#0) : (!vondrel.table) -> ()
}
