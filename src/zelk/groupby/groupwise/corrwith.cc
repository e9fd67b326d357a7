// Group-wise Pearson correlation of two columns. The two columns go to the
// group-by as one struct column under the "hash_corr" aggregate: one pass of
// per-group co-moments per morsel, merged in morsel order. Where that engine
// does not serve the keys, the group-by lists the rows of every group, both
// columns become contiguous float64 arrays, and the coefficient of every
// group is computed from the listed rows, chunk by chunk of the list column
// on the pool.
#include <cmath>
#include <cstring>
#include <string>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/concatenate.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/lent_memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using internal::Columns;

namespace {

// Copies a column of any chunking into one contiguous float64 array, in up to pool-capacity tasks.
// Every task owns a fixed row range, so the tasks need no locking, and the ranges together cover
// all rows.
template <typename T>
Result<std::shared_ptr<Array>> CastToF64ArrayImpl(const std::shared_ptr<ChunkedArray>& column) {
  const int64_t n = column->length();
  const int64_t c = internal::GetPoolCapacity();
  // The rows per task are rounded up to a multiple of 8 so that no two tasks touch the same byte
  // of the validity bitmap. With n = 100 and c = 8, the quotient 13 becomes 16: task 6 takes rows
  // 96 to 99, and task 7 starts at 112 and returns at once.
  const int64_t per = ((n + c - 1) / c + 7) / 8 * 8;
  ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateMutableBufferWithoutZeroPadding(
                                       arrow::bit_util::BytesForBits(n), nullptr));
  ARROW_ASSIGN_OR_RAISE(auto values,
                        internal::AllocateMutableBufferWithoutZeroPadding(n * 8, nullptr));
  // All bits start as valid, so the tasks only have to clear the bits of null rows.
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, n, true);
  double* out = reinterpret_cast<double*>(values->mutable_data());
  uint8_t* valid = bits->mutable_data();
  ARROW_RETURN_NOT_OK(internal::ParallelFor(c, [&](int64_t t) -> Status {
    const int64_t begin = t * per, end = std::min(n, (t + 1) * per);
    if (begin >= end) return Status::OK();
    auto slice = SliceChunkedArray(column, begin, end - begin);
    int64_t r = begin;
    for (const auto& chunk : slice->chunks()) {
      // GetValues adds the chunk's own offset, so v[i] is row i of the slice even where the slice
      // begins inside a chunk.
      const T* v = chunk->data()->GetValues<T>(1);
      const int64_t len = chunk->length();
      if (chunk->null_count() < 1) {
        for (int64_t i = 0; i < len; ++i) out[r + i] = static_cast<double>(v[i]);
      } else {
        for (int64_t i = 0; i < len; ++i) {
          if (chunk->IsValid(i)) {
            out[r + i] = static_cast<double>(v[i]);
          } else {
            out[r + i] = 0;
            // ClearBit reads and rewrites a whole byte without atomics, which is why the task
            // ranges must start on multiples of 8.
            arrow::bit_util::ClearBit(valid, r + i);
          }
        }
      }
      r += len;
    }
    return Status::OK();
  }));
  return arrow::MakeArray(ArrayData::Make(arrow::float64(), n, {std::move(bits), std::move(values)},
                                          arrow::kUnknownNullCount, 0));
}

// Types in kFastNumeric are converted directly in parallel; the rest go through CastTo and are
// then joined. Either way the result is one array, because CorrelateChunk addresses it by row
// number over the whole column.
Result<std::shared_ptr<Array>> CastToF64Array(const std::shared_ptr<ChunkedArray>& column) {
  return DispatchByType(
      column->type()->id(), kFastNumeric,
      [&](auto tag) { return CastToF64ArrayImpl<decltype(tag)>(column); },
      [&]() -> Result<std::shared_ptr<Array>> {
        ARROW_ASSIGN_OR_RAISE(auto cast,
                              CastTo(arrow::Datum(column), arrow::float64(), false, true));
        auto chunks = cast.chunked_array()->chunks();
        // A column without chunks leaves nothing to join, so the empty array is made here.
        if (chunks.empty()) return arrow::MakeEmptyArray(arrow::float64());
        return zelk::Concatenate(chunks, false);
      });
}

// The coefficient of every list of one chunk of the list column.
Result<std::shared_ptr<Array>> CorrelateChunk(const arrow::ListArray& lists, const Array& x,
                                              const Array& y, bool filter) {
  const int64_t m = lists.length();
  ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateMutableBufferWithoutZeroPadding(
                                       arrow::bit_util::BytesForBits(m), nullptr));
  ARROW_ASSIGN_OR_RAISE(auto values,
                        internal::AllocateMutableBufferWithoutZeroPadding(m * 8, nullptr));
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, m, true);
  double* out = reinterpret_cast<double*>(values->mutable_data());
  // These offsets already include the list array's own offset but index the child values, so a
  // sliced chunk works as long as `rows` comes from the whole child.
  const int32_t* offsets = lists.raw_value_offsets();
  const int64_t* rows = lists.values()->data()->GetValues<int64_t>(1);
  const double* xv = x.data()->GetValues<double>(1);
  const double* yv = y.data()->GetValues<double>(1);
  std::vector<double> scratch;
  for (int64_t g = 0; g < m; ++g) {
    const int32_t s = offsets[g], e = offsets[g + 1];
    // One buffer serves all groups: the first half holds the x values of the kept pairs, the
    // second half the y values. Its size is the full list length, an upper bound on `count`.
    scratch.resize(2 * static_cast<size_t>(e - s));
    double* xs = scratch.data();
    double* ys = xs + (e - s);
    int64_t count = 0;
    double sumX = 0, sumY = 0;
    for (int32_t i = s; i < e; ++i) {
      const int64_t p = rows[i];
      // A pair with a missing side (null or NaN) takes no part.
      if (filter && (x.IsNull(p) || y.IsNull(p))) continue;
      if (std::isnan(xv[p]) || std::isnan(yv[p])) continue;
      xs[count] = xv[p];
      ys[count] = yv[p];
      sumX += xv[p];
      sumY += yv[p];
      ++count;
    }
    bool ok = false;
    // The means must be known before the deviations are summed, hence the second pass over the
    // kept pairs. For x = 1, 2, 3 and y = 1, 3, 2 both means are 2, sxx = 2, syy = 2 and sxy = 1,
    // so the result is 1 / sqrt(4) = 0.5.
    if (count > 0) {
      const double meanX = sumX / count, meanY = sumY / count;
      double sxx = 0, syy = 0, sxy = 0;
      for (int64_t i = 0; i < count; ++i) {
        const double dx = xs[i] - meanX, dy = ys[i] - meanY;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
      }
      // A single pair equals its own means, so both sums are 0 and the group becomes null instead
      // of dividing by zero. An infinite value makes its sum NaN, which fails the comparison too.
      if (sxx > 0 && syy > 0) {
        out[g] = sxy / std::sqrt(sxx * syy);
        ok = true;
      }
    }
    if (!ok) {
      out[g] = 0;
      arrow::bit_util::ClearBit(bits->mutable_data(), g);
    }
  }
  return arrow::MakeArray(ArrayData::Make(arrow::float64(), m, {std::move(bits), std::move(values)},
                                          arrow::kUnknownNullCount, 0));
}

// Types handed to "hash_corr" unchanged; CorrelateByMoments casts other types to float64. Each
// side is tested alone, so x and y may differ in type.
bool PairType(arrow::Type::type id) {
  return id == arrow::Type::INT32 || id == arrow::Type::INT64 || id == arrow::Type::FLOAT ||
         id == arrow::Type::DOUBLE;
}

// The group-by's key columns and the coefficients through "hash_corr".
Result<Columns> CorrelateByMoments(const Columns& keys, std::shared_ptr<ChunkedArray> x,
                                   std::shared_ptr<ChunkedArray> y, bool dropna, bool sort) {
  // The pointers refer to the by-value parameters, so a cast replaces this function's copy and
  // leaves the caller's column alone.
  for (auto* side : {&x, &y}) {
    if (PairType((*side)->type()->id())) continue;
    ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(*side), arrow::float64(), false, true));
    *side = cast.chunked_array();
  }
  // Struct children must have equal lengths, so both columns are first cut at the same rows.
  ARROW_ASSIGN_OR_RAISE(auto aligned,
                        internal::RechunkChunkedArraysConsistently({x, y}, 0, false, false));
  auto type = arrow::struct_({arrow::field("x", x->type()), arrow::field("y", y->type())});
  arrow::ArrayVector chunks;
  for (int c = 0; c < aligned[0]->num_chunks(); ++c) {
    // No validity bitmap is given for the struct itself; nulls stay in the x and y children.
    ARROW_ASSIGN_OR_RAISE(
        auto pairs,
        arrow::StructArray::Make({aligned[0]->chunk(c), aligned[1]->chunk(c)}, type->fields()));
    chunks.push_back(std::move(pairs));
  }
  ARROW_ASSIGN_OR_RAISE(auto pairs, ChunkedArray::Make(std::move(chunks), type));
  GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  const arrow::compute::Aggregate corr("hash_corr", nullptr, arrow::FieldRef(0), "");
  return GroupByAggregate({pairs}, keys, {corr}, &options);
}

bool HasNullTypeKey(const Columns& keys) {
  for (const auto& k : keys) {
    if (k->type()->id() == arrow::Type::NA) return true;
  }
  return false;
}

}  // namespace

Result<Columns> GroupByCorrwith(const Columns& lentKeys, const std::shared_ptr<ChunkedArray>& x,
                                const std::shared_ptr<ChunkedArray>& y, bool dropna, bool sort) {
  ARROW_ASSIGN_OR_RAISE(const Columns keys, Steady(lentKeys));
  if (keys.empty()) return Status::Invalid("no key given");
  if (x == nullptr || y == nullptr) return Status::Invalid("GroupByCorrwith: no value column");
  for (const auto& k : keys) {
    if (k == nullptr) return Status::Invalid("group-by column is null");
  }
  const int64_t n = keys[0]->length();
  // Row numbers later index x and y without a bounds check, so both must be as long as the first
  // key.
  if (x->length() != n || y->length() != n) {
    return Status::Invalid("number of length of data array is different from that of key length");
  }
  if (n > 0 && !HasNullTypeKey(keys)) {
    auto byMoments = CorrelateByMoments(keys, x, y, dropna, sort);
    const size_t k = keys.size();
    // The result is taken only if it has the key columns plus one float64 column. Otherwise it is
    // dropped, along with any error, and the row-list path below starts afresh from the keys.
    if (byMoments.ok() && byMoments->size() == k + 1 &&
        (*byMoments)[k]->type()->id() == arrow::Type::DOUBLE) {
      return byMoments;
    }
  }
  const int capacity = internal::GetPoolCapacity();
  ARROW_ASSIGN_OR_RAISE(auto cut,
                        internal::RechunkChunkedArraysConsistently(keys, capacity, false, false));
  // The row numbers are the only value column, so "hash_list" yields, per group, the positions to
  // read from x and y.
  ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(cut[0], 0, true));
  GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  const arrow::compute::Aggregate list("hash_list", nullptr, arrow::FieldRef(0), "");
  // The chain turns dictionary keys into codes and back.
  ARROW_ASSIGN_OR_RAISE(auto result, GroupByAggregate({rows}, cut, {list}, &options));
  // The loop below runs one task per chunk, so a single chunk would leave the pool idle. Keys and
  // lists are recut together and keep matching chunk boundaries.
  if (result[0]->num_chunks() == 1 && result[0]->length() > 1) {
    ARROW_ASSIGN_OR_RAISE(
        result, internal::RechunkChunkedArraysConsistently(result, capacity, false, false));
  }
  const size_t k = keys.size();
  auto lists = result[k];
  ARROW_ASSIGN_OR_RAISE(auto xs, CastToF64Array(x));
  ARROW_ASSIGN_OR_RAISE(auto ys, CastToF64Array(y));
  // Asking for the null counts here settles them before the tasks share the arrays; without nulls
  // the per-row validity test is skipped.
  const bool filter = xs->null_count() > 0 || ys->null_count() > 0;
  // Each task writes only its own slot, so the coefficients keep the group order of the key
  // columns whichever task ends first.
  std::vector<std::shared_ptr<Array>> slots(lists->num_chunks());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(lists->num_chunks(), [&](int64_t c) -> Status {
    const auto& chunk = *lists->chunk(static_cast<int>(c));
    if (chunk.type_id() != arrow::Type::LIST)
      return Status::Invalid("row lists are not list<int64>");
    ARROW_ASSIGN_OR_RAISE(
        slots[c], CorrelateChunk(static_cast<const arrow::ListArray&>(chunk), *xs, *ys, filter));
    return Status::OK();
  }));
  // The coefficients take the place of the row lists; the explicit type also covers a result with
  // no chunks.
  ARROW_ASSIGN_OR_RAISE(result[k], ChunkedArray::Make(std::move(slots), arrow::float64()));
  return result;
}

}  // namespace zelk
