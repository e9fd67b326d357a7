// The backend's general table and value-construction kernels.
//
// The registration list below is the whole general kernel set in one place,
// read top to bottom.
#include "vondrel/backends/zelk/kernel_families.h"

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/assign/assign.h"
#include "vondrel/backends/zelk/groupby/groupby.h"
#include "vondrel/backends/zelk/join/join.h"
#include "vondrel/backends/zelk/kernel_support.h"
#include "vondrel/backends/zelk/kernels_construct.h"
#include "vondrel/backends/zelk/accessors/kernels_datetime.h"
#include "vondrel/backends/zelk/table/kernels_describe.h"
#include "vondrel/backends/zelk/ops/kernels_missing.h"
#include "vondrel/backends/zelk/accessors/kernels_string.h"
#include "vondrel/backends/zelk/ops/membership.h"
#include "vondrel/backends/zelk/select/project.h"
#include "vondrel/backends/zelk/select/kernels_select.h"
#include "vondrel/backends/zelk/reshape/table_reshape.h"
#include "vondrel/backends/zelk/reshape/dummies.h"
#include "vondrel/backends/zelk/table/table_align.h"
#include "vondrel/backends/zelk/table/table_labels.h"
#include "vondrel/backends/zelk/rows/table_rows.h"
#include "vondrel/backends/zelk/rows/table_sort.h"
#include "vondrel/backends/zelk/ops/where.h"
#include "vondrel/backends/zelk/io/writers.h"

namespace zelkbe {

void RegisterCcKernels(tfrt::KernelRegistry& registry) {
  registry.AddKernel("vondrel.assign.scalar", TFRT_KERNEL(assign_scalar));
  registry.AddKernel("vondrel.between", TFRT_KERNEL(between));
  registry.AddKernel("vondrel.cat_categories", TFRT_KERNEL(cat_categories));
  registry.AddKernel("vondrel.concat", TFRT_KERNEL(concat));
  registry.AddKernel("vondrel.copy", TFRT_KERNEL(copy));
  registry.AddKernel("vondrel.column_dict_map", TFRT_KERNEL(column_dict_map));
  registry.AddKernel("vondrel.table_corr", TFRT_KERNEL(corr_table));
  registry.AddKernel("vondrel.series_corr", TFRT_KERNEL(series_corr));
  registry.AddKernel("vondrel.create_table.from_columns", TFRT_KERNEL(create_table_from_columns));
  registry.AddKernel("vondrel.datetime_extract", TFRT_KERNEL(datetime_extract));
  registry.AddKernel("vondrel.datetime_total_seconds", TFRT_KERNEL(datetime_total_seconds));
  registry.AddKernel("vondrel.diff", TFRT_KERNEL(diff));
  registry.AddKernel("vondrel.drop_columns", TFRT_KERNEL(drop_columns));
  registry.AddKernel("vondrel.drop_rows", TFRT_KERNEL(drop_rows));
  registry.AddKernel("vondrel.drop_duplicates", TFRT_KERNEL(drop_duplicates));
  registry.AddKernel("vondrel.dropna", TFRT_KERNEL(dropna));
  registry.AddKernel("vondrel.duplicated", TFRT_KERNEL(duplicated));
  registry.AddKernel("vondrel.explode", TFRT_KERNEL(explode));
  registry.AddKernel("vondrel.filter", TFRT_KERNEL(filter));
  registry.AddKernel("vondrel.fillna_scalar", TFRT_KERNEL(fillna_scalar));
  registry.AddKernel("vondrel.get_column_memory_usage", TFRT_KERNEL(get_column_memory_usage));
  registry.AddKernel("vondrel.get_table_memory_usage", TFRT_KERNEL(get_table_memory_usage));
  registry.AddKernel("vondrel.get_dummies", TFRT_KERNEL(get_dummies));
  registry.AddKernel("vondrel.get_metadata", TFRT_KERNEL(get_metadata));
  registry.AddKernel("vondrel.get_shape", TFRT_KERNEL(get_shape));
  registry.AddKernel("vondrel.groupby_agg", TFRT_KERNEL(groupby_agg));
  registry.AddKernel("vondrel.groupby_corrwith", TFRT_KERNEL(groupby_corrwith));
  registry.AddKernel("vondrel.groupby_head", TFRT_KERNEL(groupby_head));
  registry.AddKernel("vondrel.groupby_rank", TFRT_KERNEL(groupby_rank));
  registry.AddKernel("vondrel.groupby_select_rank", TFRT_KERNEL(groupby_select_rank));
  registry.AddKernel("vondrel.groupby_shift", TFRT_KERNEL(groupby_shift));
  registry.AddKernel("vondrel.groupby_sorted_head", TFRT_KERNEL(groupby_sorted_head));
  registry.AddKernel("vondrel.groupby_tail", TFRT_KERNEL(groupby_tail));
  registry.AddKernel("vondrel.groupby_select_agg", TFRT_KERNEL(groupby_select_agg));
  registry.AddKernel("vondrel.groupby_select_transform", TFRT_KERNEL(groupby_select_transform));
  registry.AddKernel("vondrel.groupby_transform", TFRT_KERNEL(groupby_transform));
  registry.AddKernel("vondrel.if_else_assignment_with_vector",
                     TFRT_KERNEL(if_else_assignment_with_vector));
  registry.AddKernel("vondrel.isin", TFRT_KERNEL(isin));
  registry.AddKernel("vondrel.isin.vector", TFRT_KERNEL(isin_vector));
  registry.AddKernel("vondrel.isnull", TFRT_KERNEL(isnull));
  registry.AddKernel("vondrel.iloc_scalar", TFRT_KERNEL(iloc_scalar));
  registry.AddKernel("vondrel.join", TFRT_KERNEL(join));
  registry.AddKernel("vondrel.join_with_mask", TFRT_KERNEL(join_with_mask));
  registry.AddKernel("vondrel.loc_setter_with_scalar", TFRT_KERNEL(loc_setter_with_scalar));
  registry.AddKernel("vondrel.mask_assignment_with_vector",
                     TFRT_KERNEL(mask_assignment_with_vector));
  registry.AddKernel("vondrel.melt", TFRT_KERNEL(melt));
  registry.AddKernel("vondrel.print.table", TFRT_KERNEL(printTable));
  registry.AddKernel("vondrel.project", TFRT_KERNEL(project));
  registry.AddKernel("vondrel.project_intersect", TFRT_KERNEL(project_intersect));
  registry.AddKernel("vondrel.rename", TFRT_KERNEL(rename));
  registry.AddKernel("vondrel.rename_specified", TFRT_KERNEL(rename_specified));
  registry.AddKernel("vondrel.repeat", TFRT_KERNEL(repeat));
  registry.AddKernel("vondrel.repeat.vector", TFRT_KERNEL(repeat_vector));
  registry.AddKernel("vondrel.replace.scalar", TFRT_KERNEL(replace_scalar));
  registry.AddKernel("vondrel.reset_index", TFRT_KERNEL(reset_index));
  registry.AddKernel("vondrel.rolling_aggregate", TFRT_KERNEL(rolling_aggregate));
  registry.AddKernel("vondrel.set_column_index_names", TFRT_KERNEL(set_column_index_names));
  registry.AddKernel("vondrel.set_index", TFRT_KERNEL(set_index));
  registry.AddKernel("vondrel.set_index_names", TFRT_KERNEL(set_index_names));
  registry.AddKernel("vondrel.setitem", TFRT_KERNEL(setitem));
  registry.AddKernel("vondrel.shift", TFRT_KERNEL(shift));
  registry.AddKernel("vondrel.slice", TFRT_KERNEL(slice));
  registry.AddKernel("vondrel.sort_index", TFRT_KERNEL(sort_index));
  registry.AddKernel("vondrel.sort_values", TFRT_KERNEL(sort_values));
  registry.AddKernel("vondrel.sort_values.head", TFRT_KERNEL(sort_values_head));
  registry.AddKernel("vondrel.str_endswith", TFRT_KERNEL(str_endswith));
  registry.AddKernel("vondrel.str_contains", TFRT_KERNEL(str_contains));
  registry.AddKernel("vondrel.str_concat", TFRT_KERNEL(str_concat));
  registry.AddKernel("vondrel.str_pad", TFRT_KERNEL(str_pad));
  registry.AddKernel("vondrel.str_replace", TFRT_KERNEL(str_replace));
  registry.AddKernel("vondrel.str_slice", TFRT_KERNEL(str_slice));
  registry.AddKernel("vondrel.str_split", TFRT_KERNEL(str_split));
  registry.AddKernel("vondrel.str_startswith", TFRT_KERNEL(str_startswith));
  registry.AddKernel("vondrel.str_trim", TFRT_KERNEL(str_trim));
  registry.AddKernel("vondrel.str_trim_wsp", TFRT_KERNEL(str_trim_wsp));
  registry.AddKernel("vondrel.str_unary_method", TFRT_KERNEL(str_unary_method));
  registry.AddKernel("vondrel.str_unary_bool_returning_method", TFRT_KERNEL(str_unary_method));
  registry.AddKernel("vondrel.take_rows", TFRT_KERNEL(take_rows));
  registry.AddKernel("vondrel.take_cols", TFRT_KERNEL(take_cols));
  registry.AddKernel("vondrel.take_cols_table", TFRT_KERNEL(take_cols_table));
  registry.AddKernel("vondrel.to_csv", TFRT_KERNEL(to_csv));
  registry.AddKernel("vondrel.value_counts", TFRT_KERNEL(value_counts));
  registry.AddKernel("vondrel.where.scalar", TFRT_KERNEL(where_scalar));
  registry.AddKernel("vondrel.where.table", TFRT_KERNEL(where_table));
  registry.AddKernel("vondrel.write_csv", TFRT_KERNEL(write_csv));
  registry.AddKernel("vondrel.write_parquet", TFRT_KERNEL(write_parquet));
  registry.AddKernel("vondrel.make_null_scalar.null", TFRT_KERNEL(make_null_scalar_null));
  registry.AddKernel("vondrel.make_scalar.f32", TFRT_KERNEL(make_scalar<float>));
  registry.AddKernel("vondrel.make_scalar.f64", TFRT_KERNEL(make_scalar<double>));
  registry.AddKernel("vondrel.make_scalar.i1", TFRT_KERNEL(make_scalar<bool>));
  registry.AddKernel("vondrel.make_scalar.i32", TFRT_KERNEL(make_scalar<int>));
  registry.AddKernel("vondrel.make_scalar.i64", TFRT_KERNEL(make_scalar<long>));
  registry.AddKernel("vondrel.make_scalar.ui64", TFRT_KERNEL(make_scalar<unsigned long>));
  registry.AddKernel("vondrel.make_scalar.str", TFRT_KERNEL(make_scalar<std::string>));
  registry.AddKernel("vondrel.make_scalar.time64_us", TFRT_KERNEL(make_scalar_time64_us));
  registry.AddKernel("vondrel.make_scalar.timestamp_ns", TFRT_KERNEL(make_scalar_timestamp_ns));
  registry.AddKernel("vondrel.make_scalar.binary", TFRT_KERNEL(make_scalar_binary));
  registry.AddKernel("vondrel.make_scalar.duration_ns", TFRT_KERNEL(make_scalar_duration_ns));
  registry.AddKernel("vondrel.make_null_scalar.f32",
                     TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::F32>));
  registry.AddKernel("vondrel.make_null_scalar.f64",
                     TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::F64>));
  registry.AddKernel("vondrel.make_null_scalar.timestamp_ns",
                     TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::Timestamp>));
  registry.AddKernel("vondrel.make_null_scalar.duration_ns",
                     TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::Duration>));
  RegisterReductionKernels(registry);
  registry.AddKernel("vondrel.make_column_name_element.from_scalar",
                     TFRT_KERNEL(make_column_name_element_from_scalar));
  registry.AddKernel("vondrel.make_column_name_element.from_vector",
                     TFRT_KERNEL(make_column_name_element_from_vector));
  registry.AddKernel("vondrel.make_column_name.from_scalar",
                     TFRT_KERNEL(make_column_name_from_scalar));
  registry.AddKernel("vondrel.make_column_name.from_vector",
                     TFRT_KERNEL(make_column_name_from_vector));
  registry.AddKernel("vondrel.make_tuple.column_name", TFRT_KERNEL(make_tuple_column_name));
  registry.AddKernel("vondrel.make_tuple_from_vector_or_scalar_of_column_name",
                     TFRT_KERNEL(make_tuple_from_vector_or_scalar_of_column_name));
  registry.AddKernel("vondrel.make_tuple.table", TFRT_KERNEL(make_tuple_table));
  registry.AddKernel("vondrel.make_vector_or_scalar_of_column_name.from_scalar",
                     TFRT_KERNEL(make_vector_or_scalar_of_column_name_from_scalar));
  registry.AddKernel("vondrel.make_vector_or_scalar_of_column_name.from_vector",
                     TFRT_KERNEL(make_vector_or_scalar_of_column_name_from_vector));
  registry.AddKernel("vondrel.make_nullopt.string", TFRT_KERNEL(make_nullopt_of<std::string>));
  registry.AddKernel("vondrel.make_optional.string", TFRT_KERNEL(make_optional<std::string>));
  registry.AddKernel("vondrel.make_nullopt.table", TFRT_KERNEL(make_nullopt_of<TableHandle>));
  registry.AddKernel("vondrel.make_optional.table", TFRT_KERNEL(make_optional_table));
  registry.AddKernel("vondrel.update_read_csv_options", TFRT_KERNEL(update_read_csv_options));
}

}  // namespace zelkbe
