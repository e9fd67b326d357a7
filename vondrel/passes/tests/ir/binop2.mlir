// RUN: vondrel-opt %s --split-input-file --binop2 | FileCheck %s

// Binary-operator fusion ("binop2"): two chained operators of one shape
// become one fused operation; comparisons and logical operators (no fusion
// code) and the reflected floor division and modulo stay apart.

// Three chained vector-scalar operators: the first two fuse, the third
// stays alone. Readers of the first operator's chain read its input chain.
// CHECK-LABEL: func.func @chain_of_three
// CHECK: %[[P:[0-9]+]] = "vondrel.print.table"(%arg0, %arg3)
// CHECK-NEXT: %[[F:[a-zA-Z0-9_]+]], %[[FC:[a-zA-Z0-9_]+]] = "vondrel.binop2.vector.scalar.scalar"(%arg0, %arg1, %arg2, %arg3) <{op0 = 0 : i32, op1 = 3 : i32}>
// CHECK-NEXT: "vondrel.sub.vector.scalar"(%[[F]], %arg1, %[[FC]])
// CHECK-NEXT: "tfrt.return"({{.*}}, %[[P]])
func.func @chain_of_three(%arg0: !vondrel.table, %arg1: !vondrel.scalar, %arg2: !vondrel.scalar, %arg3: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %a, %ac = "vondrel.add.vector.scalar"(%arg0, %arg1, %arg3) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p = "vondrel.print.table"(%arg0, %ac) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  %m, %mc = "vondrel.mul.vector.scalar"(%a, %arg2, %ac) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s, %sc = "vondrel.sub.vector.scalar"(%m, %arg1, %mc) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%s, %p) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// Four chained vector-vector operators fuse in pairs; radd (7) and rmul
// (10) fuse; an explicit binop2_id of 3 on rfloordiv lets it fuse.
// CHECK-LABEL: func.func @pairs
// CHECK: %[[A:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.binop2.vector"(%arg0, %arg1, %arg1, %arg2) <{op0 = 7 : i32, op1 = 10 : i32}>
// CHECK: "vondrel.binop2.vector"(%[[A]], %arg1, %arg1, %{{.*}}) <{op0 = 3 : i32, op1 = 0 : i32}>
func.func @pairs(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !tfrt.chain) -> !vondrel.table {
  %a, %ac = "vondrel.radd.vector.vector"(%arg0, %arg1, %arg2) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b, %bc = "vondrel.rmul.vector.vector"(%a, %arg1, %ac) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c, %cc = "vondrel.rfloordiv.vector.vector"(%b, %arg1, %bc) {binop2_id = 3 : i32} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %d, %dc = "vondrel.add.vector.vector"(%c, %arg1, %cc) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%d) : (!vondrel.table) -> ()
}

// -----

// Nothing fuses: a second reader of the first result (here the second
// operator's own right-hand side); rfloordiv and rmod by default or with an
// explicit code 8 or 9; comparisons and logical operators (code -1, even
// between arithmetic ones); mixed shapes; table-scalar operators.
// CHECK-LABEL: func.func @unfused
// CHECK-NOT: "vondrel.binop2
// CHECK: "tfrt.return"
func.func @unfused(%t: !vondrel.table, %u: !vondrel.table, %s: !vondrel.scalar, %c: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %a1, %ac1 = "vondrel.add.vector.vector"(%t, %u, %c) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b1, %bc1 = "vondrel.mul.vector.vector"(%a1, %a1, %ac1) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a2, %ac2 = "vondrel.rfloordiv.vector.scalar"(%t, %s, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b2, %bc2 = "vondrel.add.vector.scalar"(%a2, %s, %ac2) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a3, %ac3 = "vondrel.add.vector.scalar"(%t, %s, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b3, %bc3 = "vondrel.add.vector.scalar"(%a3, %s, %ac3) {binop2_id = 9 : i32} : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a4, %ac4 = "vondrel.add.vector.scalar"(%t, %s, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b4, %bc4 = "vondrel.eq.vector.scalar"(%a4, %s, %ac4) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c4, %cc4 = "vondrel.and.vector.scalar"(%b4, %s, %bc4) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a5, %ac5 = "vondrel.add.vector.vector"(%t, %u, %c) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b5, %bc5 = "vondrel.add.vector.scalar"(%a5, %s, %ac5) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a6, %ac6 = "vondrel.add.table.scalar"(%t, %s, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b6, %bc6 = "vondrel.mul.table.scalar"(%a6, %s, %ac6) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a7, %ac7 = "vondrel.sub.vector.vector"(%t, %u, %c) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b7, %bc7 = "vondrel.sub.vector.vector"(%u, %a7, %ac7) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%b1, %b2, %b3, %c4, %b5, %b6, %b7) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

