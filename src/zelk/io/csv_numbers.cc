// Numbers in CSV text as the data-frame library's reader takes them (see
// csv_numbers.h).
#include "zelk/io/csv_numbers.h"

#include <type_traits>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/value_parsing.h>

#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {

namespace {

// The range from \t to \r also covers \n, \v and \f. The locale plays no part, as it would with
// isspace.
inline bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// An integer of [-limit_negative, limit_positive] spelt as the library
// spells one; `negative` is set for a text with a minus sign.
inline CsvIntFailure ParseInteger(const uint8_t* p, uint32_t size, uint64_t limit_positive,
                                  uint64_t limit_negative, uint64_t* magnitude, bool* negative) {
  const uint8_t* end = p + size;
  while (p < end && IsSpace(*p)) ++p;
  *negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    *negative = *p == '-';
    ++p;
  }
  // A digit must follow the sign at once, so an empty text, a lone "-" and "+ 5" are all invalid.
  // Past this point there is at least one digit.
  if (p == end || !IsDigit(*p)) return CsvIntFailure::kInvalid;
  const uint64_t limit = *negative ? limit_negative : limit_positive;
  uint64_t v = 0;
  // Eighteen digits never overflow; the checked loop takes the rest.
  const uint8_t* fast_end = end - p > 18 ? p + 18 : end;
  while (p < fast_end && IsDigit(*p)) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  while (p < end && IsDigit(*p)) {
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // Tests v * 10 + d > limit without computing it, since the product itself could wrap. For
    // int64, v = 922337203685477580 with d = 7 gives (limit - 7) / 10 = v and goes on, while d = 8
    // gives one less than v and is an overflow. With a minus sign the limit is one higher, so that
    // 8 is taken.
    if (v > (limit - d) / 10) return CsvIntFailure::kOverflow;
    v = v * 10 + d;
    ++p;
  }
  while (p < end && IsSpace(*p)) ++p;
  // Anything but white space after the digits, as in "12a" or "1 2", makes the text invalid.
  // `magnitude` is written only once this has passed; `negative` may be set on a failure too.
  if (p != end) return CsvIntFailure::kInvalid;
  *magnitude = v;
  return CsvIntFailure::kNone;
}

// Whether the text begins with a minus sign after white space.
inline bool BeginsNegative(const uint8_t* p, uint32_t size) {
  const uint8_t* end = p + size;
  while (p < end && IsSpace(*p)) ++p;
  // Nothing after the sign is looked at, so "-abc" counts as negative too.
  return p < end && *p == '-';
}

arrow::Status ConversionError(const arrow::DataType& type, const uint8_t* data, uint32_t size) {
  // The text is given by pointer and length, not ended by a zero byte. Callers pass it untrimmed,
  // so the message shows its white space.
  return arrow::Status::Invalid("CSV conversion error to ", type.ToString(), ": invalid value '",
                                std::string(reinterpret_cast<const char*>(data), size), "'");
}

// Values and validity of a fixed-width column being filled row by row.
template <typename T>
class FixedColumn {
 public:
  // Must come before any other call. The values are left uninitialized, so each row needs a Set or
  // a SetNull before Finish.
  arrow::Status Init(int64_t length, arrow::MemoryPool* pool) {
    length_ = length;
    pool_ = pool;
    ARROW_ASSIGN_OR_RAISE(values_,
                          arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(T)), pool));
    data_ = values_->mutable_data_as<T>();
    return arrow::Status::OK();
  }
  void Set(int64_t i, T value) { data_[i] = value; }
  arrow::Status SetNull(int64_t i) {
    // The bitmap is made at the first null with every bit set, so earlier and later rows count as
    // valid without Set touching it. A null at row 3 of 5 leaves the bits 1, 1, 1, 0, 1. A column
    // without nulls never gets a bitmap.
    if (validity_ == nullptr) {
      ARROW_ASSIGN_OR_RAISE(validity_, arrow::AllocateBitmap(length_, pool_));
      arrow::bit_util::SetBitsTo(validity_->mutable_data(), 0, length_, true);
    }
    arrow::bit_util::ClearBit(validity_->mutable_data(), i);
    // The slot holds uninitialized memory until now; a zero gives the bytes under the null a
    // definite value.
    data_[i] = T{};
    // Counts calls, not rows: a second SetNull on the same row would make the count wrong.
    ++null_count_;
    return arrow::Status::OK();
  }
  // Ends the column's use: both buffers move into the array, and `data_` then points into memory
  // that the array owns. `type` must have the width of T, which callers get by choosing T from the
  // type's id.
  std::shared_ptr<arrow::Array> Finish(std::shared_ptr<arrow::DataType> type) {
    std::shared_ptr<arrow::Buffer> values(std::move(values_));
    return arrow::MakeArray(arrow::ArrayData::Make(
        std::move(type), length_, {std::move(validity_), std::move(values)}, null_count_));
  }

 private:
  int64_t length_ = 0;
  // Kept because the bitmap may be allocated long after Init.
  arrow::MemoryPool* pool_ = nullptr;
  std::unique_ptr<arrow::Buffer> values_;
  std::shared_ptr<arrow::Buffer> validity_;
  T* data_ = nullptr;
  int64_t null_count_ = 0;
};

// A stop signal for a column visit (the visit's own status is not used).
arrow::Status StopVisit() { return arrow::Status::Cancelled("stop"); }

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();

// Float64 values at or above this magnitude have their text checked: the
// library's decimal scaling may overflow on them.
constexpr double kNearLargest = 1.7976931348623e308;

// Only the text is folded, and only its ASCII letters, so `word` must be given in lower case.
bool EqualsNoCase(const uint8_t* data, uint32_t size, const char* word) {
  const size_t n = std::strlen(word);
  if (n != size) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c != static_cast<uint8_t>(word[i])) return false;
  }
  return true;
}

// The infinity spellings the library's reader takes; `positive` gives the sign.
bool IsInfinitySpelling(const uint8_t* data, uint32_t size, bool* positive) {
  static const char* const kPositive[] = {"inf", "+inf", "infinity", "+infinity"};
  static const char* const kNegative[] = {"-inf", "-infinity"};
  for (const char* w : kPositive) {
    if (EqualsNoCase(data, size, w)) {
      *positive = true;
      return true;
    }
  }
  for (const char* w : kNegative) {
    if (EqualsNoCase(data, size, w)) {
      *positive = false;
      return true;
    }
  }
  // `positive` is not written here, so a caller may rely on it only after a true result.
  return false;
}

// The spellings of NaN that are the library's missing-value markers (and
// Arrow's writer's): a NaN of another spelling is no number to it.
bool IsNanMarkerSpelling(const uint8_t* data, uint32_t size) {
  static const char* const kSpellings[] = {"nan", "NaN", "-nan", "-NaN"};
  for (const char* w : kSpellings) {
    if (std::strlen(w) == size && std::memcmp(w, data, size) == 0) return true;
  }
  return false;
}

const double* PowersOfTen() {
  // Built once, on the first call, even when several threads make it together. It is never freed,
  // so it stays readable until the process ends.
  static const auto* table = [] {
    auto* t = new double[309];
    for (int k = 0; k <= 308; ++k) {
      const std::string text = "1e" + std::to_string(k);
      // Reading each power from text avoids the rounding errors that repeated multiplication by
      // ten would gather past 1e22, the last power a double holds exactly.
      t[k] = std::strtod(text.c_str(), nullptr);
    }
    return t;
  }();
  return table;
}

// Whether the library's decimal scaling (at most 17 significant digits, then
// one multiplication or division by a power of ten) overflows on the text.
bool ScalingOverflows(const uint8_t* p, uint32_t size) {
  const uint8_t* end = p + size;
  while (p < end && IsSpace(*p)) ++p;
  if (p < end && (*p == '-' || *p == '+')) ++p;
  double number = 0;
  int64_t exponent = 0;
  int digits = 0;
  constexpr int kMaxDigits = 17;
  for (; p < end && IsDigit(*p); ++p) {
    if (digits < kMaxDigits) {
      number = number * 10 + (*p - '0');
      ++digits;
    } else {
      // An integer digit past the seventeenth is dropped but still counts as a factor of ten:
      // twenty digits leave a 17-digit number and exponent 3. Leading zeros use up digits as well.
      ++exponent;
    }
  }
  if (p < end && *p == '.') {
    ++p;
    int decimals = 0;
    for (; p < end && IsDigit(*p) && digits < kMaxDigits; ++p) {
      number = number * 10 + (*p - '0');
      ++digits;
      ++decimals;
    }
    while (p < end && IsDigit(*p)) ++p;
    // Each decimal kept in `number` moves the point by one: "1.79e308" gives 179 with exponent -2
    // here, and 306 once the written exponent is added. Decimals past the digit limit are skipped
    // above and change nothing.
    exponent -= decimals;
  }
  // A text without digits is reported as overflowing, which makes CheckFloats refuse it.
  if (digits == 0) return true;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
      negative = *p == '-';
      ++p;
    }
    int64_t n = 0;
    // Seventeen exponent digits at most keep `n` below 1e17, far inside int64, however long the
    // exponent is written.
    for (int k = 0; p < end && IsDigit(*p) && k < kMaxDigits; ++p, ++k) n = n * 10 + (*p - '0');
    exponent += negative ? -n : n;
  }
  // The tests from here on keep the table index within 0 to 308. An exponent of 0 takes the
  // division branch and divides by 1.
  if (exponent > 308) return true;
  if (exponent > 0) {
    number *= PowersOfTen()[exponent];
  } else if (exponent >= -308) {
    number /= PowersOfTen()[-exponent];
  } else {
    // A number of at most 17 digits divided by more than 1e308 is tiny, so it cannot overflow.
    return false;
  }
  return std::isinf(number);
}

}  // namespace

// Copies the markers into lists by length, so `options` need not outlive the matcher.
CsvNullMatcher::CsvNullMatcher(const arrow::csv::ConvertOptions& options)
    : quoted_can_be_null_(options.quoted_strings_can_be_null) {
  for (const auto& v : options.null_values) {
    // A marker this long is never matched (Arrow's converters match them;
    // no reader option of the library makes one).
    if (v.size() >= kMaxLength) continue;
    by_length_[v.size()].push_back(v);
    if (v.size() >= 2) {
      // The key must be formed exactly as in IsNull, or markers would be missed: "NA" gives 78 *
      // 256 + 65 = 20033. The cast to uint8_t keeps bytes above 127 from turning into negative
      // indices.
      pairs_.set(static_cast<size_t>(static_cast<uint8_t>(v[0])) << 8 | static_cast<uint8_t>(v[1]));
    }
  }
}

// `size` indexes the array unchecked; IsNull has already refused sizes of kMaxLength or more.
bool CsvNullMatcher::Matches(const uint8_t* data, uint32_t size) const {
  for (const auto& v : by_length_[size]) {
    // Two texts of length zero are equal without a comparison, so memcmp is not handed a pointer
    // that may be null.
    if (size == 0 || std::memcmp(v.data(), data, size) == 0) return true;
  }
  return false;
}

arrow::Result<std::shared_ptr<arrow::Array>> ConvertCsvInteger(
    const arrow::csv::BlockParser& parser, int32_t column,
    const std::shared_ptr<arrow::DataType>& type, const CsvNullMatcher& nulls,
    arrow::MemoryPool* pool, CsvIntFailure* failure, bool missing_allowed) {
  return DispatchByType(
      type->id(), kInts,
      [&](auto tag) -> arrow::Result<std::shared_ptr<arrow::Array>> {
        using T = DispatchedType<decltype(tag)>;
        constexpr bool kSigned = std::is_signed_v<T>;
        constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
        // A signed type reaches one further below zero than above it: 127 and 128 for int8. For
        // int64 the sum is 2^63, which still fits uint64_t.
        constexpr uint64_t kNegativeMax = kSigned ? kMax + 1 : 0;
        FixedColumn<T> out;
        ARROW_RETURN_NOT_OK(out.Init(parser.num_rows(), pool));
        int64_t i = 0;
        CsvIntFailure failed = CsvIntFailure::kNone;
        arrow::Status error;
        (void)parser.VisitColumn(
            column, [&](const uint8_t* data, uint32_t size, bool quoted) -> arrow::Status {
              if (nulls.IsNull(data, size, quoted)) {
                if (missing_allowed) return out.SetNull(i++);
                // With missing values not allowed, a marker falls through to the conversion error
                // below like any other refused text.
                failed = CsvIntFailure::kInvalid;
              } else {
                uint64_t magnitude = 0;
                bool negative = false;
                failed = ParseInteger(data, size, kMax, kNegativeMax, &magnitude, &negative);
                // ParseInteger takes "-0" with magnitude 0, so the sign has to be tested here;
                // otherwise an unsigned column would take it as 0.
                if (failed == CsvIntFailure::kNone && negative && !kSigned) {
                  failed = CsvIntFailure::kInvalid;  // "-0"
                }
                if (failed == CsvIntFailure::kNone) {
                  // The negation is done in unsigned arithmetic, where it wraps: 0 - 7 is 2^64 -
                  // 7, which becomes -7 as int64. Magnitude 2^63 gives the lowest int64, whereas
                  // negating it as a signed value would overflow.
                  out.Set(i++, negative ? static_cast<T>(static_cast<int64_t>(0 - magnitude))
                                        : static_cast<T>(magnitude));
                  return arrow::Status::OK();
                }
              }
              // Kept outside the visit because the visit's status is dropped; `error` alone tells
              // the code below that a text was refused.
              error = ConversionError(*type, data, size);
              return StopVisit();
            });
        // Written ahead of the error return, so the caller gets the reason together with the
        // status.
        if (failure != nullptr) *failure = failed;
        if (!error.ok()) return error;
        return out.Finish(type);
      },
      [&]() -> arrow::Result<std::shared_ptr<arrow::Array>> {
        // `failure` is not written on this path.
        return arrow::Status::Invalid("CSV integers: not an integer type: ", type->ToString());
      });
}

CsvUIntScan ScanCsvUInt64(const arrow::csv::BlockParser& parser, int32_t column,
                          const CsvNullMatcher& nulls) {
  CsvUIntScan scan;
  (void)parser.VisitColumn(
      column, [&](const uint8_t* data, uint32_t size, bool quoted) -> arrow::Status {
        if (nulls.IsNull(data, size, quoted)) {
          scan.seen_null = true;
          return arrow::Status::OK();
        }
        // Tested before parsing, so "-5" sets a flag and the scan goes on instead of ending with a
        // failure.
        if (BeginsNegative(data, size)) {
          scan.seen_negative = true;
          return arrow::Status::OK();
        }
        uint64_t magnitude = 0;
        bool negative = false;
        scan.failure = ParseInteger(data, size, kUInt64Max, 0, &magnitude, &negative);
        // Stopping at once keeps this failure from being overwritten by the next row. The flags
        // then cover only the rows before it.
        if (scan.failure != CsvIntFailure::kNone) return StopVisit();
        // The first magnitude to set this is 9223372036854775808.
        if (magnitude > kInt64Max) scan.seen_beyond_int64 = true;
        return arrow::Status::OK();
      });
  return scan;
}

arrow::Result<std::shared_ptr<arrow::Array>> ConvertCsvFloatTrimmed(
    const arrow::csv::BlockParser& parser, int32_t column,
    const std::shared_ptr<arrow::DataType>& type, const CsvNullMatcher& nulls, char decimal_point,
    arrow::MemoryPool* pool) {
  // The argument's value is unused; its type alone selects T. The text is parsed straight into T,
  // so a float32 is not rounded by way of float64.
  auto convert = [&](auto zero) -> arrow::Result<std::shared_ptr<arrow::Array>> {
    using T = decltype(zero);
    FixedColumn<T> out;
    ARROW_RETURN_NOT_OK(out.Init(parser.num_rows(), pool));
    int64_t i = 0;
    arrow::Status error;
    (void)parser.VisitColumn(
        column, [&](const uint8_t* data, uint32_t size, bool quoted) -> arrow::Status {
          // Markers are compared before trimming, so with the marker "NA" a text " NA " is no
          // null.
          if (nulls.IsNull(data, size, quoted)) return out.SetNull(i++);
          const uint8_t* p = data;
          const uint8_t* end = data + size;
          while (p < end && IsSpace(*p)) ++p;
          while (end > p && IsSpace(end[-1])) --end;
          T value{};
          // A text of white space only is empty after trimming and is refused, unless it was a
          // marker.
          if (p < end &&
              arrow::internal::StringToFloat(reinterpret_cast<const char*>(p),
                                             static_cast<size_t>(end - p), decimal_point, &value)) {
            out.Set(i++, value);
            return arrow::Status::OK();
          }
          error = ConversionError(*type, data, size);
          return StopVisit();
        });
    if (!error.ok()) return error;
    return out.Finish(type);
  };
  if (type->id() == arrow::Type::FLOAT) return convert(float{});
  if (type->id() == arrow::Type::DOUBLE) return convert(double{});
  return arrow::Status::Invalid("CSV floats: not a float type: ", type->ToString());
}

namespace {

template <typename ArrayType>
arrow::Status CheckFloats(const arrow::csv::BlockParser& parser, int32_t column,
                          const ArrayType& doubles, double limit) {
  // The values are matched to the texts by row number, so the array must hold one value for each
  // row of the block, in order.
  const auto* v = doubles.raw_values();
  const int64_t n = doubles.length();
  // One branch-free pass over the values; texts are looked at only when some
  // value is infinite, NaN or near the largest float64.
  bool suspect = false;
  // Written as a negated "less than" because every comparison with NaN is false, so NaN is caught
  // too. The value under a null may also raise the flag; the second pass then skips that row.
  for (int64_t i = 0; i < n; ++i) suspect |= !(std::fabs(v[i]) < limit);
  if (!suspect) return arrow::Status::OK();
  int64_t i = 0;
  arrow::Status error;
  (void)parser.VisitColumn(column, [&](const uint8_t* data, uint32_t size, bool) -> arrow::Status {
    // Advances for every text, also those passed over below, to keep the row in step with the
    // visit.
    const int64_t row = i++;
    if (doubles.IsNull(row) || std::fabs(v[row]) < limit) return arrow::Status::OK();
    bool positive = true;
    bool taken;
    if (std::isnan(v[row])) {
      taken = IsNanMarkerSpelling(data, size);
    } else if (std::isinf(v[row])) {
      // The spelling is tested first because it sets `positive`. An infinity that came from an
      // overlarge number such as "1e999" has no such spelling and is refused.
      taken = IsInfinitySpelling(data, size, &positive) && positive == (v[row] > 0);
    } else {
      // Reached only by finite values at or above `limit`, so never for float32, whose limit is
      // infinity.
      taken = !ScalingOverflows(data, size);
    }
    if (taken) return arrow::Status::OK();
    error = ConversionError(*doubles.type(), data, size);
    return StopVisit();
  });
  return error;
}

}  // namespace

arrow::Status CheckCsvFloats(const arrow::csv::BlockParser& parser, int32_t column,
                             const arrow::Array& values) {
  if (values.type_id() == arrow::Type::FLOAT) {
    // Only infinities and NaN: every finite float32 is taken.
    return CheckFloats(parser, column, static_cast<const arrow::FloatArray&>(values),
                       std::numeric_limits<double>::infinity());
  }
  // Any type other than float32 is taken for float64 without a check, so callers must pass one of
  // the two.
  return CheckFloats(parser, column, static_cast<const arrow::DoubleArray&>(values), kNearLargest);
}

}  // namespace internal
}  // namespace zelk
