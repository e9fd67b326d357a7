// How much memory this process can have, and the refusal of an output that
// cannot fit in it.
//
// A kernel whose output size follows from its operands (repeat counts, for
// instance) can be asked for far more memory than exists. Mapped memory is
// only committed when it is written, so such a request may well succeed and
// then grow the process until the system kills it. Kernels that can size
// their output before allocating it ask `CheckOutputFits` first and refuse
// at once, as a MemoryError, what cannot fit.
#pragma once

#include <cstdint>
#include <string_view>

#include <arrow/status.h>

namespace zelk {

// The most bytes this process can hold: the least of the machine's physical
// memory, the address-space limit (RLIMIT_AS) and the memory limit of the
// process's control group (cgroup v1 or v2), whichever are set. Read afresh
// on every call.
int64_t MemoryCeilingBytes();

// OutOfMemory ("Unable to allocate 1.5 GiB for <what>") when `bytes` exceed
// MemoryCeilingBytes() (or are negative, an overflowed size); OK otherwise,
// without reading the limits for outputs under 64 MiB.
arrow::Status CheckOutputFits(int64_t bytes, std::string_view what);

}  // namespace zelk
