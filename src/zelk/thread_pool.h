// Size and thread pinning of Arrow's CPU thread pool, and the start of the
// CPU and I/O pools' threads before the engine's first call.
#pragma once

#include <cstdint>
#include <string>

#include <arrow/status.h>

namespace zelk {

struct ThreadPoolOptions {
  // 0: leave the capacity; 1: Auto (not implemented); 2: one thread per
  // physical core; 3: one thread per hardware thread; other: leave.
  int32_t num_threads_policy = 0;
  // 0: no pinning; 1: Auto (not implemented); 2: pin to one physical core's
  // hardware threads; 3 or other: pin to one hardware thread.
  enum BindPolicy : int32_t { None = 0, Auto = 1, Core = 2, HardwareThread = 3 };
  BindPolicy bind_policy = None;
};

struct PoolThreads;

// Applies the policy to Arrow's CPU pool (null: the default record). A bind
// policy starts the pools' threads first (StartPoolThreads, with `*started`
// when given) and pins each CPU pool thread by a task that waits for the
// others; when those tasks cannot all run within seconds (the pool's threads
// busy with other work), the pinning is given up and refused (threads pinned
// already stay so), never waited for without end. Call once, from a thread
// that is not a pool thread and does not hold a lock that pool tasks may wait
// for (the Python interpreter lock among them).
::arrow::Status ChangeCpuThreadPool(const ThreadPoolOptions* options,
                                    PoolThreads* started = nullptr);

// The threads of Arrow's CPU and I/O pools known to run.
struct PoolThreads {
  int cpu = 0;
  int io = 0;
};

// Starts every thread of Arrow's CPU pool and of its I/O pool now. Arrow's
// pools start a thread when a task finds none idle, and a thread the system
// refuses then (a limited address space or process count) leaves the pool
// unsound: the task's submission throws, and the pool waits at its shutdown,
// at the process's exit, for a thread that never ran. With every thread
// started before the first task, no task starts one. The threads beyond the
// `*started` known to run start one at a time, each only after a thread of
// our own has started and ended with address space to spare: 128 MB for a
// pool's first thread (a pool thread may take a little more than ours), and
// for the others, under an address-space limit, three quarters of what was
// free when the call began, so that the threads take at most a quarter of it
// and the data and the process's other threads keep the rest. When the
// system grants fewer than a pool's capacity, or the limit leaves room for
// fewer, the capacity is lowered to the threads it got. The capacity is read
// again before each thread: one lowered meanwhile (pyarrow.set_cpu_count on
// another thread) ends the start at once, and a task that finds every thread
// of its pool busy with work of others for two seconds (the whole start waits
// no longer) counts the pool's threads as started. On return `*started`
// holds the threads of each pool. When a pool has no thread at all the answer is the system's
// refusal ("Resource temporarily unavailable"). Call from a thread that is not
// a pool thread and does not hold a lock that pool tasks may wait for (the
// Python interpreter lock among them); calls must not overlap.
::arrow::Status StartPoolThreads(PoolThreads* started);

// Lowers `*started` to the pools' capacities (a capacity lowered since ends
// those threads), then answers whether neither pool's capacity exceeds the
// threads started (a capacity grows when pyarrow.set_cpu_count or
// SetCpuThreadPoolCapacity raises it).
bool LowerToCapacitiesAndCheckStarted(PoolThreads* started);

namespace internal {
// Hardware threads of one physical core, or -1.
int get_num_core_cpus();
// Number of CPUs in a sysfs CPU-list file ("0,64", "0-1", "0-3,8-11"), or -1.
int get_num_core_cpus_from_sysfs(const std::string& path);
// Same as get_num_core_cpus, reading the topology files under `sysfs_root`
// (normally "/sys/devices/system/cpu").
int get_num_core_cpus(const std::string& sysfs_root);
// CPUs listed in a CPU-list text, or -1 for a malformed text.
int CountCpuList(const std::string& text);
}  // namespace internal

}  // namespace zelk
