// The process's memory ceiling (see memory_limit.h).
#include "zelk/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace zelk {

namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
// What a control group's limit file holds when the group has no limit.
constexpr std::string_view kNoLimitText = "max";

// A limit file's number ("max", absent or unreadable: no limit).
int64_t ReadLimit(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!in || !(in >> text) || text.empty() || text == kNoLimitText) return kUnlimited;
  try {
    size_t used = 0;
    const unsigned long long value = std::stoull(text, &used);
    if (used != text.size() || value > static_cast<unsigned long long>(kUnlimited)) {
      return kUnlimited;
    }
    return static_cast<int64_t>(value);
  } catch (...) {
    return kUnlimited;
  }
}

// The memory limit of this process's control group: its own group's and
// those of the groups above it, the least of them.
int64_t ControlGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  int64_t limit = kUnlimited;
  while (std::getline(groups, line)) {
    // "<id>:<controllers>:<path>"; v2 is "0::<path>", v1 names "memory".
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root, file;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      file = "memory.max";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "memory.limit_in_bytes";
    } else {
      continue;
    }
    while (true) {
      limit = std::min(limit, ReadLimit(root + path + (path == "/" ? "" : "/") + file));
      if (path.empty() || path == "/") break;
      const size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return limit;
}

}  // namespace

int64_t MemoryCeilingBytes() {
  int64_t ceiling = kUnlimited;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) ceiling = static_cast<int64_t>(pages) * page;
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY &&
      address_space.rlim_cur < static_cast<rlim_t>(kUnlimited)) {
    ceiling = std::min(ceiling, static_cast<int64_t>(address_space.rlim_cur));
  }
  return std::min(ceiling, ControlGroupLimit());
}

arrow::Status CheckOutputFits(int64_t bytes, std::string_view what) {
  // Outputs this small fit anywhere a process runs; the limits are not read
  // for them.
  constexpr int64_t kAlwaysFits = int64_t{64} << 20;
  if (bytes >= 0 && (bytes < kAlwaysFits || bytes <= MemoryCeilingBytes())) {
    return arrow::Status::OK();
  }
  char size[32];
  std::snprintf(size, sizeof(size), "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  return arrow::Status::OutOfMemory("Unable to allocate ", bytes < 0 ? "more than 8 EiB" : size,
                                    " for ", what);
}

}  // namespace zelk
