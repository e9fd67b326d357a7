// The backend's kernel families. The backend object registers them into every
// host context in this order, after the runtime's own kernels and the
// scalar-list kernels:
//   RegisterCcKernels            general table and value-construction kernels
//                                (the reduction kernels of
//                                RegisterReductionKernels in the middle)
//   RegisterPythonKernels        readers, writers, pandas and NumPy interchange
//   RegisterZelkBinopKernels     binary operators "vondrel.<verb>.<shape>"
//   RegisterZelkUnaryOpsKernels  unary operators
// Kernel names are unique across all families. Each family is defined in its
// own source file.
#ifndef VONDREL_BACKENDS_ZELK_KERNEL_FAMILIES_H_
#define VONDREL_BACKENDS_ZELK_KERNEL_FAMILIES_H_

namespace tfrt {
class KernelRegistry;
}

namespace zelkbe {

void RegisterCcKernels(tfrt::KernelRegistry& registry);
void RegisterReductionKernels(tfrt::KernelRegistry& registry);
void RegisterPythonKernels(tfrt::KernelRegistry& registry);
void RegisterZelkBinopKernels(tfrt::KernelRegistry& registry);
void RegisterZelkUnaryOpsKernels(tfrt::KernelRegistry& registry);

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_KERNEL_FAMILIES_H_
