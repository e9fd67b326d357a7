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

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/reduce/reduction.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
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

Result<std::shared_ptr<ChunkedArray>> Call(const std::string& name,
                                           const std::vector<Datum>& args) {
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
  bool is_signed = false, is_unsigned = false, uint64 = false;
  for (const auto& column : columns) {
    switch (KindOf(column->type())) {
      case Kind::kBoolean:
        boolean = true;
        break;
      case Kind::kInteger:
        integer = true;
        (arrow::is_unsigned_integer(column->type()->id()) ? is_unsigned : is_signed) = true;
        uint64 = uint64 || column->type()->id() == arrow::Type::UINT64;
        break;
      case Kind::kFloating:
        floating = true;
        break;
      case Kind::kString:
        string = true;
        break;
      case Kind::kOther:
        other = true;
        break;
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
  } else if (integer && !is_signed) {
    // NumPy's sum of unsigned integers: uint64.
    plan.target = arrow::uint64();
  } else if (uint64 && is_signed) {
    // uint64 beside signed integers meet in float64 (NumPy's promotion).
    plan.target = arrow::float64();
  } else if (!floating) {
    plan.target = arrow::int64();
  }
  return plan;
}

// The plan of a row-wise mean: the sum's columns, each value as a float64
// (float32 and float16 values alone as float32), so that no sum of integers
// wraps: pandas adds the values as floats.
SumPlan PlanMean(const std::vector<std::shared_ptr<ChunkedArray>>& columns) {
  SumPlan plan = PlanSum(columns);
  if (plan.concatenate) return plan;
  const bool narrow_floats =
      !plan.columns.empty() &&
      std::all_of(plan.columns.begin(), plan.columns.end(), [](const auto& c) {
        const auto id = c->type()->id();
        return id == arrow::Type::FLOAT || id == arrow::Type::HALF_FLOAT;
      });
  const bool numbers = std::all_of(plan.columns.begin(), plan.columns.end(),
                                   [](const auto& c) { return IsNumericKind(KindOf(c->type())); });
  if (numbers) plan.target = narrow_floats ? arrow::float32() : arrow::float64();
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
  const uint8_t* validity =
      data.null_count != 0 && data.buffers[0] ? data.buffers[0]->data() : nullptr;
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
Result<std::shared_ptr<ChunkedArray>> FusedSum(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, int64_t length) {
  using Acc = std::conditional_t<std::is_integral_v<T>, uint64_t, T>;
  // The library's pool reuses large buffers across calls; the blocks below
  // are the first to write them, on the threads that sum them.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        zelk::internal::AllocateMutableBufferWithoutZeroPadding(
                            length * static_cast<int64_t>(sizeof(T)), nullptr));
  Acc* out = reinterpret_cast<Acc*>(buffer->mutable_data());
  constexpr int64_t kBlock = 4096;
  const int64_t blocks = (length + kBlock - 1) / kBlock;
  const int64_t tasks =
      std::min<int64_t>(blocks, std::max(1, arrow::GetCpuThreadPoolCapacity()) * 4);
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
  ARROW_RETURN_NOT_OK(
      zelk::internal::RunTasks(zelk::internal::ShouldRunOnPool(length), tasks, task));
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

bool HasNull(const std::vector<std::shared_ptr<ChunkedArray>>& columns);

Result<bool> AnyTrue(const std::shared_ptr<ChunkedArray>& marks) {
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {Datum(marks)}, nullptr));
  const auto& scalar = any.scalar_as<arrow::BooleanScalar>();
  return scalar.is_valid && scalar.value;
}

// The row-wise sum of text columns: the texts of a row joined. Columns of
// pandas' string dtype skip their missing values (a row without one is the
// empty text); object text adds a missing value as the int 0, which pandas
// refuses beside a text, and which a row of missing values only is.
Result<std::shared_ptr<ChunkedArray>> ConcatenateRows(
    std::vector<std::shared_ptr<ChunkedArray>> columns) {
  const bool pandas_strings = std::all_of(columns.begin(), columns.end(), [](const auto& c) {
    return c->type()->id() == arrow::Type::LARGE_STRING;
  });
  if (pandas_strings) {
    const auto none = std::make_shared<arrow::LargeStringScalar>("");
    for (auto& column : columns) {
      if (column->null_count() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(auto filled, zelk::FillNull(Datum(column), none, true));
      ARROW_ASSIGN_OR_RAISE(column, AsChunked(filled));
    }
  } else {
    if (HasNull(columns)) {
      const auto count = static_cast<int64_t>(columns.size());
      ARROW_ASSIGN_OR_RAISE(auto nulls,
                            zelk::HorizontalNullityAggregator(columns, "count", nullptr));
      ARROW_ASSIGN_OR_RAISE(auto some, Call("greater", {nulls, arrow::Int64Scalar(0)}));
      ARROW_ASSIGN_OR_RAISE(auto all, Call("equal", {nulls, arrow::Int64Scalar(count)}));
      ARROW_ASSIGN_OR_RAISE(auto not_all, Call("invert", {all}));
      ARROW_ASSIGN_OR_RAISE(auto mixed, Call("and", {some, not_all}));
      ARROW_ASSIGN_OR_RAISE(bool refused, AnyTrue(mixed));
      if (refused) return zelk::TypeError("can only concatenate str (not \"int\") to str");
      ARROW_ASSIGN_OR_RAISE(bool zeros, AnyTrue(all));
      if (zeros) {
        return Status::NotImplemented(
            "a row-wise sum of text with a row of missing values only is not supported "
            "(pandas gives the int 0 there)");
      }
    }
    for (auto& column : columns) {
      if (column->type()->id() == arrow::Type::STRING) continue;
      ARROW_ASSIGN_OR_RAISE(column, zelk::CastChunkedArray(column, arrow::utf8()));
    }
  }
  std::shared_ptr<ChunkedArray> acc = columns[0];
  const std::shared_ptr<arrow::Scalar> empty =
      pandas_strings
          ? std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::LargeStringScalar>(""))
          : std::make_shared<arrow::StringScalar>("");
  for (size_t i = 1; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(acc, Call("binary_join_element_wise", {acc, columns[i], empty}));
  }
  return acc;
}

Result<std::shared_ptr<ChunkedArray>> SumOfPlan(const SumPlan& given, int64_t length) {
  if (given.columns.empty()) return Constant(arrow::DoubleScalar(0.0), length);
  // Half floats are added as float32 (Arrow adds no half floats); rows of
  // half floats alone sum to half floats, as in NumPy.
  SumPlan plan = given;
  bool halves = false, others = false;
  for (auto& column : plan.columns) {
    const bool half = column->type()->id() == arrow::Type::HALF_FLOAT;
    (half ? halves : others) = true;
    if (half) {
      ARROW_ASSIGN_OR_RAISE(column, zelk::CastChunkedArray(column, arrow::float32()));
    }
  }
  if (halves && !others && !plan.concatenate) {
    ARROW_ASSIGN_OR_RAISE(auto sum, SumOfPlan(plan, length));
    return zelk::CastChunkedArray(sum, arrow::float16());
  }
  if (plan.concatenate) return ConcatenateRows(plan.columns);
  // The fused pass for sums of float64 or int64 values; other element types
  // are cast first (exactly, as the fold's additions would convert them).
  const bool all_double = std::all_of(plan.columns.begin(), plan.columns.end(), [](const auto& c) {
    return c->type()->id() == arrow::Type::DOUBLE;
  });
  const auto accumulator = plan.target ? plan.target : (all_double ? arrow::float64() : nullptr);
  const auto fused = accumulator ? accumulator->id() : arrow::Type::NA;
  if (fused == arrow::Type::DOUBLE || fused == arrow::Type::FLOAT || fused == arrow::Type::INT64 ||
      fused == arrow::Type::UINT64) {
    std::vector<std::shared_ptr<ChunkedArray>> cast;
    for (const auto& column : plan.columns) {
      if (column->type()->Equals(*accumulator)) {
        cast.push_back(column);
      } else {
        // Integers become floats rounded, as NumPy converts them.
        ARROW_ASSIGN_OR_RAISE(auto converted,
                              zelk::CastTo(Datum(column), accumulator, false, true));
        ARROW_ASSIGN_OR_RAISE(auto chunked, AsChunked(converted));
        cast.push_back(chunked);
      }
    }
    switch (fused) {
      case arrow::Type::DOUBLE:
        return FusedSum<double, arrow::DoubleType>(cast, length);
      case arrow::Type::FLOAT:
        return FusedSum<float, arrow::FloatType>(cast, length);
      case arrow::Type::UINT64:
        return FusedSum<uint64_t, arrow::UInt64Type>(cast, length);
      default:
        return FusedSum<int64_t, arrow::Int64Type>(cast, length);
    }
  }
  return FoldSum(plan);
}

bool HasNull(const std::vector<std::shared_ptr<ChunkedArray>>& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const auto& column) { return column->null_count() > 0; });
}

// Non-null values per row among `columns`.
Result<std::shared_ptr<ChunkedArray>> CountOf(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, int64_t length) {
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

namespace {

// The kinds of values a row holds across the data columns, as pandas meets
// them: a row of several kinds is a row of Python objects, whose operators
// refuse text or times beside numbers. Columns of Arrow's null type (object
// columns without a value) are missing values of any kind.
struct RowKinds {
  bool numbers = false;  // booleans, integers, floats
  bool text = false;
  bool timestamps = false;
  bool durations = false;
  bool categories = false;
  const char* number = "int";                 // Python's name of the first number's type
  std::shared_ptr<arrow::DataType> temporal;  // the first timestamp or duration type
};

RowKinds KindsOfRow(const std::vector<std::shared_ptr<ChunkedArray>>& columns) {
  RowKinds k;
  for (const auto& column : columns) {
    const auto& type = column->type();
    switch (type->id()) {
      case arrow::Type::TIMESTAMP:
      case arrow::Type::DURATION:
        (type->id() == arrow::Type::TIMESTAMP ? k.timestamps : k.durations) = true;
        if (k.temporal == nullptr) k.temporal = type;
        break;
      case arrow::Type::DICTIONARY:
        k.categories = true;
        break;
      default:
        if (IsNumericKind(KindOf(type))) {
          if (!k.numbers) {
            k.number = type->id() == arrow::Type::BOOL  ? "bool"
                       : arrow::is_floating(type->id()) ? "float"
                                                        : "int";
          }
          k.numbers = true;
        } else if (KindOf(type) == Kind::kString) {
          k.text = true;
        }
        break;
    }
  }
  return k;
}

// pandas' TypeError for a row-wise reduction of rows whose kinds its
// operators refuse together (pandas 2; older pandas left the columns that
// are not numbers out).
Status CheckRowKinds(const RowKinds& k, const zelk::ReductionInfo& r) {
  using zelk::Reduction;
  if (r.id == Reduction::kCount || r.id == Reduction::kSize || r.id == Reduction::kNunique ||
      r.id == Reduction::kAny || r.id == Reduction::kAll) {
    return Status::OK();
  }
  const bool sum = r.id == Reduction::kSum;
  // The extremes of text or ordered categories alone pandas answers.
  const bool extreme = r.result == zelk::ReductionResult::kInput;
  const char* other = k.text ? "str" : k.timestamps ? "Timestamp" : "Timedelta";
  if (k.numbers && (k.text || k.timestamps || k.durations)) {
    return zelk::TypeError("unsupported operand type(s) for +: '", k.number, "' and '", other, "'");
  }
  if (k.text && (k.timestamps || k.durations)) {
    return zelk::TypeError("can only concatenate str (not \"",
                           k.timestamps ? "Timestamp" : "Timedelta", "\") to str");
  }
  if (k.text && !sum && !extreme) return zelk::TypeError("Could not convert text to numeric");
  if (k.timestamps && k.durations && !sum) {
    return zelk::TypeError("float() argument must be a string or a real number, not 'Timestamp'");
  }
  if (k.timestamps && !k.durations && sum) {
    return zelk::TypeError("'DatetimeArray' with dtype ", PandasDtypeName(k.temporal),
                           " does not support reduction '", r.name, "'");
  }
  if (k.categories && !k.numbers && !extreme) {
    if (sum) return zelk::TypeError("category type does not support sum operations");
    return zelk::TypeError("category dtype does not support aggregation '", r.name, "'");
  }
  return Status::OK();
}

// The row means of timestamps or durations of one type: their counts of
// units averaged as floats, truncated back to that type.
Result<std::shared_ptr<ChunkedArray>> TemporalMean(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, int64_t length) {
  const auto type = columns.front()->type();
  std::vector<std::shared_ptr<ChunkedArray>> counts;
  for (const auto& column : columns) {
    if (!column->type()->Equals(*type)) {
      return Status::NotImplemented("a row-wise mean of times of several types is not supported");
    }
    ARROW_ASSIGN_OR_RAISE(auto units, zelk::CastChunkedArray(column, arrow::int64()));
    counts.push_back(std::move(units));
  }
  ARROW_ASSIGN_OR_RAISE(auto sum, SumOfPlan(PlanMean(counts), length));
  ARROW_ASSIGN_OR_RAISE(auto count, CountOf(counts, length));
  ARROW_ASSIGN_OR_RAISE(auto mean, Call("divide", {sum, count}));
  // A row without values (0 / 0) is NaT.
  ARROW_ASSIGN_OR_RAISE(auto nan, Call("is_nan", {mean}));
  ARROW_ASSIGN_OR_RAISE(auto kept,
                        Call("if_else", {nan, arrow::MakeNullScalar(arrow::float64()), mean}));
  ARROW_ASSIGN_OR_RAISE(auto whole, zelk::CastTo(Datum(kept), arrow::int64(), false, true));
  ARROW_ASSIGN_OR_RAISE(auto units, AsChunked(whole));
  ARROW_ASSIGN_OR_RAISE(auto back, zelk::CastTo(Datum(units), type, false, true));
  return AsChunked(back);
}

// The type pandas' masked row-wise sums of integers narrower than 64 bits
// take: the common type of the columns when every sum fits in it (pandas
// reduces such rows by its group-by, which narrows a sum back when it can;
// no rows stay Int64, as no sum was seen to fit).
Result<std::shared_ptr<ChunkedArray>> NarrowMaskedSum(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, std::shared_ptr<ChunkedArray> sum) {
  if (!arrow::is_integer(sum->type()->id()) || columns.empty() || sum->length() == 0) return sum;
  std::shared_ptr<arrow::DataType> common = columns.front()->type();
  for (const auto& column : columns) {
    if (!arrow::is_integer(column->type()->id())) return sum;
    ARROW_ASSIGN_OR_RAISE(common, zelk::ReduceDataTypes({common, column->type()}));
  }
  if (!arrow::is_integer(common->id()) || common->bit_width() >= 64) return sum;
  auto narrowed = zelk::CastTo(Datum(sum), common, true, true);
  if (!narrowed.ok()) return sum;  // a sum beyond the type: pandas keeps 64 bits
  return AsChunked(*narrowed);
}

}  // namespace

bool RowwiseInNullableKinds(const std::vector<std::shared_ptr<Column>>& columns,
                            const std::string& func) {
  const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func);
  if (r == nullptr || r->id == zelk::Reduction::kCount) return false;
  bool masked = false, boolean = false, numbers = false;
  for (const auto& column : columns) {
    const Kind kind = KindOf(column->Type());
    if (column->Type()->id() == arrow::Type::NA) continue;
    if (!IsNumericKind(kind)) return false;
    (kind == Kind::kBoolean ? boolean : numbers) = true;
    masked = masked || column->HoldsMaskedValues();
  }
  // Booleans beside numbers meet as Python objects in pandas.
  return masked && !(boolean && numbers);
}

Result<std::shared_ptr<ChunkedArray>> aggregateHorizontalHelper(std::shared_ptr<ZelkTable> table,
                                                                const std::string& func) {
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->DataColumns()));
  const int64_t length = table->NumRows();
  const zelk::ReductionInfo* reduction = zelk::FindReductionOrAlias(func);
  const RowKinds kinds = KindsOfRow(columns);
  if (reduction != nullptr && !vondrel::GetPdVersionUnder2()) {
    ARROW_RETURN_NOT_OK(CheckRowKinds(kinds, *reduction));
  }
  if (reduction == nullptr || !reduction->rowwise) {
    return Status::NotImplemented("unsupported function: ", func);
  }
  const bool masked = RowwiseInNullableKinds(table->DataColumns(), func);
  switch (reduction->id) {
    case zelk::Reduction::kSum: {
      ARROW_ASSIGN_OR_RAISE(auto sum, sumHorizontal(columns, length));
      if (masked) return NarrowMaskedSum(columns, std::move(sum));
      return sum;
    }
    case zelk::Reduction::kMean: {
      if (columns.empty()) return zelk::MakeChunkedArrayOfNull(length, arrow::float64());
      if ((kinds.timestamps || kinds.durations) && !kinds.numbers && !kinds.text &&
          !vondrel::GetPdVersionUnder2()) {
        return TemporalMean(columns, length);
      }
      const SumPlan plan = PlanMean(columns);
      ARROW_ASSIGN_OR_RAISE(auto sum, SumOfPlan(plan, length));
      const bool half = sum->type()->id() == arrow::Type::HALF_FLOAT;
      if (!arrow::is_floating(sum->type()->id()) || half) {
        ARROW_ASSIGN_OR_RAISE(
            sum, zelk::CastChunkedArray(sum, half ? arrow::float32() : arrow::float64()));
      }
      // Divide by the values that the sum took, not by every column: columns
      // that the sum leaves out (strings beside numbers) count for nothing.
      ARROW_ASSIGN_OR_RAISE(auto count, CountOf(plan.columns, length));
      ARROW_ASSIGN_OR_RAISE(auto mean, Call("divide", {sum, count}));
      if (half) return zelk::CastChunkedArray(mean, arrow::float16());
      return mean;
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
