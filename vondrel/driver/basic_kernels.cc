/*
 * Implements the kernels that gather a program's separate arguments into lists or one-or-many
 * values, and binds them to their names in a registry. String and flag kernels are plain functions
 * here, while the scalar ones are templates over the element type. Two registration functions
 * split the names between them without overlap, so a registry that is to hold the whole set needs
 * both calls.
 */
#include "vondrel/driver/basic_kernels.h"

#include <string>
#include <vector>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/driver/vondrel_core.h"

namespace vondrel {
namespace {

std::vector<bool> make_tuple_i1(tfrt::RepeatedArguments<bool> args) {
  VOND_LOG(3) << "make_tuple_i1\n";
  std::vector<bool> out;
  out.reserve(args.size());
  // Copied by value because std::vector<bool> packs its flags into bits. Order is kept, and no
  // arguments give an empty list.
  for (bool value : args) out.push_back(value);
  return out;
}

std::vector<std::string> make_tuple_str(tfrt::RepeatedArguments<std::string> args) {
  VOND_LOG(3) << "make_tuple_str\n";
  return vond::RepeatedArgumentsToVec<std::string>(args);
}

VectorOrScalarOf<std::string> make_str_from_scalar(const std::string& value) {
  return make_vector_or_scalar_from_scalar<std::string>(value);
}

VectorOrScalarOf<std::string> make_str_from_vector(tfrt::RepeatedArguments<std::string> args) {
  return make_vector_or_scalar_from_vector<std::string>(args);
}

std::vector<VectorOrScalarOf<std::string>> make_tuple_of_vector_or_scalar_of_str(
    tfrt::RepeatedArguments<VectorOrScalarOf<std::string>> args) {
  VOND_LOG(3) << "make_tuple_of_vector_or_scalar_of_str\n";
  return vond::RepeatedArgumentsToVec<VectorOrScalarOf<std::string>>(args);
}

}  // namespace

// None of the names depends on T, so registering a second element type in the same registry would
// add the same five names again.
template <typename T>
void RegisterVondrelBasicKernelsForScalar(tfrt::KernelRegistry& registry) {
  registry.AddKernel("vondrel.make_tuple.scalar", TFRT_KERNEL(make_tuple_scalar<T>));
  registry.AddKernel("vondrel.make_tuple.vector_or_scalar_of_scalar",
                     TFRT_KERNEL(make_tuple_of_vector_or_scalar_of_scalar<T>));
  registry.AddKernel("vondrel.make_tuple.vector_or_scalar_of_str",
                     TFRT_KERNEL(make_tuple_of_vector_or_scalar_of_str));
  registry.AddKernel("vondrel.make_vector_or_scalar_of_scalar.from_scalar",
                     TFRT_KERNEL(make_vector_or_scalar_from_scalar<T>));
  registry.AddKernel("vondrel.make_vector_or_scalar_of_scalar.from_vector",
                     TFRT_KERNEL(make_vector_or_scalar_from_vector<T>));
}

// The template's body is visible only in this file, so callers link against this instantiation;
// another element type needs its own line here.
template void RegisterVondrelBasicKernelsForScalar<std::shared_ptr<Scalar>>(
    tfrt::KernelRegistry& registry);

void RegisterVondrelBasicKernels(tfrt::KernelRegistry& registry) {
  registry.AddKernel("vondrel.make_tuple.i1", TFRT_KERNEL(make_tuple_i1));
  registry.AddKernel("vondrel.make_tuple.str", TFRT_KERNEL(make_tuple_str));
  registry.AddKernel("vondrel.make_vector_or_scalar_of_str.from_scalar",
                     TFRT_KERNEL(make_str_from_scalar));
  registry.AddKernel("vondrel.make_vector_or_scalar_of_str.from_vector",
                     TFRT_KERNEL(make_str_from_vector));
}

}  // namespace vondrel
