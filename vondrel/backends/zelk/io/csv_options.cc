// "vondrel.update_read_csv_options": the CSV reader's options narrowed to the
// columns a program reads.
#include "vondrel/backends/zelk/io/csv_options.h"

#include <arrow/status.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

using vondrel::Scalar;

// Works on a copy, so the caller's options stay as they were, and the first label that fails the
// test ends the call with an error, dropping the partly filled copy. With no names the selection
// stays empty, which GetZelkReadCsvOptions takes as no selection at all.
llvm::Expected<vondrel::ReadCSVOptions> update_read_csv_options(
    const vondrel::ReadCSVOptions& options,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names) {
  vondrel::ReadCSVOptions out = options;
  // The names replace an earlier selection and are not added to it: {a, b} narrowed by {c} gives
  // {c}.
  out.include_columns.clear();
  for (const auto& name : names) {
    // The order matters: each test guards the dereference in the next, and the String test guards
    // the unchecked cast below.
    if (!name || !name->single || name->NumLevels() != 1 || !name->levels[0].IsLeaf() ||
        !name->levels[0].leaf() || name->levels[0].leaf()->type() != Scalar::Type::String) {
      return TranslateError(
          arrow::Status::NotImplemented("read_csv: the columns to read are named by one text "
                                        "label each"));
    }
    out.include_columns.push_back(
        static_cast<const vondrel::StringScalar&>(*name->levels[0].leaf()).value);
  }
  return out;
}

// The general kernel set's CSV option narrowing (kernels.cc).
void RegisterCsvOptionKernels(KernelList& kernels) {
  kernels.Add("vondrel.update_read_csv_options", TFRT_KERNEL(update_read_csv_options));
}

}  // namespace zelkbe
