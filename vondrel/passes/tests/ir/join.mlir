// RUN: vondrel-opt %s --split-input-file --join | FileCheck %s

// Join exchange ("join"): (T left-join A1) left-join A2, with A1 and A2
// aggregations of T by the join key, becomes T left-join (A1 left-join A2
// on their indexes), when the column names of T, A1 and A2 are known and
// distinct (no suffix renames anything) and both aggregations keep or
// drop null keys alike (they hold the same groups).

// CHECK-LABEL: func.func @exchange
// CHECK: %[[T:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.project"(%arg0
// CHECK: %[[R1:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.rename_specified"
// CHECK: %[[R2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.rename_specified"
// CHECK: %[[N1:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.join"(%[[R1]], %[[R2]], %{{[0-9]+}}, %[[E:[0-9]+]], %[[E]], %[[E]], {{.*}}) <{leftIndex = true, rightIndex = true}>
// CHECK: %[[N2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.join"(%[[T]], %[[N1]], {{.*}}) <{leftIndex = false, rightIndex = true}>
// CHECK-NOT: "vondrel.join"
// CHECK: "tfrt.return"(%[[N2]]
func.func @exchange(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_v = "vond.get_string"() {value = "v"} : () -> !tfrt.string
  %v_v = "vondrel.make_scalar.str"(%s_v) : (!tfrt.string) -> !vondrel.scalar
  %e_v = "vondrel.make_column_name_element.from_scalar"(%v_v) : (!vondrel.scalar) -> !vondrel.column_name_element
  %v = "vondrel.make_column_name.from_scalar"(%e_v) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_s1 = "vond.get_string"() {value = "s1"} : () -> !tfrt.string
  %v_s1 = "vondrel.make_scalar.str"(%s_s1) : (!tfrt.string) -> !vondrel.scalar
  %e_s1 = "vondrel.make_column_name_element.from_scalar"(%v_s1) : (!vondrel.scalar) -> !vondrel.column_name_element
  %s1 = "vondrel.make_column_name.from_scalar"(%e_s1) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_s2 = "vond.get_string"() {value = "s2"} : () -> !tfrt.string
  %v_s2 = "vondrel.make_scalar.str"(%s_s2) : (!tfrt.string) -> !vondrel.scalar
  %e_s2 = "vondrel.make_column_name_element.from_scalar"(%v_s2) : (!vondrel.scalar) -> !vondrel.column_name_element
  %s2 = "vondrel.make_column_name.from_scalar"(%e_s2) : (!vondrel.column_name_element) -> !vondrel.column_name
  %kv = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%k, %v) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sv = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%v) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %tv = "vondrel.make_tuple.column_name"(%v) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %ts1 = "vondrel.make_tuple.column_name"(%s1) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %ts2 = "vondrel.make_tuple.column_name"(%s2) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %sum_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %sum_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%sum_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %sum = "vondrel.make_tuple.vector_or_scalar_of_str"(%sum_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %mean_s0 = "vond.get_string"() {value = "mean"} : () -> !tfrt.string
  %mean_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%mean_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %mean = "vondrel.make_tuple.vector_or_scalar_of_str"(%mean_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %how = "vond.get_string"() {value = "left"} : () -> !tfrt.string
  %x0 = "vond.get_string"() {value = "_x"} : () -> !tfrt.string
  %sx = "vondrel.make_optional.string"(%x0) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %y0 = "vond.get_string"() {value = "_y"} : () -> !tfrt.string
  %sy = "vondrel.make_optional.string"(%y0) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %t, %tc = "vondrel.project"(%arg0, %kv, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a1, %a1c = "vondrel.groupby_select_agg"(%t, %keys, %sum, %none, %none, %sv, %tc) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r1, %r1c = "vondrel.rename_specified"(%a1, %tv, %ts1, %a1c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j1, %j1c = "vondrel.join"(%t, %r1, %how, %none, %keys, %none, %sx, %sy, %r1c) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a2, %a2c = "vondrel.groupby_select_agg"(%t, %keys, %mean, %none, %none, %sv, %j1c) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r2, %r2c = "vondrel.rename_specified"(%a2, %tv, %ts2, %a2c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j2, %j2c = "vondrel.join"(%j1, %r2, %how, %none, %keys, %none, %sx, %sy, %r2c) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%j2, %j2c) : (!vondrel.table, !tfrt.chain) -> ()
}

// -----

// Left alone: T's names unknown (an input); an aggregate's names overlap
// T's (v in both: suffixes would rename them); the aggregates drop null
// keys differently (their groups differ).
// CHECK-LABEL: func.func @kept
// CHECK-COUNT-6: "vondrel.join"
// CHECK-NOT: leftIndex = true
func.func @kept(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !vondrel.table, !vondrel.table) {
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_v = "vond.get_string"() {value = "v"} : () -> !tfrt.string
  %v_v = "vondrel.make_scalar.str"(%s_v) : (!tfrt.string) -> !vondrel.scalar
  %e_v = "vondrel.make_column_name_element.from_scalar"(%v_v) : (!vondrel.scalar) -> !vondrel.column_name_element
  %v = "vondrel.make_column_name.from_scalar"(%e_v) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_s1 = "vond.get_string"() {value = "s1"} : () -> !tfrt.string
  %v_s1 = "vondrel.make_scalar.str"(%s_s1) : (!tfrt.string) -> !vondrel.scalar
  %e_s1 = "vondrel.make_column_name_element.from_scalar"(%v_s1) : (!vondrel.scalar) -> !vondrel.column_name_element
  %s1 = "vondrel.make_column_name.from_scalar"(%e_s1) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_s2 = "vond.get_string"() {value = "s2"} : () -> !tfrt.string
  %v_s2 = "vondrel.make_scalar.str"(%s_s2) : (!tfrt.string) -> !vondrel.scalar
  %e_s2 = "vondrel.make_column_name_element.from_scalar"(%v_s2) : (!vondrel.scalar) -> !vondrel.column_name_element
  %s2 = "vondrel.make_column_name.from_scalar"(%e_s2) : (!vondrel.column_name_element) -> !vondrel.column_name
  %kv = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%k, %v) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %sv = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%v) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %tv = "vondrel.make_tuple.column_name"(%v) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %ts1 = "vondrel.make_tuple.column_name"(%s1) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %ts2 = "vondrel.make_tuple.column_name"(%s2) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %sum_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %sum_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%sum_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %sum = "vondrel.make_tuple.vector_or_scalar_of_str"(%sum_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %how = "vond.get_string"() {value = "left"} : () -> !tfrt.string
  %x0 = "vond.get_string"() {value = "_x"} : () -> !tfrt.string
  %sx = "vondrel.make_optional.string"(%x0) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
  %t, %tc = "vondrel.project"(%arg0, %kv, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %a1, %a1c = "vondrel.groupby_select_agg"(%arg0, %keys, %sum, %none, %none, %sv, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r1, %r1c = "vondrel.rename_specified"(%a1, %tv, %ts1, %a1c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r2, %r2c = "vondrel.rename_specified"(%a1, %tv, %ts2, %a1c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j1, %j1c = "vondrel.join"(%arg0, %r1, %how, %none, %keys, %none, %sx, %sx, %arg1) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j2, %j2c = "vondrel.join"(%j1, %r2, %how, %none, %keys, %none, %sx, %sx, %arg1) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %b1, %b1c = "vondrel.groupby_select_agg"(%t, %keys, %sum, %none, %none, %sv, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %q1, %q1c = "vondrel.rename_specified"(%b1, %tv, %ts1, %b1c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %k1, %k1c = "vondrel.join"(%t, %q1, %how, %none, %keys, %none, %sx, %sx, %arg1) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %k2, %k2c = "vondrel.join"(%k1, %b1, %how, %none, %keys, %none, %sx, %sx, %arg1) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %d1, %d1c = "vondrel.groupby_select_agg"(%t, %keys, %sum, %none, %none, %sv, %arg1) {as_index = true, dropna = false, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %e1, %e1c = "vondrel.rename_specified"(%d1, %tv, %ts2, %d1c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m1, %m1c = "vondrel.join"(%t, %q1, %how, %none, %keys, %none, %sx, %sx, %arg1) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m2, %m2c = "vondrel.join"(%m1, %e1, %how, %none, %keys, %none, %sx, %sx, %arg1) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%j2, %k2, %m2) : (!vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

