// The `vond` dialect: typed constants and strings used by programs beside the
// main dialect. Every operation is a pure constant with no operands and one
// result, carries its value in the `value` property, never folds and has only
// the generic textual form.
#ifndef VOND_OPS_TD
#define VOND_OPS_TD

include "mlir/IR/OpBase.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "tfrt/compiler/tfrt_base.td"

def Vond_Dialect : Dialect {
  let name = "vond";
  let cppNamespace = "::vond";
  let summary = "Typed constants and strings for the runtime";
  let usePropertiesForAttributes = 1;
  // `vond.get_string` yields `!tfrt.string`.
  let dependentDialects = ["::tfrt::compiler::TFRTDialect"];
  // No types of its own; the type hooks accept and print nothing.
  let extraClassDeclaration = [{
    ::mlir::Type parseType(::mlir::DialectAsmParser &parser) const override;
    void printType(::mlir::Type type, ::mlir::DialectAsmPrinter &printer) const override;
  }];
}

class Vond_Op<string mnemonic, list<Trait> traits = []>
    : Op<Vond_Dialect, mnemonic, !listconcat(traits, [Pure])>;

class Vond_ConstantOp<string mnemonic, Attr attrType, TypeConstraint resultType>
    : Vond_Op<mnemonic> {
  let arguments = (ins attrType:$value);
  let results = (outs resultType:$result);
}

def Vond_ConstantF32Op : Vond_ConstantOp<"constant.f32", F32Attr, F32> {
  let summary = "32-bit float constant";
}
def Vond_ConstantF64Op : Vond_ConstantOp<"constant.f64", F64Attr, F64> {
  let summary = "64-bit float constant";
}
def Vond_ConstantI1Op : Vond_ConstantOp<"constant.i1", I1Attr, I1> {
  let summary = "boolean constant";
}
def Vond_ConstantI32Op : Vond_ConstantOp<"constant.i32", I32Attr, I32> {
  let summary = "32-bit signless integer constant";
}
def Vond_ConstantI64Op : Vond_ConstantOp<"constant.i64", I64Attr, I64> {
  let summary = "64-bit signless integer constant";
}
def Vond_ConstantUI32Op : Vond_ConstantOp<"constant.ui32", UI32Attr, UI32> {
  let summary = "32-bit unsigned integer constant";
}
def Vond_ConstantUI64Op : Vond_ConstantOp<"constant.ui64", UI64Attr, UI64> {
  let summary = "64-bit unsigned integer constant";
}
def Vond_GetStringOp : Vond_ConstantOp<"get_string", StrAttr, TFRT_StringType> {
  let summary = "string constant";
}

#endif  // VOND_OPS_TD
