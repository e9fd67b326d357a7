// The strict datetime parser (see datetime_parse.h).
#include "vondrel/backends/zelk/convert/datetime_parse.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include "zelk/parallel.h"

namespace zelkbe {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the last months of the year before, which puts a leap day at the
  // end of the shifted year.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March, which is 0; 1 January is (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and `doe` is 135,080, so 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + doe - 719468;
}

// Expects `m` from 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// Reads exactly `count` digits, with no sign or space allowed. On failure neither the position nor
// the value has changed.
bool Digits(std::string_view text, size_t* pos, int count, int* value) {
  if (*pos + count > text.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += count;
  *value = v;
  return true;
}

}  // namespace

// Literals become tokens with directive 0, "%%" among them. "%T" gives none here, although
// FixedDatetimeFormat accepts it.
std::optional<StrictDatetimeFormat> StrictDatetimeFormat::Compile(const std::string& format) {
  StrictDatetimeFormat out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.tokens_.push_back({0, format[i]});
      continue;
    }
    if (i + 1 >= format.size()) return std::nullopt;
    const char d = format[++i];
    switch (d) {
      case '%':
        out.tokens_.push_back({0, '%'});
        break;
      case 'Y':
      case 'm':
      case 'd':
      case 'H':
      case 'M':
      case 'S':
      case 'f':
        out.tokens_.push_back({d, 0});
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Walks the tokens with one cursor over the text, then checks what no single field can decide:
// leftover text, the length of the month and the nanosecond range. `*nanos` is written for kTime
// alone.
StrictDatetimeFormat::Outcome StrictDatetimeFormat::Read(std::string_view text,
                                                         int64_t* nanos) const {
  constexpr Outcome kRefused = Outcome::kRefused;
  // pandas reads an empty text as missing, whatever the format (an empty one
  // too): it is left to pandas.
  if (text.empty()) return kRefused;
  // Fields the format leaves out keep these values, so "10:30" under "%H:%M" is 1900-01-01
  // 10:30:00.
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;
  size_t pos = 0;
  for (const Token& token : tokens_) {
    switch (token.directive) {
      case 0:
        if (pos >= text.size() || text[pos] != token.literal) return kRefused;
        ++pos;
        break;
      case 'Y':
        if (!Digits(text, &pos, 4, &year)) return kRefused;
        break;
      case 'm':
        // The range must hold before DaysInMonth uses the month as an index.
        if (!Digits(text, &pos, 2, &month) || month < 1 || month > 12) return kRefused;
        break;
      case 'd':
        // A first bound only, since under "%d/%m/%Y" the month and year are not yet known; the
        // month's real length is checked after the loop.
        if (!Digits(text, &pos, 2, &day) || day < 1 || day > 31) return kRefused;
        break;
      case 'H':
        if (!Digits(text, &pos, 2, &hour) || hour > 23) return kRefused;
        break;
      case 'M':
        if (!Digits(text, &pos, 2, &minute) || minute > 59) return kRefused;
        break;
      case 'S':
        if (!Digits(text, &pos, 2, &second) || second > 59) return kRefused;
        break;
      case 'f': {
        int n = 0;
        fraction = 0;
        while (pos < text.size() && n < 9 && text[pos] >= '0' && text[pos] <= '9') {
          fraction = fraction * 10 + (text[pos++] - '0');
          ++n;
        }
        if (n == 0) return kRefused;
        // Scales the digits to nanoseconds: "5" becomes 500,000,000. The loop above stops at nine
        // digits, so a tenth is left for the next token or the final length check to meet.
        for (; n < 9; ++n) fraction *= 10;
        break;
      }
    }
  }
  if (pos != text.size()) return kRefused;
  if (day > DaysInMonth(year, month)) return kRefused;
  const int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Before 1970 the fraction is added to a second below the range's
  // first whole second: the sum is taken from the next second down.
  const int64_t whole = seconds < 0 && fraction > 0 ? seconds + 1 : seconds;
  // For 1969-12-31 23:59:59.25, `seconds` is -1 and `whole` is 0, so the part is 250,000,000 -
  // 1,000,000,000 = -750,000,000. Near the lower limit this matters: -9,223,372,037 seconds
  // overflow when multiplied, though with a large enough fraction the time itself fits.
  const int64_t part = whole != seconds ? fraction - kNanosPerSecond : fraction;
  int64_t value;
  // Both builtins return true on overflow. A date in 2300 ends here, as int64 nanoseconds reach
  // only into 2262.
  if (__builtin_mul_overflow(whole, kNanosPerSecond, &value) ||
      __builtin_add_overflow(value, part, &value)) {
    return Outcome::kOutOfRange;
  }
  // The smallest int64 is pandas' NaT, never a time.
  if (value == INT64_MIN) return kRefused;
  *nanos = value;
  return Outcome::kTime;
}

namespace {

// Works on one slice of one chunk, with positions relative to that chunk. A null text is marked
// invalid but not listed as refused, which keeps the two apart for the caller.
template <typename ArrayType>
void ParseSlice(const ArrayType& text, const StrictDatetimeFormat& format, int64_t begin,
                int64_t end, int64_t* values, uint8_t* valid, std::vector<int64_t>* refused) {
  for (int64_t i = begin; i < end; ++i) {
    int64_t v = 0;
    bool ok = false;
    if (text.IsValid(i)) {
      ok = format.Parse(text.GetView(i), &v);
      if (!ok) refused->push_back(i);
    }
    // Null and refused slots get 0, so the values buffer holds no uninitialised memory.
    values[i] = ok ? v : 0;
    arrow::bit_util::SetBitTo(valid, i, ok);
  }
}

}  // namespace

// Each task fills its own range of the shared buffers and its own list of refusals; the lists are
// joined and shifted to column positions once all tasks are done.
arrow::Result<StrictParseResult> ParseDatetimeStrict(
    const std::shared_ptr<arrow::ChunkedArray>& text, const StrictDatetimeFormat& format,
    bool parallel) {
  const auto type_id = text->type()->id();
  if (type_id != arrow::Type::STRING && type_id != arrow::Type::LARGE_STRING) {
    return arrow::Status::TypeError("strict datetime parse of ", text->type()->ToString());
  }
  // Slices of whole bytes of the validity bitmap, so that no two tasks write
  // one byte.
  const int64_t parts = parallel ? zelk::internal::GetPoolCapacity() : 1;
  struct Slice {
    int chunk;
    int64_t begin, end;
  };
  std::vector<Slice> slices;
  const int num_chunks = text->num_chunks();
  std::vector<std::shared_ptr<arrow::Buffer>> values(num_chunks), valid(num_chunks);
  for (int c = 0; c < num_chunks; ++c) {
    const int64_t n = text->chunk(c)->length();
    ARROW_ASSIGN_OR_RAISE(values[c], arrow::AllocateBuffer(n * sizeof(int64_t)));
    ARROW_ASSIGN_OR_RAISE(valid[c], arrow::AllocateBitmap(n));
    // SetBitTo keeps the other bits of the byte it changes, so the bytes need a known start. Bits
    // past the last row stay zero.
    if (n > 0) std::memset(valid[c]->mutable_data(), 0, valid[c]->size());
    int64_t step = zelk::internal::SliceLength(n, parts);
    // Rounds up to a multiple of 64 rows, for instance 5000 to 5056. The minimum of 4096 is such a
    // multiple too, so either choice starts slices on a byte boundary.
    step = std::max<int64_t>(4096, (step + 63) / 64 * 64);
    for (int64_t b = 0; b < n; b += step) slices.push_back({c, b, std::min(n, b + step)});
  }
  // One list per slice lets the tasks record refusals without a lock.
  std::vector<std::vector<int64_t>> refused(slices.size());
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(
      parallel && slices.size() > 1, static_cast<int64_t>(slices.size()), [&](int64_t s) {
        const Slice& slice = slices[s];
        const auto& chunk = text->chunk(slice.chunk);
        auto* out = reinterpret_cast<int64_t*>(values[slice.chunk]->mutable_data());
        uint8_t* bits = valid[slice.chunk]->mutable_data();
        if (type_id == arrow::Type::STRING) {
          ParseSlice(static_cast<const arrow::StringArray&>(*chunk), format, slice.begin, slice.end,
                     out, bits, &refused[s]);
        } else {
          ParseSlice(static_cast<const arrow::LargeStringArray&>(*chunk), format, slice.begin,
                     slice.end, out, bits, &refused[s]);
        }
        return arrow::Status::OK();
      }));
  StrictParseResult result;
  std::vector<int64_t> offsets(num_chunks, 0);
  // The column position where each chunk starts: lengths 10, 20 and 5 give 0, 10 and 30.
  for (int c = 1; c < num_chunks; ++c) offsets[c] = offsets[c - 1] + text->chunk(c - 1)->length();
  // Slices were made in order of chunk and row, so joining their lists in that order keeps the
  // positions ascending without a sort.
  for (size_t s = 0; s < slices.size(); ++s) {
    for (int64_t i : refused[s]) result.refused.push_back(offsets[slices[s].chunk] + i);
  }
  arrow::ArrayVector chunks;
  const auto type = arrow::timestamp(arrow::TimeUnit::NANO);
  for (int c = 0; c < num_chunks; ++c) {
    const int64_t n = text->chunk(c)->length();
    chunks.push_back(std::make_shared<arrow::TimestampArray>(type, n, values[c], valid[c]));
  }
  ARROW_ASSIGN_OR_RAISE(result.values, arrow::ChunkedArray::Make(std::move(chunks), type));
  return result;
}

}  // namespace zelkbe
