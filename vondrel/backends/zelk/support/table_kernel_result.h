// The table value that flows between kernels and a table kernel's result:
//
//   TableKernelResult f(const TableHandle& t, ...) {
//     auto result = SomeTableOperation(t.table, ...);
//     if (!result.ok()) return TranslateError(result.status());  // kernel_support.h
//     return NewHandleWithChain(*result);
//   }
//
// Every table a kernel returns is settled before another kernel can read it
// (tfrt::ResultFinish<TableHandle>, run by the kernel adapter on each result):
// its NumPy float columns hold no NaN outside their nulls
// (table/missing_values.h), so that a kernel's missing values are pandas'.
#pragma once

#include <memory>
#include <utility>

#include "llvm/Support/Error.h"
#include "tfrt/async_value.h"

namespace zelkbe {

class ZelkTable;

// The payload of every table value: one shared, immutable table. Copying a
// handle shares the table.
struct TableHandle {
  std::shared_ptr<ZelkTable> table;
};

// What a table kernel returns: the new table and its output chain, or the
// kernel's error.
using TableKernelResult = llvm::Expected<std::pair<TableHandle, tsl::Chain>>;

// The success value of a table kernel: the new table and a ready chain.
inline std::pair<TableHandle, tsl::Chain> NewHandleWithChain(
    const std::shared_ptr<ZelkTable>& table) {
  return {TableHandle{table}, tsl::Chain()};
}

// The same for a kernel whose table only moves values of its table operands
// (rows selected, reordered, repeated or joined; nulls where it adds rows):
// its float columns are marked settled (MarkSettled, table/missing_values.h),
// so the result step does not look at their values.
std::pair<TableHandle, tsl::Chain> MovedHandleWithChain(const std::shared_ptr<ZelkTable>& table);

}  // namespace zelkbe

namespace tfrt {
template <typename T>
struct ResultFinish;
// A table result with every NaN of its NumPy float columns a null
// (zelkbe::SettleMissing); a failure is the kernel's error.
template <>
struct ResultFinish<zelkbe::TableHandle> {
  static llvm::Error Finish(zelkbe::TableHandle& handle);
};
}  // namespace tfrt
