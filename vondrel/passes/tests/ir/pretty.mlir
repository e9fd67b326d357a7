// RUN: vondrel-opt %s --vondrel-pretty -o /dev/null | FileCheck %s

// The short program text, as logs show it: constants and names in place,
// chains and chain-only operations left out.

// CHECK:      func @main(%arg0: !table, %arg1: !tfrt.chain) {
// CHECK-NEXT:   %t2 = project(%arg0, ['a', 2])
// CHECK-NEXT:   return(%t2)
// CHECK-NEXT: }
func.func @main(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %sa = "vondrel.make_scalar.str"(%a) : (!tfrt.string) -> !vondrel.scalar
  %ea = "vondrel.make_column_name_element.from_scalar"(%sa) : (!vondrel.scalar) -> !vondrel.column_name_element
  %na = "vondrel.make_column_name.from_scalar"(%ea) : (!vondrel.column_name_element) -> !vondrel.column_name
  %c2 = "vond.constant.i64"() {value = 2 : i64} : () -> i64
  %s2 = "vondrel.make_scalar.i64"(%c2) : (i64) -> !vondrel.scalar
  %e2 = "vondrel.make_column_name_element.from_scalar"(%s2) : (!vondrel.scalar) -> !vondrel.column_name_element
  %n2 = "vondrel.make_column_name.from_scalar"(%e2) : (!vondrel.column_name_element) -> !vondrel.column_name
  %cols = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%na, %n2)
      : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %t, %ch = "vondrel.project"(%arg0, %cols, %arg1)
      : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pch = "vondrel.print.table"(%t, %ch) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  "tfrt.return"(%t, %pch) : (!vondrel.table, !tfrt.chain) -> ()
}
