// A fast, parallel formatter of zone-less timestamps for the numeric
// directives %Y %m %d %H %M %S %f %T and "%%", used by strftime. It prints what
// pandas prints: fields of the floored time (times before 1970 too), "%f" the
// microseconds of the second (a finer part is dropped), a missing time as
// null. Every value of a format has the same width.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zelkbe {

class FixedDatetimeFormat {
 public:
  // The format compiled; none when it holds another directive.
  static std::optional<FixedDatetimeFormat> Compile(const std::string& format);

  int width() const { return width_; }
  // Writes the text of a time (days since the epoch, nanoseconds of the day)
  // into `out`, width() bytes.
  void Write(int64_t days, int64_t nanos_of_day, char* out) const;

 private:
  std::string tokens_;  // directive letters, or '\0' followed by a literal
  int width_ = 0;
};

// The texts (utf8) of a timestamp column without a time zone, in slices over
// the CPU pool when `parallel`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FormatDatetimeFixed(
    const std::shared_ptr<arrow::ChunkedArray>& times, const FixedDatetimeFormat& format,
    bool parallel);

}  // namespace zelkbe
