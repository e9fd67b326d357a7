// Casting with the backend's rules, and the pandas / NumPy dtype names.
#pragma once

#include <memory>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelkbe {

class Column;

// `datum` cast to `type`: unchanged when it is numeric or string (null,
// boolean, integers, floats, durations, utf8, large_utf8) and the type ids
// agree; a dictionary target dictionary-encodes a chunked array
// (NotImplemented "Currently, only ChunkedArray is supported for casting to
// dictionary types" otherwise); a floating value reaches a timestamp through
// int64; everything else is zelk::CastTo with `safe` and `use_threads`.
arrow::Result<arrow::Datum> AsType(arrow::Datum datum, std::shared_ptr<arrow::DataType> type,
                                   bool safe, bool use_threads);
// The same for a column, under the same name. The very column when no cast is
// needed; Invalid "Casting RangeColumn is currently not supported" for a range
// column otherwise.
arrow::Result<std::shared_ptr<Column>> AsType(std::shared_ptr<Column> column,
                                              std::shared_ptr<arrow::DataType> type, bool safe,
                                              bool use_threads);

// "category", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "bool", "int32",
// "int64", "float32", "float64",
// "str", "datetime64[ns|us|ms|s]"; the same type object on every call. Invalid
// "TypeError: data type '<name>' not understood" for any other name.
arrow::Result<std::shared_ptr<arrow::DataType>> toArrowDataType(const std::string& name);

// pandas' dtype name of an Arrow type ("int64", "float64", "bool", "object",
// "datetime64[ns]", "datetime64[ns, UTC]", "timedelta64[s]", "category"):
// text and every other type give "object".
std::string PandasDtypeName(const std::shared_ptr<arrow::DataType>& type);

}  // namespace zelkbe
