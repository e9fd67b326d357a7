// The kernel library's door to Arrow's compute functions, and the library's
// own element functions (microsecond, days in month, between, list element and
// list length, mask true count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/status.h>
#include <arrow/util/thread_pool.h>

#include "zelk/compute/parallel_run.h"

namespace arrow {
namespace compute {
class ExecContext;
class FunctionOptions;
}  // namespace compute
}  // namespace arrow

namespace zelk {

// Rows [offset, offset + length) of a column, zero-copy (foundation utilities).
std::shared_ptr<arrow::ChunkedArray> SliceChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& chunked_array, int64_t offset, int64_t length);

// Runs the Arrow compute function `name` like arrow::compute::CallFunction.
// With a context that allows threads (or no context), scalar functions and
// "cast" run over one row slice per CPU-pool thread, scalar aggregates over the
// chunks of their column; whatever those paths decline runs through Arrow.
// "skew" and "kurt" are the bias-corrected sample skewness and excess kurtosis.
arrow::Result<arrow::Datum> CallFunction(const std::string& name,
                                         const std::vector<arrow::Datum>& args,
                                         const arrow::compute::FunctionOptions* options,
                                         arrow::compute::ExecContext* ctx = nullptr);

arrow::Result<arrow::Datum> CallFunction(const std::string& name, std::vector<arrow::Datum> args,
                                         arrow::compute::ExecContext* ctx = nullptr);

// Null options written as a literal `nullptr` (the two overloads above would
// both accept it).
inline arrow::Result<arrow::Datum> CallFunction(const std::string& name,
                                                const std::vector<arrow::Datum>& args,
                                                std::nullptr_t,
                                                arrow::compute::ExecContext* ctx = nullptr) {
  return zelk::CallFunction(name, args,
                            static_cast<const arrow::compute::FunctionOptions*>(nullptr), ctx);
}

// The library's own element functions: "microsecond" (0..999999 within the
// second) and "days_in_month"; `type` is int32 or int64.
arrow::Result<arrow::Datum> CallZelkFunction(const std::string& name, arrow::Datum value,
                                             std::shared_ptr<arrow::DataType> type, bool parallel);

// Range test value in [low, high] with each end inclusive or exclusive as
// asked; args = {value, low, high}. Null values (and null bounds) give false;
// the result has no nulls.
arrow::Result<arrow::Datum> CallFunctionBetween(const std::vector<arrow::Datum>& args,
                                                bool left_inclusive, bool right_inclusive,
                                                bool parallel);

// One comparison of CompareAll: column `left` compared by `name` ("equal",
// "not_equal", "less", "less_equal", "greater", "greater_equal") with column
// `right`, or with `scalar` where `right` is -1.
struct ComparisonTerm {
  std::string name;
  int left = 0;
  int right = -1;
  std::shared_ptr<arrow::Scalar> scalar;
};

// Whether every comparison of `terms` holds, row by row, over `columns` (all
// of one length, chunked alike or not): a pair with a null side compares
// false (true under "not_equal"), NaN compares false (true under
// "not_equal"). Rows go through all the comparisons in blocks, on the CPU
// pool; the result is one chunk without nulls. Null when a column is not of
// an integer, floating-point or time type stored as one (dates, times,
// timestamps, durations), when the two columns of a comparison differ in
// type (unit and time zone included), or when a scalar is null or of another
// type than its column.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareAll(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<ComparisonTerm>& terms);

// Comparison `name` ("equal", "less", ...) of two timestamp or duration
// columns of one type, or of such a column and a valid scalar of its type,
// whose least int64 (NumPy's NaT) marks a missing value not yet a null: a
// pair with a missing side compares False, True under "not_equal", as pandas
// compares NaT, in the same pass as the values. Rows are paired by position
// and tested in slices on the CPU pool; null values give null. Null when
// the arguments are of another form.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareMarkedTimes(const std::string& name,
                                                                       const arrow::Datum& left,
                                                                       const arrow::Datum& right);

// Whether each text of a string or large_string column holds `needle` as
// bytes (an empty needle is in every text): a boolean column with the
// column's missing values, rows tested in slices on the CPU pool.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ContainsLiteral(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::string_view needle);

// Element `index` of every list (negative counts from the end); null where the
// list is null or too short.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GetListElementByIndex(
    std::shared_ptr<arrow::ChunkedArray> lists, int64_t index);

// Length of every list as int64 (null for a null list).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_list_array_length(
    std::shared_ptr<arrow::ChunkedArray> lists);

// Number of entries that are true and not null; -1 when the value is not a
// boolean array or chunked array.
int64_t GetMaskVectorTrueCount(const arrow::Datum& mask);

// Applies `func` (chunk in, arrow::Result<std::shared_ptr<arrow::Array>> out,
// with a `name` member) over one row slice per CPU-pool thread (or, when
// `parallel` is false, over one slice on the calling thread). The result's
// chunk boundaries are the column's together with the slice boundaries.
template <typename F>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> executeFuncInSliceParallel(
    F func, std::shared_ptr<arrow::ChunkedArray> column, bool parallel) {
  const int64_t n = column->length();
  int num_slices = 1;
  int64_t slice_len = n;
  if (parallel) {
    num_slices = arrow::GetCpuThreadPoolCapacity();
    if (num_slices < 1) num_slices = 1;
    slice_len = (n + num_slices - 1) / num_slices;
  }
  std::vector<std::vector<std::shared_ptr<arrow::Array>>> results(num_slices);
  auto task = [&](int b) -> arrow::Status {
    const int64_t start = b * slice_len;
    const int64_t end = std::min(n, start + slice_len);
    if (start >= end) return arrow::Status::OK();
    std::shared_ptr<arrow::ChunkedArray> slice = SliceChunkedArray(column, start, end - start);
    auto& out = results[b];
    out.resize(slice->num_chunks());
    for (int k = 0; k < slice->num_chunks(); ++k) {
      ARROW_ASSIGN_OR_RAISE(out[k], func(slice->chunk(k)));
    }
    return arrow::Status::OK();
  };
  if (parallel) {
    internal::LogParallelize(func.name, column->num_chunks(), n, num_slices, slice_len);
    ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(n), num_slices, task));
  } else {
    ARROW_RETURN_NOT_OK(task(0));
  }
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (auto& r : results) {
    for (auto& a : r) chunks.push_back(std::move(a));
  }
  if (chunks.empty()) {
    // No rows: `func` of an empty chunk gives the result's type.
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(column->type()));
    ARROW_ASSIGN_OR_RAISE(auto typed, func(empty));
    chunks.push_back(std::move(typed));
  }
  return arrow::ChunkedArray::Make(std::move(chunks));
}

}  // namespace zelk
