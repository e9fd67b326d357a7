// Helpers shared by kernel families: copying variadic operands into vectors and
// building one-or-many arguments.
#pragma once

#include <vector>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/values/column_name.h"

namespace vond {

// Copies every operand's value into a new vector, in order.
template <typename T, typename E = T>
std::vector<E> RepeatedArgumentsToVec(tfrt::RepeatedArguments<T> args) {
  std::vector<E> out;
  out.reserve(args.size());
  for (const auto& value : args) out.push_back(value);
  return out;
}

}  // namespace vond

namespace vondrel {

// The operands, in order.
template <typename T>
std::vector<T> make_tuple_scalar(tfrt::RepeatedArguments<T> args) {
  VOND_LOG(3) << "make_tuple_scalar\n";
  return vond::RepeatedArgumentsToVec<T>(args);
}

// Each operand's list, copied with its made-from-one-value flag, in order.
template <typename T>
std::vector<VectorOrScalarOf<T>> make_tuple_of_vector_or_scalar_of_scalar(
    tfrt::RepeatedArguments<VectorOrScalarOf<T>> args) {
  VOND_LOG(3) << "make_tuple_of_vector_or_scalar_of_scalar\n";
  return vond::RepeatedArgumentsToVec<VectorOrScalarOf<T>>(args);
}

// One value, flagged as made from one value.
template <typename T>
VectorOrScalarOf<T> make_vector_or_scalar_from_scalar(const T& value) {
  VOND_LOG(3) << "make_vector_or_scalar_from_scalar\n";
  return VectorOrScalarOf<T>(value);
}

// A list of the operands, in order, flagged as made from a list.
template <typename T>
VectorOrScalarOf<T> make_vector_or_scalar_from_vector(tfrt::RepeatedArguments<T> args) {
  VOND_LOG(3) << "make_vector_or_scalar_from_vector\n";
  return VectorOrScalarOf<T>(vond::RepeatedArgumentsToVec<T>(args));
}

}  // namespace vondrel
