// CSV text of a table in the data-frame library's own spelling: floats in
// their shortest round-trip form in their own width ("10.0", "1e-05"; see
// zelk/text/float_text.h) or, when asked, as the float64 they widen to, booleans
// as True/False, durations as "1 days 02:00:00", times without a zone as
// "2020-01-01" or "2020-01-01 10:00:00.500" (the column's finest part shown),
// times with a zone as "2021-03-28 01:30:00+01:00" (each value's finest
// part), periods as "2021-01" or "2021Q1" (their frequency's spelling), each
// time and duration counted in its own unit (no value is turned into
// nanoseconds, so years such as 1500 or 3000 are written as they are), the
// header unquoted unless quoting asks for it, and a row of one empty field
// written as "" so that it is not read back as a blank line. Quoting follows
// the library's styles over Arrow's names: None quotes only what needs it
// (and refuses a text that would need it), or follows the library's minimal
// quoting or its no-quoting (WriteCSVOptions::pandas_quoting), Needed quotes
// every value but
// numbers and booleans (missing values too, as their text), AllValid every
// value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/csv/options.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "zelk/io/csv.h"
#include "zelk/io/period_text.h"

namespace zelk {
namespace internal {

// A zone's offsets in the unit of one column (see CsvTimeZone).
struct CsvZoneInUnit {
  std::vector<int64_t> transitions;  // floored to the unit
  std::vector<int64_t> offsets_ns;
  int64_t unit_ns = 1;
  // The offset of the UTC instant `value` (in the unit), in nanoseconds.
  int64_t OffsetNs(int64_t value) const;
};

// How the values of one column are spelt, settled once for the whole column
// (a duration column of whole days only is written without its times).
struct CsvColumnText {
  enum class Kind {
    kSigned,
    kUnsigned,
    kHalf,
    kFloat,
    kDouble,
    kBool,
    kText,
    kDuration,
    kTimestamp,
    kZoned,
    kPeriod,
    kOther
  };
  Kind kind = Kind::kOther;
  bool text_quoting = false;      // checked under None (refused where it needs quotes)
  bool number = false;            // left bare under Needed (numbers, booleans)
  bool whole_days = false;        // durations: days only; times: dates only
  bool floats_as_double = false;  // float16 and float32: the float64's text
  bool bare_header = false;       // the field's name is a number (kCsvBareHeaderKey)
  int fraction_digits = 0;        // times without a zone: 0, 3, 6 or 9
  // Times without a zone spelt one by one as pandas' Timestamp objects
  // ("2021-01-01 00:00:00", a fraction of 6 or 9 digits where a value has
  // one): the values of a categorical that pandas writes as objects.
  bool time_objects = false;
  int64_t unit_ns = 1;  // durations and times: nanoseconds per unit
  // Times with a zone: either the caller's offsets (the column holds UTC
  // times), or Arrow's: the column holds the local times and these their
  // offsets from UTC (int64, in the column's unit).
  std::shared_ptr<const CsvZoneInUnit> zone;
  std::shared_ptr<arrow::ChunkedArray> zone_offsets;
  PeriodFrequency period;  // periods: the column holds their ordinals
};

// The plan of every column of `table`; a column of another type is first
// turned into text by Arrow's cast (as Arrow's writer would), in `columns`.
// A period column of a frequency without a spelling is refused.
arrow::Result<std::vector<CsvColumnText>> PlanCsvText(
    const arrow::Table& table, const WriteCSVOptions& options,
    std::vector<std::shared_ptr<arrow::ChunkedArray>>* columns);

// The text of rows [offset, offset + length) of `columns` (header first when
// `header`), appended to `out`, fields separated by `delimiter` (when empty,
// options.delimiter). A refusal under quoting None keeps the text
// before the batch of the refused row in `out`.
arrow::Status AppendCsvText(
    const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<CsvColumnText>& plan, int64_t offset, int64_t length, bool header,
    const arrow::csv::WriteOptions& options, std::string* out,
    WriteCSVOptions::PandasQuoting pandas_quoting = WriteCSVOptions::PandasQuoting::kStyle,
    std::string_view delimiter = {});

// A duration of `value` units of `unit_ns` nanoseconds: "D days
// HH:MM:SS[.ffffff|.fffffffff]" (the value's own finest part), or "D days"
// when `whole_days`; negative durations as "-1 days +23:00:00".
void AppendDurationText(int64_t value, int64_t unit_ns, bool whole_days, std::string* out);

// A time without a zone, `value` units of `unit_ns` nanoseconds from the
// epoch: "YYYY-MM-DD" when `dates_only`, else "YYYY-MM-DD HH:MM:SS" and
// `fraction_digits` (0, 3, 6 or 9) digits of the second; the year as a
// plain number ("900-01-01", "-100-01-01").
void AppendTimestampText(int64_t value, int64_t unit_ns, bool dates_only, int fraction_digits,
                         std::string* out);

// A time as a time object prints itself: `local` units of `unit_ns`
// nanoseconds from the epoch, the year of at least four digits, the value's
// own finest part of the second (none, 6 or 9 digits), then the offset from
// UTC ("+01:00", "-04:56", "+00:09:21") unless `offset_s` is absent.
void AppendTimeObjectText(int64_t local, int64_t unit_ns, const int64_t* offset_s,
                          std::string* out);

}  // namespace internal
}  // namespace zelk
