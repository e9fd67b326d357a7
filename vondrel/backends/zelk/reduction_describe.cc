// describe: count, mean, std, min, the percentiles and max of every numeric
// column, as pandas describes a frame by default.
#include <charconv>
#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/column.h"
#include "vondrel/backends/zelk/reduction.h"
#include "vondrel/backends/zelk/table.h"
#include "vondrel/backends/zelk/table_reshape.h"
#include "zelk/compute/function.h"
#include "zelk/make_array.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using vondrel::ColumnName;

namespace {

// pandas' row label of a percentile: "25%", "12.5%".
std::string PercentileLabel(double q) {
  // A whole percentage prints without a decimal point: 0.25 gives 25.0, which equals its own
  // rounding, so the label is "25%". Anything else, such as 0.125 giving 12.5, goes on to
  // to_chars.
  const double p = q * 100.0;
  if (std::nearbyint(p) == p) return std::to_string(static_cast<int64_t>(p)) + "%";
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back as the same
  // double. It adds no terminating zero, so the string is cut at r.ptr.
  auto r = std::to_chars(buf, buf + sizeof(buf), p);
  return std::string(buf, r.ptr) + "%";
}

}  // namespace

// The summary statistics of the numeric (null, integer, floating-point)
// columns; `percentiles` in [0, 1], the median always among them.
arrow::Result<std::shared_ptr<ZelkTable>> TableDescribe(std::shared_ptr<ZelkTable> table,
                                                        std::vector<double> percentiles) {
  if (table->NumDataColumns() == 0) {
    return Status::Invalid("ValueError: Cannot describe a DataFrame without columns");
  }
  for (double q : percentiles) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too; a NaN would also break the ordering std::sort relies on below.
    if (!(q >= 0.0 && q <= 1.0)) {
      return Status::Invalid("ValueError: percentiles should all be in the interval [0, 1]. "
                             "Try ",
                             q / 100.0, " instead.");
    }
  }
  // The median goes in before the sort, and unique drops only neighbouring equals, so a caller's
  // own 0.5 does not give two rows: {0.75, 0.5} becomes {0.5, 0.75}.
  percentiles.push_back(0.5);
  std::sort(percentiles.begin(), percentiles.end());
  percentiles.erase(std::unique(percentiles.begin(), percentiles.end()), percentiles.end());

  ColumnVector numeric;
  for (const auto& c : table->DataColumns()) {
    if (zelk::check_is_numeric(c->Type(), false, false)) numeric.push_back(c);
  }
  if (numeric.empty()) {
    return Status::NotImplemented("describe is not supported for non-numeric columns!");
  }
  auto t = table->WithDataColumns(numeric);
  static const vondrel::AggregateOptions options{1};

  // Every column's statistics in one pool task: the five reductions, then the
  // percentiles.
  const vondrel::VectorOrScalarOf<std::string> first(
      std::vector<std::string>{"count", "mean", "std", "min"});
  const vondrel::VectorOrScalarOf<std::string> last(std::vector<std::string>{"max"});
  // Must stay `first` followed by `last`: the tasks compute this list in one call and cut the
  // result after its fourth entry.
  const vondrel::VectorOrScalarOf<std::string> all(
      std::vector<std::string>{"count", "mean", "std", "min", "max"});
  const int64_t m = static_cast<int64_t>(percentiles.size());
  std::vector<std::string> labels;
  for (double q : percentiles) labels.push_back(PercentileLabel(q));
  // One array of m nulls serves every column of null type. Its float64 type and length fit it into
  // the percentile block beside computed columns.
  ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(m, arrow::float64()));
  // Sized up front so that task i writes element i and nothing else; no lock is needed, and the
  // column order does not depend on which task ends first.
  ScalarVectors firstValues(numeric.size());
  ScalarVectors lastValues(numeric.size());
  ChunkedArrayVector quantiles(numeric.size());
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(
      static_cast<int64_t>(numeric.size()), [&](int64_t i) -> Status {
        ARROW_ASSIGN_OR_RAISE(auto values,
                              aggregateColumnsToScalarVectors(t->WithDataColumns({numeric[i]}),
                                                              all, options));
        // The table passed in has a single column, so its statistics are entry 0: count, mean, std
        // and min go to the first block, max to the last.
        auto& v = values.at(0);
        firstValues[i].assign(v.begin(), v.begin() + 4);
        lastValues[i].assign(v.begin() + 4, v.end());
        ARROW_ASSIGN_OR_RAISE(auto array, numeric[i]->ToChunkedArray());
        if (array->type()->id() == arrow::Type::NA) {
          quantiles[i] = nulls;
          return Status::OK();
        }
        // Nulls are skipped and values between two rows are interpolated: for 1, 2, 3, 4 the 0.25
        // quantile lies at position 0.75, giving 1.75. Results come in the order of `percentiles`,
        // which is also the order of `labels`.
        arrow::compute::QuantileOptions qo(percentiles,
                                           arrow::compute::QuantileOptions::LINEAR, true, 0);
        ARROW_ASSIGN_OR_RAISE(auto q, zelk::CallFunction("quantile", {array}, &qo));
        ARROW_ASSIGN_OR_RAISE(quantiles[i], arrow::ChunkedArray::Make({q.make_array()}));
        return Status::OK();
      }));
  ARROW_ASSIGN_OR_RAISE(auto firstBlock, makeTableFromScalarVectors(firstValues, t, first));
  ColumnVector quantileColumns;
  for (size_t i = 0; i < numeric.size(); ++i) {
    quantileColumns.push_back(ChunkedArrayColumn::Make(numeric[i]->Name(), quantiles[i]));
  }
  ARROW_ASSIGN_OR_RAISE(auto labelArray, zelk::MakeChunkedArray(labels));
  auto quantileBlock =
      ZelkTable::Make(quantileColumns, {ChunkedArrayColumn::Make(ColumnName::None(), labelArray)},
                      t->ColumnIndexNames(), false, m);

  ARROW_ASSIGN_OR_RAISE(auto lastBlock, makeTableFromScalarVectors(lastValues, t, last));
  // The order of the blocks is the row order of the answer: count, mean, std, min, the ascending
  // percentiles, max.
  return ConcatTables({firstBlock, quantileBlock, lastBlock}, nullptr);
}

TableKernelResult describe(const TableHandle& table) {
  ZELKBE_REDUCTION_TRACE() << "describe\n";
  if (table.table == nullptr) return tfrt::MakeStringError("describe: no table");
  // Only the quartiles are passed, since TableDescribe adds the median: the rows are 25%, 50% and
  // 75%.
  auto result = TableDescribe(table.table, {0.25, 0.75});
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
