// Size and thread pinning of Arrow's CPU thread pool, and the start of the
// CPU and I/O pools' threads before the engine's first call.
#include "zelk/thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <arrow/io/interfaces.h>
#include <arrow/util/thread_pool.h>

#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelk {

using ::arrow::Status;

namespace internal {

int CountCpuList(const std::string& text) {
  // Comma-separated entries, each a CPU number or a range "a-b".
  if (text.empty()) return -1;
  int count = 0;
  std::stringstream ss(text);
  std::string entry;
  while (std::getline(ss, entry, ',')) {
    if (entry.empty()) return -1;
    size_t dash = entry.find('-');
    try {
      size_t used = 0;
      if (dash == std::string::npos) {
        long v = std::stol(entry, &used);
        if (used != entry.size() || v < 0) return -1;
        ++count;
      } else {
        std::string lo_text = entry.substr(0, dash), hi_text = entry.substr(dash + 1);
        long lo = std::stol(lo_text, &used);
        if (used != lo_text.size()) return -1;
        long hi = std::stol(hi_text, &used);
        if (used != hi_text.size() || lo < 0 || hi < lo || hi - lo > 1 << 20) return -1;
        count += static_cast<int>(hi - lo + 1);
      }
    } catch (...) {
      return -1;
    }
  }
  return count;
}

int get_num_core_cpus_from_sysfs(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) {
    ZELK_LOG(3) << "get_num_core_cpus_from_sysfs" << "Can not open: " << path << "\n";
    return -1;
  }
  std::string word;
  if (!(in >> word)) {
    ZELK_LOG(3) << "get_num_core_cpus_from_sysfs" << "Can not read: " << path << "\n";
    return -1;
  }
  return CountCpuList(word);
}

int get_num_core_cpus(const std::string& sysfs_root) {
  int n = get_num_core_cpus_from_sysfs(sysfs_root + "/cpu0/topology/core_cpus_list");
  if (n > 0) return n;
  return get_num_core_cpus_from_sysfs(sysfs_root + "/cpu0/topology/thread_siblings_list");
}

int get_num_core_cpus() { return get_num_core_cpus("/sys/devices/system/cpu"); }

}  // namespace internal

namespace {

// CPUs the process may run on, in increasing order.
std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
  }
  return cpus;
}

// How long the pinning tasks wait for each other, and the caller for them: a
// pool thread busy with work of others (pyarrow's tasks, another call's)
// delays them, and the pinning is then given up rather than waited for.
constexpr auto kPinningWait = std::chrono::seconds(10);

// Pins every pool thread once: thread k (in arrival order) to the k-th
// allowed CPU (modulo their number), with bind policy 2 also to the other
// hardware thread of that core (CPU c + physical cores). The pool's threads
// must have started (StartPoolThreads): a thread the pool started for a
// pinning task, refused by the system, would leave the pool unsound.
Status setSchedAffinity(ThreadPoolOptions::BindPolicy bind_policy, int concurrency, int core_cpus) {
  auto* pool = ::arrow::internal::GetCpuThreadPool();
  if (pool->OwnsThisThread()) {
    return Status::Invalid("ChangeCpuThreadPool must not be called from a pool thread");
  }
  const int P = ::arrow::GetCpuThreadPoolCapacity();
  const std::vector<int> allowed = AllowedCpus();
  if (allowed.empty()) return Status::Invalid("set_sched_affinity failed");
  const int physical = core_cpus > 0 ? concurrency / core_cpus : 0;
  // Everything the tasks use is theirs: a task that starts after the caller
  // gave up touches nothing of the caller's.
  struct Shared {
    std::vector<int> allowed;
    std::atomic<int> arrival{0};
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    int target = 0;
    int pending = 0;  // tasks not yet finished
    bool abandoned = false;
    std::vector<Status> results;
  };
  auto shared = std::make_shared<Shared>();
  shared->allowed = allowed;
  shared->target = P;
  shared->results.resize(P);
  int submitted = 0;
  for (; submitted < P; ++submitted) {
    {
      std::lock_guard<std::mutex> lk(shared->mu);
      ++shared->pending;
    }
    auto pin = [shared, bind_policy, physical, concurrency]() {
      {
        std::lock_guard<std::mutex> lk(shared->mu);
        if (shared->abandoned) {
          --shared->pending;
          return;
        }
      }
      const int k = shared->arrival.fetch_add(1);
      cpu_set_t set;
      CPU_ZERO(&set);
      const int cpu = shared->allowed[static_cast<size_t>(k) % shared->allowed.size()];
      if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
      if (bind_policy == ThreadPoolOptions::Core && physical > 0 && concurrency > 0) {
        const int sibling = (cpu + physical) % concurrency;
        if (sibling < CPU_SETSIZE) CPU_SET(sibling, &set);
      }
      const int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
      std::unique_lock<std::mutex> lk(shared->mu);
      if (static_cast<size_t>(k) < shared->results.size()) {
        shared->results[k] = rc != 0 ? Status::Invalid("set_sched_affinity failed") : Status::OK();
      }
      // Hold this thread until every submitted task has started, so that
      // each task runs on its own pool thread (or the wait is given up).
      ++shared->arrived;
      shared->cv.notify_all();
      shared->cv.wait_for(lk, kPinningWait,
                          [&] { return shared->arrived >= shared->target || shared->abandoned; });
      --shared->pending;
      shared->cv.notify_all();
    };
    Status st = internal::SpawnOrRefuse(pool, std::move(pin));
    if (!st.ok()) {
      std::lock_guard<std::mutex> lk(shared->mu);
      --shared->pending;
      // Release the tasks already waiting: only `submitted` will ever arrive.
      shared->target = submitted;
      shared->cv.notify_all();
      shared->results.resize(submitted);
      break;
    }
  }
  std::unique_lock<std::mutex> lk(shared->mu);
  const bool finished =
      shared->cv.wait_for(lk, 2 * kPinningWait, [&] { return shared->pending == 0; });
  if (!finished) {
    // Tasks still queued behind work of others: they end at once when they
    // start, and the pinning is refused.
    shared->abandoned = true;
    shared->cv.notify_all();
    return Status::Invalid("set_sched_affinity failed: the pool's threads stayed busy");
  }
  for (const auto& r : shared->results) {
    if (!r.ok()) return r;
  }
  if (submitted < P) return Status::Invalid("set_sched_affinity failed: pool refused a task");
  return Status::OK();
}

}  // namespace

Status ChangeCpuThreadPool(const ThreadPoolOptions* options, PoolThreads* started) {
  const int concurrency = static_cast<int>(std::thread::hardware_concurrency());
  const int core_cpus = internal::get_num_core_cpus();
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " hardware_concurrency=" << concurrency << "\n";
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " num_core_cpus=" << core_cpus << "\n";
  if (core_cpus < 0) return Status::Invalid("Failed to detect num_core_cpus");
  ZELK_LOG(3) << "ChangeCpuThreadPool"
              << " current thread pool capacity=" << ::arrow::GetCpuThreadPoolCapacity() << "\n";
  static const ThreadPoolOptions kDefault{};
  if (options == nullptr) options = &kDefault;
  ZELK_LOG(3) << "ChangeCpuThreadPool"
              << " options->num_threads_policy=" << options->num_threads_policy << "\n";
  ZELK_LOG(3) << "ChangeCpuThreadPool"
              << " options->bind_policy=" << static_cast<int32_t>(options->bind_policy) << "\n";
  // Physical cores: the CPUs this process may use, divided by the hardware
  // threads per core.
  const int allowed = static_cast<int>(AllowedCpus().size());
  const int usable = allowed > 0 ? allowed : concurrency;
  int target = 0;
  switch (options->num_threads_policy) {
    case 1:
      return Status::NotImplemented("NumThreadPlicily::Auto is not implemented");
    case 2:
      target = core_cpus > 0 ? usable / core_cpus : 0;
      break;
    case 3:
      target = concurrency;
      break;
    default:
      break;
  }
  if (target > 0 && target != ::arrow::GetCpuThreadPoolCapacity()) {
    ZELK_LOG(3) << "changeThreadPoolCapacity" << " change thread pool capacity to " << target
                << "\n";
    ARROW_RETURN_NOT_OK(::arrow::SetCpuThreadPoolCapacity(target));
  }
  switch (static_cast<int32_t>(options->bind_policy)) {
    case 0:
      break;
    case 1:
      return Status::NotImplemented("BindPolicy::Auto is not implemented");
    default: {
      // Every pool thread runs before the pinning tasks are submitted, so
      // that none of them makes the pool start a thread.
      PoolThreads threads;
      ARROW_RETURN_NOT_OK(StartPoolThreads(started != nullptr ? started : &threads));
      ARROW_RETURN_NOT_OK(setSchedAffinity(options->bind_policy, concurrency, core_cpus));
    }
  }
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " done\n";
  return Status::OK();
}

namespace {

// Address space kept free beside each thread checked by OneMoreThreadFits:
// what a pool thread may take beyond our own check thread (a fresh
// allocation arena maps 128 MB for a moment), and room for the data.
constexpr size_t kSpareAddressSpace = size_t{128} << 20;

// The address space this process may still map: its RLIMIT_AS less what is
// mapped now; SIZE_MAX without a limit.
size_t AddressSpaceLeft() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<size_t>::max();
  }
  size_t pages = 0;
  std::ifstream statm("/proc/self/statm");
  if (!(statm >> pages)) return std::numeric_limits<size_t>::max();
  const size_t mapped = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > mapped ? static_cast<size_t>(limit.rlim_cur) - mapped : 0;
}

// The address space to keep free beside the threads beyond each pool's
// first: under a limit, three quarters of what is free before any starts,
// so that the threads (a stack and an allocation arena each, about 72 MB)
// take at most a quarter of it and the calls' data and the process's other
// threads keep the rest; at least kSpareAddressSpace.
size_t SpareBesideMoreThreads(size_t left) {
  if (left == std::numeric_limits<size_t>::max()) return kSpareAddressSpace;
  return std::max(kSpareAddressSpace, left - left / 4);
}

// Whether a thread like a pool's can start now with `spare` bytes of address
// space to spare: that much is reserved, a thread of our own starts,
// allocates once (a thread's first allocation gets an arena of the C
// library's, kept when the thread ends and taken by the next thread that
// starts) and ends, and the reserve is released. The stack and the arena it
// had are what the next thread started takes. The first refusal's message
// goes to `refusal`.
bool OneMoreThreadFits(size_t spare, std::string* refusal) {
  void* reserve =
      mmap(nullptr, spare, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserve == MAP_FAILED) {
    if (refusal->empty()) *refusal = std::strerror(EAGAIN);
    return false;
  }
  bool started = true;
  try {
    std::thread probe([] {
      void* volatile block = std::malloc(64);
      std::free(block);
    });
    probe.join();
  } catch (const std::exception& e) {
    if (refusal->empty()) *refusal = e.what();
    started = false;
  }
  munmap(reserve, spare);
  return started;
}

// A thread's first use of a loaded library's thread-local data allocates
// that library's block of it, and a refusal then ends the process ("cannot
// allocate memory for thread-local data"). Every pool thread takes the
// library's block as it starts, while the start keeps room beside it.
thread_local volatile int thread_data_taken = 0;

// How long the start of the pools' threads waits, in all, for its tasks to
// reach a thread. A task queued while every thread of the pool is busy with
// work of others (pyarrow's tasks, another call's) waits for one to finish;
// Arrow's pool starts a thread for a queued task whenever it has fewer than
// its capacity, so such a wait means the pool has all its threads already.
constexpr auto kStartWait = std::chrono::seconds(2);
// How often a wait for a task looks at the pool's capacity again.
constexpr auto kCapacityCheck = std::chrono::milliseconds(5);

// Tasks of one pool that hold their threads until released, so that each
// task submitted starts a thread of its own. Only these tasks wait, each on
// a thread of its own, and they wait for the release alone: a task that
// reaches a thread after its caller gave up on it returns at once.
class HeldTasks {
 public:
  explicit HeldTasks(::arrow::internal::Executor* pool)
      : pool_(pool), shared_(std::make_shared<Shared>()) {}
  HeldTasks(const HeldTasks&) = delete;
  HeldTasks& operator=(const HeldTasks&) = delete;
  ~HeldTasks() { Release(); }

  Status Add() {
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      ++shared_->added;
    }
    Status st = internal::SpawnOrRefuse(pool_, [shared = shared_]() {
      // The thread's first allocation takes its arena now: the one the
      // check thread left, before the next check starts a thread.
      void* volatile block = std::malloc(64);
      std::free(block);
      thread_data_taken = 1;
      std::unique_lock<std::mutex> lk(shared->mu);
      ++shared->started;
      shared->cv.notify_all();
      shared->cv.wait(lk, [&] { return shared->released; });
    });
    if (!st.ok()) {
      std::lock_guard<std::mutex> lk(shared_->mu);
      --shared_->added;
    }
    return st;
  }

  // How the last wait for the tasks added ended.
  enum class Wait { kStarted, kCapacityLowered, kTimedOut };

  // Waits until every task added holds a thread, or the pool's capacity
  // drops below the tasks added (lowered meanwhile, by pyarrow.set_cpu_count
  // for one: the last cannot start before the others are released), or
  // `deadline` passes.
  Wait WaitStarted(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(shared_->mu);
    while (shared_->started < shared_->added) {
      if (pool_->GetCapacity() < shared_->added) return Wait::kCapacityLowered;
      if (std::chrono::steady_clock::now() >= deadline) return Wait::kTimedOut;
      shared_->cv.wait_for(lk, kCapacityCheck);
    }
    return Wait::kStarted;
  }

  // Lets every task go, those still queued included (they return when they
  // start); waits for none.
  void Release() {
    std::lock_guard<std::mutex> lk(shared_->mu);
    shared_->released = true;
    shared_->cv.notify_all();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int added = 0;
    int started = 0;
  };
  ::arrow::internal::Executor* pool_;
  std::shared_ptr<Shared> shared_;
};

// One pool while its threads start: `*started` threads run, `held` of them
// hold one of the tasks that keep them busy while the others start.
struct StartingPool {
  ::arrow::internal::Executor* pool;
  Status (*set_capacity)(int);
  const char* name;
  int* started;
  HeldTasks tasks;
  int held = 0;
  // The system refused a thread (or the address space left no room for
  // one): the capacity is lowered to the threads started.
  bool refused = false;
};

// Starts `p`'s threads beyond those running, up to `most` in all, one at a
// time while OneMoreThreadFits (the pool's first thread with
// kSpareAddressSpace to spare, the others with `spare`), each by a held task
// (the running threads first take one each, so that every new task starts a
// thread). The capacity is read again before each thread: one lowered
// meanwhile ends the start. A task that does not reach a thread by
// `deadline` finds every thread of the pool busy: the pool has them all. A
// submission refused all the same is returned.
Status StartThreadsOf(StartingPool& p, int most, size_t spare,
                      std::chrono::steady_clock::time_point deadline, std::string* refusal) {
  *p.started = std::min(*p.started, p.pool->GetCapacity());
  for (; p.held < *p.started; ++p.held) ARROW_RETURN_NOT_OK(p.tasks.Add());
  while (*p.started < std::min(p.pool->GetCapacity(), most)) {
    if (!OneMoreThreadFits(*p.started == 0 ? kSpareAddressSpace : spare, refusal)) {
      p.refused = true;
      break;
    }
    ARROW_RETURN_NOT_OK(p.tasks.Add());
    ++p.held;
    const HeldTasks::Wait wait = p.tasks.WaitStarted(deadline);
    if (wait == HeldTasks::Wait::kCapacityLowered) break;
    if (wait == HeldTasks::Wait::kTimedOut) {
      *p.started = std::max(*p.started, p.pool->GetCapacity());
      break;
    }
    ++*p.started;
  }
  return Status::OK();
}

// Lowers `p`'s capacity to the threads it has, when the system refused it
// more and it has some.
Status SettleCapacity(const StartingPool& p) {
  const int capacity = p.pool->GetCapacity();
  ZELK_LOG(3) << "StartPoolThreads " << p.name << " " << *p.started << " of " << capacity << "\n";
  if (p.refused && *p.started > 0 && *p.started < capacity) return p.set_capacity(*p.started);
  return Status::OK();
}

}  // namespace

Status StartPoolThreads(PoolThreads* started) {
  // The pools' threads share the allocator's arenas under a limit set
  // since the library was loaded, too.
  internal::CapAllocatorArenasUnderLimit();
  ::arrow::internal::Executor* cpu_pool = ::arrow::internal::GetCpuThreadPool();
  ::arrow::internal::Executor* io_pool = ::arrow::io::default_io_context().executor();
  if (cpu_pool->OwnsThisThread() || io_pool->OwnsThisThread()) {
    return Status::Invalid("StartPoolThreads must not be called from a pool thread");
  }
  if (LowerToCapacitiesAndCheckStarted(started)) return Status::OK();
  StartingPool cpu{cpu_pool, &::arrow::SetCpuThreadPoolCapacity, "cpu", &started->cpu,
                   HeldTasks(cpu_pool)};
  StartingPool io{io_pool, &::arrow::io::SetIOThreadPoolCapacity, "io", &started->io,
                  HeldTasks(io_pool)};
  std::string refusal;
  const size_t spare = SpareBesideMoreThreads(AddressSpaceLeft());
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  // One I/O thread first, then the CPU pool's, then the I/O pool's others:
  // under a limit each pool gets a thread before the CPU pool takes the rest.
  constexpr int kAll = std::numeric_limits<int>::max();
  ARROW_RETURN_NOT_OK(StartThreadsOf(io, 1, spare, deadline, &refusal));
  ARROW_RETURN_NOT_OK(StartThreadsOf(cpu, kAll, spare, deadline, &refusal));
  ARROW_RETURN_NOT_OK(StartThreadsOf(io, kAll, spare, deadline, &refusal));
  cpu.tasks.Release();
  io.tasks.Release();
  ARROW_RETURN_NOT_OK(SettleCapacity(cpu));
  ARROW_RETURN_NOT_OK(SettleCapacity(io));
  if (started->cpu == 0 || started->io == 0) {
    return Status::UnknownError(refusal.empty() ? "Resource temporarily unavailable" : refusal);
  }
  return Status::OK();
}

bool LowerToCapacitiesAndCheckStarted(PoolThreads* started) {
  // A lowered capacity ends threads: they count no more.
  const int cpu = ::arrow::GetCpuThreadPoolCapacity();
  const int io = ::arrow::io::GetIOThreadPoolCapacity();
  const bool all = cpu <= started->cpu && io <= started->io;
  started->cpu = std::min(started->cpu, cpu);
  started->io = std::min(started->io, io);
  return all;
}

}  // namespace zelk
