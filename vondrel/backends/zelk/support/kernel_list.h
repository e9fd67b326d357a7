// The kernels of one kernel set as its families add them, and their
// registration in the set's fixed order.
//
// A family adds its kernels where they are defined:
//
//   void RegisterJoinKernels(KernelList& kernels) {
//     kernels.Add("vondrel.join", TFRT_KERNEL(join));
//   }
//
// and the set's registration function lets every family add its kernels,
// then registers them in the order that the set lists, so the registry's
// order does not depend on which family holds which kernel.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "tfrt/host_context.h"

namespace zelkbe {

class KernelList {
 public:
  // Adds the kernel `entry` under `name` (a literal); a name added twice
  // keeps the first.
  void Add(std::string_view name, tfrt::KernelEntry entry);

  // Registers the kernels named in `order`, in that order. A name that was
  // not added, or that is already registered, is a problem (see Finish).
  void RegisterInOrder(tfrt::KernelRegistry& registry, llvm::ArrayRef<std::string_view> order);

  // Registers the kernels that no order named, in the order they were added,
  // so that none is lost, and returns every problem seen: names listed but
  // not added, listed twice, added twice, or added but not listed. Each is
  // also logged at level 0 as "kernel set <set>: <name>: <problem>".
  std::vector<std::string> Finish(tfrt::KernelRegistry& registry, std::string_view set);

 private:
  struct Entry {
    std::string_view name;
    tfrt::KernelEntry entry;
    bool registered = false;
  };

  // Names are the callers' literals, which outlive the list.
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, size_t> index_;
  std::vector<std::string> problems_;
};

}  // namespace zelkbe
