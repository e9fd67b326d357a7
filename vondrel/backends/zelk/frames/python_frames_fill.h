// pandas frames made from Arrow columns: how a column becomes NumPy values,
// shared by the frame's assembly (python_frames.cc) and the parallel fills of
// new memory (python_frames_fill.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>

namespace zelkbe {
namespace python {
namespace internal {

// ---------------------------------------------------------------------------
// How a column becomes NumPy values.

enum class Wrap { kNone, kDatetime, kTimedelta, kDatetimeTz };
enum class Fill { kCopy, kIntToDouble, kBool };

struct Plan {
  bool native = false;
  std::string dtype;  // NumPy dtype of the values
  int in_width = 0;   // bytes per input value (0: bits)
  int out_width = 0;  // bytes per output value
  Fill fill = Fill::kCopy;
  bool fill_nulls = false;  // write NaN / NaT at nulls
  bool nat = false;         // the null value is NaT (int64 minimum), else NaN
  Wrap wrap = Wrap::kNone;
};

// ---------------------------------------------------------------------------
// Parallel fills of new memory.

struct Conversion {
  const arrow::ChunkedArray* array = nullptr;
  Plan plan;
  std::vector<int64_t> starts;  // first row of each chunk
  uint8_t* out = nullptr;
};

// Fills (python_frames_fill.cc).
//
// Runs the conversions on Arrow's CPU pool, the interpreter lock released.
arrow::Status RunConversions(const std::vector<Conversion*>& conversions, int64_t num_rows);

// A copy of n values of `width` bytes at `data` in new kernel-pool memory.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValues(const uint8_t* data, int64_t n, int width);

}  // namespace internal
}  // namespace python
}  // namespace zelkbe
