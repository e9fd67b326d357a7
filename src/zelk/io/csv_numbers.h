// Numbers in CSV text as the data-frame library's reader takes them: the
// integer and float spellings it accepts, the missing-value markers of the
// convert options, and the facts about a block of integer texts that decide
// a column between int64, uint64, float64 and text (see csv_blocks.cc).
//
// Integers: optional white space, an optional sign (+ or -), decimal digits,
// optional white space (no hexadecimal, no separators). A text whose digits
// run past the range of the type is an overflow, whatever follows them.
// Floats: Arrow's parser reads them (correctly rounded); a value that comes
// out infinite is taken only when its text is one of the library's infinity
// spellings ("inf", "+inf", "-inf", "infinity", "+infinity", "-infinity", in
// any case, with nothing around them), a NaN only when spelt as one of the
// library's missing-value markers ("nan", "NaN", "-nan", "-NaN"; "NAN" and
// "+nan" are text), and a value within the last steps below the largest
// float64 is refused when the library's decimal scaling overflows on it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/csv/options.h>
#include <arrow/csv/parser.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zelk {
namespace internal {

// The missing-value markers of convert options, matched as Arrow's
// converters match them (the whole text; quoted texts only when
// quoted_strings_can_be_null).
class CsvNullMatcher {
 public:
  explicit CsvNullMatcher(const arrow::csv::ConvertOptions& options);
  bool IsNull(const uint8_t* data, uint32_t size, bool quoted) const {
    if (quoted && !quoted_can_be_null_) return false;
    if (size >= kMaxLength || by_length_[size].empty()) return false;
    // The first two bytes rule out almost every text that is no marker.
    if (size >= 2 && !pairs_.test(static_cast<size_t>(data[0]) << 8 | data[1])) return false;
    return Matches(data, size);
  }

 private:
  static constexpr uint32_t kMaxLength = 64;
  bool Matches(const uint8_t* data, uint32_t size) const;
  bool quoted_can_be_null_ = true;
  std::array<std::vector<std::string>, kMaxLength> by_length_;  // markers by length
  std::bitset<65536> pairs_;  // the first two bytes of markers of two bytes or more
};

// Why a text is not an integer of the wanted range.
enum class CsvIntFailure : int8_t { kNone, kInvalid, kOverflow };

// A column of an integer type (any width, signed or not) of a parsed block:
// every text an integer of the type's range ("-0" refused for the unsigned
// types) or, when `missing_allowed`, a missing value (a null), else Arrow's
// conversion error naming the first text refused. `failure` (when not null)
// tells an overflow from any other refused text (kNone on success). The
// reader's inferred columns are int64 (missing values allowed) and uint64
// (none allowed).
arrow::Result<std::shared_ptr<arrow::Array>> ConvertCsvInteger(
    const arrow::csv::BlockParser& parser, int32_t column,
    const std::shared_ptr<arrow::DataType>& type, const CsvNullMatcher& nulls,
    arrow::MemoryPool* pool, CsvIntFailure* failure = nullptr, bool missing_allowed = true);

// A block's texts read as unsigned integers the way the library's reader
// reads a column that overflowed int64: a text that begins with a minus
// sign (after white space) only marks the column as signed; the first other
// text that is no integer of [0, 2^64) ends the scan with its failure.
struct CsvUIntScan {
  CsvIntFailure failure = CsvIntFailure::kNone;
  bool seen_null = false;
  bool seen_negative = false;
  bool seen_beyond_int64 = false;
};
CsvUIntScan ScanCsvUInt64(const arrow::csv::BlockParser& parser, int32_t column,
                          const CsvNullMatcher& nulls);

// A float64 or float32 column of a parsed block read as Arrow's converter
// reads it, but with the white space of C's isspace (space, \t, \n, \v, \f,
// \r) around a number taken as the library takes it (Arrow's takes space and
// tab only): a missing-value marker is a null, any other text must be a
// number once trimmed, else Arrow's conversion error naming the first text
// refused. The values still go through CheckCsvFloats.
arrow::Result<std::shared_ptr<arrow::Array>> ConvertCsvFloatTrimmed(
    const arrow::csv::BlockParser& parser, int32_t column,
    const std::shared_ptr<arrow::DataType>& type, const CsvNullMatcher& nulls, char decimal_point,
    arrow::MemoryPool* pool);

// Whether `values`, the float64 or float32 conversion of the column's
// texts, holds only values the library's reader takes (see above; float32
// values are checked for infinities and NaN only): OK, or Arrow's
// conversion error naming the first text refused.
arrow::Status CheckCsvFloats(const arrow::csv::BlockParser& parser, int32_t column,
                             const arrow::Array& values);

}  // namespace internal
}  // namespace zelk
