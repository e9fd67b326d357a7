// Small array makers shared by the reduction kernels' files.
#ifndef VONDREL_BACKENDS_ZELK_REDUCTION_INTERNAL_H_
#define VONDREL_BACKENDS_ZELK_REDUCTION_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelkbe::internal {

// One chunk holding the values in order.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StringsArray(
    const std::vector<std::string>& texts);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DoublesArray(const std::vector<double>& values);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Int64Array(const std::vector<int64_t>& values);

}  // namespace zelkbe::internal

#endif  // VONDREL_BACKENDS_ZELK_REDUCTION_INTERNAL_H_
