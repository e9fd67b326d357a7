#include "tfrt/basic_kernels.h"

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"

namespace tfrt {
namespace {

tsl::Chain NewChain() { return tsl::Chain(); }

// Ready when all operands are; operands may be of any type.
tsl::Chain MergeChains(AsyncKernelFrame*) { return tsl::Chain(); }

}  // namespace

void RegisterBooleanKernels(KernelRegistry*) {}

void RegisterControlFlowKernels(KernelRegistry* registry) {
  registry->AddKernel("tfrt.new.chain", TFRT_KERNEL(NewChain));
  registry->AddKernel("tfrt.merge.chains", TFRT_KERNEL(MergeChains));
}

void RegisterFloatKernels(KernelRegistry*) {}

void RegisterIntegerKernels(KernelRegistry*) {}

}  // namespace tfrt
