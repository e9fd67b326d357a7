// RUN: vondrel-opt %s --split-input-file --pattern_rewrite=enable=RangeComparePat | FileCheck %s

// Conjunctions of comparisons of one table's series ("RangeComparePat"):
// c1 & c2 & ... becomes one compare_all in the last comparison's place,
// which projects the series and runs the comparisons in the chain's order.
// (The first program holds no vond operation: the pass loads the dialect of
// the steps' text itself.)

// A comparison of two series, one with a scalar and a range test, each "and"
// right after its operands (as Python evaluates the expression); the lower
// and upper comparisons of the range become a between first.
// CHECK-LABEL: func.func @three
// CHECK-NOT: vondrel.project"
// CHECK-NOT: vondrel.and.vector.vector
// CHECK: %[[N:[0-9]+]] = "vondrel.make_tuple.column_name"(%arg1, %arg2, %arg3, %arg2)
// CHECK-NEXT: %[[S:[0-9]+]] = "vondrel.make_tuple.scalar"(%arg4, %arg4, %arg5)
// CHECK-NEXT: %[[T:[0-9]+]] = "vond.get_string"() <{value = "p p lt:0:1 p gt:2:s0 p between.left:3:s1:s2"}>
// CHECK-NEXT: %[[R:[a-zA-Z0-9_]+]], %[[RC:[a-zA-Z0-9_]+]] = "vondrel.compare_all"(%arg0, %[[N]], %[[S]], %[[T]], %arg6)
// CHECK-NOT: vondrel.and.vector.vector
// CHECK: "tfrt.return"(%[[R]], %[[RC]])
func.func @three(%t: !vondrel.table, %a: !vondrel.column_name, %b: !vondrel.column_name, %c: !vondrel.column_name, %x: !vondrel.scalar, %y: !vondrel.scalar, %ch: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %va = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vb = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%b) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vc = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%c) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p1, %c1 = "vondrel.project"(%t, %va, %ch) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p2, %c2 = "vondrel.project"(%t, %vb, %c1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l1, %c3 = "vondrel.lt.vector.vector"(%p1, %p2, %c2) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p3, %c4 = "vondrel.project"(%t, %vc, %c3) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g1, %c5 = "vondrel.gt.vector.scalar"(%p3, %x, %c4) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a1, %c6 = "vondrel.and.vector.vector"(%l1, %g1, %c5) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p4, %c7 = "vondrel.project"(%t, %vb, %c6) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %lo, %c8 = "vondrel.ge.vector.scalar"(%p4, %x, %c7) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a2, %c9 = "vondrel.and.vector.vector"(%a1, %lo, %c8) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p5, %c10 = "vondrel.project"(%t, %vb, %c9) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %hi, %c11 = "vondrel.lt.vector.scalar"(%p5, %y, %c10) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a3, %c12 = "vondrel.and.vector.vector"(%a2, %hi, %c11) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%a3, %c12) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// x & c1 & c2 with x a membership test of the same table: x stays and
// takes the compare_all, right after it on the chain; the "and"s ran after
// all the comparisons.
// CHECK-LABEL: func.func @after_isin
// CHECK: %[[X:[a-zA-Z0-9_]+]], %[[XC:[a-zA-Z0-9_]+]] = "vondrel.isin"
// CHECK: "vond.get_string"() <{value = "p p eq:0:1 ne:0:s0"}>
// CHECK-NEXT: %[[R:[a-zA-Z0-9_]+]], %[[RC:[a-zA-Z0-9_]+]] = "vondrel.compare_all"(%arg0, %{{.*}}, %{{.*}}, %{{.*}}, %[[XC]])
// CHECK-NEXT: %[[A:[a-zA-Z0-9_]+]], %[[AC:[a-zA-Z0-9_]+]] = "vondrel.and.vector.vector"(%[[X]], %[[R]], %[[RC]])
// CHECK-NOT: vondrel.and.vector.vector
// CHECK: "tfrt.return"(%[[A]], %[[AC]])
func.func @after_isin(%t: !vondrel.table, %a: !vondrel.column_name, %b: !vondrel.column_name, %x: !vondrel.scalar, %vals: tuple<!vondrel.scalar>, %ch: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %loaded = "vond.get_string"() {value = ""} : () -> !tfrt.string
  %va = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vb = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%b) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p0, %c0 = "vondrel.project"(%t, %vb, %ch) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m, %c1 = "vondrel.isin"(%p0, %vals, %c0) : (!vondrel.table, tuple<!vondrel.scalar>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p1, %c2 = "vondrel.project"(%t, %va, %c1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p2, %c3 = "vondrel.project"(%t, %vb, %c2) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %e1, %c4 = "vondrel.eq.vector.vector"(%p1, %p2, %c3) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %n1, %c5 = "vondrel.ne.vector.scalar"(%p1, %x, %c4) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a1, %c6 = "vondrel.and.vector.vector"(%m, %e1, %c5) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a2, %c7 = "vondrel.and.vector.vector"(%a1, %n1, %c6) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%a2, %c7) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// Left as they are: another operation on the chain between the comparisons;
// a projection read by another operation too; comparisons of two tables; x
// of another kind than a mask of the table.
// CHECK-LABEL: func.func @kept
// CHECK-NOT: vondrel.compare_all
// CHECK: return
func.func @kept(%t: !vondrel.table, %u: !vondrel.table, %a: !vondrel.column_name, %x: !vondrel.scalar, %ch: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !tfrt.chain) {
  %loaded = "vond.get_string"() {value = ""} : () -> !tfrt.string
  %va = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %p1, %c1 = "vondrel.project"(%t, %va, %ch) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l1, %c2 = "vondrel.lt.vector.scalar"(%p1, %x, %c1) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %pr = "vondrel.print.table"(%t, %c2) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  %p2, %c3 = "vondrel.project"(%t, %va, %pr) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g1, %c4 = "vondrel.gt.vector.scalar"(%p2, %x, %c3) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a1, %c5 = "vondrel.and.vector.vector"(%l1, %g1, %c4) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)

  %p3, %c6 = "vondrel.project"(%t, %va, %c5) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l2, %c7 = "vondrel.lt.vector.scalar"(%p3, %x, %c6) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p4, %c8 = "vondrel.project"(%t, %va, %c7) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g2, %c9 = "vondrel.gt.vector.scalar"(%p4, %x, %c8) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a2, %c10 = "vondrel.and.vector.vector"(%l2, %g2, %c9) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)

  %p5, %c11 = "vondrel.project"(%t, %va, %c10) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l3, %c12 = "vondrel.lt.vector.scalar"(%p5, %x, %c11) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p6, %c13 = "vondrel.project"(%u, %va, %c12) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g3, %c14 = "vondrel.gt.vector.scalar"(%p6, %x, %c13) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a3, %c15 = "vondrel.and.vector.vector"(%l3, %g3, %c14) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)

  %p7, %c16 = "vondrel.project"(%t, %va, %c15) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p8, %c17 = "vondrel.project"(%t, %va, %c16) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l4, %c18 = "vondrel.lt.vector.scalar"(%p8, %x, %c17) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p9, %c19 = "vondrel.project"(%t, %va, %c18) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g4, %c20 = "vondrel.ge.vector.scalar"(%p9, %x, %c19) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a4, %c21 = "vondrel.and.vector.vector"(%p7, %l4, %c20) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a5, %c22 = "vondrel.and.vector.vector"(%a4, %g4, %c21) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%a1, %a2, %p4, %a3, %a5, %c22) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !tfrt.chain) -> ()
}
