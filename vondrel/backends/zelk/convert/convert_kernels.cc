// Conversion kernels: to_datetime, cast and strftime (convert_kernels.h).
//
// Parsing. A format given by the caller, or one guessed by pandas from up to
// ten sampled values that agree and that Arrow parses, drives Arrow's
// "strptime" over the whole column in parallel. Arrow's parser lacks the
// fraction directive "%f" and reads "%z" into UTC rather than pandas' fixed
// offset, so such formats, and any column the native parse rejects, go to
// pandas. The sample check always runs with errors raised: with nulls for
// errors every value would pass it, and a format Arrow cannot read would then
// null the whole column.
//
// Formatting. Arrow's "strftime" prints "%S" with the fraction of the unit, so
// the column is first brought to seconds (or microseconds for "%S.%f"). The
// values are floored to that unit before the cast: a plain cast truncates
// toward zero, which prints the next second for times before 1970.
#include "vondrel/backends/zelk/convert/convert_kernels.h"

#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>
#include <arrow/scalar.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/convert/cast_table.h"
#include "vondrel/backends/zelk/convert/datetime_format.h"
#include "vondrel/backends/zelk/convert/datetime_parse.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/compute/function.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/io/category_text.h"
#include "zelk/io/period_text.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/text/time_units.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace cp = arrow::compute;

namespace {

// Directives Arrow's parser lacks or reads unlike pandas (the strict parser
// reads "%f").
bool NativeParserCannotRead(const std::string& format) {
  return format.find("%f") != std::string::npos || format.find("%z") != std::string::npos ||
         format.find("%Z") != std::string::npos;
}

// pandas compiles a given format before it reads any value, so a "%" at its
// end, or before a character that is no directive, fails whatever the values
// and the errors mode, with Python's texts.
arrow::Status CheckFormatDirectives(const std::string& format) {
  static const std::string kDirectives = "aAbBcdfGHIjmMpSuUVwWxXyYzZ%";
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 == format.size()) {
      return zelk::ValueError("stray % in format '", format, "'");
    }
    const auto lead = static_cast<unsigned char>(format[i + 1]);
    if (kDirectives.find(format[i + 1]) == std::string::npos) {
      // The whole character, when it is one of several bytes; Python names a
      // backslash "%".
      const size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      const std::string bad = lead == '\\' ? "%" : format.substr(i + 1, width);
      return zelk::ValueError("'", bad, "' is a bad directive in format '", format, "'");
    }
    ++i;
  }
  return arrow::Status::OK();
}

arrow::Result<std::string> ScalarText(const std::shared_ptr<arrow::Scalar>& scalar) {
  std::shared_ptr<arrow::Scalar> value = scalar;
  if (value->type->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(value,
                          static_cast<const arrow::DictionaryScalar&>(*value).GetEncodedValue());
  }
  if (!value->is_valid) return std::string();
  if (auto* binary = dynamic_cast<const arrow::BaseBinaryScalar*>(value.get())) {
    return binary->value->ToString();
  }
  return value->ToString();
}

// The strict parser reads the format into nanoseconds.
bool StrictParserReads(const std::string& format, arrow::TimeUnit::type unit) {
  return unit == arrow::TimeUnit::NANO && StrictDatetimeFormat::Compile(format).has_value();
}

// pandas' values (nanoseconds, nulls for NaT) of the texts at `positions`
// parsed with `format` and errors coerced: what the strict parser refused.
arrow::Status FillFromPandas(const std::shared_ptr<arrow::ChunkedArray>& text,
                             const std::vector<int64_t>& positions, const std::string& format,
                             const std::shared_ptr<arrow::ChunkedArray>& values) {
  std::vector<std::string> strings;
  strings.reserve(positions.size());
  for (int64_t p : positions) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, text->GetScalar(p));
    ARROW_ASSIGN_OR_RAISE(std::string value, ScalarText(scalar));
    strings.push_back(std::move(value));
  }
  ARROW_ASSIGN_OR_RAISE(std::vector<int64_t> nanos, PandasDatetimeNanos(strings, format));
  if (nanos.size() != positions.size()) {
    return arrow::Status::Invalid("to_datetime: pandas gave a different number of values");
  }
  int chunk = 0;
  int64_t start = 0;
  for (size_t k = 0; k < positions.size(); ++k) {
    while (positions[k] >= start + values->chunk(chunk)->length()) {
      start += values->chunk(chunk)->length();
      ++chunk;
    }
    const auto& data = values->chunk(chunk)->data();
    const int64_t i = positions[k] - start + data->offset;
    const bool valid = nanos[k] != INT64_MIN;
    reinterpret_cast<int64_t*>(data->buffers[1]->mutable_data())[i] = valid ? nanos[k] : 0;
    arrow::bit_util::SetBitTo(data->buffers[0]->mutable_data(), i, valid);
    data->SetNullCount(arrow::kUnknownNullCount);
  }
  return arrow::Status::OK();
}

// The format pandas guesses from up to ten non-null values; `reason` is set
// when the values give none, disagree, or Arrow cannot read the first.
arrow::Status InferFormat(const std::shared_ptr<Column>& column, arrow::TimeUnit::type unit,
                          std::string* format, std::string* reason) {
  *format = "None";
  const int64_t length = column->Length();
  const int64_t limit = std::min<int64_t>(length - column->NullCount(), 10);
  int64_t count = 0;
  for (int64_t i = 0; i < length && count < limit; ++i) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, column->GetScalar(i));
    if (!scalar->is_valid) continue;
    ARROW_ASSIGN_OR_RAISE(std::string text, ScalarText(scalar));
    std::string guess = infer_datetime_format(text);
    if (guess == "None") break;
    if (count == 0) {
      *format = guess;
      // The strict parser judges every value of the full parse.
      if (StrictParserReads(guess, unit)) {
        count = 1;
        continue;
      }
      if (NativeParserCannotRead(guess)) break;
      cp::StrptimeOptions options(guess, unit, /*error_is_null=*/false);
      auto parsed =
          cp::CallFunction("strptime", {std::make_shared<arrow::StringScalar>(text)}, &options);
      if (!parsed.ok()) break;
      count = 1;
    } else if (guess != *format) {
      break;
    } else {
      ++count;
    }
  }
  if (count < limit) {
    if (*format == "None") {
      *reason = "unable to infer format";
    } else {
      *reason = "string column might have multiple formats or encountered an unsupported format: " +
                *format;
    }
  }
  return arrow::Status::OK();
}

arrow::Result<std::shared_ptr<Column>> string_to_datetime(
    std::shared_ptr<Column> column, const std::string& dtype, const std::string& errors,
    bool astype_fallback, const std::shared_ptr<vondrel::Scalar>& format_scalar, bool parallel) {
  const int64_t length = column->Length();
  const int64_t null_count = column->NullCount();
  ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(dtype));
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  if (null_count == length) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(array, type, parallel));
    return ChunkedArrayColumn::Make(column->Name(), std::move(nulls));
  }
  const auto unit = static_cast<const arrow::TimestampType&>(*type).unit();
  std::string format;
  std::string reason;
  const bool given = format_scalar != nullptr && format_scalar->is_valid;
  if (given) {
    if (format_scalar->type() != vondrel::Scalar::Type::String) {
      return arrow::Status::NotImplemented(
          "to_datetime: Only None or a string-type format is supported");
    }
    format = static_cast<const vondrel::StringScalar&>(*format_scalar).value;
    if (NativeParserCannotRead(format) && !StrictParserReads(format, unit)) {
      reason = "format not read natively: " + format;
    }
  } else {
    ARROW_RETURN_NOT_OK(InferFormat(column, unit, &format, &reason));
  }

  if (reason.empty()) {
    std::shared_ptr<arrow::ChunkedArray> text = array;
    if (text->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(text, arrow::utf8(), false, parallel));
      text = cast.chunked_array();
    }
    if (StrictParserReads(format, unit)) {
      // Arrow's parser rolls a day past the month's end into the next month
      // (2024-02-30 as 1 March): formats of numeric fields are read by the
      // strict parser, and pandas judges the texts it refuses.
      const auto strict = StrictDatetimeFormat::Compile(format);
      ARROW_ASSIGN_OR_RAISE(auto parsed, ParseDatetimeStrict(text, *strict, parallel));
      if (parsed.refused.empty() || errors == "coerce") {
        if (!parsed.refused.empty()) {
          ARROW_RETURN_NOT_OK(FillFromPandas(text, parsed.refused, format, parsed.values));
        }
        return ChunkedArrayColumn::Make(column->Name(), parsed.values);
      }
      reason = "a value the strict parser refuses with format: " + format;
    }
  }
  if (reason.empty()) {
    std::shared_ptr<arrow::ChunkedArray> text = array;
    if (text->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(text, arrow::utf8(), false, parallel));
      text = cast.chunked_array();
    }
    // Parsed to seconds (the finest unit of the formats Arrow reads), then
    // brought to the target's unit with the range checked: a time beyond
    // the nanosecond range is NaT under "coerce", pandas' error otherwise.
    cp::StrptimeOptions options(format, arrow::TimeUnit::SECOND,
                                /*error_is_null=*/errors == "coerce");
    cp::ExecContext ctx(arrow::default_memory_pool(),
                        parallel ? arrow::internal::GetCpuThreadPool() : nullptr);
    ctx.set_use_threads(parallel);
    auto parsed = zelk::CallFunction("strptime", {arrow::Datum(text)}, &options, &ctx);
    if (parsed.ok()) {
      ARROW_ASSIGN_OR_RAISE(auto rescaled,
                            zelk::RescaleTimes(parsed->chunked_array(), unit, parallel));
      if (rescaled.first_out_of_range < 0 || errors == "coerce") {
        return ChunkedArrayColumn::Make(column->Name(), rescaled.values);
      }
      reason = "a time outside the range of the unit with format: " + format;
    } else {
      reason = parsed.status().message() + " with format: " + format;
    }
  }

  VOND_LOG(3) << "fallback_attr: name=Series.astype reason=" << reason << "\n";
  std::shared_ptr<arrow::ChunkedArray> answer;
  if (astype_fallback) {
    ARROW_ASSIGN_OR_RAISE(answer, PandasAsType(column, dtype));
  } else {
    const std::optional<std::string> given_format =
        given ? std::optional<std::string>(format) : std::nullopt;
    ARROW_ASSIGN_OR_RAISE(answer, PandasToDatetime(column, given_format, errors));
  }
  return ChunkedArrayColumn::Make(column->Name(), std::move(answer));
}

// pandas prints floats and timestamps as text in its own way (1.0, not 1;
// seconds without trailing zero fractions): those columns go through pandas.
bool TextCastFollowsPandas(const std::shared_ptr<arrow::DataType>& from) {
  switch (from->id()) {
    case arrow::Type::HALF_FLOAT:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::DURATION:
      return true;
    default:
      return false;
  }
}

// The library's period column (an extension type over int64 ordinals) as the
// library prints its periods ("2021-01"), a missing one as "NaT"; none for
// any other column.
arrow::Result<std::shared_ptr<Column>> PeriodText(const std::shared_ptr<Column>& column) {
  const auto* extension = dynamic_cast<const arrow::ExtensionType*>(column->Type().get());
  if (extension == nullptr || extension->extension_name() != zelk::internal::kPeriodExtensionName ||
      extension->storage_type()->id() != arrow::Type::INT64) {
    return nullptr;
  }
  const std::string serialized = extension->Serialize();
  auto frequency = zelk::internal::PeriodFrequencyOfType(serialized);
  if (!frequency.ok()) {
    return zelk::NotImplementedError("astype(str) does not support the period type '", serialized,
                                     "'");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  arrow::ArrayVector chunks;
  std::string text;
  for (const auto& chunk : array->chunks()) {
    const auto& ordinals = static_cast<const arrow::Int64Array&>(
        *static_cast<const arrow::ExtensionArray&>(*chunk).storage());
    arrow::StringBuilder builder(zelk::internal::KernelMemoryPool());
    ARROW_RETURN_NOT_OK(builder.Reserve(ordinals.length()));
    for (int64_t i = 0; i < ordinals.length(); ++i) {
      text.clear();
      if (ordinals.IsNull(i)) {
        text = "NaT";
      } else {
        zelk::internal::AppendPeriodText(ordinals.Value(i), *frequency, &text);
      }
      ARROW_RETURN_NOT_OK(builder.Append(text));
    }
    ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
    chunks.push_back(std::move(out));
  }
  return ChunkedArrayColumn::Make(
      column->Name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8()));
}

// A categorical as pandas converts it to text: its categories' texts (one
// format for all of them) at its codes, a missing value "nan"; none for any
// other column. pandas keeps NaT or NA itself (no text) for the missing
// values of time, duration, period and string[pyarrow] categories and of
// categories of its nullable kinds: those are refused.
arrow::Result<std::shared_ptr<Column>> CategoricalText(const std::shared_ptr<Column>& column,
                                                       bool parallel) {
  if (column->Type()->id() != arrow::Type::DICTIONARY) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(array, zelk::UnifyDictionaryChunkedArray(array, nullptr, parallel));
  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  const auto& values = *type.value_type();
  const bool missing_object = values.id() == arrow::Type::TIMESTAMP ||
                              values.id() == arrow::Type::DURATION ||
                              values.id() == arrow::Type::LARGE_STRING ||
                              (values.id() == arrow::Type::EXTENSION &&
                               static_cast<const arrow::ExtensionType&>(values).extension_name() ==
                                   zelk::internal::kPeriodExtensionName);
  const bool masked = column->HoldsMaskedCategories();
  if ((missing_object || masked) && array->null_count() != 0) {
    return zelk::NotImplementedError(
        "astype(str) of a categorical with missing values of categories of type ",
        masked ? MaskedDtypeName(values) : values.ToString(),
        " (pandas gives NaT or NA objects among the texts)");
  }
  arrow::ArrayVector chunks;
  std::shared_ptr<arrow::Array> texts;
  for (const auto& chunk : array->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    if (texts == nullptr) {
      ARROW_ASSIGN_OR_RAISE(texts,
                            zelk::CategoryTexts(*d.dictionary(), zelk::CategoryTextStyle::kColumn));
    }
    ARROW_ASSIGN_OR_RAISE(auto taken, zelk::CallFunction("take", {texts, d.indices()}, nullptr));
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::CallFunction("coalesce",
                           {taken, arrow::Datum(std::make_shared<arrow::StringScalar>("nan"))},
                           nullptr));
    chunks.push_back(filled.make_array());
  }
  return ChunkedArrayColumn::Make(
      column->Name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8()));
}

// pandas' astype refusals of text and categoricals that no cast below would
// make: a missing value that the target cannot hold. (Numbers, booleans and
// times follow the cast table.)
arrow::Status CheckCastAsPandas(const Column& column, const std::shared_ptr<arrow::DataType>& to,
                                bool skip_null_check) {
  const auto& from = column.Type();
  const bool missing = !skip_null_check && column.NullCount() != 0;
  if (to->id() == arrow::Type::BOOL && missing && from->id() == arrow::Type::LARGE_STRING) {
    return zelk::TypeError("boolean value of NA is ambiguous");
  }
  if (arrow::is_integer(to->id()) && missing && from->id() == arrow::Type::DICTIONARY) {
    return zelk::ValueError("Cannot convert float NaN to integer");
  }
  return arrow::Status::OK();
}

// Object text to integers as Python's int() goes through it: the first
// value that is missing (TypeError) or no integer literal (ValueError) stops
// it, whichever comes first.
arrow::Status CheckTextToIntegers(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto array, column.ToChunkedArray());
  for (const auto& chunk : array->chunks()) {
    const auto& text = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < text.length(); ++i) {
      if (text.IsNull(i)) {
        return zelk::TypeError(
            "int() argument must be a string, a bytes-like object or a real number, not '",
            column.TextNullsAreNone() ? "NoneType" : "float", "'");
      }
      const std::string_view value = text.GetView(i);
      size_t b = 0, e = value.size();
      while (b < e && std::isspace(static_cast<unsigned char>(value[b]))) ++b;
      while (e > b && std::isspace(static_cast<unsigned char>(value[e - 1]))) --e;
      size_t d = b;
      if (d < e && (value[d] == '+' || value[d] == '-')) ++d;
      bool digits = d < e;
      for (size_t k = d; k < e; ++k) {
        const char c = value[k];
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c == '_' && k > d && k + 1 < e)) {
          digits = false;
        }
      }
      if (!digits) {
        return zelk::ValueError("invalid literal for int() with base 10: '", value, "'");
      }
    }
  }
  return arrow::Status::OK();
}

}  // namespace

namespace {

// pandas' refusal of a datetime64 or timedelta64 dtype of a unit it does not
// hold (years, days, hours, ...: it holds s, ms, us and ns) for a column of
// `from`; OK for any other name.
arrow::Status CheckTimeUnitOfDtype(const std::shared_ptr<arrow::DataType>& type,
                                   const std::string& dtype) {
  const arrow::DataType& from = *type;
  const bool datetime = dtype.rfind("datetime64[", 0) == 0;
  const bool timedelta = dtype.rfind("timedelta64[", 0) == 0;
  if ((!datetime && !timedelta) || dtype.back() != ']') return arrow::Status::OK();
  const std::string unit = dtype.substr(dtype.find('[') + 1, dtype.size() - dtype.find('[') - 2);
  if (unit == "s" || unit == "ms" || unit == "us" || unit == "ns" ||
      unit.find(',') != std::string::npos) {
    return arrow::Status::OK();
  }
  if (from.id() == arrow::Type::TIMESTAMP || from.id() == arrow::Type::DURATION) {
    if (timedelta && from.id() == arrow::Type::DURATION) {
      return zelk::ValueError("Cannot convert from ", PandasDtypeName(type), " to ", dtype,
                              ". Supported resolutions are 's', 'ms', 'us', 'ns'");
    }
    return zelk::TypeError("Cannot cast ",
                           from.id() == arrow::Type::TIMESTAMP ? "DatetimeArray" : "TimedeltaArray",
                           " to dtype ", dtype);
  }
  if (!zelk::IsStringLike(from) && from.id() != arrow::Type::NA) {
    // (numbers: pandas reads them as counts of that unit; not read here)
    return arrow::Status::OK();
  }
  if (datetime) {
    return zelk::ValueError("Unexpected value for 'dtype': '", dtype,
                            "'. Must be 'datetime64[s]', 'datetime64[ms]', 'datetime64[us]', "
                            "'datetime64[ns]' or DatetimeTZDtype'.");
  }
  return zelk::ValueError("Cannot convert to ", dtype,
                          ". Supported resolutions are 's', 'ms', 'us', 'ns'");
}

arrow::Result<std::shared_ptr<Column>> CastColumnTo(std::shared_ptr<Column> column,
                                                    const std::string& dtype, bool skip_null_check,
                                                    bool row_parallel);

// pandas' string dtype names: "string" and "string[python]" (python
// storage, the default one) and "string[pyarrow]".
bool IsStringDtypeName(const std::string& dtype) {
  return dtype == "string" || dtype == "string[python]" || dtype == "string[pyarrow]";
}

// Whether a categorical's categories are numbers, booleans or text: those
// pandas converts through the NumPy values of the categorical (times,
// durations, periods and intervals go through their own objects).
bool HasPlainCategories(const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  const auto& values = *static_cast<const arrow::DictionaryType&>(type).value_type();
  return arrow::is_integer(values.id()) || arrow::is_floating(values.id()) ||
         values.id() == arrow::Type::BOOL || zelk::IsStringLike(values);
}

// A categorical of plain categories as the NumPy values pandas converts it
// through: its values at its codes, integers with a missing value as floats
// (NumPy holds no missing integer); categories of pandas' nullable kinds stay
// of their kind.
arrow::Result<std::shared_ptr<Column>> CategoricalValues(const std::shared_ptr<Column>& column,
                                                         bool row_parallel) {
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto decoded, zelk::DecodeDictionary(array));
  const bool masked = column->HoldsMaskedCategories();
  if (!masked && arrow::is_integer(decoded->type()->id()) && decoded->null_count() != 0) {
    ARROW_ASSIGN_OR_RAISE(
        auto floats, zelk::CastTo(arrow::Datum(decoded), arrow::float64(), false, row_parallel));
    decoded = floats.chunked_array();
  }
  return ChunkedArrayColumn::Make(column->Name(), std::move(decoded), masked);
}

// Where a value is missing: null, or a NaN of NumPy floats.
arrow::Result<arrow::Datum> MissingValues(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  const arrow::compute::NullOptions nan_is_null(/*nan_is_null=*/true);
  return zelk::CallFunction("is_null", {arrow::Datum(values)}, &nan_is_null);
}

// pandas' astype to its string dtype: the texts astype(str) gives, NA where
// a value is missing, held as large strings (the engine's kind of pandas'
// strings; the execution gives them back in the storage named, see
// CastColumns). A categorical converts through its values (CategoricalValues);
// one of times, durations, periods or intervals is refused.
arrow::Result<std::shared_ptr<Column>> CastToStringDtype(std::shared_ptr<Column> column,
                                                         bool row_parallel) {
  const auto from = column->Type();
  if (from->id() == arrow::Type::LARGE_STRING) return column;
  if (from->id() == arrow::Type::DICTIONARY) {
    if (!HasPlainCategories(*from)) {
      return zelk::NotImplementedError(
          "astype to pandas' string dtype of a categorical of categories of type ",
          static_cast<const arrow::DictionaryType&>(*from).value_type()->ToString());
    }
    ARROW_ASSIGN_OR_RAISE(column, CategoricalValues(column, row_parallel));
  }
  std::shared_ptr<Column> text;
  if (zelk::IsStringLike(*column->Type())) {
    text = column;
  } else {
    OtherTextUnnoted unnoted;
    ARROW_ASSIGN_OR_RAISE(text,
                          CastColumnTo(column, "str", /*skip_null_check=*/true, row_parallel));
  }
  ARROW_ASSIGN_OR_RAISE(auto texts, text->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(
      auto large, zelk::CastTo(arrow::Datum(texts), arrow::large_utf8(), false, row_parallel));
  if (column->NullCount() != 0 || arrow::is_floating(column->Type()->id())) {
    ARROW_ASSIGN_OR_RAISE(auto missing, MissingValues(*column));
    ARROW_ASSIGN_OR_RAISE(
        large,
        zelk::CallFunction(
            "if_else", {missing, arrow::Datum(arrow::MakeNullScalar(arrow::large_utf8())), large},
            nullptr));
  }
  return ChunkedArrayColumn::Make(column->Name(), large.chunked_array());
}

// pandas' astype(object): numbers, booleans, times and durations as Python
// objects (HoldsObjects; of pandas' nullable kinds, without a missing value;
// NaT stays NaT), text as it is, a categorical of plain categories, times or
// durations as its values (a missing one is NaN, or NaT). pandas' objects of
// other values (Period, Interval, NA among numbers or texts) are held by no
// column of the engine: refused.
arrow::Result<std::shared_ptr<Column>> CastToObjects(std::shared_ptr<Column> column,
                                                     bool row_parallel) {
  auto from = column->Type();
  bool masked = column->HoldsMaskedValues();
  if (from->id() == arrow::Type::DICTIONARY) {
    const auto& values = *static_cast<const arrow::DictionaryType&>(*from).value_type();
    if (values.id() == arrow::Type::TIMESTAMP || values.id() == arrow::Type::DURATION) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto decoded, zelk::DecodeDictionary(array));
      return ChunkedArrayColumn::Make(column->Name(), std::move(decoded), false,
                                      /*objects=*/true);
    }
  }
  if (from->id() == arrow::Type::DICTIONARY && HasPlainCategories(*from)) {
    const auto& values = *static_cast<const arrow::DictionaryType&>(*from).value_type();
    const bool missing = column->NullCount() != 0;
    if (missing && !zelk::IsStringLike(values) && !arrow::is_floating(values.id()) &&
        !column->HoldsMaskedCategories()) {
      // (integers and booleans with NaN among them: no column holds that)
      return zelk::NotImplementedError(
          "astype(object) is not supported for a categorical with missing values of categories of "
          "type ",
          values.ToString(), " (pandas gives NaN among the ", values.ToString(), " objects)");
    }
    if (missing && values.id() == arrow::Type::LARGE_STRING) {
      return zelk::NotImplementedError(
          "astype(object) is not supported for a categorical with missing values of categories of "
          "pandas' string "
          "dtype (pandas gives NA objects among the texts)");
    }
    masked = column->HoldsMaskedCategories();
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto decoded, zelk::DecodeDictionary(array));
    column = ChunkedArrayColumn::Make(column->Name(), std::move(decoded), masked);
    from = column->Type();
  }
  auto* values = dynamic_cast<const ChunkedArrayColumn*>(column.get());
  if (values == nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    column = ChunkedArrayColumn::Make(column->Name(), std::move(array), masked);
    values = static_cast<const ChunkedArrayColumn*>(column.get());
  }
  if (arrow::is_integer(from->id()) || arrow::is_floating(from->id()) ||
      from->id() == arrow::Type::BOOL) {
    if (masked && column->NullCount() != 0) {
      // (a column holds objects or NA, not both)
      return zelk::NotImplementedError(
          "astype(object) is not supported for ", MaskedDtypeName(*from),
          " with missing values (pandas gives NA objects among the ", "numbers)");
    }
    return ChunkedArrayColumn::Make(column->Name(), values->chunked_array(), false,
                                    /*objects=*/true);
  }
  if (from->id() == arrow::Type::STRING) return column;
  if (from->id() == arrow::Type::LARGE_STRING) {
    if (column->NullCount() != 0) {
      return zelk::NotImplementedError(
          "astype(object) is not supported for pandas' string dtype with missing values (pandas "
          "gives NA objects "
          "among the texts)");
    }
    ARROW_ASSIGN_OR_RAISE(auto text, zelk::CastTo(arrow::Datum(values->chunked_array()),
                                                  arrow::utf8(), false, row_parallel));
    return ChunkedArrayColumn::Make(column->Name(), text.chunked_array());
  }
  if (from->id() == arrow::Type::TIMESTAMP || from->id() == arrow::Type::DURATION) {
    // (Timestamp and Timedelta objects, NaT among them)
    return ChunkedArrayColumn::Make(column->Name(), values->chunked_array(), false,
                                    /*objects=*/true);
  }
  if (from->id() == arrow::Type::NA) return column;
  return zelk::NotImplementedError("astype(object) is not supported for ", PandasDtypeName(from),
                                   " (pandas' objects of its values are held by no column)");
}

// pandas' astype of a categorical into its nullable kinds: through the
// categorical's values (CategoricalValues; times and the other kinds as
// pandas refuses them), except that only booleans (or categories of pandas'
// nullable kinds) make booleans.
arrow::Result<std::shared_ptr<Column>> CastToMaskedKind(
    const std::shared_ptr<Column>& column, const std::string& dtype,
    const std::shared_ptr<arrow::DataType>& type, bool row_parallel);

arrow::Result<std::shared_ptr<Column>> CategoricalToMaskedKind(
    const std::shared_ptr<Column>& column, const std::string& dtype,
    const std::shared_ptr<arrow::DataType>& type, bool row_parallel) {
  const auto& value_type = static_cast<const arrow::DictionaryType&>(*column->Type()).value_type();
  const auto& values = *value_type;
  if (column->Length() == 0) {
    // (no values: numbers of no rows, whatever the categories, but for
    // naive times and durations, which pandas refuses as numbers even then)
    const bool naive_time = values.id() == arrow::Type::DURATION ||
                            (values.id() == arrow::Type::TIMESTAMP &&
                             static_cast<const arrow::TimestampType&>(values).timezone().empty());
    if (naive_time && type->id() != arrow::Type::BOOL) {
      return zelk::TypeError(PandasDtypeName(value_type), " cannot be converted to ",
                             arrow::is_floating(type->id()) ? "FloatingDtype" : "IntegerDtype");
    }
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(type));
    return ChunkedArrayColumn::Make(column->Name(), std::move(empty), /*masked=*/true);
  }
  if (type->id() == arrow::Type::BOOL && values.id() != arrow::Type::BOOL &&
      !column->HoldsMaskedCategories()) {
    return zelk::TypeError("Need to pass bool-like values");
  }
  std::shared_ptr<Column> decoded;
  if (HasPlainCategories(*column->Type())) {
    ARROW_ASSIGN_OR_RAISE(decoded, CategoricalValues(column, row_parallel));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto plain, zelk::DecodeDictionary(array));
    decoded = ChunkedArrayColumn::Make(column->Name(), std::move(plain));
  }
  return CastToMaskedKind(decoded, dtype, type, row_parallel);
}

// The type of pandas' nullable dtype `dtype` (Int8 ... UInt64, Float32,
// Float64, boolean), or null for any other name.
std::shared_ptr<arrow::DataType> MaskedTarget(const std::string& dtype) {
  static const std::shared_ptr<arrow::DataType> kTypes[] = {
      arrow::int8(),    arrow::int16(),   arrow::int32(),  arrow::int64(),
      arrow::uint8(),   arrow::uint16(),  arrow::uint32(), arrow::uint64(),
      arrow::float32(), arrow::float64(), arrow::boolean()};
  for (const auto& type : kTypes) {
    if (dtype == MaskedDtypeName(*type)) return type;
  }
  return nullptr;
}

// pandas' astype of numbers, booleans and text into its nullable kinds
// (`type`, MaskedTarget): missing values (NaN of NumPy floats, None) become
// NA; NumPy numbers must be held exactly (TypeError "cannot safely cast
// non-equivalent ..."; an infinity to integers: OverflowError), and only 0
// and 1 make booleans ("Need to pass bool-like values"); values of the
// nullable kinds convert as NumPy converts them. Times are refused as pandas
// refuses them.
arrow::Result<std::shared_ptr<Column>> CastToMaskedKind(
    const std::shared_ptr<Column>& column, const std::string& dtype,
    const std::shared_ptr<arrow::DataType>& type, bool row_parallel) {
  const auto from = column->Type();
  const auto id = from->id();
  const bool numbers = arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
  const bool text = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING;
  if (!numbers && !text && id != arrow::Type::NA) {
    const char* kind = type->id() == arrow::Type::BOOL  ? "BooleanDtype"
                       : arrow::is_floating(type->id()) ? "FloatingDtype"
                                                        : "IntegerDtype";
    return zelk::TypeError(PandasDtypeName(from), " cannot be converted to ", kind);
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const bool masked = column->HoldsMaskedValues();
  std::shared_ptr<arrow::ChunkedArray> out;
  if (id == arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(out, zelk::MakeChunkedArrayOfNull(values, type, row_parallel));
  } else if (text && type->id() == arrow::Type::BOOL && values->null_count() < values->length()) {
    // No text is bool-like to pandas ("True" included).
    return zelk::TypeError("Need to pass bool-like values");
  } else if (text) {
    // (the texts of numbers; a text that is none is the parser's error)
    ARROW_ASSIGN_OR_RAISE(auto cast,
                          zelk::CastTo(arrow::Datum(values), type, /*safe=*/true, row_parallel));
    out = cast.chunked_array();
  } else if (type->id() == arrow::Type::BOOL) {
    if (!masked && id != arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(from, 0));
      ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeScalar(from, 1));
      ARROW_ASSIGN_OR_RAISE(auto is_zero, zelk::CallFunction("equal", {values, zero}, nullptr));
      ARROW_ASSIGN_OR_RAISE(auto is_one, zelk::CallFunction("equal", {values, one}, nullptr));
      ARROW_ASSIGN_OR_RAISE(auto bool_like, zelk::CallFunction("or", {is_zero, is_one}, nullptr));
      ARROW_ASSIGN_OR_RAISE(auto all, zelk::CallFunction("all", {bool_like}, nullptr));
      const auto& every = static_cast<const arrow::BooleanScalar&>(*all.scalar());
      if (every.is_valid && !every.value) return zelk::TypeError("Need to pass bool-like values");
    }
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(values), type, false, row_parallel));
    out = cast.chunked_array();
  } else if (masked || id == arrow::Type::BOOL || arrow::is_floating(type->id())) {
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(values), type, false, row_parallel));
    out = cast.chunked_array();
  } else {
    // NumPy numbers into nullable integers: held exactly, or refused.
    if (arrow::is_floating(id)) {
      ARROW_ASSIGN_OR_RAISE(auto inf, zelk::CallFunction("is_inf", {values}, nullptr));
      ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {inf}, nullptr));
      const auto& found = static_cast<const arrow::BooleanScalar&>(*any.scalar());
      if (found.is_valid && found.value) {
        return zelk::OverflowError("cannot convert float infinity to integer");
      }
    }
    // (Arrow's checked cast: the library's takes integers of one width as
    // they are)
    auto cast = arrow::compute::Cast(arrow::Datum(values), arrow::compute::CastOptions::Safe(type));
    if (!cast.ok()) {
      return zelk::TypeError("cannot safely cast non-equivalent ",
                             arrow::is_floating(id) ? "object" : from->ToString(), " to ",
                             type->ToString());
    }
    out = cast->chunked_array();
  }
  return ChunkedArrayColumn::Make(column->Name(), std::move(out), /*masked=*/true);
}

arrow::Result<std::shared_ptr<Column>> CastColumnTo(std::shared_ptr<Column> column,
                                                    const std::string& dtype, bool skip_null_check,
                                                    bool row_parallel) {
  const bool interval = zelk::IsIntervalType(*column->Type());
  if (column->Length() == 0 && (interval || zelk::IsExtensionOverIntegers(*column->Type()))) {
    // Intervals (and periods, to pandas' nullable kinds) of no rows are
    // numbers of no rows; with rows pandas refuses them.
    if (auto masked = MaskedTarget(dtype)) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(masked));
      return ChunkedArrayColumn::Make(column->Name(), std::move(empty), /*masked=*/true);
    }
    if (interval && !IsStringDtypeName(dtype) && dtype != "object" && dtype != "str" &&
        dtype != "category") {
      auto type = toArrowDataType(dtype);
      if (type.ok() && (arrow::is_integer((*type)->id()) || arrow::is_floating((*type)->id()) ||
                        (*type)->id() == arrow::Type::BOOL)) {
        return ChunkedArrayColumn::MakeEmpty(column->Name(), *type);
      }
    }
  }
  if (auto masked = MaskedTarget(dtype)) {
    if (interval && column->NullCount() == column->Length()) {
      // (intervals that are all missing: NA in pandas' nullable kinds; with
      // a value pandas refuses them)
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(values, masked, row_parallel));
      return ChunkedArrayColumn::Make(column->Name(), std::move(nulls), /*masked=*/true);
    }
    if (column->Type()->id() == arrow::Type::DICTIONARY) {
      return CategoricalToMaskedKind(column, dtype, masked, row_parallel);
    }
    return CastToMaskedKind(column, dtype, masked, row_parallel);
  }
  if (IsStringDtypeName(dtype)) return CastToStringDtype(column, row_parallel);
  if (dtype == "object") return CastToObjects(column, row_parallel);
  if (column->HoldsObjects() && (column->Type()->id() == arrow::Type::TIMESTAMP ||
                                 column->Type()->id() == arrow::Type::DURATION)) {
    // Python's int() and float() of Timestamp and Timedelta objects.
    const char* object = column->Type()->id() == arrow::Type::TIMESTAMP ? "Timestamp" : "Timedelta";
    ARROW_ASSIGN_OR_RAISE(auto target, toArrowDataType(dtype));
    if (arrow::is_integer(target->id())) {
      return zelk::TypeError(
          "int() argument must be a string, a bytes-like object or a real number, not '", object,
          "'");
    }
    if (arrow::is_floating(target->id())) {
      return zelk::TypeError("float() argument must be a string or a real number, not '", object,
                             "'");
    }
  }
  ARROW_RETURN_NOT_OK(CheckTimeUnitOfDtype(column->Type(), dtype));
  ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(dtype));
  if (column->Type()->id() == arrow::Type::EXTENSION &&
      static_cast<const arrow::ExtensionType&>(*column->Type()).extension_name() ==
          "pandas.interval" &&
      (arrow::is_integer(type->id()) || arrow::is_floating(type->id()) ||
       type->id() == arrow::Type::BOOL || type->id() == arrow::Type::TIMESTAMP)) {
    // pandas' refusal: intervals are no numbers or times.
    return zelk::TypeError("Cannot cast IntervalArray to dtype ", dtype);
  }
  if (column->Type()->id() == arrow::Type::EXTENSION &&
      static_cast<const arrow::ExtensionType&>(*column->Type()).extension_name() ==
          "pandas.period") {
    // pandas' refusals: periods are their ordinals as int64 only, and no
    // floats.
    if (arrow::is_floating(type->id())) {
      return zelk::TypeError("Cannot cast PeriodArray to dtype ", dtype);
    }
    if (arrow::is_integer(type->id()) && type->id() != arrow::Type::INT64) {
      return zelk::TypeError("Converting from ", PandasDtypeName(column->Type()), " to ", dtype,
                             " is not supported. Do obj.astype('int64').astype(dtype) instead");
    }
  }
  const auto from = column->Type();
  // A categorical as a categorical is itself: its categories, their order
  // and `ordered` stay. (A missing category cast to integers is refused by
  // CheckCastAsPandas: pandas takes it for NaN, which no integer holds.)
  if (from->id() == arrow::Type::DICTIONARY && type->id() == arrow::Type::DICTIONARY) {
    return column;
  }
  if (from->id() == arrow::Type::DICTIONARY && !HasPlainCategories(*from) &&
      (arrow::is_integer(type->id()) || arrow::is_floating(type->id()))) {
    // pandas casts the categories of times, durations, periods and intervals
    // by their own dtype, which takes no NumPy number (a missing value to
    // integers first: CheckCastAsPandas); no rows are numbers of no rows.
    if (column->Length() == 0) {
      return ChunkedArrayColumn::MakeEmpty(column->Name(), type);
    }
    ARROW_RETURN_NOT_OK(CheckCastAsPandas(*column, type, skip_null_check));
    return zelk::ValueError(
        "Cannot cast ",
        PandasDtypeName(static_cast<const arrow::DictionaryType&>(*from).value_type()),
        " dtype to ", dtype);
  }
  if (type->id() == arrow::Type::INT64 && column->NullCount() != 0 &&
      from->id() == arrow::Type::EXTENSION && zelk::IsExtensionOverIntegers(*from)) {
    // Periods are their ordinals, NaT the smallest int64 (pandas' iNaT).
    ARROW_ASSIGN_OR_RAISE(auto ordinals, AsType(column, type, /*safe=*/false, row_parallel));
    ARROW_ASSIGN_OR_RAISE(auto values, ordinals->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::FillNull(
            arrow::Datum(values),
            arrow::Datum(std::make_shared<arrow::Int64Scalar>(std::numeric_limits<int64_t>::min())),
            row_parallel));
    return ChunkedArrayColumn::Make(column->Name(), filled.chunked_array());
  }
  const bool untyped = from->id() == arrow::Type::NA;
  // Numbers, booleans and times follow pandas' cast table.
  ARROW_ASSIGN_OR_RAISE(auto by_table,
                        CastByTable(column, type, dtype, skip_null_check, row_parallel));
  if (by_table != nullptr) return by_table;
  ARROW_RETURN_NOT_OK(CheckCastAsPandas(*column, type, skip_null_check));
  if (type->id() == arrow::Type::BOOL && column->NullCount() != 0 &&
      from->id() == arrow::Type::STRING) {
    // bool() of a missing text: None is false, NaN true.
    ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, type, /*safe=*/false, row_parallel));
    ARROW_ASSIGN_OR_RAISE(auto array, cast->ToChunkedArray());
    const bool none = column->TextNullsAreNone();
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::FillNull(arrow::Datum(array),
                       arrow::Datum(std::make_shared<arrow::BooleanScalar>(!none)), row_parallel));
    return ChunkedArrayColumn::Make(column->Name(), filled.chunked_array());
  }
  if (arrow::is_integer(type->id()) && !skip_null_check && column->NullCount() != 0) {
    if (from->id() == arrow::Type::STRING) ARROW_RETURN_NOT_OK(CheckTextToIntegers(*column));
    if (from->id() == arrow::Type::LARGE_STRING) {
      return zelk::TypeError(
          "int() argument must be a string, a bytes-like object or a real number, "
          "not 'NoneType'");
    }
  }
  if (untyped && dtype == "str") {
    // str(None) is the text "None".
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto texts, zelk::MakeChunkedArrayFromScalar(arrow::StringScalar("None"),
                                                                       array, row_parallel));
    return ChunkedArrayColumn::Make(column->Name(), texts);
  }
  if (zelk::IsStringLike(*from) && type->id() == arrow::Type::TIMESTAMP) {
    return string_to_datetime(column, dtype, "raise", true, vondrel::Scalar::Null(), row_parallel);
  }
  if (dtype == "str") {
    ARROW_ASSIGN_OR_RAISE(auto periods, PeriodText(column));
    if (periods != nullptr) return periods;
    ARROW_ASSIGN_OR_RAISE(auto categories, CategoricalText(column, row_parallel));
    if (categories != nullptr) return categories;
  }
  if (dtype == "str" && TextCastFollowsPandas(from)) {
    // pandas' own text, made on the calling thread (CastColumns keeps such
    // columns off the pool) with the interpreter lock; the cast after it
    // runs without.
    if (HostInterpreterRunning()) {
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ChunkedArray> printed,
                            PandasAsType(column, dtype));
      ARROW_ASSIGN_OR_RAISE(auto text, zelk::CastTo(printed, type, false, row_parallel));
      if (column->HoldsMaskedValues() && column->NullCount() != 0) {
        // pandas' nullable numbers print NA as "<NA>".
        ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(auto missing,
                              zelk::CallFunction("is_null", {arrow::Datum(values)}, nullptr));
        ARROW_ASSIGN_OR_RAISE(
            text, zelk::CallFunction(
                      "if_else",
                      {missing, arrow::Datum(std::make_shared<arrow::StringScalar>("<NA>")), text},
                      nullptr));
      }
      return ChunkedArrayColumn::Make(column->Name(), text.chunked_array());
    }
  }
  const bool object_text =
      from->id() == arrow::Type::STRING || from->id() == arrow::Type::LARGE_STRING;
  const bool masked = column->HoldsMaskedValues() &&
                      (arrow::is_integer(from->id()) || from->id() == arrow::Type::BOOL);
  if (dtype == "str" && (object_text || masked) && column->NullCount() != 0) {
    // An object column's missing text is None or NaN: str() spells it "None"
    // or "nan"; pandas' nullable integers and booleans and its Arrow-backed
    // strings print NA as "<NA>".
    ARROW_ASSIGN_OR_RAISE(auto text, AsType(column, type, /*safe=*/false, row_parallel));
    ARROW_ASSIGN_OR_RAISE(auto array, text->ToChunkedArray());
    const char* missing = masked || TextHoldsNA(*column) ? "<NA>"
                          : column->TextNullsAreNone()   ? "None"
                                                         : "nan";
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::CallFunction(
            "coalesce",
            {arrow::Datum(array), arrow::Datum(std::make_shared<arrow::StringScalar>(missing))},
            nullptr));
    return ChunkedArrayColumn::Make(column->Name(), filled.chunked_array());
  }
  return AsType(column, type, /*safe=*/false, row_parallel);
}

}  // namespace

arrow::Result<std::shared_ptr<Column>> CastColumnImpl(std::shared_ptr<Column> column,
                                                      const std::string& dtype,
                                                      bool skip_null_check, bool row_parallel) {
  // A column of NumPy integers with missing values (a group of an unused
  // category, a file's column) is pandas' float64 with NaN: it converts as
  // float64 does (astype(str) prints "1.0" and "nan", a categorical has
  // float categories).
  if (!skip_null_check && PandasHoldsFloats(*column)) {
    ARROW_ASSIGN_OR_RAISE(column, AsType(column, arrow::float64(), /*safe=*/false, row_parallel));
  }
  // (NumPy booleans with missing values are pandas' objects too)
  const bool objects = PandasHoldsObjects(*column);
  if (dtype == "category" && objects && column->NullCount() == column->Length()) {
    // Objects that are all missing (booleans shifted out) have no category:
    // pandas' categories of no values are objects, not the values' old kind.
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto nulls,
                          zelk::MakeChunkedArrayOfNull(values, arrow::null(), row_parallel));
    column = ChunkedArrayColumn::Make(column->Name(), std::move(nulls));
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, CastColumnTo(column, dtype, skip_null_check, row_parallel));
  // (pandas' nullable kinds, its string dtype and objects are kinds of their
  // own)
  if (MaskedTarget(dtype) != nullptr || IsStringDtypeName(dtype) || dtype == "object") {
    return cast;
  }
  // Every other dtype named here is NumPy's: a column of pandas' nullable
  // kinds or of objects cast to its own type (Int64 to int64, boolean to
  // bool, objects of integers to int64) leaves them.
  auto* values = dynamic_cast<const ChunkedArrayColumn*>(cast.get());
  if (values != nullptr && (cast->HoldsMaskedValues() || cast->HoldsObjects())) {
    // (objects cast to their own type are no objects any more)
    return ChunkedArrayColumn::Make(cast->Name(), values->chunked_array(), false);
  }
  // "category" of pandas' nullable kinds keeps them as the categories' dtype.
  if (values != nullptr && dtype == "category" && !cast->HoldsMaskedCategories() &&
      (column->HoldsMaskedValues() || column->HoldsMaskedCategories()) &&
      HasMaskedCategoryKind(*cast->Type())) {
    return ChunkedArrayColumn::Make(cast->Name(), values->chunked_array(), true);
  }
  return cast;
}

namespace {

// A cast to pandas' string dtype makes text of that storage, as reading a
// column of it does: the execution's large strings go back in it
// (object_origins.h).
void NoteStringDtypeOf(const std::string& dtype) {
  if (dtype == "string[pyarrow]") {
    NoteArrowStringsRead();
  } else if (IsStringDtypeName(dtype)) {
    NotePythonStringsRead();
  }
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> CastColumns(
    const std::shared_ptr<ZelkTable>& table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& keys,
    const std::vector<std::string>& dtypes, bool skip_null_check) {
  if (!(keys.empty() && dtypes.size() == 1)) {
    for (const auto& dtype : dtypes) NoteStringDtypeOf(dtype);
    if (keys.size() != dtypes.size()) {
      return zelk::ValueError("astype: ", keys.size(), " column labels for ", dtypes.size(),
                              " dtypes");
    }
    ColumnVector work = table->DataColumns();
    for (size_t i = 0; i < keys.size(); ++i) {
      bool found = false;
      for (auto& column : work) {
        if (column->Name() == keys[i]) {
          ARROW_ASSIGN_OR_RAISE(column, CastColumnImpl(column, dtypes[i], skip_null_check, true));
          found = true;
        }
      }
      if (!found) return zelk::KeyError("no column found: ", keys[i]->ToString());
    }
    return table->WithDataColumns(work);
  }

  const std::string& dtype = dtypes.front();
  NoteStringDtypeOf(dtype);
  const ColumnVector work = table->DataColumns();
  const int ncols = static_cast<int>(work.size());
  const int nthreads = arrow::GetCpuThreadPoolCapacity();
  ColumnVector out(ncols);
  bool row_parallel = true;
  bool col_parallel = ncols >= 8 * nthreads;
  if (col_parallel && dtype.rfind("datetime64", 0) == 0) {
    for (const auto& column : work) {
      if (zelk::IsStringLike(*column->Type())) {
        col_parallel = false;
        break;
      }
    }
  }
  // Text that pandas prints is made on the calling thread, and so is that of
  // categoricals and extension types (whose type tests may call into Python).
  if (col_parallel && (dtype == "str" || IsStringDtypeName(dtype))) {
    for (const auto& column : work) {
      const auto id = column->Type()->id();
      if (TextCastFollowsPandas(column->Type()) || id == arrow::Type::DICTIONARY ||
          id == arrow::Type::EXTENSION) {
        col_parallel = false;
        break;
      }
    }
  }
  if (col_parallel) row_parallel = false;
  VOND_LOG(3) << "CastColumns:: ncols: " << ncols << "; dtype: " << dtype
              << "; nthreads: " << nthreads << "; row_parallel: " << row_parallel
              << "; col_parallel: " << col_parallel << "\n";
  if (!col_parallel) {
    for (int i = 0; i < ncols; ++i) {
      ARROW_ASSIGN_OR_RAISE(out[i], CastColumnImpl(work[i], dtype, skip_null_check, row_parallel));
    }
    return table->WithDataColumns(out);
  }
  // One task per column on the pool (on the calling thread when it is a
  // pool thread); every task finishes before the state it uses goes.
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(ncols, [&](int64_t i) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(out[i], CastColumnImpl(work[i], dtype, skip_null_check, false));
    return arrow::Status::OK();
  }));
  return table->WithDataColumns(out);
}

namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

arrow::Result<arrow::Datum> MicrosecondText(const arrow::Datum& datum) {
  ARROW_ASSIGN_OR_RAISE(auto us,
                        zelk::CallZelkFunction("microsecond", datum, arrow::int32(), true));
  ARROW_ASSIGN_OR_RAISE(auto text, zelk::CastTo(us, arrow::utf8(), false, true));
  cp::PadOptions pad(6, "0");
  return zelk::CallFunction("utf8_lpad", {text}, &pad);
}

arrow::Result<arrow::Datum> NativeStrftime(const std::shared_ptr<Column>& column,
                                           const std::string& caller_format,
                                           const std::string& locale) {
  std::string format = caller_format;
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  // Zone-less times in a format of numeric fields: the fixed-width formatter.
  if (array->type()->id() == arrow::Type::TIMESTAMP &&
      static_cast<const arrow::TimestampType&>(*array->type()).timezone().empty()) {
    if (auto fixed = FixedDatetimeFormat::Compile(format)) {
      ARROW_ASSIGN_OR_RAISE(auto texts, FormatDatetimeFixed(array, *fixed, true));
      return arrow::Datum(texts);
    }
  }
  if (Contains(format, "%%S")) return arrow::Status::Invalid("Unsupported format having %%S");
  bool has_target = false;
  arrow::TimeUnit::type target = arrow::TimeUnit::SECOND;
  if (Contains(format, "%S")) {
    const auto with_fraction = format.find("%S.%f");
    if (with_fraction == std::string::npos) {
      has_target = true;
      target = arrow::TimeUnit::SECOND;
    } else if (with_fraction != format.find("%S")) {
      return arrow::Status::Invalid("Unsupported format with both %S and %S.%f");
    } else {
      format.replace(with_fraction, 5, "%S");
      has_target = true;
      target = arrow::TimeUnit::MICRO;
    }
  }
  if (Contains(format, "%T")) {
    if (Contains(format, "%f")) return arrow::Status::Invalid("Unsupported format: ", format);
    has_target = true;
    target = arrow::TimeUnit::SECOND;
  }
  if (!Contains(format, "%f")) {
    arrow::Datum datum(array);
    if (has_target) {
      ARROW_ASSIGN_OR_RAISE(datum, FloorCastTo(array, target));
    }
    cp::StrftimeOptions options(format, locale);
    return zelk::CallFunction("strftime", {datum}, &options);
  }
  if (format == "%f") return MicrosecondText(arrow::Datum(array));
  if (format == ".%f") {
    ARROW_ASSIGN_OR_RAISE(auto text, MicrosecondText(arrow::Datum(array)));
    return zelk::CallFunction("binary_join_element_wise",
                              {arrow::Datum(std::make_shared<arrow::StringScalar>(".")), text,
                               arrow::Datum(std::make_shared<arrow::StringScalar>(""))},
                              nullptr);
  }
  return arrow::Status::Invalid("Unsupported format: ", format);
}

arrow::Result<std::shared_ptr<ZelkTable>> strftime_impl(std::shared_ptr<ZelkTable> table,
                                                        const std::string& format,
                                                        const std::string& locale) {
  if (table->NumDataColumns() != 1) {
    return arrow::Status::NotImplemented("strftime: input must be Series");
  }
  ARROW_ASSIGN_OR_RAISE(const auto column, CategoricalAsValues(table->DataColumns().front()));
  if (!IsDateTimeLikeColumn(column)) {
    return zelk::AttributeError("Can only use .dt accessor with datetimelike values.");
  }
  std::shared_ptr<arrow::ChunkedArray> result;
  auto native = NativeStrftime(column, format, locale);
  if (native.ok()) {
    result = native->chunked_array();
  } else {
    VOND_LOG(3) << "fallback_attr: name=Series.dt.strftime reason=" << native.status().message()
                << "\n";
    ARROW_ASSIGN_OR_RAISE(result, PandasStrftime(column, format));
  }
  return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), result)});
}

arrow::Result<arrow::Datum> Component(const char* name, const arrow::Datum& value) {
  return zelk::CallFunction(name, {value}, nullptr);
}

arrow::Result<arrow::Datum> Arith(const char* name, const arrow::Datum& left, int32_t right) {
  return zelk::CallFunction(name, {left, arrow::Datum(std::make_shared<arrow::Int32Scalar>(right))},
                            nullptr);
}

arrow::Result<arrow::Datum> Add(const arrow::Datum& left, const arrow::Datum& right) {
  return zelk::CallFunction("add", {left, right}, nullptr);
}

// a * 10000 + b * 100 + c.
arrow::Result<arrow::Datum> Packed(const arrow::Datum& a, const arrow::Datum& b,
                                   const arrow::Datum& c) {
  ARROW_ASSIGN_OR_RAISE(auto high, Arith("multiply", a, 10000));
  ARROW_ASSIGN_OR_RAISE(auto mid, Arith("multiply", b, 100));
  ARROW_ASSIGN_OR_RAISE(auto sum, Add(high, mid));
  return Add(sum, c);
}

// Microseconds of the second divided by 10^6 (plus whole seconds times 10^6
// first when `seconds` is given): one exact integer divided once, so the
// double equals the printed decimal read back.
arrow::Result<arrow::Datum> FractionOfSecond(const arrow::Datum& value,
                                             const arrow::Datum* seconds) {
  ARROW_ASSIGN_OR_RAISE(auto us,
                        zelk::CallZelkFunction("microsecond", value, arrow::int64(), true));
  if (seconds != nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto scaled, Arith("multiply", *seconds, 1000000));
    ARROW_ASSIGN_OR_RAISE(us, Add(scaled, us));
  }
  ARROW_ASSIGN_OR_RAISE(auto as_double, zelk::CastTo(us, arrow::float64(), false, true));
  return zelk::CallFunction(
      "divide", {as_double, arrow::Datum(std::make_shared<arrow::DoubleScalar>(1e6))}, nullptr);
}

// The numbers that `format` prints, computed from the fields; none for a
// format outside the known set.
arrow::Result<std::optional<arrow::Datum>> FormattedNumbers(
    const arrow::Datum& value, const std::string& format, const std::string& locale,
    const std::shared_ptr<arrow::DataType>& type) {
  static const std::vector<std::pair<std::string, const char*>> kFields = {
      {"%Y", "year"},   {"%m", "month"},  {"%d", "day"},        {"%H", "hour"},
      {"%M", "minute"}, {"%S", "second"}, {"%j", "day_of_year"}};
  for (const auto& [directive, field] : kFields) {
    if (format == directive) {
      ARROW_ASSIGN_OR_RAISE(auto component, Component(field, value));
      return std::optional<arrow::Datum>(component);
    }
  }
  if (format == "%OS" && locale == "C") {
    ARROW_ASSIGN_OR_RAISE(auto second, Component("second", value));
    return std::optional<arrow::Datum>(second);
  }
  if (format == "%f") {
    // In int64, whatever the target: the cast below gives its type.
    ARROW_ASSIGN_OR_RAISE(auto us,
                          zelk::CallZelkFunction("microsecond", value, arrow::int64(), true));
    return std::optional<arrow::Datum>(us);
  }
  if (format == ".%f") {
    ARROW_ASSIGN_OR_RAISE(auto fraction, FractionOfSecond(value, nullptr));
    return std::optional<arrow::Datum>(fraction);
  }
  if (format == "%S.%f") {
    ARROW_ASSIGN_OR_RAISE(auto second, Component("second", value));
    ARROW_ASSIGN_OR_RAISE(auto fraction, FractionOfSecond(value, &second));
    return std::optional<arrow::Datum>(fraction);
  }
  if (format == "%y" || format == "%Y%m%d" || format == "%y%m%d") {
    ARROW_ASSIGN_OR_RAISE(auto year, Component("year", value));
    if (format != "%Y%m%d") {
      // The last two digits (years of nanosecond times are positive).
      ARROW_ASSIGN_OR_RAISE(auto century, Arith("divide", year, 100));
      ARROW_ASSIGN_OR_RAISE(century, Arith("multiply", century, 100));
      ARROW_ASSIGN_OR_RAISE(year, zelk::CallFunction("subtract", {year, century}, nullptr));
    }
    if (format == "%y") return std::optional<arrow::Datum>(year);
    ARROW_ASSIGN_OR_RAISE(auto month, Component("month", value));
    ARROW_ASSIGN_OR_RAISE(auto day, Component("day", value));
    ARROW_ASSIGN_OR_RAISE(auto packed, Packed(year, month, day));
    return std::optional<arrow::Datum>(packed);
  }
  if (format == "%H%M%S") {
    ARROW_ASSIGN_OR_RAISE(auto hour, Component("hour", value));
    ARROW_ASSIGN_OR_RAISE(auto minute, Component("minute", value));
    ARROW_ASSIGN_OR_RAISE(auto second, Component("second", value));
    ARROW_ASSIGN_OR_RAISE(auto packed, Packed(hour, minute, second));
    return std::optional<arrow::Datum>(packed);
  }
  // "%W" and every other format: the printed text (Arrow's "week" is the ISO
  // week, not the Monday-based week of the year that "%W" prints).
  return std::optional<arrow::Datum>();
}

arrow::Result<std::shared_ptr<ZelkTable>> DatetimeExtractAsFormattedImpl(
    std::shared_ptr<ZelkTable> table, const std::string& format, const std::string& locale,
    const std::vector<std::string>& dtype) {
  if (table->NumDataColumns() != 1) {
    return arrow::Status::Invalid("strftime: input must be Series");
  }
  if (dtype.size() != 1) return arrow::Status::Invalid("dtype: must be a scalar");
  ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(dtype.front()));
  ARROW_ASSIGN_OR_RAISE(const auto column, CategoricalAsValues(table->DataColumns().front()));
  if (!IsDateTimeLikeColumn(column)) {
    return zelk::AttributeError("Can only use .dt accessor with datetimelike values.");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  VOND_LOG(3) << "ExtractAsFormattedImpl is called with format: " << format
              << "; dtype: " << dtype.front() << "\n";
  const bool numeric = arrow::is_numeric(*type);
  // pandas casts the printed texts: a missing time is NaN, which no integer
  // holds.
  if (numeric && arrow::is_integer(type->id()) && array->null_count() > 0) {
    return zelk::ValueError("cannot convert float NaN to integer");
  }
  std::optional<arrow::Datum> numbers;
  if (numeric) {
    ARROW_ASSIGN_OR_RAISE(numbers, FormattedNumbers(arrow::Datum(array), format, locale, type));
  }
  if (numbers.has_value()) {
    auto result = ChunkedArrayColumn::Make(column->Name(), numbers->chunked_array());
    ARROW_ASSIGN_OR_RAISE(auto cast, AsType(result, type, false, true));
    return table->WithDataColumns({cast});
  }
  ARROW_ASSIGN_OR_RAISE(auto texts, strftime_impl(table, format, locale));
  auto text = texts->DataColumns().front();
  if (dtype.front() == "str" && text->NullCount() > 0) {
    // pandas prints a missing time as NaN, and NaN as "nan".
    ARROW_ASSIGN_OR_RAISE(auto chunked, text->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::CallFunction(
            "coalesce",
            {arrow::Datum(chunked), arrow::Datum(std::make_shared<arrow::StringScalar>("nan"))},
            nullptr));
    return table->WithDataColumns(
        {ChunkedArrayColumn::Make(column->Name(), filled.chunked_array())});
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, CastColumnImpl(text, dtype.front(), false, true));
  return table->WithDataColumns({cast});
}

}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> datetime_extract_as_formatted(
    const TableHandle& handle, const std::string& format, const std::string& locale,
    const std::vector<std::string>& dtype) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "datetime_extract_as_formatted\n";
  auto result = DatetimeExtractAsFormattedImpl(handle.table, format, locale, dtype);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

namespace {

// to_datetime of a column that is not text, as pandas reads it: numbers as
// nanoseconds since the epoch (floats truncated), times of another unit in
// nanoseconds. A value without a nanosecond time is NaT under "coerce", the
// input left as it is under "ignore", and pandas' OutOfBoundsDatetime (as
// its base class, ValueError) under "raise"; floats beyond the range are NaT
// in every mode, as pandas' conversion of floats gives.
arrow::Result<std::shared_ptr<Column>> NumbersToDatetime(const std::shared_ptr<Column>& column,
                                                         const std::string& errors) {
  const auto& type = column->Type();
  if (type->id() == arrow::Type::BOOL) {
    // pandas reads no boolean as a time: NaT each under "coerce".
    if (errors == "ignore") return column;
    if (errors != "coerce") {
      return zelk::TypeError("dtype bool cannot be converted to datetime64[ns]");
    }
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto nat, zelk::MakeChunkedArrayOfNull(
                                        values, arrow::timestamp(arrow::TimeUnit::NANO), true));
    return ChunkedArrayColumn::Make(column->Name(), nat);
  }
  const bool numbers = arrow::is_integer(type->id()) || arrow::is_floating(type->id());
  const bool times =
      type->id() == arrow::Type::TIMESTAMP &&
      static_cast<const arrow::TimestampType&>(*type).unit() != arrow::TimeUnit::NANO;
  if (!numbers && !times) {
    ARROW_ASSIGN_OR_RAISE(auto target, toArrowDataType("datetime64[ns]"));
    return AsType(column, target, false, true);
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (type->id() == arrow::Type::HALF_FLOAT) {
    ARROW_ASSIGN_OR_RAISE(values, zelk::CastChunkedArray(values, arrow::float32()));
  }
  ARROW_ASSIGN_OR_RAISE(
      auto rescaled,
      times ? zelk::RescaleTimes(values, arrow::TimeUnit::NANO, true)
            : zelk::CountsToTimestamps(values, arrow::TimeUnit::NANO, arrow::TimeUnit::NANO, true));
  const int64_t lost = rescaled.first_out_of_range;
  if (lost >= 0 && errors != "coerce" && !arrow::is_floating(type->id())) {
    if (errors == "ignore") return column;
    ARROW_ASSIGN_OR_RAISE(auto scalar, column->GetScalar(lost));
    if (times) {
      return zelk::ValueError("Out of bounds nanosecond timestamp: ", scalar->ToString(),
                              ", at position ", lost);
    }
    return zelk::ValueError("cannot convert input ", scalar->ToString(),
                            " with the unit 'ns', at position ", lost);
  }
  return ChunkedArrayColumn::Make(column->Name(), rescaled.values);
}

}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> to_datetime(
    const TableHandle& handle, const std::shared_ptr<vondrel::Scalar>& format,
    const std::string& errors) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "to_datetime\n";
  const auto& table = handle.table;
  auto run = [&]() -> arrow::Result<std::shared_ptr<ZelkTable>> {
    // pandas meets any other mode with an assertion without a text.
    if (errors != "raise" && errors != "coerce" && errors != "ignore") {
      return zelk::ValueError("errors must be one of 'raise', 'coerce' or 'ignore', got '", errors,
                              "'");
    }
    if (table->NumDataColumns() != 1) {
      return arrow::Status::NotImplemented("to_datetime: input must be Series");
    }
    if (format != nullptr && format->is_valid && format->type() == vondrel::Scalar::Type::String) {
      ARROW_RETURN_NOT_OK(
          CheckFormatDirectives(static_cast<const vondrel::StringScalar&>(*format).value));
    }
    auto column = table->DataColumns().front();
    std::shared_ptr<Column> result;
    // With the format "mixed" pandas reads every value on its own: numbers
    // as without a format.
    const bool mixed = format != nullptr && format->is_valid &&
                       format->type() == vondrel::Scalar::Type::String &&
                       static_cast<const vondrel::StringScalar&>(*format).value == "mixed";
    const bool numbers = zelk::IsNumericLike(*column->Type(), false, false);
    if (column->Type()->id() == arrow::Type::TIMESTAMP) {
      // Times are times already: pandas keeps them, with their unit and zone.
      // Microseconds are what an object column of Python's datetimes (or of
      // zoned Timestamps) is read as, which pandas makes nanoseconds.
      const auto& type = static_cast<const arrow::TimestampType&>(*column->Type());
      if (type.unit() != arrow::TimeUnit::MICRO) return table->WithDataColumns({column});
      const std::string zone = type.timezone();
      ARROW_ASSIGN_OR_RAISE(auto ns, NumbersToDatetime(column, errors));
      const auto made = ns->Type();
      if (!zone.empty() && made->id() == arrow::Type::TIMESTAMP &&
          static_cast<const arrow::TimestampType&>(*made).timezone() != zone) {
        // (the same instants, in the column's zone)
        const auto unit = static_cast<const arrow::TimestampType&>(*made).unit();
        ARROW_ASSIGN_OR_RAISE(auto values, ns->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(values,
                              zelk::ReinterpretCastTo(values, arrow::timestamp(unit, zone), true));
        ns = ChunkedArrayColumn::Make(column->Name(), values);
      }
      return table->WithDataColumns({ns});
    }
    if (zelk::IsStringLike(*column->Type()) ||
        (format != nullptr && format->is_valid && !(mixed && numbers))) {
      ARROW_ASSIGN_OR_RAISE(auto text, AsType(column, arrow::utf8(), false, true));
      ARROW_ASSIGN_OR_RAISE(
          result, string_to_datetime(text, "datetime64[ns]", errors, false, format, true));
    } else {
      ARROW_ASSIGN_OR_RAISE(result, NumbersToDatetime(column, errors));
    }
    return table->WithDataColumns({result});
  };
  auto result = run();
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> cast(
    const TableHandle& handle, const std::vector<std::shared_ptr<vondrel::ColumnName>>& keys,
    const std::vector<std::string>& dtypes) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "cast\n";
  auto result = CastColumns(handle.table, keys, dtypes, false);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> strftime(const TableHandle& handle,
                                                            const std::string& format,
                                                            const std::string& locale) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "strftime\n";
  auto result = strftime_impl(handle.table, format, locale);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The host-language kernel set's to_datetime, cast and strftime (python_kernel_set.cc).
void RegisterConvertKernels(KernelList& kernels) {
  kernels.Add("vondrel.cast", TFRT_KERNEL(cast));
  kernels.Add("vondrel.extract_as_formatted", TFRT_KERNEL(datetime_extract_as_formatted));
  kernels.Add("vondrel.strftime", TFRT_KERNEL(strftime));
  kernels.Add("vondrel.to_datetime", TFRT_KERNEL(to_datetime));
}

}  // namespace zelkbe
