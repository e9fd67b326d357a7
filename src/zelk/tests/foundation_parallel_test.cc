// Work splitting over the CPU pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arrow/util/thread_pool.h>

#include "zelk/parallel.h"

namespace zelk::internal {
namespace {

using ::arrow::Status;

class PoolTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(::arrow::SetCpuThreadPoolCapacity(GetParam()).ok()); }
};

// Every item runs exactly once, and the lowest failing item's status wins,
// whatever the pool size.
TEST_P(PoolTest, ParallelForRunsEachItemOnceAndReportsLowestFailure) {
  for (int64_t n : {0, 1, 7, 100}) {
    std::vector<std::atomic<int>> runs(n);
    Status st = ParallelFor(n, [&](int64_t i) -> Status {
      runs[i]++;
      if (i == 5 || i == 60) return Status::Invalid("item ", i);
      return Status::OK();
    });
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << n << " " << i;
    if (n > 5) {
      EXPECT_EQ(st.message(), "item 5");
    } else {
      EXPECT_TRUE(st.ok());
    }
  }
}

TEST_P(PoolTest, ExecuteChunkParallelClaimsEveryItemOnce) {
  for (bool parallel : {false, true}) {
    for (int n : {0, 1, 5, 50}) {
      for (int workers : {1, 3, 64}) {
        std::vector<std::atomic<int>> runs(n);
        int calls = 0;
        std::mutex mu;
        Status st = ExecuteChunkParallel(parallel, n, workers, [&](int i) {
          runs[i]++;
          std::lock_guard<std::mutex> lk(mu);
          ++calls;
          return Status::OK();
        });
        ASSERT_TRUE(st.ok());
        EXPECT_EQ(calls, n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1);
      }
    }
  }
}

TEST_P(PoolTest, ExecuteChunkParallelFailures) {
  // Parallel: all items still run, the lowest failing item is reported.
  std::vector<std::atomic<int>> runs(40);
  Status st = ExecuteChunkParallel(true, 40, GetParam(), [&](int i) -> Status {
    runs[i]++;
    if (i == 31 || i == 7 || i == 20) return Status::IOError("item ", i);
    return Status::OK();
  });
  EXPECT_TRUE(st.IsIOError());
  EXPECT_EQ(st.message(), "item 7");
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  // Serial: stops at the first failure, later items do not run.
  std::vector<int> order;
  st = ExecuteChunkParallel(false, 10, 4, [&](int i) -> Status {
    order.push_back(i);
    return i == 3 ? Status::Invalid("three") : Status::OK();
  });
  EXPECT_EQ(st.message(), "three");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_P(PoolTest, NestedParallelismDoesNotDeadlock) {
  std::atomic<int64_t> total{0};
  Status st = ParallelFor(8, [&](int64_t) {
    return ParallelFor(8, [&](int64_t j) {
      total += j;
      return Status::OK();
    });
  });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(total.load(), 8 * 28);
}

TEST_P(PoolTest, ClaimedWithCallerRunsEveryItemOnce) {
  for (int64_t n : {0, 1, 5, 50}) {
    for (int workers : {1, 3, 64}) {
      std::vector<std::atomic<int>> runs(n);
      Status st = ExecuteClaimedWithCaller(n, workers, [&](int64_t i) -> Status {
        runs[i]++;
        if (i == 3 || i == 40) return Status::Invalid("item ", i);
        return Status::OK();
      });
      for (int64_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << n << " " << i;
      if (n > 3) {
        EXPECT_EQ(st.message(), "item 3");
      } else {
        EXPECT_TRUE(st.ok());
      }
    }
  }
}

// Every pool thread is held until the call has returned: the caller must run
// all the items itself rather than wait for a pool task to start.
TEST_P(PoolTest, ClaimedWithCallerFinishesWhileThePoolIsBusy) {
  const int capacity = GetParam();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> held{0};
  std::vector<::arrow::Future<>> blockers;
  for (int t = 0; t < capacity; ++t) {
    auto fut = ::arrow::internal::GetCpuThreadPool()->Submit([&] {
      held++;
      std::unique_lock<std::mutex> lk(mu);
      cv.wait(lk, [&] { return release; });
    });
    ASSERT_TRUE(fut.ok());
    blockers.push_back(std::move(*fut));
  }
  while (held.load() < capacity) std::this_thread::yield();
  std::vector<std::atomic<int>> runs(20);
  Status st = ExecuteClaimedWithCaller(20, capacity + 2, [&](int64_t i) {
    runs[i]++;
    return Status::OK();
  });
  EXPECT_TRUE(st.ok());
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  {
    std::lock_guard<std::mutex> lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& fut : blockers) ASSERT_TRUE(fut.status().ok());
  // The late helpers see no items left and return.
  ::arrow::internal::GetCpuThreadPool()->WaitForIdle();
}

// An exception of an item, on whichever thread it ran, comes back on the
// calling thread once every item has run: that of the lowest failing item,
// unless a lower item failed with a status. No exception ends a pool thread.
TEST_P(PoolTest, ExceptionsOfItemsReachTheCaller) {
  const int64_t n = 64;
  using Batch = std::function<Status(const std::function<Status(int64_t)>&)>;
  const std::vector<std::pair<std::string, Batch>> batches = {
      {"ParallelFor", [&](const std::function<Status(int64_t)>& fn) { return ParallelFor(n, fn); }},
      {"RunTasks", [&](const std::function<Status(int64_t)>& fn) { return RunTasks(true, n, fn); }},
      {"ExecuteChunkParallel",
       [&](const std::function<Status(int64_t)>& fn) {
         return ExecuteChunkParallel(true, static_cast<int>(n), 4, [&](int i) { return fn(i); });
       }},
      {"ExecuteClaimedWithCaller",
       [&](const std::function<Status(int64_t)>& fn) {
         return ExecuteClaimedWithCaller(n, 4, fn);
       }},
  };
  for (const auto& [name, batch] : batches) {
    SCOPED_TRACE(name);
    std::vector<std::atomic<int>> runs(n);
    try {
      (void)batch([&](int64_t i) -> Status {
        runs[i]++;
        if (i == 40) throw std::length_error("item 40");
        if (i == 9) throw std::bad_alloc();
        return Status::OK();
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::bad_alloc&) {
    }
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    // A status of a lower item wins over a later exception.
    Status st = batch([&](int64_t i) -> Status {
      if (i == 50) throw std::runtime_error("item 50");
      if (i == 3) return Status::Invalid("item 3");
      return Status::OK();
    });
    EXPECT_EQ(st.message(), "item 3");
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, PoolTest, ::testing::Values(1, 3, 4, 16));

TEST(SliceLengthTest, Pattern) {
  EXPECT_EQ(SliceLength(10, 8), 2);
  EXPECT_EQ(SliceLength(0, 8), 0);
  EXPECT_EQ(SliceLength(7, 1), 7);
  EXPECT_EQ(SliceLength(9, 4), 3);
}

// An executor that accepts a fixed number of tasks and refuses the rest.
class RefusingExecutor : public ::arrow::internal::Executor {
 public:
  RefusingExecutor(int accept, std::chrono::milliseconds delay) : accept_(accept), delay_(delay) {}
  ~RefusingExecutor() override {
    for (auto& t : threads_) t.join();
  }
  int GetCapacity() override { return 4; }

 protected:
  Status SpawnReal(::arrow::internal::TaskHints, ::arrow::internal::FnOnce<void()> task,
                   ::arrow::StopToken, StopCallback&&) override {
    if (accept_-- <= 0) return Status::Cancelled("pool refuses");
    auto delay = delay_;
    threads_.emplace_back([task = std::move(task), delay]() mutable {
      std::this_thread::sleep_for(delay);
      std::move(task)();
    });
    return Status::OK();
  }

 private:
  int accept_;
  std::chrono::milliseconds delay_;
  std::vector<std::thread> threads_;
};

// A refused submission must not return before the accepted tasks finished
// (they write into the caller's frame).
TEST(ParallelForTest, RefusedSubmissionWaitsForSubmittedTasks) {
  RefusingExecutor ex(3, std::chrono::milliseconds(50));
  std::vector<int> done(10, 0);
  Status st = ParallelFor(
      10,
      [&](int64_t i) {
        done[i] = 1;
        return Status::OK();
      },
      &ex);
  EXPECT_TRUE(st.IsCancelled());
  EXPECT_EQ(done, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  // A failure of an accepted task below the refused one wins.
  RefusingExecutor ex2(3, std::chrono::milliseconds(1));
  st = ParallelFor(
      10, [&](int64_t i) { return i == 1 ? Status::Invalid("one") : Status::OK(); }, &ex2);
  EXPECT_EQ(st.message(), "one");
}

// On a pool of one thread the items run on the calling thread: calls on
// several threads then never queue behind each other's items on that thread.
TEST(ParallelForTest, OneThreadPoolRunsItemsOnTheCallingThread) {
  const int capacity = ::arrow::GetCpuThreadPoolCapacity();
  ASSERT_TRUE(::arrow::SetCpuThreadPoolCapacity(1).ok());
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ran(20);
  Status st = ParallelFor(20, [&](int64_t i) {
    ran[i] = std::this_thread::get_id();
    return i == 7 ? Status::Invalid("seven") : Status::OK();
  });
  EXPECT_EQ(st.message(), "seven");
  for (const auto& id : ran) EXPECT_EQ(id, caller);
  ASSERT_TRUE(::arrow::SetCpuThreadPoolCapacity(capacity).ok());
}

// A helper of ExecuteClaimedWithCaller still queued when the process ends
// (its pool busy, its caller done with every item) returns at once when it
// starts after the work has stopped: a parked thread would hold the pool's
// end among the exit functions for good. In a child process, as the stop is
// for the rest of the process.
TEST(ClaimedWithCallerAtExit, AHelperQueuedAtTheEndLeavesThePoolFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!::arrow::SetCpuThreadPoolCapacity(2).ok()) std::_Exit(2);
        auto* pool = ::arrow::internal::GetCpuThreadPool();
        // Both pool threads held, so that the helpers wait in the queue.
        std::mutex mu;
        std::condition_variable cv;
        bool release = false;
        for (int k = 0; k < 2; ++k) {
          if (!pool->Spawn([&] {
                     std::unique_lock<std::mutex> lk(mu);
                     cv.wait(lk, [&] { return release; });
                   })
                   .ok()) {
            std::_Exit(2);
          }
        }
        std::atomic<int> ran{0};
        if (!ExecuteClaimedWithCaller(8, 3,
                                      [&](int64_t) {
                                        ran.fetch_add(1);
                                        return Status::OK();
                                      })
                 .ok() ||
            ran.load() != 8) {
          std::_Exit(2);
        }
        StopWorkAtExit(0);
        {
          std::lock_guard<std::mutex> lk(mu);
          release = true;
        }
        cv.notify_all();
        // The queued helpers start now and must leave their threads.
        for (int wait = 0; wait < 500 && pool->GetNumTasks() > 0; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::_Exit(pool->GetNumTasks() == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelk::internal
