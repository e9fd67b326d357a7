// Kernels that build small collections: lists of flags and strings, and
// one-or-many string arguments.
#ifndef VONDREL_LIB_BASIC_KERNELS_H_
#define VONDREL_LIB_BASIC_KERNELS_H_

namespace tfrt {
class KernelRegistry;
}

namespace vondrel {

// Registers "vondrel.make_tuple.i1", "vondrel.make_tuple.str",
// "vondrel.make_vector_or_scalar_of_str.from_scalar" and
// "vondrel.make_vector_or_scalar_of_str.from_vector", in that order.
void RegisterVondrelBasicKernels(tfrt::KernelRegistry& registry);

}  // namespace vondrel

#endif  // VONDREL_LIB_BASIC_KERNELS_H_
