// The binary executable format (BEF): loading a program image and running its
// functions.
//
// Image layout (all integers little-endian; every section starts and ends on
// an 8-byte boundary):
//   header   "VBEF" u32 version, u32 section count, u32 reserved
//   section  u32 id, u32 reserved, u64 body length, body, padding to 8
// Sections, each at most once, in id order: 1 strings, 2 attributes, 3 kernel
// names, 4 functions, 5 debug info (optional). See bef.cc for the bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "tfrt/async_value.h"
#include "tfrt/host_context.h"
#include "tfrt/kernel.h"

namespace tfrt {

namespace internal {

// std::allocator with a fixed minimum alignment.
template <typename T, size_t Align>
class AlignedAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, Align>;
  };
  static constexpr size_t kAlignment = Align > alignof(T) ? Align : alignof(T);

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, Align>&) noexcept {}

  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kAlignment)));
  }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t(kAlignment)); }
  template <typename U>
  bool operator==(const AlignedAllocator<U, Align>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const AlignedAllocator<U, Align>&) const noexcept {
    return false;
  }
};

}  // namespace internal

// A program image in 8-byte aligned storage.
using BefBuffer = std::vector<uint8_t, internal::AlignedAllocator<uint8_t, 8>>;

constexpr uint32_t kBefMagic = 0x46454256;  // "VBEF"
constexpr uint32_t kBefVersion = 1;

enum class BefSection : uint32_t {
  kStrings = 1,
  kAttributes = 2,
  kKernelNames = 3,
  kFunctions = 4,
  kDebugInfo = 5,
};

class BEFFile;

// One function of a loaded image.
class Function {
 public:
  std::string_view name() const { return name_; }
  size_t num_arguments() const { return num_arguments_; }
  size_t num_results() const { return result_registers_.size(); }
  size_t num_kernels() const { return kernels_.size(); }

  // Runs the kernels in program order. Each argument value is shared (one more
  // reference), each result slot receives the value of the function result.
  // A kernel with an error operand is skipped and its results share that
  // error; a kernel that leaves a result unset gets an error naming it. The
  // call is refused, before anything runs, unless there is exactly one result
  // slot per result and one non-null argument per argument: then every given
  // result slot receives the error, the host's diagnostic handler hears it,
  // and it is returned (its message begins "Number of results is smaller
  // than that of the function", "Number of results is larger than that of the
  // function", "Number of arguments does not match that of the function" or
  // "Argument <i> of the function is null"). An exception thrown by a
  // kernel does not unwind through the executor: the kernel's results become
  // errors naming it, the run goes on, and the first such exception of the
  // calling thread is kept for TakeKernelException(). A kernel may return a
  // pending value (tfrt/pending.h, work it started elsewhere): it is awaited when a
  // kernel first reads it or it is returned, and at the latest before the call
  // ends; an error it gives counts as its kernel's. Returns OK when it ran.
  absl::Status Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<tsl::AsyncValue*> arguments,
                       llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results) const;

  // Kernel names and attributes as loaded (for inspection and tests).
  std::string_view kernel_name(size_t kernel) const { return kernels_[kernel].name; }
  llvm::ArrayRef<AttributeValue> kernel_attributes(size_t kernel) const {
    return kernels_[kernel].attributes;
  }
  // The operation location of a kernel from the debug section ("" if none).
  std::string_view kernel_location(size_t kernel) const { return kernels_[kernel].location; }

 private:
  friend class BEFFile;
  friend class BefReader;
  absl::Status CheckCall(llvm::ArrayRef<tsl::AsyncValue*> arguments, size_t num_result_slots) const;
  // Spans point into the function's own arrays (words_, attributes_) and into
  // the file's strings.
  struct Kernel {
    std::string_view name;
    AsyncKernelImplementation fn = nullptr;
    llvm::ArrayRef<uint32_t> operands;
    llvm::ArrayRef<uint32_t> results;
    llvm::ArrayRef<AttributeValue> attributes;
    std::string_view location;
    // Registers last used by this kernel (and not returned): released right
    // after it, so dead values are freed early.
    llvm::ArrayRef<uint32_t> release;
  };
  std::vector<uint32_t> words_;
  std::vector<AttributeValue> attributes_;
  std::string_view name_;
  size_t num_registers_ = 0;
  size_t num_arguments_ = 0;
  std::vector<uint32_t> argument_registers_;
  std::vector<uint32_t> result_registers_;
  std::vector<Kernel> kernels_;
  size_t max_operands_ = 0;
  size_t max_results_ = 0;
};

// The first exception a kernel threw on this thread since the last call (null
// when none did); the caller rethrows it or drops it. Taking it clears it.
std::exception_ptr TakeKernelException();

// A loaded, validated program image.
class BEFFile : public tsl::ReferenceCounted<BEFFile> {
 public:
  // Validates the whole image (bounds, kinds, registers defined before use,
  // every kernel name registered) and loads it. On any fault the diagnostic
  // handler is called once with the reason and the result is empty. The image
  // is not referenced after the call. Loading takes at most a fixed multiple
  // of the image's size (strings are kept once, as views into one copy);
  // Open never throws.
  static tsl::RCReference<BEFFile> Open(llvm::ArrayRef<uint8_t> image,
                                        const KernelRegistry* registry,
                                        const DiagHandler& diag_handler,
                                        HostAllocator* allocator = nullptr);
  static tsl::RCReference<BEFFile> Open(llvm::ArrayRef<uint8_t> image,
                                        const KernelRegistry& registry,
                                        const DiagHandler& diag_handler,
                                        HostAllocator* allocator = nullptr) {
    return Open(image, &registry, diag_handler, allocator);
  }

  // The function of a name, or null.
  const Function* GetFunction(std::string_view name) const;
  size_t num_functions() const { return functions_.size(); }
  const Function* GetFunctionAt(size_t index) const { return functions_[index].get(); }
  // Bytes the loader allocated to decode the image (kept and temporary).
  size_t decoded_bytes() const { return decoded_bytes_; }

 private:
  friend class BefReader;
  std::string blob_;
  std::vector<std::string_view> strings_;
  size_t decoded_bytes_ = 0;
  std::vector<std::unique_ptr<Function>> functions_;
};

}  // namespace tfrt
