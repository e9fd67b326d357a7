// The string accessor: one Arrow compute function over every data column, and
// the kernels of the unary methods, slicing, padding, trimming, replacement,
// matching, splitting and concatenation.
#include "vondrel/backends/zelk/accessors/string_accessor.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/python_regex.h"
#include "vondrel/backends/zelk/frames/text/python_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/accessors/text_refusals.h"
#include "vondrel/backends/zelk/accessors/untyped_text.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/ops/kernels_missing.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/scalar.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::Result;
using arrow::Status;
using arrow::compute::FunctionOptions;

// A result that cannot be allocated: thrown out of the kernel, it crosses the
// kernel boundary as the allocation failure it is and reaches the host as
// MemoryError with this text.
class ResultTooLarge : public std::bad_alloc {
 public:
  explicit ResultTooLarge(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

TableKernelResult Finish(const Result<std::shared_ptr<ZelkTable>>& result) {
  if (!result.ok()) {
    if (result.status().IsOutOfMemory()) throw ResultTooLarge(result.status().message());
    return TranslateError(result.status());
  }
  return NewHandleWithChain(*result);
}

// Finish of a kernel that compiled `pattern` as a regular expression: the
// engine's refusal of it as Python's (python_regex.h).
TableKernelResult FinishPattern(const Result<std::shared_ptr<ZelkTable>>& result,
                                const std::string& pattern) {
  if (!result.ok()) return Finish(PatternStatus(result.status(), pattern));
  return Finish(result);
}

// A categorical column of strings (over utf8 or large utf8) as plain utf8.
Result<std::shared_ptr<arrow::ChunkedArray>> DecodeStrings(
    std::shared_ptr<arrow::ChunkedArray> array) {
  if (array->type()->id() != arrow::Type::DICTIONARY) return array;
  return zelk::CastChunkedArray(std::move(array), arrow::utf8());
}

Result<std::shared_ptr<arrow::ChunkedArray>> AsChunkedArray(const arrow::Datum& datum) {
  if (datum.kind() == arrow::Datum::CHUNKED_ARRAY) return datum.chunked_array();
  if (datum.kind() == arrow::Datum::ARRAY) {
    return std::make_shared<arrow::ChunkedArray>(datum.make_array());
  }
  return Status::Invalid("the function did not give a column");
}

// "left" -> <left>, "right" -> <right>, anything else -> <both>.
std::string BySide(const std::string& side, const char* left, const char* right, const char* both) {
  if (side == "left") return left;
  if (side == "right") return right;
  return both;
}

// A test of each value of text (startswith, contains, isdigit, ...) over
// plain text whose missing values are None: pandas gives back objects, with
// None where the text was missing (over text that held NaN, and over a
// categorical, NaN there; without a missing value, booleans).
Result<std::shared_ptr<ZelkTable>> KeepNoneOfTests(const std::shared_ptr<ZelkTable>& source,
                                                   std::shared_ptr<ZelkTable> result) {
  if (source->NumDataColumns() != result->NumDataColumns()) return result;
  ColumnVector columns = result->DataColumns();
  bool changed = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& text = source->DataColumns()[i];
    if (!text->TextNullsAreNone() || !arrow::is_string(text->Type()->id()) ||
        columns[i]->Type()->id() != arrow::Type::BOOL || columns[i]->NullCount() == 0) {
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto values, columns[i]->ToChunkedArray());
    columns[i] = ChunkedArrayColumn::Make(columns[i]->Name(), std::move(values), false, true);
    changed = true;
  }
  if (!changed) return result;
  return result->WithDataColumns(columns);
}

// Runs `function` on every data column with the string checks and makes the
// result the kernel's.
TableKernelResult ForEachStringColumn(const TableHandle& table, const std::string& function,
                                      const FunctionOptions* options) {
  return Finish(OverText(table.table, [&](const std::shared_ptr<ZelkTable>& t) {
    return CallFunctionForEachDataColumn(t, function, options, true);
  }));
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> CallFunctionForEachDataColumn(
    const std::shared_ptr<ZelkTable>& table, const std::string& function,
    const FunctionOptions* options, bool string_check) {
  // Tests of each value alone (a missing value's answer missing): over text
  // a join gathered from a shorter column, they are made over that column.
  const bool per_value =
      string_check &&
      (function == "starts_with" || function == "ends_with" || function == "match_substring" ||
       function == "match_substring_regex" || function == "utf8_length");
  ColumnVector columns(table->DataColumns().size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = table->DataColumns()[i];
    auto map = [&](std::shared_ptr<arrow::ChunkedArray> array)
        -> Result<std::shared_ptr<arrow::ChunkedArray>> {
      std::shared_ptr<arrow::ChunkedArray> out;
      if (string_check && arrow::is_list(array->type()->id())) {
        if (function == "utf8_length") {
          ARROW_ASSIGN_OR_RAISE(out, zelk::get_list_array_length(array));
        } else if (function == "list_slice") {
          ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction("list_slice", {array}, options));
          ARROW_ASSIGN_OR_RAISE(out, AsChunkedArray(result));
        } else {
          return Status::NotImplemented(function, ": is not supported for list-like columns");
        }
      } else {
        std::string run = function;
        if (string_check && function == "utf8_length" &&
            array->type()->id() == arrow::Type::DICTIONARY) {
          const auto& values =
              *static_cast<const arrow::DictionaryType&>(*array->type()).value_type();
          if (values.id() == arrow::Type::BINARY || values.id() == arrow::Type::LARGE_BINARY) {
            // A categorical of bytes: its values' lengths, as of plain bytes.
            ARROW_ASSIGN_OR_RAISE(array, zelk::DecodeDictionary(array));
          }
        }
        if (string_check && !zelk::IsStringLike(*array->type())) {
          // pandas' len of bytes counts their bytes.
          const bool bytes_length =
              function == "utf8_length" && (array->type()->id() == arrow::Type::BINARY ||
                                            array->type()->id() == arrow::Type::LARGE_BINARY);
          if (!bytes_length) return NotText(*array->type(), PandasMethodOf(function));
          run = "binary_length";
        } else if (string_check) {
          ARROW_ASSIGN_OR_RAISE(array, DecodeStrings(std::move(array)));
        }
        const auto* substring =
            run == "match_substring"
                ? static_cast<const arrow::compute::MatchSubstringOptions*>(options)
                : nullptr;
        if (substring != nullptr && !substring->ignore_case &&
            (array->type()->id() == arrow::Type::STRING ||
             array->type()->id() == arrow::Type::LARGE_STRING)) {
          // A plain substring without case folding: the library's own search.
          ARROW_ASSIGN_OR_RAISE(out, zelk::ContainsLiteral(array, substring->pattern));
        } else {
          ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction(run, {array}, options));
          ARROW_ASSIGN_OR_RAISE(out, AsChunkedArray(result));
        }
      }
      return out;
    };
    std::shared_ptr<arrow::ChunkedArray> out;
    if (const auto* gathered = dynamic_cast<const GatheredTextColumn*>(column.get());
        gathered != nullptr && per_value) {
      ARROW_ASSIGN_OR_RAISE(out, gathered->MapBeforeGather(map));
    }
    if (out == nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(out, map(std::move(array)));
    }
    // Text made from text keeps the kind of its missing values (pandas'
    // string methods pass each missing object through).
    const bool none = column->TextNullsAreNone() && arrow::is_string(*out->type());
    columns[i] = ChunkedArrayColumn::Make(column->Name(), std::move(out), none);
  }
  return table->WithDataColumns(columns);
}

// ---------------------------------------------------------------------------
// Unary methods

namespace {

template <typename Fn>
Result<std::shared_ptr<ZelkTable>> MapStringColumns(const std::shared_ptr<ZelkTable>& table,
                                                    const char* function, Fn&& fn);

Result<std::shared_ptr<ZelkTable>> StrUnaryMethod(const std::shared_ptr<ZelkTable>& table,
                                                  const std::string& method) {
  static const std::vector<std::pair<std::string, std::string>> kMapped = {
      {"len", "length"},          {"isalnum", "is_alnum"}, {"isalpha", "is_alpha"},
      {"isdigit", "is_digit"},    {"isspace", "is_space"}, {"istitle", "is_title"},
      {"isupper", "is_upper"},    {"islower", "is_lower"}, {"isnumeric", "is_numeric"},
      {"isdecimal", "is_decimal"}};
  std::string name = method;
  for (const auto& [from, to] : kMapped) {
    if (from == method) name = to;
  }
  if (method == "isdigit") {
    // Python's digits for object text, Arrow's for its strings, as pandas.
    auto is_digit = [](const std::shared_ptr<arrow::ChunkedArray>& text)
        -> Result<std::shared_ptr<arrow::ChunkedArray>> {
      if (text->type()->id() == arrow::Type::STRING) return PythonIsDigit(text);
      ARROW_ASSIGN_OR_RAISE(auto digits, zelk::CallFunction("utf8_is_digit", {text}, nullptr));
      return AsChunkedArray(digits);
    };
    ARROW_ASSIGN_OR_RAISE(auto digits, MapStringColumns(table, "utf8_is_digit", is_digit));
    return KeepNoneOfTests(table, std::move(digits));
  }
  ARROW_ASSIGN_OR_RAISE(auto result,
                        CallFunctionForEachDataColumn(table, "utf8_" + name, nullptr, true));
  if (method != "len") return KeepNoneOfTests(table, std::move(result));
  ARROW_ASSIGN_OR_RAISE(auto int64, toArrowDataType("int64"));
  ColumnVector columns;
  for (const auto& column : result->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto converted, AsType(column, int64, false, true));
    columns.push_back(std::move(converted));
  }
  return result->WithDataColumns(columns);
}

}  // namespace

TableKernelResult str_unary_method(const TableHandle& table, const std::string& method) {
  ZELKBE_KERNEL_TRACE() << "str_" << method << "\n";
  auto result = OverText(
      table.table, [&](const std::shared_ptr<ZelkTable>& t) { return StrUnaryMethod(t, method); });
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// ---------------------------------------------------------------------------
// Slice, pad, trim, replace

namespace {

// Character `position` of every string (from the end when negative), as
// indexing a Python string: missing where the string is too short. A slice
// [-1, 0) would be empty, so the last character is sliced up to the end.
// `position` lies within the bound of BoundedPosition.
Result<std::shared_ptr<ZelkTable>> StringElement(const std::shared_ptr<ZelkTable>& table,
                                                 int64_t position) {
  const int64_t stop = position == -1 ? std::numeric_limits<int64_t>::max() : position + 1;
  arrow::compute::SliceOptions options(position, stop, 1);
  ARROW_ASSIGN_OR_RAISE(
      auto sliced, CallFunctionForEachDataColumn(table, "utf8_slice_codeunits", &options, true));
  ARROW_ASSIGN_OR_RAISE(auto lengths,
                        CallFunctionForEachDataColumn(table, "utf8_length", nullptr, true));
  const auto bound = std::make_shared<arrow::Int64Scalar>(position >= 0 ? position : -position);
  const auto missing = arrow::MakeNullScalar(arrow::utf8());
  ColumnVector columns;
  for (int i = 0; i < sliced->NumDataColumns(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto values, sliced->DataColumn(i)->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto length, lengths->DataColumn(i)->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(length, zelk::CastChunkedArray(length, arrow::int64()));
    ARROW_ASSIGN_OR_RAISE(
        auto present,
        zelk::CallFunction(position >= 0 ? "greater" : "greater_equal", {length, bound}, nullptr));
    ARROW_ASSIGN_OR_RAISE(auto kept,
                          zelk::CallFunction("if_else", {present, values, missing}, nullptr));
    ARROW_ASSIGN_OR_RAISE(auto out, AsChunkedArray(kept));
    const bool none = table->DataColumn(i)->TextNullsAreNone() && arrow::is_string(*out->type());
    columns.push_back(ChunkedArrayColumn::Make(sliced->DataColumn(i)->Name(), out, none));
  }
  return table->WithDataColumns(columns);
}

// The most bytes of one value of a text array (0 for other arrays).
template <typename Offset>
int64_t LongestSpan(const Offset* offsets, int64_t length) {
  int64_t longest = 0;
  for (int64_t i = 0; i < length; ++i) {
    longest = std::max<int64_t>(longest, static_cast<int64_t>(offsets[i + 1]) - offsets[i]);
  }
  return longest;
}

int64_t LongestValueOf(const arrow::Array& values) {
  if (values.length() == 0) return 0;
  switch (values.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      return LongestSpan(static_cast<const arrow::BinaryArray&>(values).raw_value_offsets(),
                         values.length());
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
      return LongestSpan(static_cast<const arrow::LargeBinaryArray&>(values).raw_value_offsets(),
                         values.length());
    default:
      return 0;
  }
}

// The most bytes one text value of the table's data columns holds (every
// category of a categorical counted; 0 when there is no text). No value has
// more characters than that.
Result<int64_t> LongestTextBytes(const ZelkTable& table) {
  int64_t longest = 0;
  for (const auto& column : table.DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    for (const auto& chunk : array->chunks()) {
      const arrow::Array* values = chunk.get();
      if (values->type_id() == arrow::Type::DICTIONARY) {
        values = static_cast<const arrow::DictionaryArray&>(*values).dictionary().get();
      }
      longest = std::max(longest, LongestValueOf(*values));
    }
  }
  return longest;
}

// A position or step of a slice of text brought within [-bound, bound], where
// `bound` exceeds the length of every value: Python's slicing takes a
// position past an end of a value as that end, and a step at least as long
// as the value takes one character, so no value's slice changes. Arrow's
// kernel adds, subtracts and divides the positions and sizes its result by
// them: near the ends of int64 that overflows (a division trap, or a result
// too small that the kernel writes past); within the bound it cannot.
int64_t BoundedPosition(int64_t x, int64_t bound) { return std::clamp(x, -bound, bound); }

// s[start:start + 1] asked as s[start]: stop is start + 1 (wrapping around at
// the end of int64, or held there).
bool IsOneElement(int64_t start, int64_t stop, int64_t step) {
  if (step == 1 && start == std::numeric_limits<int64_t>::max() && stop == start) return true;
  return static_cast<uint64_t>(stop) == static_cast<uint64_t>(start) + static_cast<uint64_t>(step);
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> StrSlice(const std::shared_ptr<ZelkTable>& table, int64_t start,
                                            int64_t stop, int64_t step, bool as_element) {
  bool lists = false;
  for (int i = 0; i < table->NumDataColumns(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto array, table->DataColumn(i)->ToChunkedArray());
    const bool list = arrow::is_list(array->type()->id());
    if (i == 0) lists = list;
    if (!list && !zelk::IsStringLike(*array->type())) return NotText(*array->type(), "slice");
  }
  const bool element = as_element && step != 0 && IsOneElement(start, stop, step);
  if (!element && step == 0) return zelk::ValueError("slice step cannot be zero");
  if (!lists) {
    ARROW_ASSIGN_OR_RAISE(const int64_t longest, LongestTextBytes(*table));
    const int64_t bound = longest + 1;
    // Arrow's kernel reserves up to four bytes per row and character of a
    // slice (of at most 3 * bound + 1 characters): beyond int64 it cannot.
    if (static_cast<long double>(table->NumRows()) * 16.0L * static_cast<long double>(bound) >=
        static_cast<long double>(std::numeric_limits<int64_t>::max())) {
      return Status::OutOfMemory("Unable to allocate the sliced text: ", table->NumRows(),
                                 " rows with a value of ", longest, " bytes");
    }
    if (element && step == 1) return StringElement(table, BoundedPosition(start, bound));
    arrow::compute::SliceOptions options(
        BoundedPosition(start, bound), BoundedPosition(stop, bound), BoundedPosition(step, bound));
    return CallFunctionForEachDataColumn(table, "utf8_slice_codeunits", &options, true);
  }
  if (element) {
    if (table->NumDataColumns() != 1) {
      return Status::Invalid("GetListElement: called with multiple columns!");
    }
    const auto& column = table->DataColumn(0);
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (!arrow::is_list(array->type()->id())) {
      return zelk::AttributeError("list_element is supported only for list-like columns");
    }
    ARROW_ASSIGN_OR_RAISE(auto element, zelk::GetListElementByIndex(array, start));
    return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), element)});
  }
  // Keep stop * rows within 61 bits for Arrow's offset arithmetic; a table
  // without rows needs no bound.
  const int64_t rows = table->NumRows();
  if (rows > 0) stop = std::min<int64_t>(stop, ((int64_t{1} << 61) - 1) / rows);
  arrow::compute::ListSliceOptions options(start, stop, step);
  return CallFunctionForEachDataColumn(table, "list_slice", &options, true);
}

TableKernelResult str_slice(const TableHandle& table, int64_t start, int64_t stop, int64_t step,
                            tfrt::Attribute<bool> as_element) {
  ZELKBE_KERNEL_TRACE() << "str_slice start=" << start << " stop=" << stop << " step=" << step
                        << " as_element=" << (*as_element ? 1 : 0) << "\n";
  return Finish(OverText(table.table, [&](const std::shared_ptr<ZelkTable>& t) {
    return StrSlice(t, start, stop, step, *as_element);
  }));
}

namespace {

// Padding sizes a chunk's text for the input's own bytes and up to four
// bytes (one character) of fill per unit of the width on every row; that
// sum must stay within the offsets of the column's text type (32 bits for
// utf8, 64 for large utf8), else it cannot be allocated (and would wrap
// around in the arithmetic).
Status CheckPaddedSize(const std::shared_ptr<ZelkTable>& table, int64_t width) {
  if (width <= 0) return Status::OK();
  for (const auto& column : table->DataColumns()) {
    const auto type = column->Type();
    if (type == nullptr || !zelk::IsStringLike(*type) || arrow::is_list(type->id())) {
      continue;  // refused (or passed on) by the call itself
    }
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    const bool large = array->type()->id() == arrow::Type::LARGE_STRING;
    const long double limit = large ? static_cast<long double>(std::numeric_limits<int64_t>::max())
                                    : static_cast<long double>(std::numeric_limits<int32_t>::max());
    for (const auto& chunk : array->chunks()) {
      long double bytes = 0;
      if (chunk->type_id() == arrow::Type::STRING) {
        bytes = static_cast<long double>(
            static_cast<const arrow::StringArray&>(*chunk).total_values_length());
      } else if (chunk->type_id() == arrow::Type::LARGE_STRING) {
        bytes = static_cast<long double>(
            static_cast<const arrow::LargeStringArray&>(*chunk).total_values_length());
      }
      const long double needed = bytes + 4.0L * static_cast<long double>(chunk->length()) *
                                             static_cast<long double>(width);
      if (needed > limit) {
        return Status::OutOfMemory("Unable to allocate the padded text: ", chunk->length(),
                                   " rows padded to width ", width,
                                   " exceed the size of a text column");
      }
    }
  }
  return Status::OK();
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> StrPad(const std::shared_ptr<ZelkTable>& table, int64_t width,
                                          const std::string& side, const std::string& fillchar) {
  // pandas' order: the accessor's refusal, then the fill's, then the side's.
  for (const auto& column : table->DataColumns()) {
    const auto type = column->Type();
    if (type != nullptr && !zelk::IsStringLike(*type) && !arrow::is_list(type->id())) {
      return NotText(*type, "pad");
    }
  }
  // One character of fill, counted as Python counts a str: code points.
  const auto characters = std::count_if(fillchar.begin(), fillchar.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  if (characters != 1) return zelk::TypeError("fillchar must be a character, not str");
  if (side != "left" && side != "right" && side != "both") {
    return zelk::ValueError("Invalid side");
  }
  // A width below a value's length pads nothing, a negative one no value.
  // Arrow's kernel sizes its result as the input's bytes plus four per row
  // and unit of width: a negative width would make that negative (refused)
  // or, for longer values, too small, and the kernel would write past it.
  width = std::max<int64_t>(width, 0);
  const std::string function = "utf8_" + BySide(side, "lpad", "rpad", "center");
  ARROW_RETURN_NOT_OK(CheckPaddedSize(table, width));
  // Centred padding places an odd fill character as Python's str.center
  // does: on the right for an even width, on the left for an odd one.
  arrow::compute::PadOptions options(width, fillchar, width % 2 == 0);
  return CallFunctionForEachDataColumn(table, function, &options, true);
}

TableKernelResult str_pad(const TableHandle& table, int64_t width, const std::string& side,
                          const std::string& fillchar) {
  ZELKBE_KERNEL_TRACE() << "str_pad\n";
  return Finish(OverText(table.table, [&](const std::shared_ptr<ZelkTable>& t) {
    return StrPad(t, width, side, fillchar);
  }));
}

TableKernelResult str_trim(const TableHandle& table, const std::string& chars,
                           const std::string& side) {
  ZELKBE_KERNEL_TRACE() << "str_trim\n";
  arrow::compute::TrimOptions options(chars);
  return ForEachStringColumn(table, "utf8_" + BySide(side, "ltrim", "rtrim", "trim"), &options);
}

TableKernelResult str_trim_wsp(const TableHandle& table, const std::string& side) {
  ZELKBE_KERNEL_TRACE() << "str_trim_wsp\n";
  return ForEachStringColumn(
      table, "utf8_" + BySide(side, "ltrim", "rtrim", "trim") + "_whitespace", nullptr);
}

namespace {

// `replacement` before each of the first `n` characters of every string (all
// of them and once more at the end when n is negative or large enough), as
// Python's str.replace with an empty pattern. Arrow's literal replacement
// never ends on an empty pattern.
Result<std::shared_ptr<arrow::Array>> InsertBetweenCharacters(const arrow::Array& chunk,
                                                              const std::string& replacement,
                                                              int64_t n) {
  const auto& strings = static_cast<const arrow::StringArray&>(chunk);
  arrow::StringBuilder builder;
  std::string out;
  for (int64_t i = 0; i < strings.length(); ++i) {
    if (strings.IsNull(i)) {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
      continue;
    }
    const std::string_view value = strings.GetView(i);
    out.clear();
    int64_t inserted = 0;
    for (size_t k = 0; k <= value.size(); ++k) {
      const bool boundary =
          k == value.size() || (static_cast<unsigned char>(value[k]) & 0xC0) != 0x80;
      if (boundary && (n < 0 || inserted < n)) {
        out += replacement;
        ++inserted;
      }
      if (k < value.size()) out += value[k];
    }
    ARROW_RETURN_NOT_OK(builder.Append(out));
  }
  return builder.Finish();
}

Result<std::shared_ptr<ZelkTable>> ReplaceEmptyPattern(const std::shared_ptr<ZelkTable>& table,
                                                       const std::string& replacement, int64_t n) {
  ColumnVector columns;
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (arrow::is_list(array->type()->id())) {
      return Status::NotImplemented("replace_substring: is not supported for list-like columns");
    }
    if (!zelk::IsStringLike(*array->type())) return NotText(*array->type(), "replace");
    ARROW_ASSIGN_OR_RAISE(array, DecodeStrings(std::move(array)));
    if (array->type()->id() != arrow::Type::STRING) {
      ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::utf8()));
    }
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (const auto& chunk : array->chunks()) {
      ARROW_ASSIGN_OR_RAISE(auto out, InsertBetweenCharacters(*chunk, replacement, n));
      chunks.push_back(std::move(out));
    }
    ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(chunks, arrow::utf8()));
    columns.push_back(ChunkedArrayColumn::Make(column->Name(), out, column->TextNullsAreNone()));
  }
  return table->WithDataColumns(columns);
}

// ---------------------------------------------------------------------------
// Matches of a regular expression, found as one global replacement finds them
//
// A global replacement (every match, from the left; an empty match is not
// taken where the previous match ended, and the search then moves on by one
// character) is the one way of the regular expressions' engine that always
// advances. Every match is found by it, written between the bytes kOpen and
// kClose (which never occur in UTF-8 text), and the text is then read here:
// this is how a limited number of replacements and the splits are made.
constexpr char kOpen = '\xFF';
constexpr char kClose = '\xFE';

// Applies `fn(const std::shared_ptr<arrow::ChunkedArray>&)` to every string
// data column (categoricals decoded), with the string accessor's refusals.
template <typename Fn>
Result<std::shared_ptr<ZelkTable>> MapStringColumns(const std::shared_ptr<ZelkTable>& table,
                                                    const char* function, Fn&& fn) {
  ColumnVector columns;
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (arrow::is_list(array->type()->id())) {
      return Status::NotImplemented(function, ": is not supported for list-like columns");
    }
    if (!zelk::IsStringLike(*array->type())) {
      return NotText(*array->type(), PandasMethodOf(function));
    }
    ARROW_ASSIGN_OR_RAISE(array, DecodeStrings(std::move(array)));
    if (array->type()->id() != arrow::Type::STRING &&
        array->type()->id() != arrow::Type::LARGE_STRING) {
      ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::utf8()));
    }
    ARROW_ASSIGN_OR_RAISE(auto out, fn(array));
    const bool none = column->TextNullsAreNone() && arrow::is_string(*out->type());
    columns.push_back(ChunkedArrayColumn::Make(column->Name(), std::move(out), none));
  }
  return table->WithDataColumns(columns);
}

// The text with every match of `pattern` replaced by kOpen, `rewrite` (the
// engine's replacement text: "\\0" is the match itself), kClose.
Result<std::shared_ptr<arrow::ChunkedArray>> MarkMatches(
    const std::shared_ptr<arrow::ChunkedArray>& text, const std::string& pattern,
    const std::string& rewrite) {
  // A marker byte already in the text would be read as one: refused.
  for (const auto& chunk : text->chunks()) {
    const auto& data = *chunk->data();
    if (data.buffers.size() < 3 || data.buffers[2] == nullptr) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(data.buffers[2]->data()),
                                 static_cast<size_t>(data.buffers[2]->size()));
    if (bytes.find(kOpen) != std::string_view::npos ||
        bytes.find(kClose) != std::string_view::npos) {
      return zelk::ValueError("the text is not valid UTF-8");
    }
  }
  arrow::compute::ReplaceSubstringOptions options(
      pattern, std::string(1, kOpen) + rewrite + std::string(1, kClose), -1);
  ARROW_ASSIGN_OR_RAISE(auto marked,
                        zelk::CallFunction("replace_substring_regex", {text}, &options));
  return AsChunkedArray(marked);
}

// One task per chunk of `marked` (and of `other`, chunked alike when given):
// fn(marked chunk, other chunk or null) gives the result chunk.
template <typename Fn>
Result<std::shared_ptr<arrow::ChunkedArray>> PerChunk(
    const std::shared_ptr<arrow::ChunkedArray>& marked,
    const std::shared_ptr<arrow::ChunkedArray>& other, const std::shared_ptr<arrow::DataType>& type,
    Fn&& fn) {
  const int64_t chunks = marked->num_chunks();
  if (other != nullptr && other->num_chunks() != chunks) {
    return Status::Invalid("matches of different chunkings");
  }
  std::vector<std::shared_ptr<arrow::Array>> out(static_cast<size_t>(chunks));
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(chunks, [&](int64_t c) -> Status {
    const int i = static_cast<int>(c);
    ARROW_ASSIGN_OR_RAISE(out[c], fn(*marked->chunk(i), other ? other->chunk(i).get() : nullptr));
    return Status::OK();
  }));
  return arrow::ChunkedArray::Make(std::move(out), type);
}

std::string_view ViewAt(const arrow::Array& chunk, int64_t i) {
  if (chunk.type_id() == arrow::Type::LARGE_STRING) {
    return static_cast<const arrow::LargeStringArray&>(chunk).GetView(i);
  }
  return static_cast<const arrow::StringArray&>(chunk).GetView(i);
}

// The first `n` matches replaced (n > 0), from the text with every match
// marked (`found`: kOpen match kClose) and with every replacement marked
// (`replaced`: kOpen replacement kClose); the text between matches is the
// same in both.
template <typename Builder>
Result<std::shared_ptr<arrow::Array>> TakeFirstReplacements(const arrow::Array& found,
                                                            const arrow::Array& replaced,
                                                            int64_t n) {
  Builder builder(zelk::internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(found.length()));
  std::string out;
  for (int64_t i = 0; i < found.length(); ++i) {
    if (found.IsNull(i)) {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
      continue;
    }
    const std::string_view a = ViewAt(found, i), b = ViewAt(replaced, i);
    out.clear();
    size_t x = 0, y = 0;
    int64_t taken = 0;
    while (x < a.size()) {
      const size_t open = a.find(kOpen, x);
      const size_t plain = (open == std::string_view::npos ? a.size() : open) - x;
      out.append(a.data() + x, plain);
      x += plain;
      y += plain;
      if (open == std::string_view::npos) break;
      const size_t matchEnd = a.find(kClose, x + 1);
      const size_t replacementEnd = b.find(kClose, y + 1);
      if (matchEnd == std::string_view::npos || replacementEnd == std::string_view::npos ||
          y >= b.size() || b[y] != kOpen) {
        return Status::Invalid("the matches of the replacement were not found in order");
      }
      if (taken < n) {
        out.append(b.data() + y + 1, replacementEnd - y - 1);
      } else {
        out.append(a.data() + x + 1, matchEnd - x - 1);
      }
      ++taken;
      x = matchEnd + 1;
      y = replacementEnd + 1;
    }
    ARROW_RETURN_NOT_OK(builder.Append(out));
  }
  std::shared_ptr<arrow::Array> result;
  ARROW_RETURN_NOT_OK(builder.Finish(&result));
  return result;
}

// Text whose replacements pandas runs on Arrow's engine as they are: its
// Arrow-backed strings (large strings of a call that read no other text;
// string[python], also held as large strings, runs Python's re).
bool ArrowRegexText(const arrow::DataType& type) {
  return type.id() == arrow::Type::LARGE_STRING && ReadOnlyArrowStrings();
}

// pandas' replacement by a regular expression: every match when n is 0 or
// negative, else the first n.
// The text of object columns follows Python's re templates (\g<name>, \20,
// \n, ...); pandas' Arrow-backed strings (large_utf8) take the replacement
// to Arrow's engine as it is, as pandas does.
Result<std::shared_ptr<ZelkTable>> ReplaceRegex(const std::shared_ptr<ZelkTable>& table,
                                                const std::string& pattern,
                                                const std::string& replacement, int64_t n) {
  // A replacement naming a group (\g<...>, or a backslash before a digit)
  // runs Python's re on Arrow-backed strings too, as pandas does.
  bool references = replacement.find("\\g<") != std::string::npos;
  for (size_t i = 0; i + 1 < replacement.size() && !references; ++i) {
    references = replacement[i] == '\\' && replacement[i + 1] >= '0' && replacement[i + 1] <= '9';
  }
  bool objects = references;
  for (const auto& column : table->DataColumns()) {
    objects = objects || !ArrowRegexText(*column->Type());
  }
  std::string python = replacement;
  if (objects) {
    ARROW_ASSIGN_OR_RAISE(python, PythonTemplateRewrite(pattern, replacement));
  }
  auto rewrite_of = [&](const arrow::ChunkedArray& text) -> const std::string& {
    return ArrowRegexText(*text.type()) && !references ? replacement : python;
  };
  if (n <= 0) {
    return MapStringColumns(
        table, "replace_substring_regex",
        [&](const std::shared_ptr<arrow::ChunkedArray>& text)
            -> Result<std::shared_ptr<arrow::ChunkedArray>> {
          arrow::compute::ReplaceSubstringOptions options(pattern, rewrite_of(*text), -1);
          ARROW_ASSIGN_OR_RAISE(auto replaced,
                                zelk::CallFunction("replace_substring_regex", {text}, &options));
          return AsChunkedArray(replaced);
        });
  }
  for (const std::string* r : std::initializer_list<const std::string*>{&replacement, &python}) {
    if (r->find(kOpen) != std::string::npos || r->find(kClose) != std::string::npos) {
      return zelk::ValueError("the replacement is not valid UTF-8");
    }
  }
  return MapStringColumns(
      table, "replace_substring_regex",
      [&](const std::shared_ptr<arrow::ChunkedArray>& text)
          -> Result<std::shared_ptr<arrow::ChunkedArray>> {
        ARROW_ASSIGN_OR_RAISE(auto found, MarkMatches(text, pattern, "\\0"));
        ARROW_ASSIGN_OR_RAISE(auto replaced, MarkMatches(text, pattern, rewrite_of(*text)));
        const bool large = text->type()->id() == arrow::Type::LARGE_STRING;
        return PerChunk(found, replaced, text->type(),
                        [&](const arrow::Array& a, const arrow::Array* b) {
                          return large ? TakeFirstReplacements<arrow::LargeStringBuilder>(a, *b, n)
                                       : TakeFirstReplacements<arrow::StringBuilder>(a, *b, n);
                        });
      });
}

}  // namespace

TableKernelResult str_replace(const TableHandle& table, const std::string& pattern,
                              const std::string& replacement, int64_t n,
                              tfrt::Attribute<bool> regex) {
  ZELKBE_KERNEL_TRACE() << "str_replace\n";
  if (!*regex && pattern.empty()) {
    return Finish(OverText(table.table, [&](const std::shared_ptr<ZelkTable>& t) {
      return ReplaceEmptyPattern(t, replacement, n);
    }));
  }
  if (*regex) {
    return FinishPattern(OverText(table.table,
                                  [&](const std::shared_ptr<ZelkTable>& t) {
                                    return ReplaceRegex(t, pattern, replacement, n);
                                  }),
                         pattern);
  }
  arrow::compute::ReplaceSubstringOptions options(pattern, replacement, n);
  return ForEachStringColumn(table, "replace_substring", &options);
}

// ---------------------------------------------------------------------------
// Matching, split, concatenation

Result<std::shared_ptr<ZelkTable>> StrMatch(const std::shared_ptr<ZelkTable>& table,
                                            const std::string& function, const std::string& pattern,
                                            bool ignore_case, int na) {
  arrow::compute::MatchSubstringOptions options(pattern, ignore_case);
  ARROW_ASSIGN_OR_RAISE(auto matched,
                        CallFunctionForEachDataColumn(table, function, &options, true));
  if (na == -1) return KeepNoneOfTests(table, std::move(matched));
  return FillNATable(matched, std::make_shared<vondrel::BoolScalar>(na != 0), {}, {});
}

TableKernelResult str_contains(const TableHandle& table, const std::string& pattern,
                               tfrt::Attribute<bool> ignore_case, tfrt::Attribute<int> na,
                               tfrt::Attribute<bool> regex) {
  ZELKBE_KERNEL_TRACE() << "str_contains\n";
  return FinishPattern(OverText(table.table,
                                [&](const std::shared_ptr<ZelkTable>& t) {
                                  return StrMatch(
                                      t, *regex ? "match_substring_regex" : "match_substring",
                                      pattern, *ignore_case, *na);
                                }),
                       pattern);
}

namespace {
TableKernelResult _str_with(const TableHandle& table, const std::string& pattern, int na,
                            const std::string& function) {
  return Finish(OverText(table.table, [&](const std::shared_ptr<ZelkTable>& t) {
    return StrMatch(t, function, pattern, false, na);
  }));
}
}  // namespace

TableKernelResult str_startswith(const TableHandle& table, const std::string& pattern,
                                 tfrt::Attribute<int> na) {
  ZELKBE_KERNEL_TRACE() << "str_startswith\n";
  return _str_with(table, pattern, *na, "starts_with");
}

TableKernelResult str_endswith(const TableHandle& table, const std::string& pattern,
                               tfrt::Attribute<int> na) {
  ZELKBE_KERNEL_TRACE() << "str_endswith\n";
  return _str_with(table, pattern, *na, "ends_with");
}

namespace {

// The parts of every string between its marked matches (kOpen kClose, the
// match itself dropped): at most `splits` splits (every one when negative),
// counted from the end when `reverse`.
template <typename ListBuilder, typename TextBuilder>
Result<std::shared_ptr<arrow::Array>> SplitAtMarks(const arrow::Array& marked, int64_t splits,
                                                   bool reverse,
                                                   const std::shared_ptr<arrow::DataType>& type) {
  auto text = std::make_shared<TextBuilder>(zelk::internal::KernelMemoryPool());
  ListBuilder lists(zelk::internal::KernelMemoryPool(), text, type);
  ARROW_RETURN_NOT_OK(lists.Reserve(marked.length()));
  std::vector<std::pair<size_t, size_t>> marks;
  std::string part;
  for (int64_t i = 0; i < marked.length(); ++i) {
    if (marked.IsNull(i)) {
      ARROW_RETURN_NOT_OK(lists.AppendNull());
      continue;
    }
    const std::string_view a = ViewAt(marked, i);
    marks.clear();
    for (size_t x = a.find(kOpen); x != std::string_view::npos; x = a.find(kOpen, x + 1)) {
      const size_t end = a.find(kClose, x + 1);
      if (end == std::string_view::npos) return Status::Invalid("an unclosed match");
      marks.emplace_back(x, end + 1);
      x = end;
    }
    // The splits made: the first ones, or the last ones from the end.
    size_t from = 0, to = marks.size();
    if (splits >= 0 && static_cast<uint64_t>(splits) < marks.size()) {
      if (reverse) {
        from = marks.size() - static_cast<size_t>(splits);
      } else {
        to = static_cast<size_t>(splits);
      }
    }
    // Text outside the splits keeps its unmade matches, markers removed.
    auto appendText = [&](size_t begin, size_t end) -> Status {
      part.clear();
      for (size_t k = begin; k < end; ++k) {
        if (a[k] != kOpen && a[k] != kClose) part += a[k];
      }
      return text->Append(part);
    };
    ARROW_RETURN_NOT_OK(lists.Append());
    size_t at = 0;
    for (size_t m = from; m < to; ++m) {
      ARROW_RETURN_NOT_OK(appendText(at, marks[m].first));
      at = marks[m].second;
    }
    ARROW_RETURN_NOT_OK(appendText(at, a.size()));
  }
  std::shared_ptr<arrow::Array> result;
  ARROW_RETURN_NOT_OK(lists.Finish(&result));
  return result;
}

// Splits by a regular expression as pandas makes them: every split when n is
// -1 or 0, none for another negative n, else the first n.
Result<std::shared_ptr<ZelkTable>> SplitRegex(const std::shared_ptr<ZelkTable>& table,
                                              const std::string& pattern, int64_t n, bool reverse) {
  const int64_t splits = n == -1 || n == 0 ? -1 : (n < 0 ? 0 : n);
  return MapStringColumns(
      table, "split_pattern_regex",
      [&](const std::shared_ptr<arrow::ChunkedArray>& text)
          -> Result<std::shared_ptr<arrow::ChunkedArray>> {
        ARROW_ASSIGN_OR_RAISE(auto marked, MarkMatches(text, pattern, "\\0"));
        const bool large = text->type()->id() == arrow::Type::LARGE_STRING;
        const auto type = large ? arrow::large_list(text->type()) : arrow::list(text->type());
        return PerChunk(marked, nullptr, type, [&](const arrow::Array& a, const arrow::Array*) {
          return large ? SplitAtMarks<arrow::LargeListBuilder, arrow::LargeStringBuilder>(
                             a, splits, reverse, type)
                       : SplitAtMarks<arrow::ListBuilder, arrow::StringBuilder>(a, splits, reverse,
                                                                                type);
        });
      });
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> StrSplit(const std::shared_ptr<ZelkTable>& table,
                                            const std::string& pattern, int64_t n, bool expand,
                                            bool regex, bool reverse) {
  std::shared_ptr<ZelkTable> split;
  if (regex) {
    ARROW_ASSIGN_OR_RAISE(split, SplitRegex(table, pattern, n, reverse));
  } else {
    // Python's str.split and str.rsplit: a count of 0 is no limit. The split
    // from the end sets aside room for every split it may make, so a count
    // is first bounded by the longest value: no value splits more often than
    // it has bytes.
    if (reverse && n > 64) {
      ARROW_ASSIGN_OR_RAISE(int64_t longest, LongestTextBytes(*table));
      n = std::min(n, longest + 1);
    }
    arrow::compute::SplitPatternOptions options(pattern, n == 0 ? -1 : n, reverse);
    ARROW_ASSIGN_OR_RAISE(split,
                          CallFunctionForEachDataColumn(table, "split_pattern", &options, true));
  }
  if (!expand) return split;
  // Nothing to spread: no columns at all, the index kept.
  if (split->NumDataColumns() == 0) return split->WithDataColumns({});
  ARROW_ASSIGN_OR_RAISE(auto lists, split->DataColumn(0)->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto lengths, zelk::CallFunction("list_value_length", {lists}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto max_datum, zelk::CallFunction("max", {lengths}, nullptr));
  int64_t widest = 0;
  const auto& max_scalar = max_datum.scalar();
  if (max_scalar->is_valid) {
    if (max_scalar->type->id() == arrow::Type::INT32) {
      widest = std::static_pointer_cast<arrow::Int32Scalar>(max_scalar)->value;
    } else {
      widest = std::static_pointer_cast<arrow::Int64Scalar>(max_scalar)->value;
    }
  }
  // pandas pads short rows with None; a missing row keeps its own object (a
  // column that held NaN keeps NaN).
  const auto& source = table->DataColumn(0);
  const bool nones = source->TextNullsAreNone() || source->NullCount() == 0;
  // Rows that are all missing still give pandas' one column of them.
  if (widest == 0 && lists->length() > 0 && lists->null_count() == lists->length()) {
    widest = 1;
    if (reverse && source->Type()->id() == arrow::Type::DICTIONARY) {
      // pandas' rsplit of categories builds that column from NaN alone: float64.
      ARROW_ASSIGN_OR_RAISE(auto nan, arrow::MakeArrayOfNull(arrow::float64(), lists->length(),
                                                             zelk::internal::KernelMemoryPool()));
      return split->WithDataColumns({ChunkedArrayColumn::Make(
          vondrel::ColumnName::Single(std::make_shared<vondrel::I64Scalar>(0)),
          std::make_shared<arrow::ChunkedArray>(nan))});
    }
  }
  ColumnVector columns;
  for (int64_t k = 0; k < widest; ++k) {
    ARROW_ASSIGN_OR_RAISE(auto element, zelk::GetListElementByIndex(lists, k));
    columns.push_back(ChunkedArrayColumn::Make(
        vondrel::ColumnName::Single(std::make_shared<vondrel::I64Scalar>(k)), element,
        nones && arrow::is_string(*element->type())));
  }
  return split->WithDataColumns(columns);
}

TableKernelResult str_split(const TableHandle& table, const std::string& pattern, int64_t n,
                            tfrt::Attribute<bool> expand, tfrt::Attribute<bool> regex,
                            tfrt::Attribute<bool> reverse) {
  ZELKBE_KERNEL_TRACE() << "str_split\n";
  return FinishPattern(OverText(table.table,
                                [&](const std::shared_ptr<ZelkTable>& t) {
                                  return StrSplit(t, pattern, n, *expand, *regex, *reverse);
                                }),
                       pattern);
}

Result<std::shared_ptr<ZelkTable>> StrConcat(const std::shared_ptr<ZelkTable>& table,
                                             const std::shared_ptr<ZelkTable>& other,
                                             const std::string& sep) {
  ColumnVector columns;
  auto separator = std::make_shared<arrow::StringScalar>(sep);
  for (const auto& column : table->DataColumns()) {
    if (!zelk::IsStringLike(*column->Type())) return NotText(*column->Type(), "cat");
    ARROW_ASSIGN_OR_RAISE(auto acc, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(acc, DecodeStrings(std::move(acc)));
    for (const auto& right : other->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(auto b, right->ToChunkedArray());
      if (!zelk::IsStringLike(*b->type())) {
        return zelk::TypeError(
            "Concatenation requires list-likes containing only strings (or missing "
            "values).");
      }
      ARROW_ASSIGN_OR_RAISE(b, DecodeStrings(std::move(b)));
      if (b->length() != acc->length()) {
        return zelk::ValueError("Length of values (", b->length(),
                                ") does not match length of index (", acc->length(), ")");
      }
      // Text of both widths joins as large strings (pandas' Arrow-backed
      // strings are held so).
      std::shared_ptr<arrow::Scalar> sep_scalar = separator;
      if (acc->type()->id() == arrow::Type::LARGE_STRING ||
          b->type()->id() == arrow::Type::LARGE_STRING) {
        for (auto* piece : {&acc, &b}) {
          if ((*piece)->type()->id() == arrow::Type::LARGE_STRING) continue;
          ARROW_ASSIGN_OR_RAISE(auto wide, zelk::CastTo(arrow::Datum(*piece), arrow::large_utf8(),
                                                        /*safe=*/true, /*use_threads=*/true));
          *piece = wide.chunked_array();
        }
        sep_scalar = std::make_shared<arrow::LargeStringScalar>(sep);
      }
      ARROW_ASSIGN_OR_RAISE(auto joined, zelk::CallFunction("binary_join_element_wise",
                                                            {acc, b, sep_scalar}, nullptr));
      ARROW_ASSIGN_OR_RAISE(acc, AsChunkedArray(joined));
    }
    columns.push_back(ChunkedArrayColumn::Make(column->Name(), acc));
  }
  return table->WithDataColumns(columns);
}

TableKernelResult str_concat(const TableHandle& table, const TableHandle& other,
                             const std::string& sep) {
  ZELKBE_KERNEL_TRACE() << "str_concat\n";
  // pandas' concatenation gives NaN where a piece is missing.
  auto other_text = NullColumnsAs(other.table->DataColumns(), arrow::utf8(), false);
  if (!other_text.ok()) return TranslateError(other_text.status());
  const auto other_table = other.table->WithDataColumns(*other_text);
  return Finish(OverText(
      table.table,
      [&](const std::shared_ptr<ZelkTable>& t) { return StrConcat(t, other_table, sep); }, false));
}

// The general kernel set's the string accessor (kernels.cc).
void RegisterStringKernels(KernelList& kernels) {
  kernels.Add("vondrel.str_endswith", TFRT_KERNEL(str_endswith));
  kernels.Add("vondrel.str_contains", TFRT_KERNEL(str_contains));
  kernels.Add("vondrel.str_concat", TFRT_KERNEL(str_concat));
  kernels.Add("vondrel.str_pad", TFRT_KERNEL(str_pad));
  kernels.Add("vondrel.str_replace", TFRT_KERNEL(str_replace));
  kernels.Add("vondrel.str_slice", TFRT_KERNEL(str_slice));
  kernels.Add("vondrel.str_split", TFRT_KERNEL(str_split));
  kernels.Add("vondrel.str_startswith", TFRT_KERNEL(str_startswith));
  kernels.Add("vondrel.str_trim", TFRT_KERNEL(str_trim));
  kernels.Add("vondrel.str_trim_wsp", TFRT_KERNEL(str_trim_wsp));
  kernels.Add("vondrel.str_unary_method", TFRT_KERNEL(str_unary_method));
  kernels.Add("vondrel.str_unary_bool_returning_method", TFRT_KERNEL(str_unary_method));
}

}  // namespace zelkbe
