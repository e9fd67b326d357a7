// CSV text of a table in the data-frame library's spelling (see csv_text.h).
#include "zelk/io/csv_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>
#include <arrow/util/float16.h>
#include <arrow/util/key_value_metadata.h>

#include "zelk/text/civil_time.h"
#include "zelk/errors.h"
#include "zelk/text/float_text.h"
#include "zelk/memory.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {

namespace {

// PlanCsvText takes nanoseconds per unit from NanosPerUnit, and the day arithmetic divides this
// constant by that value, so a unit has to be non-zero and fit a whole number of times into a day.
constexpr int64_t kDayNs = int64_t{86400} * 1000000000;

using Kind = CsvColumnText::Kind;

// Used on the fallback path of PlanCsvText to set text_quoting. It looks at the type before the
// cast to utf8, since after the cast each column would look like text.
bool IsTextType(arrow::Type::type id) {
  return arrow::is_base_binary_like(id) || arrow::is_binary_view_like(id) ||
         id == arrow::Type::FIXED_SIZE_BINARY;
}

// Whole days and the nanoseconds into the day of `value` units of `unit_ns`
// nanoseconds (the rest is never negative).
struct DaySplit {
  int64_t days;
  int64_t rest_ns;
};

// Division in C++ rounds toward zero, so a negative remainder is moved up by one day. With
// one-second units, -1 first gives day 0 and rest -1, then day -1 and rest 86399, which is
// 23:59:59 of the day before. The callers rely on a rest within 0 and one day when they print a
// clock.
DaySplit SplitDays(int64_t value, int64_t unit_ns) {
  // The split is done in the column's own unit, because turning a large count of seconds into
  // nanoseconds first could overflow int64. Only the rest is scaled, and that stays below one day
  // of nanoseconds.
  const int64_t per_day = kDayNs / unit_ns;
  int64_t days = value / per_day;
  int64_t rest = value % per_day;
  if (rest < 0) {
    rest += per_day;
    --days;
  }
  return {days, rest * unit_ns};
}

// Whether every valid value of a duration column is a whole number of days.
bool WholeDays(const arrow::ChunkedArray& column, int64_t unit_ns) {
  const int64_t per_day = kDayNs / unit_ns;
  for (const auto& chunk : column.chunks()) {
    const auto& a = static_cast<const arrow::DurationArray&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) {
      // Validity is tested first, since the slot behind a null may hold any number and must not
      // affect the answer.
      if (a.IsValid(i) && a.Value(i) % per_day != 0) return false;
    }
  }
  return true;
}

// Whether the library takes `text` for a missing time (NaT) when it fills a
// categorical's missing times with it: the empty text and NaT's spellings.
bool ReadsAsMissingTime(const std::string& text) {
  static const char* const kSpellings[] = {"", "NaT", "nat", "NAT", "nan", "NaN", "NAN"};
  for (const char* spelling : kSpellings) {
    if (text == spelling) return true;
  }
  return false;
}

// The finest part of a second that the valid values of a time column hold
// (0, 3, 6 or 9 digits), and whether they all fall on midnight.
void TimeParts(const arrow::ChunkedArray& column, int64_t unit_ns, bool* dates_only,
               int* fraction_digits) {
  // With no valid values the starting flags stand, which gives dates only and no fraction digits.
  bool ms = false, us = false, ns = false, midnight = true;
  for (const auto& chunk : column.chunks()) {
    const auto& a = static_cast<const arrow::TimestampArray&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) {
      if (!a.IsValid(i)) continue;
      // The rest is non-negative even for times before 1970, so the remainder tests below work
      // alike on both sides of the epoch.
      const int64_t v = SplitDays(a.Value(i), unit_ns).rest_ns;
      midnight = midnight && v == 0;
      // The three flags overlap: a value with a nanosecond part sets all of them, so the finest
      // one is tested first at the end. A rest of 1500000000 leaves 0 modulo 1000 and modulo
      // 1000000 but 500000000 modulo 1000000000, so only ms is set and the column gets 3 digits.
      ns = ns || v % 1000 != 0;
      us = us || v % 1000000 != 0;
      ms = ms || v % 1000000000 != 0;
    }
  }
  *dates_only = midnight;
  *fraction_digits = ns ? 9 : us ? 6 : ms ? 3 : 0;
}

// Expects a rest from SplitDays, which keeps the hours within 00 to 23. The part below a second is
// dropped here, and callers add it with AppendFraction.
void AppendClock(int64_t rest_ns, std::string* out) {
  const int64_t seconds = rest_ns / 1000000000;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  out->append(buf);
}

// ".fff", ".ffffff" or ".fffffffff" of the nanoseconds `fraction`.
void AppendFraction(int64_t fraction, int digits, std::string* out) {
  if (digits <= 0) return;
  const int width = std::min(digits, 9);
  char buf[32];
  int64_t shown = fraction;
  // Cuts digits off without rounding. A fraction of 5000000 ns shown with 3 digits is divided by
  // ten six times to 5, and the zero-padded width then makes it ".005".
  for (int d = width; d < 9; ++d) shown /= 10;
  std::snprintf(buf, sizeof(buf), ".%0*lld", width, static_cast<long long>(shown));
  out->append(buf);
}

// Whether the text holds the separator (one byte, or the bytes of one
// character).
bool HoldsDelimiter(std::string_view text, std::string_view delimiter) {
  // The empty separator would be found in any text, so AppendCsvText falls back to the one-byte
  // delimiter of the options before it calls this.
  if (delimiter.size() == 1) return text.find(delimiter[0]) != std::string_view::npos;
  return text.find(delimiter) != std::string_view::npos;
}

// The test for the styles of Arrow's writer, in which a carriage return counts as structural.
// NeedsMinimalQuotes and NeedsEscape let it pass, so the three tests are not interchangeable.
bool NeedsQuotes(std::string_view text, std::string_view delimiter) {
  for (char c : text) {
    if (c == '"' || c == '\n' || c == '\r') return true;
  }
  return HoldsDelimiter(text, delimiter);
}

// What the data-frame library's minimal quoting quotes, and what its
// no-quoting refuses (a CR is written as it is by both).
bool NeedsMinimalQuotes(std::string_view text, std::string_view delimiter) {
  for (char c : text) {
    if (c == '"' || c == '\n') return true;
  }
  return HoldsDelimiter(text, delimiter);
}

// A double quote is no reason to refuse here, because it has no special meaning when nothing is
// quoted. Only a newline or the separator would break the row apart.
bool NeedsEscape(std::string_view text, std::string_view delimiter) {
  for (char c : text) {
    if (c == '\n') return true;
  }
  return HoldsDelimiter(text, delimiter);
}

// Doubles each quote inside the text, so a"b becomes "a""b". Nothing else is changed, and
// separators and line ends stand as they are between the quotes.
void AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// Builds the error for style None, used for header names and for values whose column has
// text_quoting set.
arrow::Status Refused(std::string_view text) {
  return arrow::Status::Invalid(
      "CSV values may not contain structural characters if quoting style is \"None\". See "
      "RFC4180. Invalid value: ",
      text);
}

template <typename T>
void AppendInteger(T value, std::string* out) {
  // The longest 64-bit integer takes 20 characters, so to_chars cannot run out of room and its
  // error code needs no check. It also writes int8_t as a number, where a stream would print a
  // character.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  out->append(buf, r.ptr);
}

// One column's texts over a row range: the bytes, each row's end, its
// validity.
struct Rendered {
  std::string bytes;
  // One entry per row, nulls included: row i spans from ends[i - 1], or 0 for the first row, to
  // ends[i] in bytes.
  std::vector<size_t> ends;
  // Needed beside ends because a null and an empty text both span zero bytes, yet a null is
  // written as the missing-value text.
  std::vector<uint8_t> valid;
};

// Calls append for valid rows and adds an end and a validity flag for each row, so both vectors
// stay in step with the rows across chunks. The end is pushed after append has run, and the zoned
// case of RenderColumn depends on this order to find its row number.
template <typename ArrayType, typename Append>
void RenderChunk(const arrow::Array& chunk, Rendered* r, Append&& append) {
  const auto& a = static_cast<const ArrayType&>(chunk);
  for (int64_t i = 0; i < a.length(); ++i) {
    const bool valid = a.IsValid(i);
    if (valid) append(a, i, &r->bytes);
    r->ends.push_back(r->bytes.size());
    r->valid.push_back(valid ? 1 : 0);
  }
}

// Turns a slice of a column prepared by PlanCsvText into raw field texts, chunk after chunk into
// the same Rendered. Quoting, separators and the missing-value text are left to AppendCsvText. The
// column must be the one that PlanCsvText put out and not the table's own, since the casts below
// follow plan.kind.
arrow::Status RenderColumn(const arrow::ChunkedArray& column, const CsvColumnText& plan,
                           const arrow::Int64Array* offsets, Rendered* r) {
  for (const auto& chunk : column.chunks()) {
    const arrow::Type::type id = chunk->type_id();
    switch (plan.kind) {
      case Kind::kSigned:
      case Kind::kUnsigned: {
        auto ints = [](const auto& a, int64_t i, std::string* out) {
          AppendInteger(a.Value(i), out);
        };
        // The chunk's type id selects the exact array class, as the plan only records whether the
        // integers are signed or unsigned. An id outside kInts ends in the error.
        ARROW_RETURN_NOT_OK(DispatchByType(
            id, kInts,
            [&](auto tag) {
              RenderChunk<ArrayOf<decltype(tag)>>(*chunk, r, ints);
              return arrow::Status::OK();
            },
            [] { return arrow::Status::Invalid("CSV text: not an integer column"); }));
        break;
      }
      case Kind::kHalf:
      case Kind::kFloat:
      case Kind::kDouble: {
        // NaN is a missing value: written as the missing-value text.
        const FloatWidth width = plan.floats_as_double || plan.kind == Kind::kDouble
                                     ? FloatWidth::kDouble
                                 : plan.kind == Kind::kFloat ? FloatWidth::kSingle
                                                             : FloatWidth::kHalf;
        // Has its own loop in place of RenderChunk, which takes validity from the array alone,
        // while here a NaN must be marked invalid as well. Values are passed as double, so the
        // width goes along with them: a float 0.1 widened to double is 0.10000000149011612, and
        // the double no longer tells which type it came from.
        auto append_chunk = [&](const auto& a, auto value_of) {
          for (int64_t i = 0; i < a.length(); ++i) {
            // The 0.0 merely stands in for a null so that its slot is not read; valid is false for
            // that row and nothing is written.
            const double value = a.IsValid(i) ? value_of(a, i) : 0.0;
            const bool valid = a.IsValid(i) && !std::isnan(value);
            if (valid) AppendShortestFloat(value, width, &r->bytes);
            r->ends.push_back(r->bytes.size());
            r->valid.push_back(valid ? 1 : 0);
          }
        };
        auto plain = [](const auto& a, int64_t i) { return static_cast<double>(a.Value(i)); };
        if (id == arrow::Type::HALF_FLOAT) {
          append_chunk(static_cast<const arrow::HalfFloatArray&>(*chunk),
                       [](const arrow::HalfFloatArray& a, int64_t i) {
                         // A half-float array holds the raw 16 bits as an integer, so a plain cast
                         // would be wrong: the bits 0x3C00 mean 1.0, not 15360.
                         return arrow::util::Float16::FromBits(a.Value(i)).ToDouble();
                       });
        } else if (id == arrow::Type::FLOAT) {
          append_chunk(static_cast<const arrow::FloatArray&>(*chunk), plain);
        } else if (id == arrow::Type::DOUBLE) {
          append_chunk(static_cast<const arrow::DoubleArray&>(*chunk), plain);
        } else {
          return arrow::Status::Invalid("CSV text: not a float column");
        }
        break;
      }
      case Kind::kBool:
        RenderChunk<arrow::BooleanArray>(*chunk, r, [](const auto& a, int64_t i, std::string* out) {
          out->append(a.Value(i) ? "True" : "False");
        });
        break;
      case Kind::kDuration: {
        const int64_t unit_ns = plan.unit_ns;
        const bool days = plan.whole_days;
        RenderChunk<arrow::DurationArray>(
            *chunk, r, [unit_ns, days](const auto& a, int64_t i, std::string* out) {
              AppendDurationText(a.Value(i), unit_ns, days, out);
            });
        break;
      }
      case Kind::kTimestamp: {
        const int64_t unit_ns = plan.unit_ns;
        const bool dates = plan.whole_days;
        const int digits = plan.fraction_digits;
        if (plan.time_objects) {
          RenderChunk<arrow::TimestampArray>(
              *chunk, r, [unit_ns](const auto& a, int64_t i, std::string* out) {
                // In this mode each value picks its own number of digits, unlike the column-wide
                // digits below. Half a second gives ".500000", a whole second gives no fraction,
                // and only a part below a microsecond brings 9 digits.
                const int64_t fraction = SplitDays(a.Value(i), unit_ns).rest_ns % 1000000000;
                AppendTimestampText(a.Value(i), unit_ns, false,
                                    fraction % 1000 != 0 ? 9
                                    : fraction != 0      ? 6
                                                         : 0,
                                    out);
              });
          break;
        }
        RenderChunk<arrow::TimestampArray>(
            *chunk, r, [unit_ns, dates, digits](const auto& a, int64_t i, std::string* out) {
              AppendTimestampText(a.Value(i), unit_ns, dates, digits, out);
            });
        break;
      }
      case Kind::kZoned: {
        const int64_t unit_ns = plan.unit_ns;
        // A zone object means that the column still holds UTC times and the shift is done here.
        // Without one, ZonedPlan has already made the column local and the offsets come as a
        // separate array.
        if (plan.zone != nullptr) {
          // UTC times and the caller's offsets.
          const CsvZoneInUnit* zone = plan.zone.get();
          RenderChunk<arrow::TimestampArray>(
              *chunk, r, [unit_ns, zone](const auto& a, int64_t i, std::string* out) {
                const int64_t utc = a.Value(i);
                // The lookup takes the UTC value in the column's unit and returns nanoseconds. For
                // a column of seconds, value 0 and an offset of 3600000000000 give local 3600 and
                // offset_s 3600, written as 1970-01-01 01:00:00+01:00.
                int64_t offset_ns = zone->OffsetNs(utc);
                int64_t local = 0;
                // A local time beyond the range is written in UTC.
                if (__builtin_add_overflow(utc, offset_ns / unit_ns, &local)) {
                  local = utc;
                  offset_ns = 0;
                }
                const int64_t offset_s = offset_ns / 1000000000;
                AppendTimeObjectText(local, unit_ns, &offset_s, out);
              });
          break;
        }
        if (offsets == nullptr) return arrow::Status::Invalid("CSV text: no zone offsets");
        RenderChunk<arrow::TimestampArray>(
            *chunk, r, [unit_ns, offsets, r](const auto& a, int64_t i, std::string* out) {
              // RenderChunk pushes a row's end after this call, so the count of ends is the
              // current row's index over all chunks of the slice. The index i restarts with each
              // chunk and would read the wrong offset from the second chunk on.
              const int64_t row = static_cast<int64_t>(r->ends.size());
              // The stored offset is in the column's unit: 3600000 in a millisecond column, times
              // 1000000 and divided by 1000000000, is 3600 seconds.
              const int64_t offset_s = offsets->Value(row) * unit_ns / 1000000000;
              AppendTimeObjectText(a.Value(i), unit_ns, &offset_s, out);
            });
        break;
      }
      case Kind::kPeriod: {
        const PeriodFrequency frequency = plan.period;
        // The cast to Int64Array holds because PlanCsvText replaced the extension column by its
        // int64 storage.
        RenderChunk<arrow::Int64Array>(*chunk, r,
                                       [frequency](const auto& a, int64_t i, std::string* out) {
                                         AppendPeriodText(a.Value(i), frequency, out);
                                       });
        break;
      }
      case Kind::kText:
      case Kind::kOther: {
        auto text = [](const auto& a, int64_t i, std::string* out) {
          const auto view = a.GetView(i);
          out->append(view.data(), view.size());
        };
        // Two layouts are enough here, because PlanCsvText turns the other types of these kinds
        // into utf8 columns.
        if (id == arrow::Type::STRING) {
          RenderChunk<arrow::StringArray>(*chunk, r, text);
        } else if (id == arrow::Type::LARGE_STRING) {
          RenderChunk<arrow::LargeStringArray>(*chunk, r, text);
        } else {
          return arrow::Status::Invalid("CSV text: not a text column");
        }
        break;
      }
    }
  }
  return arrow::Status::OK();
}

// Python's text of a bytes value (its repr: b'a', b"it's", b'\x00'), which the
// library writes for a column of bytes.
void AppendBytesText(std::string_view bytes, std::string* out) {
  const bool single = bytes.find('\'') != std::string_view::npos;
  // Double quotes are used only when the bytes hold a single quote and no double quote, as in
  // b"it's". When both occur, the single quote stays the delimiter and the ones inside get a
  // backslash.
  const char quote = single && bytes.find('"') == std::string_view::npos ? '"' : '\'';
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('b');
  out->push_back(quote);
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xe9 is negative, and shifting it would index before
    // the start of kHex. As unsigned char it gives 14 and 9, written as \xe9.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (ch == '\t') {
      out->append("\\t");
    } else if (ch == '\n') {
      out->append("\\n");
    } else if (ch == '\r') {
      out->append("\\r");
    } else if (c < 0x20 || c >= 0x7f) {
      out->append("\\x");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xf]);
    } else {
      out->push_back(ch);
    }
  }
  out->push_back(quote);
}

// A column of bytes as the texts of its values (missing values stay missing).
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> BytesTexts(const arrow::ChunkedArray& column) {
  arrow::ArrayVector chunks;
  std::string text;
  for (const auto& chunk : column.chunks()) {
    const auto& a = static_cast<const ArrayType&>(*chunk);
    // One output chunk is built per input chunk, so rows keep their positions.
    arrow::StringBuilder builder(KernelMemoryPool());
    ARROW_RETURN_NOT_OK(builder.Reserve(a.length()));
    for (int64_t i = 0; i < a.length(); ++i) {
      if (a.IsNull(i)) {
        ARROW_RETURN_NOT_OK(builder.AppendNull());
        continue;
      }
      text.clear();
      AppendBytesText(a.GetView(i), &text);
      ARROW_RETURN_NOT_OK(builder.Append(text));
    }
    ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
    chunks.push_back(std::move(out));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8());
}

// The data-frame library's text of intervals ("(0, 1]", "[0.5, 1.5)") from
// its interval extension type (struct storage of "left" and "right"), whose
// serialized text names the closed side; integer and float bounds only.
constexpr std::string_view kIntervalExtensionName = "pandas.interval";

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> IntervalTexts(
    const arrow::ChunkedArray& column, const arrow::ExtensionType& type) {
  const std::string serialized = type.Serialize();
  // The side is searched for only from the "closed" key onward, so words in earlier keys are not
  // taken for it. With "left" the texts look like "[0, 1)". If the key or a known side is not
  // found, both ends are written as open.
  const size_t at = serialized.find("\"closed\"");
  const std::string_view closed =
      at == std::string::npos ? std::string_view() : std::string_view(serialized).substr(at);
  const bool left_closed = closed.find("\"left\"") != std::string_view::npos ||
                           closed.find("\"both\"") != std::string_view::npos;
  const bool right_closed = closed.find("\"right\"") != std::string_view::npos ||
                            closed.find("\"both\"") != std::string_view::npos;
  const auto& storage = static_cast<const arrow::StructType&>(*type.storage_type());
  for (const auto& field : storage.fields()) {
    const auto id = field->type()->id();
    // Exactly two numeric fields are accepted, since append_bound and the loop below read fields 0
    // and 1 as the bounds.
    if (storage.num_fields() != 2 || !(arrow::is_integer(id) || arrow::is_floating(id))) {
      return arrow::Status::NotImplemented("to_csv of columns of type ", type.ToString());
    }
  }
  // Half and single bounds are widened and written with double width. Integer bounds take the
  // default branch and use the text of Arrow's scalar.
  auto append_bound = [](const arrow::Array& bounds, int64_t i, std::string* out) {
    switch (bounds.type_id()) {
      case arrow::Type::HALF_FLOAT:
        AppendShortestFloat(arrow::util::Float16::FromBits(
                                static_cast<const arrow::HalfFloatArray&>(bounds).Value(i))
                                .ToDouble(),
                            FloatWidth::kDouble, out);
        return;
      case arrow::Type::FLOAT:
        AppendShortestFloat(static_cast<const arrow::FloatArray&>(bounds).Value(i),
                            FloatWidth::kDouble, out);
        return;
      case arrow::Type::DOUBLE:
        AppendShortestFloat(static_cast<const arrow::DoubleArray&>(bounds).Value(i),
                            FloatWidth::kDouble, out);
        return;
      default: {
        auto scalar = bounds.GetScalar(i);
        if (scalar.ok()) out->append((*scalar)->ToString());
        return;
      }
    }
  };
  arrow::ArrayVector chunks;
  std::string text;
  for (const auto& chunk : column.chunks()) {
    const auto& a = static_cast<const arrow::ExtensionArray&>(*chunk);
    const auto& bounds = static_cast<const arrow::StructArray&>(*a.storage());
    arrow::StringBuilder builder(KernelMemoryPool());
    ARROW_RETURN_NOT_OK(builder.Reserve(a.length()));
    for (int64_t i = 0; i < a.length(); ++i) {
      // A null in either bound makes the whole interval missing, even where the struct itself is
      // valid.
      if (a.IsNull(i) || bounds.field(0)->IsNull(i) || bounds.field(1)->IsNull(i)) {
        ARROW_RETURN_NOT_OK(builder.AppendNull());
        continue;
      }
      text.assign(left_closed ? "[" : "(");
      append_bound(*bounds.field(0), i, &text);
      text.append(", ");
      append_bound(*bounds.field(1), i, &text);
      text.append(right_closed ? "]" : ")");
      ARROW_RETURN_NOT_OK(builder.Append(text));
    }
    ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
    chunks.push_back(std::move(out));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8());
}

// The local times of a column with a zone and their offsets from UTC, from
// Arrow's time-zone database; false when the zone is not known there (the
// column is then spelt by Arrow).
bool ZonedPlan(const std::shared_ptr<arrow::ChunkedArray>& column, CsvColumnText* plan,
               std::shared_ptr<arrow::ChunkedArray>* local_times) {
  // The kernel returns timestamps without a zone that carry the local clock time. A failure means
  // that the zone could not be resolved, and returning false lets PlanCsvText go on to its last
  // branch.
  auto local = arrow::compute::CallFunction("local_timestamp", {arrow::Datum(column)});
  if (!local.ok()) return false;
  auto local_ints = arrow::compute::Cast(*local, arrow::int64());
  auto utc_ints = arrow::compute::Cast(arrow::Datum(column), arrow::int64());
  if (!local_ints.ok() || !utc_ints.ok()) return false;
  // Both sides are plain int64 counts in the same unit, so the difference is the offset in the
  // column's unit, one for each row.
  auto offsets = arrow::compute::CallFunction("subtract_checked", {*local_ints, *utc_ints});
  if (!offsets.ok()) return false;
  // The plan is filled in only after all steps that can fail, so a false return leaves it
  // untouched. PlanCsvText passes the same pointer as input and as local_times, so anything read
  // from column has to come before the final assignment.
  plan->kind = Kind::kZoned;
  plan->unit_ns = NanosPerUnit(static_cast<const arrow::TimestampType&>(*column->type()).unit());
  plan->zone_offsets = offsets->chunked_array();
  *local_times = local->chunked_array();
  return true;
}

}  // namespace

// Finds the last transition at or before value, with transitions sorted upward and paired by index
// with offsets_ns. With transitions 100 and 200, value 150 gets the first offset and value 200 the
// second, because upper_bound steps past equal entries. The value is in the zone's unit, the
// result in nanoseconds.
int64_t CsvZoneInUnit::OffsetNs(int64_t value) const {
  if (offsets_ns.empty()) return 0;
  const auto after = std::upper_bound(transitions.begin(), transitions.end(), value);
  // Before the first transition: the last offset, as the library reads it.
  if (after == transitions.begin()) return offsets_ns.back();
  return offsets_ns[static_cast<size_t>(after - transitions.begin()) - 1];
}

// Days are floored, so a negative duration reads as a negative day count plus a clock time. With
// one-second units, -1 gives "-1 days +23:59:59". A value of 1500 in milliseconds gives "0 days
// 00:00:01.500000". The caller passes whole_days only if no row would lose a time of day by it.
void AppendDurationText(int64_t value, int64_t unit_ns, bool whole_days, std::string* out) {
  const DaySplit split = SplitDays(value, unit_ns);
  AppendInteger(split.days, out);
  out->append(" days");
  if (whole_days) return;
  out->push_back(' ');
  if (value < 0) out->push_back('+');
  AppendClock(split.rest_ns, out);
  const int64_t fraction = split.rest_ns % 1000000000;
  AppendFraction(fraction, fraction % 1000 != 0 ? 9 : fraction != 0 ? 6 : 0, out);
}

namespace {

// Padding separates the two spellings of years below 1000: the year 999 is "0999" in the text of a
// time object and "999" in a plain column.
void AppendDate(int64_t days, bool padded, std::string* out) {
  const CivilDate date = CivilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof(buf), padded ? "%04lld-%02d-%02d" : "%lld-%02d-%02d",
                static_cast<long long>(date.year), static_cast<int>(date.month),
                static_cast<int>(date.day));
  out->append(buf);
}

}  // namespace

// Takes the precision from the caller, so that the rows of a column share one width. With 3
// digits, 1500 milliseconds is "1970-01-01 00:00:01.500", and a whole second in that column still
// ends in ".000".
void AppendTimestampText(int64_t value, int64_t unit_ns, bool dates_only, int fraction_digits,
                         std::string* out) {
  const DaySplit split = SplitDays(value, unit_ns);
  AppendDate(split.days, /*padded=*/false, out);
  if (dates_only) return;
  out->push_back(' ');
  AppendClock(split.rest_ns, out);
  AppendFraction(split.rest_ns % 1000000000, fraction_digits, out);
}

// Expects a value already shifted to local time; the offset is only printed and never added. The
// fraction is chosen per value with 0, 6 or 9 digits. A null offset_s leaves the zone out.
void AppendTimeObjectText(int64_t local, int64_t unit_ns, const int64_t* offset_s,
                          std::string* out) {
  const DaySplit split = SplitDays(local, unit_ns);
  AppendDate(split.days, /*padded=*/true, out);
  out->push_back(' ');
  AppendClock(split.rest_ns, out);
  const int64_t fraction = split.rest_ns % 1000000000;
  AppendFraction(fraction, fraction % 1000 != 0 ? 9 : fraction != 0 ? 6 : 0, out);
  if (offset_s == nullptr) return;
  const int64_t offset = *offset_s;
  out->push_back(offset < 0 ? '-' : '+');
  // The sign is written first and the parts are taken from the absolute value, since dividing a
  // negative offset would put a minus on each part. An offset of -12600 becomes "-03:30".
  const int64_t a = offset < 0 ? -offset : offset;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d", static_cast<int>(a / 3600),
                static_cast<int>(a / 60 % 60));
  out->append(buf);
  // Seconds are added only when the offset has some: 1172 seconds is "+00:19:32".
  if (a % 60 != 0) {
    std::snprintf(buf, sizeof(buf), ":%02d", static_cast<int>(a % 60));
    out->append(buf);
  }
}

namespace {

// The caller's zone of a column, in the column's unit; null when the caller
// gave none for that name.
std::shared_ptr<const CsvZoneInUnit> CallerZone(const arrow::TimestampType& type,
                                                const WriteCSVOptions& options) {
  const auto found = options.time_zones.find(type.timezone());
  if (found == options.time_zones.end()) return nullptr;
  const CsvTimeZone& given = found->second;
  auto zone = std::make_shared<CsvZoneInUnit>();
  zone->unit_ns = NanosPerUnit(type.unit());
  // Entries are used in pairs, and surplus ones in the longer list are ignored. If no pair is
  // left, OffsetNs returns 0 and the column is written as UTC.
  const size_t n = std::min(given.transitions_ns.size(), given.offsets_ns.size());
  for (size_t i = 0; i < n; ++i) {
    // Floored to the unit, as the library converts its tables.
    int64_t t = given.transitions_ns[i] / zone->unit_ns;
    // Division alone rounds toward zero, which would move transitions before 1970 later. With
    // microsecond units, -1 ns divides to 0 and is then lowered to -1.
    if (given.transitions_ns[i] % zone->unit_ns < 0) --t;
    zone->transitions.push_back(t);
    zone->offsets_ns.push_back(given.offsets_ns[i]);
  }
  return zone;
}

// A zone named by its fixed offset ("+01:00", "-0330", "+05"), which
// Arrow's time-zone database does not take.
std::shared_ptr<const CsvZoneInUnit> FixedZone(const arrow::TimestampType& type) {
  const std::string& name = type.timezone();
  if (name.size() < 3 || (name[0] != '+' && name[0] != '-')) return nullptr;
  std::string digits;
  for (size_t i = 1; i < name.size(); ++i) {
    // A colon is accepted only between hours and minutes, at index 3. Other characters that are
    // not digits reject the name, so region names go on to Arrow's database and stoi below sees
    // digits only.
    if (name[i] == ':' && i == 3) continue;
    if (name[i] < '0' || name[i] > '9') return nullptr;
    digits.push_back(name[i]);
  }
  if (digits.size() != 2 && digits.size() != 4) return nullptr;
  const int64_t hours = std::stoi(digits.substr(0, 2));
  const int64_t minutes = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
  if (hours > 23 || minutes > 59) return nullptr;
  auto zone = std::make_shared<CsvZoneInUnit>();
  zone->unit_ns = NanosPerUnit(type.unit());
  // A single transition at the smallest int64 lies at or before each value, so OffsetNs returns
  // the one fixed offset throughout. "-0330" gives 3 hours and 30 minutes, or -12600 seconds,
  // stored in nanoseconds.
  zone->transitions.push_back(std::numeric_limits<int64_t>::min());
  zone->offsets_ns.push_back((name[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60) *
                             1000000000);
  return zone;
}

}  // namespace

// Decides for each column how it is spelt and puts the column that RenderColumn will read into
// columns, decoded or converted where necessary. Plan and columns share the table's column order
// and must be passed on together. Whole columns are scanned here, so rows written later in
// separate ranges get the same precision. On an error columns may be partly filled.
arrow::Result<std::vector<CsvColumnText>> PlanCsvText(
    const arrow::Table& table, const WriteCSVOptions& options,
    std::vector<std::shared_ptr<arrow::ChunkedArray>>* columns) {
  std::vector<CsvColumnText> plan;
  columns->clear();
  for (int c = 0; c < table.num_columns(); ++c) {
    std::shared_ptr<arrow::ChunkedArray> column = table.column(c);
    CsvColumnText p;
    p.floats_as_double = options.floats_as_double;
    bool categorical = false;
    if (column->type()->id() == arrow::Type::DICTIONARY) {
      const auto& dict = static_cast<const arrow::DictionaryType&>(*column->type());
      // Replaces the codes with their values, so the type tests below see the value type. The
      // categorical flag keeps the origin, which still changes how durations and times are
      // written.
      ARROW_ASSIGN_OR_RAISE(auto dense, arrow::compute::Cast(column, dict.value_type()));
      column = dense.chunked_array();
      // The library writes the categories of a categorical as objects:
      // narrow floats as the float64 they widen to.
      p.floats_as_double = true;
      categorical = true;
    }
    // Depends on the type and the missing-value text alone, so the error is raised even if the
    // column has no missing value.
    if (categorical && column->type()->id() == arrow::Type::TIMESTAMP &&
        !static_cast<const arrow::TimestampType&>(*column->type()).timezone().empty() &&
        !ReadsAsMissingTime(options.write_options.null_string)) {
      // The library fills a categorical's missing zoned times with the text
      // and refuses one that is not a time.
      return TypeError("value should be a 'Timestamp' or 'NaT'. Got 'str' instead.");
    }
    const auto& metadata = table.schema()->field(c)->metadata();
    p.bare_header = metadata != nullptr && metadata->Contains(kCsvBareHeaderKey);
    const arrow::Type::type id = column->type()->id();
    const auto* extension = id == arrow::Type::EXTENSION
                                ? static_cast<const arrow::ExtensionType*>(column->type().get())
                                : nullptr;
    // Numbers and booleans are left bare under Needed, as the library's
    // writer leaves them under its non-numeric quoting.
    p.number = arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL ||
               arrow::is_decimal(id);
    // The order of the branches matters for timestamps. Those without a zone come first, then a
    // zone given by the caller, then a fixed offset, then Arrow's database. What none of them
    // takes falls through to the cast to text.
    if (arrow::is_signed_integer(id)) {
      p.kind = Kind::kSigned;
    } else if (arrow::is_unsigned_integer(id)) {
      p.kind = Kind::kUnsigned;
    } else if (id == arrow::Type::HALF_FLOAT) {
      p.kind = Kind::kHalf;
    } else if (id == arrow::Type::FLOAT) {
      p.kind = Kind::kFloat;
    } else if (id == arrow::Type::DOUBLE) {
      p.kind = Kind::kDouble;
    } else if (id == arrow::Type::BOOL) {
      p.kind = Kind::kBool;
    } else if (id == arrow::Type::DURATION) {
      p.kind = Kind::kDuration;
      p.unit_ns = NanosPerUnit(static_cast<const arrow::DurationType&>(*column->type()).unit());
      // The library writes a categorical's durations as its Timedelta
      // objects, times of day included.
      p.whole_days = !categorical && WholeDays(*column, p.unit_ns);
    } else if (id == arrow::Type::TIMESTAMP &&
               static_cast<const arrow::TimestampType&>(*column->type()).timezone().empty()) {
      p.kind = Kind::kTimestamp;
      p.unit_ns = NanosPerUnit(static_cast<const arrow::TimestampType&>(*column->type()).unit());
      // Whether the column is written as dates, and with how many fraction digits, is settled over
      // all its rows: one time off midnight gives each row a clock.
      TimeParts(*column, p.unit_ns, &p.whole_days, &p.fraction_digits);
      // A categorical's times are written as Timestamp objects when the
      // missing-value text is not one that the library reads as a time.
      if (categorical && !ReadsAsMissingTime(options.write_options.null_string)) {
        p.time_objects = true;
        p.whole_days = false;
      }
    } else if (id == arrow::Type::TIMESTAMP &&
               (p.zone = CallerZone(static_cast<const arrow::TimestampType&>(*column->type()),
                                    options)) != nullptr) {
      p.kind = Kind::kZoned;
      p.unit_ns = p.zone->unit_ns;
    } else if (id == arrow::Type::TIMESTAMP &&
               (p.zone = FixedZone(static_cast<const arrow::TimestampType&>(*column->type()))) !=
                   nullptr) {
      p.kind = Kind::kZoned;
      p.unit_ns = p.zone->unit_ns;
    } else if (id == arrow::Type::TIMESTAMP && ZonedPlan(column, &p, &column)) {
      // local times and offsets set
    } else if (extension != nullptr && extension->extension_name() == kPeriodExtensionName &&
               extension->storage_type()->id() == arrow::Type::INT64) {
      p.kind = Kind::kPeriod;
      ARROW_ASSIGN_OR_RAISE(p.period, PeriodFrequencyOfType(extension->Serialize()));
      arrow::ArrayVector ordinals;
      // Only the integer storage is kept, as the frequency now sits in the plan and RenderColumn
      // reads plain int64 values.
      for (const auto& chunk : column->chunks()) {
        ordinals.push_back(static_cast<const arrow::ExtensionArray&>(*chunk).storage());
      }
      column = std::make_shared<arrow::ChunkedArray>(std::move(ordinals), arrow::int64());
    } else if (extension != nullptr && extension->extension_name() == kIntervalExtensionName &&
               extension->storage_type()->id() == arrow::Type::STRUCT) {
      p.kind = Kind::kText;
      p.text_quoting = true;
      ARROW_ASSIGN_OR_RAISE(column, IntervalTexts(*column, *extension));
    } else if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
      p.kind = Kind::kText;
      p.text_quoting = true;
    } else if (id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY) {
      p.kind = Kind::kText;
      p.text_quoting = true;
      ARROW_ASSIGN_OR_RAISE(column, id == arrow::Type::BINARY
                                        ? BytesTexts<arrow::BinaryArray>(*column)
                                        : BytesTexts<arrow::LargeBinaryArray>(*column));
    } else {
      // Any other type as Arrow's writer spells it: its cast to text.
      p.kind = Kind::kOther;
      // Decides what happens under style None to a text with structural characters: it is refused
      // for text types and quoted for the others.
      p.text_quoting = IsTextType(id);
      ARROW_ASSIGN_OR_RAISE(auto text, arrow::compute::Cast(column, arrow::utf8()));
      column = text.chunked_array();
    }
    plan.push_back(p);
    columns->push_back(std::move(column));
  }
  return plan;
}

// Writes the optional header and the rows from offset to offset + length to the end of out. Each
// column is first rendered in full by RenderColumn, then the fields are joined row by row and
// quoted. Names, columns and plan must match by index, and the row range must lie within the
// columns, because the row loop reads one rendered end for each of the length rows.
arrow::Status AppendCsvText(const std::vector<std::string>& names,
                            const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                            const std::vector<CsvColumnText>& plan, int64_t offset, int64_t length,
                            bool header, const arrow::csv::WriteOptions& options, std::string* out,
                            WriteCSVOptions::PandasQuoting pandas_quoting,
                            std::string_view delimiter_text) {
  using Style = arrow::csv::QuotingStyle;
  using Pandas = WriteCSVOptions::PandasQuoting;
  const Style style = options.quoting_style;
  const std::string_view delimiter =
      delimiter_text.empty() ? std::string_view(&options.delimiter, 1) : delimiter_text;
  const size_t k = columns.size();
  // A row of one field whose text is empty would read back as a blank line.
  auto lone_empty = [&](std::string_view text) { return k == 1 && text.empty(); };
  // The library's own quoting modes apply only with style None. Under the other styles
  // pandas_quoting is ignored and the rules of Arrow's styles hold.
  const Pandas own = style == Style::None ? pandas_quoting : Pandas::kStyle;
  // One field under the library's own minimal or no-quoting style.
  auto append_own = [&](std::string_view text) -> arrow::Status {
    // Minimal quoting quotes what needs it, while the remaining mode never quotes and returns an
    // error instead. A lone empty field is therefore written as "" in the first and refused in the
    // second.
    if (own == Pandas::kMinimal) {
      if (lone_empty(text) || NeedsMinimalQuotes(text, delimiter)) {
        AppendQuoted(text, out);
      } else {
        out->append(text.data(), text.size());
      }
      return arrow::Status::OK();
    }
    if (lone_empty(text)) {
      return arrow::Status::Invalid(exception_names::kCsvError,
                                    "single empty field record must be quoted");
    }
    if (NeedsEscape(text, delimiter)) {
      return arrow::Status::Invalid(exception_names::kCsvError,
                                    "need to escape, but no escapechar set");
    }
    out->append(text.data(), text.size());
    return arrow::Status::OK();
  };
  if (header) {
    for (size_t c = 0; c < k; ++c) {
      if (c > 0) out->append(delimiter.data(), delimiter.size());
      const std::string& name = names[c];
      if (own != Pandas::kStyle) {
        ARROW_RETURN_NOT_OK(append_own(name));
        continue;
      }
      // The bare mark counts under Needed only. AllValid quotes each name regardless, and None
      // does not quote names by default anyway.
      const bool bare = style == Style::Needed && plan[c].bare_header;
      // Names are quoted unless the style is None or the name is marked bare. A bare name is still
      // quoted if it holds structural characters, so only style None can reach the refusal below.
      if ((style != Style::None && !bare) || lone_empty(name) ||
          (bare && NeedsQuotes(name, delimiter))) {
        AppendQuoted(name, out);
      } else if (NeedsQuotes(name, delimiter)) {
        return Refused(name);
      } else {
        out->append(name);
      }
    }
    out->append(options.eol);
  }
  if (k == 0) {
    // Rows without fields: one line end each.
    for (int64_t i = 0; i < length; ++i) out->append(options.eol);
    return arrow::Status::OK();
  }
  // The rendered texts of the whole row range are held in memory at once, so the length passed in
  // bounds the memory used.
  std::vector<Rendered> rendered(k);
  for (size_t c = 0; c < k; ++c) {
    std::shared_ptr<arrow::Array> offsets;
    if (plan[c].zone_offsets != nullptr) {
      // Offsets are cut to the same rows as the column and joined into one array, because their
      // chunks need not match the column's and RenderColumn looks them up by row within the slice.
      const auto pieces = plan[c].zone_offsets->Slice(offset, length)->chunks();
      if (pieces.empty()) {
        // Concatenate needs at least one array, so a slice without chunks gets an empty one. That
        // keeps the pointer non-null, which RenderColumn requires for a zoned column without a
        // zone object.
        ARROW_ASSIGN_OR_RAISE(offsets, arrow::MakeEmptyArray(arrow::int64()));
      } else {
        ARROW_ASSIGN_OR_RAISE(offsets, arrow::Concatenate(pieces));
      }
    }
    ARROW_RETURN_NOT_OK(RenderColumn(*columns[c]->Slice(offset, length), plan[c],
                                     static_cast<const arrow::Int64Array*>(offsets.get()),
                                     &rendered[c]));
  }
  // At least 1, as a batch of 0 would make the remainder in the row loop a division by zero.
  const int64_t batch = std::max<int32_t>(1, options.batch_size);
  size_t batch_start = out->size();
  for (int64_t i = 0; i < length; ++i) {
    // Marks where the current batch begins in out, for the cut on a refused value. With a batch
    // size of 2 and a refusal in row 3, the mark was set at row 2, so the header and rows 0 and 1
    // stay and the rest is removed.
    if (i % batch == 0) batch_start = out->size();
    for (size_t c = 0; c < k; ++c) {
      if (c > 0) out->append(delimiter.data(), delimiter.size());
      const Rendered& r = rendered[c];
      // Ends are running totals over the column's bytes, so a row starts where the one before it
      // ended, and a null row yields an empty view.
      const size_t begin = i == 0 ? 0 : r.ends[static_cast<size_t>(i - 1)];
      const std::string_view text(r.bytes.data() + begin, r.ends[static_cast<size_t>(i)] - begin);
      if (own != Pandas::kStyle) {
        // The missing-value text goes through the same checks as a value, so under no-quoting a
        // null text that holds the separator is refused too.
        ARROW_RETURN_NOT_OK(append_own(
            r.valid[static_cast<size_t>(i)] ? text : std::string_view(options.null_string)));
        continue;
      }
      if (!r.valid[static_cast<size_t>(i)]) {
        // The missing-value text is a text: quoted under Needed too.
        const std::string& null_text = options.null_string;
        if (style != Style::None || lone_empty(null_text) || NeedsQuotes(null_text, delimiter)) {
          AppendQuoted(null_text, out);
        } else {
          out->append(null_text);
        }
        continue;
      }
      const bool quote_text = plan[c].text_quoting;
      // Under Needed, all but numbers and booleans are quoted without looking at the text, so
      // dates and durations are quoted too. A sole empty field is quoted in each style to avoid a
      // blank line.
      if (style == Style::AllValid || (style == Style::Needed && !plan[c].number) ||
          lone_empty(text)) {
        AppendQuoted(text, out);
      } else if (NeedsQuotes(text, delimiter)) {
        // Numbers under Needed and unquoted values under None get here. With ':' as the separator,
        // a time such as 12:30:00 is quoted even under None, because its column does not have
        // text_quoting; a string holding ':' is refused. A number 1.5 with '.' as the separator is
        // quoted as well.
        if (style == Style::None && quote_text) {
          out->resize(batch_start);
          return Refused(text);
        }
        AppendQuoted(text, out);
      } else {
        out->append(text.data(), text.size());
      }
    }
    out->append(options.eol);
  }
  return arrow::Status::OK();
}

}  // namespace internal
}  // namespace zelk
