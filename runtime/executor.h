// Running one function of a compiled program image (BEF) on a host context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "tfrt/async_value.h"
#include "tfrt/bef.h"
#include "tfrt/host_context.h"

namespace vond {

using BEFBuffer = std::vector<uint8_t, tfrt::internal::AlignedAllocator<uint8_t, 8>>;

// Runs the function `name` of `bef` with `args` and waits for all results.
// Returns 0 when it ran (kernel errors arrive as error values in `results`),
// and 1 when the image cannot be loaded, no request context can be built, the
// function is missing, or the runtime refuses the call (argument or result
// counts that do not match, a null argument; the result slots then hold the
// error). The image's kernels are looked up in `kernels`, or in the host
// context's own registry when it is null.
int ExecuteBEF(tfrt::HostContext* host, const BEFBuffer& bef, const std::string& name,
               llvm::ArrayRef<tsl::AsyncValue*> args,
               llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results,
               const tfrt::KernelRegistry* kernels = nullptr);

}  // namespace vond
