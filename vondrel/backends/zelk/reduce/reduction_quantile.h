// Quantiles of a table's data columns, with their kernels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

// The forward declaration is enough here because the table is only named inside std::shared_ptr;
// code that dereferences one needs the full class definition.
class ZelkTable;

// The Arrow interpolation of a pandas interpolation name.
arrow::Result<arrow::compute::QuantileOptions::Interpolation> get_arrow_interpolation_mode(
    const std::string& name);

// Gives a table even when `q` holds one value. `single` has no default, so each caller must pass
// it along with the vector.
arrow::Result<std::shared_ptr<ZelkTable>> Quantile(const std::shared_ptr<ZelkTable>& table,
                                                   const std::vector<double>& q, bool single,
                                                   const std::string& interpolation);
// Takes one plain double and gives one scalar for the whole table, with failures carried in the
// arrow::Result.
arrow::Result<std::shared_ptr<vondrel::Scalar>> QuantileScalar(
    const std::shared_ptr<ZelkTable>& table, double q, const std::string& interpolation);
// Here `q` is one Scalar or a vector of them, whereas Quantile takes doubles and a separate
// `single`.
TableKernelResult quantile(const TableHandle& table,
                           const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& q,
                           const std::string& interpolation);
// Errors come back as llvm::Expected, not arrow::Result: the caller must test the value before
// using or dropping it, since LLVM builds with its error checks enabled abort on an unchecked one,
// even on success.
llvm::Expected<std::shared_ptr<vondrel::Scalar>> quantile_scalar(const TableHandle& table, double q,
                                                                 const std::string& interpolation);

}  // namespace zelkbe
