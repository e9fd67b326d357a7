// A strict, parallel parser of date and time texts for the numeric
// directives %Y %m %d %H %M %S %f (and "%%"), used by to_datetime and casts
// of text to datetime64[ns].
//
// It reads a subset of what pandas reads with the same format, to the same
// value: %Y four digits; %m %d %H %M %S exactly two digits each, in range
// (seconds 00 to 59); %f one to nine digits of a second's fraction; every
// other character of the format matched exactly; the whole text used. A day
// past the end of its month is refused (never rolled into the next month), so
// is a time outside the nanosecond range. Directives left out take pandas'
// defaults (1900-01-01 00:00:00). An empty text is refused. A text it refuses
// is not judged: the caller asks pandas about it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zelkbe {

class StrictDatetimeFormat {
 public:
  // The format compiled; none when it holds another directive.
  static std::optional<StrictDatetimeFormat> Compile(const std::string& format);

  // Nanoseconds since the epoch of `text`; false when the text is refused.
  bool Parse(std::string_view text, int64_t* nanos) const {
    return Read(text, nanos) == Outcome::kTime;
  }

  // kTime with the nanoseconds since the epoch; kOutOfRange when the text
  // follows the format but its time lies outside the nanosecond range (pandas
  // refuses it whatever else the column holds); kRefused for any other text
  // (the smallest int64, pandas' NaT, included).
  enum class Outcome { kTime, kRefused, kOutOfRange };
  Outcome Read(std::string_view text, int64_t* nanos) const;

 private:
  struct Token {
    char directive;  // 0 for a literal
    char literal;
  };
  std::vector<Token> tokens_;
};

struct StrictParseResult {
  // timestamp[ns], one chunk per input chunk; null where the text is null
  // or refused.
  std::shared_ptr<arrow::ChunkedArray> values;
  // Positions (over the whole column, ascending) of the non-null texts refused.
  std::vector<int64_t> refused;
};

// Parses a utf8 or large_utf8 column, in slices over the CPU pool when
// `parallel`.
arrow::Result<StrictParseResult> ParseDatetimeStrict(
    const std::shared_ptr<arrow::ChunkedArray>& text, const StrictDatetimeFormat& format,
    bool parallel);

}  // namespace zelkbe
