// The library's own kernel of "add", "subtract", "multiply" and "divide" over
// float64 columns (and a valid float64 scalar), for one slice of the
// dispatcher: the values Arrow's kernels compute (IEEE operations, no
// contraction), the validity the operands share, and a look for NaN in the
// same pass as the values are written, whose answer the values' buffer
// carries (zelk/nan_scan.h: NaNFreeValues) so that no later scan is needed.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <memory>
#include <utility>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zelk/compute/internal.h"
#include "zelk/nan_scan.h"
#include "zelk/stream_store.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::Result;

// Applies one of four arithmetic operations to float64 columns chunk by chunk. FloatArithmetic
// decides whether it can take the arguments, returning a null pointer when it can't, and picks the
// template instance for the operation. ComputeChunk then allocates the output and calls
// ComputeSides, which chooses between streaming and ordinary stores, and ComputeSidesAs, which
// chooses the column and scalar combination; Compute does the arithmetic and reports NaN.
// SharedValidity builds the bitmap separately, so the arithmetic also runs over the values under
// nulls.
enum class FloatOp { kAdd, kSubtract, kMultiply, kDivide };

// V is a double or a vector of doubles; the operators work lane by lane on the latter, so the
// block loop and the tail share one definition. Division by zero follows IEEE: 1 / 0 is infinity
// and 0 / 0 is NaN, with no error.
template <FloatOp Op, typename V>
inline V Apply(V x, V y) {
  if constexpr (Op == FloatOp::kAdd) return x + y;
  if constexpr (Op == FloatOp::kSubtract) return x - y;
  if constexpr (Op == FloatOp::kMultiply) return x * y;
  return x / y;
}

// out[i] = a[i] op b[i] (a scalar side repeats `sa` or `sb`); whether any
// value written is NaN.
template <FloatOp Op, bool kScalarA, bool kScalarB, bool kStream>
bool Compute(const double* a, double sa, const double* b, double sb, int64_t n, double* out) {
  typedef double Values __attribute__((vector_size(16)));
  typedef int64_t Mask __attribute__((vector_size(16)));
  constexpr int64_t kLanes = 2;
  const Values va = {sa, sa};
  const Values vb = {sb, sb};
  // One mask for each of the two vectors of a step, so that neither waits for the other's update;
  // they are merged after the loop.
  Mask seen = {}, seen2 = {};
  int64_t i = 0;
  // Four values a step, the rest one by one below: with n = 7 this loop writes 0 to 3 and the tail
  // 4 to 6.
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    Values x1 = va, x2 = va, y1 = vb, y2 = vb;
    // A scalar side's pointer is null, so its loads must be compiled out. memcpy loads from any
    // address, as a sliced column's values need not start on 16 bytes.
    if constexpr (!kScalarA) {
      std::memcpy(&x1, a + i, sizeof(x1));
      std::memcpy(&x2, a + i + kLanes, sizeof(x2));
    }
    if constexpr (!kScalarB) {
      std::memcpy(&y1, b + i, sizeof(y1));
      std::memcpy(&y2, b + i + kLanes, sizeof(y2));
    }
    const Values r1 = Apply<Op>(x1, y1);
    const Values r2 = Apply<Op>(x2, y2);
    if constexpr (kStream) {
      // This store faults on an address that is not a multiple of 16. ComputeSides checks `out`,
      // and each step advances 32 bytes, so the alignment holds throughout.
      _mm_stream_pd(out + i, reinterpret_cast<__m128d>(r1));
      _mm_stream_pd(out + i + kLanes, reinterpret_cast<__m128d>(r2));
    } else {
      std::memcpy(out + i, &r1, sizeof(r1));
      std::memcpy(out + i + kLanes, &r2, sizeof(r2));
    }
    // Only NaN differs from itself; the comparison sets all bits of such a lane. Compiling with
    // options that assume there are no NaNs would remove this test.
    seen |= (r1 != r1);
    seen2 |= (r2 != r2);
  }
  // Streaming stores are weakly ordered, so they are fenced before the buffer can be passed to
  // another thread.
  if constexpr (kStream) StreamFence();
  seen |= seen2;
  bool nan = false;
  for (int64_t k = 0; k < kLanes; ++k) nan |= seen[k] != 0;
  for (; i < n; ++i) {
    const double r = Apply<Op>(kScalarA ? sa : a[i], kScalarB ? sb : b[i]);
    out[i] = r;
    nan |= r != r;
  }
  return nan;
}

// A null `a` or `b` means that side is the scalar. At least one must be a column, since the last
// case reads `b` unchecked; FloatArithmetic ensures this by declining calls without a column.
template <FloatOp Op, bool kStream>
bool ComputeSidesAs(const arrow::ArrayData* a, double sa, const arrow::ArrayData* b, double sb,
                    int64_t n, double* out) {
  if (a != nullptr && b != nullptr) {
    return Compute<Op, false, false, kStream>(a->GetValues<double>(1), 0, b->GetValues<double>(1),
                                              0, n, out);
  }
  if (a != nullptr)
    return Compute<Op, false, true, kStream>(a->GetValues<double>(1), 0, nullptr, sb, n, out);
  return Compute<Op, true, false, kStream>(nullptr, sa, b->GetValues<double>(1), 0, n, out);
}

// `stream`: the whole output (of every slice) is large enough for streaming
// stores (zelk/stream_store.h).
template <FloatOp Op>
bool ComputeSides(const arrow::ArrayData* a, double sa, const arrow::ArrayData* b, double sb,
                  int64_t n, double* out, bool stream) {
  // A misaligned output takes ordinary stores, which give the same values.
  if (stream && reinterpret_cast<uintptr_t>(out) % 16 == 0) {
    return ComputeSidesAs<Op, true>(a, sa, b, sb, n, out);
  }
  return ComputeSidesAs<Op, false>(a, sa, b, sb, n, out);
}

// The validity both sides share over n rows: null when neither has a null.
Result<std::shared_ptr<arrow::Buffer>> SharedValidity(const arrow::ArrayData* a,
                                                      const arrow::ArrayData* b, int64_t n,
                                                      arrow::MemoryPool* pool) {
  const bool a_nulls = a != nullptr && a->GetNullCount() > 0;
  const bool b_nulls = b != nullptr && b->GetNullCount() > 0;
  if (!a_nulls && !b_nulls) return nullptr;
  const int64_t bytes = arrow::bit_util::BytesForBits(n);
  ARROW_ASSIGN_OR_RAISE(auto out, AllocateMutableBufferWithoutZeroPadding(bytes, pool));
  // A row is valid only if both sides are: 1101 and 1011 give 1001. The inputs' bit offsets are
  // applied here, so the result starts at bit 0, matching the new values buffer.
  if (a_nulls && b_nulls) {
    arrow::internal::BitmapAnd(a->buffers[0]->data(), a->offset, b->buffers[0]->data(), b->offset,
                               n, 0, out->mutable_data());
  } else {
    const arrow::ArrayData* side = a_nulls ? a : b;
    arrow::internal::CopyBitmap(side->buffers[0]->data(), side->offset, n, out->mutable_data(), 0);
  }
  return std::shared_ptr<arrow::Buffer>(std::move(out));
}

// Takes chunk `k` of each column side, which is why FloatArithmetic requires both columns to be
// cut at the same rows. The casts to DoubleScalar rely on its type check.
template <FloatOp Op>
Result<std::shared_ptr<arrow::Array>> ComputeChunk(const arrow::Datum& left,
                                                   const arrow::Datum& right, int k, bool stream,
                                                   arrow::MemoryPool* pool) {
  const arrow::ArrayData* a =
      left.is_scalar() ? nullptr : left.chunked_array()->chunk(k)->data().get();
  const arrow::ArrayData* b =
      right.is_scalar() ? nullptr : right.chunked_array()->chunk(k)->data().get();
  const double sa =
      a == nullptr ? static_cast<const arrow::DoubleScalar&>(*left.scalar()).value : 0;
  const double sb =
      b == nullptr ? static_cast<const arrow::DoubleScalar&>(*right.scalar()).value : 0;
  const int64_t n = a != nullptr ? a->length : b->length;
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateMutableBufferWithoutZeroPadding(
                                         n * static_cast<int64_t>(sizeof(double)), pool));
  const bool nan =
      ComputeSides<Op>(a, sa, b, sb, n, reinterpret_cast<double*>(values->mutable_data()), stream);
  ARROW_ASSIGN_OR_RAISE(auto validity, SharedValidity(a, b, n, pool));
  std::shared_ptr<arrow::Buffer> out = std::move(values);
  // The mark is given only when no slot holds NaN. A NaN under a null counts too, so an unmarked
  // buffer may still have no NaN among its valid rows.
  if (!nan) out = std::make_shared<NaNFreeValues>(out, arrow::Type::DOUBLE);
  const int64_t nulls = validity == nullptr ? 0 : arrow::kUnknownNullCount;
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::float64(), n, {std::move(validity), std::move(out)}, nulls));
}

}  // namespace

// A null pointer in an OK result means the call is not handled here, which callers must tell apart
// from an error status.
Result<std::shared_ptr<arrow::ChunkedArray>> FloatArithmetic(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const arrow::compute::FunctionOptions* options, arrow::MemoryPool* pool) {
  FloatOp op;
  if (name == "add") {
    op = FloatOp::kAdd;
  } else if (name == "subtract") {
    op = FloatOp::kSubtract;
  } else if (name == "multiply") {
    op = FloatOp::kMultiply;
  } else if (name == "divide") {
    op = FloatOp::kDivide;
  } else {
    return nullptr;
  }
  if (args.size() != 2 || options != nullptr) return nullptr;
  const arrow::ChunkedArray* column = nullptr;
  for (const auto& d : args) {
    // Nothing is cast here: an integer or float32 operand declines the whole call.
    if (d.type() == nullptr || d.type()->id() != arrow::Type::DOUBLE) return nullptr;
    if (d.is_chunked_array()) {
      column = d.chunked_array().get();
    } else if (!d.is_scalar() || !d.scalar()->is_valid) {
      return nullptr;  // arrays and null scalars: Arrow's kernel
    }
  }
  // Two scalars leave no column to take the length and chunks from.
  if (column == nullptr) return nullptr;
  if (args[0].is_chunked_array() && args[1].is_chunked_array()) {
    const auto& l = *args[0].chunked_array();
    const auto& r = *args[1].chunked_array();
    // Equal row counts are not enough: chunks of 3 and 2 rows against 2 and 3 are declined,
    // because chunks are paired by index.
    if (l.num_chunks() != r.num_chunks()) return nullptr;
    for (int k = 0; k < l.num_chunks(); ++k) {
      if (l.chunk(k)->length() != r.chunk(k)->length()) return nullptr;
    }
  }
  // The dispatcher hands each pool thread a slice of the column's rows: the
  // whole output is about this slice's times the threads.
  const bool stream = column->length() * static_cast<int64_t>(sizeof(double)) *
                          std::max(1, arrow::GetCpuThreadPoolCapacity()) >=
                      kStreamBytes;
  arrow::ArrayVector chunks(static_cast<size_t>(column->num_chunks()));
  for (int k = 0; k < column->num_chunks(); ++k) {
    Result<std::shared_ptr<arrow::Array>> chunk;
    // The operation is a template parameter, so the run-time choice is made once per chunk and not
    // per value.
    switch (op) {
      case FloatOp::kAdd:
        chunk = ComputeChunk<FloatOp::kAdd>(args[0], args[1], k, stream, pool);
        break;
      case FloatOp::kSubtract:
        chunk = ComputeChunk<FloatOp::kSubtract>(args[0], args[1], k, stream, pool);
        break;
      case FloatOp::kMultiply:
        chunk = ComputeChunk<FloatOp::kMultiply>(args[0], args[1], k, stream, pool);
        break;
      case FloatOp::kDivide:
        chunk = ComputeChunk<FloatOp::kDivide>(args[0], args[1], k, stream, pool);
        break;
    }
    ARROW_ASSIGN_OR_RAISE(chunks[static_cast<size_t>(k)], std::move(chunk));
  }
  // The type is passed explicitly because a column without chunks has none to infer it from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::float64());
}

}  // namespace internal
}  // namespace zelk
