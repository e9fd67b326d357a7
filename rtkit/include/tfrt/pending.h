// Work a kernel started elsewhere (on a thread pool) and left running.
//
// The runtime is synchronous: a kernel's results are concrete or errors when
// it returns. A kernel that starts work which may run on while later kernels
// do (the decoding of a file, say) returns MakePendingValue(work) instead: a
// concrete value whose payload is a PendingValue. Only the executor ever
// sees one: it calls the work's Await where a kernel first reads the value,
// where the value is returned, and at the latest before the call ends, and
// from then on holds what Await gave. So several such kernels in a row have
// their work under way together.
#pragma once

#include <memory>
#include <utility>

#include "tfrt/async_value.h"

namespace tfrt {

class PendingWork {
 public:
  virtual ~PendingWork() = default;
  // Blocks until the work is done and returns its value, concrete or an
  // error (never null, never pending); it is called once, on the executor's
  // thread, never on a thread of the pool the work runs on. An exception it
  // throws counts as one of the kernel that made the work.
  virtual tsl::RCReference<tsl::AsyncValue> Await() = 0;
};

// The payload of a pending value.
struct PendingValue {
  std::shared_ptr<PendingWork> work;
};

inline tsl::RCReference<tsl::AsyncValue> MakePendingValue(std::shared_ptr<PendingWork> work) {
  return tsl::MakeAvailableAsyncValue<PendingValue>(PendingValue{std::move(work)});
}

}  // namespace tfrt
