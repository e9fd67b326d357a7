// RUN: vondrel-opt %s --vondrel-pipeline | FileCheck %s

// The default pipeline on a recorded program: repeated constants merge,
// unused pure operations go, effects and chains stay in order.

// CHECK-LABEL: func.func @main
func.func @main(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  // CHECK-COUNT-1: "vond.get_string"() <{value = "a"}>
  // CHECK-NOT: "vond.get_string"() <{value = "a"}>
  %a1 = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %s1 = "vondrel.make_scalar.str"(%a1) : (!tfrt.string) -> !vondrel.scalar
  %a2 = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %s2 = "vondrel.make_scalar.str"(%a2) : (!tfrt.string) -> !vondrel.scalar
  // CHECK-NOT: "vondrel.isnull"
  %dead, %deadch = "vondrel.isnull"(%arg0, %arg1) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  // CHECK: %[[S:[0-9]+]] = "vondrel.make_scalar.str"
  // CHECK: %[[T:[a-zA-Z0-9_]+]], %[[C:[a-zA-Z0-9_]+]] = "vondrel.replace.scalar"(%arg0, %[[S]], %[[S]], %arg1)
  %t, %ch = "vondrel.replace.scalar"(%arg0, %s1, %s2, %arg1) {regex = false}
      : (!vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  // CHECK: "vondrel.print.table"(%[[T]], %[[C]])
  %pch = "vondrel.print.table"(%t, %ch) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  // CHECK: "tfrt.return"
  "tfrt.return"(%t, %pch) : (!vondrel.table, !tfrt.chain) -> ()
}
