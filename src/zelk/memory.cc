// The kernel library's memory pool: small requests on Arrow's default pool,
// large ones as mapped blocks kept in a process-wide cache for reuse and
// unmapped after a bounded idle time (see memory.h).
#include "zelk/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/compute/exec.h>
#include <arrow/status.h>

#include "zelk/forwarding_pool.h"
#include "zelk/log.h"
#include "zelk/memory_limit.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_MEMORY_ASAN 1
#endif
#endif
#ifdef ZELK_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zelk {
namespace internal {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kHugePage = int64_t{2} << 20;
// Blocks from this size up are huge-page aligned and advised.
constexpr int64_t kHugeBlockBytes = int64_t{4} << 20;
// The system's page alignment; larger alignments go to the default pool.
constexpr int64_t kPageAlignment = 4096;

// Cached blocks with capacities up to this much above a request serve it.
constexpr int64_t kReuseSlackDivisor = 4;
// Most blocks kept in the cache (each is a mapping of its own).
constexpr size_t kMaxCachedBlocks = 4096;
// Room past the most ever in use for blocks of sizes the cache does not hold
// yet: calls of one shape free and ask for blocks of varying sizes (a page
// of text, a range of a file) in an order that varies with their tasks, and
// a cache held to the peak exactly would trade blocks back and forth. A
// request takes a cached block up to a quarter larger than it, leaving a
// later request of that larger size to map one: an eighth of room was too
// little for a program of many joins (every call mapped, faulted in and
// released about 650 blocks, 1.5 GB, again).
constexpr int64_t kPeakSlackDivisor = 4;

void Poison(uint8_t* p, int64_t n) {
#ifdef ZELK_MEMORY_ASAN
  ASAN_POISON_MEMORY_REGION(p, static_cast<size_t>(n));
#else
  (void)p;
  (void)n;
#endif
}

void Unpoison(uint8_t* p, int64_t n) {
#ifdef ZELK_MEMORY_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, static_cast<size_t>(n));
#else
  (void)p;
  (void)n;
#endif
}

int64_t RoundUp(int64_t n, int64_t granule) { return (n + granule - 1) / granule * granule; }

int64_t HighestPowerOfTwoAtMost(int64_t n) {
  return int64_t{1} << (63 - __builtin_clzll(static_cast<unsigned long long>(n)));
}

// The capacity of the block that serves `size` bytes: an eighth of the power
// of two below the size as granule (at most 12.5% more), whole huge pages from
// kHugeBlockBytes up.
int64_t BlockCapacity(int64_t size) {
  int64_t granule = std::max<int64_t>(HighestPowerOfTwoAtMost(size) / 8, 16 << 10);
  if (size >= kHugeBlockBytes) granule = std::max(granule, kHugePage);
  return RoundUp(size, granule);
}

// The process's address-space limit (RLIMIT_AS), or 0 when it has none.
int64_t AddressSpaceLimit() {
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY ||
      address_space.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int64_t>::max())) {
    return 0;
  }
  return static_cast<int64_t>(address_space.rlim_cur);
}

// A quarter of the memory the process can have (physical memory, or less
// under a control-group limit); under an address-space limit a sixteenth of
// it: a cached block keeps its address space, which the process's other
// allocators (those of its threads, the interpreter's) need under the limit.
int64_t DefaultMaxCachedBytes() {
  if (const int64_t limit = AddressSpaceLimit(); limit > 0) return limit / 16;
  const int64_t ceiling = MemoryCeilingBytes();
  if (ceiling == std::numeric_limits<int64_t>::max()) return int64_t{1} << 30;  // unknown
  return ceiling / 4;
}

// A mapping of `capacity` bytes, huge-page aligned and advised when large.
uint8_t* MapBlock(int64_t capacity) {
  const bool huge = capacity >= kHugeBlockBytes;
  const int64_t length = huge ? capacity + kHugePage : capacity;
  void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(p);
  if (!huge) return base;
  const auto addr = reinterpret_cast<uintptr_t>(base);
  const uintptr_t aligned = (addr + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
  auto* start = reinterpret_cast<uint8_t*>(aligned);
  const int64_t head = static_cast<int64_t>(aligned - addr);
  const int64_t tail = length - head - capacity;
  if (head > 0) munmap(base, static_cast<size_t>(head));
  if (tail > 0) munmap(start + capacity, static_cast<size_t>(tail));
  // Advice only: where transparent huge pages are off, the block keeps 4 KiB pages.
  (void)madvise(start, static_cast<size_t>(capacity), MADV_HUGEPAGE);
  return start;
}

void UnmapBlock(uint8_t* p, int64_t capacity) {
  Unpoison(p, capacity);
  munmap(p, static_cast<size_t>(capacity));
}

struct CachedBlock {
  uint8_t* data;
  Clock::time_point freed_at;
};

class KernelPool final : public ::arrow::MemoryPool {
 public:
  explicit KernelPool(::arrow::MemoryPool* base) : base_(base) {
    max_cached_bytes_ = DefaultMaxCachedBytes();
  }

  ::arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (size < 0) return ::arrow::Status::Invalid("negative malloc size");
    if (!IsLarge(size, alignment)) {
      ARROW_RETURN_NOT_OK(base_->Allocate(size, alignment, out));
    } else {
      ARROW_ASSIGN_OR_RAISE(*out, AllocateLarge(size));
    }
    stats_.DidAllocateBytes(size);
    return ::arrow::Status::OK();
  }

  ::arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                             uint8_t** ptr) override {
    if (new_size < 0) return ::arrow::Status::Invalid("negative realloc size");
    const bool old_large = IsLarge(old_size, alignment);
    const bool new_large = IsLarge(new_size, alignment);
    if (!old_large && !new_large) {
      ARROW_RETURN_NOT_OK(base_->Reallocate(old_size, new_size, alignment, ptr));
    } else if (old_large && new_large && ResizeInPlace(*ptr, new_size)) {
      // The block's capacity holds the new size.
    } else {
      uint8_t* fresh = nullptr;
      if (new_large) {
        ARROW_ASSIGN_OR_RAISE(fresh, AllocateLarge(new_size));
      } else {
        ARROW_RETURN_NOT_OK(base_->Allocate(new_size, alignment, &fresh));
      }
      std::memcpy(fresh, *ptr, static_cast<size_t>(std::min(old_size, new_size)));
      if (old_large) {
        FreeLarge(*ptr);
      } else {
        base_->Free(*ptr, old_size, alignment);
      }
      *ptr = fresh;
    }
    stats_.DidReallocateBytes(old_size, new_size);
    return ::arrow::Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    if (IsLarge(size, alignment)) {
      FreeLarge(buffer);
    } else {
      base_->Free(buffer, size, alignment);
    }
    stats_.DidFreeBytes(size);
  }

  void ReleaseUnused() override {
    ReleaseCached();
    base_->ReleaseUnused();
  }

  int64_t bytes_allocated() const override { return stats_.bytes_allocated(); }
  int64_t max_memory() const override { return stats_.max_memory(); }
  int64_t total_bytes_allocated() const override { return stats_.total_bytes_allocated(); }
  int64_t num_allocations() const override { return stats_.num_allocations(); }
  std::string backend_name() const override { return "zelk+" + base_->backend_name(); }

  void SetOptions(const KernelMemoryOptions& options) {
    std::vector<std::pair<uint8_t*, int64_t>> drop;
    {
      std::lock_guard<std::mutex> lk(mu_);
      retention_ = options.retention;
      max_cached_bytes_ =
          options.max_cached_bytes < 0 ? DefaultMaxCachedBytes() : options.max_cached_bytes;
      TrimLocked(Clock::now(), 0, &drop);
    }
    cv_.notify_all();
    Unmap(drop);
  }

  KernelMemoryOptions GetOptions() {
    std::lock_guard<std::mutex> lk(mu_);
    KernelMemoryOptions o;
    o.retention = retention_;
    o.max_cached_bytes = max_cached_bytes_;
    return o;
  }

  KernelMemoryStats Stats() {
    std::lock_guard<std::mutex> lk(mu_);
    KernelMemoryStats s;
    s.large_bytes_in_use = in_use_bytes_;
    s.large_blocks_in_use = static_cast<int64_t>(live_.size());
    s.cached_bytes = cached_bytes_;
    s.cached_blocks = static_cast<int64_t>(cache_.size());
    s.mapped_blocks = mapped_;
    s.reused_blocks = reused_;
    s.released_blocks = released_;
    return s;
  }

  void ReleaseCached() {
    std::vector<std::pair<uint8_t*, int64_t>> drop;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (auto& [capacity, block] : cache_) drop.emplace_back(block.data, capacity);
      cache_.clear();
      cached_bytes_ = 0;
      peak_in_use_bytes_ = in_use_bytes_;
      released_ += static_cast<int64_t>(drop.size());
    }
    Unmap(drop);
  }

  // fork(): the child has no reaper thread and must find the lock free.
  void BeforeFork() { mu_.lock(); }
  void AfterForkInParent() { mu_.unlock(); }
  void AfterForkInChild() {
    reaper_started_ = false;
    // The reaper may have been waiting: the child starts with a fresh
    // condition variable (its only thread is the one that forked).
    new (&cv_) std::condition_variable();
    mu_.unlock();
  }

 private:
  static bool IsLarge(int64_t size, int64_t alignment) {
    return size >= kLargeBlockBytes && alignment <= kPageAlignment;
  }

  ::arrow::Result<uint8_t*> AllocateLarge(int64_t size) {
    const int64_t capacity = BlockCapacity(size);
    std::vector<std::pair<uint8_t*, int64_t>> drop;
    uint8_t* p = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = cache_.lower_bound(capacity);
      if (it != cache_.end() && it->first <= capacity + capacity / kReuseSlackDivisor) {
        // The most recently freed block of that capacity: its pages are the
        // likeliest to be resident and in cache.
        auto last = cache_.upper_bound(it->first);
        --last;
        p = last->second.data;
        const int64_t got = last->first;
        cached_bytes_ -= got;
        cache_.erase(last);
        live_.emplace(p, got);
        in_use_bytes_ += got;
        peak_in_use_bytes_ = std::max(peak_in_use_bytes_, in_use_bytes_);
        ++reused_;
        Unpoison(p, got);
        return p;
      }
      // A fresh mapping: make room for it under the cache's limit first,
      // then give back idle blocks (oldest first) that the mapping would
      // otherwise pile on top of (TrimToPeakLocked).
      TrimLocked(Clock::now(), capacity, &drop);
      TrimToPeakLocked(capacity, &drop);
    }
    Unmap(drop);
    p = MapBlock(capacity);
    if (p == nullptr) {
      ReleaseCached();
      p = MapBlock(capacity);
      if (p == nullptr) {
        return ::arrow::Status::OutOfMemory("malloc of size ", size, " failed");
      }
    }
    std::lock_guard<std::mutex> lk(mu_);
    live_.emplace(p, capacity);
    in_use_bytes_ += capacity;
    peak_in_use_bytes_ = std::max(peak_in_use_bytes_, in_use_bytes_);
    ++mapped_;
    return p;
  }

  bool ResizeInPlace(uint8_t* p, int64_t new_size) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = live_.find(p);
    if (it == live_.end()) return false;
    const int64_t capacity = it->second;
    // Keep the block while it holds the size and is not mostly empty.
    return new_size <= capacity && BlockCapacity(new_size) * 2 > capacity;
  }

  void FreeLarge(uint8_t* p) {
    std::vector<std::pair<uint8_t*, int64_t>> drop;
    bool start_reaper = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = live_.find(p);
      if (it == live_.end()) {
        // Not a block of this pool: a caller freed memory it did not get here.
        ZELK_LOG(0) << "KernelMemoryPool: free of an unknown block " << static_cast<void*>(p)
                    << "\n";
        std::abort();
      }
      const int64_t capacity = it->second;
      live_.erase(it);
      in_use_bytes_ -= capacity;
      const auto now = Clock::now();
      if (capacity > max_cached_bytes_ || retention_.count() <= 0) {
        drop.emplace_back(p, capacity);
        ++released_;
      } else {
        Poison(p, capacity);
        cache_.emplace(capacity, CachedBlock{p, now});
        cached_bytes_ += capacity;
        TrimLocked(now, 0, &drop);
        if (!reaper_started_ && !cache_.empty()) {
          reaper_started_ = true;
          start_reaper = true;
        }
      }
    }
    Unmap(drop);
    if (start_reaper) {
      StartReaper();
    } else {
      cv_.notify_one();
    }
  }

  // Takes out of the cache the blocks idle past the retention time, then the
  // oldest ones until `incoming` more bytes fit under the limit.
  void TrimLocked(Clock::time_point now, int64_t incoming,
                  std::vector<std::pair<uint8_t*, int64_t>>* drop) {
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (now - it->second.freed_at >= retention_) {
        drop->emplace_back(it->second.data, it->first);
        cached_bytes_ -= it->first;
        ++released_;
        it = cache_.erase(it);
      } else {
        ++it;
      }
    }
    while (!cache_.empty() &&
           (cached_bytes_ + incoming > max_cached_bytes_ || cache_.size() > kMaxCachedBlocks)) {
      DropOldestLocked(drop);
    }
  }

  // Takes the block freed longest ago out of the cache, into `drop`.
  void DropOldestLocked(std::vector<std::pair<uint8_t*, int64_t>>* drop) {
    auto oldest = cache_.begin();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.freed_at < oldest->second.freed_at) oldest = it;
    }
    drop->emplace_back(oldest->second.data, oldest->first);
    cached_bytes_ -= oldest->first;
    ++released_;
    cache_.erase(oldest);
  }

  // Takes out of the cache the oldest blocks while the bytes in use, those
  // cached and `incoming` more exceed the most ever in use at once (at
  // least what is in use with `incoming`) by more than its quarter. A call
  // whose blocks differ in size from the last one's then maps over memory
  // that one left idle instead of beside it.
  void TrimToPeakLocked(int64_t incoming, std::vector<std::pair<uint8_t*, int64_t>>* drop) {
    const int64_t ceiling = std::max(peak_in_use_bytes_, in_use_bytes_ + incoming) +
                            peak_in_use_bytes_ / kPeakSlackDivisor;
    while (!cache_.empty() && in_use_bytes_ + cached_bytes_ + incoming > ceiling) {
      DropOldestLocked(drop);
    }
  }

  static void Unmap(const std::vector<std::pair<uint8_t*, int64_t>>& blocks) {
    for (const auto& [p, capacity] : blocks) UnmapBlock(p, capacity);
  }

  void StartReaper() {
    try {
      std::thread([this] { ReaperLoop(); }).detach();
    } catch (const std::exception&) {
      // Without the thread, blocks are still released by later allocations
      // and frees (TrimLocked) and by the byte limit.
      std::lock_guard<std::mutex> lk(mu_);
      reaper_started_ = false;
    }
  }

  // Sleeps until the oldest cached block's retention ends, then unmaps every
  // block idle that long; waits for a free when the cache is empty.
  void ReaperLoop() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (cache_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto oldest = Clock::time_point::max();
      for (const auto& entry : cache_) oldest = std::min(oldest, entry.second.freed_at);
      const auto deadline = oldest + retention_;
      if (Clock::now() < deadline) {
        cv_.wait_until(lk, deadline);
        continue;
      }
      std::vector<std::pair<uint8_t*, int64_t>> drop;
      TrimLocked(Clock::now(), 0, &drop);
      lk.unlock();
      Unmap(drop);
      lk.lock();
    }
  }

  ::arrow::MemoryPool* const base_;
  ::arrow::internal::MemoryPoolStats stats_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<uint8_t*, int64_t> live_;  // live large block -> capacity
  std::multimap<int64_t, CachedBlock> cache_;   // capacity -> freed block
  int64_t in_use_bytes_ = 0;
  int64_t cached_bytes_ = 0;
  int64_t peak_in_use_bytes_ = 0;  // the most in_use_bytes_ has been
  int64_t mapped_ = 0;
  int64_t reused_ = 0;
  int64_t released_ = 0;
  std::chrono::milliseconds retention_{1000};
  int64_t max_cached_bytes_ = 0;
  bool reaper_started_ = false;
};

// The pool the library's small requests go to: Arrow's default pool, or,
// when the process's address space is limited (RLIMIT_AS), the C library's
// allocator. The default pool under pyarrow (mimalloc) reserves address
// space in large segments for each thread that allocates, which a limited
// address space shared by several calling threads cannot give; the C
// library serves a thread from the arena it already has.
::arrow::MemoryPool* SmallRequestPool() {
  return AddressSpaceLimit() > 0 ? ::arrow::system_memory_pool() : ::arrow::default_memory_pool();
}

KernelPool* Instance() {
  // Never destroyed: buffers may be freed during the process's exit.
  static KernelPool* pool = [] {
    auto* p = new KernelPool(SmallRequestPool());
    pthread_atfork([] { Instance()->BeforeFork(); }, [] { Instance()->AfterForkInParent(); },
                   [] { Instance()->AfterForkInChild(); });
    return p;
  }();
  return pool;
}

}  // namespace

::arrow::MemoryPool* KernelMemoryPool() { return Instance(); }

void CapAllocatorArenasUnderLimit() {
  const int64_t limit = AddressSpaceLimit();
  if (limit <= 0 || std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  constexpr int64_t kLimitPerArena = int64_t{512} << 20;
  const int64_t arenas = std::max<int64_t>(2, limit / kLimitPerArena);
  mallopt(M_ARENA_MAX, static_cast<int>(std::min<int64_t>(arenas, 1 << 16)));
}

::arrow::compute::ExecContext* KernelExecContext() {
  static ::arrow::compute::ExecContext context(KernelMemoryPool());
  return &context;
}

::arrow::MemoryPool* KernelPoolFor(::arrow::MemoryPool* pool) {
  if (pool == nullptr || pool == ::arrow::default_memory_pool()) return KernelMemoryPool();
  return pool;
}

namespace {

// Forwards to its base pool; a refused allocation throws std::bad_alloc.
class RaisingPool final : public ForwardingPool {
 public:
  using ForwardingPool::ForwardingPool;

  ::arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    Raise(base()->Allocate(size, alignment, out));
    return ::arrow::Status::OK();
  }
  ::arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                             uint8_t** ptr) override {
    Raise(base()->Reallocate(old_size, new_size, alignment, ptr));
    return ::arrow::Status::OK();
  }

 private:
  static void Raise(const ::arrow::Status& status) {
    if (status.ok()) return;
    // Any other failure (an invalid size) is refused the same way: the
    // callers this pool serves cannot take a failed status.
    throw std::bad_alloc();
  }
};

}  // namespace

::arrow::MemoryPool* RaisingPoolOver(::arrow::MemoryPool* base) {
  // One per base pool, never destroyed: buffers outlive their callers.
  static std::mutex mu;
  static auto* pools = new std::unordered_map<::arrow::MemoryPool*, std::unique_ptr<RaisingPool>>();
  std::lock_guard<std::mutex> lk(mu);
  auto& pool = (*pools)[base];
  if (pool == nullptr) pool = std::make_unique<RaisingPool>(base);
  return pool.get();
}

void SetKernelMemoryOptions(const KernelMemoryOptions& options) { Instance()->SetOptions(options); }

KernelMemoryOptions GetKernelMemoryOptions() { return Instance()->GetOptions(); }

KernelMemoryStats GetKernelMemoryStats() { return Instance()->Stats(); }

void ReleaseCachedKernelMemory() { Instance()->ReleaseCached(); }

}  // namespace internal
}  // namespace zelk
