// Test-only Python module over the CSV reader and writer (and the Parquet
// reader), for the round-trip tests against pandas, bench/io/csv_io.py and
// bench/e2e/read_times.py. Tables and schemas go in and
// out as pyarrow objects; failures raise RuntimeError with the status text.
// The interpreter lock is released while the reader or writer runs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/io/memory.h>
#include <arrow/python/pyarrow.h>
#include <arrow/util/thread_pool.h>

#include "zelk/io/csv.h"
#include "zelk/io/parquet.h"
#include "zelk/tests/py/arrow_errors.h"

namespace py = pybind11;

namespace {

using zelk::pymodule::Check;
using zelk::pymodule::Unwrap;

std::shared_ptr<arrow::DataType> ToType(const py::handle& obj) {
  return Unwrap(arrow::py::unwrap_data_type(obj.ptr()));
}

// Reader options from keyword arguments (names as in zelk::ReadCSVOptions and
// Arrow's three records).
zelk::ReadCSVOptions ReadOptions(const py::kwargs& kw) {
  zelk::ReadCSVOptions o;
  for (const auto& item : kw) {
    const std::string key = py::cast<std::string>(item.first);
    const py::handle v = item.second;
    if (key == "non_numeric_as_string")
      o.non_numeric_as_string = py::cast<bool>(v);
    else if (key == "block_size")
      o.block_size = py::cast<int32_t>(v);
    else if (key == "rechunk")
      o.rechunk = py::cast<bool>(v);
    else if (key == "default_column_type")
      o.default_column_type = ToType(v);
    else if (key == "comment")
      o.comment = py::cast<std::string>(v);
    else if (key == "column_types") {
      for (const auto& e : py::cast<py::dict>(v)) {
        o.convert_options.column_types[py::cast<std::string>(e.first)] = ToType(e.second);
      }
    } else if (key == "strings_can_be_null")
      o.convert_options.strings_can_be_null = py::cast<bool>(v);
    else if (key == "quoted_strings_can_be_null")
      o.convert_options.quoted_strings_can_be_null = py::cast<bool>(v);
    else if (key == "null_values")
      o.convert_options.null_values = py::cast<std::vector<std::string>>(v);
    else if (key == "include_columns")
      o.convert_options.include_columns = py::cast<std::vector<std::string>>(v);
    else if (key == "delimiter")
      o.parse_options.delimiter = py::cast<std::string>(v).at(0);
    else if (key == "newlines_in_values")
      o.parse_options.newlines_in_values = py::cast<bool>(v);
    else if (key == "column_names")
      o.read_options.column_names = py::cast<std::vector<std::string>>(v);
    else if (key == "autogenerate_column_names")
      o.read_options.autogenerate_column_names = py::cast<bool>(v);
    else if (key == "skip_rows")
      o.read_options.skip_rows = py::cast<int32_t>(v);
    else if (key == "use_threads")
      o.read_options.use_threads = py::cast<bool>(v);
    else
      throw py::key_error("unknown reader option " + key);
  }
  return o;
}

zelk::WriteCSVOptions WriteOptions(const py::kwargs& kw) {
  zelk::WriteCSVOptions o;
  for (const auto& item : kw) {
    const std::string key = py::cast<std::string>(item.first);
    const py::handle v = item.second;
    auto& w = o.write_options;
    if (key == "row_number_start")
      o.row_number_start = py::cast<int32_t>(v);
    else if (key == "include_header")
      w.include_header = py::cast<bool>(v);
    else if (key == "batch_size")
      w.batch_size = py::cast<int32_t>(v);
    else if (key == "delimiter")
      w.delimiter = py::cast<std::string>(v).at(0);
    else if (key == "null_string")
      w.null_string = py::cast<std::string>(v);
    else if (key == "eol")
      w.eol = py::cast<std::string>(v);
    else if (key == "quoting") {
      const std::string q = py::cast<std::string>(v);
      w.quoting_style = q == "none"        ? arrow::csv::QuotingStyle::None
                        : q == "all_valid" ? arrow::csv::QuotingStyle::AllValid
                                           : arrow::csv::QuotingStyle::Needed;
    } else
      throw py::key_error("unknown writer option " + key);
  }
  return o;
}

std::shared_ptr<arrow::Table> ToTable(const py::handle& obj) {
  return Unwrap(arrow::py::unwrap_table(obj.ptr()));
}

}  // namespace

PYBIND11_MODULE(zelk_io_py, m) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  Check(arrow::compute::Initialize());

  m.def("set_pool", [](int n) { Check(arrow::SetCpuThreadPoolCapacity(n)); });
  m.def("pool", []() -> int { return arrow::GetCpuThreadPoolCapacity(); });

  m.def("read_csv", [](const std::string& path, py::kwargs kw) {
    auto options = ReadOptions(kw);
    std::shared_ptr<arrow::Table> table;
    {
      py::gil_scoped_release release;
      table = Unwrap(zelk::ReadCsv(path, std::move(options)));
    }
    return py::reinterpret_steal<py::object>(arrow::py::wrap_table(table));
  });
  m.def(
      "read_parquet",
      [](const std::string& path, std::vector<std::string> columns) {
        zelk::ReadParquetOptions options{std::move(columns)};
        std::shared_ptr<arrow::Table> table;
        {
          py::gil_scoped_release release;
          table = Unwrap(zelk::ReadParquet(path, &options));
        }
        return py::reinterpret_steal<py::object>(arrow::py::wrap_table(table));
      },
      py::arg("path"), py::arg("columns") = std::vector<std::string>{});
  m.def("read_csv_schema", [](const std::string& path, py::kwargs kw) {
    auto options = ReadOptions(kw);
    std::shared_ptr<arrow::Schema> schema;
    {
      py::gil_scoped_release release;
      schema = Unwrap(zelk::ReadCsvSchema(path, options));
    }
    return py::reinterpret_steal<py::object>(arrow::py::wrap_schema(schema));
  });
  m.def("write_csv", [](py::object table, const std::string& path, py::kwargs kw) {
    auto t = ToTable(table);
    auto options = WriteOptions(kw);
    py::gil_scoped_release release;
    Check(zelk::WriteCSV(std::move(t), path, std::move(options)));
  });
  m.def("to_csv", [](py::object table, py::kwargs kw) {
    auto t = ToTable(table);
    auto options = WriteOptions(kw);
    std::shared_ptr<arrow::Buffer> text;
    {
      py::gil_scoped_release release;
      auto out = Unwrap(arrow::io::BufferOutputStream::Create());
      Check(zelk::WriteCSV(std::move(t), out.get(), std::move(options)));
      text = Unwrap(out->Finish());
    }
    return py::bytes(reinterpret_cast<const char*>(text->data()), text->size());
  });
}
