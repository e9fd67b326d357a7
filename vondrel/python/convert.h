// Conversions between Python values and the value model, shared by the
// module's source files.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace vondrel::python {

namespace py = pybind11;

// Whether the host package runs a pandas older than version 2: the attribute
// `_pd_version_under2` of its module `vondrel.pandas.utils`, read once per
// process; without the host package (its import fails), pandas' own version,
// and the next call looks for the host package again.
bool getPdVersionUnder2();

// The Python value of a scalar: numpy scalars for numbers, bool, str, bytes,
// pandas Timestamp and Timedelta, datetime time and date; pandas.NaT,
// numpy.nan or None for a missing value.
py::object scalar_to_py(const std::shared_ptr<Scalar>& scalar);

// A label as Python sees it: a single-level name as its value (a tuple label
// as a tuple), a multi-level name as a list with one value per level.
py::object column_name_to_py(const std::shared_ptr<ColumnName>& name);

// One name element from a Scalar object or a (nested) list of them; TypeError
// "obj is not Scalar or list of Scalars" otherwise.
ColumnNameElement from_column_name_element(py::handle obj);

// A str of the bytes decoded as UTF-8, invalid bytes replaced (for texts
// meant for people: program dumps, printed forms).
py::str ToPyStr(const std::string& bytes);

// Raises TypeError "<what> must not be None" for an empty pointer.
template <typename T>
const std::shared_ptr<T>& NotNone(const std::shared_ptr<T>& value, const char* what) {
  if (!value) throw py::type_error(std::string(what) + " must not be None");
  return value;
}

}  // namespace vondrel::python
