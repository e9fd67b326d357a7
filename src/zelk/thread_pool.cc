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
Status setSchedAffinity(ThreadPoolOptions::BindPolicy bind_policy, int concurrency,
                        int core_cpus) {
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
      shared->cv.wait_for(lk, kPinningWait, [&] {
        return shared->arrived >= shared->target || shared->abandoned;
      });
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
  const bool finished = shared->cv.wait_for(lk, 2 * kPinningWait,
                                            [&] { return shared->pending == 0; });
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
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " current thread pool capacity="
              << ::arrow::GetCpuThreadPoolCapacity() << "\n";
  static const ThreadPoolOptions kDefault{};
  if (options == nullptr) options = &kDefault;
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " options->num_threads_policy="
              << options->num_threads_policy << "\n";
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " options->bind_policy="
              << static_cast<int32_t>(options->bind_policy) << "\n";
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
  void* reserve = mmap(nullptr, spare, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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

// Tasks that hold their pool threads until released, so that each task
// submitted starts a thread of its own (or a few seconds have passed, should
// tasks of others occupy the pool). Only these tasks wait, each on a thread
// of its own, so none waits for a task that cannot start.
class HeldTasks {
 public:
  HeldTasks() : shared_(std::make_shared<Shared>()) {}
  ~HeldTasks() { ReleaseAndWait(); }

  Status Add(::arrow::internal::Executor* pool) {
    {
      std::lock_guard<std::mutex> lk(shared_->mu);
      ++shared_->pending;
    }
    Status st = internal::SpawnOrRefuse(pool, [shared = shared_]() {
      // The thread's first allocation takes its arena now: the one the
      // check thread left, before the next check starts a thread.
      void* volatile block = std::malloc(64);
      std::free(block);
      std::unique_lock<std::mutex> lk(shared->mu);
      ++shared->started;
      shared->cv.notify_all();
      shared->cv.wait_for(lk, std::chrono::seconds(5), [&] { return shared->released; });
      --shared->pending;
      shared->cv.notify_all();
    });
    std::lock_guard<std::mutex> lk(shared_->mu);
    if (!st.ok()) {
      --shared_->pending;
    } else {
      ++shared_->added;
    }
    return st;
  }

  // Waits (a few seconds at most) until every task added has started.
  void WaitStarted() {
    std::unique_lock<std::mutex> lk(shared_->mu);
    shared_->cv.wait_for(lk, std::chrono::seconds(5),
                         [&] { return shared_->started >= shared_->added; });
  }

  void ReleaseAndWait() {
    std::unique_lock<std::mutex> lk(shared_->mu);
    shared_->released = true;
    shared_->cv.notify_all();
    shared_->cv.wait(lk, [&] { return shared_->pending == 0; });
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int pending = 0;
    int added = 0;
    int started = 0;
  };
  std::shared_ptr<Shared> shared_;
};

// One pool while its threads start: `*started` threads run, `held` of them
// hold one of the tasks that keep them busy while the others start.
struct StartingPool {
  ::arrow::internal::Executor* pool;
  Status (*set_capacity)(int);
  const char* name;
  int* started;
  int held = 0;
};

// Starts `p`'s threads beyond those running, up to `most` in all, one at a
// time while OneMoreThreadFits (the pool's first thread with
// kSpareAddressSpace to spare, the others with `spare`), each by a held task
// (the running threads first take one each, so that every new task starts a
// thread). A submission refused all the same is returned.
Status StartThreadsOf(StartingPool& p, int most, size_t spare, HeldTasks* held,
                      std::string* refusal) {
  const int capacity = p.pool->GetCapacity();
  *p.started = std::min(*p.started, capacity);
  for (; p.held < *p.started; ++p.held) ARROW_RETURN_NOT_OK(held->Add(p.pool));
  const int target = std::min(capacity, most);
  while (*p.started < target &&
         OneMoreThreadFits(*p.started == 0 ? kSpareAddressSpace : spare, refusal)) {
    ARROW_RETURN_NOT_OK(held->Add(p.pool));
    held->WaitStarted();
    ++*p.started;
    ++p.held;
  }
  return Status::OK();
}

// Lowers `p`'s capacity to the threads it has, when it has any.
Status SettleCapacity(const StartingPool& p) {
  const int capacity = p.pool->GetCapacity();
  ZELK_LOG(3) << "StartPoolThreads " << p.name << " " << *p.started << " of " << capacity
              << "\n";
  if (*p.started > 0 && *p.started < capacity) return p.set_capacity(*p.started);
  return Status::OK();
}

}  // namespace

Status StartPoolThreads(PoolThreads* started) {
  StartingPool cpu{::arrow::internal::GetCpuThreadPool(), &::arrow::SetCpuThreadPoolCapacity,
                   "cpu", &started->cpu};
  StartingPool io{::arrow::io::default_io_context().executor(),
                  &::arrow::io::SetIOThreadPoolCapacity, "io", &started->io};
  if (cpu.pool->OwnsThisThread() || io.pool->OwnsThisThread()) {
    return Status::Invalid("StartPoolThreads must not be called from a pool thread");
  }
  if (LowerToCapacitiesAndCheckStarted(started)) return Status::OK();
  std::string refusal;
  const size_t spare = SpareBesideMoreThreads(AddressSpaceLeft());
  HeldTasks held;
  // One I/O thread first, then the CPU pool's, then the I/O pool's others:
  // under a limit each pool gets a thread before the CPU pool takes the rest.
  constexpr int kAll = std::numeric_limits<int>::max();
  ARROW_RETURN_NOT_OK(StartThreadsOf(io, 1, spare, &held, &refusal));
  ARROW_RETURN_NOT_OK(StartThreadsOf(cpu, kAll, spare, &held, &refusal));
  ARROW_RETURN_NOT_OK(StartThreadsOf(io, kAll, spare, &held, &refusal));
  held.ReleaseAndWait();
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
