// The test-only backend "vond-test": the runtime's own kernels (the `vond`
// constants, chains, the basic value kernels) and a handful of kernels that
// let `execute` be tested end to end without the real backend:
//   "vondrel.from_pandas.frame.metadata"  (pyobj, metadata) -> table; the table
//       keeps the object, the metadata and len(obj) as its row count (a Python
//       error of len() is raised out of the kernel)
//   "vondrel.from_pandas.frame.columns"    (pyobj, metadata, names) -> table; the
//       same with the metadata of the named data columns only
//   "vondrel.to_pandas.dataframe"          (table, chain) -> (pyobj, chain)
//   "vondrel.from_pandas.dataframe"        pyobj -> the object itself, not a table
//       (a result whose payload does not match its type)
//   "vondrel.get_metadata"                 (table, chain) -> (metadata, chain)
//   "vondrel.get_shape"                    (table, chain) -> (shape, chain)
//   "vondrel.make_column_name_element.from_scalar"  scalar -> name element
//   "vondrel.make_scalar.str"              fails with its operand as the error text
//   "vondrel.make_scalar.binary"           a scalar of any kind from a description
//       "<kind>:<valid 0|1>:<unit ns|us|ms|s>:<value>", e.g. "time64:1:us:3600000000";
//       a timestamp's unit may carry a time zone: "timestamp:1:s@Europe/Berlin:0"
//
// With the backend "zelk" linked in, the test-only module `vondrel_ext_testing`
// (in sys.modules only, not an attribute of vondrel_ext) gives the statistics
// of the kernel library's memory pool: kernel_memory_stats() -> dict, and
// release_cached_kernel_memory(); and a probe of the interpreter lock at the
// tracing scopes: start_lock_probe(), then stop_lock_probe() -> a list of
// (scope name, whether its thread held the lock) for the scopes pushed since.
// Built only with VONDREL_TEST_BACKEND.
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "tfrt/tracing.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/backend.h"
#include "vondrel/driver/basic_kernels.h"
#include "vondrel/values/metadata.h"
#include "vondrel/interpreter/interpreter.h"
#include "vondrel/python/bindings.h"
#ifdef VONDREL_WITH_ZELK_BACKEND
#include "zelk/memory.h"
#endif

namespace vondrel::python {

namespace {

// The kernels run without the interpreter lock, as the real backend's do:
// those that touch the object take it for that.
struct TestTable {
  std::shared_ptr<const PyRef> obj;  // its reference dropped with the lock
  std::shared_ptr<Metadata> metadata;
  int64_t rows = 0;
};

TestTable MakeTestTable(const py::object& obj, std::shared_ptr<Metadata> metadata) {
  InterpreterLock lock;
  const auto rows = static_cast<int64_t>(py::len(obj));
  return TestTable{std::make_shared<const PyRef>(obj), std::move(metadata), rows};
}

TestTable from_pandas_frame_metadata(const py::object& obj,
                                     const std::shared_ptr<Metadata>& metadata) {
  return MakeTestTable(obj, metadata);
}

// The same table described by the data columns that carry one of `columns`'
// labels (the object is kept whole).
TestTable from_pandas_frame_columns(const py::object& obj,
                                    const std::shared_ptr<Metadata>& metadata,
                                    const std::vector<std::shared_ptr<ColumnName>>& columns) {
  return MakeTestTable(obj, SelectDataColumns(metadata, DataColumnPositions(*metadata, columns)));
}

std::pair<py::object, tsl::Chain> to_pandas_dataframe(const TestTable& table) {
  InterpreterLock lock;
  return {table.obj->object(), tsl::Chain()};
}

py::object from_pandas_dataframe(const py::object& obj) {
  InterpreterLock lock;
  return obj;
}

std::pair<std::shared_ptr<Metadata>, tsl::Chain> get_metadata(const TestTable& table) {
  return {table.metadata, tsl::Chain()};
}

std::pair<Shape, tsl::Chain> get_shape(const TestTable& table) {
  return {Shape{static_cast<int64_t>(table.metadata->dataColumns.size()), table.rows},
          tsl::Chain()};
}

ColumnNameElement make_column_name_element_from_scalar(const std::shared_ptr<Scalar>& scalar) {
  return ColumnNameElement(scalar);
}

llvm::Expected<std::shared_ptr<Scalar>> make_scalar_str(const std::string& message) {
  return tfrt::MakeStringError(message);
}

Scalar::TimeUnit UnitOf(const std::string& text) {
  if (text == "ns") return Scalar::TimeUnit::Nanosecond;
  if (text == "us") return Scalar::TimeUnit::Microsecond;
  if (text == "ms") return Scalar::TimeUnit::Millisecond;
  return Scalar::TimeUnit::Second;
}

llvm::Expected<std::shared_ptr<Scalar>> make_scalar_from_description(const std::string& text) {
  std::string parts[3];
  size_t pos = 0;
  for (std::string& part : parts) {
    const size_t colon = text.find(':', pos);
    if (colon == std::string::npos) return tfrt::MakeStringError("bad scalar description: ", text);
    part = text.substr(pos, colon - pos);
    pos = colon + 1;
  }
  const std::string& kind = parts[0];
  const bool valid = parts[1] == "1";
  // A unit may name a time zone: "ns@Europe/Berlin".
  const size_t at = parts[2].find('@');
  const Scalar::TimeUnit unit = UnitOf(parts[2].substr(0, at));
  const std::string tz = at == std::string::npos ? std::string() : parts[2].substr(at + 1);
  const std::string value = text.substr(pos);
  const int64_t i = std::strtoll(value.c_str(), nullptr, 10);
  const uint64_t u = std::strtoull(value.c_str(), nullptr, 10);
  const double f = std::strtod(value.c_str(), nullptr);
  std::shared_ptr<Scalar> out;
  if (kind == "null")
    out = std::make_shared<NullScalar>(valid);
  else if (kind == "string")
    out = std::make_shared<StringScalar>(value, valid);
  else if (kind == "f32")
    out = std::make_shared<F32Scalar>(static_cast<float>(f), valid);
  else if (kind == "f64")
    out = std::make_shared<F64Scalar>(f, valid);
  else if (kind == "i8")
    out = std::make_shared<I8Scalar>(static_cast<int8_t>(i), valid);
  else if (kind == "i16")
    out = std::make_shared<I16Scalar>(static_cast<int16_t>(i), valid);
  else if (kind == "i32")
    out = std::make_shared<I32Scalar>(static_cast<int32_t>(i), valid);
  else if (kind == "i64")
    out = std::make_shared<I64Scalar>(i, valid);
  else if (kind == "ui8")
    out = std::make_shared<UI8Scalar>(static_cast<uint8_t>(u), valid);
  else if (kind == "ui16")
    out = std::make_shared<UI16Scalar>(static_cast<uint16_t>(u), valid);
  else if (kind == "ui32")
    out = std::make_shared<UI32Scalar>(static_cast<uint32_t>(u), valid);
  else if (kind == "ui64")
    out = std::make_shared<UI64Scalar>(u, valid);
  else if (kind == "bool")
    out = std::make_shared<BoolScalar>(i != 0, valid);
  else if (kind == "timestamp")
    out = std::make_shared<TimestampScalar>(i, unit, valid, tz);
  else if (kind == "duration")
    out = std::make_shared<DurationScalar>(i, unit, valid);
  else if (kind == "time64")
    out = std::make_shared<Time64Scalar>(i, unit, valid);
  else if (kind == "binary")
    out = std::make_shared<BinaryScalar>(value, valid);
  else if (kind == "date32")
    out = std::make_shared<Date32Scalar>(static_cast<int32_t>(i), valid);
  else
    return tfrt::MakeStringError("bad scalar kind: ", kind);
  return out;
}

class TestBackend final : public Backend {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue* value) const override {
    const TestTable* table = value ? value->GetIfType<TestTable>() : nullptr;
    return table ? table->metadata : nullptr;
  }

  bool IsTable(const tsl::AsyncValue& value) const override { return value.IsType<TestTable>(); }

  std::unique_ptr<tfrt::HostContext> CreateHostContext(const VondrelCompileOptions&) override {
    auto host = vond::CreateHostContext();
    tfrt::KernelRegistry& registry = *host->GetKernelRegistry();
    vond::RegisterVondBuiltinKernels(registry);
    RegisterVondrelBasicKernels(registry);
    registry.AddKernel("vondrel.from_pandas.frame.metadata",
                       TFRT_KERNEL(from_pandas_frame_metadata));
    registry.AddKernel("vondrel.from_pandas.frame.columns", TFRT_KERNEL(from_pandas_frame_columns));
    registry.AddKernel("vondrel.to_pandas.dataframe", TFRT_KERNEL(to_pandas_dataframe));
    registry.AddKernel("vondrel.from_pandas.dataframe", TFRT_KERNEL(from_pandas_dataframe));
    registry.AddKernel("vondrel.get_metadata", TFRT_KERNEL(get_metadata));
    registry.AddKernel("vondrel.get_shape", TFRT_KERNEL(get_shape));
    registry.AddKernel("vondrel.make_column_name_element.from_scalar",
                       TFRT_KERNEL(make_column_name_element_from_scalar));
    registry.AddKernel("vondrel.make_scalar.str", TFRT_KERNEL(make_scalar_str));
    registry.AddKernel("vondrel.make_scalar.binary", TFRT_KERNEL(make_scalar_from_description));
    return host;
  }

  // "fail=1" is refused, anything else taken.
  int SetBackendOptions(const std::unordered_map<std::string, std::string>& options) override {
    auto it = options.find("fail");
    return it != options.end() && it->second == "1" ? 1 : 0;
  }
};

}  // namespace

#ifdef VONDREL_WITH_ZELK_BACKEND
// Listens to the tracing scopes while installed: for each scope pushed, its
// name and whether the pushing thread held the interpreter lock, then hands
// the scope on to the sink it stands in front of. At the verbose level the
// run pushes one scope per kernel just before calling it, so the record
// tells which kernels ran with the lock. Never destroyed (a scope may still
// be popped on it after it is taken away).
class LockProbe final : public tfrt::tracing::TracingSink {
 public:
  static LockProbe& Get() {
    static LockProbe* probe = new LockProbe();
    return *probe;
  }

  void Install() {
    std::lock_guard<std::mutex> lock(mu_);
    if (installed_) return;
    entries_.clear();
    next_ = tfrt::tracing::internal::CurrentSink();
    installed_ = true;
    tfrt::tracing::RegisterTracingSink(this);
  }

  std::vector<std::pair<std::string, bool>> Remove() {
    std::lock_guard<std::mutex> lock(mu_);
    if (installed_) tfrt::tracing::RegisterTracingSink(next_);
    installed_ = false;
    return std::move(entries_);
  }

  llvm::Error RequestTracing(bool enable) override { return next_->RequestTracing(enable); }
  void RecordTracingEvent(tfrt::tracing::NameGenerator gen_name) override {
    next_->RecordTracingEvent(gen_name);
  }
  void PushTracingScope(tfrt::tracing::NameGenerator gen_name) override {
    std::string name = gen_name();
    const bool held = PyGILState_Check() != 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      entries_.emplace_back(name, held);
    }
    next_->PushTracingScope([&] { return name; });
  }
  void PopTracingScope() override { next_->PopTracingScope(); }

 private:
  std::mutex mu_;
  bool installed_ = false;
  tfrt::tracing::TracingSink* next_ = nullptr;
  std::vector<std::pair<std::string, bool>> entries_;
};

void RegisterTestingModule() {
  py::object module = py::module_::import("types").attr("ModuleType")("vondrel_ext_testing");
  module.attr("kernel_memory_stats") = py::cpp_function([] {
    const zelk::internal::KernelMemoryStats s = zelk::internal::GetKernelMemoryStats();
    py::dict d;
    d["large_bytes_in_use"] = s.large_bytes_in_use;
    d["large_blocks_in_use"] = s.large_blocks_in_use;
    d["cached_bytes"] = s.cached_bytes;
    d["cached_blocks"] = s.cached_blocks;
    d["mapped_blocks"] = s.mapped_blocks;
    d["reused_blocks"] = s.reused_blocks;
    d["released_blocks"] = s.released_blocks;
    d["bytes_allocated"] = zelk::internal::KernelMemoryPool()->bytes_allocated();
    return d;
  });
  module.attr("release_cached_kernel_memory") =
      py::cpp_function([] { zelk::internal::ReleaseCachedKernelMemory(); });
  module.attr("start_lock_probe") = py::cpp_function([] { LockProbe::Get().Install(); });
  module.attr("stop_lock_probe") = py::cpp_function([] {
    py::list out;
    for (const auto& [name, held] : LockProbe::Get().Remove())
      out.append(py::make_tuple(name, held));
    return out;
  });
  py::module_::import("sys").attr("modules")["vondrel_ext_testing"] = module;
}
#endif

void RegisterTestBackend() {
  RegisterVondrelBackend("vond-test", std::make_unique<TestBackend>());
#ifdef VONDREL_WITH_ZELK_BACKEND
  RegisterTestingModule();
#endif
}

}  // namespace vondrel::python
