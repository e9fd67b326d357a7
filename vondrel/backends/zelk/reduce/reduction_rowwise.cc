// Row-wise reductions (axis 1): sum, mean, count, all and any of every row
// across the data columns, nulls skipped.
//
// The sum of numeric columns runs as one pass over memory: row blocks on the
// CPU pool, each block adding the columns in column order into a small
// accumulator. Every row's additions happen in the same order whatever the
// thread count or chunking, so results never depend on them; they equal a
// fold of Arrow's "add" over the columns.
#include "vondrel/backends/zelk/reduce/reduction_rowwise.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/reduce/reduction.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/compute/function.h"
#include "zelk/compute/parallel_run.h"
#include "zelk/compute/reductions.h"
#include "zelk/parallel.h"
#include "zelk/selection/nullity.h"
#include "zelk/statistics/statistics.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::ChunkedArray;
using arrow::Datum;
using arrow::Result;
using arrow::Status;

enum class Kind { kBoolean, kInteger, kFloating, kString, kOther };

Kind KindOf(const std::shared_ptr<arrow::DataType>& type) {
  const auto id = type->id();
  if (id == arrow::Type::BOOL) return Kind::kBoolean;
  if (arrow::is_integer(id)) return Kind::kInteger;
  if (arrow::is_floating(id)) return Kind::kFloating;
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) return Kind::kString;
  return Kind::kOther;
}

bool IsNumericKind(Kind kind) {
  return kind == Kind::kBoolean || kind == Kind::kInteger || kind == Kind::kFloating;
}

Result<std::shared_ptr<ChunkedArray>> AsChunked(const Datum& datum) {
  if (datum.is_chunked_array()) return datum.chunked_array();
  if (datum.is_array()) return std::make_shared<ChunkedArray>(datum.make_array());
  return Status::Invalid("a row-wise step did not give a column");
}

Result<std::shared_ptr<ChunkedArray>> Call(const std::string& name, const std::vector<Datum>& args) {
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction(name, args, nullptr));
  return AsChunked(result);
}

Result<std::shared_ptr<ChunkedArray>> Constant(const arrow::Scalar& value, int64_t length) {
  return zelk::MakeChunkedArrayFromScalar(value, length);
}

// What takes part in a row-wise sum, and the type the first column is cast to.
struct SumPlan {
  std::vector<std::shared_ptr<ChunkedArray>> columns;
  std::shared_ptr<arrow::DataType> target;  // null: no cast
  bool concatenate = false;                 // every column a string
};

SumPlan PlanSum(const std::vector<std::shared_ptr<ChunkedArray>>& columns) {
  bool boolean = false, integer = false, floating = false, string = false, other = false;
  for (const auto& column : columns) {
    switch (KindOf(column->type())) {
      case Kind::kBoolean: boolean = true; break;
      case Kind::kInteger: integer = true; break;
      case Kind::kFloating: floating = true; break;
      case Kind::kString: string = true; break;
      case Kind::kOther: other = true; break;
    }
  }
  SumPlan plan;
  const bool numeric = boolean || integer || floating;
  if (string && !numeric && !other) {
    plan.columns = columns;
    plan.concatenate = true;
    return plan;
  }
  if (!numeric) {
    plan.columns = columns;
    return plan;
  }
  for (const auto& column : columns) {
    if (IsNumericKind(KindOf(column->type()))) plan.columns.push_back(column);
  }
  if (other) return plan;
  if (floating && (integer || boolean)) {
    plan.target = arrow::float64();
  } else if (integer && boolean) {
    plan.target = arrow::float64();
  } else if (!floating) {
    plan.target = arrow::int64();
  }
  return plan;
}

// Rows [start, end) of a column as pieces of its chunks.
template <typename F>
void ForEachPiece(const ChunkedArray& column, int64_t start, int64_t end, F&& f) {
  int64_t chunk_start = 0;
  for (const auto& chunk : column.chunks()) {
    const int64_t chunk_end = chunk_start + chunk->length();
    const int64_t from = std::max(start, chunk_start);
    const int64_t to = std::min(end, chunk_end);
    if (from < to) f(*chunk->data(), from - chunk_start, to - from, from - start);
    chunk_start = chunk_end;
    if (chunk_start >= end) break;
  }
}

// acc[out + i] (=|+=) value of row offset + i, 0 for a null.
template <typename T>
void AddPiece(const arrow::ArrayData& data, int64_t offset, int64_t length, T* acc, bool first) {
  const T* values = data.GetValues<T>(1) + offset;
  const uint8_t* validity = data.null_count != 0 && data.buffers[0] ? data.buffers[0]->data() : nullptr;
  const int64_t bit0 = data.offset + offset;
  if (validity == nullptr) {
    if (first) {
      std::memcpy(acc, values, sizeof(T) * length);
    } else {
      for (int64_t i = 0; i < length; ++i) acc[i] += values[i];
    }
    return;
  }
  for (int64_t i = 0; i < length; ++i) {
    const T v = arrow::bit_util::GetBit(validity, bit0 + i) ? values[i] : T(0);
    if (first) {
      acc[i] = v;
    } else {
      acc[i] += v;
    }
  }
}

// The row sums of columns that all have the C type T (double or int64),
// nulls counted as 0; int64 additions wrap as Arrow's "add" does.
template <typename T, typename ArrowType>
Result<std::shared_ptr<ChunkedArray>> FusedSum(const std::vector<std::shared_ptr<ChunkedArray>>& columns,
                                               int64_t length) {
  using Acc = std::conditional_t<std::is_integral_v<T>, uint64_t, T>;
  // The library's pool reuses large buffers across calls; the blocks below
  // are the first to write them, on the threads that sum them.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        zelk::internal::AllocateMutableBufferWithoutZeroPadding(
                            length * static_cast<int64_t>(sizeof(T)), nullptr));
  Acc* out = reinterpret_cast<Acc*>(buffer->mutable_data());
  constexpr int64_t kBlock = 4096;
  const int64_t blocks = (length + kBlock - 1) / kBlock;
  const int64_t tasks = std::min<int64_t>(blocks, std::max(1, arrow::GetCpuThreadPoolCapacity()) * 4);
  auto task = [&](int64_t t) -> Status {
    const int64_t first_block = blocks * t / tasks;
    const int64_t last_block = blocks * (t + 1) / tasks;
    for (int64_t b = first_block; b < last_block; ++b) {
      const int64_t start = b * kBlock;
      const int64_t end = std::min(length, start + kBlock);
      for (size_t c = 0; c < columns.size(); ++c) {
        ForEachPiece(*columns[c], start, end,
                     [&](const arrow::ArrayData& data, int64_t offset, int64_t n, int64_t at) {
                       // Unsigned accumulation wraps like Arrow's unchecked add.
                       AddPiece<Acc>(data, offset, n, out + start + at, c == 0);
                     });
      }
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(zelk::internal::ShouldRunOnPool(length), tasks, task));
  auto array = std::make_shared<arrow::NumericArray<ArrowType>>(length, buffer);
  return std::make_shared<ChunkedArray>(array);
}

Result<std::shared_ptr<ChunkedArray>> FoldSum(const SumPlan& plan) {
  std::shared_ptr<ChunkedArray> acc;
  const auto zero = std::make_shared<arrow::Int32Scalar>(0);
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    Datum column(plan.columns[i]);
    if (i == 0 && plan.target && !column.type()->Equals(*plan.target)) {
      ARROW_ASSIGN_OR_RAISE(column, zelk::CastTo(column, plan.target, true, true));
    } else if (i > 0 && column.type()->id() == arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(column, zelk::CastTo(column, arrow::int8(), true, true));
    }
    ARROW_ASSIGN_OR_RAISE(column, zelk::FillNull(column, zero, true));
    ARROW_ASSIGN_OR_RAISE(auto filled, AsChunked(column));
    if (i == 0) {
      acc = filled;
    } else {
      ARROW_ASSIGN_OR_RAISE(acc, Call("add", {acc, filled}));
    }
  }
  return acc;
}

Result<std::shared_ptr<ChunkedArray>> SumOfPlan(const SumPlan& plan, int64_t length) {
  if (plan.columns.empty()) return Constant(arrow::DoubleScalar(0.0), length);
  if (plan.concatenate) {
    std::shared_ptr<ChunkedArray> acc = plan.columns[0];
    const auto empty = std::make_shared<arrow::StringScalar>("");
    for (size_t i = 1; i < plan.columns.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(acc, Call("binary_join_element_wise", {acc, plan.columns[i], empty}));
    }
    return acc;
  }
  // The fused pass for sums of float64 or int64 values; other element types
  // are cast first (exactly, as the fold's additions would convert them).
  const bool all_double = std::all_of(plan.columns.begin(), plan.columns.end(), [](const auto& c) {
    return c->type()->id() == arrow::Type::DOUBLE;
  });
  const auto accumulator = plan.target ? plan.target : (all_double ? arrow::float64() : nullptr);
  if (accumulator && (accumulator->id() == arrow::Type::DOUBLE || accumulator->id() == arrow::Type::INT64)) {
    std::vector<std::shared_ptr<ChunkedArray>> cast;
    for (const auto& column : plan.columns) {
      if (column->type()->Equals(*accumulator)) {
        cast.push_back(column);
      } else {
        ARROW_ASSIGN_OR_RAISE(auto converted, zelk::CastTo(Datum(column), accumulator, true, true));
        ARROW_ASSIGN_OR_RAISE(auto chunked, AsChunked(converted));
        cast.push_back(chunked);
      }
    }
    if (accumulator->id() == arrow::Type::DOUBLE) return FusedSum<double, arrow::DoubleType>(cast, length);
    return FusedSum<int64_t, arrow::Int64Type>(cast, length);
  }
  return FoldSum(plan);
}

bool HasNull(const std::vector<std::shared_ptr<ChunkedArray>>& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const auto& column) { return column->null_count() > 0; });
}

// Non-null values per row among `columns`.
Result<std::shared_ptr<ChunkedArray>> CountOf(const std::vector<std::shared_ptr<ChunkedArray>>& columns,
                                              int64_t length) {
  if (columns.empty()) return Constant(arrow::Int64Scalar(0), length);
  const auto count = std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(columns.size()));
  if (!HasNull(columns)) return Constant(*count, length);
  ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::HorizontalNullityAggregator(columns, "count", nullptr));
  return Call("subtract", {count, nulls});
}

}  // namespace

Result<std::shared_ptr<ChunkedArray>> sumHorizontal(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, int64_t length) {
  return SumOfPlan(PlanSum(columns), length);
}

Result<std::shared_ptr<ChunkedArray>> countHorizontal(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, int64_t length) {
  return CountOf(columns, length);
}

Result<std::shared_ptr<ChunkedArray>> logicalHorizontal(
    const std::string& op, const std::vector<std::shared_ptr<ChunkedArray>>& columns,
    int64_t length) {
  const bool identity = op == "and";
  if (columns.empty()) return Constant(arrow::BooleanScalar(identity), length);
  const auto fill = std::make_shared<arrow::BooleanScalar>(identity);
  std::shared_ptr<ChunkedArray> acc;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, zelk::CastTo(Datum(column), arrow::boolean(), true, true));
    ARROW_ASSIGN_OR_RAISE(values, zelk::FillNull(values, fill, true));
    ARROW_ASSIGN_OR_RAISE(auto filled, AsChunked(values));
    if (acc == nullptr) {
      acc = filled;
    } else {
      ARROW_ASSIGN_OR_RAISE(acc, Call(op, {acc, filled}));
    }
  }
  return acc;
}

Result<std::shared_ptr<ChunkedArray>> aggregateHorizontalHelper(std::shared_ptr<ZelkTable> table,
                                                                const std::string& func) {
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->DataColumns()));
  const int64_t length = table->NumRows();
  const zelk::ReductionInfo* reduction = zelk::FindReduction(func);
  if (reduction == nullptr || !reduction->rowwise) {
    return Status::NotImplemented("unsupported function: ", func);
  }
  switch (reduction->id) {
    case zelk::Reduction::kSum:
      return sumHorizontal(columns, length);
    case zelk::Reduction::kMean: {
      if (columns.empty()) return zelk::MakeChunkedArrayOfNull(length, arrow::float64());
      const SumPlan plan = PlanSum(columns);
      ARROW_ASSIGN_OR_RAISE(auto sum, SumOfPlan(plan, length));
      if (!arrow::is_floating(sum->type()->id())) {
        ARROW_ASSIGN_OR_RAISE(sum, zelk::CastChunkedArray(sum, arrow::float64()));
      }
      // Divide by the values that the sum took, not by every column: columns
      // that the sum leaves out (strings beside numbers) count for nothing.
      ARROW_ASSIGN_OR_RAISE(auto count, CountOf(plan.columns, length));
      return Call("divide", {sum, count});
    }
    case zelk::Reduction::kCount:
      return countHorizontal(columns, length);
    case zelk::Reduction::kAll:
      return logicalHorizontal("and", columns, length);
    case zelk::Reduction::kAny:
      return logicalHorizontal("or", columns, length);
    default:
      break;
  }
  return Status::NotImplemented("unsupported function: ", func);
}

}  // namespace zelkbe
