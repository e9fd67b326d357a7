// RUN: vondrel-opt %s --split-input-file --pushdown --vondrel-pretty -o /dev/null \
// RUN: | FileCheck %s

// Descriptions of the request's inputs on the arguments of "main" (labels of
// every kind, index levels, the names of the column axis), as the pushdown
// pass sees them. Descriptions that do not read: request_inputs_errors.mlir.

// A metadata argument described with an integer label among string ones:
// the frame converts only the column of label 3.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t3 = from_pandas.frame.columns(%arg0, %arg1, [3])
// CHECK-NEXT:    %t4 = project(%t3, [3])
func.func @main(%o: !vondrel.pyobj,
    %m: !vondrel.metadata {vondrel.input = {columns = ["a", 3, "b"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %t = "vondrel.from_pandas.frame.metadata"(%o, %m) : (!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table
  %n_c = "vond.constant.i64"() {value = 3 : i64} : () -> i64
  %n_k = "vondrel.make_scalar.i64"(%n_c) : (i64) -> !vondrel.scalar
  %n_e = "vondrel.make_column_name_element.from_scalar"(%n_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %n = "vondrel.make_column_name.from_scalar"(%n_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%n) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p:2 = "vondrel.project"(%t, %l, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p#0) : (!vondrel.table) -> ()
}

// -----

// Two names of the column axis make it multi-level: the frame is kept
// whole.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t3 = from_pandas.frame.metadata(%arg0, %arg1)
func.func @main(%o: !vondrel.pyobj,
    %m: !vondrel.metadata {vondrel.input = {columns = ["a", "b"], column_names = ["x", "y"]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %t = "vondrel.from_pandas.frame.metadata"(%o, %m) : (!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p:2 = "vondrel.project"(%t, %l, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p#0) : (!vondrel.table) -> ()
}

// -----

// Index labels (a name and the unnamed label) are no data columns: a
// projection by the index level's label needs none of the frame's data
// columns, so none of them is converted.
// CHECK-LABEL: func @main
// CHECK-NEXT:    %t3 = from_pandas.frame.columns(%arg0, %arg1, [])
func.func @main(%o: !vondrel.pyobj,
    %m: !vondrel.metadata {vondrel.input = {columns = ["b"], index = ["a", unit]}},
    %c: !tfrt.chain) -> (!vondrel.table) {
  %t = "vondrel.from_pandas.frame.metadata"(%o, %m) : (!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table
  %a_s = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %a_k = "vondrel.make_scalar.str"(%a_s) : (!tfrt.string) -> !vondrel.scalar
  %a_e = "vondrel.make_column_name_element.from_scalar"(%a_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%a_e) : (!vondrel.column_name_element) -> !vondrel.column_name
  %l = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p:2 = "vondrel.project"(%t, %l, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%p#0) : (!vondrel.table) -> ()
}
