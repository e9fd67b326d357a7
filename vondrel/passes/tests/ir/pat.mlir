// RUN: vondrel-opt %s --split-input-file --pattern_rewrite=enable=\
// RUN: FilterToDropnaPat,StrftimeCastPat,SortResetIndexPat,DropnaResetIndexPat,\
// RUN: MeltResetIndexPat,ExplodeResetIndexPat,ConcatResetIndexPat,\
// RUN: JoinWithMaskPat,GroupbyAggSortPat,GroupbySelectAggSortPat,SortGroupbyHeadPat \
// RUN: | FileCheck %s

// The declarative patterns ("pattern_rewrite"). Each replaces its root and
// leaves the other matched operations in place; the replacement is ordered
// after the root's own input chain as well as after its producers'.

// sort_values then reset_index(drop): one sort with ignore_index, the
// sort's other flags kept, after the printed table that the reset waited
// for (which came after the sort's own input chain: no merge needed). With
// drop false, or a second reader of the sort: unchanged.
// CHECK-LABEL: func.func @sort_reset
// CHECK: %[[S:[a-zA-Z0-9_]+]], %[[SC:[a-zA-Z0-9_]+]] = "vondrel.sort_values"(%arg0, %arg2, %arg3, %arg1) <{ignore_index = false, is_series = true, na_pos = false, stable = true}>
// CHECK: %[[P:[0-9]+]] = "vondrel.print.table"
// CHECK-NEXT: %[[N:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.sort_values"(%arg0, %arg2, %arg3, %[[P]]) <{ignore_index = true, is_series = true, na_pos = false, stable = true}>
// CHECK: "vondrel.reset_index"(%{{.*}}) <{allow_duplicates = false, drop = false, is_series = false}>
// CHECK: "vondrel.reset_index"
// CHECK: "tfrt.return"(%[[N]],
func.func @sort_reset(%arg0: !vondrel.table, %arg1: !tfrt.chain, %arg2: tuple<!vondrel.column_name>, %arg3: tuple<i1>) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s, %sc = "vondrel.sort_values"(%arg0, %arg2, %arg3, %arg1) {ignore_index = false, is_series = true, na_pos = false, stable = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p = "vondrel.print.table"(%arg0, %sc) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
  %r, %rc = "vondrel.reset_index"(%s, %p) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s2, %sc2 = "vondrel.sort_values"(%arg0, %arg2, %arg3, %arg1) {ignore_index = false, is_series = false, na_pos = false, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r2, %rc2 = "vondrel.reset_index"(%s2, %sc2) {allow_duplicates = false, drop = false, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s3, %sc3 = "vondrel.sort_values"(%arg0, %arg2, %arg3, %arg1) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r3, %rc3 = "vondrel.reset_index"(%s3, %sc3) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%r, %r2, %r3, %s3) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// A sort without keys returns its input with its index: the reset stays.
// CHECK-LABEL: func.func @sort_without_keys_reset
// CHECK: %[[S:[a-zA-Z0-9_]+]], %[[SC:[a-zA-Z0-9_]+]] = "vondrel.sort_values"(%arg0, %{{.*}}, %{{.*}}, %arg1) <{ignore_index = false, is_series = false, na_pos = false, stable = true}>
// CHECK: %[[R:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.reset_index"(%[[S]], %[[SC]]) <{allow_duplicates = false, drop = true, is_series = false}>
// CHECK: "tfrt.return"(%[[R]])
func.func @sort_without_keys_reset(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> !vondrel.table {
  %k = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %o = "vondrel.make_tuple.i1"() : () -> tuple<>
  %s, %sc = "vondrel.sort_values"(%arg0, %k, %o, %arg1) {ignore_index = false, is_series = false, na_pos = false, stable = true} : (!vondrel.table, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r, %rc = "vondrel.reset_index"(%s, %sc) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%r) : (!vondrel.table) -> ()
}

// -----

// The other producers that can reset the index themselves; drop_duplicates
// keeps its reset (an empty frame keeps its index under ignore_index).
// CHECK-LABEL: func.func @other_resets
// CHECK: %[[D:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.dropna"(%arg0, %arg2, %arg3, %arg1) <{ignore_index = true, is_any = false, thresh = 2 : i32}>
// CHECK: %[[U0:[a-zA-Z0-9_]+]], %[[UC:[a-zA-Z0-9_]+]] = "vondrel.drop_duplicates"(%arg0, %arg2, %arg4, %arg1) <{ignore_index = false, keep_org_index_when_no_dup = true}>
// CHECK: %[[U:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.reset_index"(%[[U0]], %[[UC]])
// CHECK: %[[M:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.melt"(%arg0, %arg5, %arg5, %arg6, %arg6, %arg1) <{ignore_index = true}>
// CHECK: %[[E:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.explode"(%arg0, %arg2, %arg1) <{ignore_index = true}>
// CHECK: %[[C:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.concat"(%arg7, %arg1) <{ignore_index = true, no_align = true}>
// CHECK: "tfrt.return"(%[[D]], %[[U]], %[[M]], %[[E]], %[[C]])
func.func @other_resets(%arg0: !vondrel.table, %arg1: !tfrt.chain, %arg2: tuple<!vondrel.column_name>, %arg3: !vondrel.scalar, %arg4: !tfrt.string, %arg5: !vondrel.vector_or_scalar_of_column_name, %arg6: !vondrel.column_name, %arg7: tuple<!vondrel.table>) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %d, %dc = "vondrel.dropna"(%arg0, %arg2, %arg3, %arg1) {ignore_index = false, is_any = false, thresh = 2 : i32} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r1, %rc1 = "vondrel.reset_index"(%d, %dc) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %u, %uc = "vondrel.drop_duplicates"(%arg0, %arg2, %arg4, %arg1) {ignore_index = false, keep_org_index_when_no_dup = true} : (!vondrel.table, tuple<!vondrel.column_name>, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r2, %rc2 = "vondrel.reset_index"(%u, %uc) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m, %mc = "vondrel.melt"(%arg0, %arg5, %arg5, %arg6, %arg6, %arg1) {ignore_index = false} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !vondrel.vector_or_scalar_of_column_name, !vondrel.column_name, !vondrel.column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r3, %rc3 = "vondrel.reset_index"(%m, %mc) {allow_duplicates = false, drop = true, is_series = true} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %e, %ec = "vondrel.explode"(%arg0, %arg2, %arg1) {ignore_index = false} : (!vondrel.table, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r4, %rc4 = "vondrel.reset_index"(%e, %ec) {allow_duplicates = true, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c, %cc = "vondrel.concat"(%arg7, %arg1) {ignore_index = false, no_align = true} : (tuple<!vondrel.table>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r5, %rc5 = "vondrel.reset_index"(%c, %cc) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%r1, %r2, %r3, %r4, %r5) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// filter(T, ~isnull(T[[c]])) is a dropna over c when c provably names one
// column of T (here T's names are set by a rename of all its columns); a
// reset_index(drop) after it folds in the same run. Two projected columns
// (a mask of two columns, which the filter refuses), a projection of
// another table, or a mask read twice: unchanged.
// CHECK-LABEL: func.func @filter_to_dropna
// CHECK: %[[T:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.rename"
// CHECK: %[[SA:[0-9]+]] = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"
// CHECK: %[[TU:[0-9]+]] = "vondrel.make_tuple_from_vector_or_scalar_of_column_name"(%[[SA]]) : (!vondrel.vector_or_scalar_of_column_name) -> tuple<>
// CHECK-NEXT: %[[Z:[0-9]+]] = "vond.constant.i64"() <{value = 0 : i64}>
// CHECK-NEXT: %[[S:[0-9]+]] = "vondrel.make_scalar.i64"(%[[Z]])
// CHECK-NEXT: %[[D:[a-zA-Z0-9_]+]], %[[DC:[a-zA-Z0-9_]+]] = "vondrel.dropna"(%[[T]], %[[TU]], %[[S]], %arg1) <{ignore_index = false, is_any = true, thresh = 0 : i32}>
// CHECK-NEXT: %[[D2:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.dropna"(%[[T]], %[[TU]], %[[S]], %arg1) <{ignore_index = true, is_any = true, thresh = 0 : i32}>
// CHECK-COUNT-3: "vondrel.filter"
// CHECK: "tfrt.return"(%[[D2]],
func.func @filter_to_dropna(%arg0: !vondrel.table, %arg1: !tfrt.chain, %other: !vondrel.table) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab_t = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %t, %tc = "vondrel.rename"(%arg0, %ab_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %ab = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f_p, %f_pc = "vondrel.project"(%t, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f_i, %f_ic = "vondrel.isnull"(%f_p, %f_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f_n, %f_nc = "vondrel.invert"(%f_i, %f_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f, %fc = "vondrel.filter"(%t, %f_n, %f_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r, %rc = "vondrel.reset_index"(%f, %fc) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2_p, %f2_pc = "vondrel.project"(%t, %ab, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2_i, %f2_ic = "vondrel.isnull"(%f2_p, %f2_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2_n, %f2_nc = "vondrel.invert"(%f2_i, %f2_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2, %f2c = "vondrel.filter"(%t, %f2_n, %f2_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3_p, %f3_pc = "vondrel.project"(%other, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3_i, %f3_ic = "vondrel.isnull"(%f3_p, %f3_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3_n, %f3_nc = "vondrel.invert"(%f3_i, %f3_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3, %f3c = "vondrel.filter"(%t, %f3_n, %f3_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4_p, %f4_pc = "vondrel.project"(%t, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4_i, %f4_ic = "vondrel.isnull"(%f4_p, %f4_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4_n, %f4_nc = "vondrel.invert"(%f4_i, %f4_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4, %f4c = "vondrel.filter"(%t, %f4_n, %f4_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%r, %f2, %f3, %f4, %f4_n) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// One name selects every column it names: the rewrite needs the table's
// names, with that name carried by one column. Unchanged: an input's
// columns (not known), a rename that repeats a name, a partial rename onto
// a name the table has, a projection that selects a name twice, and a
// table that a set-item writes in place (its names depend on when it is
// read). The filters stay, with their masks of more than one column.
// CHECK-LABEL: func.func @filter_to_dropna_needs_one_column
// CHECK-NOT: "vondrel.dropna"
// CHECK-COUNT-5: "vondrel.filter"
// CHECK-NOT: "vondrel.dropna"
func.func @filter_to_dropna_needs_one_column(%arg0: !vondrel.table, %arg1: !tfrt.chain, %v: !vondrel.table) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_a2 = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a2 = "vondrel.make_scalar.str"(%s_a2) : (!tfrt.string) -> !vondrel.scalar
  %e_a2 = "vondrel.make_column_name_element.from_scalar"(%v_a2) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a2 = "vondrel.make_column_name.from_scalar"(%e_a2) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_z = "vond.get_string"() {value = "z"} : () -> !tfrt.string
  %v_z = "vondrel.make_scalar.str"(%s_z) : (!tfrt.string) -> !vondrel.scalar
  %e_z = "vondrel.make_column_name_element.from_scalar"(%v_z) : (!vondrel.scalar) -> !vondrel.column_name_element
  %z = "vondrel.make_column_name.from_scalar"(%e_z) : (!vondrel.column_name_element) -> !vondrel.column_name
  %aa_t = "vondrel.make_tuple.column_name"(%a, %a2) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %ab_t = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %b_t = "vondrel.make_tuple.column_name"(%b) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %a_t = "vondrel.make_tuple.column_name"(%a) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %va = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %aa = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a, %a2) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vz = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%z) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %f1_p, %f1_pc = "vondrel.project"(%arg0, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f1_i, %f1_ic = "vondrel.isnull"(%f1_p, %f1_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f1_n, %f1_nc = "vondrel.invert"(%f1_i, %f1_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f1, %f1c = "vondrel.filter"(%arg0, %f1_n, %f1_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %dup, %dupc = "vondrel.rename"(%arg0, %aa_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2_p, %f2_pc = "vondrel.project"(%dup, %va, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2_i, %f2_ic = "vondrel.isnull"(%f2_p, %f2_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2_n, %f2_nc = "vondrel.invert"(%f2_i, %f2_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f2, %f2c = "vondrel.filter"(%dup, %f2_n, %f2_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %t, %tc = "vondrel.rename"(%arg0, %ab_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %onto, %ontoc = "vondrel.rename_specified"(%t, %b_t, %a_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3_p, %f3_pc = "vondrel.project"(%onto, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3_i, %f3_ic = "vondrel.isnull"(%f3_p, %f3_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3_n, %f3_nc = "vondrel.invert"(%f3_i, %f3_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f3, %f3c = "vondrel.filter"(%onto, %f3_n, %f3_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %twice, %twicec = "vondrel.project"(%t, %aa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4_p, %f4_pc = "vondrel.project"(%twice, %va, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4_i, %f4_ic = "vondrel.isnull"(%f4_p, %f4_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4_n, %f4_nc = "vondrel.invert"(%f4_i, %f4_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f4, %f4c = "vondrel.filter"(%twice, %f4_n, %f4_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w, %wc = "vondrel.rename"(%arg0, %ab_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %set, %setc = "vondrel.setitem"(%w, %vz, %v, %arg1) {ignore_index = false} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f5_p, %f5_pc = "vondrel.project"(%w, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f5_i, %f5_ic = "vondrel.isnull"(%f5_p, %f5_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f5_n, %f5_nc = "vondrel.invert"(%f5_i, %f5_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f5, %f5c = "vondrel.filter"(%w, %f5_n, %f5_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f1, %f2, %f3, %f4, %f5, %set) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// Names followed through the operations that fix them: a drop, a partial
// rename, a set-item's result (a new name and a replaced one), a
// projection and a sort leave "a" on one column.
// CHECK-LABEL: func.func @filter_to_dropna_names_followed
// CHECK: %[[S:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.sort_values"
// CHECK: "vondrel.dropna"(%[[S]],
// CHECK-NOT: "vondrel.filter"
func.func @filter_to_dropna_names_followed(%arg0: !vondrel.table, %arg1: !tfrt.chain, %v: !vondrel.table, %keys: tuple<!vondrel.column_name>, %orders: tuple<i1>) -> !vondrel.table {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_c = "vond.get_string"() {value = "c"} : () -> !tfrt.string
  %v_c = "vondrel.make_scalar.str"(%s_c) : (!tfrt.string) -> !vondrel.scalar
  %e_c = "vondrel.make_column_name_element.from_scalar"(%v_c) : (!vondrel.scalar) -> !vondrel.column_name_element
  %c = "vondrel.make_column_name.from_scalar"(%e_c) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_z = "vond.get_string"() {value = "z"} : () -> !tfrt.string
  %v_z = "vondrel.make_scalar.str"(%s_z) : (!tfrt.string) -> !vondrel.scalar
  %e_z = "vondrel.make_column_name_element.from_scalar"(%v_z) : (!vondrel.scalar) -> !vondrel.column_name_element
  %z = "vondrel.make_column_name.from_scalar"(%e_z) : (!vondrel.column_name_element) -> !vondrel.column_name
  %abc_t = "vondrel.make_tuple.column_name"(%a, %b, %c) : (!vondrel.column_name, !vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name, !vondrel.column_name>
  %b_t = "vondrel.make_tuple.column_name"(%b) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %x_t = "vondrel.make_tuple.column_name"(%x) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vc = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%c) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vxz = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%x, %z) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %vaz = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%z, %a) : (!vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %t, %tc = "vondrel.rename"(%arg0, %abc_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %d, %dc = "vondrel.drop_columns"(%t, %vc, %arg1) {level = -1 : i32} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %n, %nc = "vondrel.rename_specified"(%d, %b_t, %x_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %set, %setc = "vondrel.setitem"(%n, %vxz, %v, %arg1) {ignore_index = false} : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %p, %pc = "vondrel.project"(%set, %vaz, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s, %sc = "vondrel.sort_values"(%p, %keys, %orders, %arg1) {ignore_index = false, is_series = false, na_pos = true, stable = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f_p, %f_pc = "vondrel.project"(%s, %sa, %arg1) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f_i, %f_ic = "vondrel.isnull"(%f_p, %f_pc) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f_n, %f_nc = "vondrel.invert"(%f_i, %f_ic) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f, %fc = "vondrel.filter"(%s, %f_n, %f_nc) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%f) : (!vondrel.table) -> ()
}

// -----

// cast(strftime(T)) to one non-integer type is one extraction when T
// provably has one column (here one name of a table whose names a rename
// fixes). Unchanged: a cast to an integer type (missing values: the cast
// of the text fails, the extraction would not), a cast of named columns,
// an input's columns (not known), and one name that a rename gave to two
// columns (the extraction refuses two columns, the strftime and the cast
// do not).
// CHECK-LABEL: func.func @strftime_cast
// CHECK: %[[T:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.rename"(%arg0,
// CHECK: %[[ONE:[a-zA-Z0-9_]+]], %[[ONEC:[a-zA-Z0-9_]+]] = "vondrel.project"(%[[T]],
// CHECK: %[[X:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.extract_as_formatted"(%[[ONE]], %arg2, %arg3, %[[F:[0-9]+]], %[[ONEC]])
// CHECK-COUNT-4: "vondrel.cast"
// CHECK: "tfrt.return"(%[[X]],
func.func @strftime_cast(%arg0: !vondrel.table, %arg1: !tfrt.chain, %arg2: !tfrt.string, %arg3: !tfrt.string, %names: tuple<!vondrel.column_name>) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
  %v_a = "vondrel.make_scalar.str"(%s_a) : (!tfrt.string) -> !vondrel.scalar
  %e_a = "vondrel.make_column_name_element.from_scalar"(%v_a) : (!vondrel.scalar) -> !vondrel.column_name_element
  %a = "vondrel.make_column_name.from_scalar"(%e_a) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_b = "vond.get_string"() {value = "b"} : () -> !tfrt.string
  %v_b = "vondrel.make_scalar.str"(%s_b) : (!tfrt.string) -> !vondrel.scalar
  %e_b = "vondrel.make_column_name_element.from_scalar"(%v_b) : (!vondrel.scalar) -> !vondrel.column_name_element
  %b = "vondrel.make_column_name.from_scalar"(%e_b) : (!vondrel.column_name_element) -> !vondrel.column_name
  %ab_t = "vondrel.make_tuple.column_name"(%a, %b) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %aa_t = "vondrel.make_tuple.column_name"(%a, %a) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %sa = "vondrel.make_vector_or_scalar_of_column_name.from_scalar"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %f0 = "vond.get_string"() {value = "float64"} : () -> !tfrt.string
  %f = "vondrel.make_tuple.str"(%f0) : (!tfrt.string) -> tuple<!tfrt.string>
  %i0 = "vond.get_string"() {value = "int64"} : () -> !tfrt.string
  %i = "vondrel.make_tuple.str"(%i0) : (!tfrt.string) -> tuple<!tfrt.string>
  %t, %tc = "vondrel.rename"(%arg0, %ab_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %one, %onec = "vondrel.project"(%t, %sa, %tc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s, %sc = "vondrel.strftime"(%one, %arg2, %arg3, %onec) : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c, %cc = "vondrel.cast"(%s, %none, %f, %sc) : (!vondrel.table, tuple<>, tuple<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s2, %sc2 = "vondrel.strftime"(%one, %arg2, %arg3, %onec) : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c2, %cc2 = "vondrel.cast"(%s2, %none, %i, %sc2) : (!vondrel.table, tuple<>, tuple<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s3, %sc3 = "vondrel.strftime"(%one, %arg2, %arg3, %onec) : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c3, %cc3 = "vondrel.cast"(%s3, %names, %f, %sc3) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s4, %sc4 = "vondrel.strftime"(%arg0, %arg2, %arg3, %arg1) : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c4, %cc4 = "vondrel.cast"(%s4, %none, %f, %sc4) : (!vondrel.table, tuple<>, tuple<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %dup, %dupc = "vondrel.rename"(%arg0, %aa_t, %arg1) : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %two, %twoc = "vondrel.project"(%dup, %sa, %dupc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s5, %sc5 = "vondrel.strftime"(%two, %arg2, %arg3, %twoc) : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %c5, %cc5 = "vondrel.cast"(%s5, %none, %f, %sc5) : (!vondrel.table, tuple<>, tuple<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%c, %c2, %c3, %c4, %c5) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// Joins of filtered tables: both sides (one join_with_mask, two masks,
// merged chains), the left side, the right side; a filtered side read
// elsewhere too is left as it is. The filters the joins took over are gone.
// CHECK-LABEL: func.func @join_with_mask
// CHECK-NOT: "vondrel.filter"
// CHECK: %[[LO:[a-zA-Z0-9_]+]], %[[LC:[a-zA-Z0-9_]+]] = "vondrel.make_optional.table"(%arg2, %arg5)
// CHECK: %[[RO:[a-zA-Z0-9_]+]], %[[RC:[a-zA-Z0-9_]+]] = "vondrel.make_optional.table"(%arg3, %arg5)
// CHECK: "vondrel.join_with_mask"(%arg0, %arg1, %arg4, {{.*}}, %[[LO]], %[[RO]], %[[LC]]) <{leftIndex = false, leftNoAlign = true, rightIndex = false, rightNoAlign = false}>
// CHECK-NOT: "vondrel.filter"
// CHECK: %[[NO:[0-9]+]] = "vondrel.make_nullopt.table"()
// CHECK-NOT: "vondrel.filter"
// CHECK: "vondrel.join_with_mask"(%arg0, %arg1, {{.*}}, %{{[a-zA-Z0-9_]+}}, %[[NO]], %{{[a-zA-Z0-9_]+}}) <{leftIndex = false, leftNoAlign = true, rightIndex = true, rightNoAlign = false}>
// CHECK: "vondrel.filter"(%arg0, %arg2, %arg5) <{no_align = false}>
// CHECK-NOT: "vondrel.filter"
// CHECK: %[[NO2:[0-9]+]] = "vondrel.make_nullopt.table"()
// CHECK: "vondrel.join_with_mask"(%{{[a-zA-Z0-9_]+}}, %arg1, {{.*}}, %[[NO2]], %{{[a-zA-Z0-9_]+}}, %{{[a-zA-Z0-9_]+}}) <{leftIndex = true, leftNoAlign = false, rightIndex = false, rightNoAlign = false}>
func.func @join_with_mask(%arg0: !vondrel.table, %arg1: !vondrel.table, %arg2: !vondrel.table, %arg3: !vondrel.table, %arg4: !tfrt.string, %arg5: !tfrt.chain, %keys: tuple<!vondrel.column_name>, %sfx: !vondrel.optional<!tfrt.string>) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %l, %lc = "vondrel.filter"(%arg0, %arg2, %arg5) {no_align = true} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r, %rc = "vondrel.filter"(%arg1, %arg3, %arg5) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j, %jc = "vondrel.join"(%l, %r, %arg4, %keys, %none, %none, %sfx, %sfx, %rc) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l2, %lc2 = "vondrel.filter"(%arg0, %arg2, %arg5) {no_align = true} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j2, %jc2 = "vondrel.join"(%l2, %arg1, %arg4, %none, %keys, %none, %sfx, %sfx, %lc2) {leftIndex = false, rightIndex = true} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %l3, %lc3 = "vondrel.filter"(%arg0, %arg2, %arg5) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %r3, %rc3 = "vondrel.filter"(%arg1, %arg3, %arg5) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j3, %jc3 = "vondrel.join"(%l3, %r3, %arg4, %none, %none, %keys, %sfx, %sfx, %rc3) {leftIndex = true, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%j, %j2, %j3, %l3) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}

// -----

// A group-by under an unstable sort whose keys include every group key,
// with row labels that do not number the groups: the group-by need not
// sort. A stable sort, a sort that can tie rows of different groups, or
// row labels that would show the group-by's order: unchanged.
// CHECK-LABEL: func.func @groupby_sort
// CHECK: "vond.get_string"() <{value = "k"}>
// CHECK: %[[N_k:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: "vond.get_string"() <{value = "x"}>
// CHECK: %[[N_x:[0-9]+]] = "vondrel.make_column_name.from_scalar"
// CHECK: %[[G:[a-zA-Z0-9_]+]], %[[GC:[a-zA-Z0-9_]+]] = "vondrel.groupby_agg"(%arg0, {{.*}}) <{as_index = false, dropna = true, sort = false}>
// CHECK-NEXT: %[[S:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.sort_values"(%[[G]], %{{[0-9]+}}, %arg2, %[[GC]]) <{ignore_index = true, is_series = false, na_pos = true, stable = false}>
// CHECK-COUNT-3: sort = true
func.func @groupby_sort(%arg0: !vondrel.table, %arg1: !tfrt.chain, %arg2: tuple<i1, i1>, %one: tuple<i1>) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
  %v_x = "vondrel.make_scalar.str"(%s_x) : (!tfrt.string) -> !vondrel.scalar
  %e_x = "vondrel.make_column_name_element.from_scalar"(%v_x) : (!vondrel.scalar) -> !vondrel.column_name_element
  %x = "vondrel.make_column_name.from_scalar"(%e_x) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %kx = "vondrel.make_tuple.column_name"(%k, %x) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %sx = "vondrel.make_tuple.column_name"(%x) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %f_s0 = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
  %f_l = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%f_s0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
  %f = "vondrel.make_tuple.vector_or_scalar_of_str"(%f_l) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
  %g, %gc = "vondrel.groupby_agg"(%arg0, %keys, %f, %none, %none, %arg1) {as_index = false, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s, %sc = "vondrel.sort_values"(%g, %kx, %arg2, %gc) {ignore_index = true, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<i1, i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g2, %gc2 = "vondrel.groupby_agg"(%arg0, %keys, %f, %none, %none, %arg1) {as_index = false, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s2, %sc2 = "vondrel.sort_values"(%g2, %kx, %arg2, %gc2) {ignore_index = true, is_series = false, na_pos = true, stable = true} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<i1, i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g3, %gc3 = "vondrel.groupby_agg"(%arg0, %keys, %f, %none, %none, %arg1) {as_index = true, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s3, %sc3 = "vondrel.sort_values"(%g3, %sx, %one, %gc3) {ignore_index = true, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g4, %gc4 = "vondrel.groupby_agg"(%arg0, %keys, %f, %none, %none, %arg1) {as_index = false, dropna = true, sort = true} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s4, %sc4 = "vondrel.sort_values"(%g4, %kx, %arg2, %gc4) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<i1, i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%s, %s2, %s3, %s4) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}


// -----

// A sort by one named column whose rows go only to a group-wise head: one
// groupby_sorted_head with the sort's key, order and null position and the
// head's keys, selection, count and flags, after the sort's input chain.
// A sort that drops the row labels, a sort by two columns, a sort read by
// another operation too: unchanged.
// CHECK-LABEL: func.func @sorted_head
// CHECK: %[[N:[0-9]+]] = "vond.constant.i64"() <{value = 2 : i64}>
// CHECK: %[[H:[a-zA-Z0-9_]+]], %{{.*}} = "vondrel.groupby_sorted_head"(%arg0, %[[V:[0-9]+]], %arg2, %[[K:[0-9]+]], %arg3, %[[N]], %arg1) <{dropna = false, na_pos = true, with_selector = true}>
// CHECK-COUNT-3: "vondrel.sort_values"
// CHECK-NOT: groupby_sorted_head
// CHECK: "tfrt.return"(%[[H]],
func.func @sorted_head(%arg0: !vondrel.table, %arg1: !tfrt.chain, %arg2: tuple<i1>, %arg3: !vondrel.vector_or_scalar_of_column_name, %two: tuple<i1, i1>) -> (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) {
  %s_k = "vond.get_string"() {value = "k"} : () -> !tfrt.string
  %v_k = "vondrel.make_scalar.str"(%s_k) : (!tfrt.string) -> !vondrel.scalar
  %e_k = "vondrel.make_column_name_element.from_scalar"(%v_k) : (!vondrel.scalar) -> !vondrel.column_name_element
  %k = "vondrel.make_column_name.from_scalar"(%e_k) : (!vondrel.column_name_element) -> !vondrel.column_name
  %s_v = "vond.get_string"() {value = "v"} : () -> !tfrt.string
  %v_v = "vondrel.make_scalar.str"(%s_v) : (!tfrt.string) -> !vondrel.scalar
  %e_v = "vondrel.make_column_name_element.from_scalar"(%v_v) : (!vondrel.scalar) -> !vondrel.column_name_element
  %v = "vondrel.make_column_name.from_scalar"(%e_v) : (!vondrel.column_name_element) -> !vondrel.column_name
  %keys = "vondrel.make_tuple.column_name"(%k) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %by = "vondrel.make_tuple.column_name"(%v) : (!vondrel.column_name) -> tuple<!vondrel.column_name>
  %by2 = "vondrel.make_tuple.column_name"(%v, %k) : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
  %n = "vond.constant.i64"() {value = 2 : i64} : () -> i64
  %s, %sc = "vondrel.sort_values"(%arg0, %by, %arg2, %arg1) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %h, %hc = "vondrel.groupby_head"(%s, %keys, %arg3, %n, %sc) {dropna = false, with_selector = true} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, i64, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s2, %sc2 = "vondrel.sort_values"(%arg0, %by, %arg2, %arg1) {ignore_index = true, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %h2, %hc2 = "vondrel.groupby_head"(%s2, %keys, %arg3, %n, %sc2) {dropna = false, with_selector = false} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, i64, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s3, %sc3 = "vondrel.sort_values"(%arg0, %by2, %two, %arg1) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, tuple<i1, i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %h3, %hc3 = "vondrel.groupby_head"(%s3, %keys, %arg3, %n, %sc3) {dropna = false, with_selector = false} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, i64, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %s4, %sc4 = "vondrel.sort_values"(%arg0, %by, %arg2, %arg1) {ignore_index = false, is_series = false, na_pos = false, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %h4, %hc4 = "vondrel.groupby_head"(%s4, %keys, %arg3, %n, %sc4) {dropna = true, with_selector = false} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, i64, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  "tfrt.return"(%h, %h2, %h3, %h4, %s4) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table, !vondrel.table) -> ()
}
