// Date columns of a CSV read (see csv_dates.h).
#include "vondrel/backends/zelk/io/csv_dates.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include "vondrel/backends/zelk/convert/datetime_parse.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

bool IsText(const arrow::DataType& type) {
  // The null type counts as text because a column without a single value can arrive with that
  // type. ReadDateColumns handles it on a branch of its own, before any cast to a string array.
  return type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING ||
         type.id() == arrow::Type::NA;
}

// The texts pandas passes over when it guesses a column's format (its
// missing-time spellings and the words for the current time).
bool SkippedByTheGuess(std::string_view text) {
  static const char* const kWords[] = {"NaT", "nat", "NAT", "nan", "NaN", "NAN", "now", "today"};
  if (text.empty()) return true;
  for (const char* w : kWords) {
    // The match is exact and respects case, so "Nan" is not passed over and can become the sample.
    if (text == w) return true;
  }
  return false;
}

// The first text that can serve as a format sample. Nulls are passed over silently, while a
// skipped word sets `*skipped`: null, "NaT", "2021-03-04" gives the date with the flag set, and a
// column of nulls gives nothing with the flag unset. ReadDates relies on that difference.
template <typename ArrayType>
std::optional<std::string> FirstValue(const arrow::ChunkedArray& column, bool* skipped) {
  for (const auto& chunk : column.chunks()) {
    const auto& texts = static_cast<const ArrayType&>(*chunk);
    for (int64_t i = 0; i < texts.length(); ++i) {
      if (texts.IsNull(i)) continue;
      const std::string_view text = texts.GetView(i);
      if (SkippedByTheGuess(text)) {
        *skipped = true;
        continue;
      }
      return std::string(text);
    }
  }
  return std::nullopt;
}

// `position` counts over the whole column: with chunks of 3 and 4 rows, position 5 is row 2 of the
// second chunk. ArrayType must match the column's type, since the cast is unchecked.
template <typename ArrayType>
std::string_view TextAt(const arrow::ChunkedArray& column, int64_t position) {
  for (const auto& chunk : column.chunks()) {
    if (position < chunk->length()) return static_cast<const ArrayType&>(*chunk).GetView(position);
    position -= chunk->length();
  }
  return {};
}

// Nanoseconds in one `unit`; 1 for nanoseconds, which FloorToUnit takes as "copy the value".
int64_t UnitFactor(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return 1000000000;
    case arrow::TimeUnit::MILLI:
      return 1000000;
    case arrow::TimeUnit::MICRO:
      return 1000;
    default:
      return 1;
  }
}

// Nanosecond times floored to `unit`, their zone kept.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FloorToUnit(
    const std::shared_ptr<arrow::ChunkedArray>& times, arrow::TimeUnit::type unit) {
  // The input must already be a nanosecond timestamp column, as neither the cast nor the division
  // checks it.
  const auto& ns_type = static_cast<const arrow::TimestampType&>(*times->type());
  const auto type = arrow::timestamp(unit, ns_type.timezone());
  const int64_t f = UnitFactor(unit);
  arrow::ArrayVector chunks;
  for (const auto& chunk : times->chunks()) {
    const auto& data = *chunk->data();
    ARROW_ASSIGN_OR_RAISE(auto values, arrow::AllocateBuffer(data.length * 8));
    // GetValues already applies the offset of a sliced chunk. The output starts at offset 0, which
    // is why the validity bits are copied from `data.offset` as well.
    const int64_t* in = data.GetValues<int64_t>(1);
    auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
    for (int64_t i = 0; i < data.length; ++i) {
      const int64_t v = in[i];
      // Integer division rounds toward zero, which would move times before 1970 forward. With f =
      // 1000, -1 gives -1, -1000 gives -1 and -1001 gives -2. Adding 1 before the negation also
      // keeps the smallest int64 from overflowing.
      out[i] = f == 1 ? v : (v >= 0 ? v / f : -((-(v + 1)) / f) - 1);
    }
    std::shared_ptr<arrow::Buffer> validity;
    if (data.MayHaveNulls()) {
      ARROW_ASSIGN_OR_RAISE(
          validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(),
                                                data.buffers[0]->data(), data.offset, data.length));
    }
    chunks.push_back(arrow::MakeArray(arrow::ArrayData::Make(
        type, data.length, {std::move(validity), std::move(values)}, data.GetNullCount())));
  }
  // The type is passed along because a column without chunks has nothing to take it from.
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

// One date column: its times, or null to keep its texts.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ReadDates(
    const std::shared_ptr<arrow::ChunkedArray>& texts) {
  bool skipped = false;
  const std::optional<std::string> sample = FirstValue<ArrayType>(*texts, &skipped);
  // A column holding only words such as "NaT" has no sample either, but its flag is set, so it
  // goes on to PandasCsvDates.
  if (!sample.has_value() && !skipped) {
    // No value: missing times.
    return zelk::MakeChunkedArrayOfNull(texts->length(), arrow::timestamp(arrow::TimeUnit::NANO));
  }
  std::optional<StrictDatetimeFormat> format;
  if (sample.has_value()) format = StrictDatetimeFormat::Compile(infer_datetime_format(*sample));
  // The strict parser is used only when no word was skipped ahead of the sample. Its result is
  // final only if it refused no text.
  if (format.has_value() && !skipped) {
    ARROW_ASSIGN_OR_RAISE(auto parsed, ParseDatetimeStrict(texts, *format, /*parallel=*/true));
    if (parsed.refused.empty()) return parsed.values;
    // A text of the format whose time lies outside the range is refused
    // by pandas, whatever the other texts are: the texts stay.
    for (int64_t position : parsed.refused) {
      int64_t unused = 0;
      // Reading a refused text again tells why it was refused. A single out-of-range time settles
      // the column; texts that merely do not fit the format leave it to PandasCsvDates.
      if (format->Read(TextAt<ArrayType>(*texts, position), &unused) ==
          StrictDatetimeFormat::Outcome::kOutOfRange) {
        // Null is a signal and not an error: ReadDateColumns then leaves the column as it is.
        return nullptr;
      }
    }
  }
  return PandasCsvDates(texts);
}

}  // namespace

// The order of the checks matters: a date type given for the name comes first, then any other type
// given for it rules dates out, and only a column without a type of its own falls back to the
// default.
std::optional<arrow::TimeUnit::type> CsvDateColumns::UnitOf(const std::string& name) const {
  auto it = named.find(name);
  if (it != named.end()) return it->second;
  if (std::find(typed.begin(), typed.end(), name) != typed.end()) return std::nullopt;
  return default_unit;
}

// Moves the date types out of `options`, so the reader yields texts that ReadDateColumns turns
// into times later. It has to run before SetDatesAsText, which works from the result.
CsvDateColumns TakeDateTypes(zelk::ReadCSVOptions* options) {
  CsvDateColumns dates;
  auto is_date = [](const std::shared_ptr<arrow::DataType>& type) {
    return type != nullptr && type->id() == arrow::Type::TIMESTAMP;
  };
  auto& types = options->convert_options.column_types;
  for (auto it = types.begin(); it != types.end();) {
    if (is_date(it->second)) {
      dates.named[it->first] = static_cast<const arrow::TimestampType&>(*it->second).unit();
      // Erasing invalidates the iterator, so the loop goes on from the one returned and advances
      // by itself only in the other branch.
      it = types.erase(it);
    } else {
      // Remembered so that a default date type does not take over a column for which the caller
      // chose another type.
      dates.typed.push_back(it->first);
      ++it;
    }
  }
  if (is_date(options->default_column_type)) {
    dates.default_unit =
        static_cast<const arrow::TimestampType&>(*options->default_column_type).unit();
    // Columns without a type of their own now arrive as text, and `default_unit` keeps the unit
    // they are to get.
    options->default_column_type = arrow::utf8();
  }
  return dates;
}

void SetDatesAsText(const CsvDateColumns& dates, const std::vector<std::string>& names,
                    zelk::ReadCSVOptions* options) {
  for (const auto& name : names) {
    // TakeDateTypes removed these entries, so without a text type here the reader would be free to
    // choose another, and ReadDateColumns passes over columns that are not text.
    if (dates.named.count(name) > 0) options->convert_options.column_types[name] = arrow::utf8();
  }
}

arrow::Status CheckDateColumnsPresent(const CsvDateColumns& dates,
                                      const std::vector<std::string>& names) {
  // The sorted set makes the message independent of the map's order: missing "b" and "a" are
  // reported as 'a, b'. Columns covered only by the default type cannot be missing.
  std::set<std::string> missing;
  for (const auto& entry : dates.named) {
    if (std::find(names.begin(), names.end(), entry.first) == names.end()) {
      missing.insert(entry.first);
    }
  }
  if (missing.empty()) return arrow::Status::OK();
  std::string joined;
  for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
  return zelk::ValueError("Missing column provided to 'parse_dates': '", joined, "'");
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadDateColumns(std::shared_ptr<arrow::Table> table,
                                                             const CsvDateColumns& dates) {
  if (dates.empty()) return table;
  for (int i = 0; i < table->num_columns(); ++i) {
    const auto unit = dates.UnitOf(table->field(i)->name());
    std::shared_ptr<arrow::ChunkedArray> texts = table->column(i);
    if (!unit.has_value() || !IsText(*texts->type())) continue;
    std::shared_ptr<arrow::ChunkedArray> times;
    if (texts->type()->id() == arrow::Type::NA) {
      // pandas' road: a column without a value.
      if (texts->length() == 0) {
        // A null-typed column without rows becomes an empty text column, not a time column.
        ARROW_ASSIGN_OR_RAISE(times, zelk::MakeChunkedArrayOfNull(0, arrow::utf8()));
      } else {
        ARROW_ASSIGN_OR_RAISE(times, zelk::MakeChunkedArrayOfNull(
                                         texts->length(), arrow::timestamp(arrow::TimeUnit::NANO)));
      }
    } else if (texts->length() > 0) {
      ARROW_ASSIGN_OR_RAISE(times, texts->type()->id() == arrow::Type::STRING
                                       ? ReadDates<arrow::StringArray>(texts)
                                       : ReadDates<arrow::LargeStringArray>(texts));
    }
    if (times == nullptr) continue;  // the texts stay
    // Only timestamps are floored; a result of another type, such as the empty text column above,
    // is stored unchanged.
    if (times->type()->id() == arrow::Type::TIMESTAMP) {
      ARROW_ASSIGN_OR_RAISE(times, FloorToUnit(times, *unit));
    }
    // The field is built before `times` is moved into SetColumn, and it keeps its name while
    // taking the new type. The column count does not change, so the loop index stays valid for the
    // replaced table.
    auto field = table->field(i)->WithType(times->type());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(i, std::move(field), std::move(times)));
  }
  return table;
}

}  // namespace zelkbe
