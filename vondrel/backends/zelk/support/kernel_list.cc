// The kernels of one kernel set in the set's fixed order (see kernel_list.h).
#include "vondrel/backends/zelk/support/kernel_list.h"

#include <utility>

#include "runtime/logging.h"

namespace zelkbe {

void KernelList::Add(std::string_view name, tfrt::KernelEntry entry) {
  // The current size is the position that the new entry is about to take. When the name is already
  // present, emplace changes nothing, and returning before the push keeps index_ and entries_ in
  // step.
  if (!index_.emplace(name, entries_.size()).second) {
    problems_.push_back(std::string(name) + ": added twice");
    return;
  }
  entries_.push_back(Entry{name, entry});
}

void KernelList::RegisterInOrder(tfrt::KernelRegistry& registry,
                                 llvm::ArrayRef<std::string_view> order) {
  for (std::string_view name : order) {
    auto it = index_.find(name);
    if (it == index_.end()) {
      problems_.push_back(std::string(name) + ": listed but not added");
      continue;
    }
    Entry& e = entries_[it->second];
    if (e.registered) {
      problems_.push_back(std::string(name) + ": listed twice");
      continue;
    }
    registry.AddKernel(e.name, e.entry);
    // The mark makes a repeat in this or a later order a reported problem, and lets Finish pass
    // over the entry.
    e.registered = true;
  }
}

std::vector<std::string> KernelList::Finish(tfrt::KernelRegistry& registry, std::string_view set) {
  for (Entry& e : entries_) {
    if (e.registered) continue;
    problems_.push_back(std::string(e.name) + ": added but not listed");
    registry.AddKernel(e.name, e.entry);
    e.registered = true;
  }
  for (const std::string& problem : problems_) {
    VOND_LOG(0) << "kernel set " << set << ": " << problem << "\n";
  }
  // Moving hands the collected problems to the caller, so Finish belongs after the other calls on
  // the list.
  return std::move(problems_);
}

}  // namespace zelkbe
