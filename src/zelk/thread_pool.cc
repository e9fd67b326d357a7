// Size and thread pinning of Arrow's CPU thread pool.
#include "zelk/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <arrow/util/thread_pool.h>

#include "zelk/log.h"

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

// Pins every pool thread once: thread k (in arrival order) to the k-th
// allowed CPU (modulo their number), with bind policy 2 also to the other
// hardware thread of that core (CPU c + physical cores).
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
  struct Shared {
    std::atomic<int> arrival{0};
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    int target = 0;
    int pending = 0;  // tasks not yet finished
    std::vector<Status> results;
  };
  auto shared = std::make_shared<Shared>();
  shared->target = P;
  shared->results.resize(P);
  int submitted = 0;
  for (; submitted < P; ++submitted) {
    {
      std::lock_guard<std::mutex> lk(shared->mu);
      ++shared->pending;
    }
    Status st = pool->Spawn([shared, &allowed, bind_policy, physical, concurrency]() {
      const int k = shared->arrival.fetch_add(1);
      cpu_set_t set;
      CPU_ZERO(&set);
      const int cpu = allowed[static_cast<size_t>(k) % allowed.size()];
      if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
      if (bind_policy == ThreadPoolOptions::Core && physical > 0 && concurrency > 0) {
        const int sibling = (cpu + physical) % concurrency;
        if (sibling < CPU_SETSIZE) CPU_SET(sibling, &set);
      }
      const int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
      std::unique_lock<std::mutex> lk(shared->mu);
      shared->results[k] = rc != 0 ? Status::Invalid("set_sched_affinity failed") : Status::OK();
      // Hold this thread until every submitted task has started, so that
      // each task runs on its own pool thread.
      ++shared->arrived;
      shared->cv.notify_all();
      shared->cv.wait(lk, [&] { return shared->arrived >= shared->target; });
      --shared->pending;
      shared->cv.notify_all();
    });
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
  shared->cv.wait(lk, [&] { return shared->pending == 0; });
  for (const auto& r : shared->results) {
    if (!r.ok()) return r;
  }
  if (submitted < P) return Status::Invalid("set_sched_affinity failed: pool refused a task");
  return Status::OK();
}

}  // namespace

Status ChangeCpuThreadPool(const ThreadPoolOptions* options) {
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
    default:
      ARROW_RETURN_NOT_OK(setSchedAffinity(options->bind_policy, concurrency, core_cpus));
  }
  ZELK_LOG(3) << "ChangeCpuThreadPool" << " done\n";
  return Status::OK();
}

}  // namespace zelk
