// Time zones between pandas and the tables: the zone object of every zoned
// column a call reads in is noted under the zone's Arrow name (its call
// context keeps it), and a zoned result goes back to pandas with that object
// (a `zoneinfo` zone, a fixed offset of `datetime.timezone` or pytz,
// `tzlocal()`), else with pandas' own zone for the name: what pandas keeps
// through an operation and what its parser gives a text's offset
// (`datetime.timezone` for "+01:15", pytz for a named zone).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include <arrow/type_fwd.h>

namespace zelkbe {
class ZelkTable;

namespace python {

// Notes the zone of pandas' dtype `dtype` (a zoned datetime dtype, or a
// categorical of such values) under the zone name of `type`, the Arrow type
// the column was read as (a zoned timestamp, or a dictionary of them); any
// other pair notes nothing. With the interpreter lock held.
void NoteZoneRead(const pybind11::handle& dtype, const arrow::DataType& type);

// The zone object a result of the zone `name` goes back with. With the lock.
pybind11::object PandasZone(const std::string& name);

// pandas' dtype of the zoned timestamp type `type` (its unit, PandasZone of
// its zone). With the lock.
pybind11::object ZonedPandasDtype(const arrow::TimestampType& type);

}  // namespace python
}  // namespace zelkbe
