// Records of the `tfrt` dialect that other dialects use in their own .td files:
//   include "tfrt/compiler/tfrt_base.td"   (include root: rtkit/include)
// A file that includes this one and also generates dialect declarations must
// name its own dialect (mlir-tblgen -dialect=<name>).
#ifndef TFRT_COMPILER_TFRT_BASE_TD
#define TFRT_COMPILER_TFRT_BASE_TD

include "mlir/IR/OpBase.td"
include "mlir/IR/AttrTypeBase.td"

def TFRT_Dialect : Dialect {
  let name = "tfrt";
  let summary = "The runtime kit's dialect: chains, strings, function return";
  let cppNamespace = "::tfrt::compiler";
  let useDefaultTypePrinterParser = 1;
}

// Type constraints (not type definitions): `!tfrt.chain` and `!tfrt.string`.
def TFRT_ChainType : DialectType<TFRT_Dialect,
    CPred<"::llvm::isa<::tfrt::compiler::ChainType>($_self)">,
    "!tfrt.chain type", "::tfrt::compiler::ChainType">,
    BuildableType<"$_builder.getType<::tfrt::compiler::ChainType>()">;

def TFRT_StringType : DialectType<TFRT_Dialect,
    CPred<"::llvm::isa<::tfrt::compiler::StringType>($_self)">,
    "!tfrt.string type", "::tfrt::compiler::StringType">,
    BuildableType<"$_builder.getType<::tfrt::compiler::StringType>()">;

#endif  // TFRT_COMPILER_TFRT_BASE_TD
