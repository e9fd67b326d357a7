/*
 * Provides the host side of kernel execution: default memory and task services, a table of kernels
 * by name, and the context that ties them together. The context fills in a default for a missing
 * allocator or queue and links itself to its registry, which reports duplicate names through the
 * context's diagnostic handler. Work handed to the default queue only runs when something drains
 * it, which waiting, quiescing and destroying the context all do.
 */
#include "tfrt/host_context.h"

#include <cstdlib>
#include <deque>
#include <limits>

#include "absl/container/flat_hash_map.h"

namespace tfrt {

std::ostream& operator<<(std::ostream& os, const DecodedDiagnostic& diag) {
  if (!diag.location.empty()) os << diag.location << ": ";
  return os << diag.message();
}

// ---------------------------------------------------------------------------
// Allocator and work queue

namespace {

class MallocAllocator final : public HostAllocator {
 public:
  // Null when the alignment is not a power of two or the size, rounded up to
  // it, does not fit in size_t.
  void* AllocateBytes(size_t size, size_t alignment) override {
    // Raising small alignments first also turns 0 into a valid one, so the power-of-two test below
    // never sees zero.
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    if (size > std::numeric_limits<size_t>::max() - (alignment - 1)) return nullptr;
    // aligned_alloc is given a multiple of the alignment: size 20 at alignment 16 becomes 32. The
    // check above keeps the addition from wrapping. Size 0 asks for one alignment unit, so null
    // still means failure.
    size = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, size == 0 ? alignment : size);
  }
  void DeallocateBytes(void* ptr, size_t) override { std::free(ptr); }
};

// Runs tasks in the order added, on whichever thread calls Quiesce. The deque has no lock.
class SingleThreadedWorkQueue final : public ConcurrentWorkQueue {
 public:
  std::string name() const override { return "single-threaded"; }
  void AddTask(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  void Quiesce() override {
    while (!tasks_.empty()) {
      // The task leaves the queue before it runs, because it may add tasks or call Quiesce itself.
      // Tasks it adds are run by this same loop.
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }
  int GetParallelismLevel() const override { return 1; }
  bool IsInWorkerThread() const override { return true; }

 private:
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::unique_ptr<HostAllocator> CreateMallocAllocator() {
  return std::make_unique<MallocAllocator>();
}

std::unique_ptr<ConcurrentWorkQueue> CreateSingleThreadedWorkQueue() {
  return std::make_unique<SingleThreadedWorkQueue>();
}

// ---------------------------------------------------------------------------
// Kernel registry

struct KernelRegistry::Impl {
  struct Entry {
    std::string name;
    AsyncKernelImplementation fn;
    KernelSignature signature;
  };
  std::deque<Entry> entries;  // stable addresses, registration order
  absl::flat_hash_map<std::string_view, const Entry*> index;
};

KernelRegistry::KernelRegistry() : impl_(std::make_unique<Impl>()) {}
KernelRegistry::~KernelRegistry() = default;

size_t KernelRegistry::size() const { return impl_->entries.size(); }

bool KernelRegistry::AddKernel(std::string_view name, KernelEntry entry) {
  // The first registration of a name wins; a duplicate leaves the table unchanged and returns
  // false, with a diagnostic only if a host is attached.
  if (impl_->index.contains(name)) {
    if (host_ != nullptr) {
      host_->EmitError(
          DecodedDiagnostic(absl::AlreadyExistsError("Duplicate kernel: " + std::string(name))));
    }
    return false;
  }
  Impl::Entry& e = impl_->entries.emplace_back();
  e.name = std::string(name);
  e.fn = entry.fn;
  if (entry.signature != nullptr) e.signature = *entry.signature;
  // The key views the entry's own string, not the caller's, which may not outlive this call.
  // Appending to a deque does not move its elements, so both key and pointer stay valid.
  impl_->index.emplace(std::string_view(e.name), &e);
  return true;
}

AsyncKernelImplementation KernelRegistry::GetKernel(std::string_view name) const {
  auto it = impl_->index.find(name);
  return it == impl_->index.end() ? nullptr : it->second->fn;
}

// Null means the name is not registered. A kernel added without a signature yields a
// default-constructed one instead.
const KernelSignature* KernelRegistry::GetSignature(std::string_view name) const {
  auto it = impl_->index.find(name);
  return it == impl_->index.end() ? nullptr : &it->second->signature;
}

// Lists names in registration order. The views point into the registry's entries and must not
// outlive it.
std::vector<std::string_view> KernelRegistry::names() const {
  std::vector<std::string_view> out;
  out.reserve(impl_->entries.size());
  for (const Impl::Entry& e : impl_->entries) out.push_back(e.name);
  return out;
}

// ---------------------------------------------------------------------------
// Host context

HostContext::HostContext(DiagHandler diag_handler, std::unique_ptr<HostAllocator> allocator,
                         std::unique_ptr<ConcurrentWorkQueue> work_queue)
    : diag_handler_(std::move(diag_handler)),
      allocator_(std::move(allocator)),
      work_queue_(std::move(work_queue)) {
  if (!allocator_) allocator_ = CreateMallocAllocator();
  if (!work_queue_) work_queue_ = CreateSingleThreadedWorkQueue();
  registry_.host_ = this;
}

// Draining in the destructor body lets pending tasks run while the context's members still exist.
HostContext::~HostContext() { work_queue_->Quiesce(); }

void HostContext::EmitError(const DecodedDiagnostic& diag) const {
  if (diag_handler_) diag_handler_(diag);
}

// Does not look at the listed values: the whole queue is drained, including unrelated tasks.
void HostContext::Await(llvm::ArrayRef<tsl::RCReference<tsl::AsyncValue>>) {
  work_queue_->Quiesce();
}

void HostContext::Await(llvm::ArrayRef<tsl::AsyncValue*>) { work_queue_->Quiesce(); }

void HostContext::Quiesce() { work_queue_->Quiesce(); }

void HostContext::EnqueueWork(std::function<void()> work) { work_queue_->AddTask(std::move(work)); }

// ---------------------------------------------------------------------------
// Request contexts

llvm::Expected<tsl::RCReference<RequestContext>> RequestContextBuilder::build() {
  if (host_ == nullptr) {
    return llvm::createStringError(llvm::inconvertibleErrorCode(),
                                   "RequestContext needs a host context");
  }
  // TakeRef adopts the reference the new object starts with, without adding another.
  return tsl::TakeRef(new RequestContext(host_, resource_context_, id_));
}

}  // namespace tfrt
