// CPU pool policy and thread pinning. Runs in its own process: pinning is
// process-wide.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <arrow/io/interfaces.h>
#include <arrow/util/thread_pool.h>

#include "zelk/parallel.h"
#include "zelk/thread_pool.h"

namespace zelk {
namespace {

// Checks how CPU lists are counted, how the size of a core is read from sysfs, and how pool
// options turn into a capacity, pinned threads and threads started ahead of work. The pool tests
// share Arrow's process-wide CPU pool, so a capacity or pinning set by one test is still there for
// the next. Expected values come from the machine itself, through its affinity mask and sysfs, and
// the policy and pinning tests skip where no topology can be read.
TEST(CpuListTest, Table) {
  struct Case {
    std::string text;
    int count;
  };
  // The result is the number of CPUs listed, not the highest one: "0-3,8-11" gives 4 + 4 = 8 and
  // "5,7-8" gives 1 + 2 = 3. Empty text, empty items, open ranges and descending ranges all give
  // -1.
  std::vector<Case> cases = {{"0", 1},     {"0,64", 2}, {"0-1", 2}, {"0-3,8-11", 8},
                             {"5,7-8", 3}, {"", -1},    {"a", -1},  {"3-1", -1},
                             {"1,,2", -1}, {"0-", -1},  {"-1", -1}};
  for (const auto& c : cases) EXPECT_EQ(internal::CountCpuList(c.text), c.count) << c.text;
}

TEST(CpuListTest, SysfsFiles) {
  namespace fs = std::filesystem;
  // The process id keeps runs going on at the same time out of each other's directory.
  fs::path root = fs::temp_directory_path() / ("zelk_sysfs_" + std::to_string(::getpid()));
  fs::create_directories(root / "cpu0/topology");
  auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // next read, and any earlier content is replaced.
    std::ofstream(root / "cpu0/topology" / name) << text;
  };
  EXPECT_EQ(internal::get_num_core_cpus(root.string()), -1);  // no files
  write("thread_siblings_list", "0-1\n");
  EXPECT_EQ(internal::get_num_core_cpus(root.string()), 2);
  write("core_cpus_list", "0,64\n");
  EXPECT_EQ(internal::get_num_core_cpus(root.string()), 2);
  write("core_cpus_list", "");  // empty: falls back to the siblings file
  EXPECT_EQ(internal::get_num_core_cpus(root.string()), 2);
  EXPECT_EQ(internal::get_num_core_cpus_from_sysfs((root / "missing").string()), -1);
  fs::remove_all(root);
}

TEST(ChangeCpuThreadPoolTest, Policies) {
  if (internal::get_num_core_cpus() <= 0) {
    EXPECT_EQ(ChangeCpuThreadPool(nullptr).message(), "Failed to detect num_core_cpus");
    GTEST_SKIP() << "no sysfs topology";
  }
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(3).ok());
  // Null options are accepted and leave the capacity as it was.
  EXPECT_TRUE(ChangeCpuThreadPool(nullptr).ok());
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), 3);
  ThreadPoolOptions opts;
  opts.num_threads_policy = 1;
  auto st = ChangeCpuThreadPool(&opts);
  EXPECT_TRUE(st.IsNotImplemented());
  EXPECT_EQ(st.message(), "NumThreadPlicily::Auto is not implemented");
  opts.num_threads_policy = 4;
  opts.bind_policy = ThreadPoolOptions::Auto;
  st = ChangeCpuThreadPool(&opts);
  EXPECT_EQ(st.message(), "BindPolicy::Auto is not implemented");
  // The refused bind policy came with a valid thread policy, yet the capacity is still 3: a
  // refused call must not resize the pool.
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), 3);
  opts.num_threads_policy = 3;
  opts.bind_policy = ThreadPoolOptions::None;
  ASSERT_TRUE(ChangeCpuThreadPool(&opts).ok());
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(),
            static_cast<int>(std::thread::hardware_concurrency()));
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  opts.num_threads_policy = 2;
  ASSERT_TRUE(ChangeCpuThreadPool(&opts).ok());
  // Policy 2 gives one thread per allowed core: with 16 CPUs in the mask and 2 per core, the
  // capacity is 8.
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), CPU_COUNT(&set) / internal::get_num_core_cpus());
}

// Affinity of the pool threads, one reading per thread.
std::vector<std::set<int>> PoolAffinities() {
  const int P = arrow::GetCpuThreadPoolCapacity();
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::vector<std::set<int>> out;
  std::atomic<int> done{0};
  // One task is spawned per pool thread, and each holds its thread until all P have arrived.
  // Without that wait a quick thread could take two tasks and be read twice while another is
  // missed.
  for (int i = 0; i < P; ++i) {
    auto st = arrow::internal::GetCpuThreadPool()->Spawn([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
      std::set<int> cpus;
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.insert(c);
      std::unique_lock<std::mutex> lk(mu);
      out.push_back(cpus);
      ++arrived;
      cv.notify_all();
      cv.wait(lk, [&] { return arrived == P; });
      done++;
      cv.notify_all();
    });
    EXPECT_TRUE(st.ok());
  }
  std::unique_lock<std::mutex> lk(mu);
  // Waits for done rather than arrived, because tasks that have arrived still use the mutex, the
  // condition variable and the counters in this frame.
  cv.wait(lk, [&] { return done.load() == P; });
  return out;
}

TEST(ChangeCpuThreadPoolTest, PinsEachThreadOnce) {
  if (internal::get_num_core_cpus() <= 0) GTEST_SKIP() << "no sysfs topology";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  // No more threads than allowed CPUs, so that each can have one to itself.
  const int P = std::min<int>(4, static_cast<int>(cpus.size()));
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(P).ok());
  ThreadPoolOptions opts;
  opts.bind_policy = ThreadPoolOptions::HardwareThread;
  ASSERT_TRUE(ChangeCpuThreadPool(&opts).ok());
  auto aff = PoolAffinities();
  ASSERT_EQ(static_cast<int>(aff.size()), P);
  // Being a set, this exposes sharing: two threads pinned to the same CPU would leave fewer than P
  // entries.
  std::set<int> used;
  for (const auto& s : aff) {
    ASSERT_EQ(s.size(), 1u);
    used.insert(*s.begin());
  }
  // Threads k = 0..P-1 got the first P allowed CPUs, one each.
  EXPECT_EQ(used, std::set<int>(cpus.begin(), cpus.begin() + P));
}

// Threads of this process now.
int ProcessThreads() {
  // Linux lists one directory per live thread here, so the count covers the main thread and both
  // pools as well.
  int n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST(StartPoolThreadsTest, EveryThreadStartsBeforeAnyTaskAndARaisedCapacityIsMet) {
  // Asks for one thread more than the pool has now, up to 4, so that on a smaller pool there is a
  // thread left to start.
  const int capacity = std::min(4, arrow::GetCpuThreadPoolCapacity() + 1);
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity).ok());
  // This record is carried through all the calls below; it tells them how many threads were
  // already started.
  PoolThreads started;
  ASSERT_TRUE(StartPoolThreads(&started).ok());
  EXPECT_EQ(started.cpu, capacity);
  EXPECT_EQ(started.io, arrow::io::GetIOThreadPoolCapacity());
  EXPECT_TRUE(LowerToCapacitiesAndCheckStarted(&started));
  // Tasks that occupy every pool thread at once start none.
  const int before = ProcessThreads();
  // Four sleeping tasks per thread keep the whole pool busy, so a thread that was still to be
  // started would show up in the count below.
  ASSERT_TRUE(internal::ParallelFor(4 * capacity, [](int64_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return arrow::Status::OK();
              }).ok());
  EXPECT_EQ(ProcessThreads(), before);
  // A raised capacity is started by the next call, and only the new threads.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity + 2).ok());
  // The record still holds the old count, say 4 against a capacity of now 6, so the check reports
  // that threads are missing.
  EXPECT_FALSE(LowerToCapacitiesAndCheckStarted(&started));
  ASSERT_TRUE(StartPoolThreads(&started).ok());
  EXPECT_EQ(started.cpu, capacity + 2);
  EXPECT_EQ(ProcessThreads(), before + 2);
  EXPECT_TRUE(LowerToCapacitiesAndCheckStarted(&started));
  // A lowered capacity counts the threads the pool keeps.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity).ok());
  // The check also lowers the record, here from 6 to 4 in that example, to match the capacity.
  EXPECT_TRUE(LowerToCapacitiesAndCheckStarted(&started));
  EXPECT_EQ(started.cpu, capacity);
}

}  // namespace
}  // namespace zelk
