// Internal to the module: registration functions per area. The module
// initialiser (module.cc) registers the names in the module's order: first
// every class without members (Declare*), so that signatures can name any
// class, then the members of each class (Bind*), then the functions
// (Define*), whose places in the module's namespace were reserved first.
//
// To add bindings of a new area: add a source file with its Declare/Bind/
// Define functions, declare them here, call them from module.cc at their
// place in the order, and list the file in CMakeLists.txt.
#pragma once

#include <pybind11/pybind11.h>

namespace vondrel::python {

namespace py = pybind11;

// The class that a Declare function registered as `name` in `scope`, to add
// its members.
template <typename... ClassArgs>
py::class_<ClassArgs...> Registered(py::handle scope, const char* name) {
  return py::reinterpret_borrow<py::class_<ClassArgs...>>(scope.attr(name));
}

// Classes, in the module's order.
void DeclareCompileClasses(py::module_& m);  // VondrelContext, PassOptions, VondrelCompileOptions
void DeclareExecuteClasses(py::module_& m);  // FunctionInvocation, ExecutionLogger, table reference
void DeclareMetadataClasses(
    py::module_& m);                     // Metadata, ColumnMetadata, ..., IndexMetadataIndexRange
void DeclareColumnName(py::module_& m);  // ColumnName
void DeclareColumnNameList(py::module_& m);  // VectorOrScalarOfColumnNames
void DeclareShape(py::module_& m);           // Shape
void DeclareScalar(py::module_& m);          // Scalar
void DeclareOptionRecords(py::module_& m);  // ReadCSVOptions, AggregateOptions, WriteParquetOptions

// Constructors and members of those classes.
void BindCompileClasses(py::module_& m);   // compile_options.cc
void BindExecuteClasses(py::module_& m);   // execute.cc
void BindMetadataClasses(py::module_& m);  // metadata_bindings.cc (with Shape)
void BindColumnName(py::module_& m);       // column_name_bindings.cc
void BindColumnNameList(py::module_& m);   // column_name_bindings.cc
void BindScalar(py::module_& m);           // scalar_bindings.cc
void BindOptionRecords(py::module_& m);    // option_records.cc

void BindTracing(py::module_& m);         // tracing.cc: the submodule `tracing`
void BindProgramCache(py::module_& m);    // execute.cc: the submodule `program_cache`
void RegisterExceptions(py::module_& m);  // errors.cc: the seven exception classes

// Functions.
void DefineExecute(py::module_& m);           // execute.cc: execute
void DefineCompileFunctions(py::module_& m);  // compile_options.cc: ParseVondrelFlags
void DefineLogFunctions(py::module_& m);      // logging.cc: set_file_log_sink, write_log
void DefineMetadataFunctions(
    py::module_& md);  // metadata_bindings.cc: metadata.project, _join, ...

// The test-only backend "vond-test" (test_backend.cc), registered at import
// when the module is built with VONDREL_TEST_BACKEND.
void RegisterTestBackend();

}  // namespace vondrel::python
