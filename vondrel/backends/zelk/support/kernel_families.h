// The backend's kernel families. The backend object registers the kernel sets
// into every host context in this order, after the runtime's own kernels and
// the scalar-list kernels:
//   RegisterCcKernels            general table and value-construction kernels
//                                (the reduction kernels of
//                                RegisterReductionKernels in the middle)
//   RegisterPythonKernels        readers, writers, pandas and NumPy interchange
//   RegisterZelkBinopKernels     binary operators "vondrel.<verb>.<shape>"
//   RegisterZelkUnaryOpsKernels  unary operators
// Kernel names are unique across all families.
//
// The general and host-language sets are made of families that add their
// kernels to a KernelList where the kernels are defined (the file named
// beside each below); the set's source file lists the order in which they
// enter the registry.
#pragma once

namespace tfrt {
class KernelRegistry;
}

namespace zelkbe {

class KernelList;

void RegisterCcKernels(tfrt::KernelRegistry& registry);            // kernels.cc
void RegisterReductionKernels(tfrt::KernelRegistry& registry);     // reduce/reduction.cc
void RegisterPythonKernels(tfrt::KernelRegistry& registry);        // python_kernel_set.cc
void RegisterZelkBinopKernels(tfrt::KernelRegistry& registry);     // ops/binops.cc
void RegisterZelkUnaryOpsKernels(tfrt::KernelRegistry& registry);  // ops/unary_ops.cc

// The families of the general set (kernels.cc).
void RegisterAssignKernels(KernelList& kernels);      // assign/assign.cc
void RegisterWhereKernels(KernelList& kernels);       // ops/where.cc
void RegisterReshapeKernels(KernelList& kernels);     // reshape/table_reshape.cc
void RegisterSelectKernels(KernelList& kernels);      // select/kernels_select.cc
void RegisterCountsCorrKernels(KernelList& kernels);  // reduce/counts_corr.cc
void RegisterAlignKernels(KernelList& kernels);       // labels/table_align.cc
void RegisterDatetimeKernels(KernelList& kernels);    // accessors/datetime_accessor.cc
void RegisterRowKernels(KernelList& kernels);         // rows/table_rows.cc
void RegisterLabelKernels(KernelList& kernels);       // labels/table_labels.cc
void RegisterGroupByKernels(KernelList& kernels);     // groupby/groupby_aggregate.cc
void RegisterMissingKernels(KernelList& kernels);     // ops/kernels_missing.cc
void RegisterDescribeKernels(KernelList& kernels);    // labels/kernels_describe.cc
void RegisterCsvOptionKernels(KernelList& kernels);   // io/csv_options.cc
void RegisterMembershipKernels(KernelList& kernels);  // ops/membership.cc
void RegisterJoinKernels(KernelList& kernels);        // join/merge.cc
void RegisterStringKernels(KernelList& kernels);      // accessors/string_accessor.cc
void RegisterWriterKernels(KernelList& kernels);      // io/writers.cc
void RegisterConstructKernels(KernelList& kernels);   // kernels_construct.cc

// The families of the host-language set (python_kernel_set.cc).
void RegisterPandasKernels(KernelList& kernels);       // frames/python_kernels.cc
void RegisterConvertKernels(KernelList& kernels);      // convert/convert_kernels.cc
void RegisterReaderKernels(KernelList& kernels);       // io/readers.cc
void RegisterNumpyExportKernels(KernelList& kernels);  // frames/numpy_export.cc
void RegisterSeriesKernels(KernelList& kernels);       // frames/series_kernels.cc

}  // namespace zelkbe
