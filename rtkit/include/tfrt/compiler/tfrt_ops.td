// Types and operations of the `tfrt` dialect.
#ifndef TFRT_COMPILER_TFRT_OPS_TD
#define TFRT_COMPILER_TFRT_OPS_TD

include "tfrt/compiler/tfrt_base.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "mlir/Interfaces/ControlFlowInterfaces.td"

class TFRT_TypeDef<string name, string mnemonic_> : TypeDef<TFRT_Dialect, name> {
  let mnemonic = mnemonic_;
}
def TFRT_ChainTypeDef : TFRT_TypeDef<"Chain", "chain"> {
  let summary = "!tfrt.chain type";
  let description = "Orders operations with effects; carries no data.";
}
def TFRT_StringTypeDef : TFRT_TypeDef<"String", "string"> {
  let summary = "!tfrt.string type";
  let description = "A byte string.";
}

class TFRT_Op<string mnemonic, list<Trait> traits = []>
    : Op<TFRT_Dialect, mnemonic, traits>;

def TFRT_NewChainOp : TFRT_Op<"new.chain", [Pure]> {
  let summary = "makes a ready chain";
  let results = (outs TFRT_ChainType:$chain);
}

def TFRT_MergeChainsOp : TFRT_Op<"merge.chains", [Pure]> {
  let summary = "a chain ready when all operands are";
  let arguments = (ins Variadic<AnyType>:$inputs);
  let results = (outs TFRT_ChainType:$chain);
}

def TFRT_ReturnOp : TFRT_Op<"return", [Pure, Terminator, ReturnLike]> {
  let summary = "returns the function's results";
  let arguments = (ins Variadic<AnyType>:$operands);
}

#endif  // TFRT_COMPILER_TFRT_OPS_TD
