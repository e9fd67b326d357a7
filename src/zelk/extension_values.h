// Values of pandas' extension types as the kernels take them: periods (an
// extension type over int64 ordinals, its frequency in the type) and
// intervals (an extension type over a struct of their two bounds, its closed
// side in the type). Kernels that sort, match, look up or count values take
// a period column as its ordinals and an interval column as its two bounds
// (ComparableColumns), and results made of such values are wrapped back in
// their type (WrapExtension). Types are compared without asking Python
// (SameValueType): pyarrow's extension types answer Equals in Python.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// An extension type whose storage is an integer (pandas' periods).
bool IsExtensionOverIntegers(const arrow::DataType& type);

// The frequency text of a period type ("M", "2D", "W-SUN"), from its
// serialized form ({"freq": "M"}); empty for any other type.
std::string PeriodFrequencyText(const arrow::DataType& type);

// pandas' intervals: "pandas.interval" over a struct of two bounds.
bool IsIntervalType(const arrow::DataType& type);

// Whether `type` is either of the two, or a dictionary of either.
bool HoldsExtensionValues(const arrow::DataType& type);

// Two types alike: extension types by their name, storage type and
// serialized form (a period's frequency, an interval's closed side), others
// by Equals (metadata aside). Never calls into Python.
bool SameValueType(const arrow::DataType& a, const arrow::DataType& b);

// The storage of an extension column chunk by chunk; any other column itself.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ExtensionStorage(
    const std::shared_ptr<arrow::ChunkedArray>& column);
std::shared_ptr<arrow::Array> ExtensionStorage(const std::shared_ptr<arrow::Array>& array);

// `storage` (of the storage type of `type`, an extension type) as values of
// `type`, chunk by chunk; with another `type`, `storage` itself.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WrapExtension(
    const std::shared_ptr<arrow::DataType>& type,
    const std::shared_ptr<arrow::ChunkedArray>& storage);

// Values of one extension type (intervals of integer bounds, say) as values
// of another of the same name (intervals of float bounds): their storage cast
// (unsafe), wrapped in `type`. TypeError for other pairs.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CastExtension(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::DataType>& type);

// The interval type of `interval`'s closed side over float64 bounds (pandas'
// intervals of integers hold no missing interval: those that gain one are of
// floats); `interval` itself when its bounds are floats already. Made by the
// registered interval type from its serialized form.
arrow::Result<std::shared_ptr<arrow::DataType>> IntervalTypeOverFloats(
    const std::shared_ptr<arrow::DataType>& interval);

// The closed side of an interval type as its serialized form names it
// ("right", "left", "both", "neither"); empty for another type.
std::string IntervalClosed(const arrow::DataType& type);

// The two bounds of an interval column, each missing where the interval is.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> IntervalBounds(
    const std::shared_ptr<arrow::ChunkedArray>& intervals);

// The columns by which kernels order and match a column's values: a period
// column its ordinals, an interval column its left bound then its right
// bound (pandas orders intervals so), any other column itself.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ComparableColumns(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// Arrow's "index_in" of `values` (an array, a chunked array or a scalar)
// among `categories` (nulls match a null category), taking periods by their
// ordinals and intervals by their two bounds: the position (int32) of each
// value, null where it is not found.
arrow::Result<arrow::Datum> IndexIn(const arrow::Datum& values,
                                    const std::shared_ptr<arrow::Array>& categories);

}  // namespace zelk
