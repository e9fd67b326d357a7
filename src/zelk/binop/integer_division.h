// Exact integer floor division and floor modulo of integer pairs with a
// 64-bit side and of pairs of one narrower integer type: the parallel driver
// and the dispatch to the typed kernels. Internal to the binary-operator entry
// (and its tests).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/buffer.h>
#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zelk {
namespace internal {

enum class IntegerOp { kFloordiv, kModulo };

// Output buffers of one kernel call made by its caller: `values` of rows x
// the result's byte width (IntegerResultWidth) and `validity` of one bit per
// row. The driver makes them on its own thread, the thread that will also
// free the result, before the slices run on the pool. A kernel takes what it
// can use and allocates the rest itself.
struct KernelOutput {
  std::unique_ptr<arrow::ResizableBuffer> values;
  std::unique_ptr<arrow::ResizableBuffer> validity;
};

// One kernel call: dividend and divisor, each a chunked array or a scalar;
// `out` may be null.
using IntegerKernelFn = arrow::Result<arrow::Datum> (*)(IntegerOp op, arrow::Datum dividend,
                                                        arrow::Datum divisor, KernelOutput* out);

// Picks the kernel by operand shape (chunked array or scalar on each side) and
// by the two integer types, and returns its result: a scalar for two scalars,
// otherwise one array as long as the chunked operand. The supported pairs are
// the 28 integer pairs with a uint64 or int64 side, whose result type is
// uint64 when both sides are unsigned, float64 when uint64 meets a signed type
// and int64 otherwise, and the six pairs of one narrower integer type, which
// keep that type. The result is float64 instead when the call meets a valid
// zero divisor; the signed minimum // -1 wraps to the minimum, as in NumPy.
// Any other pair: NotImplemented "Unsupported types: (<dividend>, <divisor>)".
arrow::Result<arrow::Datum> FloordivIntegerDispatch(IntegerOp op, arrow::Datum dividend,
                                                    arrow::Datum divisor,
                                                    KernelOutput* out = nullptr);

// Bytes per row of the integer result of a supported pair: the width of a
// narrow pair's type, else 8.
int IntegerResultWidth(const arrow::DataType& dividend, const arrow::DataType& divisor);

// Floor division or modulo of two operands (chunked arrays or scalars) over
// the CPU pool: one row slice per pool thread, each through `kernel` (the
// integer dispatch, or the floating-point kernel of float_division.h); slices
// of small inputs run together on the calling thread. Returns a scalar for two
// scalars, otherwise one chunked array with one chunk per non-empty slice (one
// empty chunk for empty operands), float64 throughout when any slice came back
// float64. The failure of the lowest failing slice is returned.
arrow::Result<arrow::Datum> FloordivInteger(IntegerOp op, arrow::Datum left, arrow::Datum right,
                                            IntegerKernelFn kernel = &FloordivIntegerDispatch);

// Minimum rows of one pool task of FloordivInteger; smaller slices are run
// several to a task, and when one task is left it runs on the calling thread.
constexpr int64_t kFloordivMinRowsPerTask = 1 << 15;

// The four shapes, one translation unit each (34 pairs x 2 operators).
arrow::Result<arrow::Datum> FloordivIntegerVectorVectorDispatch(IntegerOp op, arrow::Datum a,
                                                                arrow::Datum b, KernelOutput* out);
arrow::Result<arrow::Datum> FloordivIntegerVectorScalarDispatch(IntegerOp op, arrow::Datum a,
                                                                arrow::Datum b, KernelOutput* out);
arrow::Result<arrow::Datum> FloordivIntegerScalarVectorDispatch(IntegerOp op, arrow::Datum a,
                                                                arrow::Datum b, KernelOutput* out);
arrow::Result<arrow::Datum> FloordivIntegerScalarScalarDispatch(IntegerOp op, arrow::Datum a,
                                                                arrow::Datum b, KernelOutput* out);

// NotImplemented "Unsupported types: (<a>, <b>)".
arrow::Status UnsupportedIntegerTypes(const arrow::DataType& a, const arrow::DataType& b);

// The 34 supported (dividend, divisor) pairs, as Arrow type classes.
#define ZELK_FLOORDIV_PAIRS(X)                \
  X(::arrow::UInt64Type, ::arrow::UInt8Type)  \
  X(::arrow::UInt64Type, ::arrow::UInt16Type) \
  X(::arrow::UInt64Type, ::arrow::UInt32Type) \
  X(::arrow::UInt64Type, ::arrow::UInt64Type) \
  X(::arrow::UInt64Type, ::arrow::Int8Type)   \
  X(::arrow::UInt64Type, ::arrow::Int16Type)  \
  X(::arrow::UInt64Type, ::arrow::Int32Type)  \
  X(::arrow::UInt64Type, ::arrow::Int64Type)  \
  X(::arrow::Int64Type, ::arrow::UInt8Type)   \
  X(::arrow::Int64Type, ::arrow::UInt16Type)  \
  X(::arrow::Int64Type, ::arrow::UInt32Type)  \
  X(::arrow::Int64Type, ::arrow::UInt64Type)  \
  X(::arrow::Int64Type, ::arrow::Int8Type)    \
  X(::arrow::Int64Type, ::arrow::Int16Type)   \
  X(::arrow::Int64Type, ::arrow::Int32Type)   \
  X(::arrow::Int64Type, ::arrow::Int64Type)   \
  X(::arrow::UInt8Type, ::arrow::UInt64Type)  \
  X(::arrow::UInt16Type, ::arrow::UInt64Type) \
  X(::arrow::UInt32Type, ::arrow::UInt64Type) \
  X(::arrow::Int8Type, ::arrow::UInt64Type)   \
  X(::arrow::Int16Type, ::arrow::UInt64Type)  \
  X(::arrow::Int32Type, ::arrow::UInt64Type)  \
  X(::arrow::UInt8Type, ::arrow::Int64Type)   \
  X(::arrow::UInt16Type, ::arrow::Int64Type)  \
  X(::arrow::UInt32Type, ::arrow::Int64Type)  \
  X(::arrow::Int8Type, ::arrow::Int64Type)    \
  X(::arrow::Int16Type, ::arrow::Int64Type)   \
  X(::arrow::Int32Type, ::arrow::Int64Type)   \
  X(::arrow::UInt8Type, ::arrow::UInt8Type)   \
  X(::arrow::UInt16Type, ::arrow::UInt16Type) \
  X(::arrow::UInt32Type, ::arrow::UInt32Type) \
  X(::arrow::Int8Type, ::arrow::Int8Type)     \
  X(::arrow::Int16Type, ::arrow::Int16Type)   \
  X(::arrow::Int32Type, ::arrow::Int32Type)

}  // namespace internal
}  // namespace zelk
