// Rolling-window aggregation of backend tables.
#include "vondrel/backends/zelk/groupby/rolling_window.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "tfrt/tracing.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"
#include "zelk/statistics/statistics.h"

namespace zelkbe {

arrow::Result<std::shared_ptr<ZelkTable>> RollingAggregate(std::shared_ptr<ZelkTable> table,
                                                           int64_t window, int64_t min_periods,
                                                           std::vector<std::string> funcs) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("RollingAggregate",
                                           {{"window", window},
                                            {"min_periods", min_periods},
                                            {"funcs", funcs},
                                            {"shape", tracing::Shape(table)},
                                            {"dtypes", tracing::DataTypes(table)}});
  });
  if (funcs.size() != 1) {
    return arrow::Status::NotImplemented("size of aggregate functions is not 1");
  }
  // pandas' rolling results are float64 whatever the column's type, and
  // "count" counts rows against min_periods (the window when not given):
  // the counts run without a minimum and the rows whose window is still
  // shorter than the minimum are null.
  if (window < 0 && table->NumDataColumns() > 0) {
    return zelk::ValueError("window must be an integer 0 or greater");
  }
  zelk::RollingAggregateOptions options;
  options.output_type = arrow::float64();
  options.parallel = true;
  options.min_periods = min_periods;
  const bool count = zelk::IsReduction(funcs[0], zelk::Reduction::kCount);
  const int64_t leading = !count ? 0 : (min_periods < 0 ? window : min_periods) - 1;
  if (count) options.min_periods = 0;
  ColumnVector columns;
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto results, zelk::RollingAggregate(array, window, funcs, &options));
    for (auto r : results) {
      if (leading > 0 && r->length() > 0) {
        ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(r->chunks()));
        const int64_t n = std::min<int64_t>(leading, flat->length());
        ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(flat->type(), n));
        ARROW_ASSIGN_OR_RAISE(auto joined,
                              arrow::Concatenate({nulls, flat->Slice(n)}));
        r = std::make_shared<arrow::ChunkedArray>(joined);
      }
      columns.push_back(ChunkedArrayColumn::Make(column->Name(), r));
    }
  }
  return ZelkTable::Make(columns, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

TableKernelResult rolling_aggregate(const TableHandle& table, int64_t window,
                                    int64_t min_periods,
                                    const vondrel::VectorOrScalarOf<std::string>& funcs) {
  ZELKBE_KERNEL_TRACE() << "rolling_aggregate\n";
  auto result = RollingAggregate(table.table, window, min_periods, funcs.values);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
