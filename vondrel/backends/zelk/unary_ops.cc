// The backend's unary-operator kernels.
#include "vondrel/backends/zelk/kernel_families.h"

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/kernel_support.h"

namespace zelkbe {

// All five operators share one entry, NotAvailableYet, so their names resolve in the registry. To
// implement one, replace its entry here rather than add a second under the same name.
void RegisterZelkUnaryOpsKernels(tfrt::KernelRegistry& registry) {
  const tfrt::KernelEntry not_yet(&NotAvailableYet);
  registry.AddKernel("vondrel.unary_op", not_yet);
  registry.AddKernel("vondrel.invert", not_yet);
  registry.AddKernel("vondrel.negate", not_yet);
  registry.AddKernel("vondrel.round", not_yet);
  registry.AddKernel("vondrel.column_wise_apply", not_yet);
}

}  // namespace zelkbe
