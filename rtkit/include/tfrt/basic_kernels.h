// The kit's basic kernel sets. The control-flow set holds the chain kernels
// "tfrt.new.chain" and "tfrt.merge.chains"; the boolean, float and integer sets
// hold nothing yet.
#pragma once

namespace tfrt {

class KernelRegistry;

void RegisterBooleanKernels(KernelRegistry* registry);
void RegisterControlFlowKernels(KernelRegistry* registry);
void RegisterFloatKernels(KernelRegistry* registry);
void RegisterIntegerKernels(KernelRegistry* registry);

inline void RegisterBooleanKernels(KernelRegistry& registry) { RegisterBooleanKernels(&registry); }
inline void RegisterControlFlowKernels(KernelRegistry& registry) {
  RegisterControlFlowKernels(&registry);
}
inline void RegisterFloatKernels(KernelRegistry& registry) { RegisterFloatKernels(&registry); }
inline void RegisterIntegerKernels(KernelRegistry& registry) { RegisterIntegerKernels(&registry); }

}  // namespace tfrt
