// `execute`: the one road by which the host runs a program, with the classes
// FunctionInvocation, ExecutionLogger and the table reference.
#include "vondrel/python/execute.h"

#include <sys/resource.h>

#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/Diagnostics.h>
#include <mlir/IR/OperationSupport.h>

#include "tfrt/bef.h"
#include "tfrt/host_context.h"
#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/driver/backend.h"
#include "vondrel/values/metadata.h"
#include "vondrel/interpreter/interpreter.h"
#include "vondrel/options/options.h"
#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/program_cache.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/print.h"
#include "vondrel/python/bindings.h"
#include "vondrel/python/compile_options.h"
#include "vondrel/python/convert.h"
#include "vondrel/python/errors.h"
#include "vondrel/interpreter/py_support.h"
#include "zelk/work_at_exit.h"

namespace vondrel::python {

namespace {

struct FunctionInvocation {
  std::string ir;
  py::list input_types;
  py::list input_values;
  py::list output_types;
};

struct ExecutionLogger {
  std::string optimized_ir;
  std::string input_pretty_ir;
  std::string optimized_pretty_ir;
};

using AsyncRef = tsl::RCReference<tsl::AsyncValue>;

// An MLIR diagnostic as MLIR prints it: "<location>: <severity>: <message>",
// each attached note on a line of its own.
std::string DescribeDiagnostic(mlir::Diagnostic& diag) {
  auto severity = [](mlir::DiagnosticSeverity s) {
    switch (s) {
      case mlir::DiagnosticSeverity::Note:
        return "note";
      case mlir::DiagnosticSeverity::Warning:
        return "warning";
      case mlir::DiagnosticSeverity::Remark:
        return "remark";
      case mlir::DiagnosticSeverity::Error:
        break;
    }
    return "error";
  };
  std::string text;
  llvm::raw_string_ostream os(text);
  os << diag.getLocation() << ": " << severity(diag.getSeverity()) << ": " << diag;
  for (mlir::Diagnostic& note : diag.getNotes()) {
    os << "\n" << note.getLocation() << ": " << severity(note.getSeverity()) << ": " << note;
  }
  return text;
}

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// Entry `i` of a type list as a string (str or bytes).
std::string TypeString(py::handle item, const char* list, size_t i) {
  if (!py::isinstance<py::str>(item) && !py::isinstance<py::bytes>(item)) {
    throw py::type_error(std::string(list) + "[" + std::to_string(i) + "] must be a str, not " +
                         std::string(py::str(py::type::of(item).attr("__name__"))));
  }
  return item.cast<std::string>();
}

std::string TypeName(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")); }

// The object of class T given for input `i`, or the binding layer's cast error.
template <typename T>
T& InputObject(py::handle value, size_t i, const char* class_name) {
  if (value.is_none() || !py::isinstance<T>(value)) {
    throw py::cast_error("Unable to cast Python instance of type " + TypeName(value) +
                         " to C++ type '" + class_name + "' (input " + std::to_string(i) + ")");
  }
  return value.cast<T&>();
}

// Step 10: one input as a runtime value, by its type string.
AsyncRef MakeInput(const std::string& type, py::handle value, size_t i, const Backend& backend,
                   const std::string& target) {
  if (type == "!vondrel.pyobj") {
    return tsl::MakeAvailableAsyncValue<PyRef>(py::reinterpret_borrow<py::object>(value));
  }
  if (type == "!vondrel.scalar") {
    if (py::isinstance<Scalar>(value)) {
      return tsl::MakeAvailableAsyncValue<std::shared_ptr<Scalar>>(
          value.cast<std::shared_ptr<Scalar>>());
    }
    // Not a Scalar: the program receives the Python object itself.
    return tsl::MakeAvailableAsyncValue<PyRef>(py::reinterpret_borrow<py::object>(value));
  }
  if (type == "!vondrel.metadata") {
    const Metadata& metadata = InputObject<Metadata>(value, i, "Metadata");
    return tsl::MakeAvailableAsyncValue<std::shared_ptr<Metadata>>(
        std::make_shared<Metadata>(metadata));
  }
  if (type == "!vondrel.table") {
    const TableReference& table =
        InputObject<TableReference>(value, i, "tfrt::RCReference<tfrt::AsyncValue>");
    if (!table.value || !backend.IsTable(*table.value)) {
      Fail("input " + std::to_string(i) + " is not a table of backend '" + target + "'");
    }
    return table.value;
  }
  if (type == "!tfrt.chain") return tsl::MakeAvailableChain();
  if (type == "!vondrel.read_csv_options") {
    return tsl::MakeAvailableAsyncValue<ReadCSVOptions>(
        InputObject<ReadCSVOptions>(value, i, "ReadCSVOptions"));
  }
  if (type == "!vondrel.aggregate_options") {
    return tsl::MakeAvailableAsyncValue<AggregateOptions>(
        InputObject<AggregateOptions>(value, i, "AggregateOptions"));
  }
  if (type == "!vondrel.write_parquet_options") {
    return tsl::MakeAvailableAsyncValue<WriteParquetOptions>(
        InputObject<WriteParquetOptions>(value, i, "WriteParquetOptions"));
  }
  VOND_LOG(0) << "unknown type: " << type << "\n";
  Fail("Unknown input type: " + type);
}

// Type texts compare without white space ("tuple<a,b>" equals "tuple<a, b>").
std::string Normalize(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::string Print(mlir::Type type) {
  std::string text;
  llvm::raw_string_ostream os(text);
  type.print(os);
  return text;
}

// The request's types must be those of "main", in number and in order.
void CheckSignature(mlir::ModuleOp module, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs) {
  auto main = module.lookupSymbol<mlir::func::FuncOp>("main");
  if (!main) return;  // the run reports the missing function
  mlir::FunctionType type = main.getFunctionType();
  if (type.getNumInputs() != inputs.size()) Fail("number of inputs does not match main");
  if (type.getNumResults() != outputs.size()) Fail("number of outputs does not match main");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string expected = Print(type.getInput(i));
    if (Normalize(expected) != Normalize(inputs[i])) {
      Fail("input type mismatch at " + std::to_string(i) + ": expected " + expected + ", got " +
           inputs[i]);
    }
  }
  for (size_t j = 0; j < outputs.size(); ++j) {
    const std::string expected = Print(type.getResult(j));
    if (Normalize(expected) != Normalize(outputs[j])) {
      Fail("output type mismatch at " + std::to_string(j) + ": expected " + expected + ", got " +
           outputs[j]);
    }
  }
}

[[noreturn]] void WrongPayload(size_t j, const std::string& type, const tsl::AsyncValue& value) {
  Fail("Result " + std::to_string(j) + " of type " + type + " holds a value of type " +
       value.type_name().str());
}

template <typename T>
const T& Payload(tsl::AsyncValue& value, size_t j, const std::string& type) {
  const T* payload = value.GetIfType<T>();
  if (payload == nullptr) WrongPayload(j, type, value);
  return *payload;
}

py::object PyObjectPayload(tsl::AsyncValue& value, size_t j, const std::string& type) {
  const py::object& obj = Payload<PyRef>(value, j, type).object();
  if (!obj) Fail("Result " + std::to_string(j) + " of type " + type + " holds no Python object");
  return obj;
}

// Two result slots may hold one Python object that the program made (the
// compiler merges equal conversions of one table): a caller who changes one
// result in place must not change the other, so every later slot gets a deep
// copy. An object that came in as an input goes back as it is.
void SeparateRepeatedObjects(py::list& out, const std::vector<std::string>& out_types,
                             const py::tuple& inputs) {
  std::vector<PyObject*> seen;
  py::object deepcopy;
  for (size_t j = 0; j < out.size(); ++j) {
    if (out_types[j] != "!vondrel.pyobj") continue;
    PyObject* object = out[j].ptr();
    if (object == Py_None) continue;
    if (std::find(seen.begin(), seen.end(), object) == seen.end()) {
      seen.push_back(object);
      continue;
    }
    bool is_input = false;
    for (const py::handle input : inputs) is_input |= input.ptr() == object;
    if (is_input) continue;
    if (!deepcopy) deepcopy = py::module_::import("copy").attr("deepcopy");
    out[j] = deepcopy(out[j]);
  }
}

// Step 16: one result as a Python value, by its type string.
py::object ConvertResult(const AsyncRef& result, size_t j, const std::string& type,
                         const Backend& backend) {
  tsl::AsyncValue& value = *result;
  if (type == "!vondrel.table") {
    if (!backend.IsTable(value)) WrongPayload(j, type, value);
    return py::cast(TableReference{result});
  }
  if (type == "!vondrel.pyobj") return PyObjectPayload(value, j, type);
  if (type == "!tfrt.chain") {
    Payload<tsl::Chain>(value, j, type);
    return py::none();
  }
  if (type == "!tfrt.string") return py::str(Payload<std::string>(value, j, type));
  if (type == "!vondrel.metadata") {
    const auto& metadata = Payload<std::shared_ptr<Metadata>>(value, j, type);
    if (!metadata) Fail("Result " + std::to_string(j) + " of type " + type + " holds no metadata");
    return py::cast(metadata);
  }
  if (type == "!vondrel.shape") return py::cast(Shape(Payload<Shape>(value, j, type)));
  if (type == "!vondrel.scalar") {
    if (value.IsType<PyRef>()) return PyObjectPayload(value, j, type);
    const auto& scalar = Payload<std::shared_ptr<Scalar>>(value, j, type);
    if (!scalar) Fail("Result " + std::to_string(j) + " of type " + type + " holds no scalar");
    return py::cast(scalar);
  }
  if (type.compare(0, 5, "tuple") == 0) {
    return to_py<std::string>(Payload<std::vector<std::string>>(value, j, type));
  }
  if (type == "!vondrel.vector_or_scalar_of_str") {
    const auto& strings = Payload<VectorOrScalarOf<std::string>>(value, j, type);
    if (strings.isScalar && !strings.values.empty()) return py::str(strings.values.front());
    return to_py<std::string>(strings.values);
  }
  Fail("Result is of unknown type: " + type);
}

// The key of a request's compilation (program_cache.h): the program text,
// the resolved options, the type strings and, when the passes run, what they
// read of the inputs. The pushdown analysis is the one reader of input values
// (pushdown::AnalyzeColumns): the backend's metadata of each table input,
// whole, and of each metadata input what the analysis copies (labels,
// column-axis names, the row-index flag and the index description; not the
// per-column facts). No other input value (scalars, Python objects, reader
// options) is read before the run. False when the request is not described
// because the uncached road refuses it (a type entry that is not a str, an
// input of the wrong class): that road then reports the error in its order.
bool ProgramKey(const std::string& ir, const py::tuple& input_types, const py::tuple& input_values,
                const py::tuple& output_types, const VondrelCompileOptions& options,
                const Backend& backend, std::string* key) {
  auto type_string = [](py::handle item, std::string* out) {
    if (!py::isinstance<py::str>(item) && !py::isinstance<py::bytes>(item)) return false;
    *out = item.cast<std::string>();
    return true;
  };
  ProgramKeyWriter writer;
  writer.Tag('P');
  writer.Bytes(ir);
  writer.WriteOptions(options);
  writer.Int(static_cast<int64_t>(input_types.size()));
  std::string type;
  for (size_t i = 0; i < input_types.size(); ++i) {
    if (!type_string(input_types[i], &type)) return false;
    writer.Bytes(type);
    if (!options.do_opt) continue;  // nothing reads the inputs
    py::handle value = input_values[i];
    if (type == "!vondrel.table") {
      if (value.is_none() || !py::isinstance<TableReference>(value)) return false;
      const TableReference& table = value.cast<const TableReference&>();
      if (!table.value || !backend.IsTable(*table.value)) return false;
      writer.Tag('T');
      writer.WriteMetadata(backend.GetMetadata(table.value.get()).get(), /*column_facts=*/true);
    } else if (type == "!vondrel.metadata") {
      if (value.is_none() || !py::isinstance<Metadata>(value)) return false;
      writer.Tag('D');
      writer.WriteMetadata(&value.cast<const Metadata&>(), /*column_facts=*/false);
    }
  }
  writer.Int(static_cast<int64_t>(output_types.size()));
  for (size_t j = 0; j < output_types.size(); ++j) {
    if (!type_string(output_types[j], &type)) return false;
    writer.Bytes(type);
  }
  *key = writer.Take();
  return true;
}

py::list Execute(VondrelContext* context, CompileOptionsObject* compile_options,
                 FunctionInvocation* invocation, ExecutionLogger* logger) {
  if (context == nullptr || compile_options == nullptr || invocation == nullptr) {
    throw py::type_error("execute: the context, options and invocation must not be None");
  }
  // The call's work under the lock its caller holds counts as work under an
  // InterpreterLock: the interpreter's exit waits for it (interpreter.h).
  const InterpreterLock held;
  // The call counts among the engine's threads at the process's end: a
  // program that ends with it inside ends before the libraries' teardown.
  const zelk::EngineCall engine_call;
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, "vondrel_ext.execute");
  const FunctionInvocation& inv = *invocation;
  VOND_LOG(3) << "execute\n";
  VOND_LOG_NUMBERED(3) << inv.ir;

  // The request's pandas-version flag, on this thread while it runs.
  const PandasVersionScope pandas_version(compile_options->options._pd_version_under2);
  // Snapshots: the lists cannot change under the conversions.
  const py::tuple input_types(inv.input_types);
  const py::tuple input_values(inv.input_values);
  const py::tuple output_type_list(inv.output_types);
  // The program text too: the parse reads it without the lock, while another
  // thread may set the invocation's text.
  const std::string program_text = inv.ir;
  if (input_types.size() != input_values.size()) Fail("size of input types and values mismatch");

  const VondrelCompileOptions options = compile_options->Resolve();
  std::shared_ptr<Backend> backend = FindBackend(options);
  if (!backend) Fail("backend not found");
  // What this call keeps for itself, released when it returns or fails (the
  // interpreter lock held): declared before the values that may refer to it.
  const std::unique_ptr<CallState> call = backend->BeginCall(options);
  auto backend_options = options.backend_options.find(options.target);
  if (backend_options != options.backend_options.end() &&
      backend->SetBackendOptions(backend_options->second) != 0) {
    Fail("failed to set backend options");
  }
  // Made before the run, without the lock: the backend may start its pool
  // threads then and wait for them, and they may be busy with tasks that
  // wait for the lock.
  std::unique_ptr<tfrt::HostContext> host;

  std::optional<tfrt::tracing::TracingScope> stage;
  // The parse, the passes, the lowering and the run go without the
  // interpreter lock, so that other Python threads run meanwhile; the inputs
  // are read and the results built with it. Kernels and values that touch
  // Python objects take it themselves (the backend's bridge).
  std::optional<ReleaseInterpreterLock> unlocked;
  // An executable compiled for an equal request is run again. A logger wants
  // the texts of this compilation: it always compiles.
  std::string key;
  bool keyed = false;
  std::shared_ptr<const VondrelExecutable> executable;
  if (options.program_cache && logger == nullptr) {
    stage.emplace(tfrt::tracing::TracingLevel::Verbose, "vondrel_ext.program_cache");
    keyed =
        ProgramKey(inv.ir, input_types, input_values, output_type_list, options, *backend, &key);
    if (keyed) executable = GetProgramCache().Find(key);
    stage.reset();
    if (executable) {
      VOND_LOG(3) << "execute: compiled program reused\n";
    }
  }

  std::vector<std::string> in_types;
  std::vector<AsyncRef> arguments;
  std::vector<tsl::AsyncValue*> argument_values;
  std::vector<std::string> out_types;
  // The inputs and the output types; on the compiling road after the parse,
  // so that a malformed program is reported before its inputs.
  auto make_arguments = [&] {
    in_types.reserve(input_types.size());
    arguments.reserve(input_types.size());
    argument_values.reserve(input_types.size());
    for (size_t i = 0; i < input_types.size(); ++i) {
      in_types.push_back(TypeString(input_types[i], "input_types", i));
      arguments.push_back(MakeInput(in_types.back(), input_values[i], i, *backend, options.target));
      argument_values.push_back(arguments.back().get());
    }
    out_types.reserve(output_type_list.size());
    for (size_t j = 0; j < output_type_list.size(); ++j) {
      out_types.push_back(TypeString(output_type_list[j], "output_types", j));
    }
  };

  if (executable) {
    make_arguments();
  } else {
    unlocked.emplace();
    const std::lock_guard<std::mutex> compiling(context->compile_mutex());
    std::unique_ptr<VondrelCompiler> compiler = backend->CreateCompiler();
    if (!compiler) Fail("Compilation failed");

    // MLIR's diagnostics of the parse, the checks and the compilation never
    // reach the user's terminal: the request's error says what failed, and the
    // runtime log (above level 1) keeps every diagnostic.
    std::optional<mlir::ScopedDiagnosticHandler> quiet;
    quiet.emplace(context->getContext(), [](mlir::Diagnostic& diag) {
      VOND_LOG(1) << DescribeDiagnostic(diag) << "\n";
      return mlir::success();
    });

    // A refused or malformed program: "Failed to parse IR: " and the reason.
    std::string parse_error;
    stage.emplace(tfrt::tracing::TracingLevel::Verbose, "vondrel_ext.parse");
    mlir::OwningOpRef<mlir::ModuleOp> module =
        ParseProgram(program_text, context->getContext(), &parse_error);
    stage.reset();
    if (!module) Fail(parse_error);
    if (logger != nullptr) logger->input_pretty_ir = ToString(*module);

    unlocked.reset();
    make_arguments();
    unlocked.emplace();
    CheckSignature(*module, in_types, out_types);

    stage.emplace(tfrt::tracing::TracingLevel::Verbose, "vondrel_ext.compile");
    std::unique_ptr<VondrelExecutable> compiled =
        compiler->Compile(*module, options, argument_values, backend);
    stage.reset();
    if (!compiled) Fail("Compilation failed");
    quiet.reset();
    if (logger != nullptr) {
      std::string text;
      llvm::raw_string_ostream os(text);
      module->print(os, mlir::OpPrintingFlags().useLocalScope());
      logger->optimized_ir = std::move(text);
      logger->optimized_pretty_ir = ToString(*module);
    }
    executable = std::move(compiled);
    if (keyed) GetProgramCache().Insert(std::move(key), executable);
  }

  std::vector<AsyncRef> results(out_types.size());
  if (!unlocked) unlocked.emplace();
  CallHost call_host = backend->CreateCallHost(options);
  host = std::move(call_host.host);
  if (!host) {
    // Under an address-space limit the pools' threads the system refuses
    // are memory that is not there: the call raises MemoryError.
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
      unlocked.reset();
      HandleError(absl::InternalError(
          "MemoryError: Failed to create host context (the engine's pool threads could not "
          "start under the address-space limit)"));
    }
    Fail("Failed to create host context");
  }
  tfrt::TakeKernelException();  // nothing left over from an earlier run on this thread
  const int status = executable->Execute(*host, call_host.kernels, argument_values, results);
  unlocked.reset();
  // A Python error (or any exception) raised inside a kernel stopped at the
  // kernel; it leaves `execute` unchanged.
  if (std::exception_ptr raised = tfrt::TakeKernelException()) RaiseKernelException(raised);
  if (status != 0) Fail("Execution failed");
  VOND_LOG(3) << "MainModule: results.size=" << results.size() << "\n";

  for (const AsyncRef& result : results) {
    if (!result) Fail("Execution failed");
    if (const absl::Status* error = result->GetErrorIfPresent()) HandleError(*error);
  }

  stage.emplace(tfrt::tracing::TracingLevel::Verbose, "vondrel_ext.results");
  py::list out;
  for (size_t j = 0; j < results.size(); ++j) {
    out.append(ConvertResult(results[j], j, out_types[j], *backend));
  }
  SeparateRepeatedObjects(out, out_types, input_values);
  backend->OnExecutionFinished();
  return out;
}

}  // namespace

void DefineExecute(py::module_& m) {
  m.def("execute", [](VondrelContext* context, CompileOptionsObject* compile_options,
                      FunctionInvocation* invocation, ExecutionLogger* logger) {
    // An interrupt raised inside the call's Python work is the call's
    // answer, whatever the engine made of it (interpreter.h).
    ForgetKeptInterrupt();
    try {
      py::list out = Execute(context, compile_options, invocation, logger);
      RaiseKeptInterrupt();
      return out;
    } catch (const py::error_already_set& error) {
      RaiseKeptInterrupt();
      RaiseArrowExceptionTranslated(error);
      throw;
    } catch (...) {
      RaiseKeptInterrupt();
      throw;
    }
  });
}

void BindProgramCache(py::module_& m) {
  py::module_ cache = m.def_submodule("program_cache");
  cache.doc() = "The compiled programs `execute` keeps between calls";
  cache.def("stats", [] {
    const ProgramCacheStats stats = GetProgramCache().Stats();
    py::dict out;
    out["hits"] = stats.hits;
    out["misses"] = stats.misses;
    out["entries"] = stats.entries;
    out["capacity"] = stats.capacity;
    out["bytes"] = stats.bytes;
    return out;
  });
  cache.def("clear", [] { GetProgramCache().Clear(); });
  cache.def("set_capacity",
            [](size_t capacity) { return GetProgramCache().SetCapacity(capacity); });
}

void DeclareExecuteClasses(py::module_& m) {
  py::class_<FunctionInvocation>(m, "FunctionInvocation");
  py::class_<ExecutionLogger>(m, "ExecutionLogger");
  py::class_<TableReference>(m, "tfrt::RCReference<tfrt::AsyncValue>");  // no constructor
}

void BindExecuteClasses(py::module_& m) {
  Registered<FunctionInvocation>(m, "FunctionInvocation")
      .def(py::init<>())
      .def_readwrite("ir", &FunctionInvocation::ir)
      .def_property(
          "input_types", [](const FunctionInvocation& self) { return self.input_types; },
          [](FunctionInvocation& self, py::list value) { self.input_types = std::move(value); })
      .def_property(
          "input_values", [](const FunctionInvocation& self) { return self.input_values; },
          [](FunctionInvocation& self, py::list value) { self.input_values = std::move(value); })
      .def_property(
          "output_types", [](const FunctionInvocation& self) { return self.output_types; },
          [](FunctionInvocation& self, py::list value) { self.output_types = std::move(value); });

  Registered<ExecutionLogger>(m, "ExecutionLogger")
      .def(py::init<>())
      .def_property_readonly(
          "input_pretty_ir",
          [](const ExecutionLogger& self) { return ToPyStr(self.input_pretty_ir); })
      .def_property_readonly("optimized_ir",
                             [](const ExecutionLogger& self) { return ToPyStr(self.optimized_ir); })
      .def_property_readonly("optimized_pretty_ir", [](const ExecutionLogger& self) {
        return ToPyStr(self.optimized_pretty_ir);
      });
}

}  // namespace vondrel::python
