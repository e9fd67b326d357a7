// Time zones between pandas and the tables (time_zones.h).
#include "vondrel/backends/zelk/frames/time_zones.h"

#include <arrow/type.h>

#include <set>

#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/text/time_units.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

// Keeps zone objects in the current call's context, keyed by Arrow zone name, so that results can
// return with the objects their inputs had. Columns read from pandas bring their own zone object;
// tables read from a file have only names, and for those that are fixed offsets pyarrow makes the
// objects. When a result's dtype is built, the context is asked first and pandas' own zone is the
// fallback. A zone must therefore be noted before the results that use it are converted.
void NoteZoneRead(const py::handle& dtype, const arrow::DataType& type) {
  const arrow::DataType* values = &type;
  py::object zoned = py::reinterpret_borrow<py::object>(dtype);
  if (type.id() == arrow::Type::DICTIONARY) {
    values = static_cast<const arrow::DictionaryType&>(type).value_type().get();
    zoned = py::getattr(zoned, "categories", py::none());
    if (zoned.is_none()) return;
    zoned = zoned.attr("dtype");
  }
  if (values->id() != arrow::Type::TIMESTAMP) return;
  const std::string& name = static_cast<const arrow::TimestampType&>(*values).timezone();
  if (name.empty()) return;
  py::object zone = py::getattr(zoned, "tz", py::none());
  if (zone.is_none()) return;
  CurrentCall().NoteZone(name, zone.ptr());
}

namespace {

// "+HH:MM" or "-HH:MM".
bool FixedOffsetName(const std::string& name) {
  // Reads by index without a bounds check; the length test comes first in the condition below and
  // guards it.
  auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  return name.size() == 6 && (name[0] == '+' || name[0] == '-') && digit(1) && digit(2) &&
         name[3] == ':' && digit(4) && digit(5);
}

}  // namespace

void NoteZonesOfFile(const ZelkTable& table) {
  // A set, so a name shared by many columns is converted once.
  std::set<std::string> names;
  for (const ColumnVector* columns : {&table.DataColumns(), &table.IndexColumns()}) {
    for (const auto& column : *columns) {
      std::shared_ptr<arrow::DataType> type = column->Type();
      if (type != nullptr && type->id() == arrow::Type::DICTIONARY) {
        type = static_cast<const arrow::DictionaryType&>(*type).value_type();
      }
      if (type == nullptr || type->id() != arrow::Type::TIMESTAMP) continue;
      const std::string& name = static_cast<const arrow::TimestampType&>(*type).timezone();
      if (FixedOffsetName(name)) names.insert(name);
    }
  }
  // Without fixed offsets the call ends here, before the interpreter lock and the pyarrow import
  // are paid for.
  if (names.empty()) return;
  InterpreterLock lock;
  try {
    py::object to_zone = py::module_::import("pyarrow.lib").attr("string_to_tzinfo");
    for (const auto& name : names) {
      py::object zone = to_zone(name);
      CurrentCall().NoteZone(name, zone.ptr());
    }
  } catch (const py::error_already_set&) {
    // Without pyarrow's conversion the zones stay pandas' own.
  }
}

py::object PandasZone(const std::string& name) {
  // The context keeps its own reference; borrowing adds one for the returned object.
  if (PyObject* zone = CurrentCall().ZoneNamed(name)) {
    return py::reinterpret_borrow<py::object>(zone);
  }
  return py::module_::import("pandas").attr("DatetimeTZDtype")(py::arg("tz") = name).attr("tz");
}

py::object ZonedPandasDtype(const arrow::TimestampType& type) {
  return py::module_::import("pandas").attr("DatetimeTZDtype")(
      py::arg("unit") = zelk::TimeUnitText(type.unit()),
      py::arg("tz") = PandasZone(type.timezone()));
}

}  // namespace python
}  // namespace zelkbe
