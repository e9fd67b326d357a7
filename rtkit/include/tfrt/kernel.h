// Kernel frames and the kernel adapter.
//
// A kernel is a plain C++ function. TFRT_KERNEL(fn) wraps it in an entry that
// reads the frame: parameters are classified as
//   - attributes: tfrt::Attribute<T> (numeric T) and tfrt::StringAttribute,
//     taken in order from the frame's attributes;
//   - tfrt::RepeatedArguments<T>: every operand from its position to the last;
//   - AsyncKernelFrame* and const ExecutionContext&;
//   - tsl::AsyncValue*: an operand passed untyped;
//   - anything else: a plain operand, read in place as its payload type, by
//     value or by const reference (operands are shared with the caller and
//     later kernels; a non-const reference does not compile).
// Attribute types hold at most 8 bytes (wider ones do not compile).
// Before the call the adapter checks operand count, payload types, attribute
// count and kinds, and result count, and reports a precise error instead of
// calling the kernel. Frame arguments beyond the declared operands are allowed
// (a trailing input chain that the kernel does not read).
//
// The return value becomes the results: void (none), T (one), tsl::Chain (a
// ready chain), std::pair / std::tuple (one per member), llvm::Expected<X>
// (X's results, or the error reported into every result), llvm::Error (none,
// or the error), RCReference<AsyncValue> / AsyncValueRef<T> (stored as is).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"
#include "tfrt/async_value.h"
#include "tfrt/host_context.h"

namespace tfrt {

// ---------------------------------------------------------------------------
// Strings and errors

namespace internal {
using ::tsl::internal::GetTypeInfo;
using ::tsl::internal::TypeInfo;

// absl::string_view is not std::string_view in every Abseil build.
inline absl::string_view ToAbsl(std::string_view s) {
  return absl::string_view(s.data(), s.size());
}
inline std::string_view FromAbsl(absl::string_view s) {
  return std::string_view(s.data(), s.size());
}

inline void StrAppend(llvm::raw_ostream& os, std::string_view s) {
  os << llvm::StringRef(s.data(), s.size());
}
template <typename T, std::enable_if_t<std::is_same_v<T, absl::string_view> &&
                                           !std::is_same_v<T, std::string_view>,
                                       int> = 0>
void StrAppend(llvm::raw_ostream& os, const T& s) {
  os << llvm::StringRef(s.data(), s.size());
}
inline void StrAppend(llvm::raw_ostream& os, const std::string& s) { os << llvm::StringRef(s); }
inline void StrAppend(llvm::raw_ostream& os, const char* s) { os << s; }
inline void StrAppend(llvm::raw_ostream& os, llvm::StringRef s) { os << s; }
inline void StrAppend(llvm::raw_ostream& os, const llvm::Twine& s) { os << s; }
inline void StrAppend(llvm::raw_ostream& os, const llvm::Error& e) { os << e; }
inline void StrAppend(llvm::raw_ostream& os, const absl::Status& s) {
  auto m = s.message();
  os << llvm::StringRef(m.data(), m.size());
}
inline void StrAppend(llvm::raw_ostream& os, char c) { os << c; }
inline void StrAppend(llvm::raw_ostream& os, bool b) { os << (b ? "1" : "0"); }
template <typename T>
std::enable_if_t<std::is_arithmetic_v<T>> StrAppend(llvm::raw_ostream& os, T v) {
  if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>)
      os << static_cast<int64_t>(v);
    else
      os << static_cast<uint64_t>(v);
  } else {
    os << std::to_string(v);
  }
}
template <typename T>
auto StrAppend(llvm::raw_ostream& os, const T& v)
    -> std::enable_if_t<!std::is_arithmetic_v<T>, decltype(void(os << v))> {
  os << v;
}
}  // namespace internal

// Concatenates the text forms of its arguments. An llvm::Error contributes its
// message ("success" for an empty one) and is not consumed.
template <typename... Args>
std::string StrCat(const Args&... args) {
  std::string out;
  llvm::raw_string_ostream os(out);
  (internal::StrAppend(os, args), ...);
  os.flush();
  return out;
}

// An error payload carrying a tuple of values; its message is their
// concatenation.
template <typename... Args>
class TupleErrorInfo : public llvm::ErrorInfo<TupleErrorInfo<Args...>> {
 public:
  static char ID;
  explicit TupleErrorInfo(Args... args) : tuple_(std::move(args)...) {}

  void log(llvm::raw_ostream& os) const override {
    std::apply([&os](const auto&... v) { (internal::StrAppend(os, v), ...); }, tuple_);
  }
  std::error_code convertToErrorCode() const override { return llvm::inconvertibleErrorCode(); }
  template <size_t I>
  const auto& get() const {
    return std::get<I>(tuple_);
  }
  std::string message() const {
    std::string out;
    llvm::raw_string_ostream os(out);
    log(os);
    os.flush();
    return out;
  }

 private:
  std::tuple<Args...> tuple_;
};
template <typename... Args>
char TupleErrorInfo<Args...>::ID = 0;

// An llvm::Error whose message is the concatenation of the arguments.
template <typename... Args>
llvm::Error MakeStringError(const Args&... args) {
  return llvm::make_error<TupleErrorInfo<std::string>>(StrCat(args...));
}

// ---------------------------------------------------------------------------
// Attributes

// Kinds of attribute values in a program image.
enum class AttributeKind : uint8_t {
  kUnsupported = 0,
  kI1 = 1,
  kI8 = 2,
  kI16 = 3,
  kI32 = 4,
  kI64 = 5,
  kUI8 = 6,
  kUI16 = 7,
  kUI32 = 8,
  kUI64 = 9,
  kF32 = 10,
  kF64 = 11,
  kString = 12,
};
constexpr int kNumAttributeKinds = 13;

// Printed name of a kind ("i1", "i32", "ui64", "f32", "string", ...).
const char* AttributeKindName(AttributeKind kind);

// Byte width of a scalar kind in an image and in AttributeValue::bits (i1 is
// one byte); 0 for strings, unsupported entries and unknown kinds. The one
// table the loader, the writer and the kernel adapter read.
constexpr uint32_t AttributeKindWidth(AttributeKind kind) {
  constexpr uint8_t kWidths[kNumAttributeKinds] = {
      0,           // unsupported
      1,           // i1
      1, 2, 4, 8,  // i8 i16 i32 i64
      1, 2, 4, 8,  // ui8 ui16 ui32 ui64
      4, 8,        // f32 f64
      0,           // string
  };
  const auto index = static_cast<uint8_t>(kind);
  return index < kNumAttributeKinds ? kWidths[index] : 0;
}
constexpr bool IsSignedIntegerKind(AttributeKind k) {
  return k >= AttributeKind::kI8 && k <= AttributeKind::kI64;
}
constexpr bool IsUnsignedIntegerKind(AttributeKind k) {
  return k >= AttributeKind::kUI8 && k <= AttributeKind::kUI64;
}
constexpr bool IsFloatKind(AttributeKind k) {
  return k == AttributeKind::kF32 || k == AttributeKind::kF64;
}

// One attribute as a kernel frame sees it. Scalars are held in `bits`
// (little-endian, zero-extended); strings point at `size` bytes in `data`. An
// unsupported attribute keeps a description of what it was in `data`/`size`.
struct AttributeValue {
  AttributeKind kind = AttributeKind::kUnsupported;
  uint32_t size = 0;
  uint64_t bits = 0;
  const char* data = nullptr;

  std::string_view string() const { return std::string_view(data, size); }
};

namespace internal {
template <typename T>
struct AttrTraits {
  static_assert(std::is_arithmetic_v<T>,
                "tfrt::Attribute<T> takes a numeric type; use StringAttribute "
                "for strings");
  static_assert(sizeof(T) <= sizeof(uint64_t),
                "tfrt::Attribute<T> takes a type of at most 8 bytes (attribute "
                "values are held in 64 bits)");
  // The kind of T's own width and class (bool reads i1).
  static constexpr AttributeKind Own() {
    for (uint8_t i = 0; i < kNumAttributeKinds; ++i) {
      const auto k = static_cast<AttributeKind>(i);
      if (AttributeKindWidth(k) != sizeof(T)) continue;
      if (std::is_same_v<T, bool>       ? k == AttributeKind::kI1
          : std::is_floating_point_v<T> ? IsFloatKind(k)
          : std::is_signed_v<T>         ? IsSignedIntegerKind(k)
                                        : IsUnsignedIntegerKind(k)) {
        return k;
      }
    }
    return AttributeKind::kUnsupported;
  }
  static constexpr bool Accepts(AttributeKind k) {
    if (k == Own()) return k != AttributeKind::kUnsupported;
    // One-byte types also read the other one-byte kinds: a bool reads i8 and
    // ui8, an 8-bit integer reads i1.
    if constexpr (std::is_same_v<T, bool>) {
      return k == AttributeKind::kI8 || k == AttributeKind::kUI8;
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
      return k == AttributeKind::kI1;
    }
    return false;
  }
  static const char* Expected() { return AttributeKindName(Own()); }
};
}  // namespace internal

// A numeric attribute of a kernel, read by position.
template <typename T>
class Attribute {
 public:
  explicit Attribute(const AttributeValue& value) {
    if constexpr (std::is_same_v<T, bool>) {
      value_ = (value.bits & 0xff) != 0;
    } else {
      std::memcpy(&value_, &value.bits, sizeof(T));
    }
  }
  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
};

// A string attribute of a kernel; its bytes may include NUL.
class StringAttribute {
 public:
  explicit StringAttribute(const AttributeValue& value) : value_(value.string()) {}
  std::string_view get() const { return value_; }
  std::string_view operator*() const { return value_; }
  std::string str() const { return std::string(value_); }
  const char* data() const { return value_.data(); }
  size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  operator std::string_view() const { return value_; }

 private:
  std::string_view value_;
};

// ---------------------------------------------------------------------------
// Variadic operands

template <typename T>
class RepeatedArguments {
 public:
  RepeatedArguments(tsl::AsyncValue* const* args, size_t size) : args_(args), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Read-only: the values are shared with the caller and later kernels.
  const T& operator[](size_t i) const { return args_[i]->get<T>(); }
  tsl::AsyncValue* values(size_t i) const { return args_[i]; }

  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    explicit iterator(tsl::AsyncValue* const* p) : p_(p) {}
    const T& operator*() const { return (*p_)->get<T>(); }
    const T* operator->() const { return &(*p_)->get<T>(); }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++p_;
      return t;
    }
    iterator& operator--() {
      --p_;
      return *this;
    }
    iterator& operator+=(difference_type n) {
      p_ += n;
      return *this;
    }
    iterator operator+(difference_type n) const { return iterator(p_ + n); }
    difference_type operator-(const iterator& o) const { return p_ - o.p_; }
    const T& operator[](difference_type n) const { return p_[n]->get<T>(); }
    bool operator==(const iterator& o) const { return p_ == o.p_; }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }
    bool operator<(const iterator& o) const { return p_ < o.p_; }

   private:
    tsl::AsyncValue* const* p_;
  };
  iterator begin() const { return iterator(args_); }
  iterator end() const { return iterator(args_ + size_); }

 private:
  tsl::AsyncValue* const* args_;
  size_t size_;
};

// ---------------------------------------------------------------------------
// Kernel frame

class AsyncKernelFrame {
 public:
  explicit AsyncKernelFrame(const ExecutionContext& exec_ctx) : exec_ctx_(&exec_ctx) {}

  // Points the frame at one kernel's operands, attributes and result slots.
  void Reset(std::string_view kernel_name, tsl::AsyncValue* const* args, size_t num_args,
             const AttributeValue* attrs, size_t num_attrs,
             tsl::RCReference<tsl::AsyncValue>* results, size_t num_results,
             std::string_view location = {}) {
    name_ = kernel_name;
    args_ = args;
    num_args_ = num_args;
    attrs_ = attrs;
    num_attrs_ = num_attrs;
    results_ = results;
    num_results_ = num_results;
    location_ = location;
    reported_.reset();
  }

  std::string_view kernel_name() const { return name_; }
  const ExecutionContext& GetExecutionContext() const { return *exec_ctx_; }
  HostContext* GetHostContext() const { return exec_ctx_->host(); }

  // Operands, in operand order.
  size_t GetNumArgs() const { return num_args_; }
  tsl::AsyncValue* GetArgAt(size_t index) const { return args_[index]; }
  llvm::ArrayRef<tsl::AsyncValue*> GetArguments() const {
    return llvm::ArrayRef<tsl::AsyncValue*>(const_cast<tsl::AsyncValue**>(args_), num_args_);
  }

  // Attributes, in the order of their names.
  size_t GetNumAttributes() const { return num_attrs_; }
  const AttributeValue& GetAttributeAt(size_t index) const { return attrs_[index]; }
  template <typename T>
  Attribute<T> GetAttributeAt(size_t index) const {
    return Attribute<T>(attrs_[index]);
  }
  StringAttribute GetStringAttribute(size_t index) const { return StringAttribute(attrs_[index]); }

  // Result slots, in result order.
  size_t GetNumResults() const { return num_results_; }
  tsl::RCReference<tsl::AsyncValue>& GetResultAt(size_t index) const { return results_[index]; }
  // Result `index` becomes a new available value holding a T built from args;
  // a value already in the slot is released.
  template <typename T, typename... Args>
  void EmplaceResultAt(size_t index, Args&&... args) {
    results_[index] = tsl::MakeAvailableAsyncValue<T>(std::forward<Args>(args)...);
  }
  template <typename T, typename... Args>
  void EmplaceResult(Args&&... args) {
    EmplaceResultAt<T>(0, std::forward<Args>(args)...);
  }
  void SetResultAt(size_t index, tsl::RCReference<tsl::AsyncValue> value) {
    results_[index] = std::move(value);
  }

  // Builds an internal-error status from the message, hands it to the host
  // context's diagnostic handler and makes every result slot an error value
  // carrying it.
  void ReportError(std::string_view message);
  template <typename... Args>
  void ReportError(const Args&... args) {
    ReportError(std::string_view(StrCat(args...)));
  }
  // Same with a given status (an OK status becomes an internal error).
  void ReportError(absl::Status status);
  // The error value of the last ReportError since Reset, or null.
  const tsl::RCReference<tsl::AsyncValue>& reported_error() const { return reported_; }

 private:
  const ExecutionContext* exec_ctx_;
  std::string_view name_;
  tsl::AsyncValue* const* args_ = nullptr;
  size_t num_args_ = 0;
  const AttributeValue* attrs_ = nullptr;
  size_t num_attrs_ = 0;
  tsl::RCReference<tsl::AsyncValue>* results_ = nullptr;
  size_t num_results_ = 0;
  std::string_view location_;
  tsl::RCReference<tsl::AsyncValue> reported_;
};

// ---------------------------------------------------------------------------
// Result step

// How a kernel's result of type T is stored. By default as a T; a
// specialization stores it as another type built from the T (a holder that
// owes its value more care than the value's own destructor gives), and
// PayloadAccess<T> then reads the operand back out of that type.
template <typename T>
struct ResultStorage {
  using Stored = T;
};

// How a kernel's result of type T is finished before it is stored. By default
// it is stored as it is. A specialization settles, in place, a form that every
// value of T keeps between kernels (one the kernels reading it rely on), and
// may refuse the result with an error, which is then reported into every
// result slot of the kernel:
//   template <> struct tfrt::ResultFinish<TableHandle> {
//     static llvm::Error Finish(TableHandle& handle);
//   };
// Results returned as async values (RCReference, AsyncValueRef) are stored as
// they are.
template <typename T>
struct ResultFinish {
  static llvm::Error Finish(T&) { return llvm::Error::success(); }
};

namespace internal {

template <typename T>
struct ResultCount : std::integral_constant<int, 1> {};
template <>
struct ResultCount<void> : std::integral_constant<int, 0> {};
template <>
struct ResultCount<llvm::Error> : std::integral_constant<int, 0> {};
template <typename A, typename B>
struct ResultCount<std::pair<A, B>> : std::integral_constant<int, 2> {};
template <typename... T>
struct ResultCount<std::tuple<T...>> : std::integral_constant<int, sizeof...(T)> {};
template <typename T>
struct ResultCount<llvm::Expected<T>> : ResultCount<T> {};

template <typename T>
void StoreResultAt(AsyncKernelFrame* frame, size_t index, T&& value) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, tsl::RCReference<tsl::AsyncValue>>) {
    frame->SetResultAt(index, std::forward<T>(value));
  } else if constexpr (std::is_convertible_v<U, tsl::RCReference<tsl::AsyncValue>> &&
                       !std::is_same_v<U, tsl::Chain>) {
    frame->SetResultAt(index,
                       static_cast<tsl::RCReference<tsl::AsyncValue>>(std::forward<T>(value)));
  } else {
    frame->EmplaceResultAt<typename ResultStorage<U>::Stored>(index, std::forward<T>(value));
  }
}

template <typename Tuple, size_t... I>
void StoreTuple(AsyncKernelFrame* frame, Tuple&& t, std::index_sequence<I...>) {
  (StoreResultAt(frame, I, std::get<I>(std::forward<Tuple>(t))), ...);
}

// ResultFinish of one result; async values are not finished.
template <typename T>
llvm::Error FinishResult(T& value) {
  using U = std::decay_t<T>;
  if constexpr (std::is_convertible_v<U, tsl::RCReference<tsl::AsyncValue>> &&
                !std::is_same_v<U, tsl::Chain>) {
    return llvm::Error::success();
  } else {
    return ResultFinish<U>::Finish(value);
  }
}

// Finishes every result in order and stops at the first refusal, which is
// reported into every result slot (true: all finished).
template <typename... T>
bool FinishResults(AsyncKernelFrame* frame, T&... values) {
  llvm::Error error = llvm::Error::success();
  ((error ? void() : void(error = FinishResult(values))), ...);
  if (!error) return true;
  frame->ReportError(std::string_view(StrCat(error)));
  llvm::consumeError(std::move(error));
  return false;
}

}  // namespace internal

// Places a kernel's return value into the frame's results, each finished
// first (ResultFinish).
template <typename T>
void HandleReturn(AsyncKernelFrame* frame, T&& value) {
  if (!internal::FinishResults(frame, value)) return;
  internal::StoreResultAt(frame, 0, std::forward<T>(value));
}
template <typename A, typename B>
void HandleReturn(AsyncKernelFrame* frame, std::pair<A, B>&& value) {
  if (!internal::FinishResults(frame, value.first, value.second)) return;
  internal::StoreResultAt(frame, 0, std::move(value.first));
  internal::StoreResultAt(frame, 1, std::move(value.second));
}
template <typename... T>
void HandleReturn(AsyncKernelFrame* frame, std::tuple<T...>&& value) {
  const bool finished = std::apply(
      [frame](T&... members) { return internal::FinishResults(frame, members...); }, value);
  if (!finished) return;
  internal::StoreTuple(frame, std::move(value), std::index_sequence_for<T...>());
}
inline void HandleReturn(AsyncKernelFrame* frame, llvm::Error&& error) {
  if (error) {
    frame->ReportError(std::string_view(StrCat(error)));
    llvm::consumeError(std::move(error));
  }
}
template <typename T>
void HandleReturn(AsyncKernelFrame* frame, llvm::Expected<T>&& value) {
  if (value) {
    HandleReturn(frame, std::move(*value));
  } else {
    llvm::Error error = value.takeError();
    frame->ReportError(std::string_view(StrCat(error)));
    llvm::consumeError(std::move(error));
  }
}

// ---------------------------------------------------------------------------
// Kernel adapter

// How a plain operand parameter of type T is read. By default the payload must
// be a T. A specialization lets kernels take a view of another stored type, for
// example a member of a handle:
//   template <> struct tfrt::PayloadAccess<std::shared_ptr<Table>> {
//     using Stored = TableHandle;
//     static std::shared_ptr<Table>& Get(TableHandle& h) { return h.table; }
//   };
// The payload type check is made against Stored.
template <typename T>
struct PayloadAccess {
  using Stored = T;
  static T& Get(T& value) { return value; }
};

namespace internal {

enum class ParamKind {
  kOperand,
  kUntypedOperand,
  kRepeated,
  kAttribute,
  kStringAttribute,
  kFrame,
  kExecContext
};

template <typename T>
struct IsRepeated : std::false_type {};
template <typename T>
struct IsRepeated<RepeatedArguments<T>> : std::true_type {
  using Element = T;
};
template <typename T>
struct IsAttribute : std::false_type {};
template <typename T>
struct IsAttribute<Attribute<T>> : std::true_type {
  using Element = T;
};

template <typename P>
struct ParamInfo {
  using D = std::remove_cv_t<std::remove_reference_t<P>>;
  static constexpr ParamKind kind =
      std::is_same_v<D, AsyncKernelFrame*>  ? ParamKind::kFrame
      : std::is_same_v<D, ExecutionContext> ? ParamKind::kExecContext
      : std::is_same_v<D, StringAttribute>  ? ParamKind::kStringAttribute
      : IsAttribute<D>::value               ? ParamKind::kAttribute
      : IsRepeated<D>::value                ? ParamKind::kRepeated
      : std::is_same_v<D, tsl::AsyncValue*> ? ParamKind::kUntypedOperand
                                            : ParamKind::kOperand;
};

template <typename... P>
struct ParamLayout {
  static constexpr size_t N = sizeof...(P);
  static constexpr std::array<ParamKind, N> kinds = {ParamInfo<P>::kind...};

  static constexpr bool IsOperand(ParamKind k) {
    return k == ParamKind::kOperand || k == ParamKind::kUntypedOperand;
  }
  static constexpr bool IsAttr(ParamKind k) {
    return k == ParamKind::kAttribute || k == ParamKind::kStringAttribute;
  }
  // Operand index of parameter i (operands before it).
  static constexpr size_t OperandIndex(size_t i) {
    size_t n = 0;
    for (size_t k = 0; k < i; ++k) n += IsOperand(kinds[k]) ? 1 : 0;
    return n;
  }
  static constexpr size_t AttrIndex(size_t i) {
    size_t n = 0;
    for (size_t k = 0; k < i; ++k) n += IsAttr(kinds[k]) ? 1 : 0;
    return n;
  }
  static constexpr int NumOperands() { return static_cast<int>(OperandIndex(N)); }
  static constexpr int NumAttributes() { return static_cast<int>(AttrIndex(N)); }
  static constexpr bool Has(ParamKind kind) {
    for (size_t k = 0; k < N; ++k)
      if (kinds[k] == kind) return true;
    return false;
  }
  static constexpr int NumRepeated() {
    int n = 0;
    for (size_t k = 0; k < N; ++k) n += kinds[k] == ParamKind::kRepeated;
    return n;
  }
  // A RepeatedArguments must come after every plain operand.
  static constexpr bool RepeatedIsLast() {
    bool seen = false;
    for (size_t k = 0; k < N; ++k) {
      if (kinds[k] == ParamKind::kRepeated)
        seen = true;
      else if (seen && IsOperand(kinds[k]))
        return false;
    }
    return true;
  }
};

// The payload type identity of T, as a constant expression.
template <typename T>
constexpr const TypeInfo* TypeInfoOf() {
  return &::tsl::internal::TypeTag<std::remove_cv_t<std::remove_reference_t<T>>>::info;
}

// What a parameter declares: the stored type of a plain operand, the element
// type of a RepeatedArguments, the attribute kind of an attribute.
template <typename P>
struct ParamSignature {
  using D = std::remove_cv_t<std::remove_reference_t<P>>;
  static constexpr const TypeInfo* Type() {
    if constexpr (ParamInfo<P>::kind == ParamKind::kOperand) {
      return TypeInfoOf<typename PayloadAccess<D>::Stored>();
    } else if constexpr (ParamInfo<P>::kind == ParamKind::kRepeated) {
      return TypeInfoOf<typename IsRepeated<D>::Element>();
    } else {
      return nullptr;
    }
  }
  static constexpr uint8_t AttrKind() {
    if constexpr (ParamInfo<P>::kind == ParamKind::kAttribute) {
      return static_cast<uint8_t>(AttrTraits<typename IsAttribute<D>::Element>::Own());
    } else {
      return static_cast<uint8_t>(AttributeKind::kString);
    }
  }
};

// The payload types of a kernel's results, from its return type.
template <typename T>
struct ResultTypes {
  static constexpr std::array<const TypeInfo*, 1> Get() {
    if constexpr (std::is_convertible_v<T, tsl::RCReference<tsl::AsyncValue>> &&
                  !std::is_same_v<T, tsl::Chain>) {
      return {nullptr};
    } else {
      return {TypeInfoOf<typename ResultStorage<T>::Stored>()};
    }
  }
};
template <>
struct ResultTypes<void> {
  static constexpr std::array<const TypeInfo*, 0> Get() { return {}; }
};
template <>
struct ResultTypes<llvm::Error> {
  static constexpr std::array<const TypeInfo*, 0> Get() { return {}; }
};
template <typename A, typename B>
struct ResultTypes<std::pair<A, B>> {
  static constexpr std::array<const TypeInfo*, 2> Get() {
    return {ResultTypes<A>::Get()[0], ResultTypes<B>::Get()[0]};
  }
};
template <typename... T>
struct ResultTypes<std::tuple<T...>> {
  static constexpr std::array<const TypeInfo*, sizeof...(T)> Get() {
    return {ResultTypes<T>::Get()[0]...};
  }
};
template <typename T>
struct ResultTypes<llvm::Expected<T>> : ResultTypes<T> {};

// Error reports of the adapter; they never call the kernel.
void ReportTooFewOperands(AsyncKernelFrame* frame, int want, bool variadic);
void ReportOperandType(AsyncKernelFrame* frame, size_t index, const TypeInfo* want);
void ReportTooFewAttributes(AsyncKernelFrame* frame, int want);
void ReportAttributeKind(AsyncKernelFrame* frame, size_t index, const char* want);
void ReportResultCount(AsyncKernelFrame* frame, int want);

template <typename P, size_t I, typename Layout>
struct ParamReader {
  using D = std::remove_cv_t<std::remove_reference_t<P>>;
  static constexpr ParamKind kind = ParamInfo<P>::kind;
  static constexpr size_t op = Layout::OperandIndex(I);
  static constexpr size_t attr = Layout::AttrIndex(I);

  static bool Check(AsyncKernelFrame* frame) {
    if constexpr (kind == ParamKind::kOperand) {
      using S = typename PayloadAccess<D>::Stored;
      if (!frame->GetArgAt(op)->template IsType<S>()) {
        ReportOperandType(frame, op, GetTypeInfo<S>());
        return false;
      }
    } else if constexpr (kind == ParamKind::kRepeated) {
      using E = typename IsRepeated<D>::Element;
      for (size_t i = op; i < frame->GetNumArgs(); ++i) {
        if (!frame->GetArgAt(i)->template IsType<E>()) {
          ReportOperandType(frame, i, GetTypeInfo<E>());
          return false;
        }
      }
    } else if constexpr (kind == ParamKind::kAttribute) {
      using E = typename IsAttribute<D>::Element;
      if (!AttrTraits<E>::Accepts(frame->GetAttributeAt(attr).kind)) {
        ReportAttributeKind(frame, attr, AttrTraits<E>::Expected());
        return false;
      }
    } else if constexpr (kind == ParamKind::kStringAttribute) {
      if (frame->GetAttributeAt(attr).kind != AttributeKind::kString) {
        ReportAttributeKind(frame, attr, "string");
        return false;
      }
    }
    return true;
  }

  static decltype(auto) Read(AsyncKernelFrame* frame) {
    if constexpr (kind == ParamKind::kOperand) {
      using S = typename PayloadAccess<D>::Stored;
      return PayloadAccess<D>::Get(frame->GetArgAt(op)->template get<S>());
    } else if constexpr (kind == ParamKind::kUntypedOperand) {
      return frame->GetArgAt(op);
    } else if constexpr (kind == ParamKind::kRepeated) {
      return D(frame->GetArguments().data() + op, frame->GetNumArgs() - op);
    } else if constexpr (kind == ParamKind::kAttribute || kind == ParamKind::kStringAttribute) {
      return D(frame->GetAttributeAt(attr));
    } else if constexpr (kind == ParamKind::kFrame) {
      return frame;
    } else {
      return static_cast<const ExecutionContext&>(frame->GetExecutionContext());
    }
  }
};

}  // namespace internal

template <typename F, F impl_fn>
struct TfrtKernelImpl;

namespace internal {
// A plain operand may be taken by value or by const reference: the operand's
// value is shared with the caller and with later kernels, so a kernel must
// never change it in place.
template <typename P>
constexpr bool IsMutableOperand() {
  return ParamInfo<P>::kind == ParamKind::kOperand && std::is_lvalue_reference_v<P> &&
         !std::is_const_v<std::remove_reference_t<P>>;
}
}  // namespace internal

template <typename Return, typename... Args, Return (*impl_fn)(Args...)>
struct TfrtKernelImpl<Return (*)(Args...), impl_fn> {
  static_assert(!(internal::IsMutableOperand<Args>() || ...),
                "kernel operands are shared values: take them by value or by const "
                "reference, not by non-const reference");
  using Layout = internal::ParamLayout<Args...>;
  static_assert(Layout::NumRepeated() <= 1, "a kernel takes at most one RepeatedArguments");
  static_assert(Layout::RepeatedIsLast(), "RepeatedArguments must follow every plain operand");

  static constexpr bool kTakesFrame = Layout::Has(internal::ParamKind::kFrame);
  static constexpr bool kVariadic = kTakesFrame || Layout::Has(internal::ParamKind::kRepeated);
  static constexpr int kNumOperands = Layout::NumOperands();
  static constexpr int kNumAttributes = Layout::NumAttributes();
  // A kernel that takes the frame and returns nothing fills its results itself.
  static constexpr int kNumResults = (kTakesFrame && std::is_void_v<Return>)
                                         ? -1
                                         : internal::ResultCount<std::decay_t<Return>>::value;

  static constexpr std::array<const internal::TypeInfo*, sizeof...(Args) + 1> kParamTypes{
      internal::ParamSignature<Args>::Type()..., nullptr};
  static constexpr std::array<uint8_t, sizeof...(Args) + 1> kParamAttrKinds{
      internal::ParamSignature<Args>::AttrKind()..., 0};
  // The declared operands' types and the attributes' kinds, in order.
  static constexpr std::array<const internal::TypeInfo*, kNumOperands + 1> kOperandTypes = [] {
    std::array<const internal::TypeInfo*, kNumOperands + 1> out{};
    size_t n = 0;
    for (size_t i = 0; i < sizeof...(Args); ++i) {
      if (Layout::IsOperand(Layout::kinds[i])) out[n++] = kParamTypes[i];
    }
    return out;
  }();
  static constexpr const internal::TypeInfo* kVariadicType = [] {
    for (size_t i = 0; i < sizeof...(Args); ++i) {
      if (Layout::kinds[i] == internal::ParamKind::kRepeated) return kParamTypes[i];
    }
    return static_cast<const internal::TypeInfo*>(nullptr);
  }();
  static constexpr std::array<uint8_t, kNumAttributes + 1> kAttributeKinds = [] {
    std::array<uint8_t, kNumAttributes + 1> out{};
    size_t n = 0;
    for (size_t i = 0; i < sizeof...(Args); ++i) {
      if (Layout::IsAttr(Layout::kinds[i])) out[n++] = kParamAttrKinds[i];
    }
    return out;
  }();
  static constexpr auto kResultTypes = internal::ResultTypes<std::decay_t<Return>>::Get();

  static inline const KernelSignature kSignature{true,
                                                 kNumOperands,
                                                 kVariadic,
                                                 kNumAttributes,
                                                 kNumResults,
                                                 kOperandTypes.data(),
                                                 kVariadicType,
                                                 kAttributeKinds.data(),
                                                 kNumResults >= 0 ? kResultTypes.data() : nullptr};

  static void Invoke(AsyncKernelFrame* frame) {
    if (frame->GetNumArgs() < static_cast<size_t>(kNumOperands)) {
      internal::ReportTooFewOperands(frame, kNumOperands, kVariadic);
      return;
    }
    if (frame->GetNumAttributes() < static_cast<size_t>(kNumAttributes)) {
      internal::ReportTooFewAttributes(frame, kNumAttributes);
      return;
    }
    if (kNumResults >= 0 && frame->GetNumResults() != static_cast<size_t>(kNumResults)) {
      internal::ReportResultCount(frame, kNumResults);
      return;
    }
    InvokeImpl(frame, std::index_sequence_for<Args...>());
  }

  static KernelEntry Entry() { return KernelEntry(&Invoke, &kSignature); }

 private:
  template <size_t... I>
  static void InvokeImpl(AsyncKernelFrame* frame, std::index_sequence<I...>) {
    if (!(internal::ParamReader<Args, I, Layout>::Check(frame) && ...)) return;
    if constexpr (std::is_void_v<Return>) {
      impl_fn(internal::ParamReader<Args, I, Layout>::Read(frame)...);
    } else {
      HandleReturn(frame, impl_fn(internal::ParamReader<Args, I, Layout>::Read(frame)...));
    }
  }
};

}  // namespace tfrt

// The registry entry of a kernel function: registry->AddKernel(name,
// TFRT_KERNEL(fn)).
#define TFRT_KERNEL(...) ::tfrt::TfrtKernelImpl<decltype(&__VA_ARGS__), &__VA_ARGS__>::Entry()
