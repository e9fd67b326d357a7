// Parallel driver and dispatch of the exact integer floor division and modulo.
#include "zelk/binop/integer_division.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/array/array_base.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/chunked_array.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

bool IsScalarOrChunked(const arrow::Datum& d) { return d.is_scalar() || d.is_chunked_array(); }

// A chunked operand's rows [start, start + count); a scalar passes unchanged.
arrow::Datum SliceOperand(const arrow::Datum& d, int64_t start, int64_t count) {
  if (d.is_chunked_array()) return arrow::Datum(d.chunked_array()->Slice(start, count));
  return d;
}

// A 64-bit integer chunk made by a kernel of this call (its buffers held by
// nothing else) becomes float64 in its own values buffer: the values rounded
// to the nearest double, as a cast gives. False for any other chunk.
template <typename T>
void ConvertValues(uint8_t* values, int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    T v;
    std::memcpy(&v, values + i * 8, 8);
    const double d = static_cast<double>(v);
    std::memcpy(values + i * 8, &d, 8);
  }
}

bool ConvertToFloat64InPlace(std::shared_ptr<arrow::Array>* array) {
  const auto& data = (*array)->data();
  const auto id = data->type->id();
  if ((id != arrow::Type::INT64 && id != arrow::Type::UINT64) || data->offset != 0 ||
      data->buffers.size() != 2 || data->buffers[1] == nullptr || !data->buffers[1]->is_mutable() ||
      data->buffers[1].use_count() != 1) {
    return false;
  }
  uint8_t* values = data->buffers[1]->mutable_data();
  if (id == arrow::Type::INT64) {
    ConvertValues<int64_t>(values, data->length);
  } else {
    ConvertValues<uint64_t>(values, data->length);
  }
  *array = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::float64(), data->length, data->buffers, data->null_count, 0));
  return true;
}

}  // namespace

arrow::Status UnsupportedIntegerTypes(const arrow::DataType& a, const arrow::DataType& b) {
  return arrow::Status::NotImplemented("Unsupported types: (", a.ToString(), ", ", b.ToString(),
                                       ")");
}

int IntegerResultWidth(const arrow::DataType& dividend, const arrow::DataType& divisor) {
  if (dividend.id() == divisor.id() && dividend.bit_width() < 64) return dividend.bit_width() / 8;
  return 8;
}

arrow::Result<arrow::Datum> FloordivIntegerDispatch(IntegerOp op, arrow::Datum dividend,
                                                    arrow::Datum divisor, KernelOutput* out) {
  if (!IsScalarOrChunked(dividend) || !IsScalarOrChunked(divisor)) {
    return arrow::Status::Invalid("argument is not scalar or chunked_array");
  }
  const auto& ta = *dividend.type();
  const auto& tb = *divisor.type();
  // Two integer types of which one is uint64 or int64, or twice the same.
  const bool wide = ta.id() == arrow::Type::UINT64 || ta.id() == arrow::Type::INT64 ||
                    tb.id() == arrow::Type::UINT64 || tb.id() == arrow::Type::INT64;
  if (!arrow::is_integer(ta.id()) || !arrow::is_integer(tb.id()) || !(wide || ta.id() == tb.id())) {
    return UnsupportedIntegerTypes(ta, tb);
  }
  const bool va = dividend.is_chunked_array();
  const bool vb = divisor.is_chunked_array();
  auto shape = va && vb ? &FloordivIntegerVectorVectorDispatch
               : va     ? &FloordivIntegerVectorScalarDispatch
               : vb     ? &FloordivIntegerScalarVectorDispatch
                        : &FloordivIntegerScalarScalarDispatch;
  return shape(op, std::move(dividend), std::move(divisor), out);
}

arrow::Result<arrow::Datum> FloordivInteger(IntegerOp op, arrow::Datum left, arrow::Datum right,
                                            IntegerKernelFn kernel) {
  if (!IsScalarOrChunked(left) || !IsScalarOrChunked(right)) {
    return arrow::Status::Invalid("argument is not scalar or chunked_array");
  }
  if (left.is_scalar() && right.is_scalar()) {
    return kernel(op, std::move(left), std::move(right), nullptr);
  }
  if (left.is_chunked_array() && right.is_chunked_array() && left.length() != right.length()) {
    return arrow::Status::Invalid("lengths of arguments are different");
  }
  const int64_t L = left.is_chunked_array() ? left.length() : right.length();

  std::vector<std::shared_ptr<arrow::Array>> arrays;
  auto take = [&](arrow::Datum d) -> arrow::Status {
    if (d.kind() != arrow::Datum::ARRAY) {
      return arrow::Status::Invalid("Unexpected result: ", d.ToString());
    }
    arrays.push_back(d.make_array());
    return arrow::Status::OK();
  };
  if (L == 0) {
    // Empty operands: one empty chunk of the pair's result type.
    ARROW_ASSIGN_OR_RAISE(auto d, kernel(op, std::move(left), std::move(right), nullptr));
    ARROW_RETURN_NOT_OK(take(std::move(d)));
  } else {
    // One slice per pool thread. Slices smaller than a task's worth of rows
    // are grouped into tasks of consecutive slices; the slices, and so the
    // values and the chunks of the result, stay the same.
    const int64_t n = GetPoolCapacity();
    const int64_t s = SliceLength(L, n);
    const int64_t per_task = std::min<int64_t>(n, (kFloordivMinRowsPerTask + s - 1) / s);
    const int64_t tasks = (n + per_task - 1) / per_task;
    std::vector<arrow::Datum> slots(static_cast<size_t>(n));
    std::vector<arrow::Status> statuses(static_cast<size_t>(n));
    // The output buffers are made here, on the thread that frees the result,
    // so that the memory pool can reuse their memory on the next call.
    std::vector<KernelOutput> outputs(static_cast<size_t>(n));
    // Bytes per row of the result: an integer pair's, or one floating type's.
    const auto& lt = *left.type();
    const auto& rt = *right.type();
    int width = 0;
    if (arrow::is_integer(lt.id()) && arrow::is_integer(rt.id())) {
      width = IntegerResultWidth(lt, rt);
    } else if (lt.id() == rt.id() &&
               (lt.id() == arrow::Type::FLOAT || lt.id() == arrow::Type::DOUBLE)) {
      width = lt.bit_width() / 8;
    }
    if (width > 0) {
      for (int64_t i = 0; i < n; ++i) {
        const int64_t count = std::min(s, L - i * s);
        if (count <= 0) break;
        ARROW_ASSIGN_OR_RAISE(outputs[i].values,
                              AllocateMutableBufferWithoutZeroPadding(count * width, nullptr));
        ARROW_ASSIGN_OR_RAISE(
            outputs[i].validity,
            AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(count), nullptr));
      }
    }
    auto run = [&](int64_t t) -> arrow::Status {
      for (int64_t i = t * per_task; i < std::min(n, (t + 1) * per_task); ++i) {
        const int64_t start = i * s;
        const int64_t count = std::min(s, L - start);
        if (count <= 0) break;
        auto r = kernel(op, SliceOperand(left, start, count), SliceOperand(right, start, count),
                        &outputs[i]);
        if (r.ok()) {
          slots[i] = std::move(r).ValueUnsafe();
        } else {
          statuses[i] = r.status();
        }
      }
      return arrow::Status::OK();
    };
    ARROW_RETURN_NOT_OK(RunTasks(tasks > 1, tasks, run));
    for (const auto& st : statuses) ARROW_RETURN_NOT_OK(st);
    for (auto& slot : slots) {
      if (slot.kind() == arrow::Datum::NONE) continue;
      ARROW_RETURN_NOT_OK(take(std::move(slot)));
    }
  }
  // One type for all chunks: integer chunks become float64 when any chunk is.
  const bool any_float = std::any_of(
      arrays.begin(), arrays.end(), [](const auto& a) { return arrow::is_floating(a->type_id()); });
  if (any_float) {
    // One task per chunk, on the pool for large inputs.
    const int64_t k = static_cast<int64_t>(arrays.size());
    ARROW_RETURN_NOT_OK(RunTasks(k > 1 && L >= 2 * kFloordivMinRowsPerTask, k, [&](int64_t i) {
      auto& a = arrays[i];
      if (!arrow::is_integer(a->type_id())) return arrow::Status::OK();
      if (ConvertToFloat64InPlace(&a)) return arrow::Status::OK();
      ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(a), arrow::float64(), false, false));
      a = cast.make_array();
      return arrow::Status::OK();
    }));
  }
  auto type = arrays.front()->type();
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(std::move(arrays), std::move(type)));
  return arrow::Datum(std::move(out));
}

}  // namespace internal
}  // namespace zelk
