// The library's memory pool: large blocks freed on one thread are reused on
// another, idle blocks go back to the system within the retention time, the
// cache keeps to its byte limit, a fresh block replaces idle ones rather than
// growing what is mapped, small requests stay on Arrow's default pool,
// reallocation keeps contents, and kernels allocate here so that repeated
// calls map nothing new.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/compute/function.h"
#include "zelk/memory.h"
#include "zelk/repeat/repeat.h"
#include "zelk/sort/sort.h"
#include "zelk/statistics/statistics.h"
#include "zelk/tests/foundation_test_util.h"
#include "zelk/utils.h"

namespace zelk {
namespace {

using internal::GetKernelMemoryStats;
using internal::KernelMemoryOptions;
using internal::KernelMemoryPool;
using internal::KernelMemoryStats;

constexpr int64_t kMiB = int64_t{1} << 20;

int64_t MinorFaults() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

// Every test starts from an empty cache and the default options, and leaves
// them so.
class KernelMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::SetKernelMemoryOptions(KernelMemoryOptions{});
    internal::ReleaseCachedKernelMemory();
  }
  void TearDown() override {
    internal::SetKernelMemoryOptions(KernelMemoryOptions{});
    internal::ReleaseCachedKernelMemory();
    (void)arrow::SetCpuThreadPoolCapacity(capacity_);
  }
  const int capacity_ = arrow::GetCpuThreadPoolCapacity();
};

TEST_F(KernelMemoryTest, BlockFreedOnAnotherThreadIsReusedOnAThird) {
  // The pool users get: on top of whatever Arrow's default pool is here.
  EXPECT_EQ(KernelMemoryPool()->backend_name(),
            "zelk+" + arrow::default_memory_pool()->backend_name());
  arrow::MemoryPool* pool = KernelMemoryPool();
  const int64_t size = 24 * kMiB + 123;
  uint8_t* made = nullptr;
  std::thread([&] {
    ASSERT_TRUE(pool->Allocate(size, &made).ok());
    std::memset(made, 7, static_cast<size_t>(size));
  }).join();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(made) % 64, 0u);
  const KernelMemoryStats before = GetKernelMemoryStats();
  std::thread([&] { pool->Free(made, size); }).join();
  EXPECT_EQ(GetKernelMemoryStats().cached_blocks, before.cached_blocks + 1);

  // A slightly different size of the same class takes the same block, with
  // its pages still resident: writing it faults nothing in.
  uint8_t* again = nullptr;
  int64_t faults = 0;
  std::thread([&] {
    ASSERT_TRUE(pool->Allocate(size - 4096, &again).ok());
    const int64_t f0 = MinorFaults();
    std::memset(again, 9, static_cast<size_t>(size - 4096));
    faults = MinorFaults() - f0;
  }).join();
  EXPECT_EQ(again, made);
  const KernelMemoryStats after = GetKernelMemoryStats();
  EXPECT_EQ(after.mapped_blocks, before.mapped_blocks);
  EXPECT_EQ(after.reused_blocks, before.reused_blocks + 1);
  EXPECT_LT(faults, 64) << "a reused block was faulted in again";
  pool->Free(again, size - 4096);
}

TEST_F(KernelMemoryTest, ArrowBuffersMadeOnPoolTasksAreReusedAcrossThreads) {
  // The way kernels allocate: a buffer made on a pool task, dropped on the
  // calling thread, then asked for again by another task.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  const int64_t size = 6 * kMiB;
  std::vector<const uint8_t*> first(4), second(4);
  std::vector<std::shared_ptr<arrow::Buffer>> held(4);
  auto make = [&](std::vector<const uint8_t*>* where) {
    return internal::ParallelFor(4, [&](int64_t i) -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(auto buf,
                            internal::AllocateMutableBufferWithoutZeroPadding(size, nullptr));
      std::memset(buf->mutable_data(), static_cast<int>(i), static_cast<size_t>(size));
      (*where)[i] = buf->data();
      held[i] = std::move(buf);
      return arrow::Status::OK();
    });
  };
  ASSERT_TRUE(make(&first).ok());
  const KernelMemoryStats mid = GetKernelMemoryStats();
  for (auto& b : held) b.reset();
  ASSERT_TRUE(make(&second).ok());
  const KernelMemoryStats after = GetKernelMemoryStats();
  EXPECT_EQ(after.mapped_blocks, mid.mapped_blocks);
  EXPECT_EQ(after.reused_blocks, mid.reused_blocks + 4);
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second);
}

TEST_F(KernelMemoryTest, IdleBlocksGoBackToTheSystemWithinTheRetentionTime) {
  KernelMemoryOptions options;
  options.retention = std::chrono::milliseconds(50);
  internal::SetKernelMemoryOptions(options);
  arrow::MemoryPool* pool = KernelMemoryPool();
  const int64_t size = 64 * kMiB;
  uint8_t* p = nullptr;
  ASSERT_TRUE(pool->Allocate(size, &p).ok());
  std::memset(p, 1, static_cast<size_t>(size));
  std::vector<unsigned char> pages(static_cast<size_t>(size / sysconf(_SC_PAGESIZE)));
  ASSERT_EQ(mincore(p, static_cast<size_t>(size), pages.data()), 0);
  const int64_t released_before = GetKernelMemoryStats().released_blocks;
  // Freed on another thread; nothing else allocates afterwards: the
  // background thread must release it on its own.
  std::thread([&] { pool->Free(p, size); }).join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetKernelMemoryStats().cached_blocks > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const KernelMemoryStats after = GetKernelMemoryStats();
  EXPECT_EQ(after.cached_blocks, 0);
  EXPECT_EQ(after.cached_bytes, 0);
  EXPECT_EQ(after.released_blocks, released_before + 1);
  // The pages are gone from the process: the range is no longer mapped.
  errno = 0;
  EXPECT_EQ(mincore(p, static_cast<size_t>(size), pages.data()), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST_F(KernelMemoryTest, CacheKeepsToItsByteLimitAndDropsTheOldestFirst) {
  KernelMemoryOptions options;
  options.max_cached_bytes = 20 * kMiB;
  options.retention = std::chrono::seconds(60);
  internal::SetKernelMemoryOptions(options);
  arrow::MemoryPool* pool = KernelMemoryPool();
  std::vector<uint8_t*> blocks(3);
  for (auto& b : blocks) ASSERT_TRUE(pool->Allocate(8 * kMiB, &b).ok());
  for (auto* b : blocks) pool->Free(b, 8 * kMiB);
  KernelMemoryStats s = GetKernelMemoryStats();
  EXPECT_EQ(s.cached_blocks, 2);
  EXPECT_EQ(s.cached_bytes, 16 * kMiB);
  // The first one freed was dropped: the other two are handed out again.
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  ASSERT_TRUE(pool->Allocate(8 * kMiB, &a).ok());
  ASSERT_TRUE(pool->Allocate(8 * kMiB, &b).ok());
  EXPECT_EQ(a, blocks[2]);
  EXPECT_EQ(b, blocks[1]);
  pool->Free(a, 8 * kMiB);
  pool->Free(b, 8 * kMiB);
  // A block larger than the whole limit is never cached.
  uint8_t* big = nullptr;
  ASSERT_TRUE(pool->Allocate(32 * kMiB, &big).ok());
  const int64_t released = GetKernelMemoryStats().released_blocks;
  pool->Free(big, 32 * kMiB);
  s = GetKernelMemoryStats();
  EXPECT_EQ(s.released_blocks, released + 1);
  EXPECT_LE(s.cached_bytes, 20 * kMiB);
}

TEST_F(KernelMemoryTest, AFreshBlockMapsOverIdleBlocksNotBesideThem) {
  KernelMemoryOptions options;
  options.retention = std::chrono::seconds(60);
  internal::SetKernelMemoryOptions(options);
  arrow::MemoryPool* pool = KernelMemoryPool();
  const int64_t base = GetKernelMemoryStats().large_bytes_in_use;
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  ASSERT_TRUE(pool->Allocate(8 * kMiB, &a).ok());
  ASSERT_TRUE(pool->Allocate(8 * kMiB, &b).ok());
  pool->Free(a, 8 * kMiB);
  pool->Free(b, 8 * kMiB);
  const KernelMemoryStats before = GetKernelMemoryStats();
  EXPECT_EQ(before.cached_bytes, 16 * kMiB);
  // No cached block is near 6 MiB: the new block takes the place of the
  // oldest idle one, and what is mapped stays within the 16 MiB once held
  // and its quarter.
  uint8_t* c = nullptr;
  ASSERT_TRUE(pool->Allocate(6 * kMiB, &c).ok());
  KernelMemoryStats s = GetKernelMemoryStats();
  EXPECT_EQ(s.mapped_blocks, before.mapped_blocks + 1);
  EXPECT_EQ(s.released_blocks, before.released_blocks + 1);
  EXPECT_EQ(s.cached_bytes, 8 * kMiB);
  EXPECT_LE(s.large_bytes_in_use - base + s.cached_bytes, 20 * kMiB);
  uint8_t* d = nullptr;
  ASSERT_TRUE(pool->Allocate(8 * kMiB, &d).ok());
  EXPECT_EQ(d, b);
  pool->Free(c, 6 * kMiB);
  pool->Free(d, 8 * kMiB);
  // Requests of one shape, once met, map and release nothing more.
  auto call = [&] {
    uint8_t* x = nullptr;
    uint8_t* y = nullptr;
    ASSERT_TRUE(pool->Allocate(8 * kMiB, &x).ok());
    ASSERT_TRUE(pool->Allocate(8 * kMiB, &y).ok());
    pool->Free(x, 8 * kMiB);
    pool->Free(y, 8 * kMiB);
  };
  call();
  const KernelMemoryStats mid = GetKernelMemoryStats();
  for (int i = 0; i < 3; ++i) call();
  s = GetKernelMemoryStats();
  EXPECT_EQ(s.mapped_blocks, mid.mapped_blocks);
  EXPECT_EQ(s.released_blocks, mid.released_blocks);
  EXPECT_EQ(s.reused_blocks, mid.reused_blocks + 6);
}

TEST_F(KernelMemoryTest, ZeroRetentionGivesBlocksBackAtOnce) {
  KernelMemoryOptions options;
  options.retention = std::chrono::milliseconds(0);
  internal::SetKernelMemoryOptions(options);
  uint8_t* p = nullptr;
  ASSERT_TRUE(KernelMemoryPool()->Allocate(4 * kMiB, &p).ok());
  KernelMemoryPool()->Free(p, 4 * kMiB);
  EXPECT_EQ(GetKernelMemoryStats().cached_blocks, 0);
}

TEST_F(KernelMemoryTest, SmallRequestsStayOnTheDefaultPoolAndAreCounted) {
  arrow::MemoryPool* pool = KernelMemoryPool();
  const KernelMemoryStats before = GetKernelMemoryStats();
  const int64_t bytes = pool->bytes_allocated();
  const int64_t allocations = pool->num_allocations();
  uint8_t* p = nullptr;
  ASSERT_TRUE(pool->Allocate(1000, &p).ok());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_EQ(pool->bytes_allocated(), bytes + 1000);
  EXPECT_EQ(pool->num_allocations(), allocations + 1);
  EXPECT_GE(pool->max_memory(), pool->bytes_allocated());
  pool->Free(p, 1000);
  EXPECT_EQ(pool->bytes_allocated(), bytes);
  EXPECT_EQ(GetKernelMemoryStats().mapped_blocks, before.mapped_blocks);
  // Zero bytes is a valid request; a negative one is refused.
  ASSERT_TRUE(pool->Allocate(0, &p).ok());
  pool->Free(p, 0);
  EXPECT_TRUE(pool->Allocate(-1, &p).IsInvalid());
  // An alignment beyond a page is left to the default pool, large or not.
  ASSERT_TRUE(pool->Allocate(2 * kMiB, 8192, &p).ok());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8192, 0u);
  EXPECT_EQ(GetKernelMemoryStats().mapped_blocks, before.mapped_blocks);
  pool->Free(p, 2 * kMiB, 8192);
}

TEST_F(KernelMemoryTest, ReallocationKeepsTheContentsAcrossSizes) {
  arrow::MemoryPool* pool = KernelMemoryPool();
  // small -> small, small -> large, large -> large within the block,
  // large -> larger block, large -> small.
  const std::vector<int64_t> sizes = {1000,      4000,          3 * kMiB, 3 * kMiB + 10000,
                                      40 * kMiB, 40 * kMiB - 1, 2 * kMiB, 500};
  const int64_t bytes = pool->bytes_allocated();
  uint8_t* p = nullptr;
  ASSERT_TRUE(pool->Allocate(sizes[0], &p).ok());
  for (int64_t i = 0; i < sizes[0]; ++i) p[i] = static_cast<uint8_t>(i * 7);
  for (size_t k = 1; k < sizes.size(); ++k) {
    const int64_t old_size = sizes[k - 1];
    const int64_t new_size = sizes[k];
    ASSERT_TRUE(pool->Reallocate(old_size, new_size, &p).ok()) << new_size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    const int64_t kept = std::min<int64_t>(old_size, new_size);
    int64_t wrong = 0;
    for (int64_t i = 0; i < std::min<int64_t>(kept, sizes[0]); ++i) {
      wrong += p[i] != static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(wrong, 0) << old_size << " -> " << new_size;
    // Touch the whole new size: it must be addressable.
    std::memset(p + std::min<int64_t>(kept, sizes[0]), 0,
                static_cast<size_t>(new_size - std::min<int64_t>(kept, sizes[0])));
    EXPECT_EQ(pool->bytes_allocated(), bytes + new_size);
  }
  pool->Free(p, sizes.back());
  EXPECT_EQ(pool->bytes_allocated(), bytes);
  EXPECT_EQ(GetKernelMemoryStats().large_blocks_in_use, 0);
}

TEST_F(KernelMemoryTest, ChildProcessCanAllocateAfterFork) {
  // The reaper thread runs and a block is cached when the process forks: the
  // child must find the pool usable (no lock held by a thread it lacks).
  uint8_t* p = nullptr;
  ASSERT_TRUE(KernelMemoryPool()->Allocate(8 * kMiB, &p).ok());
  KernelMemoryPool()->Free(p, 8 * kMiB);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    uint8_t* q = nullptr;
    for (int i = 0; i < 3; ++i) {
      if (!KernelMemoryPool()->Allocate(8 * kMiB, &q).ok()) _exit(2);
      std::memset(q, 1, 8 * kMiB);
      KernelMemoryPool()->Free(q, 8 * kMiB);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---------------------------------------------------------------------------
// Kernels allocate from the library's pool

std::shared_ptr<arrow::ChunkedArray> Int64Column(int64_t n, int chunks) {
  arrow::ArrayVector out;
  const int64_t step = (n + chunks - 1) / chunks;
  for (int64_t off = 0; off < n; off += step) {
    arrow::Int64Builder b;
    EXPECT_TRUE(b.Reserve(std::min(step, n - off)).ok());
    for (int64_t i = off; i < std::min(n, off + step); ++i) {
      b.UnsafeAppend((i * 7919) % 1000003 - 500000);
    }
    out.push_back(b.Finish().ValueOrDie());
  }
  return std::make_shared<arrow::ChunkedArray>(out, arrow::int64());
}

TEST_F(KernelMemoryTest, RepeatedKernelCallsMapNothingNew) {
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  const int64_t n = 4 << 20;  // 32 MiB per int64 column
  auto a = Int64Column(n, 3);
  auto b = Int64Column(n, 5);
  arrow::compute::CastOptions to_double = arrow::compute::CastOptions::Safe(arrow::float64());
  RollingAggregateOptions rolling;
  struct Case {
    const char* name;
    std::function<arrow::Result<arrow::Datum>()> run;
  };
  const std::vector<Case> cases = {
      {"add", [&] { return zelk::CallFunction("add", {arrow::Datum(a), arrow::Datum(b)}); }},
      {"cast",
       [&] {
         return zelk::CallFunction("cast", std::vector<arrow::Datum>{arrow::Datum(a)}, &to_double);
       }},
      {"greater",
       [&] { return zelk::CallFunction("greater", {arrow::Datum(a), arrow::Datum(int64_t{0})}); }},
      {"rolling sum",
       [&]() -> arrow::Result<arrow::Datum> {
         ARROW_ASSIGN_OR_RAISE(auto r, RollingAggregate(a, 10, {"sum"}, &rolling));
         return arrow::Datum(r[0]);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t bytes = KernelMemoryPool()->bytes_allocated();
    {
      ZELK_ASSIGN(first, c.run());
      // The output lives in the library's pool.
      EXPECT_GE(KernelMemoryPool()->bytes_allocated() - bytes, n / 8);
    }
    // How many blocks a call holds at once depends on how its tasks
    // interleave, so the cache may still grow by a block on a later call;
    // the output itself is never mapped and faulted in again.
    for (int warm = 0; warm < 2; ++warm) ASSERT_TRUE(c.run().ok());
    const KernelMemoryStats mid = GetKernelMemoryStats();
    const int64_t f0 = MinorFaults();
    for (int again = 0; again < 3; ++again) {
      ZELK_ASSIGN(result, c.run());
      (void)result;
    }
    const int64_t faults = MinorFaults() - f0;
    const KernelMemoryStats after = GetKernelMemoryStats();
    EXPECT_LE(after.mapped_blocks - mid.mapped_blocks, 1);
    EXPECT_GE(after.reused_blocks - mid.reused_blocks, 3);
    // 32 MiB of output is 8192 pages of 4 KiB: calls that faulted it in
    // again would show that many per call.
    EXPECT_LT(faults, 4096);
  }
}

// Gathers with negative positions, sorts, repeats and scatters make their
// outputs and their large work buffers in the library's pool: Arrow's default
// pool sees at most the small requests the library's pool passes on.
TEST_F(KernelMemoryTest, GatherSortRepeatAndScatterLeaveArrowsDefaultPoolAlone) {
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  const int64_t n = 2 << 20;  // 16 MiB per int64 column
  auto a = Int64Column(n, 3);
  arrow::Int64Builder from_end, positions;
  ASSERT_TRUE(from_end.Reserve(n).ok() && positions.Reserve(n).ok());
  for (int64_t i = 0; i < n; ++i) {
    from_end.UnsafeAppend(-1 - i);
    positions.UnsafeAppend((i * 7) % n);  // 7 is prime to n: a permutation
  }
  auto reversed = std::make_shared<arrow::ChunkedArray>(from_end.Finish().ValueOrDie());
  auto permutation = std::make_shared<arrow::ChunkedArray>(positions.Finish().ValueOrDie());
  using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
  struct Case {
    const char* name;
    int64_t out_rows;
    std::function<arrow::Result<std::shared_ptr<arrow::ChunkedArray>>()> run;
  };
  const std::vector<Case> cases = {
      {"take from the end", n,
       [&]() -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
         ARROW_ASSIGN_OR_RAISE(auto r, internal::Take({a}, reversed, /*parallel=*/true,
                                                      /*check_boundary=*/true,
                                                      /*negative_from_end=*/true,
                                                      /*append_indices=*/false));
         return r[0];
       }},
      {"sort", n,
       [&]() -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
         ARROW_ASSIGN_OR_RAISE(
             auto r, SortColumns({a}, {a}, {arrow::compute::SortOrder::Ascending}, nullptr));
         return r[0];
       }},
      {"repeat", 2 * n,
       [&]() -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
         ARROW_ASSIGN_OR_RAISE(auto r, Repeat(Columns{a}, 2, nullptr));
         return r[0];
       }},
      {"scatter", n, [&] { return Scatter(a, permutation, n); }},
  };
  arrow::MemoryPool* arrow_pool = arrow::default_memory_pool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.run().ok());  // first call: one-time state (function registry, threads)
    const int64_t arrow_total = arrow_pool->total_bytes_allocated();
    const int64_t ours = KernelMemoryPool()->bytes_allocated();
    ZELK_ASSIGN(out, c.run());
    ASSERT_EQ(out->length(), c.out_rows);
    EXPECT_GE(KernelMemoryPool()->bytes_allocated() - ours, c.out_rows * 8);
    EXPECT_LT(arrow_pool->total_bytes_allocated() - arrow_total, n * 8 / 16);
  }
}

}  // namespace
}  // namespace zelk
