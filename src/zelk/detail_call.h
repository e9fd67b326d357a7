// Private to the foundation sources: the road by which they run Arrow compute
// functions by name (the library's dispatcher, zelk::CallFunction).
#pragma once

#include <string>
#include <vector>

#include <arrow/compute/api.h>

namespace zelk {
namespace detail {

::arrow::Result<::arrow::Datum> CallFunction(const std::string& name,
                                             const std::vector<::arrow::Datum>& args,
                                             const ::arrow::compute::FunctionOptions* options,
                                             ::arrow::compute::ExecContext* ctx = nullptr);

}  // namespace detail
}  // namespace zelk
