// The fixed-width datetime formatter (see datetime_format.h).
#include "vondrel/backends/zelk/convert/datetime_format.h"

#include <algorithm>
#include <cstring>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/text/civil_time.h"
#include "zelk/parallel.h"

namespace zelkbe {

namespace {

// This is 86,400,000,000,000, well inside int64. Divided by the nanoseconds of a column's unit it
// gives the units in a day.
constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;

// Fills from the last place backwards, so unused leading places become zeros: 7 in two digits is
// "07". It expects a value from 0 up that fits in `digits` places, and writes no terminator.
void Put(int64_t value, int digits, char* out) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

// Turns the format into the token string that Write replays for each value, and adds up the width
// on the way. "%Y-%m" becomes 'Y', '\0', '-', 'm' with width 4 + 1 + 2 = 7.
std::optional<FixedDatetimeFormat> FixedDatetimeFormat::Compile(const std::string& format) {
  FixedDatetimeFormat out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      // The zero byte marks the next byte as literal. Without it a plain 'Y' in the format would
      // be printed as the year.
      out.tokens_ += '\0';
      out.tokens_ += format[i];
      out.width_ += 1;
      continue;
    }
    // A '%' that ends the format has no directive letter after it to read.
    if (i + 1 >= format.size()) return std::nullopt;
    const char d = format[++i];
    switch (d) {
      case '%':
        out.tokens_ += '\0';
        out.tokens_ += '%';
        out.width_ += 1;
        break;
      case 'Y':
        out.tokens_ += d;
        out.width_ += 4;
        break;
      case 'm':
      case 'd':
      case 'H':
      case 'M':
      case 'S':
        out.tokens_ += d;
        out.width_ += 2;
        break;
      case 'f':
        out.tokens_ += d;
        out.width_ += 6;
        break;
      case 'T':
        // Eight bytes: three two-digit fields and the two colons that Write puts between them.
        out.tokens_ += d;
        out.width_ += 8;
        break;
      default:
        // Names of months or zones differ in length, and the offsets in FormatDatetimeFixed rest
        // on one width for every value, so such a format is left to the caller.
        return std::nullopt;
    }
  }
  return out;
}

// Expects `nanos_of_day` from 0 up to, but not including, one day; the caller floors negative
// times first. The cases here must advance `out` by the same amounts that Compile added to the
// width, or neighbouring values would overlap.
void FixedDatetimeFormat::Write(int64_t days, int64_t nanos_of_day, char* out) const {
  const zelk::CivilDate date = zelk::CivilFromDays(days);
  const int64_t year = date.year;
  const int month = static_cast<int>(date.month);
  const int day = static_cast<int>(date.day);
  const int64_t seconds = nanos_of_day / 1000000000;
  const int hour = static_cast<int>(seconds / 3600);
  // For 45,296 seconds the hour is 12, the minute is 754 % 60 = 34 and the second is 56.
  const int minute = static_cast<int>(seconds / 60 % 60);
  const int second = static_cast<int>(seconds % 60);
  for (size_t i = 0; i < tokens_.size(); ++i) {
    switch (tokens_[i]) {
      // The extra step of `i` consumes the literal's own byte, so the loop does not take it for a
      // directive.
      case '\0':
        *out++ = tokens_[++i];
        break;
      case 'Y':
        Put(year, 4, out);
        out += 4;
        break;
      case 'm':
        Put(month, 2, out);
        out += 2;
        break;
      case 'd':
        Put(day, 2, out);
        out += 2;
        break;
      case 'H':
        Put(hour, 2, out);
        out += 2;
        break;
      case 'M':
        Put(minute, 2, out);
        out += 2;
        break;
      case 'S':
        Put(second, 2, out);
        out += 2;
        break;
      case 'f':
        // Division cuts rather than rounds: 1,234,567,891 nanoseconds leave 234,567,891 within the
        // second and print as "234567".
        Put(nanos_of_day % 1000000000 / 1000, 6, out);
        out += 6;
        break;
      case 'T':
        Put(hour, 2, out);
        out[2] = ':';
        Put(minute, 2, out + 3);
        out[5] = ':';
        Put(second, 2, out + 6);
        out += 8;
        break;
    }
  }
}

// Gives one text chunk per input chunk. Because every value has the same width, each slice can
// work out where its text starts without waiting for the slices before it, and the tasks write to
// separate ranges of shared buffers.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FormatDatetimeFixed(
    const std::shared_ptr<arrow::ChunkedArray>& times, const FixedDatetimeFormat& format,
    bool parallel) {
  if (times->type()->id() != arrow::Type::TIMESTAMP) {
    return arrow::Status::TypeError("fixed datetime format of ", times->type()->ToString());
  }
  const auto& type = static_cast<const arrow::TimestampType&>(*times->type());
  const int64_t per_unit = zelk::NanosPerUnit(type.unit());
  // For a column in milliseconds this is 86,400,000.
  const int64_t units_per_day = kNanosPerDay / per_unit;
  const int width = format.width();
  const int64_t parts = parallel ? zelk::internal::GetPoolCapacity() : 1;
  struct Slice {
    int chunk;
    int64_t begin, end;
  };
  std::vector<Slice> slices;
  const int num_chunks = times->num_chunks();
  std::vector<std::shared_ptr<arrow::Buffer>> offsets(num_chunks), data(num_chunks);
  for (int c = 0; c < num_chunks; ++c) {
    const int64_t n = times->chunk(c)->length();
    // Offsets of a utf8 array are 32-bit. The bound counts null rows as if they had text; at width
    // 19 it allows 113,025,455 rows in a chunk.
    if (n * static_cast<int64_t>(width) > INT32_MAX) {
      return arrow::Status::CapacityError("strftime: a chunk's text exceeds 2 GiB");
    }
    ARROW_ASSIGN_OR_RAISE(offsets[c], arrow::AllocateBuffer((n + 1) * sizeof(int32_t)));
    ARROW_ASSIGN_OR_RAISE(data[c], arrow::AllocateBuffer(n * width));
    // Slices hold at least 4096 rows, save the last of a chunk, so small chunks are not split into
    // tiny tasks.
    int64_t step = std::max<int64_t>(4096, zelk::internal::SliceLength(n, parts));
    for (int64_t b = 0; b < n; b += step) slices.push_back({c, b, std::min(n, b + step)});
    // An empty chunk gets no slice, so no task would write its single offset.
    if (n == 0) reinterpret_cast<int32_t*>(offsets[c]->mutable_data())[0] = 0;
  }
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(
      parallel && slices.size() > 1, static_cast<int64_t>(slices.size()), [&](int64_t s) {
        const Slice& slice = slices[s];
        const auto& chunk = static_cast<const arrow::TimestampArray&>(*times->chunk(slice.chunk));
        auto* off = reinterpret_cast<int32_t*>(offsets[slice.chunk]->mutable_data());
        char* text = reinterpret_cast<char*>(data[slice.chunk]->mutable_data());
        // Null slots take no bytes: offsets count the valid values before.
        int64_t at = 0;
        if (chunk.null_count() > 0) {
          // The valid rows before the slice times the width: with 96 nulls in the first 4096 rows
          // and width 19, the slice at 4096 starts at byte 4000 * 19 = 76,000.
          at = (slice.begin - chunk.Slice(0, slice.begin)->null_count()) * width;
        } else {
          at = slice.begin * width;
        }
        for (int64_t i = slice.begin; i < slice.end; ++i) {
          off[i] = static_cast<int32_t>(at);
          // The offset is already written and `at` stays put, so a null covers an empty range. The
          // value under a null slot is not read.
          if (chunk.IsNull(i)) continue;
          const int64_t v = chunk.Value(i);
          int64_t days = v / units_per_day;
          int64_t rest = v % units_per_day;
          // C++ division rounds toward zero, so times before 1970 need a step down. In a column of
          // seconds, -1 gives day 0 and rest -1, corrected to day -1 and 86,399: 1969-12-31
          // 23:59:59.
          if (rest < 0) {
            rest += units_per_day;
            --days;
          }
          format.Write(days, rest * per_unit, text + at);
          at += width;
        }
        // A chunk of n rows has n + 1 offsets. The slice that reaches the end writes the closing
        // one; any other slice's end is the first offset of the next slice.
        if (slice.end == chunk.length()) off[slice.end] = static_cast<int32_t>(at);
        return arrow::Status::OK();
      }));
  arrow::ArrayVector chunks;
  for (int c = 0; c < num_chunks; ++c) {
    const auto& chunk = times->chunk(c);
    std::shared_ptr<arrow::Buffer> validity;
    if (chunk->null_count() > 0) {
      // The input chunk may be a view that starts mid-bitmap, while the new array starts at bit 0,
      // so the bits are copied into place.
      ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(
                                          arrow::default_memory_pool(), chunk->null_bitmap_data(),
                                          chunk->offset(), chunk->length()));
    }
    chunks.push_back(std::make_shared<arrow::StringArray>(chunk->length(), offsets[c], data[c],
                                                          validity, chunk->null_count()));
  }
  // The type is passed explicitly because a column without chunks offers none to infer it from.
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::utf8());
}

}  // namespace zelkbe
