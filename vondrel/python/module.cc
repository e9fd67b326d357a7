// The extension module `vondrel_ext`: the module initialiser. Each area
// registers its names from its own source file (see bindings.h); the calls
// below fix the order of the module's names.
#include <pybind11/pybind11.h>

#include <arrow/compute/initialize.h>

#include "vondrel/interpreter/interpreter.h"
#include "vondrel/python/bindings.h"
#include "zelk/memory.h"

namespace py = pybind11;

PYBIND11_MODULE(vondrel_ext, m) {
  // pybind11's entry has already refused an interpreter other than CPython
  // 3.11 ("3.11" followed by a non-digit) with ImportError.
  auto st = arrow::compute::Initialize();
  if (!st.ok()) {
    throw py::import_error("Failed to initialize Arrow compute: " + st.ToString());
  }
  // A process whose address space is limited keeps it for data rather than
  // for the reservations of many allocator arenas (zelk/memory.h).
  zelk::internal::CapAllocatorArenasUnderLimit();
  using namespace vondrel::python;
  m.doc() = "Vondrel Python Native Extension";

  // The module functions come first in the module's namespace but are
  // defined after the classes, so that their signatures name the Python
  // classes: their places are reserved here, in order.
  for (const char* name : {"execute", "ParseVondrelFlags", "set_file_log_sink", "write_log"}) {
    m.attr(name) = py::none();
  }
  DeclareCompileClasses(m);
  DeclareExecuteClasses(m);
  DeclareMetadataClasses(m);
  DeclareColumnName(m);
  py::module_ metadata = m.def_submodule("metadata");
  for (const char* name :
       {"project", "_join", "_join_plan", "_groupby_agg", "_groupby_agg_plan", "_index_names"}) {
    metadata.attr(name) = py::none();
  }
  DeclareColumnNameList(m);
  DeclareShape(m);
  DeclareScalar(m);
  DeclareOptionRecords(m);

  BindCompileClasses(m);
  BindExecuteClasses(m);
  BindMetadataClasses(m);
  BindColumnName(m);
  BindColumnNameList(m);
  BindScalar(m);
  BindOptionRecords(m);
  BindTracing(m);
  BindProgramCache(m);
  RegisterExceptions(m);

  DefineExecute(m);
  DefineCompileFunctions(m);
  DefineLogFunctions(m);
  DefineMetadataFunctions(metadata);

#ifdef VONDREL_TEST_BACKEND
  RegisterTestBackend();
#endif

  // Threads still inside `execute` when the interpreter exits (daemon
  // threads) never take its lock again: they wait for the process's end
  // rather than be ended by the interpreter mid-call.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { vondrel::StopTakingTheLockAtExit(); }));
}
