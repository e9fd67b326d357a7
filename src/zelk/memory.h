// The kernel library's memory pool.
//
// Every buffer a kernel of the library makes (outputs and scratch alike) comes
// from KernelMemoryPool(). It sits on Arrow's default memory pool (whatever the
// host process chose: mimalloc under pyarrow's default, jemalloc, system) and
// changes how large blocks live:
//
//   - Requests below kLargeBlockBytes go to the default pool unchanged, or,
//     in a process whose address space is limited (RLIMIT_AS, read when the
//     pool is made), to the C library's allocator: the default pool under
//     pyarrow (mimalloc) reserves address space in large segments for every
//     thread that allocates, which a limited address space shared by several
//     calling threads cannot give.
//   - Larger requests get blocks mapped from the system, 2 MiB aligned and
//     marked for transparent huge pages from 4 MiB up, so that first touch
//     costs one fault per 2 MiB instead of one per 4 KiB. Nothing writes to a
//     fresh block before the kernel does: its pages are first touched by the
//     threads that write the output.
//   - A freed large block, on whichever thread it is freed, is kept in one
//     process-wide cache and handed to the next request of about its size, on
//     any thread: repeated calls reuse pages that are already faulted in.
//   - A request the cache cannot serve first gives back idle blocks, oldest
//     first, until the blocks in use, those cached and the new one together
//     stay within a quarter more than the most ever in use at once (or than
//     what is in use with the new one): calls whose blocks differ in size
//     map over the memory the last one left idle instead of beside it, so
//     what the process keeps mapped is bounded by its largest working set,
//     not by the sum of every shape it met. The quarter is room for the
//     varying sizes of one shape's blocks (pages of text, ranges of a file,
//     a request served by a cached block up to a quarter larger than it),
//     so that its repeated calls find their blocks instead of trading them.
//   - A cached block goes back to the system once it has been idle for the
//     retention time (1 s by default; a background thread unmaps it without
//     waiting for further allocations), or at once when the cache would hold
//     more than its byte limit (a quarter of the memory the process can
//     have by default: zelk/memory_limit.h; a sixteenth of an address-space
//     limit, whose room the process's other allocators need) or
//     more than 4096 blocks.
//
// Kernels get this by allocating through the foundation's helpers with a null
// pool (AllocateMutableBufferWithoutZeroPadding and friends), by passing
// KernelMemoryPool() wherever Arrow asks for a pool (builders, AllocateBuffer,
// Concatenate, ExecContext), and by calling Arrow's compute functions through
// zelk::CallFunction, which runs them on this pool (or with KernelExecContext()).
#pragma once

#include <chrono>
#include <cstdint>

#include <arrow/memory_pool.h>

namespace arrow::compute {
class ExecContext;
}  // namespace arrow::compute

namespace zelk {
namespace internal {

// Requests of at least this many bytes are served as large blocks (smaller
// ones are what general-purpose allocators keep in per-thread pages).
constexpr int64_t kLargeBlockBytes = int64_t{128} << 10;

// The library's pool (created on first use, lives for the process).
::arrow::MemoryPool* KernelMemoryPool();

// Under an address-space limit (RLIMIT_AS), caps the C library's allocator at
// one arena per 512 MB of the limit (at least 2): each arena a thread makes
// reserves 64 MB of address space, and a process of many threads (the
// program's own, the pools') otherwise gives away much of a tight limit to
// reservations rather than data. The cap is process-wide (it is the
// allocator's own setting); threads beyond it share the arenas there are.
// Nothing without a limit, or when the environment sets MALLOC_ARENA_MAX.
// Called when the host loads the library and before the pools' threads
// start.
void CapAllocatorArenasUnderLimit();

// Arrow's default execution context on the library's pool (threads on, the
// CPU pool, the default function registry): pass it to Arrow's compute
// functions where no context of the caller's is at hand. It is shared by the
// whole process: never change its settings (make an ExecContext on
// KernelMemoryPool() for other settings).
::arrow::compute::ExecContext* KernelExecContext();

// The library's pool in place of Arrow's default pool (or a null pool); any
// other pool is returned unchanged.
::arrow::MemoryPool* KernelPoolFor(::arrow::MemoryPool* pool);

// A pool over `base` whose refused allocation throws std::bad_alloc instead
// of answering a failed status, for Arrow code that ends the process on a
// failed allocation status (its CSV block parser takes its buffers with
// ValueOrDie). Give it only to code that runs on a thread whose caller
// catches: the calling thread, or a task of ParallelFor and the library's
// other batches (which keep the exception for the caller); never to work
// Arrow runs on its own pool threads. One per base, living for the process.
::arrow::MemoryPool* RaisingPoolOver(::arrow::MemoryPool* base);

struct KernelMemoryOptions {
  // How long a freed large block stays cached for reuse.
  std::chrono::milliseconds retention{1000};
  // Most bytes kept in the cache; -1 means a quarter of MemoryCeilingBytes()
  // (a sixteenth of an address-space limit).
  int64_t max_cached_bytes = -1;
};

// Applies to blocks freed from now on and re-times those already cached.
void SetKernelMemoryOptions(const KernelMemoryOptions& options);
KernelMemoryOptions GetKernelMemoryOptions();

struct KernelMemoryStats {
  int64_t large_bytes_in_use = 0;  // capacity of the live large blocks
  int64_t large_blocks_in_use = 0;
  int64_t cached_bytes = 0;  // freed large blocks kept for reuse
  int64_t cached_blocks = 0;
  int64_t mapped_blocks = 0;    // large blocks mapped from the system so far
  int64_t reused_blocks = 0;    // large requests served from the cache so far
  int64_t released_blocks = 0;  // large blocks given back to the system so far
};
KernelMemoryStats GetKernelMemoryStats();

// Gives every cached block back to the system now.
void ReleaseCachedKernelMemory();

}  // namespace internal
}  // namespace zelk
