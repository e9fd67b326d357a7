// The backend's reduction kernels: aggregation by function name and per
// column, quantiles and describe.
#include "vondrel/backends/zelk/kernel_families.h"

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/kernel_support.h"

namespace zelkbe {

void RegisterReductionKernels(tfrt::KernelRegistry& registry) {
  const tfrt::KernelEntry not_yet(&NotAvailableYet);
  registry.AddKernel("vondrel.aggregate", not_yet);
  registry.AddKernel("vondrel.aggregate_specified", not_yet);
  registry.AddKernel("vondrel.aggregate_column.scalar", not_yet);
  registry.AddKernel("vondrel.describe", not_yet);
  registry.AddKernel("vondrel.quantile", not_yet);
  registry.AddKernel("vondrel.quantile_scalar", not_yet);
}

}  // namespace zelkbe
