/*
 * Routes tracing events and scopes to one registered sink, gated by a global level that stays at
 * None until tracing is requested. Requests are counted under a mutex, and the first and last of
 * them switch both the sink and the level. The recording functions do not take that mutex: they
 * check IsTracingActive, then fetch the current sink.
 */
#include "tfrt/tracing.h"

#include <mutex>
#include <string>

#include "tfrt/kernel.h"
#include "tfrt/logging.h"

namespace tfrt {
namespace tracing {

TracingSink::~TracingSink() = default;

namespace {
// Stands in while no sink is registered, so that code reading kTracingSink
// directly never meets a null pointer.
class NullTracingSink final : public TracingSink {
 public:
  llvm::Error RequestTracing(bool) override { return llvm::Error::success(); }
  void RecordTracingEvent(NameGenerator) override {}
  void PushTracingScope(NameGenerator) override {}
  void PopTracingScope() override {}
};
NullTracingSink null_sink;
}  // namespace

namespace internal {
std::atomic<TracingLevel> kCurrentTracingLevel{TracingLevel::None};
std::atomic<TracingSink*> kTracingSink{&null_sink};
}  // namespace internal

namespace {

struct Switchboard {
  std::mutex mu;
  int request_count = 0;
  TracingLevel level = TracingLevel::Default;
};

Switchboard& Board() {
  // Never deleted, so calls made during static destruction still find a live mutex.
  static Switchboard* board = new Switchboard();
  return *board;
}

void Report(llvm::Error error) {
  if (error) {
    tsl::LogMessage(tsl::LogSeverity::kError, StrCat("Tracing sink failed: ", error));
    // Formatting the error does not consume it, and an unconsumed llvm::Error aborts in builds
    // that check for it.
    llvm::consumeError(std::move(error));
  }
}

}  // namespace

// The sink is not owned: it must outlive its registration and any open scope that still holds its
// pointer.
void RegisterTracingSink(TracingSink* sink) {
  Switchboard& b = Board();
  std::lock_guard<std::mutex> lock(b.mu);
  internal::kTracingSink.store(sink != nullptr ? sink : &null_sink, std::memory_order_release);
}

void SetTracingLevel(TracingLevel level) {
  int value = static_cast<int>(level);
  if (value > static_cast<int>(kMaxTracingLevel)) {
    tsl::LogMessage(tsl::LogSeverity::kWarning,
                    StrCat("Tracing level '", value, "' clamped to TFRT_MAX_TRACING_LEVEL ('",
                           static_cast<int>(kMaxTracingLevel), "')"));
    value = kMaxTracingLevel;
  }
  if (value < 0) value = 0;
  Switchboard& b = Board();
  std::lock_guard<std::mutex> lock(b.mu);
  b.level = static_cast<TracingLevel>(value);
  // With no request open the level is only remembered; the first RequestTracing(true) publishes
  // it.
  if (b.request_count > 0) internal::kCurrentTracingLevel.store(b.level);
}

TracingLevel GetCurrentTracingLevel() {
  return internal::kCurrentTracingLevel.load(std::memory_order_relaxed);
}

void RequestTracing(bool enable) {
  Switchboard& b = Board();
  std::lock_guard<std::mutex> lock(b.mu);
  if (enable) {
    if (++b.request_count == 1) {
      // The sink is asked to start before the level lets events through; stopping runs in the
      // opposite order.
      Report(internal::CurrentSink()->RequestTracing(true));
      internal::kCurrentTracingLevel.store(b.level);
    }
    return;
  }
  // An unmatched disable is ignored, so the count cannot go negative and the next enable still
  // reaches 1.
  if (b.request_count == 0) return;
  if (--b.request_count == 0) {
    internal::kCurrentTracingLevel.store(TracingLevel::None);
    Report(internal::CurrentSink()->RequestTracing(false));
  }
}

void RecordTracingEvent(TracingLevel level, NameGenerator gen_name) {
  if (IsTracingActive(level)) internal::CurrentSink()->RecordTracingEvent(gen_name);
}

TracingScope::TracingScope(TracingLevel level, NameGenerator gen_name) {
  if (IsTracingActive(level)) {
    // Remembering the sink sends the pop to the one that got the push, even if the level or the
    // registered sink changes meanwhile.
    sink_ = internal::CurrentSink();
    sink_->PushTracingScope(gen_name);
  }
}

TracingScope::TracingScope(TracingLevel level, std::string_view name) {
  if (IsTracingActive(level)) {
    sink_ = internal::CurrentSink();
    sink_->PushTracingScope([name]() { return std::string(name); });
  }
}

TracingScope::~TracingScope() {
  if (sink_ != nullptr) sink_->PopTracingScope();
}

}  // namespace tracing
}  // namespace tfrt
