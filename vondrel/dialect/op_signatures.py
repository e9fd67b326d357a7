"""Writes the signatures of the dialect's operations as JSON, from the records
that `llvm-tblgen --dump-json` dumps of vondrel_ops.td.

    python3 op_signatures.py records.json out.json

The output maps each operation name ("vondrel.get_shape") to
    {"operands": [[name, type, variadic], ...],
     "attributes": [[name, kind, optional], ...],   # in declaration order
     "results": [[name, type], ...]}
Types are MLIR type texts ("!vondrel.table", "!tfrt.chain", "i64"); a tuple
type is "tuple<T...>" with its element type T; attribute kinds are "i1",
"i32", "ui32". The program helper of the Python tests writes operation lines
from it, and the kernel signature test checks the backend's kernels against
it."""
import json
import sys

TYPES = {
    "Vondrel_Table": "!vondrel.table",
    "Vondrel_Scalar": "!vondrel.scalar",
    "Vondrel_Chain": "!tfrt.chain",
    "Vondrel_String": "!tfrt.string",
    "Vondrel_ColumnName": "!vondrel.column_name",
    "Vondrel_ColumnNameElement": "!vondrel.column_name_element",
    "Vondrel_VectorOrScalarOfColumnName": "!vondrel.vector_or_scalar_of_column_name",
    "Vondrel_VectorOrScalarOfScalar": "!vondrel.vector_or_scalar_of_scalar",
    "Vondrel_VectorOrScalarOfStr": "!vondrel.vector_or_scalar_of_str",
    "Vondrel_Metadata": "!vondrel.metadata",
    "Vondrel_Shape": "!vondrel.shape",
    "Vondrel_ReadCSVOptions": "!vondrel.read_csv_options",
    "Vondrel_AggregateOptions": "!vondrel.aggregate_options",
    "Vondrel_WriteParquetOptions": "!vondrel.write_parquet_options",
    "Vondrel_PyObj": "!vondrel.pyobj",
    "Vondrel_OptionalOfString": "!vondrel.optional<!tfrt.string>",
    "Vondrel_OptionalOfTable": "!vondrel.optional<!vondrel.table>",
    "Vondrel_TupleOfColumnName": "tuple<!vondrel.column_name...>",
    "Vondrel_TupleOfScalar": "tuple<!vondrel.scalar...>",
    "Vondrel_TupleOfTable": "tuple<!vondrel.table...>",
    "Vondrel_TupleOfString": "tuple<!tfrt.string...>",
    "Vondrel_TupleOfVectorOrScalarOfStr": "tuple<!vondrel.vector_or_scalar_of_str...>",
    "Vondrel_TupleOfI1": "tuple<i1...>",
    "I1": "i1", "I32": "i32", "I64": "i64", "UI64": "ui64", "F32": "f32", "F64": "f64",
}
ATTRS = {"I1Attr": "i1", "I32Attr": "i32", "UI32Attr": "ui32"}


def main(records_path, out_path):
    records = json.load(open(records_path))

    def resolve(def_name):
        """(type or attribute kind, is attribute, variadic, optional)"""
        rec = records[def_name]
        supers = rec.get("!superclasses", [])
        if def_name in ATTRS:
            return ATTRS[def_name], True, False, False
        if def_name in TYPES:
            return TYPES[def_name], False, False, False
        if "Arg" in supers:
            return resolve(rec["constraint"]["def"])
        if "Variadic" in supers:
            t, attr, _, _ = resolve(rec["baseType"]["def"])
            return t, attr, True, False
        if "DefaultValuedOptionalAttr" in supers or "OptionalAttr" in supers:
            kind, _, _, _ = resolve(rec["baseAttr"]["def"])
            return kind, True, False, True
        raise SystemExit(f"op_signatures.py: no type text for the record {def_name}")

    out = {}
    for name in records["!instanceof"]["Op"]:
        rec = records[name]
        if rec.get("opDialect", {}).get("def") != "Vondrel_Dialect":
            continue
        op = {"operands": [], "attributes": [], "results": []}
        for arg, arg_name in rec["arguments"]["args"]:
            t, is_attr, variadic, optional = resolve(arg["def"])
            if is_attr:
                op["attributes"].append([arg_name, t, optional])
            else:
                op["operands"].append([arg_name, t, variadic])
        for res, res_name in rec["results"]["args"]:
            t, _, _, _ = resolve(res["def"])
            op["results"].append([res_name, t])
        out["vondrel." + rec["opName"]] = op
    with open(out_path, "w") as f:
        json.dump(dict(sorted(out.items())), f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
