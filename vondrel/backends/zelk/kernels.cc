// The backend's general kernel set: table operations, the string and
// datetime accessors, CSV writing, memory usage, and the kernels that build
// scalars, column names, tuples and optionals.
//
// Each family adds its kernels where they are defined (its Register...Kernels
// function, kernel_families.h); the lists below fix the order in which they
// enter the registry, with the reduction kernels between the two.
#include "vondrel/backends/zelk/support/kernel_families.h"

#include <string_view>

#include "tfrt/host_context.h"
#include "vondrel/backends/zelk/support/kernel_list.h"

namespace zelkbe {
namespace {

// The general kernel set in its fixed order: these, the reduction kernels
// (RegisterReductionKernels), then kAfterReductions.
constexpr std::string_view kBeforeReductions[] = {
    "vondrel.assign.scalar",
    "vondrel.between",
    "vondrel.cat_categories",
    "vondrel.concat",
    "vondrel.copy",
    "vondrel.column_dict_map",
    "vondrel.table_corr",
    "vondrel.series_corr",
    "vondrel.create_table.from_columns",
    "vondrel.datetime_extract",
    "vondrel.datetime_total_seconds",
    "vondrel.diff",
    "vondrel.drop_columns",
    "vondrel.drop_rows",
    "vondrel.drop_duplicates",
    "vondrel.dropna",
    "vondrel.duplicated",
    "vondrel.explode",
    "vondrel.filter",
    "vondrel.fillna_scalar",
    "vondrel.get_column_memory_usage",
    "vondrel.get_table_memory_usage",
    "vondrel.get_dummies",
    "vondrel.get_metadata",
    "vondrel.get_shape",
    "vondrel.groupby_agg",
    "vondrel.groupby_corrwith",
    "vondrel.groupby_head",
    "vondrel.groupby_rank",
    "vondrel.groupby_select_rank",
    "vondrel.groupby_shift",
    "vondrel.groupby_sorted_head",
    "vondrel.groupby_tail",
    "vondrel.groupby_select_agg",
    "vondrel.groupby_select_transform",
    "vondrel.groupby_transform",
    "vondrel.if_else_assignment_with_vector",
    "vondrel.isin",
    "vondrel.isin.vector",
    "vondrel.isnull",
    "vondrel.iloc_scalar",
    "vondrel.join",
    "vondrel.join_with_mask",
    "vondrel.loc_setter_with_scalar",
    "vondrel.mask_assignment_with_vector",
    "vondrel.melt",
    "vondrel.print.table",
    "vondrel.project",
    "vondrel.project_intersect",
    "vondrel.rename",
    "vondrel.rename_specified",
    "vondrel.repeat",
    "vondrel.repeat.vector",
    "vondrel.replace.scalar",
    "vondrel.reset_index",
    "vondrel.rolling_aggregate",
    "vondrel.set_column_index_names",
    "vondrel.set_index",
    "vondrel.set_index_names",
    "vondrel.setitem",
    "vondrel.shift",
    "vondrel.slice",
    "vondrel.sort_index",
    "vondrel.sort_values",
    "vondrel.sort_values.head",
    "vondrel.str_endswith",
    "vondrel.str_contains",
    "vondrel.str_concat",
    "vondrel.str_pad",
    "vondrel.str_replace",
    "vondrel.str_slice",
    "vondrel.str_split",
    "vondrel.str_startswith",
    "vondrel.str_trim",
    "vondrel.str_trim_wsp",
    "vondrel.str_unary_method",
    "vondrel.str_unary_bool_returning_method",
    "vondrel.take_rows",
    "vondrel.take_cols",
    "vondrel.take_cols_table",
    "vondrel.to_csv",
    "vondrel.value_counts",
    "vondrel.where.scalar",
    "vondrel.where.table",
    "vondrel.write_csv",
    "vondrel.write_parquet",
    "vondrel.make_null_scalar.null",
    "vondrel.make_scalar.f32",
    "vondrel.make_scalar.f64",
    "vondrel.make_scalar.i1",
    "vondrel.make_scalar.i32",
    "vondrel.make_scalar.i64",
    "vondrel.make_scalar.ui64",
    "vondrel.make_scalar.str",
    "vondrel.make_scalar.time64_us",
    "vondrel.make_scalar.timestamp_ns",
    "vondrel.make_scalar.binary",
    "vondrel.make_scalar.duration_ns",
    "vondrel.make_null_scalar.f32",
    "vondrel.make_null_scalar.f64",
    "vondrel.make_null_scalar.timestamp_ns",
    "vondrel.make_null_scalar.duration_ns",
};

// The names that follow the reduction kernels. All but the CSV options entry are added by
// RegisterConstructKernels, whose make_scalar and make_null_scalar names stand in the list above,
// so that one family is split across both lists. Each entry must match, letter for letter, the
// name its family passes to Add, since the string is the only link between a list and a kernel
// function.
constexpr std::string_view kAfterReductions[] = {
    "vondrel.make_column_name_element.from_scalar",
    "vondrel.make_column_name_element.from_vector",
    "vondrel.make_column_name.from_scalar",
    "vondrel.make_column_name.from_vector",
    "vondrel.make_tuple.column_name",
    "vondrel.make_tuple_from_vector_or_scalar_of_column_name",
    "vondrel.make_tuple.table",
    "vondrel.make_vector_or_scalar_of_column_name.from_scalar",
    "vondrel.make_vector_or_scalar_of_column_name.from_vector",
    "vondrel.make_nullopt.string",
    "vondrel.make_optional.string",
    "vondrel.make_nullopt.table",
    "vondrel.make_optional.table",
    "vondrel.update_read_csv_options",
};

}  // namespace

// Works in two stages. The family functions receive only the KernelList, so they collect names and
// functions without touching the registry; the RegisterInOrder calls then move them into the
// registry in list order. A new kernel therefore needs both an Add in its family and an entry in
// one of the two lists.
void RegisterCcKernels(tfrt::KernelRegistry& registry) {
  KernelList kernels;
  // The order of these family calls does not set the registry order. For example,
  // RegisterDescribeKernels adds get_shape and print.table side by side, while the first list puts
  // print.table after melt, far behind get_shape.
  RegisterAssignKernels(kernels);
  RegisterWhereKernels(kernels);
  RegisterReshapeKernels(kernels);
  RegisterSelectKernels(kernels);
  RegisterCountsCorrKernels(kernels);
  RegisterAlignKernels(kernels);
  RegisterDatetimeKernels(kernels);
  RegisterRowKernels(kernels);
  RegisterLabelKernels(kernels);
  RegisterGroupByKernels(kernels);
  RegisterMissingKernels(kernels);
  RegisterDescribeKernels(kernels);
  RegisterCsvOptionKernels(kernels);
  RegisterMembershipKernels(kernels);
  RegisterJoinKernels(kernels);
  RegisterStringKernels(kernels);
  RegisterWriterKernels(kernels);
  // Has to run before the first RegisterInOrder although many of its names belong to the second
  // list, because the make_scalar and make_null_scalar kernels are already wanted by the first.
  RegisterConstructKernels(kernels);
  // The list holds names only; the functions come from what the families have put into kernels by
  // now.
  kernels.RegisterInOrder(registry, kBeforeReductions);
  // Takes the registry itself and not the KernelList, so the place of the reduction kernels is
  // fixed by where this call stands. Moving it above or below its neighbours would change the
  // registry order.
  RegisterReductionKernels(registry);
  kernels.RegisterInOrder(registry, kAfterReductions);
  // Comes last, when both lists have been handed over and no family has anything left to add.
  kernels.Finish(registry, "general");
}

}  // namespace zelkbe
