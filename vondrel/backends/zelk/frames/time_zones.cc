// Time zones between pandas and the tables (time_zones.h).
#include "vondrel/backends/zelk/frames/time_zones.h"

#include <arrow/type.h>

#include "vondrel/backends/zelk/frames/call_context.h"
#include "zelk/text/time_units.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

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

py::object PandasZone(const std::string& name) {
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
