// Option records filled by the host language: ReadCSVOptions,
// AggregateOptions and WriteParquetOptions (held by value; list properties
// read as new lists).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "vondrel/options/options.h"
#include "vondrel/python/bindings.h"

namespace vondrel::python {

void DeclareOptionRecords(py::module_& m) {
  py::class_<ReadCSVOptions>(m, "ReadCSVOptions");
  py::class_<AggregateOptions>(m, "AggregateOptions");
  py::class_<WriteParquetOptions>(m, "WriteParquetOptions");
}

void BindOptionRecords(py::module_& m) {
  // def_readwrite on vector fields converts to and from new Python lists, so
  // appending to a list read from a property leaves the record unchanged.
  Registered<ReadCSVOptions>(m, "ReadCSVOptions")
      .def(py::init<>())
      .def_readwrite("names", &ReadCSVOptions::names)
      .def_readwrite("index_col", &ReadCSVOptions::index_col)
      .def_readwrite("include_columns", &ReadCSVOptions::include_columns)
      .def_readwrite("default_dtype", &ReadCSVOptions::default_dtype)
      .def_readwrite("delimiter", &ReadCSVOptions::delimiter)
      .def_readwrite("skiprows", &ReadCSVOptions::skiprows)
      .def_readwrite("autogenerate_column_names", &ReadCSVOptions::autogenerate_column_names)
      .def_readwrite("comment", &ReadCSVOptions::comment)
      .def("set_column_type", &ReadCSVOptions::set_column_type);

  Registered<AggregateOptions>(m, "AggregateOptions")
      .def(py::init<>())
      .def_readwrite("ddof", &AggregateOptions::ddof);

  Registered<WriteParquetOptions>(m, "WriteParquetOptions")
      .def(py::init<>())
      .def_readwrite("preserve_index", &WriteParquetOptions::preserve_index)
      .def_readwrite("keep_range", &WriteParquetOptions::keep_range)
      .def_readwrite("compression", &WriteParquetOptions::compression)
      .def_readwrite("metadata", &WriteParquetOptions::metadata);
}

}  // namespace vondrel::python
