// Tracing switchboard: a process-wide tracing level, counted enable requests
// and scope objects that report to one registered sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Support/Error.h"

namespace tfrt {
namespace tracing {

// Levels of detail; a 4-byte integer. Unscoped so that it compares with
// integers (tracing is on when the current level is above 0).
enum TracingLevel : int32_t {
  None = 0,
  NONE = 0,
  Default = 1,
  Verbose = 2,
  Debug = 3,
};

// The highest level; a higher level set is clamped to it.
constexpr TracingLevel kMaxTracingLevel = Debug;

using NameGenerator = llvm::function_ref<std::string()>;

// Receives scopes and events. The name generator is called only when the sink
// wants the name; it must not be kept beyond the call.
class TracingSink {
 public:
  virtual ~TracingSink();
  // Called with true when the enable count goes from 0 to 1 and with false when
  // it goes back to 0.
  virtual llvm::Error RequestTracing(bool enable) = 0;
  virtual void RecordTracingEvent(NameGenerator gen_name) = 0;
  virtual void PushTracingScope(NameGenerator gen_name) = 0;
  virtual void PopTracingScope() = 0;
};

namespace internal {
// The current level: the level last set while tracing is requested, else 0.
extern std::atomic<TracingLevel> kCurrentTracingLevel;
// The registered sink; a sink that ignores everything while none is registered
// (never null). Read and written from any thread.
extern std::atomic<TracingSink*> kTracingSink;
inline TracingSink* CurrentSink() { return kTracingSink.load(std::memory_order_acquire); }
}  // namespace internal

// Registers the sink (replacing an earlier one; null unregisters). Threads may
// trace while it changes: a scope is popped on the sink it was pushed to, so a
// sink must outlive every scope and event that may still reach it (the
// process's own sink is never destroyed).
void RegisterTracingSink(TracingSink* sink);
// Sets the level used while tracing is requested. A level above 3 is clamped
// to 3 with the warning "Tracing level '<l>' clamped to TFRT_MAX_TRACING_LEVEL
// ('3')"; a negative level is taken as 0.
void SetTracingLevel(TracingLevel level);
TracingLevel GetCurrentTracingLevel();
// Counted enable/disable. The sink hears only the first enable and the last
// disable; a disable while nothing is enabled does nothing.
void RequestTracing(bool enable);
// Whether a scope or event of this level is recorded now.
inline bool IsTracingActive(TracingLevel level) {
  return level <= kMaxTracingLevel &&
         level <= internal::kCurrentTracingLevel.load(std::memory_order_relaxed);
}
// Records an event without duration when the level is active.
void RecordTracingEvent(TracingLevel level, NameGenerator gen_name);

// A scope: pushed to the sink when constructed if active (its level at most 3
// and at most the current level), popped when destroyed. An inactive scope does
// nothing and never calls its name generator.
class TracingScope {
 public:
  TracingScope(TracingLevel level, NameGenerator gen_name);
  explicit TracingScope(NameGenerator gen_name, TracingLevel level = TracingLevel::Default)
      : TracingScope(level, gen_name) {}
  // A scope with a fixed name.
  TracingScope(TracingLevel level, std::string_view name);
  TracingScope(const TracingScope&) = delete;
  TracingScope& operator=(const TracingScope&) = delete;
  ~TracingScope();

  bool active() const { return sink_ != nullptr; }

 private:
  // The sink the scope was pushed to (null when inactive).
  TracingSink* sink_ = nullptr;
};

}  // namespace tracing
}  // namespace tfrt
