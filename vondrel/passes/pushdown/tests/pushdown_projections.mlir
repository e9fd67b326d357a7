// RUN: vondrel-opt %s --split-input-file --pushdown --vondrel-pretty -o /dev/null \
// RUN: | FileCheck %s
// RUN: vondrel-opt %s --split-input-file --pushdown | FileCheck %s --check-prefix=IR

// Projections of the request's tables in front of the operations that read
// them, added by the pushdown pass, the tables described on the arguments of
// "main". CHECK lines read the short program text, IR lines MLIR's own.

// A join of two arguments on k, of which a and y are read: each input is
// narrowed to its key and what is read of it. The projections of arguments
// start from fresh chains, which order nothing: the join keeps its own.
// CHECK-LABEL: func @main
// CHECK:         %t5 = project(%arg0, ['k', 'a'])
// CHECK-NEXT:    %t6 = project(%arg1, ['k', 'y'])
// CHECK-NEXT:    %t7 = join(%t5, %t6, 'inner', ['k'], [], [], %v4, %v4)
// CHECK-NEXT:    %t8 = project(%t7, ['a', 'y'])
// IR-LABEL: func.func @main
// IR:       %[[C1:[0-9]+]] = "tfrt.new.chain"
// IR:       %[[L:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg0, %{{.*}}, %[[C1]])
// IR:       %[[C2:[0-9]+]] = "tfrt.new.chain"
// IR:       %[[R:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg1, %{{.*}}, %[[C2]])
// IR-NEXT:  "vondrel.join"(%[[L]], %[[R]], {{.*}}, %arg3)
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
  %j_h = "vond.get_string"() {value = "inner"} : () -> !tfrt.string
  %j_ls = "vondrel.make_nullopt.string"() : () -> !vondrel.optional<!tfrt.string>
  %j:2 = "vondrel.join"(%t, %u, %j_h, %keys, %none, %none, %j_ls, %j_ls, %c2) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pj:2 = "vondrel.project"(%j#0, %l, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%pj#0) : (!vondrel.table) -> ()
}

// -----

// Only the argument's reader gets a projection (projections already there
// stay). The operation keeps its own input chain.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t2 = project(%arg0, ['a'])
// CHECK-NEXT:    %t3 = add.table.scalar(%t2, 5)
// CHECK-NEXT:    %t4 = project(%t3, ['a'])
// CHECK-NEXT:    %t5 = add.table.scalar(%t4, 5)
// CHECK-NEXT:    %t6 = copy(%t5, 0)
// CHECK-NEXT:    %t7 = project(%t6, ['a'])
// CHECK-NEXT:    return(%t7)
// IR-LABEL: func.func @main
// IR:       %[[P:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg0,
// IR-NEXT:  "vondrel.add.table.scalar"(%[[P]], %{{.*}}, %arg1)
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

// A join of a table with itself on a of the left and f of the right: only e
// is read of the result, but every name is on both sides and comes out with
// a suffix; which names get one depends on what each side keeps (other
// readers of an input included), so neither side is narrowed.
// CHECK-LABEL: func @main
// CHECK-NOT:     project(%arg0
// CHECK:         join(%arg0, %arg0, 'left'
// CHECK-NEXT:    project(%t4, ['e'])
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["k", "e", "f", "a"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %e_s = "vond.get_string"() {value = "e"} : () -> !tfrt.string
  %e_k = "vondrel.make_scalar.str"(%e_s) : (!tfrt.string) -> !vondrel.scalar
  %e_e = "vondrel.make_column_name_element.from_scalar"(%e_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %e = "vondrel.make_column_name.from_scalar"(%e_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %f_s = "vond.get_string"() {value = "f"} : () -> !tfrt.string
  %f_k = "vondrel.make_scalar.str"(%f_s) : (!tfrt.string) -> !vondrel.scalar
  %f_e = "vondrel.make_column_name_element.from_scalar"(%f_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %f = "vondrel.make_column_name.from_scalar"(%f_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%e) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %left = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %right = "vondrel.make_tuple.column_name"(%f) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %how = "vond.get_string"() {value = "left"} : () -> !tfrt.string
  %sx_s = "vond.get_string"() {value = "_x"} : () -> !tfrt.string
  %sx = "vondrel.make_optional.string"(%sx_s) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %sy_s = "vond.get_string"() {value = "_y"} : () -> !tfrt.string
  %sy = "vondrel.make_optional.string"(%sy_s) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %j:2 = "vondrel.join"(%t, %t, %how, %none, %left, %right, %sx, %sy, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pj:2 = "vondrel.project"(%j#0, %l, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%pj#0) : (!vondrel.table) -> ()
}

// -----

// a of the left meets k of the right; the right has an a of its own, so the
// result has a_x and a_y. Only k is needed of the result, yet the right
// keeps its a and its e: without a the result would have a bare a, which a
// later join with a table that has an a would suffix in turn. A join whose
// inputs share a name they are not joined on keeps every column of both (a
// name such as "e_y" may also name a column of one input and the other's
// suffixed "e").
// CHECK-LABEL: func @main
// CHECK-NOT:     project(%arg
// CHECK:         join(%arg0, %arg1, 'inner'
// CHECK-NEXT:    project(%t4, ['k'])
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a"]}},
    %u: !vondrel.table {vondrel.input = {columns = ["k", "e", "a"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %k_s = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %k_k = "vondrel.make_scalar.str"(%k_s) : (!tfrt.string) -> !vondrel.scalar
  %k_e = "vondrel.make_column_name_element.from_scalar"(%k_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%k_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %lk = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%k) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %left = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %right = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %j_h = "vond.get_string"() {value = "inner"} : () -> !tfrt.string
  %j_ls = "vondrel.make_nullopt.string"() : () -> !vondrel.optional<!tfrt.string>
  %j:2 = "vondrel.join"(%t, %u, %j_h, %none, %left, %right, %j_ls, %j_ls, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p:2 = "vondrel.project"(%j#0, %lk, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p#0) : (!vondrel.table) -> ()
}

// -----

// drop_duplicates without a subset: every column decides which rows are
// duplicates, so nothing is projected away.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t2 = drop_duplicates(%arg0, [], 'first')
// CHECK-NEXT:    %t3 = project(%t2, ['a'])
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", "b", "c"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %subset = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %d_k = "vond.get_string"() {value = "first"} : () -> !tfrt.string
  %d:2 = "vondrel.drop_duplicates"(%t, %subset, %d_k, %c) {ignore_index = false, keep_org_index_when_no_dup = false} : (!vondrel.table, tuple<>, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p:2 = "vondrel.project"(%d#0, %l, %d#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p#0) : (!vondrel.table) -> ()
}

// -----

// With a subset, its columns are kept besides the needed ones.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t2 = project(%arg0, ['a', 'b'])
// CHECK-NEXT:    %t3 = drop_duplicates(%t2, ['b'], 'first')
// CHECK-NEXT:    %t4 = project(%t3, ['a'])
func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", "b", "c"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %b_s = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %b_k = "vondrel.make_scalar.str"(%b_s) : (!tfrt.string) -> !vondrel.scalar
  %b_e = "vondrel.make_column_name_element.from_scalar"(%b_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%b_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %subset = "vondrel.make_tuple.column_name"(%b) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %d_k = "vond.get_string"() {value = "first"} : () -> !tfrt.string
  %d:2 = "vondrel.drop_duplicates"(%t, %subset, %d_k, %c) {ignore_index = false, keep_org_index_when_no_dup = false} : (!vondrel.table, tuple<!vondrel.column_name>, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p:2 = "vondrel.project"(%d#0, %l, %d#1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p#0) : (!vondrel.table) -> ()
}
