// BEF loading and execution.
//
// Section bodies (u32/u64 little-endian):
//   strings     u32 count, u32 0, count x {u32 offset, u32 length}, bytes
//   attributes  u32 count, u32 0, count x {u8 kind, u8[3] 0, u32 size, u64 payload}
//               scalars: payload = value zero-extended, size = byte width
//               (i1: one byte, 0 or 1); string: payload = string index, size =
//               its length; unsupported: payload = string index of a
//               description, size = its length
//   kernel names u32 count, u32 0, count x u32 string index
//   functions   u32 count, u32 0, then per function the u32 words
//               name, registers, arguments, results, kernels,
//               argument registers..., result registers...,
//               per kernel: kernel name index, operands, results, attributes,
//               operand registers..., result registers..., attribute indices...
//   debug info  u32 count, u32 0, count x {u32 function, u32 kernel,
//               u32 location string, u32 0}
#include "tfrt/bef.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "absl/container/flat_hash_set.h"
#include "tfrt/logging.h"
#include "tfrt/pending.h"
#include "tfrt/tracing.h"

namespace tfrt {

// ---------------------------------------------------------------------------
// Loader

class BefReader {
 public:
  BefReader(llvm::ArrayRef<uint8_t> image, const KernelRegistry* registry)
      : image_(image),
        registry_(registry),
        budget_(kDecodedBytesPerImageByte * image.size() + kDecodedBytesBase) {}

  // Fills `file`; returns the reason of the first fault found, or nullopt.
  std::optional<std::string> Read(BEFFile* file);

  // Bytes allocated for decoding so far (kept or temporary).
  size_t decoded_bytes() const { return decoded_; }

  // Every table the loader builds holds a bounded number of bytes per image
  // byte (views into one copy of the strings, fixed-size entries per index);
  // the budget makes the bound explicit, so that no image, however its
  // entries overlap, can make loading take more than a few times its size.
  static constexpr size_t kDecodedBytesPerImageByte = 16;
  static constexpr size_t kDecodedBytesBase = 4096;

 private:
  // Counts `bytes` against the budget before they are allocated.
  bool Charge(size_t count, size_t size) {
    if (size != 0 && count > (budget_ - decoded_) / size) return false;
    decoded_ += count * size;
    return true;
  }

  // A bounded little-endian cursor over one section body.
  struct Cursor {
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
    size_t remaining() const { return size - pos; }
    bool U32(uint32_t* v) {
      if (remaining() < 4) return false;
      uint32_t r = 0;
      for (int i = 0; i < 4; ++i) r |= uint32_t{p[pos + i]} << (8 * i);
      *v = r;
      pos += 4;
      return true;
    }
    bool U64(uint64_t* v) {
      if (remaining() < 8) return false;
      uint64_t r = 0;
      for (int i = 0; i < 8; ++i) r |= uint64_t{p[pos + i]} << (8 * i);
      *v = r;
      pos += 8;
      return true;
    }
  };

  std::optional<std::string> ReadStrings(Cursor c, BEFFile* file);
  std::optional<std::string> ReadAttributes(Cursor c, const BEFFile* file);
  std::optional<std::string> ReadKernelNames(Cursor c, const BEFFile* file);
  std::optional<std::string> ReadFunctions(Cursor c, BEFFile* file);
  std::optional<std::string> ReadDebugInfo(Cursor c, BEFFile* file);

  llvm::ArrayRef<uint8_t> image_;
  const KernelRegistry* registry_;
  std::vector<AttributeValue> attributes_;
  struct KernelName {
    std::string_view name;
    AsyncKernelImplementation fn;
  };
  std::vector<KernelName> kernel_names_;
  size_t budget_;
  size_t decoded_ = 0;
};

namespace {
std::string Bad(std::string_view what) { return StrCat("Invalid BEF file: ", what); }
std::string TooLarge() { return Bad("decoded size exceeds the bound set by the image size"); }

}  // namespace

std::optional<std::string> BefReader::Read(BEFFile* file) {
  Cursor c{image_.data(), image_.size()};
  uint32_t magic = 0, version = 0, count = 0, reserved = 0;
  if (!c.U32(&magic) || !c.U32(&version) || !c.U32(&count) || !c.U32(&reserved))
    return Bad("truncated header");
  if (magic != kBefMagic) return Bad("bad magic number");
  if (version != kBefVersion) return Bad(StrCat("unsupported version ", version));
  if (reserved != 0) return Bad("reserved header field is not zero");
  if (reinterpret_cast<uintptr_t>(image_.data()) % 8 != 0)
    return Bad("image is not 8-byte aligned");

  std::optional<Cursor> bodies[6];
  uint32_t last_id = 0;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t id = 0, zero = 0;
    uint64_t length = 0;
    if (!c.U32(&id) || !c.U32(&zero) || !c.U64(&length)) return Bad("truncated section header");
    if (id < 1 || id > 5) return Bad(StrCat("unknown section ", id));
    if (id <= last_id) return Bad("sections out of order or repeated");
    if (zero != 0) return Bad("reserved section field is not zero");
    if (length > c.remaining()) return Bad("section extends past the end");
    bodies[id] = Cursor{c.p + c.pos, static_cast<size_t>(length)};
    c.pos += length;
    size_t padded = (c.pos + 7) / 8 * 8;
    if (padded > c.size) return Bad("section padding extends past the end");
    for (; c.pos < padded; ++c.pos)
      if (c.p[c.pos] != 0) return Bad("section padding is not zero");
    last_id = id;
  }
  if (c.pos != c.size) return Bad("trailing bytes after the last section");
  for (int id = 1; id <= 4; ++id)
    if (!bodies[id]) return Bad(StrCat("missing section ", id));

  if (auto e = ReadStrings(*bodies[1], file)) return e;
  if (auto e = ReadAttributes(*bodies[2], file)) return e;
  if (auto e = ReadKernelNames(*bodies[3], file)) return e;
  if (auto e = ReadFunctions(*bodies[4], file)) return e;
  if (bodies[5])
    if (auto e = ReadDebugInfo(*bodies[5], file)) return e;
  return std::nullopt;
}

std::optional<std::string> BefReader::ReadStrings(Cursor c, BEFFile* file) {
  uint32_t count = 0, zero = 0;
  if (!c.U32(&count) || !c.U32(&zero) || zero != 0) return Bad("bad string table");
  if (count > c.remaining() / 8) return Bad("string table count too large");
  size_t blob_start = c.pos + size_t{count} * 8;
  size_t blob_size = c.size - blob_start;
  // One copy of the bytes; entries are views into it (entries may overlap).
  if (!Charge(blob_size, 1) || !Charge(count, sizeof(std::string_view))) return TooLarge();
  file->blob_.assign(reinterpret_cast<const char*>(c.p + blob_start), blob_size);
  file->strings_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0, length = 0;
    c.U32(&offset);
    c.U32(&length);
    if (uint64_t{offset} + length > blob_size) return Bad("string out of bounds");
    file->strings_.emplace_back(file->blob_.data() + offset, length);
  }
  return std::nullopt;
}

std::optional<std::string> BefReader::ReadAttributes(Cursor c, const BEFFile* file) {
  uint32_t count = 0, zero = 0;
  if (!c.U32(&count) || !c.U32(&zero) || zero != 0) return Bad("bad attribute table");
  if (c.remaining() != size_t{count} * 16) return Bad("attribute table size mismatch");
  if (!Charge(count, sizeof(AttributeValue))) return TooLarge();
  attributes_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = c.p + c.pos;
    uint8_t kind_byte = e[0];
    if (e[1] != 0 || e[2] != 0 || e[3] != 0) return Bad("attribute padding is not zero");
    c.pos += 4;
    uint32_t size = 0;
    uint64_t payload = 0;
    c.U32(&size);
    c.U64(&payload);
    if (kind_byte >= kNumAttributeKinds) return Bad(StrCat("unknown attribute kind ", kind_byte));
    AttributeValue v;
    v.kind = static_cast<AttributeKind>(kind_byte);
    v.size = size;
    if (v.kind == AttributeKind::kString || v.kind == AttributeKind::kUnsupported) {
      if (payload >= file->strings_.size()) return Bad("attribute string out of range");
      std::string_view s = file->strings_[payload];
      if (s.size() != size) return Bad("attribute string length mismatch");
      v.data = s.data();
    } else {
      uint32_t width = AttributeKindWidth(v.kind);
      if (size != width) return Bad("attribute size does not match its kind");
      if (width < 8 && (payload >> (8 * width)) != 0)
        return Bad("attribute value exceeds its width");
      if (v.kind == AttributeKind::kI1 && payload > 1) return Bad("i1 attribute is not 0 or 1");
      v.bits = payload;
    }
    attributes_.push_back(v);
  }
  return std::nullopt;
}

std::optional<std::string> BefReader::ReadKernelNames(Cursor c, const BEFFile* file) {
  uint32_t count = 0, zero = 0;
  if (!c.U32(&count) || !c.U32(&zero) || zero != 0) return Bad("bad kernel name table");
  if (c.remaining() != size_t{count} * 4) return Bad("kernel name table size mismatch");
  if (!Charge(count, sizeof(KernelName))) return TooLarge();
  kernel_names_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t s = 0;
    c.U32(&s);
    if (s >= file->strings_.size()) return Bad("kernel name out of range");
    std::string_view name = file->strings_[s];
    AsyncKernelImplementation fn = registry_ ? registry_->GetKernel(name) : nullptr;
    if (fn == nullptr) return StrCat("Unknown kernel: ", name);
    kernel_names_.push_back({name, fn});
  }
  return std::nullopt;
}

std::optional<std::string> BefReader::ReadFunctions(Cursor c, BEFFile* file) {
  uint32_t count = 0, zero = 0;
  if (!c.U32(&count) || !c.U32(&zero) || zero != 0) return Bad("bad function table");
  // Every function takes at least five words.
  if (count > c.remaining() / 20) return Bad("function count too large");
  absl::flat_hash_set<std::string_view> names;
  for (uint32_t f = 0; f < count; ++f) {
    if (!Charge(
            1, sizeof(Function) + sizeof(std::unique_ptr<Function>) + 2 * sizeof(std::string_view)))
      return TooLarge();
    auto fn = std::make_unique<Function>();
    uint32_t name = 0, num_registers = 0, num_arguments = 0, num_results = 0, num_kernels = 0;
    if (!c.U32(&name) || !c.U32(&num_registers) || !c.U32(&num_arguments) || !c.U32(&num_results) ||
        !c.U32(&num_kernels))
      return Bad("truncated function");
    if (name >= file->strings_.size()) return Bad("function name out of range");
    fn->name_ = file->strings_[name];
    if (!names.insert(fn->name_).second) return Bad(StrCat("duplicate function '", fn->name_, "'"));
    size_t words = c.remaining() / 4;
    if (num_registers > words || num_arguments > words || num_results > words ||
        num_kernels > words / 4 ||
        uint64_t{num_arguments} + num_results + uint64_t{num_kernels} * 4 > words)
      return Bad("function counts exceed the section");
    // Register marks and last uses, argument and result registers, kernels
    // with their spans.
    if (!Charge(num_registers, sizeof(int64_t) + 1) ||
        !Charge(uint64_t{num_arguments} + num_results, sizeof(uint32_t)) ||
        !Charge(num_kernels, sizeof(Function::Kernel) + 8 * sizeof(size_t)))
      return TooLarge();
    std::vector<bool> defined(num_registers, false);
    size_t num_defined = 0;
    auto define = [&](uint32_t r) -> bool {
      if (r >= num_registers || defined[r]) return false;
      defined[r] = true;
      ++num_defined;
      return true;
    };
    fn->num_registers_ = num_registers;
    fn->num_arguments_ = num_arguments;
    for (uint32_t i = 0; i < num_arguments; ++i) {
      uint32_t r = 0;
      c.U32(&r);
      if (!define(r)) return Bad("argument register out of range or defined twice");
      fn->argument_registers_.push_back(r);
    }
    for (uint32_t i = 0; i < num_results; ++i) {
      uint32_t r = 0;
      c.U32(&r);
      if (r >= num_registers) return Bad("result register out of range");
      fn->result_registers_.push_back(r);
    }
    // Spans are fixed up once the function's arrays stop growing.
    struct Spans {
      size_t op, nop, res, nres, attr, nattr, rel = 0, nrel = 0;
    };
    std::vector<Spans> spans;
    spans.reserve(num_kernels);
    fn->kernels_.reserve(num_kernels);
    for (uint32_t k = 0; k < num_kernels; ++k) {
      uint32_t id = 0, nops = 0, nres = 0, nattrs = 0;
      if (!c.U32(&id) || !c.U32(&nops) || !c.U32(&nres) || !c.U32(&nattrs))
        return Bad("truncated kernel");
      if (id >= kernel_names_.size()) return Bad("kernel name index out of range");
      if (uint64_t{nops} + nres + nattrs > c.remaining() / 4)
        return Bad("kernel counts exceed the section");
      // Operand, result and release words; attribute copies.
      if (!Charge(2 * (uint64_t{nops} + nres), sizeof(uint32_t)) ||
          !Charge(nattrs, sizeof(AttributeValue)))
        return TooLarge();
      Function::Kernel& kernel = fn->kernels_.emplace_back();
      kernel.name = kernel_names_[id].name;
      kernel.fn = kernel_names_[id].fn;
      Spans sp{fn->words_.size(),      nops,  fn->words_.size() + nops, nres,
               fn->attributes_.size(), nattrs};
      for (uint32_t i = 0; i < nops; ++i) {
        uint32_t r = 0;
        c.U32(&r);
        if (r >= num_registers || !defined[r])
          return Bad(StrCat("register used before it is defined in '", fn->name_, "'"));
        fn->words_.push_back(r);
      }
      for (uint32_t i = 0; i < nres; ++i) {
        uint32_t r = 0;
        c.U32(&r);
        if (!define(r)) return Bad("kernel result register out of range or defined twice");
        fn->words_.push_back(r);
      }
      for (uint32_t i = 0; i < nattrs; ++i) {
        uint32_t a = 0;
        c.U32(&a);
        if (a >= attributes_.size()) return Bad("attribute index out of range");
        fn->attributes_.push_back(attributes_[a]);
      }
      spans.push_back(sp);
      fn->max_operands_ = std::max<size_t>(fn->max_operands_, nops);
      fn->max_results_ = std::max<size_t>(fn->max_results_, nres);
    }
    for (uint32_t r : fn->result_registers_)
      if (!defined[r]) return Bad(StrCat("function result never defined in '", fn->name_, "'"));
    if (num_defined != num_registers) return Bad("register count mismatch");
    // Liveness: a register is released after the last kernel that reads it
    // (after its own kernel when nobody reads it), unless it is returned.
    std::vector<int64_t> last_use(num_registers, -1);
    for (size_t k = 0; k < spans.size(); ++k) {
      const Spans& sp = spans[k];
      for (size_t i = 0; i < sp.nop; ++i) last_use[fn->words_[sp.op + i]] = static_cast<int64_t>(k);
      for (size_t i = 0; i < sp.nres; ++i) {
        int64_t& last = last_use[fn->words_[sp.res + i]];
        if (last < static_cast<int64_t>(k)) last = static_cast<int64_t>(k);
      }
    }
    for (uint32_t r : fn->result_registers_) last_use[r] = -1;
    for (size_t k = 0; k < spans.size(); ++k) {
      spans[k].rel = fn->words_.size();
      for (size_t i = 0; i < spans[k].nop + spans[k].nres; ++i) {
        uint32_t r = fn->words_[spans[k].op + i];
        if (last_use[r] == static_cast<int64_t>(k)) {
          fn->words_.push_back(r);
          last_use[r] = -1;  // once
        }
      }
      spans[k].nrel = fn->words_.size() - spans[k].rel;
    }
    for (size_t k = 0; k < spans.size(); ++k) {
      const Spans& sp = spans[k];
      Function::Kernel& kernel = fn->kernels_[k];
      const uint32_t* w = fn->words_.data();
      kernel.operands = llvm::ArrayRef<uint32_t>(w + sp.op, sp.nop);
      kernel.results = llvm::ArrayRef<uint32_t>(w + sp.res, sp.nres);
      kernel.release = llvm::ArrayRef<uint32_t>(w + sp.rel, sp.nrel);
      kernel.attributes =
          llvm::ArrayRef<AttributeValue>(fn->attributes_.data() + sp.attr, sp.nattr);
    }
    file->functions_.push_back(std::move(fn));
  }
  if (c.remaining() != 0) return Bad("trailing bytes in the function table");
  return std::nullopt;
}

std::optional<std::string> BefReader::ReadDebugInfo(Cursor c, BEFFile* file) {
  uint32_t count = 0, zero = 0;
  if (!c.U32(&count) || !c.U32(&zero) || zero != 0) return Bad("bad debug section");
  if (c.remaining() != size_t{count} * 16) return Bad("debug section size mismatch");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t f = 0, k = 0, s = 0, z = 0;
    c.U32(&f);
    c.U32(&k);
    c.U32(&s);
    c.U32(&z);
    if (z != 0) return Bad("reserved debug field is not zero");
    if (f >= file->functions_.size() || k >= file->functions_[f]->kernels_.size() ||
        s >= file->strings_.size())
      return Bad("debug entry out of range");
    file->functions_[f]->kernels_[k].location = file->strings_[s];
  }
  return std::nullopt;
}

tsl::RCReference<BEFFile> BEFFile::Open(llvm::ArrayRef<uint8_t> image,
                                        const KernelRegistry* registry,
                                        const DiagHandler& diag_handler, HostAllocator*) {
  std::optional<std::string> error;
  tsl::RCReference<BEFFile> file;
  // Nothing escapes: a failed allocation is reported like any other fault.
  try {
    file = tsl::TakeRef(new BEFFile());
    BefReader reader(image, registry);
    error = reader.Read(file.get());
    file->decoded_bytes_ = reader.decoded_bytes();
  } catch (const std::bad_alloc&) {
    error = "Failed to load BEF file: out of memory";
  } catch (const std::exception& e) {
    error = StrCat("Failed to load BEF file: ", e.what());
  }
  if (error) {
    file.reset();
    if (diag_handler) {
      try {
        diag_handler(DecodedDiagnostic(absl::InvalidArgumentError(*error)));
      } catch (const std::bad_alloc&) {
      }
    }
    return {};
  }
  return file;
}

const Function* BEFFile::GetFunction(std::string_view name) const {
  for (const auto& fn : functions_)
    if (fn->name() == name) return fn.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Executor

namespace {

thread_local std::exception_ptr pending_kernel_exception;

// Keeps the first exception of the thread and turns the kernel's results into
// errors; the exception's own text is part of the message.
void CaptureKernelException(AsyncKernelFrame& frame, std::exception_ptr exception) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  if (!pending_kernel_exception) pending_kernel_exception = exception;
  frame.ReportError(StrCat("Kernel '", frame.kernel_name(), "' raised an exception: ", what));
}

}  // namespace

std::exception_ptr TakeKernelException() {
  std::exception_ptr taken;
  std::swap(taken, pending_kernel_exception);
  return taken;
}

// The runtime's one policy for calls: exactly one result slot per result and
// one non-null argument per argument.
absl::Status Function::CheckCall(llvm::ArrayRef<tsl::AsyncValue*> arguments,
                                 size_t num_result_slots) const {
  if (num_result_slots < result_registers_.size()) {
    return absl::InvalidArgumentError("Number of results is smaller than that of the function");
  }
  if (num_result_slots > result_registers_.size()) {
    return absl::InvalidArgumentError("Number of results is larger than that of the function");
  }
  if (arguments.size() != num_arguments_) {
    return absl::InvalidArgumentError("Number of arguments does not match that of the function");
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == nullptr) {
      return absl::InvalidArgumentError(StrCat("Argument ", i, " of the function is null"));
    }
  }
  return absl::OkStatus();
}

absl::Status Function::Execute(
    const ExecutionContext& exec_ctx, llvm::ArrayRef<tsl::AsyncValue*> arguments,
    llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results) const {
  HostContext* host = exec_ctx.host();
  if (absl::Status refused = CheckCall(arguments, results.size()); !refused.ok()) {
    if (host) host->EmitError(DecodedDiagnostic(refused));
    tsl::RCReference<tsl::AsyncValue> error = tsl::MakeErrorAsyncValue(refused);
    for (auto& slot : results) slot = error;
    return refused;
  }

  std::vector<tsl::RCReference<tsl::AsyncValue>> registers(num_registers_);
  for (size_t i = 0; i < arguments.size(); ++i)
    registers[argument_registers_[i]] = tsl::FormRef(arguments[i]);

  std::vector<tsl::AsyncValue*> operands(max_operands_);
  std::vector<tsl::RCReference<tsl::AsyncValue>> kernel_results(max_results_);
  // Errors that kernels produced (not the ones they passed on by being
  // skipped), in order, each once.
  std::vector<tsl::RCReference<tsl::AsyncValue>> raised;
  absl::flat_hash_set<const tsl::AsyncValue*> raised_set;
  AsyncKernelFrame frame(exec_ctx);

  // Values a kernel left pending (tfrt/pending.h), with that kernel: each is
  // awaited where a kernel first reads it, where it is returned, or at the
  // end of the call, and then stands for what it gave (an error is reported
  // as the kernel's).
  struct Pending {
    tsl::RCReference<tsl::AsyncValue> value;
    const Kernel* kernel;
  };
  std::vector<Pending> pending;
  auto is_pending = [](const tsl::RCReference<tsl::AsyncValue>& slot) {
    return slot && slot->IsType<PendingValue>();
  };
  auto settle = [&](tsl::RCReference<tsl::AsyncValue>& slot) {
    if (!is_pending(slot)) return;
    const Kernel* kernel = nullptr;
    for (const Pending& p : pending) {
      if (p.value.get() == slot.get()) kernel = p.kernel;
    }
    std::string_view name = kernel != nullptr ? kernel->name : std::string_view("?");
    tracing::TracingScope wait_scope(tracing::TracingLevel::Verbose, [&] {
      return StrCat("kernel ", name, " ", kernel != nullptr ? kernel->location : "", " (awaited)");
    });
    tsl::RCReference<tsl::AsyncValue> value;
    try {
      const std::shared_ptr<PendingWork>& work = slot->get<PendingValue>().work;
      if (work) value = work->Await();
    } catch (...) {
      // As an exception of the kernel itself (CaptureKernelException).
      std::string what = "unknown exception";
      try {
        throw;
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      if (!pending_kernel_exception) pending_kernel_exception = std::current_exception();
      value = tsl::MakeErrorAsyncValue(
          absl::InternalError(StrCat("Kernel '", name, "' raised an exception: ", what)));
    }
    if (!value || value->IsType<PendingValue>()) {
      value = tsl::MakeErrorAsyncValue(absl::InternalError(
          StrCat("Kernel '", name, "' gave a value that never became available")));
    }
    if (value->IsError() && raised_set.insert(value.get()).second) {
      if (host) {
        host->EmitError(DecodedDiagnostic(value->GetError(),
                                          std::string(kernel != nullptr ? kernel->location : "")));
      }
      raised.push_back(value);
    }
    slot = std::move(value);
  };
  auto settle_all = [&](tsl::RCReference<tsl::AsyncValue>& slot) {
    if (!is_pending(slot)) return;
    // A pending value may sit in several registers: every one is updated.
    tsl::AsyncValue* was = slot.get();
    tsl::RCReference<tsl::AsyncValue> keep = slot;
    settle(slot);
    for (auto& other : registers) {
      if (other.get() == was) other = slot;
    }
    for (Pending& p : pending) {
      if (p.value.get() == was) p.value = slot;
    }
  };

  for (const Kernel& kernel : kernels_) {
    tsl::AsyncValue* first_error = nullptr;
    for (size_t i = 0; i < kernel.operands.size(); ++i) {
      settle_all(registers[kernel.operands[i]]);
      tsl::AsyncValue* v = registers[kernel.operands[i]].get();
      operands[i] = v;
      if (first_error == nullptr && v->IsError()) first_error = v;
    }
    if (first_error != nullptr) {
      for (uint32_t r : kernel.results) registers[r] = tsl::FormRef(first_error);
    } else {
      frame.Reset(kernel.name, operands.data(), kernel.operands.size(), kernel.attributes.data(),
                  kernel.attributes.size(), kernel_results.data(), kernel.results.size(),
                  kernel.location);
      // At the verbose level each kernel is a scope of its own: the trace
      // then tells where a program's time goes, kernel by kernel.
      tracing::TracingScope kernel_scope(tracing::TracingLevel::Verbose, [&kernel] {
        return StrCat("kernel ", kernel.name, " ", kernel.location);
      });
      try {
        kernel.fn(&frame);
      } catch (...) {
        CaptureKernelException(frame, std::current_exception());
      }
      for (size_t i = 0; i < kernel.results.size(); ++i) {
        tsl::RCReference<tsl::AsyncValue>& slot = kernel_results[i];
        if (!slot) {
          absl::Status status =
              absl::InternalError(StrCat("Kernel '", kernel.name, "' did not set result ", i));
          if (host) host->EmitError(DecodedDiagnostic(status, std::string(kernel.location)));
          slot = tsl::MakeErrorAsyncValue(std::move(status));
        }
        if (slot->IsError() && raised_set.insert(slot.get()).second) raised.push_back(slot);
        if (is_pending(slot)) pending.push_back({slot, &kernel});
        registers[kernel.results[i]] = std::move(slot);
      }
      // An error of a kernel without results reaches nothing.
      if (kernel.results.empty() && frame.reported_error() &&
          raised_set.insert(frame.reported_error().get()).second)
        raised.push_back(frame.reported_error());
    }
    for (uint32_t r : kernel.release) registers[r].reset();
  }

  for (uint32_t r : result_registers_) settle_all(registers[r]);
  for (size_t i = 0; i < result_registers_.size(); ++i)
    results[i] = registers[result_registers_[i]];
  // Work nobody read is awaited too: no work of the call outlives it.
  for (size_t i = 0; i < pending.size(); ++i) settle_all(pending[i].value);
  pending.clear();

  absl::flat_hash_set<const tsl::AsyncValue*> returned;
  if (!raised.empty()) {
    for (size_t i = 0; i < result_registers_.size(); ++i) returned.insert(results[i].get());
  }
  for (const tsl::RCReference<tsl::AsyncValue>& error : raised) {
    if (!returned.contains(error.get())) {
      tsl::LogMessage(tsl::LogSeverity::kError,
                      StrCat("Error in function '", name_,
                             "' reaches no function result: ", error->GetError().message()));
    }
  }
  return absl::OkStatus();
}

}  // namespace tfrt
