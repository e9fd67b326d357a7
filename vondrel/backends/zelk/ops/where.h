// pandas' where selection: every value of a table stays where a boolean
// condition holds and is replaced where it does not, by one scalar or by the
// values of a second table. The condition (and a replacement table) are
// aligned on the values table's row labels first; a missing or null condition
// counts as false. The range test of a series ("vondrel.between") lives here
// too.
#pragma once

#include <memory>
#include <string>

#include <arrow/result.h>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

class Column;

// Where with a scalar replacement. `axis` is a valueless scalar (no axis) or
// 0. With `cond_is_series` the first condition column governs every column;
// otherwise condition columns pair with data columns by label, and a data
// column without a condition column is replaced in every row.
arrow::Result<std::shared_ptr<ZelkTable>> WhereScalar(const std::shared_ptr<ZelkTable>& table,
                                                      const std::shared_ptr<ZelkTable>& cond,
                                                      const std::shared_ptr<vondrel::Scalar>& other,
                                                      const std::shared_ptr<vondrel::Scalar>& axis,
                                                      bool cond_is_series);

// Where with a replacement table: its columns pair with data columns by label
// (no axis; a missing label replaces with nulls) or by position (axis 0: one
// column per data column, or a single column for all).
arrow::Result<std::shared_ptr<ZelkTable>> WhereTable(const std::shared_ptr<ZelkTable>& table,
                                                     const std::shared_ptr<ZelkTable>& cond,
                                                     const std::shared_ptr<ZelkTable>& other,
                                                     const std::shared_ptr<vondrel::Scalar>& axis,
                                                     bool cond_is_series);

// One column with its condition (null conditions give null) and replacement,
// all of one length.
arrow::Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& values,
                                                   const std::shared_ptr<Column>& cond,
                                                   const std::shared_ptr<Column>& other);
arrow::Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& values,
                                                   const std::shared_ptr<Column>& cond,
                                                   const std::shared_ptr<vondrel::Scalar>& other);

TableKernelResult where_scalar(const TableHandle& table, const TableHandle& cond,
                               const std::shared_ptr<vondrel::Scalar>& other,
                               const std::shared_ptr<vondrel::Scalar>& axis,
                               tfrt::Attribute<bool> cond_is_series);
TableKernelResult where_table(const TableHandle& table, const TableHandle& cond,
                              const TableHandle& other,
                              const std::shared_ptr<vondrel::Scalar>& axis,
                              tfrt::Attribute<bool> cond_is_series);
// (s >= lower) & (s < upper) of a series `vector` (">" for an exclusive
// lower end, "<=" for an inclusive upper end), with the results, the errors
// and the label of the two comparison kernels and their "and": pandas'
// s.between. A plain column of numbers or timestamps against bounds of its
// own type is tested in one pass.
arrow::Result<std::shared_ptr<ZelkTable>> RangeCompare(
    const std::shared_ptr<ZelkTable>& vector, const std::shared_ptr<vondrel::Scalar>& lower,
    const std::shared_ptr<vondrel::Scalar>& upper, bool left_inclusive, bool right_inclusive);

// The range test of a series (several columns of one label: its first),
// "between with multiple columns!" for a frame (the kernel "vondrel.between").
arrow::Result<std::shared_ptr<ZelkTable>> SeriesBetween(
    const std::shared_ptr<ZelkTable>& series, const std::shared_ptr<vondrel::Scalar>& lower,
    const std::shared_ptr<vondrel::Scalar>& upper, bool left_inclusive, bool right_inclusive);

// The "and" of comparisons of series of `table` with each other or with
// scalars (the kernel "vondrel.compare_all"): the series projected by
// `names`, one name per "p" step, into slots numbered in order, and the
// comparisons of the other steps of `steps` ("<verb>:<slot>:<slot>",
// "<verb>:<slot>:s<scalar>" with verb eq, ne, lt, le, gt or ge, and
// "between.<inclusive>:<slot>:s<lower>:s<upper>"), each step in its turn.
// The values, label, index and errors are those of the projections, the
// comparisons and the left-to-right "and" of their results run one after
// the other; when every comparison is of plain columns of numbers or times of
// one type (or with valid scalars of that type), the rows are tested in one
// pass (zelk::CompareAll).
arrow::Result<std::shared_ptr<ZelkTable>> CompareAllColumns(
    const std::shared_ptr<ZelkTable>& table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
    const std::vector<std::shared_ptr<vondrel::Scalar>>& scalars, const std::string& steps);

// s.between(lower, upper, inclusive) of a one-column table.
TableKernelResult between(const TableHandle& table, const std::shared_ptr<vondrel::Scalar>& lower,
                          const std::shared_ptr<vondrel::Scalar>& upper,
                          const std::string& inclusive);

}  // namespace zelkbe
