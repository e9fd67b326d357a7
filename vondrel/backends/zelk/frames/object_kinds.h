// Object columns of pandas that no table column holds as pandas holds them:
// refused when the frame comes in, before pyarrow converts the column, with a
// NotImplementedError that names what, rather than read as other values.
#pragma once

#include <pybind11/pybind11.h>

namespace zelkbe {
namespace python {

// Raises Python's NotImplementedError (which the conversion kernels report as
// the module's) when `values`, a 1-D NumPy object array (a column or an index
// level of object dtype), holds:
//   - texts beside bytes: "a column of objects of several kinds is not
//     supported (str and bytes)" (pyarrow would make every value bytes);
//   - objects of a subclass of str other than NumPy's str_, whose order and
//     type pandas keeps: "a column of <name> objects (a subclass of str) is
//     not supported";
//   - Decimal values of several exponents: "a column of Decimal values of
//     several scales is not supported" (an Arrow decimal column holds one
//     scale: '1' would come back as '1.000').
// Any other array is left to the conversion. Interpreter lock held.
void RefuseObjectsNoColumnHolds(pybind11::handle values);

// RefuseObjectsNoColumnHolds for every column of `frame` (a DataFrame) of
// object dtype, and its index levels of object dtype.
void RefuseObjectColumnsNoColumnHolds(const pybind11::object& frame);

}  // namespace python
}  // namespace zelkbe
