// String methods over object columns without a value: pandas' empty or
// all-None object columns, which come in as Arrow's null type.
#pragma once

#include <functional>
#include <memory>

#include <arrow/result.h>

namespace zelkbe {

class ZelkTable;

using TableMethod =
    std::function<arrow::Result<std::shared_ptr<ZelkTable>>(const std::shared_ptr<ZelkTable>&)>;

// `method` over `table` as pandas runs a string method: a column of the null
// type is text with every value missing (its missing values None, unless
// `none` is false). Over no rows the method gives its own typed result; over
// missing values pandas passes each missing object through, so a result
// column of such a column that is all missing and not text is the null type
// (object None) again. A table without such columns goes to `method` as it is.
arrow::Result<std::shared_ptr<ZelkTable>> OverText(const std::shared_ptr<ZelkTable>& table,
                                                   const TableMethod& method, bool none = true);

}  // namespace zelkbe
