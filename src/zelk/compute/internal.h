// Helpers private to the dispatcher's source files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/memory_pool.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

namespace arrow {
namespace compute {
class FunctionOptions;
}  // namespace compute
}  // namespace arrow

namespace zelk {
namespace internal {

// All chunks of a column as one array.
arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateChunks(const arrow::ChunkedArray& column);

// A validity bitmap of `length` bits holding the array's own validity from bit
// 0, or null when the array has no nulls.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::Array& array);

// An uninitialised buffer of `size` bytes from the library's pool.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateUninitialised(int64_t size);

// The library's own kernel of an element-wise function over one slice of the
// dispatcher (fused.cc): casts between numeric types with their value checks
// in the converting loop, comparisons of numbers of one type (columns or a
// valid scalar) written straight into bits, "and", "or" and "xor" of boolean
// columns without nulls a word at a time, and FloatArithmetic. Null when it has no kernel for
// the arguments or a value fails a cast's check: Arrow's kernel then runs and
// gives its own answer or failure text.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OwnElementKernel(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const arrow::compute::FunctionOptions* options, arrow::MemoryPool* pool);

// The six comparisons of the library's own kernels.
enum class CmpOp { kEq, kNe, kLt, kLe, kGt, kGe };

// The comparison of an Arrow function name ("equal", "less", ...); false for
// any other name.
bool CmpOpOf(const std::string& name, CmpOp* op);

// Bits of a[i] op b[i] for rows [0, n), eight rows to a byte from bit 0 of
// `out` (the bits past n in the last byte cleared), where `a` and `b` point at
// the first values of runs stored as `storage` (an integer or floating-point
// type id; b null: the value of the valid scalar `scalar_b`, of that storage,
// on every row). NaN compares false except under kNe. False, with nothing
// written, for another storage type (fused.cc).
bool CompareValuesToBits(CmpOp op, arrow::Type::type storage, const uint8_t* a, const uint8_t* b,
                         const arrow::Scalar* scalar_b, int64_t n, uint8_t* out);

// A comparison of int64-stored columns in which the least int64 marks a
// missing value (CompareMarkedTimes), over one slice whose chunks have equal
// lengths (fused.cc). Null for other arguments.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareMarkedColumns(
    const std::string& name, const std::vector<arrow::Datum>& args, arrow::MemoryPool* pool);

// "add", "subtract", "multiply" and "divide" of float64 columns (or a column and a
// valid scalar) with chunks of equal lengths (float_arithmetic.cc): Arrow's
// values and validity, the values' buffer marked free of NaN
// (zelk/nan_scan.h) when none was written. Null for any other arguments.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FloatArithmetic(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const arrow::compute::FunctionOptions* options, arrow::MemoryPool* pool);

// The sum of the valid values of an integer array and their count; nothing
// for other types. Exact when `exact`; otherwise right modulo 2^64 only (the
// low 64 bits, which is all a 64-bit sum that wraps needs).
struct IntegerSum {
  __int128 sum = 0;
  int64_t count = 0;
};
std::optional<IntegerSum> SumIntegers(const arrow::Array& array, bool exact);

// The sum of the valid values of a float64 array by pairwise summation (a
// fixed order of additions for a given array, whatever the CPU) and their
// count; nothing for other types. 0.0 when no value is valid.
struct DoubleSum {
  double sum = 0.0;
  int64_t count = 0;
};
std::optional<DoubleSum> SumDoubles(const arrow::Array& array);

// Pairwise sum of `n` doubles in the same order as SumDoubles.
double PairwiseSum(const double* values, int64_t n);

}  // namespace internal
}  // namespace zelk
