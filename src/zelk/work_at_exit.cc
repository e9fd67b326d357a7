// The engine's threads at the process's end (see work_at_exit.h).
#include "zelk/work_at_exit.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zelk {

namespace {

std::atomic<bool> stopped{false};
// Counted threads running engine work now (not waiting, not parked).
std::atomic<int> working{0};
// Host threads inside a call into the engine.
std::atomic<int> in_calls{0};
std::atomic<int> parked{0};

thread_local int depth = 0;         // nesting of EngineCall and EngineTask
thread_local bool counted = false;  // whether this thread counts in `working`
thread_local int host_lock = 0;     // the host's lock held (its depth)
thread_local bool ending = false;   // the ending thread's work

void Count() {
  if (!counted) {
    working.fetch_add(1);
    counted = true;
  }
}

void Uncount() {
  if (counted) {
    working.fetch_sub(1);
    counted = false;
  }
}

void EndNow(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

bool WorkStoppedAtExit() { return stopped.load(std::memory_order_relaxed); }

void ParkAtExit() {
  Uncount();
  parked.fetch_add(1);
  for (;;) pause();
}

void ParkIfWorkStopped() {
  if (!WorkStoppedAtExit() || ending || host_lock > 0) return;
  ParkAtExit();
}

void StopWorkAtExit(int wait_ms) {
  ending = true;
  stopped.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (working.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Registered now, after every other exit function the process has, so
  // that it runs first at the exit: threads left inside the engine never
  // meet a library's teardown.
  if (working.load() > 0 || in_calls.load() > 0 || parked.load() > 0) on_exit(EndNow, nullptr);
}

EngineCall::EngineCall() {
  in_calls.fetch_add(1);
  if (depth++ == 0) Count();
}

EngineCall::~EngineCall() {
  if (--depth == 0) Uncount();
  in_calls.fetch_sub(1);
}

bool EngineTask::OfEndingThread() { return ending; }

EngineTask::EngineTask(bool from_ending_thread) : saved_(ending) {
  ending = from_ending_thread;
  if (depth++ == 0) Count();
  ParkIfWorkStopped();
}

EngineTask::~EngineTask() {
  if (--depth == 0) Uncount();
  ending = saved_;
}

EngineWait::EngineWait() : was_counted_(counted) { Uncount(); }

EngineWait::~EngineWait() {
  if (was_counted_) Count();
  ParkIfWorkStopped();
}

void EnterHostLock() { ++host_lock; }
void LeaveHostLock() { --host_lock; }

int TakeHostLockDepth() {
  const int d = host_lock;
  host_lock = 0;
  return d;
}

void RestoreHostLockDepth(int d) { host_lock = d; }

}  // namespace zelk
