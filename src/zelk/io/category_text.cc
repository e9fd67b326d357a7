// The text of a category as the data-frame library prints it
// (category_text.h), over the CSV writer's spellings of times, durations
// and periods.
#include "zelk/io/category_text.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>
#include <nlohmann/json.hpp>

#include "zelk/text/civil_time.h"
#include "zelk/errors.h"
#include "zelk/text/float_text.h"
#include "zelk/io/csv_text.h"
#include "zelk/io/period_text.h"
#include "zelk/memory.h"

namespace zelk {

namespace {

// Builds one closure per array and then calls it for each row that is not null. The closure is
// picked by Arrow type, with separate builders for timestamps, durations and intervals; the
// interval builder comes back to the same choice for its two bounds. Whatever depends on the whole
// array, such as widening casts, zone conversion or a format common to all rows, is done while the
// closure is built. The closures share ownership of the arrays they read and test no validity
// themselves, so the final loop must filter out nulls before calling them.
constexpr int64_t kNanosPerDay = int64_t{86400} * 1000000000;

// For a positive `b` the result lies in [0, b), where C++'s `%` follows the sign of `a`. One
// second before the epoch, FloorMod(-1, 86400) is 86399, that is 23:59:59 of the day before.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// One value's text, appended to `out`: a function of the position.
using Speller = std::function<void(int64_t, std::string*)>;

arrow::Result<Speller> SpellerFor(const std::shared_ptr<arrow::Array>& values,
                                  CategoryTextStyle style);

arrow::Result<Speller> TimestampSpeller(const std::shared_ptr<arrow::Array>& values,
                                        CategoryTextStyle style) {
  const auto& type = static_cast<const arrow::TimestampType&>(*values->type());
  const int64_t unit_ns = NanosPerUnit(type.unit());
  auto times = std::static_pointer_cast<arrow::TimestampArray>(values);
  // Tested before the style, so zoned times are spelt one by one with their own offset under
  // kColumn too.
  if (!type.timezone().empty()) {
    // Local wall times from Arrow's zone database and their offsets.
    ARROW_ASSIGN_OR_RAISE(auto local,
                          arrow::compute::CallFunction("local_timestamp", {arrow::Datum(values)}));
    auto local_times = std::static_pointer_cast<arrow::TimestampArray>(local.make_array());
    return Speller([times, local_times, unit_ns](int64_t i, std::string* out) {
      // Wall time minus UTC, scaled to seconds: at +01:00 in milliseconds, 3600000 * 1000000 /
      // 1000000000 = 3600.
      const int64_t offset_s = (local_times->Value(i) - times->Value(i)) * unit_ns / 1000000000;
      internal::AppendTimeObjectText(local_times->Value(i), unit_ns, &offset_s, out);
    });
  }
  if (style == CategoryTextStyle::kScalar) {
    return Speller([times, unit_ns](int64_t i, std::string* out) {
      internal::AppendTimeObjectText(times->Value(i), unit_ns, nullptr, out);
    });
  }
  // These start as the answer for an array with no valid value: midnight, no fraction digits.
  bool midnight = true, ms = false, us = false, ns = false;
  const int64_t per_day = kNanosPerDay / unit_ns;
  for (int64_t i = 0; i < times->length(); ++i) {
    // The slot under a null may hold any value, which must not influence the common format.
    if (times->IsNull(i)) continue;
    // The remainder is taken in the array's own unit and scaled afterwards: less than a day of
    // nanoseconds fits in int64, while scaling a far-off timestamp first could overflow.
    const int64_t rest = FloorMod(times->Value(i), per_day) * unit_ns;
    midnight = midnight && rest == 0;
    ns = ns || rest % 1000 != 0;
    us = us || rest % 1000000 != 0;
    ms = ms || rest % 1000000000 != 0;
  }
  // A finer flag implies the coarser ones, so the finest is tested first. A rest of 1500000 ns
  // leaves 0 modulo 1000 but 500000 modulo 1000000: `us` and `ms` are set, `ns` is not, and every
  // row gets 6 digits.
  const int digits = ns ? 9 : us ? 6 : ms ? 3 : 0;
  return Speller([times, unit_ns, midnight, digits](int64_t i, std::string* out) {
    internal::AppendTimestampText(times->Value(i), unit_ns, midnight, digits, out);
  });
}

arrow::Result<Speller> DurationSpeller(const std::shared_ptr<arrow::Array>& values,
                                       CategoryTextStyle style) {
  const int64_t unit_ns =
      NanosPerUnit(static_cast<const arrow::DurationType&>(*values->type()).unit());
  auto durations = std::static_pointer_cast<arrow::DurationArray>(values);
  // False from the start for kScalar, which also keeps the scan below from running.
  bool whole_days = style == CategoryTextStyle::kColumn;
  for (int64_t i = 0; whole_days && i < durations->length(); ++i) {
    // Nulls count as fitting, and the first value that is not a multiple of a day ends the scan.
    // Plain `%` will do for negative durations, as only a zero remainder matters.
    whole_days = durations->IsNull(i) || durations->Value(i) % (kNanosPerDay / unit_ns) == 0;
  }
  return Speller([durations, unit_ns, whole_days](int64_t i, std::string* out) {
    internal::AppendDurationText(durations->Value(i), unit_ns, whole_days, out);
  });
}

// Intervals: "(0, 1]", their bounds spelt one by one, the brackets by the
// side they are closed on.
arrow::Result<Speller> IntervalSpeller(const std::shared_ptr<arrow::Array>& values) {
  const auto& type = static_cast<const arrow::ExtensionType&>(*values->type());
  std::string closed = "right";
  // With exceptions off, malformed metadata yields a value that is no object, so `closed` stays
  // "right".
  const auto meta = nlohmann::json::parse(type.Serialize(), nullptr, /*allow_exceptions=*/false);
  if (meta.is_object() && meta.contains("closed") && meta["closed"].is_string()) {
    closed = meta["closed"].get<std::string>();
  }
  // Any string other than "left", "right" or "both" leaves both flags false and gives "(0, 1)".
  const bool left = closed == "left" || closed == "both";
  const bool right = closed == "right" || closed == "both";
  const auto& storage = static_cast<const arrow::StructArray&>(
      *static_cast<const arrow::ExtensionArray&>(*values).storage());
  if (storage.num_fields() != 2) {
    return NotImplementedError("the text of values of type ", type.ToString());
  }
  // Flattening applies the struct's own offset and validity to the child, so row `i` of the bound
  // belongs to row `i` of the interval even in a slice.
  ARROW_ASSIGN_OR_RAISE(auto lower, storage.GetFlattenedField(0));
  ARROW_ASSIGN_OR_RAISE(auto upper, storage.GetFlattenedField(1));
  // kScalar makes a bound's spelling independent of the other rows. A bound type without a speller
  // fails here, before any text is written.
  ARROW_ASSIGN_OR_RAISE(auto spell_lower, SpellerFor(lower, CategoryTextStyle::kScalar));
  ARROW_ASSIGN_OR_RAISE(auto spell_upper, SpellerFor(upper, CategoryTextStyle::kScalar));
  return Speller([=](int64_t i, std::string* out) {
    out->push_back(left ? '[' : '(');
    spell_lower(i, out);
    out->append(", ");
    spell_upper(i, out);
    out->push_back(right ? ']' : ')');
  });
}

arrow::Result<Speller> SpellerFor(const std::shared_ptr<arrow::Array>& values,
                                  CategoryTextStyle style) {
  const arrow::Type::type id = values->type_id();
  // Signed and unsigned integers are widened separately, because uint64 values above the int64
  // maximum would not fit a common int64 path.
  if (arrow::is_unsigned_integer(id)) {
    ARROW_ASSIGN_OR_RAISE(auto wide, arrow::compute::Cast(*values, arrow::uint64()));
    auto uints = std::static_pointer_cast<arrow::UInt64Array>(wide);
    return Speller(
        [uints](int64_t i, std::string* out) { out->append(std::to_string(uints->Value(i))); });
  }
  if (arrow::is_signed_integer(id)) {
    ARROW_ASSIGN_OR_RAISE(auto wide, arrow::compute::Cast(*values, arrow::int64()));
    auto ints = std::static_pointer_cast<arrow::Int64Array>(wide);
    return Speller(
        [ints](int64_t i, std::string* out) { out->append(std::to_string(ints->Value(i))); });
  }
  switch (id) {
    case arrow::Type::FLOAT: {
      // A value alone is the Python float it widens to; an array keeps
      // its own width.
      auto floats = std::static_pointer_cast<arrow::FloatArray>(values);
      const FloatWidth width =
          style == CategoryTextStyle::kScalar ? FloatWidth::kDouble : FloatWidth::kSingle;
      return Speller([floats, width](int64_t i, std::string* out) {
        AppendShortestFloat(floats->Value(i), width, out);
      });
    }
    case arrow::Type::DOUBLE: {
      auto doubles = std::static_pointer_cast<arrow::DoubleArray>(values);
      return Speller([doubles](int64_t i, std::string* out) {
        AppendShortestFloat(doubles->Value(i), FloatWidth::kDouble, out);
      });
    }
    case arrow::Type::BOOL: {
      auto bools = std::static_pointer_cast<arrow::BooleanArray>(values);
      return Speller([bools](int64_t i, std::string* out) {
        out->append(bools->Value(i) ? "True" : "False");
      });
    }
    case arrow::Type::STRING: {
      auto text = std::static_pointer_cast<arrow::StringArray>(values);
      return Speller([text](int64_t i, std::string* out) { out->append(text->GetView(i)); });
    }
    case arrow::Type::LARGE_STRING: {
      auto text = std::static_pointer_cast<arrow::LargeStringArray>(values);
      return Speller([text](int64_t i, std::string* out) { out->append(text->GetView(i)); });
    }
    case arrow::Type::TIMESTAMP:
      return TimestampSpeller(values, style);
    case arrow::Type::DURATION:
      return DurationSpeller(values, style);
    case arrow::Type::EXTENSION: {
      const auto& type = static_cast<const arrow::ExtensionType&>(*values->type());
      const auto& storage = static_cast<const arrow::ExtensionArray&>(*values).storage();
      // The storage type is checked along with the name because the static cast below relies on
      // int64 ordinals.
      if (type.extension_name() == internal::kPeriodExtensionName &&
          storage->type_id() == arrow::Type::INT64) {
        ARROW_ASSIGN_OR_RAISE(auto frequency, internal::PeriodFrequencyOfType(type.Serialize()));
        auto ordinals = std::static_pointer_cast<arrow::Int64Array>(storage);
        return Speller([ordinals, frequency](int64_t i, std::string* out) {
          internal::AppendPeriodText(ordinals->Value(i), frequency, out);
        });
      }
      // Any other extension over a struct is taken for an interval; IntervalSpeller refuses it
      // unless it has exactly two fields.
      if (storage->type_id() == arrow::Type::STRUCT) return IntervalSpeller(values);
      break;
    }
    default:
      break;
  }
  return NotImplementedError("the text of values of type ", values->type()->ToString());
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> CategoryTexts(const arrow::Array& values,
                                                           CategoryTextStyle style) {
  // The closures need a shared pointer to hold, and `values` is only a reference; this wraps the
  // same buffers without copying them.
  std::shared_ptr<arrow::Array> array = arrow::MakeArray(values.data());
  // Runs even when there are no rows, so an unsupported type is an error for an empty array too.
  ARROW_ASSIGN_OR_RAISE(auto spell, SpellerFor(array, style));
  arrow::StringBuilder builder(internal::KernelMemoryPool());
  // Reserves the row slots only; the characters still grow as they are appended.
  ARROW_RETURN_NOT_OK(builder.Reserve(array->length()));
  std::string text;
  for (int64_t i = 0; i < array->length(); ++i) {
    if (array->IsNull(i)) {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
      continue;
    }
    // Spellers append, so without this each row would also carry the text of the rows before it.
    text.clear();
    spell(i, &text);
    // A utf8 array has 32-bit offsets, so text beyond about 2 GiB in total comes back as an error
    // status from here.
    ARROW_RETURN_NOT_OK(builder.Append(text));
  }
  return builder.Finish();
}

}  // namespace zelk
