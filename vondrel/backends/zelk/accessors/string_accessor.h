// The string accessor's kernels ("vondrel.str_*"), the routine that applies
// one Arrow compute function to every data column of a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"

namespace arrow::compute {
class FunctionOptions;
}

namespace zelkbe {

class ZelkTable;

// Applies the Arrow function `function` with `options` (may be null) to every
// data column of `table`; each result column keeps its source's name, the
// index is kept. With `string_check`: a list column accepts only
// "utf8_length" (list lengths, int64) and "list_slice", any other function
// fails with NotImplemented "<function>: is not supported for list-like
// columns"; a column that is neither string-like nor list-like fails with
// Invalid "AttributeError: Can only use .str accessor with string values!";
// a categorical column is first decoded to utf8. Without it every column goes
// to the function as it is.
arrow::Result<std::shared_ptr<ZelkTable>> CallFunctionForEachDataColumn(
    const std::shared_ptr<ZelkTable>& table, const std::string& function,
    const arrow::compute::FunctionOptions* options, bool string_check);

// "vondrel.str_unary_method" and "vondrel.str_unary_bool_returning_method".
TableKernelResult str_unary_method(const TableHandle& table, const std::string& method);
TableKernelResult str_slice(const TableHandle& table, int64_t start, int64_t stop, int64_t step,
                            tfrt::Attribute<bool> as_element);
TableKernelResult str_pad(const TableHandle& table, int64_t width, const std::string& side,
                          const std::string& fillchar);
TableKernelResult str_trim(const TableHandle& table, const std::string& chars,
                           const std::string& side);
TableKernelResult str_trim_wsp(const TableHandle& table, const std::string& side);
TableKernelResult str_replace(const TableHandle& table, const std::string& pattern,
                              const std::string& replacement, int64_t n,
                              tfrt::Attribute<bool> regex);
TableKernelResult str_contains(const TableHandle& table, const std::string& pattern,
                               tfrt::Attribute<bool> ignore_case, tfrt::Attribute<int> na,
                               tfrt::Attribute<bool> regex);
TableKernelResult str_startswith(const TableHandle& table, const std::string& pattern,
                                 tfrt::Attribute<int> na);
TableKernelResult str_endswith(const TableHandle& table, const std::string& pattern,
                               tfrt::Attribute<int> na);
TableKernelResult str_split(const TableHandle& table, const std::string& pattern, int64_t n,
                            tfrt::Attribute<bool> expand, tfrt::Attribute<bool> regex,
                            tfrt::Attribute<bool> reverse);
TableKernelResult str_concat(const TableHandle& table, const TableHandle& other,
                             const std::string& sep);

// The bodies of the kernels above on plain values, for callers that have no
// kernel frame. `na`: -1 keeps missing results, 0 fills them with false, any
// other value with true.
arrow::Result<std::shared_ptr<ZelkTable>> StrSlice(const std::shared_ptr<ZelkTable>& table,
                                                   int64_t start, int64_t stop, int64_t step,
                                                   bool as_element);
arrow::Result<std::shared_ptr<ZelkTable>> StrPad(const std::shared_ptr<ZelkTable>& table,
                                                 int64_t width, const std::string& side,
                                                 const std::string& fillchar);
arrow::Result<std::shared_ptr<ZelkTable>> StrMatch(const std::shared_ptr<ZelkTable>& table,
                                                   const std::string& function,
                                                   const std::string& pattern, bool ignore_case,
                                                   int na);
arrow::Result<std::shared_ptr<ZelkTable>> StrSplit(const std::shared_ptr<ZelkTable>& table,
                                                   const std::string& pattern, int64_t n,
                                                   bool expand, bool regex, bool reverse);
arrow::Result<std::shared_ptr<ZelkTable>> StrConcat(const std::shared_ptr<ZelkTable>& table,
                                                    const std::shared_ptr<ZelkTable>& other,
                                                    const std::string& sep);

}  // namespace zelkbe
