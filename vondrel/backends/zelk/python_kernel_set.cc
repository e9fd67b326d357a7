// The backend's host-language kernel set: readers, writers, pandas and NumPy
// interchange. Each family adds its kernels where they are defined (its
// Register...Kernels function, support/kernel_families.h); the list below
// fixes the order in which they enter the registry.
#include <string_view>

#include "tfrt/host_context.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"

namespace zelkbe {
namespace {

// The host-language kernel set in its fixed order.
constexpr std::string_view kHostLanguageKernels[] = {
    "vondrel.cast",
    "vondrel.extract_as_formatted",
    "vondrel.from_pandas.frame.metadata",
    "vondrel.from_pandas.frame.columns",
    "vondrel.read_csv",
    "vondrel.read_csv_metadata",
    "vondrel.read_csv_with_metadata",
    "vondrel.read_json",
    "vondrel.strftime",
    "vondrel.to_datetime",
    "vondrel.to_pandas.frame.metadata",
    "vondrel.to_numpy",
    "vondrel.to_frame",
    "vondrel.unique",
    "vondrel.read_parquet",
    "vondrel.read_parquet_metadata",
    "vondrel.read_parquet_with_metadata",
    "vondrel.read_feather",
    "vondrel.read_feather_metadata",
    "vondrel.read_feather_with_metadata",
};

}  // namespace

void RegisterPythonKernels(tfrt::KernelRegistry& registry) {
  KernelList kernels;
  RegisterPandasKernels(kernels);
  RegisterConvertKernels(kernels);
  RegisterReaderKernels(kernels);
  RegisterNumpyExportKernels(kernels);
  RegisterSeriesKernels(kernels);
  kernels.RegisterInOrder(registry, kHostLanguageKernels);
  kernels.Finish(registry, "host-language");
}

}  // namespace zelkbe
