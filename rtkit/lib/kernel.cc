/*
 * Turns kernel failures into error results and readable messages. The helpers in the internal
 * namespace each describe one mismatch between a kernel and its call, in operands, attributes or
 * results, and pass the text to the frame. The frame sends a diagnostic to the host, if there is
 * one, and puts a single error value in all result slots, so users of any result see the failure.
 */
#include "tfrt/kernel.h"

namespace tfrt {

const char* AttributeKindName(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::kUnsupported:
      return "unsupported";
    case AttributeKind::kI1:
      return "i1";
    case AttributeKind::kI8:
      return "i8";
    case AttributeKind::kI16:
      return "i16";
    case AttributeKind::kI32:
      return "i32";
    case AttributeKind::kI64:
      return "i64";
    case AttributeKind::kUI8:
      return "ui8";
    case AttributeKind::kUI16:
      return "ui16";
    case AttributeKind::kUI32:
      return "ui32";
    case AttributeKind::kUI64:
      return "ui64";
    case AttributeKind::kF32:
      return "f32";
    case AttributeKind::kF64:
      return "f64";
    case AttributeKind::kString:
      return "string";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from a raw byte.
  return "unknown";
}

void AsyncKernelFrame::ReportError(std::string_view message) {
  ReportError(absl::InternalError(internal::ToAbsl(message)));
}

void AsyncKernelFrame::ReportError(absl::Status status) {
  // An error value needs a non-OK status, so an OK one is replaced by an internal error.
  if (status.ok()) status = absl::InternalError("error reported with an OK status");
  if (HostContext* host = GetHostContext()) {
    host->EmitError(DecodedDiagnostic(status, std::string(location_)));
  }
  // The status is moved only now because the diagnostic above copies it. All results share this
  // one value, replacing anything the kernel had already stored; with no results, reported_ alone
  // keeps the error.
  reported_ = tsl::MakeErrorAsyncValue(std::move(status));
  for (size_t i = 0; i < num_results_; ++i) results_[i] = reported_;
}

namespace internal {
namespace {
std::string KernelPrefix(AsyncKernelFrame* frame) {
  return StrCat("Kernel '", frame->kernel_name(), "': ");
}
}  // namespace

// With want 1, variadic set and no arguments, the text after the prefix reads "expected at least 1
// operand, got 0".
void ReportTooFewOperands(AsyncKernelFrame* frame, int want, bool variadic) {
  frame->ReportError(KernelPrefix(frame), "expected ", variadic ? "at least " : "", want,
                     " operand", want == 1 ? "" : "s", ", got ", frame->GetNumArgs());
}

void ReportOperandType(AsyncKernelFrame* frame, size_t index, const TypeInfo* want) {
  tsl::AsyncValue* arg = frame->GetArgAt(index);
  // A failed operand is reported with its own message, since the original cause says more than a
  // type mismatch would.
  if (arg->IsError()) {
    frame->ReportError(KernelPrefix(frame), "operand ", index,
                       " is an error: ", arg->GetError().message());
    return;
  }
  frame->ReportError(KernelPrefix(frame), "operand ", index, " holds ", arg->type_name(),
                     ", expected ", want->name());
}

void ReportTooFewAttributes(AsyncKernelFrame* frame, int want) {
  frame->ReportError(KernelPrefix(frame), "expected ", want, " attribute", want == 1 ? "" : "s",
                     ", got ", frame->GetNumAttributes());
}

void ReportAttributeKind(AsyncKernelFrame* frame, size_t index, const char* want) {
  const AttributeValue& attr = frame->GetAttributeAt(index);
  // An unsupported attribute carries a string, which is quoted here because the kind name alone
  // would not tell what was found.
  if (attr.kind == AttributeKind::kUnsupported) {
    frame->ReportError(KernelPrefix(frame), "attribute ", index, " has an unsupported kind (",
                       attr.string(), "), expected ", want);
    return;
  }
  frame->ReportError(KernelPrefix(frame), "attribute ", index, " is ", AttributeKindName(attr.kind),
                     ", expected ", want);
}

void ReportResultCount(AsyncKernelFrame* frame, int want) {
  frame->ReportError(KernelPrefix(frame), "returns ", want, " result", want == 1 ? "" : "s",
                     ", the operation has ", frame->GetNumResults());
}

}  // namespace internal
}  // namespace tfrt
