/*
 * Builds the host context, fills a kernel registry and times scopes opened by the host language.
 * The constant kernels hand back the value of their attribute, and diagnostics go to the log. A
 * tracing holder takes its start time when created and, on Pop, passes name, start and end to one
 * process-wide recorder.
 */
#include "runtime/vond_helper.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "tfrt/basic_kernels.h"
#include "tfrt/kernel.h"
#include "runtime/logging.h"

namespace vond {
namespace {

// --- Builtin kernels ---------------------------------------------------------

std::string get_string(tfrt::StringAttribute value) { return std::string(value.get()); }

template <typename T>
T Constant(tfrt::Attribute<T> value) {
  return *value;
}

// The boolean constant arrives as an int8_t attribute, so it cannot use Constant<T>; any nonzero
// byte is true.
bool ConstantI1(tfrt::Attribute<int8_t> value) { return *value != 0; }

void HandleDiagnostic(const tfrt::DecodedDiagnostic& diag) {
  VOND_LOG(3) << "Encountered runtime error: " << diag.message() << "\n";
}

// --- Tracing holders ---------------------------------------------------------

using Clock = std::chrono::system_clock;

// Atomic because it may be replaced while other threads pop scopes. While it is null, finished
// scopes are dropped.
std::atomic<HolderScopeRecorder> g_holder_recorder{nullptr};

class TracingScopeHolderImpl : public TracingScopeHolder {
 public:
  // Whether the scope is recorded is settled here: switching tracing on or off before Pop does not
  // change it. An inactive holder skips the clock and the copy of the name.
  TracingScopeHolderImpl(tfrt::tracing::TracingLevel level, const std::string& name)
      : active_(tfrt::tracing::IsTracingActive(level)) {
    if (active_) {
      start_ = Clock::now();
      name_ = name;
    }
  }

  void Pop() override {
    if (popped_) {
      throw std::runtime_error("tried to pop the TracingScope which was already popped");
    }
    // Set before the inactive return, so a second Pop throws for inactive holders too. It also
    // guarantees that `name_` is moved out at most once.
    popped_ = true;
    if (!active_) return;
    // Read before the recorder runs, so its cost is not counted in the scope.
    const Clock::time_point end = Clock::now();
    if (HolderScopeRecorder recorder = g_holder_recorder.load()) {
      recorder(std::move(name_), start_, end);
    }
  }

 private:
  bool active_;
  bool popped_ = false;
  std::string name_;
  Clock::time_point start_;
};

}  // namespace

std::unique_ptr<tfrt::HostContext> CreateHostContext() {
  auto allocator = tfrt::CreateMallocAllocator();
  auto work_queue = tfrt::CreateSingleThreadedWorkQueue();
  return std::make_unique<tfrt::HostContext>(&HandleDiagnostic, std::move(allocator),
                                             std::move(work_queue));
}

void RegisterVondBuiltinKernels(tfrt::KernelRegistry& registry) {
  tfrt::RegisterBooleanKernels(&registry);
  tfrt::RegisterControlFlowKernels(&registry);
  tfrt::RegisterFloatKernels(&registry);
  tfrt::RegisterIntegerKernels(&registry);
  registry.AddKernel("vond.get_string", TFRT_KERNEL(get_string));
  registry.AddKernel("vond.constant.f32", TFRT_KERNEL(Constant<float>));
  registry.AddKernel("vond.constant.f64", TFRT_KERNEL(Constant<double>));
  registry.AddKernel("vond.constant.i1", TFRT_KERNEL(ConstantI1));
  registry.AddKernel("vond.constant.i32", TFRT_KERNEL(Constant<int32_t>));
  registry.AddKernel("vond.constant.i64", TFRT_KERNEL(Constant<int64_t>));
  registry.AddKernel("vond.constant.ui32", TFRT_KERNEL(Constant<uint32_t>));
  registry.AddKernel("vond.constant.ui64", TFRT_KERNEL(Constant<uint64_t>));
}

void EnableTracing(tfrt::tracing::TracingLevel level) {
  // The level goes first, so that tracing does not start under the previous level.
  tfrt::tracing::SetTracingLevel(level);
  tfrt::tracing::RequestTracing(true);
}

void DisableTracing() { tfrt::tracing::RequestTracing(false); }

std::unique_ptr<TracingScopeHolder> PushTracingScope(tfrt::tracing::TracingLevel level,
                                                     const std::string& name) {
  return std::make_unique<TracingScopeHolderImpl>(level, name);
}

void PopTracingScope(TracingScopeHolder& holder) { holder.Pop(); }

void SetHolderScopeRecorder(HolderScopeRecorder recorder) { g_holder_recorder.store(recorder); }

}  // namespace vond
