// describe: count, mean, std, min, the percentiles and max of every numeric
// column, as pandas describes a frame by default.
#include "vondrel/backends/zelk/reduce/reduction_describe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/reduce/reduction.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/reshape/table_reshape.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/make_array.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using vondrel::ColumnName;

namespace {

// pandas' row label of a percentile: "25%", "12.5%".
std::string PercentileLabel(double q) {
  const double p = q * 100.0;
  if (std::nearbyint(p) == p) return std::to_string(static_cast<int64_t>(p)) + "%";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), p);
  return std::string(buf, r.ptr) + "%";
}

// How pandas describes a column by default.
enum class Kind { kNumeric, kDatetime, kDatetimeTz, kTimedelta, kOther };

Kind KindOf(const std::shared_ptr<arrow::DataType>& type) {
  switch (type->id()) {
    case arrow::Type::TIMESTAMP:
      return static_cast<const arrow::TimestampType&>(*type).timezone().empty() ? Kind::kDatetime
                                                                                : Kind::kDatetimeTz;
    case arrow::Type::DURATION:
      return Kind::kTimedelta;
    case arrow::Type::NA:
      return Kind::kOther;  // an object column without a value
    default:
      return zelk::IsNumericLike(*type, false, false) ? Kind::kNumeric : Kind::kOther;
  }
}

// NumPy's pairwise sum of doubles (blocks of eight, halves above 128),
// which pandas' means and variances go through: the same rounding.
template <typename Get>
double PairwiseSum(const Get& get, int64_t begin, int64_t n) {
  if (n < 8) {
    double res = -0.0;
    for (int64_t i = 0; i < n; ++i) res += get(begin + i);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = get(begin + j);
    int64_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += get(begin + i + j);
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += get(begin + i);
    return res;
  }
  int64_t n2 = n / 2;
  n2 -= n2 % 8;
  return PairwiseSum(get, begin, n2) + PairwiseSum(get, begin + n2, n - n2);
}

// A float result as a datetime-like value: NumPy's truncating cast, NaN as
// missing.
std::optional<int64_t> Truncated(double x) {
  if (std::isnan(x) || !(std::fabs(x) < 9.2e18)) return std::nullopt;
  return static_cast<int64_t>(x);
}

// The statistics pandas gives a datetime or timedelta column, computed on
// its integer values the way pandas does (float sums and interpolation,
// truncated back): count, mean, std (timedelta only), min, the percentiles,
// max.
struct TimeStats {
  int64_t count = 0;
  std::optional<int64_t> mean, std, min, max;
  std::vector<std::optional<int64_t>> quantiles;
};

arrow::Result<TimeStats> DescribeTimes(const arrow::ChunkedArray& array,
                                       const std::vector<double>& percentiles, bool with_std) {
  const int64_t n = array.length();
  std::vector<int64_t> filled(n);  // missing values as 0, as pandas sums them
  std::vector<uint8_t> valid(n, 1);
  std::vector<int64_t> sorted;
  sorted.reserve(n - array.null_count());
  int64_t row = 0;
  for (const auto& chunk : array.chunks()) {
    const auto& data = *chunk->data();
    const int64_t* values = data.GetValues<int64_t>(1);
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      if (chunk->IsValid(i)) {
        filled[row] = values[i];
        sorted.push_back(values[i]);
      } else {
        filled[row] = 0;
        valid[row] = 0;
      }
    }
  }
  TimeStats s;
  s.count = static_cast<int64_t>(sorted.size());
  const double count = static_cast<double>(s.count);
  // The integers cast to double in buffers of 8192 values, summed pairwise
  // within a buffer.
  auto as_double = [&](int64_t i) { return static_cast<double>(filled[i]); };
  double sum = 0.0;
  for (int64_t b = 0; b < n; b += 8192)
    sum += PairwiseSum(as_double, b, std::min<int64_t>(8192, n - b));
  if (s.count > 0) s.mean = Truncated(sum / count);
  if (with_std && s.count > 1) {
    const double avg = PairwiseSum(as_double, 0, n) / count;
    auto square = [&](int64_t i) {
      if (!valid[i]) return 0.0;
      const double d = avg - static_cast<double>(filled[i]);
      return d * d;
    };
    s.std = Truncated(std::sqrt(PairwiseSum(square, 0, n) / (count - 1.0)));
  }
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty()) {
    s.min = sorted.front();
    s.max = sorted.back();
  }
  for (double q : percentiles) {
    if (sorted.empty()) {
      s.quantiles.push_back(std::nullopt);
      continue;
    }
    // NumPy's linear interpolation of q * 100 percent.
    const double virtual_index = (count - 1.0) * ((q * 100.0) / 100.0);
    if (virtual_index >= count - 1.0) {
      s.quantiles.push_back(Truncated(static_cast<double>(sorted.back())));
      continue;
    }
    const double previous = std::floor(virtual_index);
    const double gamma = virtual_index - previous;
    const int64_t a = sorted[static_cast<size_t>(previous)];
    const int64_t b = sorted[static_cast<size_t>(previous) + 1];
    const double diff = static_cast<double>(
        static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a)));
    const double value = gamma >= 0.5 ? static_cast<double>(b) - diff * (1.0 - gamma)
                                      : static_cast<double>(a) + diff * gamma;
    s.quantiles.push_back(Truncated(value));
  }
  return s;
}

// Every value of a float64 column but the missing ones and NaN.
template <typename Fn>
void ForEachDouble(const arrow::ChunkedArray& array, Fn&& fn) {
  for (const auto& chunk : array.chunks()) {
    const auto& a = static_cast<const arrow::DoubleArray&>(*chunk);
    const double* values = a.raw_values();
    const int64_t len = a.length();
    if (a.null_count() == 0) {
      for (int64_t i = 0; i < len; ++i) {
        if (values[i] == values[i]) fn(values[i]);
      }
    } else {
      for (int64_t i = 0; i < len; ++i) {
        if (a.IsValid(i) && values[i] == values[i]) fn(values[i]);
      }
    }
  }
}

// The bits of a double as an unsigned integer of the same order.
inline uint64_t OrderedKey(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof(u));
  return (u >> 63) != 0 ? ~u : u | (uint64_t{1} << 63);
}

// min, the percentiles and max of a float64 column's values (missing values
// and NaN left out), interpolated as NumPy does, without sorting: a
// histogram of the values' leading bits finds the buckets holding the ranks
// needed, a second pass gathers only those buckets' values, and selection
// within them gives the ranks. Slots `min_row`, `rows[j]`, `max_row` of `out`.
void DescribeDoubles(const arrow::ChunkedArray& array, const std::vector<double>& percentiles,
                     int64_t min_row, const std::vector<int64_t>& rows, int64_t max_row,
                     std::vector<double>* out) {
  constexpr int kShift = 44;  // 2^20 buckets
  std::vector<uint32_t> histogram(size_t{1} << (64 - kShift), 0);
  int64_t n = 0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  ForEachDouble(array, [&](double x) {
    ++histogram[OrderedKey(x) >> kShift];
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
    ++n;
  });
  if (n == 0) return;  // NaN everywhere
  (*out)[min_row] = lo;
  (*out)[max_row] = hi;
  // The ranks needed: both neighbours of each percentile's position.
  struct Need {
    double gamma;
    int64_t rank;  // of the lower neighbour; -1: the maximum
  };
  std::vector<Need> needs;
  std::vector<int64_t> ranks;
  for (double q : percentiles) {
    const double virtual_index = static_cast<double>(n - 1) * ((q * 100.0) / 100.0);
    if (virtual_index >= static_cast<double>(n - 1)) {
      // NumPy interpolates the maximum with itself, weight virtual_index + 1.
      needs.push_back({virtual_index + 1.0, -1});
      continue;
    }
    const double previous = std::floor(virtual_index);
    needs.push_back({virtual_index - previous, static_cast<int64_t>(previous)});
    ranks.push_back(static_cast<int64_t>(previous));
    ranks.push_back(static_cast<int64_t>(previous) + 1);
  }
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  // Each rank's bucket and the count of values in lower buckets.
  std::vector<int64_t> bucket_of(ranks.size()), below(ranks.size());
  {
    int64_t cumulative = 0;
    size_t r = 0;
    for (size_t bucket = 0; bucket < histogram.size() && r < ranks.size(); ++bucket) {
      const int64_t next = cumulative + histogram[bucket];
      while (r < ranks.size() && ranks[r] < next) {
        bucket_of[r] = static_cast<int64_t>(bucket);
        below[r] = cumulative;
        ++r;
      }
      cumulative = next;
    }
  }
  std::vector<int64_t> buckets(bucket_of);
  buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
  std::vector<std::vector<double>> gathered(buckets.size());
  for (size_t k = 0; k < buckets.size(); ++k) gathered[k].reserve(histogram[buckets[k]]);
  std::vector<int16_t> slot(histogram.size(), -1);
  for (size_t k = 0; k < buckets.size(); ++k) slot[buckets[k]] = static_cast<int16_t>(k);
  ForEachDouble(array, [&](double x) {
    const int16_t k = slot[OrderedKey(x) >> kShift];
    if (k >= 0) gathered[k].push_back(x);
  });
  auto value_at = [&](int64_t rank) {
    const size_t r = std::lower_bound(ranks.begin(), ranks.end(), rank) - ranks.begin();
    const size_t k =
        std::lower_bound(buckets.begin(), buckets.end(), bucket_of[r]) - buckets.begin();
    auto& v = gathered[k];
    const int64_t within = rank - below[r];
    std::nth_element(v.begin(), v.begin() + within, v.end());
    return v[within];
  };
  for (size_t j = 0; j < needs.size(); ++j) {
    const double a = needs[j].rank < 0 ? hi : value_at(needs[j].rank);
    const double b = needs[j].rank < 0 ? hi : value_at(needs[j].rank + 1);
    const double gamma = needs[j].gamma;
    const double diff = b - a;
    (*out)[rows[j]] = gamma >= 0.5 ? b - diff * (1.0 - gamma) : a + diff * gamma;
  }
}

// One described value of a datetime or timedelta column.
struct Cell {
  enum { kCount, kTime, kNaN } kind;
  int64_t value = 0;
  bool valid = true;
};

// The column pandas gives back as objects: the count an integer, the
// statistics timestamps or timedeltas of the column's type, a missing std
// NaN. A dense union (count int64, the column's type, float64 NaN) that the
// conversion to pandas turns into those Python objects.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeCellArray(
    const std::vector<Cell>& cells, const std::shared_ptr<arrow::DataType>& time_type) {
  arrow::Int8Builder codes;
  arrow::Int32Builder offsets;
  arrow::Int64Builder counts;
  std::unique_ptr<arrow::ArrayBuilder> times_builder;
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(arrow::default_memory_pool(), time_type, &times_builder));
  arrow::DoubleBuilder nans;
  for (const Cell& c : cells) {
    switch (c.kind) {
      case Cell::kCount:
        ARROW_RETURN_NOT_OK(codes.Append(0));
        ARROW_RETURN_NOT_OK(offsets.Append(static_cast<int32_t>(counts.length())));
        ARROW_RETURN_NOT_OK(counts.Append(c.value));
        break;
      case Cell::kTime: {
        ARROW_RETURN_NOT_OK(codes.Append(1));
        ARROW_RETURN_NOT_OK(offsets.Append(static_cast<int32_t>(times_builder->length())));
        if (!c.valid) {
          ARROW_RETURN_NOT_OK(times_builder->AppendNull());
        } else if (time_type->id() == arrow::Type::TIMESTAMP) {
          ARROW_RETURN_NOT_OK(
              static_cast<arrow::TimestampBuilder&>(*times_builder).Append(c.value));
        } else {
          ARROW_RETURN_NOT_OK(static_cast<arrow::DurationBuilder&>(*times_builder).Append(c.value));
        }
        break;
      }
      case Cell::kNaN:
        ARROW_RETURN_NOT_OK(codes.Append(2));
        ARROW_RETURN_NOT_OK(offsets.Append(static_cast<int32_t>(nans.length())));
        ARROW_RETURN_NOT_OK(nans.Append(std::nan("")));
        break;
    }
  }
  std::shared_ptr<arrow::Array> code_array, offset_array, count_array, time_array, nan_array;
  ARROW_RETURN_NOT_OK(codes.Finish(&code_array));
  ARROW_RETURN_NOT_OK(offsets.Finish(&offset_array));
  ARROW_RETURN_NOT_OK(counts.Finish(&count_array));
  ARROW_RETURN_NOT_OK(times_builder->Finish(&time_array));
  ARROW_RETURN_NOT_OK(nans.Finish(&nan_array));
  ARROW_ASSIGN_OR_RAISE(
      auto u,
      arrow::DenseUnionArray::Make(*code_array, *offset_array, {count_array, time_array, nan_array},
                                   std::vector<std::string>{"count", "value", "nan"}));
  return arrow::ChunkedArray::Make({u});
}

}  // namespace

// The summary statistics pandas gives by default: of the numeric columns
// (integers, floats, all-missing) with the timedeltas and naive datetimes;
// of every column when there are none of those (then the datetimes with a
// time zone too). `percentiles` in [0, 1], the median always among them.
arrow::Result<std::shared_ptr<ZelkTable>> TableDescribe(std::shared_ptr<ZelkTable> table,
                                                        std::vector<double> percentiles) {
  if (table->NumDataColumns() == 0) {
    return zelk::ValueError("Cannot describe a DataFrame without columns");
  }
  for (double q : percentiles) {
    if (!(q >= 0.0 && q <= 1.0)) {
      return zelk::ValueError(
          "percentiles should all be in the interval [0, 1]. "
          "Try ",
          q / 100.0, " instead.");
    }
  }
  percentiles.push_back(0.5);
  std::sort(percentiles.begin(), percentiles.end());
  percentiles.erase(std::unique(percentiles.begin(), percentiles.end()), percentiles.end());

  ColumnVector described;
  std::vector<Kind> kinds;
  for (const auto& c : table->DataColumns()) {
    const Kind k = KindOf(c->Type());
    if (k == Kind::kNumeric || k == Kind::kDatetime || k == Kind::kTimedelta) {
      described.push_back(c);
      kinds.push_back(k);
    }
  }
  if (described.empty()) {
    for (const auto& c : table->DataColumns()) {
      const Kind k = KindOf(c->Type());
      if (k == Kind::kOther) {
        return Status::NotImplemented("describe is not supported for non-numeric columns!");
      }
      described.push_back(c);
      kinds.push_back(k);
    }
  }
  const bool any_datetime = std::any_of(kinds.begin(), kinds.end(), [](Kind k) {
    return k == Kind::kDatetime || k == Kind::kDatetimeTz;
  });

  // The row labels: pandas' union of the columns' labels, the shorter list
  // (a datetime's, without std) first; no std when only datetimes are
  // described.
  const bool any_std = std::any_of(kinds.begin(), kinds.end(), [](Kind k) {
    return k == Kind::kNumeric || k == Kind::kTimedelta;
  });
  const int64_t m = static_cast<int64_t>(percentiles.size());
  std::vector<std::string> labels = {"count", "mean"};
  if (!any_datetime) labels.push_back("std");
  labels.push_back("min");
  for (double q : percentiles) labels.push_back(PercentileLabel(q));
  labels.push_back("max");
  if (any_datetime && any_std) labels.push_back("std");
  const int64_t num_labels = static_cast<int64_t>(labels.size());
  // Position of the numeric statistics count, mean, std, min, q..., max in
  // `labels` (-1: not shown).
  std::vector<int64_t> numeric_rows = {0, 1, !any_std ? -1 : any_datetime ? num_labels - 1 : 2};
  for (int64_t j = 0; j <= m + 1; ++j) numeric_rows.push_back(any_datetime ? 2 + j : 3 + j);

  auto t = table->WithDataColumns(described);
  static const vondrel::AggregateOptions options{1};
  const vondrel::VectorOrScalarOf<std::string> all(
      std::vector<std::string>{"count", "mean", "std", "min", "max"});
  const vondrel::VectorOrScalarOf<std::string> first(
      std::vector<std::string>{"count", "mean", "std"});
  ChunkedArrayVector results(described.size());
  ARROW_RETURN_NOT_OK(
      zelk::internal::ParallelFor(static_cast<int64_t>(described.size()), [&](int64_t i) -> Status {
        ARROW_ASSIGN_OR_RAISE(auto array, described[i]->ToChunkedArray());
        if (kinds[i] != Kind::kNumeric) {
          const bool timedelta = kinds[i] == Kind::kTimedelta;
          ARROW_ASSIGN_OR_RAISE(auto s, DescribeTimes(*array, percentiles, timedelta));
          auto time = [](const std::optional<int64_t>& v) {
            return Cell{Cell::kTime, v.value_or(0), v.has_value()};
          };
          std::vector<Cell> cells(num_labels);
          cells[numeric_rows[0]] = Cell{Cell::kCount, s.count, true};
          cells[numeric_rows[1]] = time(s.mean);
          if (numeric_rows[2] >= 0) {
            cells[numeric_rows[2]] = timedelta ? time(s.std) : Cell{Cell::kNaN, 0, true};
          }
          cells[numeric_rows[3]] = time(s.min);
          for (int64_t j = 0; j < m; ++j) cells[numeric_rows[4 + j]] = time(s.quantiles[j]);
          cells[numeric_rows[4 + m]] = time(s.max);
          ARROW_ASSIGN_OR_RAISE(results[i], MakeCellArray(cells, array->type()));
          return Status::OK();
        }
        // count, mean, std, min, max, then the percentiles.
        std::vector<double> out(num_labels, std::nan(""));
        const bool doubles = array->type()->id() == arrow::Type::DOUBLE;
        if (doubles) {
          std::vector<int64_t> rows(numeric_rows.begin() + 4, numeric_rows.begin() + 4 + m);
          DescribeDoubles(*array, percentiles, numeric_rows[3], rows, numeric_rows[4 + m], &out);
        }
        ARROW_ASSIGN_OR_RAISE(auto values,
                              aggregateColumnsToScalarVectors(t->WithDataColumns({described[i]}),
                                                              doubles ? first : all, options));
        const int64_t order[] = {0, 1, 2, 3, 4 + m};
        for (size_t k = 0; k < values.at(0).size(); ++k) {
          const auto& scalar = values.at(0).at(k);
          if (scalar == nullptr || !scalar->is_valid) continue;
          // (Arrow's cast: it reads half floats, the scalar's own does not;
          // integers beyond 2^53 take their nearest float, as in NumPy.)
          ARROW_ASSIGN_OR_RAISE(auto d,
                                arrow::compute::Cast(arrow::Datum(scalar), arrow::float64(),
                                                     arrow::compute::CastOptions::Unsafe()));
          out[numeric_rows[order[k]]] = d.scalar_as<arrow::DoubleScalar>().value;
        }
        if (!doubles && array->type()->id() != arrow::Type::NA) {
          arrow::compute::QuantileOptions qo(percentiles, arrow::compute::QuantileOptions::LINEAR,
                                             true, 0);
          if (array->type()->id() == arrow::Type::HALF_FLOAT) {
            ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::float32()));
          }
          ARROW_ASSIGN_OR_RAISE(auto q, zelk::CallFunction("quantile", {array}, &qo));
          auto qa = q.make_array();
          if (qa->length() == m) {
            ARROW_ASSIGN_OR_RAISE(
                auto qd,
                arrow::compute::Cast(*qa, arrow::float64(), arrow::compute::CastOptions::Unsafe()));
            const auto& qv = static_cast<const arrow::DoubleArray&>(*qd);
            for (int64_t j = 0; j < m; ++j) {
              if (qv.IsValid(j)) out[numeric_rows[4 + j]] = qv.Value(j);
            }
          }
        }
        arrow::DoubleBuilder b;
        if (described[i]->HoldsMaskedValues()) {
          // pandas' nullable numbers describe themselves in Float64: NA
          // where a statistic has no value.
          std::vector<bool> valid(out.size());
          for (size_t k = 0; k < out.size(); ++k) valid[k] = !std::isnan(out[k]);
          ARROW_RETURN_NOT_OK(b.AppendValues(out, valid));
        } else {
          ARROW_RETURN_NOT_OK(b.AppendValues(out));
        }
        std::shared_ptr<arrow::Array> a;
        ARROW_RETURN_NOT_OK(b.Finish(&a));
        ARROW_ASSIGN_OR_RAISE(results[i], arrow::ChunkedArray::Make({a}));
        return Status::OK();
      }));
  ColumnVector columns;
  for (size_t i = 0; i < described.size(); ++i) {
    columns.push_back(DerivedPandasKind(
        *described[i], ChunkedArrayColumn::Make(described[i]->Name(), results[i])));
  }
  ARROW_ASSIGN_OR_RAISE(auto labelArray, zelk::MakeChunkedArray(labels));
  return ZelkTable::Make(columns, {ChunkedArrayColumn::Make(ColumnName::None(), labelArray)},
                         t->ColumnIndexNames(), false, num_labels);
}

TableKernelResult describe(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "describe\n";
  if (table.table == nullptr) return tfrt::MakeStringError("describe: no table");
  auto result = TableDescribe(table.table, {0.25, 0.75});
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
