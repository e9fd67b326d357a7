// Kernels that build small collections: lists of flags and strings, and
// one-or-many string arguments.
#pragma once

#include <memory>

namespace tfrt {
class KernelRegistry;
}

namespace vondrel {

class Scalar;

// Registers "vondrel.make_tuple.i1", "vondrel.make_tuple.str",
// "vondrel.make_vector_or_scalar_of_str.from_scalar" and
// "vondrel.make_vector_or_scalar_of_str.from_vector", in that order.
void RegisterVondrelBasicKernels(tfrt::KernelRegistry& registry);

// Registers the scalar-list kernels over element type T, in this order:
// "vondrel.make_tuple.scalar", "vondrel.make_tuple.vector_or_scalar_of_scalar",
// "vondrel.make_tuple.vector_or_scalar_of_str",
// "vondrel.make_vector_or_scalar_of_scalar.from_scalar" and
// "vondrel.make_vector_or_scalar_of_scalar.from_vector". Instantiated for
// std::shared_ptr<Scalar>.
template <typename T>
void RegisterVondrelBasicKernelsForScalar(tfrt::KernelRegistry& registry);
extern template void RegisterVondrelBasicKernelsForScalar<std::shared_ptr<Scalar>>(
    tfrt::KernelRegistry& registry);

}  // namespace vondrel
