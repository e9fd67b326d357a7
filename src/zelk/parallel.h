// Work splitting over Arrow's CPU thread pool.
//
// Three patterns are used across the library:
//   1. one slice per pool thread over a row range (SliceLength + ParallelFor),
//   2. one task per chunk (ParallelFor over the chunk count),
//   3. claimed items: W workers take item numbers from a shared counter
//      (ExecuteChunkParallel).
// Every batch is awaited before the call returns, so no task outlives the
// caller's frame. When called from a thread of the pool itself, a batch runs
// on the calling thread (a pool thread never blocks on tasks of its own pool).
// An exception an item throws never leaves a pool thread (it would end the
// process there): it is kept and thrown again on the calling thread once the
// whole batch is done, as the failure of its item. A submission the pool
// cannot take, a pool thread the system refuses to start included, is a
// refusal (SpawnOrRefuse): the batch waits for the tasks already submitted.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <arrow/status.h>
#include <arrow/util/thread_pool.h>

#include "zelk/work_at_exit.h"

namespace zelk {
namespace internal {

// executor->Spawn(args...), with an exception as a refused submission. Arrow's
// pools start their threads on demand, and a thread the system refuses
// (std::system_error, "Resource temporarily unavailable", when the address
// space or the process count is limited) leaves Spawn as an exception; the
// task has not run. The engine starts the CPU and I/O pools' threads before
// its first call (StartPoolThreads, thread_pool.h), so a refusal here is rare.
//
// Every task of the engine is handed out here: at the process's end
// (work_at_exit.h) the submitting thread parks instead, and so does a pool
// thread that starts a task then; a task counts as the engine's work while
// it runs.
// A task that counts as the engine's work while it runs (and parks when it
// starts after the work has stopped).
template <typename Task>
auto CountedTask(Task&& task) {
  return [from_ending_thread = EngineTask::OfEndingThread(),
          task = std::forward<Task>(task)]() mutable {
    const EngineTask counted(from_ending_thread);
    task();
  };
}

// A task its submitter does not wait for, which has work only while
// `idle()` is false (a helper taking items from a shared counter): when it
// starts after the work has stopped with nothing left to do, it returns at
// once instead of parking. A parked thread is never joined, and the pool's
// own end among the process's exit functions waits for its threads: a helper
// queued behind other tasks when the process ends would hold the exit for
// good.
template <typename Idle, typename Task>
auto CountedHelperTask(Idle&& idle, Task&& task) {
  return [from_ending_thread = EngineTask::OfEndingThread(), idle = std::forward<Idle>(idle),
          task = std::forward<Task>(task)]() mutable {
    if (WorkStoppedAtExit() && idle()) return;
    const EngineTask counted(from_ending_thread);
    task();
  };
}

template <typename Task>
::arrow::Status SpawnCounted(::arrow::internal::Executor* executor, Task&& task) {
  return executor->Spawn(CountedTask(std::forward<Task>(task)));
}

template <typename Task>
::arrow::Status SpawnCounted(::arrow::internal::Executor* executor,
                             ::arrow::internal::TaskHints hints, Task&& task) {
  return executor->Spawn(hints, CountedTask(std::forward<Task>(task)));
}

// spawn() with the submitting thread parked first when the work has stopped,
// and an exception as a refused submission.
template <typename Spawn>
::arrow::Status SpawnParkedOrRefused(Spawn&& spawn) noexcept {
  ParkIfWorkStopped();
  try {
    return spawn();
  } catch (const std::exception& e) {
    return ::arrow::Status::UnknownError(e.what());
  } catch (...) {
    return ::arrow::Status::UnknownError("a pool thread could not be started");
  }
}

template <typename... Args>
::arrow::Status SpawnOrRefuse(::arrow::internal::Executor* executor, Args&&... args) noexcept {
  return SpawnParkedOrRefused([&] { return SpawnCounted(executor, std::forward<Args>(args)...); });
}

// SpawnOrRefuse of a CountedHelperTask.
template <typename Idle, typename Task>
::arrow::Status SpawnHelperOrRefuse(::arrow::internal::Executor* executor, Idle&& idle,
                                    Task&& task) noexcept {
  return SpawnParkedOrRefused([&] {
    return executor->Spawn(CountedHelperTask(std::forward<Idle>(idle), std::forward<Task>(task)));
  });
}

// Pool capacity P used by the splitting patterns (at least 1).
inline int GetPoolCapacity() { return std::max(1, ::arrow::GetCpuThreadPoolCapacity()); }

// Rows per slice when n rows are cut into `parts` slices (pattern 1).
inline int64_t SliceLength(int64_t n, int64_t parts) {
  parts = std::max<int64_t>(1, parts);
  return (n + parts - 1) / parts;
}

// Write positions of a stable scatter: items laid out bucket by bucket, and
// within a bucket slice by slice. From counts[s * buckets + b] (slice s's
// items of bucket b), fills starts[b] (buckets + 1 entries: each bucket's
// first position, then the total) and cursors[s * buckets + b] (where slice
// s writes its first item of bucket b); returns the total.
inline int64_t ScatterCursors(const int64_t* counts, int64_t slices, int64_t buckets,
                              int64_t* starts, int64_t* cursors) {
  int64_t at = 0;
  for (int64_t b = 0; b < buckets; ++b) {
    starts[b] = at;
    for (int64_t s = 0; s < slices; ++s) {
      cursors[s * buckets + b] = at;
      at += counts[s * buckets + b];
    }
  }
  starts[buckets] = at;
  return at;
}

// The exceptions of a batch's items: Call runs one item and, when it throws,
// keeps the exception (that of the lowest item number) and fails the item;
// Check, on the calling thread after the batch, throws it again when its item
// is the lowest failing one, so the answer does not depend on which thread
// ran which item.
class ItemExceptions {
 public:
  template <typename F>
  ::arrow::Status Call(int64_t i, F&& f) noexcept {
    try {
      return f();
    } catch (...) {
      std::lock_guard<std::mutex> lk(mu_);
      if (first_ == nullptr || i < item_) {
        first_ = std::current_exception();
        item_ = i;
      }
      return ::arrow::Status::UnknownError("item ", i, " raised an exception");
    }
  }
  // Called with the lowest failing item, if any, once no task runs.
  void Check(int64_t failing) const {
    if (first_ != nullptr && item_ == failing) std::rethrow_exception(first_);
  }

 private:
  std::mutex mu_;
  std::exception_ptr first_;
  int64_t item_ = -1;
};

// Runs fn(i) for i in [0, n) as tasks on `executor` (Arrow's CPU pool by
// default) and waits for every task that was submitted. Returns OK or the
// failed status of the lowest-numbered failing item; when the executor refuses
// a submission, the items from there on do not run and the refusal counts as
// the failure of the first refused item. From a thread owned by the executor
// the items run serially on the calling thread (all of them, same result
// rule), so nested parallelism cannot deadlock the pool; so they do when the
// executor has one thread, which would run them one after another anyway
// (and calls on several threads would queue behind each other's items).
inline ::arrow::Status ParallelFor(int64_t n, const std::function<::arrow::Status(int64_t)>& fn,
                                   ::arrow::internal::Executor* executor = nullptr) {
  if (n <= 0) return ::arrow::Status::OK();
  if (executor == nullptr) executor = ::arrow::internal::GetCpuThreadPool();
  std::vector<::arrow::Status> results(static_cast<size_t>(n));
  ItemExceptions exceptions;
  if (executor->OwnsThisThread() || executor->GetCapacity() <= 1) {
    for (int64_t i = 0; i < n; ++i) results[i] = exceptions.Call(i, [&] { return fn(i); });
  } else {
    struct Latch {
      std::mutex mu;
      std::condition_variable cv;
      int64_t pending = 0;
    };
    auto latch = std::make_shared<Latch>();
    int64_t submitted = 0;
    for (; submitted < n; ++submitted) {
      {
        std::lock_guard<std::mutex> lk(latch->mu);
        ++latch->pending;
      }
      const int64_t i = submitted;
      ::arrow::Status* slot = &results[i];
      ::arrow::Status st = SpawnOrRefuse(executor, [latch, slot, i, &fn, &exceptions]() {
        *slot = exceptions.Call(i, [&] { return fn(i); });
        std::lock_guard<std::mutex> lk(latch->mu);
        if (--latch->pending == 0) latch->cv.notify_all();
      });
      if (!st.ok()) {
        {
          std::lock_guard<std::mutex> lk(latch->mu);
          --latch->pending;
        }
        results[i] = std::move(st);
        break;
      }
    }
    {
      const EngineWait waiting;
      std::unique_lock<std::mutex> lk(latch->mu);
      latch->cv.wait(lk, [&] { return latch->pending == 0; });
    }
    // Items after a refused submission never ran; results[submitted] holds
    // the refusal, which is lower than any of them.
    n = std::min<int64_t>(n, submitted + 1);
  }
  for (int64_t i = 0; i < n; ++i) {
    if (!results[i].ok()) {
      exceptions.Check(i);
      return results[i];
    }
  }
  return ::arrow::Status::OK();
}

// Claimed items: runs task(i) for i in [0, n). In parallel, min(n, max_workers)
// workers take item numbers from a shared atomic counter until the items are
// exhausted; every item runs exactly once (a failing item does not stop its
// worker) and the failure of the lowest-numbered failing item is returned.
// Serially, items run in order and the first failure is returned at once.
inline ::arrow::Status ExecuteChunkParallel(bool parallel, int n, int max_workers,
                                            std::function<::arrow::Status(int)> task) {
  if (n <= 0) return ::arrow::Status::OK();
  if (!parallel) {
    for (int i = 0; i < n; ++i) {
      ::arrow::Status st = task(i);
      if (!st.ok()) return st;
    }
    return ::arrow::Status::OK();
  }
  std::atomic<int> counter{0};
  std::vector<::arrow::Status> item_status(static_cast<size_t>(n));
  ItemExceptions exceptions;
  const int workers = std::max(1, std::min(n, max_workers));
  ::arrow::Status batch = ParallelFor(workers, [&](int64_t) {
    for (;;) {
      int i = counter.fetch_add(1);
      if (i >= n) return ::arrow::Status::OK();
      item_status[i] = exceptions.Call(i, [&] { return task(i); });
    }
  });
  // A worker that could not be submitted leaves its items to the others; only
  // when no worker ran at all is the refusal the answer.
  const bool all_claimed = counter.load() >= n;
  for (int i = 0; i < n; ++i) {
    if (!item_status[i].ok()) {
      exceptions.Check(i);
      return item_status[i];
    }
  }
  if (!all_claimed)
    return batch.ok() ? ::arrow::Status::UnknownError("items left unclaimed") : batch;
  return ::arrow::Status::OK();
}

// Claimed items with the calling thread taking part: runs task(i) for i in
// [0, n), up to `max_workers` - 1 pool tasks and the calling thread taking
// item numbers from a shared counter. The call returns once every item has
// run; it waits only for items a pool task has already claimed, never for a
// pool task to start, so a caller that holds a resource pool tasks elsewhere
// may be waiting for (such as the interpreter lock) cannot deadlock: if no
// pool thread comes, the caller runs every item itself. Pool tasks that start
// after the items are gone return at once without touching `task`. Every
// item runs exactly once; the failure of the lowest-numbered failing item is
// returned.
inline ::arrow::Status ExecuteClaimedWithCaller(
    int64_t n, int max_workers, const std::function<::arrow::Status(int64_t)>& task) {
  if (n <= 0) return ::arrow::Status::OK();
  std::vector<::arrow::Status> item_status(static_cast<size_t>(n));
  ItemExceptions exceptions;
  struct State {
    std::atomic<int64_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
    int64_t done = 0;
  };
  auto state = std::make_shared<State>();
  auto work = [n, &task, &item_status, &exceptions](State& s) {
    int64_t finished = 0;
    for (;;) {
      const int64_t i = s.next.fetch_add(1);
      if (i >= n) break;
      item_status[static_cast<size_t>(i)] = exceptions.Call(i, [&] { return task(i); });
      ++finished;
    }
    if (finished > 0) {
      std::lock_guard<std::mutex> lk(s.mu);
      s.done += finished;
      if (s.done == n) s.cv.notify_all();
    }
  };
  ::arrow::internal::Executor* executor = ::arrow::internal::GetCpuThreadPool();
  const int helpers =
      executor->OwnsThisThread() ? 0 : static_cast<int>(std::min<int64_t>(n, max_workers) - 1);
  for (int w = 0; w < helpers; ++w) {
    // The task holds the state, not the caller's frame, until it has seen
    // the counter; it reaches the caller's frame only through a claimed item.
    // (the caller does not wait for a helper that claimed no item)
    const auto idle = [state, n]() { return state->next.load() >= n; };
    if (!SpawnHelperOrRefuse(executor, idle, [state, work]() { work(*state); }).ok()) break;
  }
  work(*state);
  {
    const EngineWait waiting;
    std::unique_lock<std::mutex> lk(state->mu);
    state->cv.wait(lk, [&] { return state->done == n; });
  }
  for (int64_t i = 0; i < n; ++i) {
    if (!item_status[static_cast<size_t>(i)].ok()) {
      exceptions.Check(i);
      return item_status[static_cast<size_t>(i)];
    }
  }
  return ::arrow::Status::OK();
}

// Runs fn(i) for i in [0, n): when `parallel`, on the calling thread and up
// to the pool's capacity less one pool tasks, each taking item numbers from
// a shared counter (ExecuteClaimedWithCaller: one task per worker, not per
// item); otherwise in order on the calling thread, stopping at the first
// failure. Either way the failure of the lowest-numbered failing item is
// returned.
inline ::arrow::Status RunTasks(bool parallel, int64_t n,
                                const std::function<::arrow::Status(int64_t)>& fn) {
  if (parallel && n > 1) return ExecuteClaimedWithCaller(n, GetPoolCapacity(), fn);
  for (int64_t i = 0; i < n; ++i) {
    ::arrow::Status st = fn(i);
    if (!st.ok()) return st;
  }
  return ::arrow::Status::OK();
}

}  // namespace internal
}  // namespace zelk
