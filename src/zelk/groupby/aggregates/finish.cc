// The per-group statistics derived from the engines' results: medians of the
// collected lists, standard errors, means from sums (finish.h).
#include "zelk/groupby/aggregates/finish.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/errors.h"
#include "zelk/groupby/aggregates/select_kth.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"

namespace zelk {

namespace {

namespace cp = arrow::compute;

// The median of the values in `buffer` (not empty; reordered): the middle
// value, or `mid` of the two middle values for an even count.
template <typename T, typename Mid>
T MiddleValueOf(std::vector<T>& buffer, Mid mid) {
  const size_t n = buffer.size();
  const size_t lo = (n - 1) / 2;
  std::nth_element(buffer.begin(), buffer.begin() + lo, buffer.end());
  const T v = buffer[lo];
  if (n % 2 == 1) return v;
  return mid(v, *std::min_element(buffer.begin() + lo + 1, buffer.end()));
}

// The middle of the sorted values of a timestamp or duration list, exact in
// 64-bit integers: the middle value, or for an even count the midpoint of the
// two middle values (halves truncated towards zero, as pandas' conversion of
// its float median back to the type does).
arrow::Result<std::shared_ptr<arrow::Array>> TemporalListMedians(
    const arrow::Array& lists, const std::vector<int64_t>& offsets,
    const std::shared_ptr<arrow::Array>& values) {
  ARROW_ASSIGN_OR_RAISE(auto ints, cp::Cast(*values, arrow::int64()));
  const auto& v = static_cast<const arrow::Int64Array&>(*ints);
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(lists.length()));
  std::vector<int64_t> buffer;
  for (int64_t i = 0; i < lists.length(); ++i) {
    buffer.clear();
    if (lists.IsValid(i)) {
      for (int64_t j = offsets[i]; j < offsets[i + 1]; ++j) {
        if (v.IsValid(j)) buffer.push_back(v.Value(j));
      }
    }
    if (buffer.empty()) {
      builder.UnsafeAppendNull();
      continue;
    }
    builder.UnsafeAppend(MiddleValueOf(buffer, [](int64_t a, int64_t b) {
      return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);
    }));
  }
  ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
  return out->View(values->type());
}

// The medians of the lists of one chunk of numbers or booleans, as float64.
arrow::Result<std::shared_ptr<arrow::Array>> NumericListMedians(
    const arrow::Array& chunk, const std::vector<int64_t>& offsets,
    const std::shared_ptr<arrow::Array>& values) {
  std::shared_ptr<arrow::Array> cast = values;
  if (values->type_id() != arrow::Type::DOUBLE) {
    // Integers beyond 2^53 take their nearest float, as NumPy converts them.
    ARROW_ASSIGN_OR_RAISE(cast, cp::Cast(*values, arrow::float64(), cp::CastOptions::Unsafe()));
  }
  const auto& doubles = static_cast<const arrow::DoubleArray&>(*cast);
  const double* raw = doubles.raw_values();
  const uint8_t* valid = doubles.null_count() > 0 ? doubles.null_bitmap_data() : nullptr;
  const int64_t valid_offset = doubles.offset();
  const int64_t groups = chunk.length();
  std::vector<double> medians(static_cast<size_t>(groups));
  // Ranges of groups on the pool; each group's values that count (neither
  // null nor NaN) are copied to the task's scratch and its middle selected
  // there.
  const int64_t parts = std::min<int64_t>(groups, 4 * internal::GetPoolCapacity());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(parts, [&](int64_t p) -> arrow::Status {
    const int64_t begin = groups * p / parts, end = groups * (p + 1) / parts;
    std::vector<double> buffer;
    for (int64_t i = begin; i < end; ++i) {
      int64_t count = 0;
      if (chunk.IsValid(i)) {
        const int64_t first = offsets[i], last = offsets[i + 1];
        if (buffer.size() < static_cast<size_t>(last - first)) {
          buffer.resize(static_cast<size_t>(last - first));
        }
        double* out = buffer.data();
        if (valid == nullptr) {
          for (int64_t j = first; j < last; ++j) {
            const double x = raw[j];
            out[count] = x;
            count += x == x;
          }
        } else {
          for (int64_t j = first; j < last; ++j) {
            const double x = raw[j];
            out[count] = x;
            count += (x == x) & arrow::bit_util::GetBit(valid, valid_offset + j);
          }
        }
      }
      medians[i] = count == 0 ? std::numeric_limits<double>::quiet_NaN()
                              : MedianInPlace(buffer.data(), count);
    }
    return arrow::Status::OK();
  }));
  arrow::DoubleBuilder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(medians));
  return builder.Finish();
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupMediansOfLists(
    const std::shared_ptr<arrow::ChunkedArray>& lists) {
  arrow::ArrayVector out;
  std::shared_ptr<arrow::DataType> outType = arrow::float64();
  if (lists->type()->id() == arrow::Type::LIST || lists->type()->id() == arrow::Type::LARGE_LIST) {
    const auto& valueType = *lists->type()->field(0)->type();
    if (IsTimestampOrDuration(valueType.id())) outType = lists->type()->field(0)->type();
  }
  if (lists->length() == 0 && lists->type()->id() != arrow::Type::LIST &&
      lists->type()->id() != arrow::Type::LARGE_LIST) {
    // No groups of values that no lists were collected of (an extension
    // type's): no medians, in the values' own type.
    return lists;
  }
  for (const auto& chunk : lists->chunks()) {
    if (chunk->type_id() != arrow::Type::LIST && chunk->type_id() != arrow::Type::LARGE_LIST) {
      return arrow::Status::TypeError("median: unexpected result type ", chunk->type()->ToString());
    }
    std::shared_ptr<arrow::Array> values;
    std::vector<int64_t> offsets(chunk->length() + 1);
    if (chunk->type_id() == arrow::Type::LIST) {
      const auto& list = static_cast<const arrow::ListArray&>(*chunk);
      values = list.values();
      for (int64_t i = 0; i <= chunk->length(); ++i) offsets[i] = list.value_offset(i);
    } else {
      const auto& list = static_cast<const arrow::LargeListArray&>(*chunk);
      values = list.values();
      for (int64_t i = 0; i <= chunk->length(); ++i) offsets[i] = list.value_offset(i);
    }
    if (IsTimestampOrDuration(values->type_id())) {
      ARROW_ASSIGN_OR_RAISE(auto medians, TemporalListMedians(*chunk, offsets, values));
      out.push_back(std::move(medians));
      continue;
    }
    if (!arrow::is_numeric(values->type_id()) && values->type_id() != arrow::Type::BOOL) {
      return TypeError("agg function failed [how->median,dtype->", values->type()->ToString(), "]");
    }
    ARROW_ASSIGN_OR_RAISE(auto medians, NumericListMedians(*chunk, offsets, values));
    out.push_back(std::move(medians));
  }
  return arrow::ChunkedArray::Make(std::move(out), outType);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupStandardErrors(
    const std::shared_ptr<arrow::ChunkedArray>& stddevs,
    const std::shared_ptr<arrow::ChunkedArray>& counts) {
  ARROW_ASSIGN_OR_RAISE(auto n, cp::Cast(counts, arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(auto root, cp::CallFunction("sqrt", {n}));
  const auto type = stddevs->type();
  if (type->id() == arrow::Type::DURATION) {
    // Of timestamps: in float64 nanoseconds, truncated back.
    ARROW_ASSIGN_OR_RAISE(auto ints, cp::Cast(stddevs, arrow::int64()));
    ARROW_ASSIGN_OR_RAISE(auto doubles, cp::Cast(ints, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(auto sem, cp::CallFunction("divide", {doubles, root}));
    ARROW_ASSIGN_OR_RAISE(auto back, cp::Cast(sem, arrow::int64(), cp::CastOptions::Unsafe()));
    ARROW_ASSIGN_OR_RAISE(auto typed, cp::Cast(back, type));
    return typed.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto sem, cp::CallFunction("divide", {stddevs, root}));
  return sem.chunked_array();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupMeansFromSums(
    const std::shared_ptr<arrow::ChunkedArray>& sums,
    const std::shared_ptr<arrow::ChunkedArray>& counts) {
  if (sums->type()->id() != arrow::Type::DOUBLE || counts->type()->id() != arrow::Type::INT64 ||
      sums->length() != counts->length()) {
    return arrow::Status::Invalid("group-by mean from its sum: unexpected partial results");
  }
  if (sums->num_chunks() == 0) return arrow::ChunkedArray::MakeEmpty(arrow::float64());
  ARROW_ASSIGN_OR_RAISE(auto sumArray, arrow::Concatenate(sums->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto countArray, arrow::Concatenate(counts->chunks()));
  const auto& s = static_cast<const arrow::DoubleArray&>(*sumArray);
  const auto& k = static_cast<const arrow::Int64Array&>(*countArray);
  arrow::DoubleBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(s.length()));
  for (int64_t g = 0; g < s.length(); ++g) {
    if (k.IsNull(g) || k.Value(g) == 0 || s.IsNull(g)) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(s.Value(g) / static_cast<double>(k.Value(g)));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto means, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(means));
}

}  // namespace zelk
