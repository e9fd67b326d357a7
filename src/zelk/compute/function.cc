// The compute-function dispatcher: routing by function name and kind, the
// slice-parallel path of element-wise functions, the per-chunk path of scalar
// aggregates, and the moment statistics (variance, stddev, skew, kurt).
#include "zelk/compute/function.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <arrow/array/array_dict.h>
#include <arrow/array/builder_base.h>
#include <arrow/array/util.h>
#include <arrow/builder.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include "zelk/compute/internal.h"
#include "zelk/compute/parallel_run.h"
#include "zelk/compute/reductions.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/lent_memory.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

namespace cp = arrow::compute;
using arrow::Datum;
using arrow::Result;
using arrow::Status;

namespace {

const char kSliceWhere[] = "executeScalarFunctionSliceParallel";
const char kAggWhere[] = "executeScalarAggregateFunction";

// A private context for work inside one task: the caller's pool (the
// library's pool unless the caller chose another), threads off.
struct SerialContext {
  cp::ExecContext ctx;
  explicit SerialContext(arrow::MemoryPool* pool = internal::KernelMemoryPool()) : ctx(pool) {
    ctx.set_use_threads(false);
  }
  cp::ExecContext* get() { return &ctx; }
};

// ---------------------------------------------------------------------------
// Slice-parallel scalar functions

Result<Datum> MakeArrayLikeIfScalar(const Datum& value, const Datum& like) {
  if (!value.is_scalar()) return value;
  const auto& scalar = value.scalar();
  if (like.is_array()) {
    ARROW_ASSIGN_OR_RAISE(
        auto arr, arrow::MakeArrayFromScalar(*scalar, like.length(), internal::KernelMemoryPool()));
    return Datum(std::move(arr));
  }
  ARROW_ASSIGN_OR_RAISE(
      auto col, MakeChunkedArrayFromScalar(*scalar, like.chunked_array(), /*parallel=*/false));
  return Datum(std::move(col));
}

// A chunked array becomes one chunk; any other value stays.
Result<Datum> ToOneChunk(const Datum& value) {
  if (!value.is_chunked_array()) return value;
  ARROW_ASSIGN_OR_RAISE(auto arr, internal::ConcatenateChunks(*value.chunked_array()));
  ARROW_ASSIGN_OR_RAISE(auto col, arrow::ChunkedArray::Make({arr}, arr->type()));
  return Datum(std::move(col));
}

// Gives the chunked arguments one chunk layout (zero-copy). Some of Arrow's
// kernels pair chunks of differently chunked arguments wrongly.
Status AlignChunks(std::vector<Datum>* args) {
  std::vector<size_t> positions;
  std::vector<arrow::ArrayVector> groups;
  bool differ = false;
  for (size_t i = 0; i < args->size(); ++i) {
    const Datum& a = (*args)[i];
    if (!a.is_chunked_array()) continue;
    const auto& chunks = a.chunked_array()->chunks();
    if (!groups.empty()) {
      const auto& first = groups.front();
      if (first.size() != chunks.size()) {
        differ = true;
      } else {
        for (size_t k = 0; k < chunks.size() && !differ; ++k) {
          differ = first[k]->length() != chunks[k]->length();
        }
      }
    }
    positions.push_back(i);
    groups.push_back(chunks);
  }
  if (!differ) return Status::OK();
  auto aligned = arrow::internal::RechunkArraysConsistently(groups);
  for (size_t j = 0; j < positions.size(); ++j) {
    auto type = (*args)[positions[j]].type();
    ARROW_ASSIGN_OR_RAISE(auto col, arrow::ChunkedArray::Make(std::move(aligned[j]), type));
    (*args)[positions[j]] = Datum(std::move(col));
  }
  return Status::OK();
}

// At least two chunked arguments, all of one length.
bool HaveEqualLengthChunkedArgs(const std::vector<Datum>& args) {
  int count = 0;
  int64_t length = -1;
  for (const auto& a : args) {
    if (!a.is_chunked_array()) continue;
    if (count++ > 0 && a.length() != length) return false;
    length = a.length();
  }
  return count >= 2;
}

Result<Datum> IfElseSlice(const std::vector<Datum>& sliced, const cp::FunctionOptions* options,
                          cp::ExecContext* ctx) {
  if (sliced.size() != 3) {
    return Status::Invalid("executeIfElse: Unexpected 3 arguments, received ", sliced.size(), "\n");
  }
  const Datum& cond = sliced[0];
  const Datum& then_value = sliced[1];
  const Datum& else_value = sliced[2];
  auto then_type = then_value.type();
  auto else_type = else_value.type();
  // The short cut takes one operand whole; it applies only where Arrow's answer
  // is that operand: a condition without nulls, operands of one type.
  if (then_type && else_type && IsNumericOrString(*then_type) && then_type->Equals(*else_type) &&
      (cond.is_array() || cond.is_chunked_array()) && cond.null_count() == 0) {
    const int64_t t = GetMaskVectorTrueCount(cond);
    if (t >= 0 && t == cond.length()) return MakeArrayLikeIfScalar(then_value, cond);
    if (t == 0) return MakeArrayLikeIfScalar(else_value, cond);
  }
  return cp::CallFunction("if_else", sliced, options, ctx);
}

// Rows [offset, offset + length) of every argument that is not a scalar.
std::vector<Datum> SliceArgs(const std::vector<Datum>& args, int64_t offset, int64_t length) {
  std::vector<Datum> sliced;
  sliced.reserve(args.size());
  for (const auto& arg : args) {
    if (arg.is_chunked_array()) {
      sliced.emplace_back(arg.chunked_array()->Slice(offset, length));
    } else if (arg.is_array()) {
      sliced.emplace_back(arg.make_array()->Slice(offset, length));
    } else {
      sliced.push_back(arg);
    }
  }
  return sliced;
}

// Arrow's element-wise kernels report, of the failing rows of one call, the
// last one; pandas names the first. A call over `length` rows from `offset`
// that failed with `failure` runs again over halves of them, the first half
// first, down to one row: the answer is the failure of the first failing row,
// whichever pieces the rows were cut into. Only value errors (Invalid) are
// followed; a failure that neither half shows alone is the call's own.
Status FirstFailingRow(const std::function<Status(int64_t, int64_t)>& run, int64_t offset,
                       int64_t length, Status failure) {
  if (!failure.IsInvalid() || IsDeclined(failure)) return failure;
  while (length > 1) {
    const int64_t half = length / 2;
    Status first = run(offset, half);
    if (!first.ok()) {
      if (!first.IsInvalid()) return first;
      failure = std::move(first);
      length = half;
      continue;
    }
    Status second = run(offset + half, length - half);
    if (second.ok()) break;
    if (!second.IsInvalid()) return second;
    failure = std::move(second);
    offset += half;
    length -= half;
  }
  return failure;
}

// The length of the arguments when every one that is not a scalar is an
// array or a chunked array of that length; -1 otherwise.
int64_t ElementwiseLength(const std::vector<Datum>& args) {
  int64_t length = -1;
  for (const auto& arg : args) {
    if (arg.is_scalar()) continue;
    if (!arg.is_array() && !arg.is_chunked_array()) return -1;
    if (length >= 0 && arg.length() != length) return -1;
    length = arg.length();
  }
  return length;
}

Result<Datum> executeScalarFunctionSliceParallel(const std::string& name,
                                                 const std::vector<Datum>& args,
                                                 const cp::FunctionOptions* options,
                                                 cp::ExecContext* ctx) {
  const arrow::ChunkedArray* ref = nullptr;
  for (const auto& arg : args) {
    if (arg.is_scalar()) continue;
    if (arg.is_chunked_array()) {
      if (ref == nullptr) {
        ref = arg.chunked_array().get();
      } else if (arg.length() != ref->length()) {
        return Declined(kSliceWhere, ": lengths of arguments are different");
      }
      continue;
    }
    return Declined(kSliceWhere, ": argument is not scalar or chunked_array");
  }
  if (ref == nullptr) return Declined(kSliceWhere, ": all arguments are scalar");
  if (ref->num_chunks() == 0) return Declined(kSliceWhere, ": number of chunks is 0");
  const int64_t n = ref->length();
  if (n == 0) return Declined(kSliceWhere, ": length is 0");

  const int num_parallel = std::max(1, arrow::GetCpuThreadPoolCapacity());
  const int64_t slice_len = (n + num_parallel - 1) / num_parallel;
  internal::LogParallelize(name, ref->num_chunks(), n, num_parallel, slice_len);

  if (name == "if_else" && args.size() == 3 && args[1].is_scalar() && !args[1].scalar()->is_valid &&
      args[2].is_chunked_array()) {
    const auto id = args[2].type()->id();
    if (id == arrow::Type::STRING || id == arrow::Type::BINARY || id == arrow::Type::LARGE_STRING ||
        id == arrow::Type::LARGE_BINARY) {
      std::vector<Datum> one_chunk(3);
      ARROW_ASSIGN_OR_RAISE(one_chunk[0], ToOneChunk(args[0]));
      one_chunk[1] = args[1];
      ARROW_ASSIGN_OR_RAISE(one_chunk[2], ToOneChunk(args[2]));
      return cp::CallFunction(name, one_chunk, options, ctx);
    }
  }

  const bool is_if_else = name == "if_else";
  std::vector<Datum> results(num_parallel);
  // The rows [offset, offset + len) into `*out`.
  auto rows = [&](int64_t offset, int64_t len, Datum* out) -> Status {
    SerialContext slice_ctx(ctx->memory_pool());
    std::vector<Datum> sliced = SliceArgs(args, offset, len);
    ARROW_RETURN_NOT_OK(AlignChunks(&sliced));
    ARROW_ASSIGN_OR_RAISE(auto own,
                          internal::OwnElementKernel(name, sliced, options, ctx->memory_pool()));
    if (own != nullptr) {
      *out = Datum(std::move(own));
    } else if (is_if_else) {
      ARROW_ASSIGN_OR_RAISE(*out, IfElseSlice(sliced, options, slice_ctx.get()));
    } else {
      ARROW_ASSIGN_OR_RAISE(*out, cp::CallFunction(name, sliced, options, slice_ctx.get()));
    }
    return Status::OK();
  };
  auto task = [&](int i) -> Status {
    const int64_t offset = i * slice_len;
    const int64_t len = std::min(slice_len, n - offset);
    if (len <= 0) return Status::OK();
    Status st = rows(offset, len, &results[i]);
    if (st.ok()) return st;
    return FirstFailingRow(
        [&](int64_t o, int64_t l) {
          Datum piece;
          return rows(o, l, &piece);
        },
        offset, len, std::move(st));
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(n), num_parallel, task));

  std::vector<std::shared_ptr<arrow::Array>> chunks;
  std::shared_ptr<arrow::DataType> type;
  for (const auto& r : results) {
    switch (r.kind()) {
      case Datum::NONE:
        break;
      case Datum::ARRAY:
        if (!type) type = r.type();
        chunks.push_back(r.make_array());
        break;
      case Datum::CHUNKED_ARRAY:
        if (!type) type = r.type();
        for (const auto& c : r.chunked_array()->chunks()) chunks.push_back(c);
        break;
      default:
        return Status::Invalid("Unexpected result: ", r.ToString());
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(std::move(chunks), type));
  return Datum(std::move(out));
}

// ---------------------------------------------------------------------------
// Pieces of a column: its chunks, the long ones cut at fixed row counts, so
// that reductions over one long chunk run in parallel while the pieces (and
// with them every rounding of a floating-point result) do not depend on the
// number of pool threads. Empty chunks give no piece: the partial of an empty
// piece is null for some functions, and with nulls not skipped it would make
// the whole result null.

constexpr int64_t kPieceRows = 1 << 17;

arrow::ArrayVector Pieces(const arrow::ChunkedArray& column) {
  arrow::ArrayVector pieces;
  for (const auto& chunk : column.chunks()) {
    const int64_t len = chunk->length();
    if (len == 0) continue;
    if (len <= kPieceRows) {
      pieces.push_back(chunk);
      continue;
    }
    for (int64_t off = 0; off < len; off += kPieceRows) {
      pieces.push_back(chunk->Slice(off, std::min(kPieceRows, len - off)));
    }
  }
  return pieces;
}

// Sum of the partial scalars (nulls skipped; null when all are null).
Result<Datum> SumPartials(const std::vector<std::shared_ptr<arrow::Scalar>>& partials,
                          const cp::FunctionOptions* options, cp::ExecContext* ctx) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(ctx->memory_pool(), partials[0]->type, &builder));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(partials));
  ARROW_ASSIGN_OR_RAISE(auto arr, builder->Finish());
  return cp::CallFunction("sum", {Datum(arr)}, options, ctx);
}

// ---------------------------------------------------------------------------
// Moment statistics

struct MomentColumn {
  arrow::ArrayVector working;  // the pieces as float64
  int64_t count = 0;           // non-null values (NaN included)
  Datum mean;
};

// Casts every piece to float64 (unsafe) and forms the mean of the column.
Result<MomentColumn> PrepareMoments(const std::shared_ptr<arrow::ChunkedArray>& column,
                                    bool parallel, cp::ExecContext* ctx) {
  MomentColumn mc;
  arrow::ArrayVector pieces = Pieces(*column);
  const int k = static_cast<int>(pieces.size());
  mc.working.resize(k);
  mc.count = column->length() - column->null_count();
  if (k == 0) {
    mc.mean = Datum(arrow::MakeNullScalar(arrow::float64()));
    return mc;
  }
  const bool cast = column->type()->id() != arrow::Type::DOUBLE;
  std::vector<std::shared_ptr<arrow::Scalar>> sums(k);
  auto task = [&](int i) -> Status {
    SerialContext chunk_ctx;
    if (cast) {
      cp::CastOptions cast_options = cp::CastOptions::Unsafe(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(
          Datum w, cp::CallFunction("cast", {Datum(pieces[i])}, &cast_options, chunk_ctx.get()));
      mc.working[i] = w.make_array();
    } else {
      mc.working[i] = pieces[i];
    }
    ARROW_ASSIGN_OR_RAISE(Datum s,
                          cp::CallFunction("sum", {Datum(mc.working[i])}, chunk_ctx.get()));
    sums[i] = s.scalar();
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(parallel && internal::ShouldRunOnPool(column->length()), k, task));
  ARROW_ASSIGN_OR_RAISE(Datum total, SumPartials(sums, nullptr, ctx));
  ARROW_ASSIGN_OR_RAISE(mc.mean,
                        cp::CallFunction("divide", {total, Datum(static_cast<double>(mc.count))}));
  return mc;
}

// Per-piece sums of (x - m)^2 and, with `power` 3 or 4, of (x - m)^power; the
// totals M2 and Mp are the sums of the per-piece sums.
Status MomentSums(const MomentColumn& mc, int power, bool parallel, cp::ExecContext* ctx, Datum* m2,
                  Datum* mp) {
  const int k = static_cast<int>(mc.working.size());
  if (k == 0) {
    *m2 = *mp = Datum(arrow::MakeNullScalar(arrow::float64()));
    return Status::OK();
  }
  std::vector<std::shared_ptr<arrow::Scalar>> s2(k), sp(k);
  int64_t rows = 0;
  for (const auto& w : mc.working) rows += w->length();
  auto task = [&](int i) -> Status {
    SerialContext chunk_ctx;
    auto* c = chunk_ctx.get();
    Datum chunk(mc.working[i]);
    ARROW_ASSIGN_OR_RAISE(Datum d, cp::CallFunction("subtract", {chunk, mc.mean}, c));
    ARROW_ASSIGN_OR_RAISE(Datum d2, cp::CallFunction("multiply", {d, d}, c));
    ARROW_ASSIGN_OR_RAISE(Datum sum2, cp::CallFunction("sum", {d2}, c));
    s2[i] = sum2.scalar();
    if (power == 3) {
      ARROW_ASSIGN_OR_RAISE(Datum d3, cp::CallFunction("multiply", {d2, d}, c));
      ARROW_ASSIGN_OR_RAISE(Datum sum3, cp::CallFunction("sum", {d3}, c));
      sp[i] = sum3.scalar();
    } else if (power == 4) {
      ARROW_ASSIGN_OR_RAISE(Datum d4, cp::CallFunction("multiply", {d2, d2}, c));
      ARROW_ASSIGN_OR_RAISE(Datum sum4, cp::CallFunction("sum", {d4}, c));
      sp[i] = sum4.scalar();
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel && internal::ShouldRunOnPool(rows), k, task));
  ARROW_ASSIGN_OR_RAISE(*m2, SumPartials(s2, nullptr, ctx));
  if (power > 2) {
    ARROW_ASSIGN_OR_RAISE(*mp, SumPartials(sp, nullptr, ctx));
  }
  return Status::OK();
}

Datum NullDouble() { return Datum(arrow::MakeNullScalar(arrow::float64())); }
Datum Double(double v) { return Datum(std::make_shared<arrow::DoubleScalar>(v)); }

double ScalarDouble(const Datum& d) {
  const auto& s = *d.scalar();
  if (!s.is_valid) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<const arrow::DoubleScalar&>(s).value;
}

// Whether every non-null value of float64 pieces equals the first non-null
// value (a NaN never equals anything). Null slots are not read.
Result<bool> IsConstantIgnoringNulls(const arrow::ArrayVector& pieces, bool parallel) {
  const int k = static_cast<int>(pieces.size());
  struct PieceState {
    bool has_value = false;
    double first = 0;
    bool constant = true;
  };
  std::vector<PieceState> states(k);
  int64_t rows = 0;
  for (const auto& p : pieces) rows += p->length();
  auto task = [&](int i) -> Status {
    const auto& arr = static_cast<const arrow::DoubleArray&>(*pieces[i]);
    const double* v = arr.raw_values();
    const int64_t len = arr.length();
    PieceState& st = states[i];
    const bool nulls = arr.null_count() > 0;
    for (int64_t j = 0; j < len; ++j) {
      if (nulls && arr.IsNull(j)) continue;
      if (!st.has_value) {
        st.has_value = true;
        st.first = v[j];
        if (std::isnan(st.first)) {
          st.constant = false;
          return Status::OK();
        }
        continue;
      }
      if (!(v[j] == st.first)) {
        st.constant = false;
        return Status::OK();
      }
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel && internal::ShouldRunOnPool(rows), k, task));
  bool seen = false;
  double first = 0;
  for (const auto& st : states) {
    if (!st.constant) return false;
    if (!st.has_value) continue;
    if (!seen) {
      seen = true;
      first = st.first;
    } else if (!(st.first == first)) {
      return false;
    }
  }
  return seen;
}

Result<Datum> Arith(const char* fn, const Datum& a, const Datum& b) {
  return cp::CallFunction(fn, {a, b});
}

// Skewness (power 3) or excess kurtosis (power 4), bias-corrected.
Result<Datum> calculateMoment(const std::shared_ptr<arrow::ChunkedArray>& column, int power,
                              cp::ExecContext* ctx) {
  ZELK_COMPUTE_DEBUG("zelk::CallFunction: Parallelize func=" << (power == 3 ? "skew" : "kurt")
                                                             << "\n");
  if (column->null_count() == column->length()) return NullDouble();
  const bool parallel = ctx->use_threads();
  // Too few values give no statistic, constant ones or not (pandas: fewer
  // than three for the skew, four for the kurtosis).
  const int64_t n = column->length() - column->null_count();
  if (n <= power - 1) return NullDouble();
  ARROW_ASSIGN_OR_RAISE(MomentColumn mc, PrepareMoments(column, parallel, ctx));
  if (arrow::is_floating(column->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(bool constant, IsConstantIgnoringNulls(mc.working, parallel));
    if (constant) return Double(0.0);
  }
  Datum m2, mp;
  ARROW_RETURN_NOT_OK(MomentSums(mc, power, parallel, ctx, &m2, &mp));
  if (mp.scalar()->is_valid && ScalarDouble(mp) == 0.0) return Double(0.0);

  const Datum dn = Double(static_cast<double>(n));
  const Datum dn1 = Double(static_cast<double>(n - 1));
  const Datum dn2 = Double(static_cast<double>(n - 2));
  if (power == 3) {
    ARROW_ASSIGN_OR_RAISE(Datum v, Arith("divide", m2, dn1));
    ARROW_ASSIGN_OR_RAISE(Datum s, cp::CallFunction("sqrt", {v}));
    ARROW_ASSIGN_OR_RAISE(Datum d1, Arith("divide", mp, v));
    ARROW_ASSIGN_OR_RAISE(Datum d2, Arith("divide", d1, s));
    ARROW_ASSIGN_OR_RAISE(Datum d3, Arith("divide", dn, dn1));
    ARROW_ASSIGN_OR_RAISE(Datum d4, Arith("divide", d3, dn2));
    return Arith("multiply", d4, d2);
  }
  const Datum dn3 = Double(static_cast<double>(n - 3));
  const Datum dnp1 = Double(static_cast<double>(n + 1));
  ARROW_ASSIGN_OR_RAISE(Datum k1, Arith("multiply", dn, dnp1));
  ARROW_ASSIGN_OR_RAISE(Datum k2, Arith("multiply", dn2, dn3));
  ARROW_ASSIGN_OR_RAISE(Datum k3, Arith("multiply", dn1, k2));
  ARROW_ASSIGN_OR_RAISE(Datum k4, Arith("divide", k1, k3));
  ARROW_ASSIGN_OR_RAISE(Datum v, Arith("divide", m2, dn1));
  ARROW_ASSIGN_OR_RAISE(Datum v2, Arith("multiply", v, v));
  ARROW_ASSIGN_OR_RAISE(Datum k7, Arith("divide", mp, v2));
  ARROW_ASSIGN_OR_RAISE(Datum k8, Arith("multiply", k4, k7));
  ARROW_ASSIGN_OR_RAISE(Datum k9, Arith("multiply", dn1, dn1));
  ARROW_ASSIGN_OR_RAISE(Datum k10, Arith("multiply", k9, Double(3.0)));
  ARROW_ASSIGN_OR_RAISE(Datum k11, Arith("divide", k10, k2));
  return Arith("subtract", k8, k11);
}

Result<Datum> executeScalarAggregateVarGroup(Reduction id, const std::vector<Datum>& args,
                                             const cp::FunctionOptions* options,
                                             cp::ExecContext* ctx) {
  cp::VarianceOptions defaults;
  const cp::VarianceOptions* vopts = &defaults;
  if (options != nullptr) {
    vopts = dynamic_cast<const cp::VarianceOptions*>(options);
    if (vopts == nullptr) {
      return Declined(kAggWhere, ": options are not variance options");
    }
  }
  ZELK_COMPUTE_DEBUG("zelk::CallFunction: Parallelize func=var\n");
  const auto& column = args[0].chunked_array();
  // The caller's null rules: no nulls allowed, or too few values, give null.
  if (!vopts->skip_nulls && column->null_count() > 0) return NullDouble();
  if (column->length() - column->null_count() < vopts->min_count) return NullDouble();
  ARROW_ASSIGN_OR_RAISE(MomentColumn mc, PrepareMoments(column, ctx->use_threads(), ctx));
  Datum m2, unused;
  ARROW_RETURN_NOT_OK(MomentSums(mc, 2, ctx->use_threads(), ctx, &m2, &unused));
  Datum variance;
  if (mc.count > vopts->ddof) {
    ARROW_ASSIGN_OR_RAISE(variance,
                          Arith("divide", m2, Double(static_cast<double>(mc.count - vopts->ddof))));
  } else {
    variance = NullDouble();
  }
  if (id == Reduction::kStd) return cp::CallFunction("sqrt", {variance});
  return variance;
}

// The moments (power 3 for "skew", 4 for "kurt") take any one column-like
// argument; other shapes decline.
Result<Datum> executeMomentFunction(int power, const std::vector<Datum>& args,
                                    cp::ExecContext* ctx) {
  if (args.size() != 1) {
    return Declined(kAggWhere, ": args.size() is not 1: ", args.size());
  }
  std::shared_ptr<arrow::ChunkedArray> column;
  const Datum& arg = args[0];
  if (arg.is_chunked_array()) {
    column = arg.chunked_array();
  } else if (arg.is_array()) {
    ARROW_ASSIGN_OR_RAISE(column, arrow::ChunkedArray::Make({arg.make_array()}));
  } else if (arg.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(
        auto arr, arrow::MakeArrayFromScalar(*arg.scalar(), 1, internal::KernelMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(column, arrow::ChunkedArray::Make({arr}));
  } else {
    return Declined(kAggWhere, ": args[0] is not a chunked array: ", arg.ToString());
  }
  if (column->num_chunks() == 0 || !arg.is_chunked_array()) {
    // Arrays, scalars and columns without chunks run serially.
    cp::ExecContext local(ctx->memory_pool(), nullptr, ctx->func_registry());
    local.set_use_threads(false);
    return calculateMoment(column, power, &local);
  }
  return calculateMoment(column, power, ctx);
}

// ---------------------------------------------------------------------------
// Parallel scalar aggregates

// Sum or mean of an integer or float64 column in one pass over the values,
// without a float64 copy: integers from per-piece sums (the sum wraps in its
// 64-bit type as Arrow's does; the mean divides the exact sum), floats
// by pairwise summation within each piece and over the pieces' sums. The
// pieces do not depend on the threads, so neither does the result.
Result<Datum> OwnSumOrMean(bool mean, const arrow::ChunkedArray& column,
                           const cp::FunctionOptions* options) {
  const cp::ScalarAggregateOptions defaults;
  const auto* agg =
      options == nullptr ? &defaults : dynamic_cast<const cp::ScalarAggregateOptions*>(options);
  if (agg == nullptr) {
    return Declined(kAggWhere, ": options are not aggregate options");
  }
  const bool is_double = column.type()->id() == arrow::Type::DOUBLE;
  const bool is_signed = arrow::is_signed_integer(column.type()->id());
  const auto type = mean || is_double ? arrow::float64()
                    : is_signed       ? arrow::int64()
                                      : arrow::uint64();
  if (!agg->skip_nulls && column.null_count() > 0) return Datum(arrow::MakeNullScalar(type));
  const arrow::ArrayVector pieces = Pieces(column);
  const int num_pieces = static_cast<int>(pieces.size());
  std::vector<internal::IntegerSum> int_sums(is_double ? 0 : num_pieces);
  std::vector<double> float_sums(is_double ? num_pieces : 0);
  int64_t count = 0;
  auto task = [&](int i) -> Status {
    if (is_double) {
      float_sums[i] = internal::SumDoubles(*pieces[i])->sum;
    } else {
      int_sums[i] = *internal::SumIntegers(*pieces[i], /*exact=*/mean);
    }
    return Status::OK();
  };
  // The calling thread takes pieces too: it does not wait for the pool's
  // threads to wake when the pieces are few and short.
  ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(column.length()), num_pieces,
                                         [&](int64_t i) { return task(static_cast<int>(i)); }));
  double value = 0;
  __int128 exact = 0;
  if (is_double) {
    value = internal::PairwiseSum(float_sums.data(), num_pieces);
    count = column.length() - column.null_count();
  } else {
    for (const auto& p : int_sums) {
      exact += p.sum;
      count += p.count;
    }
    value = static_cast<double>(exact);
  }
  if (count < agg->min_count) return Datum(arrow::MakeNullScalar(type));
  if (mean) {
    return Datum(
        std::make_shared<arrow::DoubleScalar>(count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                         : value / static_cast<double>(count)));
  }
  if (is_double) return Datum(std::make_shared<arrow::DoubleScalar>(value));
  const auto wrapped = static_cast<uint64_t>(static_cast<unsigned __int128>(exact));
  if (is_signed) return Datum(std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(wrapped)));
  return Datum(std::make_shared<arrow::UInt64Scalar>(wrapped));
}

// The catalogue's power of a moment's reduction (3 for skew, 4 for kurt), or 0.
int MomentPower(const ReductionInfo* reduction) {
  return reduction == nullptr ? 0 : reduction->moment;
}

// The scalar aggregate `name` (the catalogue's `reduction` of that function
// name, or null) over the pieces of one column.
Result<Datum> executeScalarAggregateFunction(const std::string& name,
                                             const ReductionInfo* reduction,
                                             const std::vector<Datum>& args,
                                             const cp::FunctionOptions* options,
                                             cp::ExecContext* ctx) {
  if (args.size() != 1) {
    return Declined(kAggWhere, ": args.size() is not 1: ", args.size());
  }
  if (!args[0].is_chunked_array()) {
    return Declined(kAggWhere, ": args[0] is not a chunked array: ", args[0].ToString());
  }
  const auto& column = args[0].chunked_array();
  const int k = column->num_chunks();
  if (k == 0) return Declined(kAggWhere, ": number of chunks is 0");
  if (const int power = MomentPower(reduction)) return executeMomentFunction(power, args, ctx);
  const int64_t n = column->length();
  if (n == 0) return Declined(kAggWhere, ": length of array is 0");
  if (reduction == nullptr) return Declined(kAggWhere, ": func is not supported: ", name);
  const Reduction id = reduction->id;
  switch (id) {
    case Reduction::kStd:
    case Reduction::kVar:
      return executeScalarAggregateVarGroup(id, args, options, ctx);
    case Reduction::kSize:
      return Datum(std::make_shared<arrow::Int64Scalar>(n));
    case Reduction::kAll:
    case Reduction::kAny:
    case Reduction::kMax:
    case Reduction::kMin:
    case Reduction::kSum:
    case Reduction::kCount:
    case Reduction::kMean:
      break;  // from the pieces' partial results, below
    default:
      return Declined(kAggWhere, ": func is not supported: ", name);
  }
  const bool is_mean = id == Reduction::kMean;
  if (is_mean && arrow::is_decimal(column->type()->id())) {
    return Declined(kAggWhere, ": decimal with mean");
  }
  // Counting a minimum over partials instead of values is only exact for 0 and 1.
  if (const auto* agg = dynamic_cast<const cp::ScalarAggregateOptions*>(options)) {
    if (agg->min_count > 1) return Declined(kAggWhere, ": min_count above 1");
  }
  ZELK_COMPUTE_DEBUG("zelk::CallFunction: Parallelize func=" << name << "\n");

  if ((is_mean || id == Reduction::kSum) &&
      (arrow::is_integer(column->type()->id()) || column->type()->id() == arrow::Type::DOUBLE)) {
    return OwnSumOrMean(is_mean, *column, options);
  }
  const bool cast_mean = is_mean && column->type()->id() != arrow::Type::DOUBLE;
  const std::string chunk_fn = is_mean ? "sum" : name;
  const arrow::ArrayVector pieces = Pieces(*column);
  const int num_pieces = static_cast<int>(pieces.size());
  std::vector<std::shared_ptr<arrow::Scalar>> partials(num_pieces);
  auto task = [&](int i) -> Status {
    SerialContext chunk_ctx;
    Datum value(pieces[i]);
    if (cast_mean) {
      cp::CastOptions cast_options = cp::CastOptions::Unsafe(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(value,
                            cp::CallFunction("cast", {value}, &cast_options, chunk_ctx.get()));
    }
    ARROW_ASSIGN_OR_RAISE(Datum r, cp::CallFunction(chunk_fn, {value}, options, chunk_ctx.get()));
    partials[i] = r.scalar();
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(n), num_pieces, task));

  std::unique_ptr<arrow::ArrayBuilder> builder;
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(ctx->memory_pool(), partials[0]->type, &builder));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(partials));
  ARROW_ASSIGN_OR_RAISE(auto partial_array, builder->Finish());
  const Datum partial_datum(partial_array);
  if (is_mean) {
    ARROW_ASSIGN_OR_RAISE(Datum s, cp::CallFunction("sum", {partial_datum}, options, ctx));
    return cp::CallFunction(
        "divide", {s, Datum(std::make_shared<arrow::Int64Scalar>(n - column->null_count()))});
  }
  if (id == Reduction::kCount) {
    cp::ScalarAggregateOptions count_options(/*skip_nulls=*/true, /*min_count=*/1);
    return cp::CallFunction("sum", {partial_datum}, &count_options, ctx);
  }
  return cp::CallFunction(name, {partial_datum}, options, ctx);
}

// ---------------------------------------------------------------------------
// Routing

const char* KindWord(cp::Function::Kind kind) {
  switch (kind) {
    case cp::Function::VECTOR:
      return "Vector";
    case cp::Function::HASH_AGGREGATE:
      return "Hash aggregate";
    case cp::Function::META:
      return "Meta";
    default:
      return "Unknown";
  }
}

Result<Datum> _CallFunction(const std::string& name, const std::vector<Datum>& args,
                            const cp::FunctionOptions* options, cp::ExecContext* ctx) {
  // The native paths run Arrow's kernels piece by piece: where Arrow has no
  // kernel for a piece they decline too, and the whole call goes to Arrow,
  // which reports the failure for the caller's own arguments.
  // The catalogue's reduction of the function name, looked up once per call.
  const ReductionInfo* reduction = FindReductionByFunction(name);
  Result<Datum> r;
  if (const int power = MomentPower(reduction)) {
    // Always the library's own bias-corrected statistics, serially when threads are off.
    r = DeclineUnimplemented(executeMomentFunction(power, args, ctx));
  } else if (!ctx->use_threads()) {
    auto rows = [&](const std::vector<Datum>& some) -> Result<Datum> {
      if (HaveEqualLengthChunkedArgs(some)) {
        std::vector<Datum> aligned = some;
        ARROW_RETURN_NOT_OK(AlignChunks(&aligned));
        return cp::CallFunction(name, aligned, options, ctx);
      }
      return cp::CallFunction(name, some, options, ctx);
    };
    Result<Datum> whole = rows(args);
    const int64_t n = whole.ok() ? -1 : ElementwiseLength(args);
    if (n <= 1) return whole;
    // An element-wise function names its first failing row, as on the pool.
    ARROW_ASSIGN_OR_RAISE(auto func, ctx->func_registry()->GetFunction(name));
    if (func->kind() != cp::Function::SCALAR && name != "cast") return whole;
    return FirstFailingRow(
        [&](int64_t o, int64_t l) { return rows(SliceArgs(args, o, l)).status(); }, 0, n,
        whole.status());
  } else if (reduction != nullptr && reduction->id == Reduction::kSize) {
    // The library's own: no function of Arrow's registry bears the name.
    r = DeclineUnimplemented(executeScalarAggregateFunction(name, reduction, args, options, ctx));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto func, ctx->func_registry()->GetFunction(name));
    switch (func->kind()) {
      case cp::Function::SCALAR:
        r = DeclineUnimplemented(executeScalarFunctionSliceParallel(name, args, options, ctx));
        break;
      case cp::Function::SCALAR_AGGREGATE:
        r = DeclineUnimplemented(
            executeScalarAggregateFunction(name, reduction, args, options, ctx));
        break;
      case cp::Function::META:
        if (name == "cast") {
          r = DeclineUnimplemented(executeScalarFunctionSliceParallel(name, args, options, ctx));
          break;
        }
        [[fallthrough]];
      default:
        r = Declined(KindWord(func->kind()), "function is not supported");
        break;
    }
  }
  if (r.ok()) return r;
  if (!IsDeclined(r.status())) return r.status();
  ZELK_COMPUTE_DEBUG("zelk::CallFunction: Fallback to arrow: " << name << " "
                                                               << r.status().message() << "\n");
  return cp::CallFunction(name, args, options, ctx);
}

// The argument whose values the kernels of Arrow's function `name` read more
// than once, as positions (the indices of a take: checked, then gathered
// from) or as sort keys (counted, then placed; compared while they move); -1
// for the other functions, which read each value once.
int ArgumentReadTwice(const std::string& name) {
  if (name == "take" || name == "array_take") return 1;
  static const char* const kSorting[] = {
      "sort_indices",      "array_sort_indices",    "rank", "rank_quantile", "rank_normal",
      "select_k_unstable", "partition_nth_indices", "mode", "quantile",
  };
  for (const char* n : kSorting) {
    if (name == n) return 0;
  }
  return -1;
}

}  // namespace

Result<std::shared_ptr<arrow::ChunkedArray>> CompareMarkedTimes(const std::string& name,
                                                                const Datum& left,
                                                                const Datum& right) {
  const std::vector<Datum> args{left, right};
  const arrow::ChunkedArray* ref = nullptr;
  for (const auto& arg : args) {
    if (arg.is_chunked_array()) {
      if (ref != nullptr && arg.length() != ref->length()) return nullptr;
      ref = arg.chunked_array().get();
    } else if (!arg.is_scalar()) {
      return nullptr;
    }
  }
  if (ref == nullptr) return nullptr;
  const auto id = ref->type()->id();
  if (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) return nullptr;
  const int64_t n = ref->length();
  if (!left.type()->Equals(*right.type())) return nullptr;
  if (n == 0) return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::boolean());
  const int num_parallel = std::max(1, arrow::GetCpuThreadPoolCapacity());
  const int64_t slice_len = (n + num_parallel - 1) / num_parallel;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> results(num_parallel);
  std::atomic<bool> declined{false};
  auto task = [&](int i) -> Status {
    const int64_t offset = i * slice_len;
    const int64_t len = std::min(slice_len, n - offset);
    if (len <= 0) return Status::OK();
    std::vector<Datum> sliced = SliceArgs(args, offset, len);
    ARROW_RETURN_NOT_OK(AlignChunks(&sliced));
    ARROW_ASSIGN_OR_RAISE(
        results[i], internal::CompareMarkedColumns(name, sliced, internal::KernelMemoryPool()));
    if (results[i] == nullptr) declined = true;
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(n), num_parallel, task));
  if (declined) return nullptr;
  arrow::ArrayVector chunks;
  for (const auto& r : results) {
    if (r == nullptr) continue;
    for (const auto& c : r->chunks()) chunks.push_back(c);
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean());
}

arrow::Result<arrow::Datum> CallFunction(const std::string& name,
                                         const std::vector<arrow::Datum>& args,
                                         const cp::FunctionOptions* options, cp::ExecContext* ctx) {
  cp::ExecContext default_ctx(internal::KernelMemoryPool());
  default_ctx.set_use_threads(true);
  default_ctx.set_preallocate_contiguous(false);
  cp::ExecContext* context = ctx != nullptr ? ctx : &default_ctx;
  // A context on Arrow's default pool runs on the library's pool.
  std::optional<cp::ExecContext> on_kernel_pool;
  if (ctx != nullptr && internal::KernelPoolFor(ctx->memory_pool()) != ctx->memory_pool()) {
    on_kernel_pool.emplace(internal::KernelMemoryPool(), ctx->executor(), ctx->func_registry());
    on_kernel_pool->set_use_threads(ctx->use_threads());
    on_kernel_pool->set_exec_chunksize(ctx->exec_chunksize());
    on_kernel_pool->set_preallocate_contiguous(ctx->preallocate_contiguous());
    context = &*on_kernel_pool;
  }
  // Arrow's functions that read values as positions or sort keys (a check
  // pass, then the gather; counts, then the placing) read lent memory once.
  std::vector<Datum> steady;
  const std::vector<Datum>* in = &args;
  const int twice = ArgumentReadTwice(name);
  if (twice >= 0 && static_cast<size_t>(twice) < args.size()) {
    steady = args;
    Datum& arg = steady[static_cast<size_t>(twice)];
    if (arg.is_chunked_array()) {
      ARROW_ASSIGN_OR_RAISE(arg, Steady(arg.chunked_array()));
    } else if (arg.is_array()) {
      ARROW_ASSIGN_OR_RAISE(arg, Steady(arg.make_array()));
    }
    in = &steady;
  }
  ARROW_ASSIGN_OR_RAISE(Datum result, _CallFunction(name, *in, options, context));
  if (name == "if_else" && result.is_chunked_array() &&
      result.type()->id() == arrow::Type::DICTIONARY) {
    const bool parallel = ctx == nullptr ? true : ctx->use_threads();
    ARROW_ASSIGN_OR_RAISE(auto unified,
                          UnifyDictionaryChunkedArray(result.chunked_array(), nullptr, parallel));
    // Every chunk takes the ordered flag of the column's declared type.
    ARROW_ASSIGN_OR_RAISE(auto corrected, CorrectDictType({unified}, parallel));
    result = Datum(std::move(corrected[0]));
  }
  return result;
}

arrow::Result<arrow::Datum> CallFunction(const std::string& name, std::vector<arrow::Datum> args,
                                         cp::ExecContext* ctx) {
  return zelk::CallFunction(name, args, nullptr, ctx);
}

int64_t GetMaskVectorTrueCount(const arrow::Datum& mask) {
  if (!mask.is_array() && !mask.is_chunked_array()) return -1;
  if (mask.type()->id() != arrow::Type::BOOL) return -1;
  int64_t count = 0;
  if (mask.is_array()) {
    return arrow::BooleanArray(mask.array()).true_count();
  }
  for (const auto& c : mask.chunked_array()->chunks()) {
    count += static_cast<const arrow::BooleanArray&>(*c).true_count();
  }
  return count;
}

}  // namespace zelk
