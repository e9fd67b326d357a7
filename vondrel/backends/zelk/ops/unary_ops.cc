// The backend's unary-operator kernels: "vondrel.column_wise_apply",
// "vondrel.invert", "vondrel.negate", "vondrel.round" and "vondrel.unary_op".
//
// Every operator replaces each data column of a table and keeps its index
// columns, column-axis names, multi-level flag and row count. The type rules
// follow pandas: ~ is logical on booleans and bitwise on integers, - on
// booleans is logical negation, durations are computed on their int64 counts,
// and strings, lists and timestamps are refused with Python's TypeError texts.
// Fixed-width integer, float and duration columns are computed by the loops
// of elementwise_out.h into one contiguous output; the rest goes through
// Arrow's compute functions.
#include "vondrel/backends/zelk/ops/unary_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/ops/elementwise_out.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/log.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::Result;
using arrow::Status;

enum class Kind {
  kBool,
  kInt,
  kFloat,
  kNull,
  kDuration,
  kTimestamp,
  kString,
  kCategory,
  kList,
  kOther
};

Kind KindOf(const std::shared_ptr<arrow::DataType>& type) {
  if (arrow::is_integer(type->id())) return Kind::kInt;
  if (arrow::is_floating(type->id())) return Kind::kFloat;
  switch (type->id()) {
    case arrow::Type::BOOL:
      return Kind::kBool;
    case arrow::Type::NA:
      return Kind::kNull;
    case arrow::Type::DURATION:
      return Kind::kDuration;
    case arrow::Type::TIMESTAMP:
      return Kind::kTimestamp;
    case arrow::Type::DICTIONARY:
      // (a categorical takes no arithmetic, whatever its categories)
      return Kind::kCategory;
    default:
      break;
  }
  if (zelk::IsStringLike(*type)) return Kind::kString;
  if (arrow::is_list(type->id())) return Kind::kList;
  return Kind::kOther;
}

// Python's refusal of a unary operator, naming the values' kind as pandas
// does (its date arrays and categoricals by their class).
Status BadOperand(const std::string& op, const std::shared_ptr<arrow::DataType>& type) {
  const auto id = type->id();
  // pandas' pyarrow-backed strings refuse through pyarrow's kernels; its
  // strings of python storage (also read as large strings) as Python does.
  if (op == "abs" && id == arrow::Type::LARGE_STRING && ReadOnlyArrowStrings()) {
    return zelk::NotImplementedError(
        "Function 'abs_checked' has no kernel matching input types (large_string)");
  }
  if (op == "abs" && id == arrow::Type::DICTIONARY) {
    return zelk::TypeError("Object with dtype category cannot perform the numpy op absolute");
  }
  if (op == "abs" && id == arrow::Type::TIMESTAMP) {
    if (!static_cast<const arrow::TimestampType&>(*type).timezone().empty()) {
      return zelk::TypeError("bad operand type for abs(): 'Timestamp'");
    }
    return zelk::TypeError(
        "ufunc 'absolute' did not contain a loop with signature matching "
        "types <class 'numpy.dtypes.DateTime64DType'> -> None");
  }
  const std::string kind = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ? "str"
                           : id == arrow::Type::TIMESTAMP  ? "DatetimeArray"
                           : id == arrow::Type::DURATION   ? "TimedeltaArray"
                           : id == arrow::Type::DICTIONARY ? "Categorical"
                           : arrow::is_list_like(id)       ? "list"
                           : arrow::is_floating(id)        ? "float"
                                                           : type->ToString();
  return zelk::TypeError("bad operand type for ", op == "abs" ? "abs()" : op, ": '", kind, "'");
}

const std::map<std::string, std::string>& SupportedMethods() {
  static const std::map<std::string, std::string> methods = {{"abs", "abs"}};
  return methods;
}

Result<std::string> toArrowComputeMethodName(const std::string& method) {
  const auto& methods = SupportedMethods();
  auto it = methods.find(method);
  if (it == methods.end()) return method;
  return it->second;
}

// ---------------------------------------------------------------------------
// Own loops for fixed-width columns

enum class Op { kAbs, kInvert, kNegate };

template <typename T>
T ApplyOp(Op op, T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return op == Op::kAbs ? std::fabs(x) : -x;
  } else {
    using U = std::make_unsigned_t<T>;
    // Wrapping arithmetic, as NumPy's: -INT64_MIN and abs(INT64_MIN) stay.
    const T neg = static_cast<T>(U(0) - static_cast<U>(x));
    switch (op) {
      case Op::kAbs:
        if constexpr (std::is_signed_v<T>) return x < 0 ? neg : x;
        return x;
      case Op::kInvert:
        return static_cast<T>(~x);
      case Op::kNegate:
        return neg;
    }
    return x;
  }
}

template <typename T>
Result<std::shared_ptr<arrow::ChunkedArray>> MapOp(const std::shared_ptr<arrow::ChunkedArray>& in,
                                                   Op op) {
  switch (op) {
    case Op::kAbs:
      return elementwise::Map<T, T>(in, in->type(), [](T x) { return ApplyOp(Op::kAbs, x); });
    case Op::kInvert:
      return elementwise::Map<T, T>(in, in->type(), [](T x) { return ApplyOp(Op::kInvert, x); });
    case Op::kNegate:
      break;
  }
  return elementwise::Map<T, T>(in, in->type(), [](T x) { return ApplyOp(Op::kNegate, x); });
}

// The operator by the loops above, or null when the type has none (half
// floats, and ~ on floats, which the compute functions refuse). Durations are
// computed on their int64 counts.
Result<std::shared_ptr<arrow::ChunkedArray>> OwnLoop(const std::shared_ptr<arrow::ChunkedArray>& in,
                                                     Op op) {
  using Out = Result<std::shared_ptr<arrow::ChunkedArray>>;
  auto id = in->type()->id();
  if (id == arrow::Type::DURATION) id = arrow::Type::INT64;
  if (op == Op::kInvert && arrow::is_floating(id)) return std::shared_ptr<arrow::ChunkedArray>();
  return zelk::DispatchByType(
      id, zelk::kNumeric,
      [&](auto tag) -> Out { return MapOp<zelk::DispatchedType<decltype(tag)>>(in, op); },
      []() -> Out { return std::shared_ptr<arrow::ChunkedArray>(); });
}

// 10^n by repeated multiplication (exact up to 10^22), as NumPy scales. The
// product is infinite from 10^309 on, so larger n stop there.
double PowerOfTen(int64_t n) {
  constexpr int64_t kInfinite = 309;
  n = std::min(n, kInfinite);
  double r = 1.0;
  for (int64_t i = 0; i < n; ++i) r *= 10.0;
  return r;
}

// The rounding loops, compiled also for AVX2 and chosen at load time: the
// division by the scale is what bounds them on plain SSE2.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define ZELKBE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZELKBE_VECTOR_CLONES
#endif

template <typename T>
inline void RoundUpSpan(const T* src, T* dst, int64_t n, T f) {
  for (int64_t i = 0; i < n; ++i) dst[i] = elementwise::RoundHalfEven<T>(src[i] * f) / f;
}
template <typename T>
inline void RoundDownSpan(const T* src, T* dst, int64_t n, T f) {
  for (int64_t i = 0; i < n; ++i) dst[i] = elementwise::RoundHalfEven<T>(src[i] / f) * f;
}
ZELKBE_VECTOR_CLONES void RoundUpF64(const double* s, double* d, int64_t n, double f) {
  RoundUpSpan(s, d, n, f);
}
ZELKBE_VECTOR_CLONES void RoundDownF64(const double* s, double* d, int64_t n, double f) {
  RoundDownSpan(s, d, n, f);
}
ZELKBE_VECTOR_CLONES void RoundUpF32(const float* s, float* d, int64_t n, float f) {
  RoundUpSpan(s, d, n, f);
}
ZELKBE_VECTOR_CLONES void RoundDownF32(const float* s, float* d, int64_t n, float f) {
  RoundDownSpan(s, d, n, f);
}
void RoundUp(const double* s, double* d, int64_t n, double f) { RoundUpF64(s, d, n, f); }
void RoundUp(const float* s, float* d, int64_t n, float f) { RoundUpF32(s, d, n, f); }
void RoundDown(const double* s, double* d, int64_t n, double f) { RoundDownF64(s, d, n, f); }
void RoundDown(const float* s, float* d, int64_t n, float f) { RoundDownF32(s, d, n, f); }

// NumPy's rounding of floats: scale, round half to even, scale back.
template <typename T>
Result<std::shared_ptr<arrow::ChunkedArray>> RoundFloats(
    const std::shared_ptr<arrow::ChunkedArray>& in, int64_t decimals) {
  if (decimals >= 0) {
    const T f = static_cast<T>(PowerOfTen(decimals));
    return elementwise::MapSpans<T, T>(in, in->type(),
                                       [f](const T* s, T* d, int64_t n) { RoundUp(s, d, n, f); });
  }
  const T f = static_cast<T>(PowerOfTen(-decimals));
  return elementwise::MapSpans<T, T>(in, in->type(),
                                     [f](const T* s, T* d, int64_t n) { RoundDown(s, d, n, f); });
}

// ---------------------------------------------------------------------------
// The Arrow paths

Result<std::shared_ptr<Column>> _ApplyFunc(const std::shared_ptr<Column>& column,
                                           const std::string& func,
                                           const arrow::compute::FunctionOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction(func, {chunked}, options));
  return ChunkedArrayColumn::Make(column->Name(), result.chunked_array());
}

Result<std::shared_ptr<Column>> _TreatAsIntAndApplyFunc(
    const std::shared_ptr<Column>& column, const std::string& func,
    const arrow::compute::FunctionOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto as_int, zelk::CastTo(chunked, arrow::int64(), false, true));
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction(func, {as_int}, options));
  ARROW_ASSIGN_OR_RAISE(auto back, zelk::CastTo(result, chunked->type(), false, true));
  return ChunkedArrayColumn::Make(column->Name(), back.chunked_array());
}

// The operator on a fixed-width column by the own loops, else `fallback`.
template <typename Fallback>
Result<std::shared_ptr<Column>> ApplyOwnOr(const std::shared_ptr<Column>& column, Op op,
                                           Fallback fallback) {
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto own, OwnLoop(chunked, op));
  if (own != nullptr) return ChunkedArrayColumn::Make(column->Name(), own);
  return fallback();
}

arrow::compute::RoundOptions MakeRoundOptions(int64_t decimals) {
  return arrow::compute::RoundOptions(decimals, arrow::compute::RoundMode::HALF_TO_EVEN);
}

// pandas hands the decimals of a numeric column to NumPy as a C int.
Status CheckDecimalsFitInt(int64_t decimals) {
  if (decimals > std::numeric_limits<int32_t>::max()) {
    return zelk::OverflowError("signed integer is greater than maximum");
  }
  if (decimals < std::numeric_limits<int32_t>::min()) {
    return zelk::OverflowError("signed integer is less than minimum");
  }
  return Status::OK();
}

Result<std::shared_ptr<Column>> RoundColumn(const std::shared_ptr<Column>& column,
                                            const arrow::compute::RoundOptions& options) {
  // A frame's round leaves columns of objects as they are, numbers among
  // them (pandas rounds numeric dtypes only).
  if (column->HoldsObjects()) return column;
  const auto type = column->Type();
  const Kind kind = KindOf(type);
  if (kind == Kind::kFloat || kind == Kind::kInt) {
    ARROW_RETURN_NOT_OK(CheckDecimalsFitInt(options.ndigits));
  }
  if (kind == Kind::kFloat) {
    ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
    std::shared_ptr<arrow::ChunkedArray> rounded;
    if (type->id() == arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(rounded, RoundFloats<double>(chunked, options.ndigits));
    } else if (type->id() == arrow::Type::FLOAT) {
      ARROW_ASSIGN_OR_RAISE(rounded, RoundFloats<float>(chunked, options.ndigits));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto r, zelk::CallFunction("round", {chunked}, &options));
      rounded = r.chunked_array();
    }
    return ChunkedArrayColumn::Make(column->Name(), rounded);
  }
  if (!zelk::IsNumericLike(*type, false, false)) return column;
  if (options.ndigits >= 0) return column;
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto rounded, zelk::CallFunction("round", {chunked}, &options));
  auto back = arrow::compute::CastOptions::Unsafe(chunked->type());
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {rounded}, &back));
  return ChunkedArrayColumn::Make(column->Name(), cast.chunked_array());
}

Result<std::shared_ptr<Column>> GenericColumn(const std::shared_ptr<Column>& column,
                                              const std::string& func,
                                              const arrow::compute::FunctionOptions* options) {
  const auto type = column->Type();
  if (!zelk::IsNumericLike(*type, true, true)) return BadOperand(func, type);
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  arrow::Datum operand(chunked);
  if (type->id() == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(operand, zelk::CastTo(operand, arrow::int8(), true, true));
  }
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction(func, {operand}, options));
  // A reduction, a filter or any other function whose result is not one
  // value per row cannot replace the column.
  if (!result.is_chunked_array() || result.length() != chunked->length()) {
    return Status::NotImplemented("unary_op: '", func, "' does not give one value per row");
  }
  return ChunkedArrayColumn::Make(column->Name(), result.chunked_array());
}

Result<std::shared_ptr<Column>> UnaryColumn(const std::shared_ptr<Column>& column,
                                            const std::string& func,
                                            const arrow::compute::FunctionOptions* options) {
  const auto type = column->Type();
  const Kind kind = KindOf(type);
  const bool refused = kind == Kind::kTimestamp || kind == Kind::kString ||
                       kind == Kind::kCategory || kind == Kind::kList;
  if (func == "abs") {
    if (kind == Kind::kBool) return column;
    if (refused) return BadOperand("abs", type);
    return ApplyOwnOr(column, Op::kAbs, [&]() -> Result<std::shared_ptr<Column>> {
      if (kind == Kind::kDuration) return _TreatAsIntAndApplyFunc(column, "abs", options);
      return _ApplyFunc(column, "abs", options);
    });
  }
  if (func == "invert") {
    if (kind == Kind::kBool) return _ApplyFunc(column, "invert", options);
    if (refused || kind == Kind::kDuration) return BadOperand("unary ~", type);
    if (arrow::is_floating(type->id())) {
      return zelk::TypeError(
          "ufunc 'invert' not supported for the input types, and the inputs could not be "
          "safely coerced to any supported types according to the casting rule ''safe''");
    }
    return ApplyOwnOr(column, Op::kInvert,
                      [&]() { return _ApplyFunc(column, "bit_wise_not", options); });
  }
  if (func == "negate") {
    if (kind == Kind::kBool) return _ApplyFunc(column, "invert", options);
    if (refused) return BadOperand("unary -", type);
    return ApplyOwnOr(column, Op::kNegate, [&]() -> Result<std::shared_ptr<Column>> {
      if (kind == Kind::kDuration) return _TreatAsIntAndApplyFunc(column, "negate", options);
      return _ApplyFunc(column, "negate", options);
    });
  }
  if (func == "round") {
    // Without options (the method name alone) pandas' default: 0 decimals.
    const auto* round = dynamic_cast<const arrow::compute::RoundOptions*>(options);
    return RoundColumn(column, round != nullptr ? *round : MakeRoundOptions(0));
  }
  return GenericColumn(column, func, options);
}

// Booleans pandas holds as objects are Python's bools, which `~` and `-`
// take as the integers they are (~True is -2, -True is -1), value by value,
// into objects again. A missing value among them is no operand of `~`
// (pandas' TypeError); negated, pandas keeps a NaN but refuses a None, which
// the column does not tell apart.
Result<std::shared_ptr<Column>> ObjectBoolsAsIntegers(const std::shared_ptr<Column>& column,
                                                      const std::string& func) {
  if (column->NullCount() > 0) {
    if (func == "invert") return zelk::TypeError("bad operand type for unary ~: 'float'");
    return zelk::NotImplementedError(
        "negation of booleans held as objects with missing values is not supported");
  }
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto ints, zelk::CastTo(arrow::Datum(chunked), arrow::int64(), true, true));
  ARROW_ASSIGN_OR_RAISE(
      auto result,
      zelk::CallFunction(func == "invert" ? "bit_wise_not" : "negate", {ints}, nullptr));
  return ChunkedArrayColumn::Make(column->Name(), result.chunked_array(), false, true);
}

// Unsigned integers held as objects are Python's ints, which negate below
// zero: they are negated as int64 (a value above its range is refused).
Result<std::shared_ptr<Column>> SignedIfObjects(const std::shared_ptr<Column>& column,
                                                const std::string& func) {
  const auto type = column->Type();
  if (func != "negate" || !column->HoldsObjects() || type == nullptr ||
      !arrow::is_unsigned_integer(type->id())) {
    return column;
  }
  ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
  if (type->id() == arrow::Type::UINT64) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (const auto& chunk : chunked->chunks()) {
      const auto& values = static_cast<const arrow::UInt64Array&>(*chunk);
      for (int64_t j = 0; j < values.length(); ++j) {
        if (values.IsValid(j) && values.Value(j) > kMax) {
          return zelk::NotImplementedError(
              "negation of integers above 2**63 - 1 held as objects is not supported");
        }
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto ints,
                        zelk::CastTo(arrow::Datum(chunked), arrow::int64(), false, true));
  return ChunkedArrayColumn::Make(column->Name(), ints.chunked_array(), false, true);
}

Result<std::shared_ptr<ZelkTable>> CallUnaryFunc(const std::shared_ptr<ZelkTable>& table,
                                                 const std::string& func,
                                                 const arrow::compute::FunctionOptions* options) {
  if (table->IsEmpty()) return table;
  const ColumnVector& data = table->DataColumns();
  ColumnVector out(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    // (booleans beside missing values among them: a shift's, a reindex's)
    if ((func == "invert" || func == "negate") && PandasHoldsObjects(*data[i]) &&
        data[i]->Type()->id() == arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(out[i], ObjectBoolsAsIntegers(data[i], func));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto operand, SignedIfObjects(data[i], func));
    ARROW_ASSIGN_OR_RAISE(out[i], UnaryColumn(operand, func, options));
    out[i] = DerivedPandasKind(*data[i], std::move(out[i]));
    // Numbers held as objects negate to objects, as pandas negates them (a
    // missing value among them, None or NaN, is told apart no more).
    if (func == "negate" && data[i]->HoldsObjects() && out[i] != data[i] &&
        data[i]->NullCount() == 0) {
      ARROW_ASSIGN_OR_RAISE(auto values, out[i]->ToChunkedArray());
      out[i] = ChunkedArrayColumn::Make(out[i]->Name(), std::move(values), false, true);
    }
  }
  return ZelkTable::Make(out, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

TableKernelResult Finish(const Result<std::shared_ptr<ZelkTable>>& result) {
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The decimals of a per-column round: an integer scalar (pandas refuses any
// other value).
Result<int64_t> DecimalsOf(const std::shared_ptr<arrow::Scalar>& value) {
  if (value->is_valid && arrow::is_integer(value->type->id())) {
    ARROW_ASSIGN_OR_RAISE(auto cast, value->CastTo(arrow::int64()));
    return std::static_pointer_cast<arrow::Int64Scalar>(cast)->value;
  }
  return zelk::TypeError("Values in decimals must be integers");
}

}  // namespace

TableKernelResult invert(const TableHandle& table) {
  ZELK_LOG(3) << "invert\n";
  return Finish(CallUnaryFunc(table.table, "invert", nullptr));
}

TableKernelResult negate(const TableHandle& table) {
  ZELK_LOG(3) << "negate\n";
  return Finish(CallUnaryFunc(table.table, "negate", nullptr));
}

TableKernelResult round(const TableHandle& table, int64_t decimals) {
  ZELK_LOG(3) << "round" << " with ndigits: " << decimals << "\n";
  const auto options = MakeRoundOptions(decimals);
  return Finish(CallUnaryFunc(table.table, "round", &options));
}

TableKernelResult unary_op(const TableHandle& table, const std::string& func) {
  ZELK_LOG(3) << "unary_op" << " with func: " << func << "\n";
  auto name = toArrowComputeMethodName(func);
  if (!name.ok()) return TranslateError(name.status());
  return Finish(CallUnaryFunc(table.table, *name, nullptr));
}

TableKernelResult column_wise_apply(const TableHandle& table, const std::string& method,
                                    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
                                    const std::vector<std::shared_ptr<vondrel::Scalar>>& args) {
  ZELK_LOG(3) << "column_wise_apply\n";
  static const std::vector<std::string> methods = {"fillna", "round"};
  if (!findFromVector(methods, method)) {
    return llvm::createStringError(llvm::inconvertibleErrorCode(),
                                   "Unknown method to be applied column-wise: " + method);
  }
  if (args.size() != names.size()) {
    return TranslateError(zelk::ValueError("column_wise_apply got ", names.size(), " labels and ",
                                           args.size(), " arguments"));
  }
  const ColumnVector& source = table.table->DataColumns();
  ColumnVector output = source;
  // The labels as a dict holds them: one label given twice keeps its first
  // place and its later argument.
  std::vector<std::shared_ptr<vondrel::ColumnName>> labels;
  std::vector<std::shared_ptr<vondrel::Scalar>> arguments;
  for (size_t i = 0; i < names.size(); ++i) {
    size_t j = 0;
    while (j < labels.size() && !labels[j]->Equals(*names[i], -1)) ++j;
    if (j < labels.size()) {
      arguments[j] = args[i];
    } else {
      labels.push_back(names[i]);
      arguments.push_back(args[i]);
    }
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    const auto& label = labels[i];
    auto value = ToArrow(arguments[i]);
    if (!value.ok()) return TranslateError(value.status());
    for (int p : FindColumnIndicesByName(source, label)) {
      Result<std::shared_ptr<Column>> replaced;
      if (method == "fillna") {
        // A column that an earlier label filled keeps that fill (pandas fills
        // by the labels in order, each what is still missing).
        replaced = ColumnFillNAWithScalar(output[p], *value, false);
      } else {
        auto decimals = DecimalsOf(*value);
        if (!decimals.ok()) return TranslateError(decimals.status());
        replaced = RoundColumn(source[p], MakeRoundOptions(*decimals));
      }
      if (!replaced.ok()) return TranslateError(replaced.status());
      output[p] = *replaced;
    }
  }
  const auto& t = table.table;
  return NewHandleWithChain(ZelkTable::Make(output, t->IndexColumns(), t->ColumnIndexNames(),
                                            t->IsMultiLevelRowIndex(), t->NumRows()));
}

void RegisterZelkUnaryOpsKernels(tfrt::KernelRegistry& registry) {
  registry.AddKernel("vondrel.column_wise_apply", TFRT_KERNEL(column_wise_apply));
  registry.AddKernel("vondrel.invert", TFRT_KERNEL(invert));
  registry.AddKernel("vondrel.negate", TFRT_KERNEL(negate));
  registry.AddKernel("vondrel.round", TFRT_KERNEL(round));
  registry.AddKernel("vondrel.unary_op", TFRT_KERNEL(unary_op));
}

}  // namespace zelkbe
