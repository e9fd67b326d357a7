// Small conversions to Python shared by the module and by kernels that return
// Python values (kept apart from the module so that kernel libraries can use
// them without the module's bindings).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace vondrel {

// The pandas, pyarrow, NumPy and standard-library objects the conversions
// call, looked up once per process on first use (under the interpreter lock)
// and never released: releasing them after the interpreter has finalised
// would crash at exit. The one cache of them, for the module and the
// backend's frame kernels.
struct __attribute__((visibility("hidden"))) HostHandles {
  pybind11::object guess_datetime_format;  // pandas.core.tools.datetimes
  pybind11::object to_timedelta;           // pandas.to_timedelta
  pybind11::object make_block;             // pandas.core.internals.api.make_block
  pybind11::object block_manager;          // pandas.core.internals.BlockManager
  pybind11::object from_mgr;               // pandas.DataFrame._from_mgr
  pybind11::object index;                  // pandas.Index
  pybind11::object range_index;            // pandas.RangeIndex
  pybind11::object categorical_dtype;      // pandas.CategoricalDtype
  pybind11::object categorical;            // pandas.Categorical
  pybind11::object datetime_array;         // pandas.arrays.DatetimeArray
  pybind11::object timedelta_array;        // pandas.arrays.TimedeltaArray
  pybind11::object arrow_string_array;     // pandas.arrays.ArrowStringArray
  pybind11::object numpy_dtype;            // numpy.dtype
  pybind11::object object_dtype;           // numpy.dtype(object)
  pybind11::object pa_array;               // pyarrow.array
  pybind11::object from_arrays;            // pyarrow.DictionaryArray.from_arrays
  pybind11::object arrow_error;            // pyarrow.ArrowException
  pybind11::object arrow_invalid;          // pyarrow.ArrowInvalid
  pybind11::object weakref;                // weakref.ref
  // datetime, pandas scalars and NumPy types (the module's scalar conversions)
  pybind11::object datetime_type;            // datetime.datetime
  pybind11::object tz_utc;                   // datetime.timezone.utc
  pybind11::object datetime_min;             // datetime.datetime.min
  pybind11::object date_type;                // datetime.date
  pybind11::object timestamp;                // pandas.Timestamp
  pybind11::object timedelta;                // pandas.Timedelta
  pybind11::object nat;                      // pandas.NaT
  pybind11::object nan;                      // numpy.nan
  pybind11::object na;                       // pandas.NA
  pybind11::object datetime64, timedelta64;  // numpy's, which keep a unit's range
  pybind11::object int8, int16, int32, int64, uint8, uint16, uint32, uint64, float32, float64;
};

// The handles; the caller holds the interpreter lock.
const HostHandles& Host();

template <typename T>
pybind11::object to_py(const std::vector<T>& values);

// A new list holding one str per string, in order, each decoded as strict
// UTF-8 (UnicodeDecodeError for invalid bytes).
template <>
pybind11::object to_py<std::string>(const std::vector<std::string>& values);

}  // namespace vondrel
