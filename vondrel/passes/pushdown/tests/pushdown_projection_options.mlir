// RUN: vondrel-opt %s --split-input-file --pushdown=proj=on --vondrel-pretty \
// RUN: -o /dev/null | FileCheck %s --check-prefix=ON
// RUN: vondrel-opt %s --split-input-file --pushdown=proj=on | FileCheck %s --check-prefix=ON-IR
// RUN: vondrel-opt %s --split-input-file --pushdown=proj=off --vondrel-pretty \
// RUN: -o /dev/null | FileCheck %s --check-prefix=OFF

// Projections added by the pushdown pass under its options: in front of
// every table operand (proj=on) or nowhere (proj=off).

// A join of two copies with proj=on: each copy is narrowed to what the join
// needs of it, and the join follows both projections (one chain: both
// follow the same) and its own chain. Without projections (proj=off) none
// is added.
// ON-LABEL: func @main
// ON:            %t9 = project(%t5, ['k', 'a'])
// ON-NEXT:       %t10 = project(%t7, ['k', 'y'])
// ON-NEXT:       %t11 = join(%t9, %t10, 'inner', ['k'], [], [], %v8, %v8)
// ON-IR-LABEL: func.func @main
// ON-IR:       %{{.*}}, %[[PC:[a-zA-Z0-9_]+]] = "vondrel.project"(%result,
// ON-IR:       %[[M:[0-9]+]] = "tfrt.merge.chains"(%[[PC]], %arg3) :
// ON-IR-NEXT:  "vondrel.join"({{.*}}, %[[M]])
// OFF-LABEL: func @main
// OFF-NOT:       project(
// OFF:           join(
// OFF-NEXT:      project(%t7, ['a', 'y'])
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["k", "a", "b"]}},
    %u: !vondrel.table {vondrel.input = {columns = ["k", "y", "z"]}},
    %c: !tfrt.chain,
    %c2: !tfrt.chain) -> (!vondrel.table) {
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
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %y) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %x_f = "vond.constant.i1"() {value = false} : () -> i1
  %x:2 = "vondrel.copy"(%t, %x_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %z_f = "vond.constant.i1"() {value = false} : () -> i1
  %z:2 = "vondrel.copy"(%u, %z_f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j_h = "vond.get_string"() {value = "inner"} : () -> !tfrt.string
  %j_ls = "vondrel.make_nullopt.string"() : () -> !vondrel.optional<!tfrt.string>
  %j:2 = "vondrel.join"(%x#0, %z#0, %j_h, %keys, %none, %none, %j_ls, %j_ls, %c2) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pj:2 = "vondrel.project"(%j#0, %l, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%pj#0) : (!vondrel.table) -> ()
}

// -----

// With proj=on every table operand whose needed columns are known gets a
// projection; with proj=off none is added.
// ON-LABEL: func @main
// ON-NEXT:       %t2 = project(%arg0, ['a'])
// ON-NEXT:       %t3 = add.table.scalar(%t2, 5)
// ON-NEXT:       %t4 = project(%t3, ['a'])
// ON-NEXT:       %t5 = project(%t4, ['a'])
// ON-NEXT:       %t6 = add.table.scalar(%t5, 5)
// ON-NEXT:       %t7 = project(%t6, ['a'])
// ON-NEXT:       %t8 = copy(%t7, 0)
// ON-NEXT:       %t9 = project(%t8, ['a'])
// ON-NEXT:       return(%t9)
// OFF-LABEL: func @main
// OFF-NEXT:      %t2 = add.table.scalar(%arg0, 5)
// OFF-NEXT:      %t3 = project(%t2, ['a'])
// OFF-NEXT:      %t4 = add.table.scalar(%t3, 5)
// OFF-NEXT:      %t5 = copy(%t4, 0)
// OFF-NEXT:      %t6 = project(%t5, ['a'])
// OFF-NEXT:      return(%t6)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["b", "a"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %s5_c = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %s5 = "vondrel.make_scalar.i64"(%s5_c) : (i64) -> !vondrel.scalar
  %x:2 = "vondrel.add.table.scalar"(%t, %s5, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %px:2 = "vondrel.project"(%x#0, %l, %x#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %y:2 = "vondrel.add.table.scalar"(%px#0, %s5, %px#1) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %k_f = "vond.constant.i1"() {value = false} : () -> i1
  %k:2 = "vondrel.copy"(%y#0, %k_f, %y#1) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %py:2 = "vondrel.project"(%k#0, %l, %k#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%py#0) : (!vondrel.table) -> ()
}

// -----

// With proj=on, names made after the operation move up in front of it.
// ON-LABEL: func @main
// ON-NEXT:       %t2 = project(%arg0, ['a'])
// ON-NEXT:       %t3 = add.table.scalar(%t2, 5)
// ON-NEXT:       %t4 = project(%t3, ['a'])
// ON-NEXT:       return(%t4)
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["b", "a"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %s5_c = "vond.constant.i64"() {value = 5 : i64} : () -> i64
  %s5 = "vondrel.make_scalar.i64"(%s5_c) : (i64) -> !vondrel.scalar
  %x:2 = "vondrel.add.table.scalar"(%t, %s5, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %px:2 = "vondrel.project"(%x#0, %l, %x#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%px#0) : (!vondrel.table) -> ()
}
