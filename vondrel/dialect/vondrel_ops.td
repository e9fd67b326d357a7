// Operations of the vondrel dialect.
//
// Conventions:
//  - Every op is printed and parsed in MLIR's generic form: no assembly format,
//    no verifier, folder or canonicaliser of its own.
//  - Inherent attributes are declared in byte-wise ascending order of their
//    names, so that property slots, presence checks and constraint checks all
//    follow one order. Where a typed builder takes attributes as plain values,
//    the attributes stand right before the in-chain operand.
//  - Record names carry the "Vondrel_" prefix; the C++ class name is what
//    follows it (add_TblScalarOp, eq_TblScalar_Op, GetMetadata, ...).

#ifndef VONDREL_OPS_TD
#define VONDREL_OPS_TD

include "vondrel/dialect/vondrel_base.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

// The generic builder: operands, named attributes and result types. The
// inherent attributes move into the property record when the operation is
// created; one of the wrong kind is dropped there and the verifier then reports
// it missing (the generated form would abort on it). It replaces the generated
// builder of the same signature on every operation.
defvar Vondrel_GenericBuilder = OpBuilder<
    (ins "::mlir::TypeRange":$resultTypes, "::mlir::ValueRange":$operands,
         CArg<"::llvm::ArrayRef<::mlir::NamedAttribute>", "{}">:$attributes), [{
      $_state.addOperands(operands);
      $_state.addAttributes(attributes);
      $_state.addTypes(resultTypes);
    }]>;

class Vondrel_Op<string mnemonic, list<Trait> traits = []>
    : Op<Vondrel_Dialect, mnemonic, traits> {
  list<OpBuilder> moreBuilders = [];
  let builders = !listconcat([Vondrel_GenericBuilder], moreBuilders);
}

// Short names for the type vocabulary.
defvar Tbl = Vondrel_Table;
defvar Sc = Vondrel_Scalar;
defvar Ch = Vondrel_Chain;
defvar Str = Vondrel_String;
defvar CN = Vondrel_ColumnName;
defvar CNE = Vondrel_ColumnNameElement;
defvar VCN = Vondrel_VectorOrScalarOfColumnName;
defvar VSc = Vondrel_VectorOrScalarOfScalar;
defvar VStr = Vondrel_VectorOrScalarOfStr;
defvar Meta = Vondrel_Metadata;
defvar RCO = Vondrel_ReadCSVOptions;
defvar AO = Vondrel_AggregateOptions;
defvar WPO = Vondrel_WriteParquetOptions;
defvar Py = Vondrel_PyObj;
defvar OptStr = Vondrel_OptionalOfString;
defvar OptTbl = Vondrel_OptionalOfTable;
defvar TCN = Vondrel_TupleOfColumnName;
defvar TSc = Vondrel_TupleOfScalar;
defvar TTbl = Vondrel_TupleOfTable;
defvar TStr = Vondrel_TupleOfString;
defvar TVStr = Vondrel_TupleOfVectorOrScalarOfStr;
defvar TI1 = Vondrel_TupleOfI1;

// A pure table operation: result table and out-chain.
class Vondrel_TableOp<string mnemonic, dag args, list<Trait> traits = [Pure]>
    : Vondrel_Op<mnemonic, traits> {
  let arguments = args;
  let results = (outs Tbl:$result, Ch:$outChain);
}

// A pure single-result operation.
class Vondrel_ValueOp<string mnemonic, dag args, Type resultType,
                      list<Trait> traits = [Pure]>
    : Vondrel_Op<mnemonic, traits> {
  let arguments = args;
  let results = (outs resultType:$result);
}

//===----------------------------------------------------------------------===//
// Value construction.
//===----------------------------------------------------------------------===//

// Operand-only builder: the result type is the scalar type of the context.
defvar Vondrel_ScalarFromOperandsBuilder = OpBuilder<(ins "::mlir::ValueRange":$operands), [{
  build($_builder, $_state, ::vondrel::ScalarType::get($_builder.getContext()), operands,
        ::llvm::ArrayRef<::mlir::NamedAttribute>{});
}]>;

def Vondrel_MakeScalarBinaryOp : Vondrel_ValueOp<"make_scalar.binary", (ins Str:$value), Sc> {
  let moreBuilders = [Vondrel_ScalarFromOperandsBuilder];
}
def Vondrel_MakeScalarStrOp : Vondrel_ValueOp<"make_scalar.str", (ins Str:$value), Sc>;
def Vondrel_MakeScalarI1Op : Vondrel_ValueOp<"make_scalar.i1", (ins I1:$value), Sc>;
def Vondrel_MakeScalarI32Op : Vondrel_ValueOp<"make_scalar.i32", (ins I32:$value), Sc>;
def Vondrel_MakeScalarIntOp : Vondrel_ValueOp<"make_scalar.i64", (ins I64:$value), Sc> {
  let moreBuilders = [Vondrel_ScalarFromOperandsBuilder];
}
def Vondrel_MakeScalarUI64Op : Vondrel_ValueOp<"make_scalar.ui64", (ins UI64:$value), Sc>;
def Vondrel_MakeScalarF32Op : Vondrel_ValueOp<"make_scalar.f32", (ins F32:$value), Sc>;
def Vondrel_MakeScalarF64Op : Vondrel_ValueOp<"make_scalar.f64", (ins F64:$value), Sc>;
def Vondrel_MakeScalarTimestampNsOp
    : Vondrel_ValueOp<"make_scalar.timestamp_ns", (ins I64:$value), Sc>;
def Vondrel_MakeScalarDurationNsOp
    : Vondrel_ValueOp<"make_scalar.duration_ns", (ins I64:$value), Sc>;
def Vondrel_MakeScalarTime64UsOp
    : Vondrel_ValueOp<"make_scalar.time64_us", (ins I64:$value), Sc>;

def Vondrel_MakeInvalidScalarNullOp : Vondrel_ValueOp<"make_null_scalar.null", (ins), Sc>;
def Vondrel_MakeInvalidScalarF32Op : Vondrel_ValueOp<"make_null_scalar.f32", (ins), Sc>;
def Vondrel_MakeInvalidScalarF64Op : Vondrel_ValueOp<"make_null_scalar.f64", (ins), Sc>;
def Vondrel_MakeInvalidScalarTimestampNsOp
    : Vondrel_ValueOp<"make_null_scalar.timestamp_ns", (ins), Sc>;
def Vondrel_MakeInvalidScalarDurationNsOp
    : Vondrel_ValueOp<"make_null_scalar.duration_ns", (ins), Sc>;

def Vondrel_MakeColumnNameElementFromScalarOp
    : Vondrel_ValueOp<"make_column_name_element.from_scalar", (ins Sc:$value), CNE>;
def Vondrel_MakeColumnNameElementFromVectorOp
    : Vondrel_ValueOp<"make_column_name_element.from_vector", (ins Variadic<Sc>:$values), CNE>;
def Vondrel_MakeColumnNameFromScalarOp
    : Vondrel_ValueOp<"make_column_name.from_scalar", (ins CNE:$element), CN>;
def Vondrel_MakeColumnNameFromVectorOp
    : Vondrel_ValueOp<"make_column_name.from_vector", (ins Variadic<CNE>:$elements), CN>;
def Vondrel_MakeVectorOrScalarOfColumnNameFromScalarOp
    : Vondrel_ValueOp<"make_vector_or_scalar_of_column_name.from_scalar", (ins CN:$name), VCN>;
def Vondrel_MakeVectorOrScalarOfColumnNameFromVectorOp
    : Vondrel_ValueOp<"make_vector_or_scalar_of_column_name.from_vector",
                      (ins Variadic<CN>:$names), VCN>;
def Vondrel_MakeVectorOrScalarOfScalarFromScalarOp
    : Vondrel_ValueOp<"make_vector_or_scalar_of_scalar.from_scalar", (ins Sc:$value), VSc>;
def Vondrel_MakeVectorOrScalarOfScalarFromVectorOp
    : Vondrel_ValueOp<"make_vector_or_scalar_of_scalar.from_vector",
                      (ins Variadic<Sc>:$values), VSc>;
def Vondrel_MakeVectorOrScalarOfStrFromScalarOp
    : Vondrel_ValueOp<"make_vector_or_scalar_of_str.from_scalar", (ins Str:$value), VStr>;
def Vondrel_MakeVectorOrScalarOfStrFromVectorOp
    : Vondrel_ValueOp<"make_vector_or_scalar_of_str.from_vector",
                      (ins Variadic<Str>:$values), VStr>;

def Vondrel_MakeTupleOfColumnNameOp
    : Vondrel_ValueOp<"make_tuple.column_name", (ins Variadic<CN>:$names), TCN>;
def Vondrel_MakeTupleOfI1Op : Vondrel_ValueOp<"make_tuple.i1", (ins Variadic<I1>:$values), TI1>;
def Vondrel_MakeTupleOfScalarOp
    : Vondrel_ValueOp<"make_tuple.scalar", (ins Variadic<Sc>:$values), TSc>;
def Vondrel_MakeTupleOfStrOp : Vondrel_ValueOp<"make_tuple.str", (ins Variadic<Str>:$values), TStr>;
def Vondrel_MakeTupleOfTableOp
    : Vondrel_ValueOp<"make_tuple.table", (ins Variadic<Tbl>:$tables), TTbl,
                      [Pure, Vondrel_ColumnFlow<"Unknown", "TupleIntoConcat">]>;
def Vondrel_MakeTupleOfVectorOrScalarOfStrOp
    : Vondrel_ValueOp<"make_tuple.vector_or_scalar_of_str", (ins Variadic<VStr>:$values), TVStr>;
def Vondrel_MakeTupleFromVectorOrScalarOfColumnNameOp
    : Vondrel_ValueOp<"make_tuple_from_vector_or_scalar_of_column_name", (ins VCN:$names), TCN> {
  // The operand-only builder always types the result as the empty tuple,
  // whatever names the operand holds: the passes that build this op rely on
  // exactly that, and the tuple constraint accepts any element count.
  let moreBuilders = [
    OpBuilder<(ins "::mlir::ValueRange":$operands), [{
      build($_builder, $_state, ::mlir::TupleType::get($_builder.getContext()), operands,
            ::llvm::ArrayRef<::mlir::NamedAttribute>{});
    }]>,
  ];
}

def Vondrel_MakeOptionalStringValueOp
    : Vondrel_ValueOp<"make_optional.string", (ins Str:$value), OptStr>;
def Vondrel_MakeOptionalStringNullOp : Vondrel_ValueOp<"make_nullopt.string", (ins), OptStr>;
def Vondrel_MakeOptionalOfTable : Vondrel_Op<"make_optional.table", [Pure]> {
  let arguments = (ins Tbl:$table, Ch:$inChain);
  let results = (outs OptTbl:$result, Ch:$outChain);
  let moreBuilders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$inChain), [{
      build($_builder, $_state, ::vondrel::OptionalType::get($_builder.getContext(), table.getType()),
            inChain.getType(), table, inChain);
    }]>,
  ];
}
def Vondrel_MakeNulloptOfTable : Vondrel_ValueOp<"make_nullopt.table", (ins), OptTbl> {
  let moreBuilders = [
    OpBuilder<(ins), [{
      build($_builder, $_state, ::vondrel::OptionalType::get($_builder.getContext(),
                                  ::vondrel::TableType::get($_builder.getContext())));
    }]>,
  ];
}
def Vondrel_UpdateReadCSVOptionsOp
    : Vondrel_ValueOp<"update_read_csv_options", (ins RCO:$options, TCN:$columns), RCO>;

//===----------------------------------------------------------------------===//
// Input, output and interchange.
//===----------------------------------------------------------------------===//

def Vondrel_ReadCsvOp : Vondrel_ValueOp<"read_csv", (ins Str:$path, RCO:$options), Tbl>;
def Vondrel_ReadCsvMetadataOp
    : Vondrel_ValueOp<"read_csv_metadata", (ins Str:$path, RCO:$options), Meta>;
def Vondrel_ReadCsvWithMetadataOp
    : Vondrel_ValueOp<"read_csv_with_metadata", (ins Str:$path, RCO:$options, Meta:$metadata), Tbl,
                      [Pure, Vondrel_ColumnFlow<"FromMetadata", "All">]>;
def Vondrel_ReadParquetOp : Vondrel_ValueOp<"read_parquet", (ins Str:$path, TCN:$columns), Tbl>;
def Vondrel_ReadParquetMetadataOp
    : Vondrel_ValueOp<"read_parquet_metadata", (ins Str:$path, TCN:$columns), Meta>;
def Vondrel_ReadParquetWithMetadataOp
    : Vondrel_ValueOp<"read_parquet_with_metadata",
                      (ins Str:$path, TCN:$columns, Meta:$metadata), Tbl,
                      [Pure, Vondrel_ColumnFlow<"FromMetadata", "All">]>;
def Vondrel_ReadFeatherOp : Vondrel_ValueOp<"read_feather", (ins Str:$path, TCN:$columns), Tbl>;
def Vondrel_ReadFeatherMetadataOp
    : Vondrel_ValueOp<"read_feather_metadata", (ins Str:$path, TCN:$columns), Meta>;
def Vondrel_ReadFeatherWithMetadataOp
    : Vondrel_ValueOp<"read_feather_with_metadata",
                      (ins Str:$path, TCN:$columns, Meta:$metadata), Tbl>;
def Vondrel_ReadJSONOp : Vondrel_ValueOp<"read_json", (ins Str:$path), Tbl>;

// The kernel separates fields by the first character of `sep`; refusing an
// empty separator is the kernel's business.
def Vondrel_ToCsvOp : Vondrel_Op<"to_csv", [Pure]> {
  let arguments = (ins Tbl:$table, Str:$sep, Str:$naRep, I1Attr:$header, I1Attr:$index,
                       I32Attr:$quoting_style, Ch:$inChain);
  let results = (outs Str:$result, Ch:$outChain);
}
// Writers and printing have no memory-effect interface: never erased or merged.
def Vondrel_WriteCsvOp : Vondrel_Op<"write_csv"> {
  let arguments = (ins Tbl:$table, Str:$path, Str:$sep, Str:$naRep, I1Attr:$header,
                       I1Attr:$index, I32Attr:$quoting_style, Ch:$inChain);
  let results = (outs Ch:$outChain);
}
def Vondrel_WriteParquetOp : Vondrel_Op<"write_parquet"> {
  let arguments = (ins Tbl:$table, Str:$path, WPO:$options, Ch:$inChain);
  let results = (outs Ch:$outChain);
}
def Vondrel_PrintTableOp : Vondrel_Op<"print.table"> {
  let arguments = (ins Tbl:$table, Ch:$inChain);
  let results = (outs Ch:$outChain);
}

def Vondrel_FromPandasFrameWithMetadataOp
    : Vondrel_ValueOp<"from_pandas.frame.metadata", (ins Py:$obj, Meta:$metadata), Tbl,
                      [Pure, Vondrel_ColumnFlow<"FromMetadata", "All">]>;
def Vondrel_FromPandasOp : Vondrel_ValueOp<"from_pandas.dataframe", (ins Py:$obj), Tbl>;
// The frame as "from_pandas.frame.metadata" makes it, holding only the data
// columns that `columns` names (every column of each label, in the frame's
// order) and all index levels: only those columns are converted. The
// pushdown pass puts it in place of "from_pandas.frame.metadata" when the
// program reads no other column of the frame.
def Vondrel_FromPandasFrameColumnsOp
    : Vondrel_ValueOp<"from_pandas.frame.columns", (ins Py:$obj, Meta:$metadata, TCN:$columns),
                      Tbl, [Pure, Vondrel_ColumnFlow<"FromPandasColumns", "All">]>;
def Vondrel_FromPandasSeriesOp : Vondrel_ValueOp<"from_pandas.series", (ins Py:$obj), Tbl>;
def Vondrel_ToPandasFrameWithMetadataOp : Vondrel_Op<"to_pandas.frame.metadata", [Pure]> {
  let arguments = (ins Tbl:$table, Ch:$inChain);
  let results = (outs Py:$obj, Meta:$metadata, Ch:$outChain);
}
class Vondrel_ToPyObjOp<string mnemonic> : Vondrel_Op<mnemonic, [Pure]> {
  let arguments = (ins Tbl:$table, Ch:$inChain);
  let results = (outs Py:$result, Ch:$outChain);
}
def Vondrel_ToPandasOp : Vondrel_ToPyObjOp<"to_pandas.dataframe">;
def Vondrel_ToPandasSeriesOp : Vondrel_ToPyObjOp<"to_pandas.series">;
def Vondrel_ToNumpyOp : Vondrel_ToPyObjOp<"to_numpy">;

def Vondrel_GetMetadata : Vondrel_Op<"get_metadata", [Pure]> {
  let arguments = (ins Tbl:$table, Ch:$inChain);
  let results = (outs Meta:$metadata, Ch:$outChain);
}
def Vondrel_GetShape : Vondrel_Op<"get_shape", [Pure]> {
  let arguments = (ins Tbl:$table, Ch:$inChain);
  let results = (outs Vondrel_Shape:$shape, Ch:$outChain);
}
def Vondrel_GetTableMemoryUsageOp : Vondrel_TableOp<"get_table_memory_usage",
    (ins Tbl:$table, I1Attr:$deep, I1Attr:$include_index, Ch:$inChain)>;
def Vondrel_GetColumnMemoryUsageOp : Vondrel_ValueOp<"get_column_memory_usage",
    (ins Tbl:$table, I1Attr:$deep, I1Attr:$include_index), Sc>;

//===----------------------------------------------------------------------===//
// Column selection, assignment and renaming.
//===----------------------------------------------------------------------===//

def Vondrel_ProjectOp : Vondrel_Op<"project",
    [Pure, Vondrel_RowWise, Vondrel_ColumnFlow<"Project", "Project">]> {
  let arguments = (ins Tbl:$table, VCN:$columns, Ch:$inChain);
  let results = (outs Tbl:$res, Ch:$outChain);
  let moreBuilders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$columns, "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, columns, inChain);
    }]>,
  ];
}
def Vondrel_ProjectIntersectOp : Vondrel_Op<"project_intersect",
    [Pure, Vondrel_RowWise, Vondrel_ColumnFlow<"ProjectIntersect", "ProjectIntersect">]> {
  let arguments = (ins Tbl:$table, VCN:$columns, Ch:$inChain);
  let results = (outs Tbl:$res, Ch:$outChain);
  let moreBuilders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$columns, "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, columns, inChain);
    }]>,
  ];
}
def Vondrel_TakeColsOp : Vondrel_TableOp<"take_cols",
    (ins Tbl:$table, VSc:$positions, I1Attr:$check_boundary, I1Attr:$check_negative,
         I1Attr:$ignore_index, Ch:$inChain)>;
def Vondrel_TakeColsTableOp : Vondrel_TableOp<"take_cols_table",
    (ins Tbl:$table, Tbl:$positions, I1Attr:$check_boundary, I1Attr:$check_negative,
         I1Attr:$ignore_index, Ch:$inChain)>;
def Vondrel_DropColumnsOp : Vondrel_TableOp<"drop_columns",
    (ins Tbl:$table, VCN:$columns, I32Attr:$level, Ch:$inChain)>;
def Vondrel_RenameOp : Vondrel_TableOp<"rename", (ins Tbl:$table, TCN:$names, Ch:$inChain)>;
def Vondrel_RenameSpecifiedOp : Vondrel_TableOp<"rename_specified",
    (ins Tbl:$table, TCN:$fromNames, TCN:$toNames, Ch:$inChain),
    [Pure, Vondrel_RowWise, Vondrel_ColumnFlow<"Rename", "Rename">]>;
// The two in-place assignments write their target table (operand 0).
def Vondrel_SetitemOp : Vondrel_TableOp<"setitem",
    (ins Arg<Tbl, "the table written", [MemWrite]>:$target, VCN:$columns, Tbl:$value,
         I1Attr:$ignore_index, Ch:$inChain), []>;
def Vondrel_AssignScalarOp : Vondrel_TableOp<"assign.scalar",
    (ins Arg<Tbl, "the table written", [MemWrite]>:$target, VCN:$columns, VSc:$values,
         Ch:$inChain), []>;
def Vondrel_CopyOp : Vondrel_TableOp<"copy", (ins Tbl:$table, I1:$flag, Ch:$inChain),
    [Pure, Vondrel_ColumnWise, Vondrel_RowWise, Vondrel_SelectsRows]>;
def Vondrel_CreateTableFromColumnsOp : Vondrel_TableOp<"create_table.from_columns",
    (ins TTbl:$tables, TCN:$names, Ch:$inChain)>;
def Vondrel_ColDictMapOp : Vondrel_TableOp<"column_dict_map",
    (ins Tbl:$table, Tbl:$other, I1Attr:$map_as_take, Ch:$inChain)>;
def Vondrel_SetColumnIndexNames : Vondrel_TableOp<"set_column_index_names",
    (ins Tbl:$table, CN:$name, Ch:$inChain)>;
def Vondrel_SetIndexNames : Vondrel_TableOp<"set_index_names",
    (ins Tbl:$table, TCN:$names, Ch:$inChain)>;
def Vondrel_ToFrameOp : Vondrel_TableOp<"to_frame",
    (ins Tbl:$table, CN:$name, I1Attr:$to_rename, Ch:$inChain)>;
def Vondrel_CastOp : Vondrel_TableOp<"cast",
    (ins Tbl:$table, TCN:$columns, TStr:$typeNames, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Table reshaping.
//===----------------------------------------------------------------------===//

def Vondrel_ConcatOp : Vondrel_TableOp<"concat",
    (ins TTbl:$tables, I1Attr:$ignore_index, I1Attr:$no_align, Ch:$inChain)>;
def Vondrel_MeltOp : Vondrel_TableOp<"melt",
    (ins Tbl:$table, VCN:$idVars, VCN:$valueVars, CN:$varName, CN:$valueName,
         I1Attr:$ignore_index, Ch:$inChain)>;
def Vondrel_ExplodeOp : Vondrel_TableOp<"explode",
    (ins Tbl:$table, TCN:$columns, I1Attr:$ignore_index, Ch:$inChain)>;
def Vondrel_GetDummiesOp : Vondrel_TableOp<"get_dummies",
    (ins Tbl:$table, VCN:$columns, VCN:$prefixes, Str:$prefixSep, Str:$dtype,
         I1Attr:$drop_first, Ch:$inChain)>;
def Vondrel_RepeatOp : Vondrel_TableOp<"repeat", (ins Tbl:$table, TSc:$repeats, Ch:$inChain)>;
def Vondrel_RepeatVectorOp : Vondrel_TableOp<"repeat.vector",
    (ins Tbl:$table, Tbl:$repeats, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Joins.
//===----------------------------------------------------------------------===//

def Vondrel_JoinOp : Vondrel_TableOp<"join",
    (ins Tbl:$left, Tbl:$right, Str:$how, TCN:$on, TCN:$leftOn, TCN:$rightOn,
         OptStr:$leftSuffix, OptStr:$rightSuffix, I1Attr:$leftIndex, I1Attr:$rightIndex,
         Ch:$inChain), [Pure, Vondrel_ColumnFlow<"Join", "Join">]>;
def Vondrel_JoinWithMaskOp : Vondrel_TableOp<"join_with_mask",
    (ins Tbl:$left, Tbl:$right, Str:$how, TCN:$on, TCN:$leftOn, TCN:$rightOn,
         OptStr:$leftSuffix, OptStr:$rightSuffix, OptTbl:$leftMask, OptTbl:$rightMask,
         I1Attr:$leftIndex, I1Attr:$leftNoAlign, I1Attr:$rightIndex, I1Attr:$rightNoAlign,
         Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Row selection and masking.
//===----------------------------------------------------------------------===//

def Vondrel_FilterOp : Vondrel_TableOp<"filter",
    (ins Tbl:$table, Tbl:$mask, I1Attr:$no_align, Ch:$inChain),
    [Pure, Vondrel_SelectsRows, Vondrel_ColumnFlow<"AsTable", "RowSelection">]> {
  let moreBuilders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$mask,
                   "::mlir::IntegerAttr":$no_align, "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, mask, no_align, inChain);
    }]>,
  ];
}
def Vondrel_TakeRowsOp : Vondrel_TableOp<"take_rows",
    (ins Tbl:$table, Tbl:$rowIds, I1Attr:$check_boundary, I1Attr:$check_negative,
         I1Attr:$ignore_index, I1Attr:$is_scalar, Ch:$inChain),
    [Pure, Vondrel_SelectsRows, Vondrel_ColumnFlow<"Unknown", "RowSelection">]>;
def Vondrel_DropRowsOp : Vondrel_TableOp<"drop_rows", (ins Tbl:$table, Tbl:$labels, Ch:$inChain)>;
// No memory-effect interface: a slice is never erased or merged.
def Vondrel_SliceOp : Vondrel_TableOp<"slice",
    (ins Tbl:$table, I64:$start, Sc:$stop, I64:$step, Ch:$inChain), []>;
def Vondrel_IlocScalarOp : Vondrel_ValueOp<"iloc_scalar", (ins Tbl:$table, I64:$position), Sc>;
def Vondrel_DropnaOp : Vondrel_TableOp<"dropna",
    (ins Tbl:$table, TCN:$columns, Sc:$how, I1Attr:$ignore_index, I1Attr:$is_any,
         I32Attr:$thresh, Ch:$inChain), [Pure, Vondrel_SelectsRows]>;
def Vondrel_DropDuplicatesOp : Vondrel_TableOp<"drop_duplicates",
    (ins Tbl:$table, TCN:$columns, Str:$keep, I1Attr:$ignore_index,
         I1Attr:$keep_org_index_when_no_dup, Ch:$inChain),
    [Pure, Vondrel_SelectsRows, Vondrel_ColumnFlow<"DropDuplicates", "DropDuplicates">]>;
def Vondrel_BetweenOp : Vondrel_TableOp<"between",
    (ins Tbl:$table, Sc:$lower, Sc:$upper, Str:$inclusive, Ch:$inChain)>;
// The "and" of comparisons of series of `table`, with each other or with
// scalars: the pattern rewrite puts it in place of a conjunction of
// comparisons of the table's columns, which it tests in one pass over the
// rows. `steps` says in which order the series are projected (by `names`)
// and compared (see CompareAllColumns of the backend).
def Vondrel_CompareAllOp : Vondrel_TableOp<"compare_all",
    (ins Tbl:$table, TCN:$names, TSc:$scalars, Str:$steps, Ch:$inChain)>;
def Vondrel_IsInOp : Vondrel_TableOp<"isin", (ins Tbl:$table, TSc:$values, Ch:$inChain),
    [Pure, Vondrel_RowWise]>;
def Vondrel_IsInVectorOp : Vondrel_TableOp<"isin.vector",
    (ins Tbl:$table, Tbl:$values, Ch:$inChain)>;
def Vondrel_IsNullOp : Vondrel_TableOp<"isnull", (ins Tbl:$table, Ch:$inChain),
    [Pure, Vondrel_RowWise]>;
def Vondrel_WhereScalarOp : Vondrel_TableOp<"where.scalar",
    (ins Tbl:$table, Tbl:$cond, Sc:$other, Sc:$axis, I1Attr:$cond_is_series, Ch:$inChain),
    [Pure, Vondrel_RowWise, Vondrel_ColumnFlow<"Unknown", "RowSelection">]>;
def Vondrel_WhereTableOp : Vondrel_TableOp<"where.table",
    (ins Tbl:$table, Tbl:$cond, Tbl:$other, Sc:$axis, I1Attr:$cond_is_series, Ch:$inChain)>;
def Vondrel_MaskAssignmentWithVectorOp : Vondrel_TableOp<"mask_assignment_with_vector",
    (ins Tbl:$target, Tbl:$mask, Tbl:$values, VCN:$columns, Ch:$inChain)>;
def Vondrel_IfElseAssignmentWithVectorOp : Vondrel_TableOp<"if_else_assignment_with_vector",
    (ins Tbl:$target, Tbl:$mask, Tbl:$values, VCN:$columns, Ch:$inChain)>;
def Vondrel_LocSetterWithScalarOp : Vondrel_TableOp<"loc_setter_with_scalar",
    (ins Tbl:$target, Tbl:$mask, Sc:$value, CN:$column, I1Attr:$from_non_indexed_arraylike,
         I1Attr:$is_series, Ch:$inChain)>;
def Vondrel_FillNAScalarOp : Vondrel_TableOp<"fillna_scalar",
    (ins Tbl:$table, Sc:$value, TCN:$columns, TStr:$dtypes, Ch:$inChain)>;
def Vondrel_ReplaceScalarOp : Vondrel_TableOp<"replace.scalar",
    (ins Tbl:$table, Sc:$toReplace, Sc:$value, I1Attr:$regex, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Index and sorting.
//===----------------------------------------------------------------------===//

def Vondrel_SetIndexOp : Vondrel_TableOp<"set_index",
    (ins Tbl:$table, TCN:$keys, Tbl:$arrays, TCN:$arrayNames, I1Attr:$as_axis, I1Attr:$as_new,
         I1Attr:$drop, I1Attr:$to_append, I1Attr:$verify_integrity, Ch:$inChain)>;
def Vondrel_ResetIndexOp : Vondrel_TableOp<"reset_index",
    (ins Tbl:$table, I1Attr:$allow_duplicates, I1Attr:$drop, I1Attr:$is_series, Ch:$inChain)>;
def Vondrel_SortValuesOp : Vondrel_TableOp<"sort_values",
    (ins Tbl:$table, TCN:$keys, TI1:$orders, I1Attr:$ignore_index, I1Attr:$is_series,
         I1Attr:$na_pos, I1Attr:$stable, Ch:$inChain),
    [Pure, Vondrel_SelectsRows, Vondrel_ColumnFlow<"AsTable", "Sort">]>;
// The first `stop` rows of "sort_values" (its slice from 0 to `stop` with
// step 1): the pattern rewrite puts it in place of that pair, so only the
// rows kept are gathered.
def Vondrel_SortValuesHeadOp : Vondrel_TableOp<"sort_values.head",
    (ins Tbl:$table, TCN:$keys, TI1:$orders, Sc:$stop, I1Attr:$ignore_index, I1Attr:$is_series,
         I1Attr:$na_pos, I1Attr:$stable, Ch:$inChain)>;
def Vondrel_SortIndexOp : Vondrel_TableOp<"sort_index",
    (ins Tbl:$table, VSc:$orders, I1Attr:$ignore_index, I1Attr:$is_series, I1Attr:$na_pos,
         I1Attr:$stable, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Unary and apply.
//===----------------------------------------------------------------------===//

def Vondrel_UnaryOp : Vondrel_TableOp<"unary_op", (ins Tbl:$table, Str:$func, Ch:$inChain),
    [Pure, Vondrel_RowWise]>;
def Vondrel_InvertOp : Vondrel_TableOp<"invert", (ins Tbl:$table, Ch:$inChain),
    [Pure, Vondrel_RowWise]>;
def Vondrel_NegateOp : Vondrel_TableOp<"negate", (ins Tbl:$table, Ch:$inChain)>;
def Vondrel_ColumnWiseApplyOp : Vondrel_TableOp<"column_wise_apply",
    (ins Tbl:$table, Str:$method, TCN:$columns, TSc:$args, Ch:$inChain)>;
def Vondrel_ApplyRowOp : Vondrel_TableOp<"apply_row", (ins Tbl:$table, Py:$func, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Group-by.
//===----------------------------------------------------------------------===//

def Vondrel_GroupbyAggOp : Vondrel_TableOp<"groupby_agg",
    (ins Tbl:$table, TCN:$keys, TVStr:$funcs, TCN:$columns, TCN:$relabels,
         I1Attr:$as_index, I1Attr:$dropna, I1Attr:$sort, Ch:$inChain),
    [Pure, Vondrel_ColumnFlow<"GroupbyAgg", "GroupbyAgg">]> {
  let moreBuilders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$keys, "::mlir::Value":$funcs,
                   "::mlir::Value":$columns, "::mlir::Value":$relabels,
                   "::mlir::IntegerAttr":$as_index, "::mlir::IntegerAttr":$dropna,
                   "::mlir::IntegerAttr":$sort, "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, keys, funcs, columns,
            relabels, as_index, dropna, sort, inChain);
    }]>,
  ];
}
def Vondrel_GroupbySelectAggOp : Vondrel_TableOp<"groupby_select_agg",
    (ins Tbl:$table, TCN:$keys, TVStr:$funcs, TCN:$columns, TCN:$relabels, VCN:$selection,
         I1Attr:$as_index, I1Attr:$dropna, I1Attr:$sort, Ch:$inChain),
    [Pure, Vondrel_ColumnFlow<"Unknown", "GroupbySelect">]> {
  let moreBuilders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$keys, "::mlir::Value":$funcs,
                   "::mlir::Value":$columns, "::mlir::Value":$relabels,
                   "::mlir::Value":$selection, "::mlir::IntegerAttr":$as_index,
                   "::mlir::IntegerAttr":$dropna, "::mlir::IntegerAttr":$sort,
                   "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, keys, funcs, columns,
            relabels, selection, as_index, dropna, sort, inChain);
    }]>,
  ];
}
def Vondrel_GroupbyTransformOp : Vondrel_TableOp<"groupby_transform",
    (ins Tbl:$table, TCN:$keys, TVStr:$funcs, TCN:$columns, TCN:$relabels, Ch:$inChain)>;
def Vondrel_GroupbySelectTransformOp : Vondrel_TableOp<"groupby_select_transform",
    (ins Tbl:$table, TCN:$keys, TVStr:$funcs, TCN:$columns, TCN:$relabels, VCN:$selection,
         Ch:$inChain), [Pure, Vondrel_ColumnFlow<"Unknown", "GroupbySelect">]>;
def Vondrel_GroupbyHeadOp : Vondrel_TableOp<"groupby_head",
    (ins Tbl:$table, TCN:$keys, VCN:$selection, I64:$count, I1Attr:$dropna,
         I1Attr:$with_selector, Ch:$inChain)>;
// The first `count` rows of every group of the table sorted by one column
// (sort_values(sortKeys, ascending=orders, na_position) then
// groupby(keys).head(count)), in that sorted order with the table's row
// labels. The pattern rewrite pass puts it in place of that pair.
def Vondrel_GroupbySortedHeadOp : Vondrel_TableOp<"groupby_sorted_head",
    (ins Tbl:$table, TCN:$sortKeys, TI1:$orders, TCN:$keys, VCN:$selection, I64:$count,
         I1Attr:$dropna, I1Attr:$na_pos, I1Attr:$with_selector, Ch:$inChain)>;
def Vondrel_GroupbyTailOp : Vondrel_TableOp<"groupby_tail",
    (ins Tbl:$table, TCN:$keys, VCN:$selection, I64:$count, I1Attr:$dropna,
         I1Attr:$with_selector, Ch:$inChain)>;
def Vondrel_GroupbyShiftOp : Vondrel_TableOp<"groupby_shift",
    (ins Tbl:$table, TCN:$keys, VCN:$selection, I64:$periods, I1Attr:$dropna,
         I1Attr:$with_selector, Ch:$inChain)>;
def Vondrel_GroupbyRankOp : Vondrel_TableOp<"groupby_rank",
    (ins Tbl:$table, TCN:$keys, Str:$method, Str:$naOption, I1Attr:$ascending, I1Attr:$dropna,
         Ch:$inChain)>;
def Vondrel_GroupbySelectRankOp : Vondrel_TableOp<"groupby_select_rank",
    (ins Tbl:$table, TCN:$keys, VCN:$selection, Str:$method, Str:$naOption,
         I1Attr:$ascending, I1Attr:$dropna, Ch:$inChain),
    [Pure, Vondrel_ColumnFlow<"Unknown", "GroupbySelect">]>;
def Vondrel_GroupbyCorrwithOp : Vondrel_TableOp<"groupby_corrwith",
    (ins Tbl:$table, TCN:$keys, VCN:$selection, Tbl:$other, I1Attr:$as_index, I1Attr:$dropna,
         I1Attr:$sort, I1Attr:$with_selector, Ch:$inChain),
    [Pure, Vondrel_ColumnFlow<"Unknown", "GroupbyCorrwith">]>;

//===----------------------------------------------------------------------===//
// Reductions, windows and statistics.
//===----------------------------------------------------------------------===//

def Vondrel_AggregateOp : Vondrel_TableOp<"aggregate",
    (ins Tbl:$table, VStr:$funcs, AO:$options, I32Attr:$axis, Ch:$inChain)>;
def Vondrel_AggregateSpecifiedOp : Vondrel_TableOp<"aggregate_specified",
    (ins Tbl:$table, TVStr:$funcs, TCN:$columns, TCN:$relabels, I32Attr:$axis, Ch:$inChain)>;
def Vondrel_AggregateColumnScalarOp : Vondrel_ValueOp<"aggregate_column.scalar",
    (ins Tbl:$table, Str:$func, AO:$options), Sc>;
def Vondrel_DescribeOp : Vondrel_TableOp<"describe", (ins Tbl:$table, Ch:$inChain)>;
def Vondrel_QuantileOp : Vondrel_TableOp<"quantile",
    (ins Tbl:$table, VSc:$quantiles, Str:$interpolation, Ch:$inChain)>;
def Vondrel_QuantileScalarOp : Vondrel_ValueOp<"quantile_scalar",
    (ins Tbl:$table, F64:$quantile, Str:$interpolation), Sc>;
def Vondrel_CorrSeriesOp : Vondrel_ValueOp<"series_corr",
    (ins Tbl:$table, Tbl:$other, Str:$method, UI32Attr:$min_periods), Sc>;
def Vondrel_CorrTableOp : Vondrel_TableOp<"table_corr",
    (ins Tbl:$table, Str:$method, UI32Attr:$min_periods, I1Attr:$numeric_only, Ch:$inChain)>;
// No memory-effect or speculation interface.
def Vondrel_ValueCounts : Vondrel_TableOp<"value_counts",
    (ins Tbl:$table, I1Attr:$ascending, I1Attr:$dropna, I1Attr:$is_series, I1Attr:$normalize,
         I1Attr:$sort, Ch:$inChain), []>;
def Vondrel_UniqueOp : Vondrel_ToPyObjOp<"unique">;
def Vondrel_DiffOp : Vondrel_TableOp<"diff", (ins Tbl:$table, I64:$periods, Ch:$inChain)>;
def Vondrel_ShiftOp : Vondrel_TableOp<"shift", (ins Tbl:$table, I64:$periods, Ch:$inChain)>;
def Vondrel_RoundOp : Vondrel_TableOp<"round", (ins Tbl:$table, I64:$decimals, Ch:$inChain)>;
def Vondrel_RollingAggregateOp : Vondrel_TableOp<"rolling_aggregate",
    (ins Tbl:$table, I64:$window, I64:$minPeriods, VStr:$funcs, Ch:$inChain)>;
def Vondrel_DuplicatedOp : Vondrel_TableOp<"duplicated",
    (ins Tbl:$table, TCN:$subset, Str:$keep, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Binary operators.
//===----------------------------------------------------------------------===//

// One binary operator: left table or vector, right-hand side, in-chain.
// `binop2_id` is optional and its default is supplied by the accessors only.
// `traits` holds the shape interface and the table-flow traits; a shape
// without an interface (the table-table and table-vector ones) has none.
class Vondrel_BinOp<string mnemonic, Type rhsType, string binop2Default,
                    list<Trait> traits, string verb>
    : Vondrel_Op<mnemonic, !listconcat([Pure], traits)> {
  let arguments = (ins Tbl:$table, rhsType:$rhs, Ch:$inChain,
                       DefaultValuedOptionalAttr<I32Attr, binop2Default>:$binop2_id);
  let results = (outs Tbl:$result, Ch:$outChain);
  let extraClassDeclaration = !if(!empty(traits), "",
      "static ::llvm::StringRef getShortOpName() { return \"" # verb # "\"; }");
  // Only the generic builder: the generated typed builders would store the
  // default binop2_id, which must stay absent unless given explicitly.
  let skipDefaultBuilders = 1;
}

// The five shapes of one verb. `vectorDefault` is what the two vector shapes
// read for an absent binop2_id; the table shapes read -1.
multiclass Vondrel_BinaryShapes<string verb, string vectorDefault, string suffix> {
  def NAME # "_TblScalar" # suffix
      : Vondrel_BinOp<verb # ".table.scalar", Sc, "-1",
                      [BinopTableScalarInterface, Vondrel_ColumnWise], verb>;
  def NAME # "_TblTbl" # suffix : Vondrel_BinOp<verb # ".table.table", Tbl, "-1", [], verb>;
  def NAME # "_TblVec" # suffix : Vondrel_BinOp<verb # ".table.vector", Tbl, "-1", [], verb>;
  def NAME # "_VecScalar" # suffix
      : Vondrel_BinOp<verb # ".vector.scalar", Sc, vectorDefault,
                      [BinopVecScalarInterface, Vondrel_ColumnWise, Vondrel_RowWise], verb>;
  def NAME # "_VecVec" # suffix : Vondrel_BinOp<verb # ".vector.vector", Tbl, vectorDefault,
                                              [BinopVecVecInterface], verb>;
}

// Arithmetic verbs with their operator numbers.
defm Vondrel_add : Vondrel_BinaryShapes<"add", "0", "Op">;
defm Vondrel_floordiv : Vondrel_BinaryShapes<"floordiv", "1", "Op">;
defm Vondrel_mod : Vondrel_BinaryShapes<"mod", "2", "Op">;
defm Vondrel_mul : Vondrel_BinaryShapes<"mul", "3", "Op">;
defm Vondrel_pow : Vondrel_BinaryShapes<"pow", "4", "Op">;
defm Vondrel_sub : Vondrel_BinaryShapes<"sub", "5", "Op">;
defm Vondrel_truediv : Vondrel_BinaryShapes<"truediv", "6", "Op">;
// Reflected arithmetic verbs.
defm Vondrel_radd : Vondrel_BinaryShapes<"radd", "7", "Op">;
defm Vondrel_rfloordiv : Vondrel_BinaryShapes<"rfloordiv", "8", "Op">;
defm Vondrel_rmod : Vondrel_BinaryShapes<"rmod", "9", "Op">;
defm Vondrel_rmul : Vondrel_BinaryShapes<"rmul", "10", "Op">;
defm Vondrel_rpow : Vondrel_BinaryShapes<"rpow", "11", "Op">;
defm Vondrel_rsub : Vondrel_BinaryShapes<"rsub", "12", "Op">;
defm Vondrel_rtruediv : Vondrel_BinaryShapes<"rtruediv", "13", "Op">;
// Comparisons: no operator number; class names end in "_Op".
defm Vondrel_eq : Vondrel_BinaryShapes<"eq", "-1", "_Op">;
defm Vondrel_ne : Vondrel_BinaryShapes<"ne", "-1", "_Op">;
defm Vondrel_lt : Vondrel_BinaryShapes<"lt", "-1", "_Op">;
defm Vondrel_le : Vondrel_BinaryShapes<"le", "-1", "_Op">;
defm Vondrel_gt : Vondrel_BinaryShapes<"gt", "-1", "_Op">;
defm Vondrel_ge : Vondrel_BinaryShapes<"ge", "-1", "_Op">;

// Logical operators exist in the two vector shapes only.
defvar LogicalTableChainBuilder = OpBuilder<
    (ins "::mlir::Value":$table, "::mlir::Value":$rhs, "::mlir::Value":$inChain), [{
      build($_builder, $_state,
            ::mlir::TypeRange{::vondrel::TableType::get($_builder.getContext()),
                              ::tfrt::compiler::ChainType::get($_builder.getContext())},
            ::mlir::ValueRange{table, rhs, inChain});
    }]>;
def Vondrel_AndVectorScalarOp
    : Vondrel_BinOp<"and.vector.scalar", Sc, "-1",
                    [BinopVecScalarInterface, Vondrel_ColumnWise, Vondrel_RowWise], "and"> {
  let moreBuilders = [LogicalTableChainBuilder];
}
def Vondrel_AndVectorVectorOp
    : Vondrel_BinOp<"and.vector.vector", Tbl, "-1", [BinopVecVecInterface], "and"> {
  let moreBuilders = [LogicalTableChainBuilder];
}
def Vondrel_OrVectorScalarOp
    : Vondrel_BinOp<"or.vector.scalar", Sc, "-1",
                    [BinopVecScalarInterface, Vondrel_ColumnWise, Vondrel_RowWise], "or">;
def Vondrel_OrVectorVectorOp
    : Vondrel_BinOp<"or.vector.vector", Tbl, "-1", [BinopVecVecInterface], "or">;
def Vondrel_XorVectorScalarOp
    : Vondrel_BinOp<"xor.vector.scalar", Sc, "-1",
                    [BinopVecScalarInterface, Vondrel_ColumnWise, Vondrel_RowWise], "xor">;
def Vondrel_XorVectorVectorOp
    : Vondrel_BinOp<"xor.vector.vector", Tbl, "-1", [BinopVecVecInterface], "xor">;

// Fused pair of binary operators: ((table op0 rhs0) op1 rhs1).
def Vondrel_Binop2Vector : Vondrel_TableOp<"binop2.vector",
    (ins Tbl:$table, Tbl:$rhs0, Tbl:$rhs1, I32Attr:$op0, I32Attr:$op1, Ch:$inChain)>;
def Vondrel_Binop2ScalarScalar : Vondrel_TableOp<"binop2.vector.scalar.scalar",
    (ins Tbl:$table, Sc:$rhs0, Sc:$rhs1, I32Attr:$op0, I32Attr:$op1, Ch:$inChain)>;

//===----------------------------------------------------------------------===//
// Strings, datetimes and categoricals.
//===----------------------------------------------------------------------===//

def Vondrel_StrConcat : Vondrel_TableOp<"str_concat",
    (ins Tbl:$table, Tbl:$other, Str:$sep, Ch:$inChain)>;
def Vondrel_StrPad : Vondrel_TableOp<"str_pad",
    (ins Tbl:$table, I64:$width, Str:$side, Str:$fillchar, Ch:$inChain)>;
def Vondrel_StrTrim : Vondrel_TableOp<"str_trim",
    (ins Tbl:$table, Str:$chars, Str:$side, Ch:$inChain)>;
def Vondrel_StrTrimWsp : Vondrel_TableOp<"str_trim_wsp", (ins Tbl:$table, Str:$side, Ch:$inChain)>;
def Vondrel_StrUnaryMethod : Vondrel_TableOp<"str_unary_method",
    (ins Tbl:$table, Str:$method, Ch:$inChain)>;
def Vondrel_StrUnaryBoolReturningMethod : Vondrel_TableOp<"str_unary_bool_returning_method",
    (ins Tbl:$table, Str:$method, Ch:$inChain)>;
def Vondrel_StrftimeOp : Vondrel_TableOp<"strftime",
    (ins Tbl:$table, Str:$format, Str:$locale, Ch:$inChain)>;
// pd.to_datetime(table, format=format, errors=errors): the format a scalar
// (None, or text), the errors mode ("raise", "coerce", "ignore") a string.
def Vondrel_ToDatetimeOp : Vondrel_TableOp<"to_datetime",
    (ins Tbl:$table, Sc:$format, Str:$errors, Ch:$inChain)>;
def Vondrel_DatetimeExtraction : Vondrel_TableOp<"datetime_extract",
    (ins Tbl:$table, Str:$field, Ch:$inChain), [Pure, Vondrel_RowWise]>;
def Vondrel_DatetimeTotalSeconds : Vondrel_TableOp<"datetime_total_seconds",
    (ins Tbl:$table, Ch:$inChain)>;
def Vondrel_CatCategoriesOp : Vondrel_TableOp<"cat_categories", (ins Tbl:$table, Ch:$inChain)>;
def Vondrel_ExtractAsFormattedOp : Vondrel_TableOp<"extract_as_formatted",
    (ins Tbl:$table, Str:$format, Str:$locale, TStr:$typeNames, Ch:$inChain)>;
def Vondrel_StrContains : Vondrel_TableOp<"str_contains",
    (ins Tbl:$table, Str:$pattern, I1Attr:$ignore_case, I32Attr:$na, I1Attr:$regex,
         Ch:$inChain), [Pure, Vondrel_RowWise]>;
def Vondrel_StrStartswith : Vondrel_TableOp<"str_startswith",
    (ins Tbl:$table, Str:$prefix, I32Attr:$na, Ch:$inChain), [Pure, Vondrel_RowWise]>;
def Vondrel_StrEndswith : Vondrel_TableOp<"str_endswith",
    (ins Tbl:$table, Str:$suffix, I32Attr:$na, Ch:$inChain), [Pure, Vondrel_RowWise]>;
def Vondrel_StrReplace : Vondrel_TableOp<"str_replace",
    (ins Tbl:$table, Str:$pattern, Str:$replacement, I64:$count, I1Attr:$regex, Ch:$inChain)>;
def Vondrel_StrSlice : Vondrel_TableOp<"str_slice",
    (ins Tbl:$table, I64:$start, I64:$stop, I64:$step, I1Attr:$as_element, Ch:$inChain)>;
def Vondrel_StrSplit : Vondrel_TableOp<"str_split",
    (ins Tbl:$table, Str:$pattern, I64:$maxSplits, I1Attr:$expand, I1Attr:$regex,
         I1Attr:$reverse, Ch:$inChain)>;

#endif // VONDREL_OPS_TD
