// Host context creation, the builtin kernels of the `vond` dialect and the
// tracing functions offered to the host language.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tfrt/host_context.h"
#include "tfrt/tracing.h"

namespace vond {

// A fresh host context: single-threaded work queue, malloc allocator, and a
// diagnostic handler that logs "Encountered runtime error: " at level > 3.
std::unique_ptr<tfrt::HostContext> CreateHostContext();

// Registers the runtime's boolean, control-flow, float and integer kernel sets,
// then "vond.get_string" and the seven "vond.constant.*" kernels.
void RegisterVondBuiltinKernels(tfrt::KernelRegistry& registry);

// --- Tracing for the host language ------------------------------------------

// Sets the tracing level, then requests tracing on. Requests are counted: only
// the first enable and the matching last disable reach the trace sink.
void EnableTracing(tfrt::tracing::TracingLevel level);
void DisableTracing();

// A scope opened by the host language. It closes only through Pop; a holder
// records its own name and start time, so holders may be popped in any order.
class TracingScopeHolder {
 public:
  virtual ~TracingScopeHolder() = default;
  // Closes the scope. A second call throws std::runtime_error with
  // "tried to pop the TracingScope which was already popped".
  virtual void Pop() = 0;
};

// Opens a scope named `name` at `level`. It is recorded only when `level` is at
// most Debug and at most the current tracing level (level NONE always is).
std::unique_ptr<TracingScopeHolder> PushTracingScope(tfrt::tracing::TracingLevel level,
                                                     const std::string& name);
void PopTracingScope(TracingScopeHolder& holder);

// Where finished holder scopes go: installed by the process's trace sink.
using HolderScopeRecorder = void (*)(std::string name, std::chrono::system_clock::time_point start,
                                     std::chrono::system_clock::time_point end);
void SetHolderScopeRecorder(HolderScopeRecorder recorder);

}  // namespace vond
