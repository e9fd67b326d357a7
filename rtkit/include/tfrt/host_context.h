// Host context: the kernel registry, the host allocator, the work queue and the
// diagnostic handler of one execution; plus request and execution contexts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "absl/status/status.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/Support/Error.h"
#include "tfrt/async_value.h"

namespace tfrt {

class AsyncKernelFrame;
class HostContext;

// ---------------------------------------------------------------------------
// Diagnostics

// A diagnostic reported by the runtime (a kernel error, a loader failure).
struct DecodedDiagnostic {
  DecodedDiagnostic() = default;
  explicit DecodedDiagnostic(absl::Status status, std::string location = std::string())
      : status(std::move(status)), location(std::move(location)) {}
  explicit DecodedDiagnostic(std::string_view message)
      : status(absl::InternalError(absl::string_view(message.data(), message.size()))) {}

  // The message text.
  std::string_view message() const {
    auto m = status.message();
    return std::string_view(m.data(), m.size());
  }

  absl::Status status;
  // Source location of the kernel's operation when known (may be empty).
  std::string location;
};

std::ostream& operator<<(std::ostream& os, const DecodedDiagnostic& diag);

using DiagHandler = std::function<void(const DecodedDiagnostic&)>;

// ---------------------------------------------------------------------------
// Allocator and work queue

class HostAllocator {
 public:
  virtual ~HostAllocator() = default;
  virtual void* AllocateBytes(size_t size, size_t alignment) = 0;
  virtual void DeallocateBytes(void* ptr, size_t size) = 0;

  // Null (nothing allocated) when num_elements * sizeof(T) overflows.
  template <typename T>
  T* Allocate(size_t num_elements = 1) {
    if (num_elements > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(AllocateBytes(sizeof(T) * num_elements, alignof(T)));
  }
  template <typename T>
  void Deallocate(T* ptr, size_t num_elements = 1) {
    DeallocateBytes(ptr, sizeof(T) * num_elements);
  }
};

// Plain malloc-based allocator.
std::unique_ptr<HostAllocator> CreateMallocAllocator();

// A work queue. The only kind is single-threaded: tasks run on the thread that
// awaits or quiesces.
class ConcurrentWorkQueue {
 public:
  virtual ~ConcurrentWorkQueue() = default;
  virtual std::string name() const = 0;
  virtual void AddTask(std::function<void()> task) = 0;
  // Runs queued tasks until none is left.
  virtual void Quiesce() = 0;
  virtual int GetParallelismLevel() const = 0;
  virtual bool IsInWorkerThread() const = 0;
};

std::unique_ptr<ConcurrentWorkQueue> CreateSingleThreadedWorkQueue();

// ---------------------------------------------------------------------------
// Kernel registry

// A kernel entry point: reads its operands and attributes from the frame and
// fills the frame's results.
using AsyncKernelImplementation = void (*)(AsyncKernelFrame* frame);

// What a kernel declares, derived from its C++ signature by the kernel adapter.
struct KernelSignature {
  // Whether the adapter knew the signature (false for raw entry points).
  bool known = false;
  // Declared plain operands (leading frame arguments).
  int num_operands = 0;
  // True when the kernel takes the rest of the operands (RepeatedArguments or
  // the frame itself): any number of arguments from num_operands on.
  bool variadic_operands = false;
  // Declared attributes (Attribute<T>, StringAttribute), in order.
  int num_attributes = 0;
  // Results produced from the return type; -1 when the kernel fills the frame
  // itself and the count is not known.
  int num_results = 0;
  // Payload types, for checking a kernel against the operation it runs (a
  // null entry: not known). operand_types: num_operands entries, the type each
  // plain operand is stored as (null for an untyped operand); variadic_type:
  // the element type of a RepeatedArguments (null otherwise); attribute_kinds:
  // num_attributes values of tfrt::AttributeKind, the kind each attribute
  // reads (kString for a string attribute); result_types: num_results entries
  // (tsl::Chain for a chain, null for a value stored as an async value).
  const tsl::internal::TypeInfo* const* operand_types = nullptr;
  const tsl::internal::TypeInfo* variadic_type = nullptr;
  const uint8_t* attribute_kinds = nullptr;
  const tsl::internal::TypeInfo* const* result_types = nullptr;
};

// A kernel entry together with its signature (made by TFRT_KERNEL).
struct KernelEntry {
  KernelEntry() = default;
  KernelEntry(AsyncKernelImplementation fn) : fn(fn) {}
  KernelEntry(AsyncKernelImplementation fn, const KernelSignature* signature)
      : fn(fn), signature(signature) {}
  operator AsyncKernelImplementation() const { return fn; }

  AsyncKernelImplementation fn = nullptr;
  const KernelSignature* signature = nullptr;
};

class KernelRegistry {
 public:
  KernelRegistry();
  KernelRegistry(const KernelRegistry&) = delete;
  KernelRegistry& operator=(const KernelRegistry&) = delete;
  ~KernelRegistry();

  // Registers a kernel under a name. A second kernel under a registered name
  // is refused: the first stays, false is returned and the duplicate is
  // reported through the owning host context's diagnostic handler (when the
  // registry belongs to one).
  bool AddKernel(std::string_view name, KernelEntry entry);

  // The kernel of a name, or null.
  AsyncKernelImplementation GetKernel(std::string_view name) const;
  // The declared signature of a kernel; null for an unknown name. The result
  // has known == false for kernels registered as raw entry points.
  const KernelSignature* GetSignature(std::string_view name) const;

  size_t size() const;
  // Registered names, in registration order.
  std::vector<std::string_view> names() const;

 private:
  friend class HostContext;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  HostContext* host_ = nullptr;
};

// ---------------------------------------------------------------------------
// Host context

class HostContext {
 public:
  HostContext(DiagHandler diag_handler, std::unique_ptr<HostAllocator> allocator,
              std::unique_ptr<ConcurrentWorkQueue> work_queue);
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;
  ~HostContext();

  KernelRegistry* GetKernelRegistry() { return &registry_; }
  const KernelRegistry* GetKernelRegistry() const { return &registry_; }
  HostAllocator* allocator() { return allocator_.get(); }
  ConcurrentWorkQueue& work_queue() { return *work_queue_; }

  // Hands a diagnostic to the diagnostic handler.
  void EmitError(const DecodedDiagnostic& diag) const;
  const DiagHandler& diag_handler() const { return diag_handler_; }

  // Values are born available, so waiting only drains the queue.
  void Await(llvm::ArrayRef<tsl::RCReference<tsl::AsyncValue>> values);
  void Await(llvm::ArrayRef<tsl::AsyncValue*> values);
  // Returns when no work is pending.
  void Quiesce();
  // Queues work on the work queue; it runs at the next Await or Quiesce.
  void EnqueueWork(std::function<void()> work);

 private:
  DiagHandler diag_handler_;
  std::unique_ptr<HostAllocator> allocator_;
  std::unique_ptr<ConcurrentWorkQueue> work_queue_;
  KernelRegistry registry_;
};

// ---------------------------------------------------------------------------
// Resource, request and execution contexts

// Per-request store of named resources.
class ResourceContext {
 public:
  ResourceContext() = default;
  ResourceContext(const ResourceContext&) = delete;
  ResourceContext& operator=(const ResourceContext&) = delete;

  // The resource of a name and type, created from args on first use.
  template <typename T, typename... Args>
  T* GetOrCreateResource(std::string_view name, Args&&... args) {
    auto& slot = resources_[std::string(name)];
    if (!slot || slot->type != std::type_index(typeid(T))) {
      slot = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
    }
    return &static_cast<Holder<T>*>(slot.get())->value;
  }
  // The resource of a name and type, or null.
  template <typename T>
  T* GetResource(std::string_view name) const {
    auto it = resources_.find(std::string(name));
    if (it == resources_.end() || it->second->type != std::type_index(typeid(T))) return nullptr;
    return &static_cast<Holder<T>*>(it->second.get())->value;
  }

 private:
  struct HolderBase {
    explicit HolderBase(std::type_index type) : type(type) {}
    virtual ~HolderBase() = default;
    std::type_index type;
  };
  template <typename T>
  struct Holder : HolderBase {
    template <typename... Args>
    explicit Holder(Args&&... args)
        : HolderBase(std::type_index(typeid(T))), value(std::forward<Args>(args)...) {}
    T value;
  };
  std::unordered_map<std::string, std::unique_ptr<HolderBase>> resources_;
};

class RequestContext : public tsl::ReferenceCounted<RequestContext> {
 public:
  HostContext* host() const { return host_; }
  ResourceContext* resource_context() const { return resource_context_; }
  int64_t id() const { return id_; }

 private:
  friend class RequestContextBuilder;
  RequestContext(HostContext* host, ResourceContext* resource_context, int64_t id)
      : host_(host), resource_context_(resource_context), id_(id) {}
  HostContext* host_;
  ResourceContext* resource_context_;
  int64_t id_;
};

class RequestContextBuilder {
 public:
  RequestContextBuilder(HostContext* host, ResourceContext* resource_context, int64_t id = 0)
      : host_(host), resource_context_(resource_context), id_(id) {}
  // Fails when no host context was given.
  llvm::Expected<tsl::RCReference<RequestContext>> build();

 private:
  HostContext* host_;
  ResourceContext* resource_context_;
  int64_t id_;
};

// Source location of the operation being executed (none by default).
struct Location {};

class ExecutionContext {
 public:
  explicit ExecutionContext(tsl::RCReference<RequestContext> request_ctx, Location location = {})
      : request_ctx_(std::move(request_ctx)), location_(location) {}

  HostContext* host() const { return request_ctx_->host(); }
  RequestContext* request_ctx() const { return request_ctx_.get(); }
  ResourceContext* resource_context() const { return request_ctx_->resource_context(); }
  Location location() const { return location_; }

 private:
  tsl::RCReference<RequestContext> request_ctx_;
  Location location_;
};

}  // namespace tfrt
