// Values that flow between kernels.
//
// The runtime is synchronous by construction: every kernel completes before it
// returns, so every async value is born available, either concrete (holding a
// payload) or an error (holding an absl::Status). There are no waiters and no
// indirect values.
//
// Payload access is checked: every payload type has a process-wide tag, and a
// read with the wrong type is refused rather than reinterpreted. Values live on
// the ordinary heap (not in a host allocator) because table values outlive the
// host context that made them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/TypeName.h"

namespace tsl {

// The empty value that orders operations with effects.
struct Chain {};

namespace internal {

// Identity of a payload type. One instance per type; compared by address.
struct TypeInfo {
  llvm::StringRef (*name)();
};

template <typename T>
llvm::StringRef TypeNameOf() {
  return llvm::getTypeName<T>();
}

template <typename T>
struct TypeTag {
  static inline const TypeInfo info{&TypeNameOf<T>};
};

// The tag of payload type T (cv-qualifiers and references stripped).
template <typename T>
inline const TypeInfo* GetTypeInfo() {
  return &TypeTag<std::remove_cv_t<std::remove_reference_t<T>>>::info;
}

// Tag of the payload of error values.
struct ErrorPayload {};

[[noreturn]] void ReportBadAccess(const TypeInfo* want, const TypeInfo* have, bool is_error);

}  // namespace internal

// Intrusively counted object: CRTP base giving AddRef/DropRef.
template <typename Derived>
class ReferenceCounted {
 public:
  ReferenceCounted() = default;
  ReferenceCounted(const ReferenceCounted&) = delete;
  ReferenceCounted& operator=(const ReferenceCounted&) = delete;

  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void DropRef() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete static_cast<const Derived*>(this);
  }
  uint32_t NumRef() const { return refs_.load(std::memory_order_acquire); }
  bool IsUnique() const { return NumRef() == 1; }

 protected:
  ~ReferenceCounted() = default;

 private:
  mutable std::atomic<uint32_t> refs_{1};
};

// Counted reference to a T that has AddRef() and DropRef().
template <typename T>
class RCReference {
 public:
  RCReference() = default;
  RCReference(std::nullptr_t) {}
  RCReference(const RCReference& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  RCReference(RCReference&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RCReference(RCReference<U>&& other) noexcept : ptr_(other.release()) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RCReference(const RCReference<U>& other) : ptr_(other.get()) {
    if (ptr_) ptr_->AddRef();
  }
  ~RCReference() {
    if (ptr_) ptr_->DropRef();
  }
  RCReference& operator=(RCReference other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives up ownership without dropping the reference.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void reset(T* p = nullptr) {
    if (ptr_) ptr_->DropRef();
    ptr_ = p;
  }
  RCReference CopyRef() const { return *this; }
  void swap(RCReference& other) noexcept { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const RCReference& a, const RCReference& b) { return a.ptr_ == b.ptr_; }
  friend bool operator!=(const RCReference& a, const RCReference& b) { return a.ptr_ != b.ptr_; }
  friend bool operator==(const RCReference& a, std::nullptr_t) { return a.ptr_ == nullptr; }
  friend bool operator!=(const RCReference& a, std::nullptr_t) { return a.ptr_ != nullptr; }

 private:
  template <typename U>
  friend RCReference<U> TakeRef(U*);
  T* ptr_ = nullptr;
};

// Adopts a pointer that already carries one reference.
template <typename T>
RCReference<T> TakeRef(T* p) {
  RCReference<T> r;
  r.ptr_ = p;
  return r;
}
// Adds a reference to a pointer someone else owns.
template <typename T>
RCReference<T> FormRef(T* p) {
  if (p) p->AddRef();
  return TakeRef(p);
}
// Creates a new counted object with one reference.
template <typename T, typename... Args>
RCReference<T> MakeRef(Args&&... args) {
  return TakeRef(new T(std::forward<Args>(args)...));
}

// A value between kernels: concrete (payload of some type) or an error.
class AsyncValue {
 public:
  enum class State : uint8_t { kConcrete, kError };

  AsyncValue(const AsyncValue&) = delete;
  AsyncValue& operator=(const AsyncValue&) = delete;
  virtual ~AsyncValue() = default;

  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void DropRef() const {
    // The sole owner needs no atomic read-modify-write.
    if (refs_.load(std::memory_order_acquire) == 1 ||
        refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }
  uint32_t NumRef() const { return refs_.load(std::memory_order_acquire); }
  bool IsUnique() const { return NumRef() == 1; }

  State state() const { return state_; }
  // Always true: values are born available.
  bool IsAvailable() const { return true; }
  bool IsUnavailable() const { return false; }
  bool IsConcrete() const { return state_ == State::kConcrete; }
  bool IsError() const { return state_ == State::kError; }

  // True when the value is concrete and its payload is a T.
  template <typename T>
  bool IsType() const {
    return type_ == internal::GetTypeInfo<T>();
  }
  // Name of the payload type ("error" for error values).
  llvm::StringRef type_name() const { return type_->name(); }
  const internal::TypeInfo* type_info() const { return type_; }

  // The payload. The type is checked: a mismatch (or an error value) stops the
  // process with a message naming both types; callers that cannot be sure of
  // the type test IsType<T>() first or use GetIfType<T>().
  template <typename T>
  T& get() {
    if (type_ != internal::GetTypeInfo<T>())
      internal::ReportBadAccess(internal::GetTypeInfo<T>(), type_, IsError());
    return *static_cast<T*>(payload_);
  }
  template <typename T>
  const T& get() const {
    return const_cast<AsyncValue*>(this)->get<T>();
  }
  template <typename T>
  T* GetIfType() {
    return type_ == internal::GetTypeInfo<T>() ? static_cast<T*>(payload_) : nullptr;
  }

  // The error of an error value. Precondition: IsError().
  const absl::Status& GetError() const;
  // The error, or null for a concrete value.
  const absl::Status* GetErrorIfPresent() const;

 protected:
  AsyncValue(State state, const internal::TypeInfo* type, void* payload)
      : state_(state), type_(type), payload_(payload) {}
  void set_payload(void* payload) { payload_ = payload; }

 private:
  mutable std::atomic<uint32_t> refs_{1};
  State state_;
  const internal::TypeInfo* type_;
  void* payload_;
};

namespace internal {

template <typename T>
class ConcreteAsyncValue final : public AsyncValue {
 public:
  template <typename... Args>
  explicit ConcreteAsyncValue(std::in_place_t, Args&&... args)
      : AsyncValue(State::kConcrete, GetTypeInfo<T>(), nullptr),
        value_(std::forward<Args>(args)...) {
    set_payload(&value_);
  }

 private:
  T value_;
};

class ErrorAsyncValue final : public AsyncValue {
 public:
  explicit ErrorAsyncValue(absl::Status status)
      : AsyncValue(State::kError, GetTypeInfo<ErrorPayload>(), nullptr),
        status_(std::move(status)) {}
  const absl::Status& status() const { return status_; }

 private:
  absl::Status status_;
};

}  // namespace internal

// Makes an error value. An OK status is replaced by an internal error, since an
// error value must carry an error.
RCReference<AsyncValue> MakeErrorAsyncValue(absl::Status status);
RCReference<AsyncValue> MakeErrorAsyncValue(std::string_view message);

// Makes a concrete value holding a T built from args.
template <typename T, typename... Args>
RCReference<AsyncValue> MakeAvailableAsyncValue(Args&&... args) {
  return TakeRef<AsyncValue>(
      new internal::ConcreteAsyncValue<T>(std::in_place, std::forward<Args>(args)...));
}

// Typed counted reference to an async value whose payload is a T (or an error).
template <typename T>
class AsyncValueRef {
 public:
  AsyncValueRef() = default;
  AsyncValueRef(std::nullptr_t) {}
  AsyncValueRef(RCReference<AsyncValue> value) : value_(std::move(value)) {}

  // Conversions to the untyped reference.
  operator RCReference<AsyncValue>() const& { return value_; }
  operator RCReference<AsyncValue>() && { return std::move(value_); }

  T& get() const { return value_->get<T>(); }
  T& operator*() const { return get(); }
  T* operator->() const { return &get(); }

  bool IsAvailable() const { return true; }
  bool IsConcrete() const { return value_->IsConcrete(); }
  bool IsError() const { return value_->IsError(); }
  const absl::Status& GetError() const { return value_->GetError(); }
  explicit operator bool() const { return static_cast<bool>(value_); }

  AsyncValue* GetAsyncValue() const { return value_.get(); }
  AsyncValue* release() { return value_.release(); }
  AsyncValueRef CopyRef() const { return AsyncValueRef(value_.CopyRef()); }
  RCReference<AsyncValue> CopyRCRef() const { return value_.CopyRef(); }
  void reset() { value_.reset(); }

 private:
  RCReference<AsyncValue> value_;
};

template <typename T, typename... Args>
AsyncValueRef<T> MakeAvailableAsyncValueRef(Args&&... args) {
  return AsyncValueRef<T>(MakeAvailableAsyncValue<T>(std::forward<Args>(args)...));
}

// An error value, typed as a T reference for convenience.
inline RCReference<AsyncValue> MakeErrorAsyncValueRef(absl::Status status) {
  return MakeErrorAsyncValue(std::move(status));
}
inline RCReference<AsyncValue> MakeErrorAsyncValueRef(std::string_view message) {
  return MakeErrorAsyncValue(message);
}

// A ready chain.
inline AsyncValueRef<Chain> MakeAvailableChain() { return MakeAvailableAsyncValueRef<Chain>(); }

}  // namespace tsl

namespace tfrt {
using ::tsl::AsyncValue;
using ::tsl::AsyncValueRef;
using ::tsl::Chain;
using ::tsl::FormRef;
using ::tsl::MakeAvailableAsyncValue;
using ::tsl::MakeAvailableAsyncValueRef;
using ::tsl::MakeAvailableChain;
using ::tsl::MakeErrorAsyncValue;
using ::tsl::MakeErrorAsyncValueRef;
using ::tsl::MakeRef;
using ::tsl::RCReference;
using ::tsl::ReferenceCounted;
using ::tsl::TakeRef;
}  // namespace tfrt
