// Declarative rewrite patterns of the pattern rewrite pass. Each pattern
// matches a small tree ending in its root operation and replaces the root.
//
// Every replacement takes, besides the chain its own producers ran after,
// the root's input chain too (merged only when it is not already implied),
// so that nothing the root was ordered after is reordered.

#ifndef VONDREL_PAT_TD
#define VONDREL_PAT_TD

include "mlir/IR/PatternBase.td"
include "vondrel/dialect/vondrel_ops.td"

// ---- constraints and helpers ----------------------------------------------

def HasOneUse : Constraint<CPred<"$0.hasOneUse()">, "">;
def IsTrue : Constraint<CPred<"::vondrel::pat::IsTrue($0)">, "">;
def IsFalse : Constraint<CPred<"!::vondrel::pat::IsTrue($0)">, "">;
def SameValue : Constraint<CPred<"$0 == $1">, "">;
// The projection under an inverted null test provably selects one column
// of the table: the mask then has one column, as a filter needs (a name
// that two columns carry gives a mask the filter refuses, while a dropna
// over that name would go on).
def SelectsOneColumn : Constraint<CPred<"::vondrel::pat::SelectsOneColumn($0, $1)">, "">;
// The formatted table provably has one column (its names are fixed by the
// program): the extraction reads one column and refuses any other table,
// while a strftime and a cast of several columns (one name selecting two
// columns after a rename that repeats it) fail in another way or not at
// all.
def OneColumn : Constraint<CPred<"::vondrel::pat::HasOneColumn($0)">, "">;
// A cast of every column to one type that is not an integer type: only
// then does the extraction give what the cast of the formatted text gives
// (an integer cast of missing values fails, the extraction would not).
def CastAllToNonInteger : Constraint<CPred<"::vondrel::pat::IsCastAllToNonInteger($0, $1)">, "">;
// Sorting cannot tie two rows of a group-by result: every group key is a
// sort key, and the row labels do not show the group-by's own order.
def TieOrderUnobservable
    : Constraint<CPred<"::vondrel::pat::IsTieOrderUnobservable($0, $1, $2, $3)">, "">;
// The sort has one key, named by the program.
def OneSortKey : Constraint<CPred<"::vondrel::pat::IsOneKnownColumn($0)">, "">;
def NoSizeFunction : Constraint<CPred<"::vondrel::pat::HasNoSizeFunction($0)">, "">;
// A tuple operand with at least one element.
def HasElements : Constraint<CPred<"::vondrel::pat::HasElements($0)">, "">;

def MergeRootChain : NativeCodeCall<"::vondrel::pat::MergeRootChain($_builder, $_loc, $0, $1)">;
def MergeRootChain3
    : NativeCodeCall<"::vondrel::pat::MergeRootChain3($_builder, $_loc, $0, $1, $2)">;
def ZeroScalar : NativeCodeCall<"::vondrel::pat::MakeZeroScalar($_builder, $_loc)">;

def I1True : ConstantAttr<I1Attr, "true">;
def I1False : ConstantAttr<I1Attr, "false">;
def I32Zero : ConstantAttr<I32Attr, "0">;

// ---- filter to dropna, strftime and cast ----------------------------------

def FilterToDropnaPat : Pat<
  (Vondrel_FilterOp $t,
     (Vondrel_InvertOp:$n (Vondrel_IsNullOp (Vondrel_ProjectOp $pt, $cols, $pch), $ich), $nch),
     $noAlign, $fch),
  (Vondrel_DropnaOp $pt, (Vondrel_MakeTupleFromVectorOrScalarOfColumnNameOp $cols), (ZeroScalar),
     I1False, I1True, I32Zero, (MergeRootChain $pch, $fch)),
  [(HasOneUse $n__0), (SameValue $t, $pt), (SelectsOneColumn $pt, $cols)]>;

def StrftimeCastPat : Pat<
  (Vondrel_CastOp (Vondrel_StrftimeOp:$s $t, $format, $locale, $sch), $names, $types, $kch),
  (Vondrel_ExtractAsFormattedOp $t, $format, $locale, $types, (MergeRootChain $sch, $kch)),
  [(HasOneUse $s__0), (CastAllToNonInteger $names, $types), (OneColumn $t)]>;

// ---- reset_index(drop=True) after an operation that can reset itself ------
//
// Only where the operation resets its index in every case: a sort without
// keys returns its input as it is, ignore_index or not, and drop_duplicates
// of an empty frame returns it with its index (pandas does both), while the
// reset after them always gives a range index.

def SortResetIndexPat : Pat<
  (Vondrel_ResetIndexOp
     (Vondrel_SortValuesOp:$p $t, $keys, $orders, $ignoreIndex, $isSeries, $naPos, $stable, $pch),
     $allowDuplicates, $drop, $resetIsSeries, $rch),
  (Vondrel_SortValuesOp $t, $keys, $orders, I1True, $isSeries, $naPos, $stable,
     (MergeRootChain $pch, $rch)),
  [(HasOneUse $p__0), (IsTrue $drop), (HasElements $keys)]>;

def DropnaResetIndexPat : Pat<
  (Vondrel_ResetIndexOp
     (Vondrel_DropnaOp:$p $t, $columns, $how, $ignoreIndex, $isAny, $thresh, $pch),
     $allowDuplicates, $drop, $resetIsSeries, $rch),
  (Vondrel_DropnaOp $t, $columns, $how, I1True, $isAny, $thresh, (MergeRootChain $pch, $rch)),
  [(HasOneUse $p__0), (IsTrue $drop)]>;

def MeltResetIndexPat : Pat<
  (Vondrel_ResetIndexOp
     (Vondrel_MeltOp:$p $t, $idVars, $valueVars, $varName, $valueName, $ignoreIndex, $pch),
     $allowDuplicates, $drop, $resetIsSeries, $rch),
  (Vondrel_MeltOp $t, $idVars, $valueVars, $varName, $valueName, I1True,
     (MergeRootChain $pch, $rch)),
  [(HasOneUse $p__0), (IsTrue $drop)]>;

def ExplodeResetIndexPat : Pat<
  (Vondrel_ResetIndexOp (Vondrel_ExplodeOp:$p $t, $columns, $ignoreIndex, $pch),
     $allowDuplicates, $drop, $resetIsSeries, $rch),
  (Vondrel_ExplodeOp $t, $columns, I1True, (MergeRootChain $pch, $rch)),
  [(HasOneUse $p__0), (IsTrue $drop)]>;

def ConcatResetIndexPat : Pat<
  (Vondrel_ResetIndexOp (Vondrel_ConcatOp:$p $tables, $ignoreIndex, $noAlign, $pch),
     $allowDuplicates, $drop, $resetIsSeries, $rch),
  (Vondrel_ConcatOp $tables, I1True, $noAlign, (MergeRootChain $pch, $rch)),
  [(HasOneUse $p__0), (IsTrue $drop)]>;

// ---- the first rows of a sort ---------------------------------------------

// A constant i64 operand of value 0 or 1.
def IsI64Zero : Constraint<CPred<"::vondrel::pat::IsI64Constant($0, 0)">, "">;
def IsI64One : Constraint<CPred<"::vondrel::pat::IsI64Constant($0, 1)">, "">;

// sort_values(...).head(n), written as a slice from 0 to n with step 1: the
// sort keeps only the rows the slice keeps (the same rows, in the same order).
def SortHeadPat : Pat<
  (Vondrel_SliceOp
     (Vondrel_SortValuesOp:$s $t, $keys, $orders, $ignoreIndex, $isSeries, $naPos, $stable, $sch),
     $start, $stop, $step, $lch),
  (Vondrel_SortValuesHeadOp $t, $keys, $orders, $stop, $ignoreIndex, $isSeries, $naPos, $stable,
     (MergeRootChain $sch, $lch)),
  [(HasOneUse $s__0), (IsI64Zero $start), (IsI64One $step)]>;

// ---- joins of filtered tables ----------------------------------------------

def JoinWithMaskPatLR : Pattern<
  (Vondrel_JoinOp (Vondrel_FilterOp:$lf $lt, $lm, $lNoAlign, $lch),
     (Vondrel_FilterOp:$rf $rt, $rm, $rNoAlign, $rch),
     $how, $on, $leftOn, $rightOn, $leftSuffix, $rightSuffix, $leftIndex, $rightIndex, $jch),
  [(Vondrel_MakeOptionalOfTable:$lo $lm, $lch),
   (Vondrel_MakeOptionalOfTable:$ro $rm, $rch),
   (Vondrel_JoinWithMaskOp $lt, $rt, $how, $on, $leftOn, $rightOn, $leftSuffix, $rightSuffix,
      $lo__0, $ro__0, $leftIndex, $lNoAlign, $rightIndex, $rNoAlign,
      (MergeRootChain3 $lo__1, $ro__1, $jch))],
  [(HasOneUse $lf__0), (HasOneUse $rf__0)]>;

def JoinWithMaskPatL : Pattern<
  (Vondrel_JoinOp (Vondrel_FilterOp:$lf $lt, $lm, $lNoAlign, $lch), $right,
     $how, $on, $leftOn, $rightOn, $leftSuffix, $rightSuffix, $leftIndex, $rightIndex, $jch),
  [(Vondrel_MakeOptionalOfTable:$lo $lm, $lch),
   (Vondrel_MakeNulloptOfTable:$none),
   (Vondrel_JoinWithMaskOp $lt, $right, $how, $on, $leftOn, $rightOn, $leftSuffix,
      $rightSuffix, $lo__0, $none, $leftIndex, $lNoAlign, $rightIndex, I1False,
      (MergeRootChain $lo__1, $jch))],
  [(HasOneUse $lf__0)]>;

def JoinWithMaskPatR : Pattern<
  (Vondrel_JoinOp $left, (Vondrel_FilterOp:$rf $rt, $rm, $rNoAlign, $rch),
     $how, $on, $leftOn, $rightOn, $leftSuffix, $rightSuffix, $leftIndex, $rightIndex, $jch),
  [(Vondrel_MakeNulloptOfTable:$none),
   (Vondrel_MakeOptionalOfTable:$ro $rm, $rch),
   (Vondrel_JoinWithMaskOp $left, $rt, $how, $on, $leftOn, $rightOn, $leftSuffix,
      $rightSuffix, $none, $ro__0, $leftIndex, I1False, $rightIndex, $rNoAlign,
      (MergeRootChain $ro__1, $jch))],
  [(HasOneUse $rf__0)]>;

// ---- group-by results under a sort -----------------------------------------

def GroupbyAggSortPat : Pattern<
  (Vondrel_SortValuesOp
     (Vondrel_GroupbyAggOp:$g $t, $keys, $funcs, $columns, $relabels, $asIndex, $dropna, $sort,
        $gch),
     $sortKeys, $orders, $ignoreIndex, $isSeries, $naPos, $stable, $sch),
  [(Vondrel_GroupbyAggOp:$g2 $t, $keys, $funcs, $columns, $relabels, $asIndex, $dropna, I1False,
      $gch),
   (Vondrel_SortValuesOp $g2__0, $sortKeys, $orders, $ignoreIndex, $isSeries, $naPos, $stable,
      (MergeRootChain $g2__1, $sch))],
  [(HasOneUse $g__0), (IsFalse $stable),
   (TieOrderUnobservable $keys, $sortKeys, $asIndex, $ignoreIndex)]>;

def GroupbySelectAggSortPat : Pattern<
  (Vondrel_SortValuesOp
     (Vondrel_GroupbySelectAggOp:$g $t, $keys, $funcs, $columns, $relabels, $selection, $asIndex,
        $dropna, $sort, $gch),
     $sortKeys, $orders, $ignoreIndex, $isSeries, $naPos, $stable, $sch),
  [(Vondrel_GroupbySelectAggOp:$g2 $t, $keys, $funcs, $columns, $relabels, $selection, $asIndex,
      $dropna, I1False, $gch),
   (Vondrel_SortValuesOp $g2__0, $sortKeys, $orders, $ignoreIndex, $isSeries, $naPos, $stable,
      (MergeRootChain $g2__1, $sch))],
  [(HasOneUse $g__0), (IsFalse $stable),
   (TieOrderUnobservable $keys, $sortKeys, $asIndex, $ignoreIndex)]>;

// ---- the first rows of every group of a sorted table -----------------------

// sort_values by one column, then groupby(...).head(n) of the sorted rows:
// one operation that finds every group's first rows without sorting all
// rows (it runs the pair as written where the key column holds missing
// values or is not a number). The sort must keep the row labels, which the
// result carries.
def SortGroupbyHeadPat : Pat<
  (Vondrel_GroupbyHeadOp
     (Vondrel_SortValuesOp:$s $t, $sortKeys, $orders, $ignoreIndex, $isSeries, $naPos, $stable,
        $sch),
     $keys, $selection, $count, $dropna, $withSelector, $hch),
  (Vondrel_GroupbySortedHeadOp $t, $sortKeys, $orders, $keys, $selection, $count, $dropna,
     $naPos, $withSelector, (MergeRootChain $sch, $hch)),
  [(HasOneUse $s__0), (IsFalse $ignoreIndex), (IsFalse $isSeries), (OneSortKey $sortKeys)]>;

// ---- group-by over a where selection with null replacement -----------------

def GroupbyAggOnWhereScalarPat : Pattern<
  (Vondrel_GroupbyAggOp
     (Vondrel_WhereScalarOp:$w $t, $cond, (Vondrel_MakeInvalidScalarNullOp),
        (Vondrel_MakeInvalidScalarNullOp), $condIsSeries, $wch),
     $keys, $funcs, $columns, $relabels, $asIndex, $dropna, $sort, $gch),
  [(Vondrel_FilterOp:$f $t, $cond, I1False, $wch),
   (Vondrel_GroupbyAggOp $f__0, $keys, $funcs, $columns, $relabels, $asIndex, $dropna, $sort,
      (MergeRootChain $f__1, $gch))],
  [(HasOneUse $w__0), (IsTrue $dropna), (IsTrue $condIsSeries), (NoSizeFunction $funcs)]>;

def GroupbySelectAggOnWhereScalarPat : Pattern<
  (Vondrel_GroupbySelectAggOp
     (Vondrel_WhereScalarOp:$w $t, $cond, (Vondrel_MakeInvalidScalarNullOp),
        (Vondrel_MakeInvalidScalarNullOp), $condIsSeries, $wch),
     $keys, $funcs, $columns, $relabels, $selection, $asIndex, $dropna, $sort, $gch),
  [(Vondrel_FilterOp:$f $t, $cond, I1False, $wch),
   (Vondrel_GroupbySelectAggOp $f__0, $keys, $funcs, $columns, $relabels, $selection, $asIndex,
      $dropna, $sort, (MergeRootChain $f__1, $gch))],
  [(HasOneUse $w__0), (IsTrue $dropna), (IsTrue $condIsSeries), (NoSizeFunction $funcs)]>;

#endif  // VONDREL_PAT_TD
