#include "vondrel/driver/tracing.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "runtime/vond_helper.h"

namespace vondrel::tracing {
namespace {

using Clock = std::chrono::system_clock;

class VondrelTracingSink : public tfrt::tracing::TracingSink {
 public:
  // One finished event. Entries form a list from the newest to the oldest.
  struct Entry {
    std::string name;
    Clock::time_point start;
    Clock::time_point end;
    std::thread::id thread_id;
    Entry* next = nullptr;
  };

  VondrelTracingSink() : base_time_(Clock::now()) {}
  ~VondrelTracingSink() override {
    // Scopes that close after the sink is gone (threads still running at
    // process exit) must not reach a destroyed sink.
    if (tfrt::tracing::internal::CurrentSink() == this) tfrt::tracing::RegisterTracingSink(nullptr);
    FreeList(head_.exchange(nullptr));
  }

  llvm::Error RequestTracing(bool enable) override {
    VOND_LOG(3) << "RequestTracing" << " enable=" << (enable ? 1 : 0) << "\n";
    std::lock_guard<std::mutex> lock(out_mu_);
    if (enable) {
      out_.clear();
      return llvm::Error::success();
    }
    WriteDocument(head_.exchange(nullptr, std::memory_order_acquire));
    return llvm::Error::success();
  }

  void RecordTracingEvent(tfrt::tracing::NameGenerator gen_name) override {
    const Clock::time_point now = Clock::now();
    Add(new Entry{gen_name(), now, now, std::this_thread::get_id()});
  }

  void PushTracingScope(tfrt::tracing::NameGenerator gen_name) override {
    const Clock::time_point now = Clock::now();
    ScopeStack().emplace_back(gen_name(), now);
  }

  void PopTracingScope() override {
    const Clock::time_point now = Clock::now();
    auto& stack = ScopeStack();
    // A scope closed on another thread than the one that opened it leaves
    // nothing to close here; the pop is ignored.
    if (stack.empty()) return;
    auto& [name, start] = stack.back();
    Add(new Entry{std::move(name), start, now, std::this_thread::get_id()});
    stack.pop_back();
  }

  // A scope that was opened and closed outside the per-thread stack (a scope
  // held by the host language).
  void RecordScope(std::string name, Clock::time_point start, Clock::time_point end) {
    Add(new Entry{std::move(name), start, end, std::this_thread::get_id()});
  }

  std::string json() {
    std::lock_guard<std::mutex> lock(out_mu_);
    return out_;
  }

 private:
  static std::vector<std::pair<std::string, Clock::time_point>>& ScopeStack() {
    thread_local std::vector<std::pair<std::string, Clock::time_point>> stack;
    return stack;
  }

  void Add(Entry* e) {
    e->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(e->next, e, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
  }

  // Frees a list iteratively: a long list must not recurse once per entry.
  static void FreeList(Entry* e) {
    while (e != nullptr) {
      Entry* next = e->next;
      delete e;
      e = next;
    }
  }

  static void AppendMicros(std::string& out, Clock::duration d) {
    AppendMicroseconds(out, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }

  void WriteDocument(Entry* e) {
    std::string& out = out_;
    size_t count = 0;
    for (Entry* p = e; p != nullptr; p = p->next) ++count;
    out.reserve(out.size() + 64 + count * 110);
    out += "{\n  \"traceEvents\": [\n";
    std::unordered_map<std::thread::id, std::string> tid_text;
    while (e != nullptr) {
      out += "    {\"ph\": \"X\", \"name\": \"";
      AppendJSONEscaped(out, e->name);
      out += "\", \"pid\": 0, \"tid\": \"";
      auto it = tid_text.find(e->thread_id);
      if (it == tid_text.end()) {
        std::ostringstream os;
        os << e->thread_id;
        it = tid_text.emplace(e->thread_id, os.str()).first;
      }
      out += it->second;
      out += "\"";
      out += ", \"ts\": ";
      AppendMicros(out, e->start - base_time_);
      out += ", \"dur\": ";
      AppendMicros(out, e->end - e->start);
      out += "},\n";
      Entry* next = e->next;
      delete e;
      e = next;
    }
    out += "    {}\n  ],\n  \"displayTimeUnit\": \"ns\"\n}\n";
  }

  const Clock::time_point base_time_;
  std::atomic<Entry*> head_{nullptr};
  std::mutex out_mu_;
  std::string out_;
};

// The process's sink is never destroyed: a thread still running at exit
// (a pool thread, a host-language thread) may trace through it after static
// destruction has begun.
VondrelTracingSink* CreateAndRegisterSink() {
  static VondrelTracingSink* sink = [] {
    auto* s = new VondrelTracingSink();
    tfrt::tracing::RegisterTracingSink(s);
    return s;
  }();
  return sink;
}

void RecordHolderScope(std::string name, Clock::time_point start, Clock::time_point end) {
  CreateAndRegisterSink()->RecordScope(std::move(name), start, end);
}

// Created and registered when the library is loaded.
[[maybe_unused]] const bool kSinkRegistered = [] {
  CreateAndRegisterSink();
  vond::SetHolderScopeRecorder(&RecordHolderScope);
  return true;
}();

}  // namespace

std::string ToJSON() { return CreateAndRegisterSink()->json(); }

void AppendMicroseconds(std::string& out, int64_t ns) {
  // Written from the integer count: exact, and faster than formatting a double.
  char buf[32];
  char* p = buf;
  uint64_t magnitude = static_cast<uint64_t>(ns);
  if (ns < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  p = std::to_chars(p, buf + sizeof(buf), magnitude / 1000).ptr;
  const unsigned frac = static_cast<unsigned>(magnitude % 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + frac / 100);
  *p++ = static_cast<char>('0' + frac / 10 % 10);
  *p++ = static_cast<char>('0' + frac % 10);
  out.append(buf, p - buf);
}

void AppendJSONEscaped(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
}

}  // namespace vondrel::tracing
