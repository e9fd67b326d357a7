// The backend's general table and value-construction kernels.
//
// The registration list below is the whole general kernel set in one place,
// read top to bottom. A kernel whose body is not built yet is registered as
// `NotAvailableYet`; building it means replacing that entry with its kernel
// function, declared in the header of its family.
#include "vondrel/backends/zelk/kernel_families.h"

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/kernel_support.h"
#include "vondrel/backends/zelk/writers.h"

namespace zelkbe {

void RegisterCcKernels(tfrt::KernelRegistry& registry) {
  const tfrt::KernelEntry not_yet(&NotAvailableYet);
  registry.AddKernel("vondrel.assign.scalar", not_yet);
  registry.AddKernel("vondrel.between", not_yet);
  registry.AddKernel("vondrel.cat_categories", not_yet);
  registry.AddKernel("vondrel.concat", not_yet);
  registry.AddKernel("vondrel.copy", not_yet);
  registry.AddKernel("vondrel.column_dict_map", not_yet);
  registry.AddKernel("vondrel.table_corr", not_yet);
  registry.AddKernel("vondrel.series_corr", not_yet);
  registry.AddKernel("vondrel.create_table.from_columns", not_yet);
  registry.AddKernel("vondrel.datetime_extract", not_yet);
  registry.AddKernel("vondrel.datetime_total_seconds", not_yet);
  registry.AddKernel("vondrel.diff", not_yet);
  registry.AddKernel("vondrel.drop_columns", not_yet);
  registry.AddKernel("vondrel.drop_rows", not_yet);
  registry.AddKernel("vondrel.drop_duplicates", not_yet);
  registry.AddKernel("vondrel.dropna", not_yet);
  registry.AddKernel("vondrel.duplicated", not_yet);
  registry.AddKernel("vondrel.explode", not_yet);
  registry.AddKernel("vondrel.filter", not_yet);
  registry.AddKernel("vondrel.fillna_scalar", not_yet);
  registry.AddKernel("vondrel.get_column_memory_usage", not_yet);
  registry.AddKernel("vondrel.get_table_memory_usage", not_yet);
  registry.AddKernel("vondrel.get_dummies", not_yet);
  registry.AddKernel("vondrel.get_metadata", not_yet);
  registry.AddKernel("vondrel.get_shape", not_yet);
  registry.AddKernel("vondrel.groupby_agg", not_yet);
  registry.AddKernel("vondrel.groupby_corrwith", not_yet);
  registry.AddKernel("vondrel.groupby_head", not_yet);
  registry.AddKernel("vondrel.groupby_rank", not_yet);
  registry.AddKernel("vondrel.groupby_select_rank", not_yet);
  registry.AddKernel("vondrel.groupby_shift", not_yet);
  registry.AddKernel("vondrel.groupby_tail", not_yet);
  registry.AddKernel("vondrel.groupby_select_agg", not_yet);
  registry.AddKernel("vondrel.groupby_select_transform", not_yet);
  registry.AddKernel("vondrel.groupby_transform", not_yet);
  registry.AddKernel("vondrel.if_else_assignment_with_vector", not_yet);
  registry.AddKernel("vondrel.isin", not_yet);
  registry.AddKernel("vondrel.isin.vector", not_yet);
  registry.AddKernel("vondrel.isnull", not_yet);
  registry.AddKernel("vondrel.iloc_scalar", not_yet);
  registry.AddKernel("vondrel.join", not_yet);
  registry.AddKernel("vondrel.join_with_mask", not_yet);
  registry.AddKernel("vondrel.loc_setter_with_scalar", not_yet);
  registry.AddKernel("vondrel.mask_assignment_with_vector", not_yet);
  registry.AddKernel("vondrel.melt", not_yet);
  registry.AddKernel("vondrel.print.table", not_yet);
  registry.AddKernel("vondrel.project", not_yet);
  registry.AddKernel("vondrel.project_intersect", not_yet);
  registry.AddKernel("vondrel.rename", not_yet);
  registry.AddKernel("vondrel.rename_specified", not_yet);
  registry.AddKernel("vondrel.repeat", not_yet);
  registry.AddKernel("vondrel.repeat.vector", not_yet);
  registry.AddKernel("vondrel.replace.scalar", not_yet);
  registry.AddKernel("vondrel.reset_index", not_yet);
  registry.AddKernel("vondrel.rolling_aggregate", not_yet);
  registry.AddKernel("vondrel.set_column_index_names", not_yet);
  registry.AddKernel("vondrel.set_index", not_yet);
  registry.AddKernel("vondrel.set_index_names", not_yet);
  registry.AddKernel("vondrel.setitem", not_yet);
  registry.AddKernel("vondrel.shift", not_yet);
  registry.AddKernel("vondrel.slice", not_yet);
  registry.AddKernel("vondrel.sort_index", not_yet);
  registry.AddKernel("vondrel.sort_values", not_yet);
  registry.AddKernel("vondrel.str_endswith", not_yet);
  registry.AddKernel("vondrel.str_contains", not_yet);
  registry.AddKernel("vondrel.str_concat", not_yet);
  registry.AddKernel("vondrel.str_pad", not_yet);
  registry.AddKernel("vondrel.str_replace", not_yet);
  registry.AddKernel("vondrel.str_slice", not_yet);
  registry.AddKernel("vondrel.str_split", not_yet);
  registry.AddKernel("vondrel.str_startswith", not_yet);
  registry.AddKernel("vondrel.str_trim", not_yet);
  registry.AddKernel("vondrel.str_trim_wsp", not_yet);
  registry.AddKernel("vondrel.str_unary_method", not_yet);
  registry.AddKernel("vondrel.str_unary_bool_returning_method", not_yet);
  registry.AddKernel("vondrel.take_rows", not_yet);
  registry.AddKernel("vondrel.take_cols", not_yet);
  registry.AddKernel("vondrel.take_cols_table", not_yet);
  registry.AddKernel("vondrel.to_csv", TFRT_KERNEL(to_csv));
  registry.AddKernel("vondrel.value_counts", not_yet);
  registry.AddKernel("vondrel.where.scalar", not_yet);
  registry.AddKernel("vondrel.where.table", not_yet);
  registry.AddKernel("vondrel.write_csv", TFRT_KERNEL(write_csv));
  registry.AddKernel("vondrel.write_parquet", TFRT_KERNEL(write_parquet));
  registry.AddKernel("vondrel.make_null_scalar.null", not_yet);
  registry.AddKernel("vondrel.make_scalar.f32", not_yet);
  registry.AddKernel("vondrel.make_scalar.f64", not_yet);
  registry.AddKernel("vondrel.make_scalar.i1", not_yet);
  registry.AddKernel("vondrel.make_scalar.i32", not_yet);
  registry.AddKernel("vondrel.make_scalar.i64", not_yet);
  registry.AddKernel("vondrel.make_scalar.ui64", not_yet);
  registry.AddKernel("vondrel.make_scalar.str", not_yet);
  registry.AddKernel("vondrel.make_scalar.time64_us", not_yet);
  registry.AddKernel("vondrel.make_scalar.timestamp_ns", not_yet);
  registry.AddKernel("vondrel.make_scalar.binary", not_yet);
  registry.AddKernel("vondrel.make_scalar.duration_ns", not_yet);
  registry.AddKernel("vondrel.make_null_scalar.f32", not_yet);
  registry.AddKernel("vondrel.make_null_scalar.f64", not_yet);
  registry.AddKernel("vondrel.make_null_scalar.timestamp_ns", not_yet);
  registry.AddKernel("vondrel.make_null_scalar.duration_ns", not_yet);
  RegisterReductionKernels(registry);
  registry.AddKernel("vondrel.make_column_name_element.from_scalar", not_yet);
  registry.AddKernel("vondrel.make_column_name_element.from_vector", not_yet);
  registry.AddKernel("vondrel.make_column_name.from_scalar", not_yet);
  registry.AddKernel("vondrel.make_column_name.from_vector", not_yet);
  registry.AddKernel("vondrel.make_tuple.column_name", not_yet);
  registry.AddKernel("vondrel.make_tuple_from_vector_or_scalar_of_column_name", not_yet);
  registry.AddKernel("vondrel.make_tuple.table", not_yet);
  registry.AddKernel("vondrel.make_vector_or_scalar_of_column_name.from_scalar", not_yet);
  registry.AddKernel("vondrel.make_vector_or_scalar_of_column_name.from_vector", not_yet);
  registry.AddKernel("vondrel.make_nullopt.string", not_yet);
  registry.AddKernel("vondrel.make_optional.string", not_yet);
  registry.AddKernel("vondrel.make_nullopt.table", not_yet);
  registry.AddKernel("vondrel.make_optional.table", not_yet);
  registry.AddKernel("vondrel.update_read_csv_options", not_yet);
}

}  // namespace zelkbe
