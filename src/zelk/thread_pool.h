// Size and thread pinning of Arrow's CPU thread pool.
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

// Applies the policy to Arrow's CPU pool (null: the default record). Call
// once, from a thread that is not a pool thread, while the pool is idle.
::arrow::Status ChangeCpuThreadPool(const ThreadPoolOptions* options);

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
