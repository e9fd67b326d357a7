// Date columns of a CSV read. A column given a datetime64 type (by name, or
// by the default type) is read as text on either road and then read as
// times here, once, by the rules of pandas' parse_dates: the format pandas
// guesses from the column's first text that is a value, every text read by
// that format, and the column kept as its texts when pandas refuses one of
// them (a text outside the nanosecond range, a text of another spelling).
// Texts that the engine's strict parser reads are read here; the others go
// to pandas.to_datetime, as pandas' reader sends them. The times are then
// floored to the unit asked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zelk/io/csv.h"

namespace zelkbe {

// The date columns of a read: those named with a datetime type, and, when
// the default type is a datetime, every column without a type of its own.
struct CsvDateColumns {
  std::unordered_map<std::string, arrow::TimeUnit::type> named;
  std::optional<arrow::TimeUnit::type> default_unit;
  // Names with a type of their own that is no datetime.
  std::vector<std::string> typed;

  bool empty() const { return named.empty() && !default_unit.has_value(); }
  // The unit of the column `name`, when it is a date column.
  std::optional<arrow::TimeUnit::type> UnitOf(const std::string& name) const;
};

// Takes the datetime types out of the kernel library's options: named ones
// leave the type map (SetDatesAsText puts them back as text once the schema
// is known), a datetime default type becomes text.
CsvDateColumns TakeDateTypes(zelk::ReadCSVOptions* options);

// The named date columns among `names` are read as text.
void SetDatesAsText(const CsvDateColumns& dates, const std::vector<std::string>& names,
                    zelk::ReadCSVOptions* options);

// pandas' refusal of a datetime type for a name that is none of the file's
// columns `names` ("ValueError: Missing column provided to 'parse_dates':
// 'x'", the missing names sorted and joined by ", ").
arrow::Status CheckDateColumnsPresent(const CsvDateColumns& dates,
                                      const std::vector<std::string>& names);

// The table with every date column (by field name, index fields included)
// read as times of its unit, or kept as its texts (see above). A column
// without rows stays text, as pandas keeps it. Calls into pandas take the
// interpreter lock themselves.
arrow::Result<std::shared_ptr<arrow::Table>> ReadDateColumns(std::shared_ptr<arrow::Table> table,
                                                             const CsvDateColumns& dates);

}  // namespace zelkbe
