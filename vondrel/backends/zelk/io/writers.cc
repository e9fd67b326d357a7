// The backend's writers (see writers.h).
#include "vondrel/backends/zelk/io/writers.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <nlohmann/json.hpp>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/io/csv_files.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/categories.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/text/civil_time.h"
#include "zelk/text/float_text.h"
#include "zelk/io/csv.h"
#include "zelk/io/csv_text.h"
#include "zelk/io/parquet.h"

namespace zelkbe {

namespace {

using json = nlohmann::json;
using vondrel::ColumnName;
using vondrel::Scalar;

// ---------------------------------------------------------------------------
// CSV

arrow::Result<arrow::csv::QuotingStyle> QuotingStyleOf(int32_t value) {
  switch (value) {
    case 0:
    case 3:
      return arrow::csv::QuotingStyle::None;
    case 2:
      return arrow::csv::QuotingStyle::Needed;
    case 4:
      return arrow::csv::QuotingStyle::AllValid;
    default:
      return arrow::Status::Invalid("Unsupported quoting style: ", value);
  }
}

bool IsSingleScalarName(const std::shared_ptr<ColumnName>& name) {
  return name != nullptr && name->single && name->levels.size() == 1 && name->levels[0].IsLeaf();
}

// ---------------------------------------------------------------------------
// The header of to_csv: labels spelt as pandas spells them there. The column
// labels are the values of one axis, written as a column of that axis' kind
// would be ("1.5", a date axis of midnights as "2021-01-01", a missing label
// as the missing-value text); an axis of several kinds holds the values as
// objects, each written as Python's str() of it. Index names are written as
// Python's str() of each (none as the empty text).

int64_t UnitNanos(Scalar::TimeUnit unit) {
  switch (unit) {
    case Scalar::TimeUnit::Nanosecond:
      return 1;
    case Scalar::TimeUnit::Microsecond:
      return 1000;
    case Scalar::TimeUnit::Millisecond:
      return 1000000;
    default:
      return 1000000000;
  }
}

const vondrel::TemporalScalar& Temporal(const Scalar& s) {
  return static_cast<const vondrel::TemporalScalar&>(s);
}

// Nanoseconds into the day of a temporal value.
int64_t NanosIntoDay(const vondrel::TemporalScalar& t) {
  const int64_t unit_ns = UnitNanos(t.unit);
  const int64_t per_day = int64_t{86400} * 1000000000 / unit_ns;
  return ((t.value % per_day) + per_day) % per_day * unit_ns;
}

bool IsMissingLabel(const std::shared_ptr<Scalar>& s) {
  if (s == nullptr || !s->is_valid || s->type() == Scalar::Type::Null) return true;
  if (s->type() == Scalar::Type::F64) {
    return std::isnan(static_cast<const vondrel::F64Scalar&>(*s).value);
  }
  if (s->type() == Scalar::Type::F32) {
    return std::isnan(static_cast<const vondrel::F32Scalar&>(*s).value);
  }
  return false;
}

// Python's repr of bytes: b'A\n', or b"it's" when the text holds a quote
// and no double quote.
std::string BytesRepr(const std::string& value) {
  const bool double_quoted =
      value.find('\'') != std::string::npos && value.find('"') == std::string::npos;
  const char quote = double_quoted ? '"' : '\'';
  std::string out = "b";
  out.push_back(quote);
  for (unsigned char c : value) {
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(quote);
  return out;
}

// Python's str() of a label's value (of a valid, non-missing scalar): what
// an object axis holds and how an index name is written.
std::string PythonStr(const Scalar& s) {
  std::string out;
  switch (s.type()) {
    case Scalar::Type::String:
      return static_cast<const vondrel::StringScalar&>(s).value;
    case Scalar::Type::Bool:
      return static_cast<const vondrel::BoolScalar&>(s).value ? "True" : "False";
    case Scalar::Type::F64:
      zelk::AppendShortestFloat(static_cast<const vondrel::F64Scalar&>(s).value,
                                zelk::FloatWidth::kDouble, &out);
      return out;
    case Scalar::Type::F32:
      zelk::AppendShortestFloat(static_cast<const vondrel::F32Scalar&>(s).value,
                                zelk::FloatWidth::kSingle, &out);
      return out;
    case Scalar::Type::Timestamp:
      // A time zone is not shown: the label's value is its UTC time.
      zelk::internal::AppendTimeObjectText(Temporal(s).value, UnitNanos(Temporal(s).unit), nullptr,
                                           &out);
      return out;
    case Scalar::Type::Duration:
      zelk::internal::AppendDurationText(Temporal(s).value, UnitNanos(Temporal(s).unit),
                                         /*whole_days=*/false, &out);
      return out;
    case Scalar::Type::Time64: {
      const int64_t ns = NanosIntoDay(Temporal(s));
      char buf[48];
      std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", static_cast<int>(ns / 3600000000000),
                    static_cast<int>(ns / 60000000000 % 60),
                    static_cast<int>(ns / 1000000000 % 60));
      out = buf;
      if (ns % 1000000000 >= 1000) {
        std::snprintf(buf, sizeof(buf), ".%06d", static_cast<int>(ns % 1000000000 / 1000));
        out += buf;
      }
      return out;
    }
    case Scalar::Type::Date32: {
      const zelk::CivilDate d =
          zelk::CivilFromDays(static_cast<const vondrel::Date32Scalar&>(s).value);
      char buf[48];
      std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02d", static_cast<long long>(d.year),
                    static_cast<int>(d.month), static_cast<int>(d.day));
      return buf;
    }
    case Scalar::Type::Binary:
      return BytesRepr(static_cast<const vondrel::BinaryScalar&>(s).value);
    default:
      return s.ToString();
  }
}

// The header cells of the column labels (one scalar each).
std::vector<std::string> ColumnLabelTexts(const std::vector<std::shared_ptr<Scalar>>& labels,
                                          const std::string& na_rep, bool quoting) {
  // The kind of the axis: that of every label that is not missing.
  bool one_kind = true;
  bool any = false;
  Scalar::Type kind = Scalar::Type::Null;
  for (const auto& label : labels) {
    if (IsMissingLabel(label)) continue;
    Scalar::Type type = label->type();
    if (type == Scalar::Type::Timestamp &&
        !static_cast<const vondrel::TimestampScalar&>(*label).tz.empty()) {
      type = Scalar::Type::Null;  // zoned times: an object axis here
    }
    if (any && type != kind) one_kind = false;
    kind = type;
    any = true;
  }
  // A date or duration axis is spelt as its column would be.
  bool dates_only = true, whole_days = true;
  int digits = 0;
  if (one_kind && (kind == Scalar::Type::Timestamp || kind == Scalar::Type::Duration)) {
    for (const auto& label : labels) {
      if (IsMissingLabel(label)) continue;
      const int64_t ns = NanosIntoDay(Temporal(*label));
      dates_only = dates_only && ns == 0;
      whole_days = whole_days && ns == 0 &&
                   Temporal(*label).value %
                           (int64_t{86400} * 1000000000 / UnitNanos(Temporal(*label).unit)) ==
                       0;
      const int d = ns % 1000 != 0 ? 9 : ns % 1000000 != 0 ? 6 : ns % 1000000000 != 0 ? 3 : 0;
      digits = std::max(digits, d);
    }
  }
  std::vector<std::string> out;
  for (const auto& label : labels) {
    if (IsMissingLabel(label)) {
      out.push_back(na_rep);
      continue;
    }
    std::string text;
    if (one_kind && kind == Scalar::Type::Timestamp) {
      zelk::internal::AppendTimestampText(Temporal(*label).value, UnitNanos(Temporal(*label).unit),
                                          dates_only, digits, &text);
    } else if (one_kind && kind == Scalar::Type::Duration) {
      zelk::internal::AppendDurationText(Temporal(*label).value, UnitNanos(Temporal(*label).unit),
                                         whole_days, &text);
    } else if (one_kind && kind == Scalar::Type::F32 && quoting) {
      // A float32 axis under quoting: the float64 it widens to.
      zelk::AppendShortestFloat(static_cast<const vondrel::F32Scalar&>(*label).value,
                                zelk::FloatWidth::kDouble, &text);
    } else {
      text = PythonStr(*label);
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Whether Python takes the value as false (an index name written as the
// empty text on a multi-level index).
bool IsFalsy(const Scalar& s) {
  switch (s.type()) {
    case Scalar::Type::String:
      return static_cast<const vondrel::StringScalar&>(s).value.empty();
    case Scalar::Type::Bool:
      return !static_cast<const vondrel::BoolScalar&>(s).value;
    case Scalar::Type::F64:
      return static_cast<const vondrel::F64Scalar&>(s).value == 0;
    case Scalar::Type::F32:
      return static_cast<const vondrel::F32Scalar&>(s).value == 0;
    case Scalar::Type::Duration:
      return Temporal(s).value == 0;
    case Scalar::Type::Binary:
      return static_cast<const vondrel::BinaryScalar&>(s).value.empty();
    case Scalar::Type::Timestamp:
    case Scalar::Type::Time64:
    case Scalar::Type::Date32:
    case Scalar::Type::Null:
      return false;
    default:
      return s.ToString() == "0";
  }
}

// Whether a label is a number that pandas' CSV writer leaves unquoted under
// quoting style 2 (numbers, booleans; not a missing label, written as the
// missing-value text).
bool IsNumberLabel(const std::shared_ptr<Scalar>& s) {
  if (s == nullptr || !s->is_valid) return false;
  switch (s->type()) {
    case Scalar::Type::String:
    case Scalar::Type::Null:
    case Scalar::Type::Timestamp:
    case Scalar::Type::Duration:
    case Scalar::Type::Time64:
    case Scalar::Type::Binary:
    case Scalar::Type::Date32:
      return false;
    default:
      return true;
  }
}

// The header cell of an index level's name.
std::string IndexNameText(const std::shared_ptr<Scalar>& name, bool several_levels) {
  if (name == nullptr || !name->is_valid || name->type() == Scalar::Type::Null) return "";
  if (several_levels && IsFalsy(*name)) return "";
  return PythonStr(*name);
}

// Whether `text` is one character in UTF-8.
bool IsOneCharacter(const std::string& text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
  if (length == 0 || text.size() != length) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

arrow::Result<std::shared_ptr<arrow::Table>> prepare_table_for_csv(
    const std::shared_ptr<ZelkTable>& table, zelk::WriteCSVOptions& options, const std::string& sep,
    const std::string& na_rep, bool header, bool index, int32_t quoting_style) {
  // The csv module's refusal of a separator that is not one character.
  if (!IsOneCharacter(sep)) return zelk::TypeError("\"delimiter\" must be a 1-character string");
  ColumnVector columns;
  if (index) columns = table->IndexColumns();
  const size_t index_count = columns.size();
  columns.insert(columns.end(), table->DataColumns().begin(), table->DataColumns().end());
  if (index && table->IndexColumns().empty()) options.row_number_start = 0;
  std::vector<std::string> names(columns.size());
  std::vector<bool> bare(columns.size(), false);
  if (header) {
    std::vector<std::shared_ptr<Scalar>> labels;
    for (size_t c = 0; c < columns.size(); ++c) {
      const auto& column = columns[c];
      if (!IsSingleScalarName(column->Name())) {
        VOND_LOG(3) << column->ToString() << "\n";
        return arrow::Status::NotImplemented(
            "to_csv supports only single-level scalar column name. You may specify "
            "header=False or rename the columns to avoid this error.");
      }
      const auto& leaf = column->Name()->levels[0].leaf();
      if (c < index_count) {
        names[c] = IndexNameText(leaf, index_count > 1);
        bare[c] = IsNumberLabel(leaf) && !names[c].empty();
      } else {
        labels.push_back(leaf);
        bare[c] = IsNumberLabel(leaf) && !IsMissingLabel(leaf);
      }
    }
    const auto texts = ColumnLabelTexts(labels, na_rep, quoting_style != 0);
    std::copy(texts.begin(), texts.end(), names.begin() + static_cast<std::ptrdiff_t>(index_count));
  }
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector arrays;
  for (size_t c = 0; c < columns.size(); ++c) {
    const auto& column = columns[c];
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    // Categories of intervals are written as their intervals, as pandas
    // writes them.
    if (zelk::IsIntervalDictionary(*array->type())) {
      ARROW_ASSIGN_OR_RAISE(array, zelk::DecodeDictionary(array));
    }
    fields.push_back(arrow::field(
        names[c], array->type(), /*nullable=*/true,
        bare[c] ? arrow::key_value_metadata({zelk::kCsvBareHeaderKey}, {"1"}) : nullptr));
    // Zones with the offsets pandas gives them.
    if (array->type()->id() == arrow::Type::TIMESTAMP) {
      const std::string& zone = static_cast<const arrow::TimestampType&>(*array->type()).timezone();
      // pytz's, for the zones of pytz that change their offset; any other's
      // come from Arrow's time-zone database, which agrees with pytz on fixed
      // zones.
      zelk::CsvTimeZone offsets;
      if (!zone.empty() && options.time_zones.count(zone) == 0 &&
          PytzTransitions(zone, &offsets.transitions_ns, &offsets.offsets_ns)) {
        options.time_zones.emplace(zone, std::move(offsets));
      }
    }
    arrays.push_back(std::move(array));
  }
  ARROW_ASSIGN_OR_RAISE(auto quoting, QuotingStyleOf(quoting_style));
  options.write_options = arrow::csv::WriteOptions::Defaults();
  options.write_options.include_header = header;
  options.write_options.delimiter = sep.size() == 1 ? sep[0] : ',';
  options.delimiter = sep;
  options.write_options.null_string = na_rep;
  options.write_options.eol = "\n";
  options.write_options.quoting_style = quoting;
  // Values as pandas writes them: "10.0", True, "1 days 02:00:00"; float16
  // and float32 as the float64 they widen to under every quoting style but
  // the minimal one.
  options.pandas_text = true;
  options.floats_as_double = quoting_style != 0;
  // pandas' minimal quoting (0) quotes value by value; its no-quoting (3)
  // quotes nothing and refuses what would need it.
  if (quoting_style == 0) options.pandas_quoting = zelk::WriteCSVOptions::PandasQuoting::kMinimal;
  if (quoting_style == 3) options.pandas_quoting = zelk::WriteCSVOptions::PandasQuoting::kNone;
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays), table->NumRows());
}

// ---------------------------------------------------------------------------
// Parquet

bool IsNullName(const std::shared_ptr<ColumnName>& name) {
  return name == nullptr || (IsSingleScalarName(name) && (name->levels[0].leaf() == nullptr ||
                                                          !name->levels[0].leaf()->is_valid));
}

json NameJson(const std::shared_ptr<ColumnName>& name) {
  if (IsNullName(name)) return nullptr;
  return vondrel::FieldNameText(name.get());
}

bool IsIntegerScalar(const std::shared_ptr<Scalar>& s) {
  if (s == nullptr || !s->is_valid) return false;
  switch (s->type()) {
    case Scalar::Type::I8:
    case Scalar::Type::I16:
    case Scalar::Type::I32:
    case Scalar::Type::I64:
    case Scalar::Type::UI8:
    case Scalar::Type::UI16:
    case Scalar::Type::UI32:
    case Scalar::Type::UI64:
      return true;
    default:
      return false;
  }
}

// pandas' description of one stored field. `pandas_kind` (Column::
// KeepsPandasKind) and `arrow_strings` (ReadOnlyArrowStrings) tell the
// column's pandas dtype as the conversion to pandas gives it: a nullable
// dtype, or Arrow-backed strings for any large_string column of an execution
// that read no other text; pandas writes that dtype's
// name as numpy_type (and "object" as the pandas_type of Arrow-backed
// strings), which its reader turns back into the dtype.
json ColumnEntry(const json& name, const std::string& field_name,
                 const std::shared_ptr<arrow::ChunkedArray>& array, bool pandas_kind,
                 bool arrow_strings) {
  const auto& type = array->type();
  std::string pandas_type = "object";
  std::string numpy_type = "object";
  json metadata = nullptr;
  if (arrow::is_integer(type->id())) pandas_type = numpy_type = type->name();
  switch (type->id()) {
    case arrow::Type::NA:
      pandas_type = "empty";
      break;
    case arrow::Type::BOOL:
      pandas_type = numpy_type = "bool";
      break;
    case arrow::Type::HALF_FLOAT:
      pandas_type = numpy_type = "float16";
      break;
    case arrow::Type::FLOAT:
      pandas_type = numpy_type = "float32";
      break;
    case arrow::Type::DOUBLE:
      pandas_type = numpy_type = "float64";
      break;
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
      pandas_type = "date";
      break;
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
      pandas_type = "time";
      break;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::FIXED_SIZE_BINARY:
      pandas_type = "bytes";
      break;
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      pandas_type = "unicode";
      break;
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(*type);
      pandas_type = ts.timezone().empty() ? "datetime" : "datetimetz";
      numpy_type = "datetime64[ns]";
      if (!ts.timezone().empty()) metadata = {{"timezone", ts.timezone()}};
      break;
    }
    case arrow::Type::DURATION:
      pandas_type = "timedelta";
      numpy_type = "timedelta64[ns]";
      break;
    case arrow::Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryType&>(*type);
      pandas_type = "categorical";
      numpy_type = dict.index_type()->name();
      int64_t categories = 0;
      if (array->num_chunks() > 0) {
        categories =
            static_cast<const arrow::DictionaryArray&>(*array->chunk(0)).dictionary()->length();
      }
      metadata = {{"num_categories", categories}, {"ordered", dict.ordered()}};
      break;
    }
    default:
      break;
  }
  const char* masked = pandas_kind ? MaskedDtypeName(*type) : nullptr;
  if (masked != nullptr) {
    numpy_type = masked;
  } else if (arrow_strings && type->id() == arrow::Type::LARGE_STRING) {
    pandas_type = "object";
    numpy_type = "string";
  }
  return {{"name", name},
          {"field_name", field_name},
          {"pandas_type", pandas_type},
          {"numpy_type", numpy_type},
          {"metadata", metadata}};
}

// The column-axis description: one entry per level of the labels.
json ColumnIndexes(const std::shared_ptr<ZelkTable>& table) {
  const auto& axis = table->ColumnIndexNames();
  const size_t levels = axis == nullptr || axis->single ? 1 : axis->levels.size();
  json out = json::array();
  for (size_t k = 0; k < levels; ++k) {
    bool all_int = !table->DataColumns().empty();
    bool any_int = false;
    for (const auto& column : table->DataColumns()) {
      const auto& name = column->Name();
      std::shared_ptr<Scalar> value;
      if (name != nullptr && !name->single && k < name->levels.size() && name->levels[k].IsLeaf()) {
        value = name->levels[k].leaf();
      } else if (name != nullptr && name->single && levels == 1 && name->levels[0].IsLeaf()) {
        value = name->levels[0].leaf();
      }
      const bool is_int = IsIntegerScalar(value);
      all_int = all_int && is_int;
      any_int = any_int || is_int;
    }
    json name = nullptr;
    if (axis != nullptr && k < axis->levels.size() && axis->levels[k].IsLeaf() &&
        axis->levels[k].leaf() != nullptr && axis->levels[k].leaf()->is_valid) {
      name = vondrel::FieldNameText(axis->levels[k]);
    }
    json entry = {{"name", name}, {"field_name", name}};
    if (all_int) {
      entry["pandas_type"] = "int64";
      entry["numpy_type"] = "int64";
      entry["metadata"] = nullptr;
    } else {
      entry["pandas_type"] = any_int ? "mixed-integer" : "unicode";
      entry["numpy_type"] = "object";
      entry["metadata"] = any_int ? json(nullptr) : json({{"encoding", "UTF-8"}});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Table>> MakeTableWithPandasMetadata(
    const std::shared_ptr<ZelkTable>& table, bool preserve_index, bool keep_range) {
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector arrays;
  json columns = json::array();
  std::vector<std::string> data_names;
  const bool arrow_strings = ReadOnlyArrowStrings();
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (column->HoldsObjects() && array->length() == 0) {
      // pandas writes objects of no rows as a column of Arrow's null type,
      // which reads back as objects (not as the numbers or booleans they
      // were made of).
      ARROW_ASSIGN_OR_RAISE(array, arrow::ChunkedArray::MakeEmpty(arrow::null()));
    }
    const std::string field_name = vondrel::FieldNameText(column->Name().get());
    data_names.push_back(field_name);
    columns.push_back(ColumnEntry(NameJson(column->Name()), field_name, array,
                                  column->KeepsPandasKind(), arrow_strings));
    fields.push_back(arrow::field(field_name, array->type()));
    arrays.push_back(std::move(array));
  }
  json index_columns = json::array();
  const ColumnVector& index = table->IndexColumns();
  if (preserve_index) {
    for (size_t i = 0; i < index.size(); ++i) {
      const auto& column = index[i];
      if (auto* range = dynamic_cast<const RangeColumn*>(column.get());
          range != nullptr && keep_range && index.size() == 1) {
        index_columns.push_back({{"kind", "range"},
                                 {"name", NameJson(column->Name())},
                                 {"start", range->GetRange().start},
                                 {"stop", range->GetRange().stop},
                                 {"step", range->GetRange().step}});
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      std::string field_name = vondrel::FieldNameText(column->Name().get());
      if (IsNullName(column->Name()) ||
          std::find(data_names.begin(), data_names.end(), field_name) != data_names.end()) {
        field_name = "__index_level_" + std::to_string(i) + "__";
      }
      index_columns.push_back(field_name);
      columns.push_back(ColumnEntry(NameJson(column->Name()), field_name, array,
                                    column->KeepsPandasKind(), arrow_strings));
      fields.push_back(arrow::field(field_name, array->type()));
      arrays.push_back(std::move(array));
    }
  }
  json pandas = {{"index_columns", index_columns},
                 {"column_indexes", ColumnIndexes(table)},
                 {"columns", columns},
                 {"creator", {{"library", "vondrel"}, {"version", "1"}}},
                 {"pandas_version", "2.3.3"}};
  auto metadata = arrow::key_value_metadata({"pandas"}, {pandas.dump()});
  auto out = arrow::Table::Make(arrow::schema(std::move(fields), metadata), std::move(arrays),
                                table->NumRows());
  ARROW_RETURN_NOT_OK(out->Validate());
  return out;
}

llvm::Expected<tsl::Chain> write_csv(const TableHandle& handle, const std::string& path,
                                     const std::string& sep, const std::string& na_rep,
                                     tfrt::Attribute<bool> header, tfrt::Attribute<bool> index,
                                     tfrt::Attribute<int32_t> quoting_style) {
  ZELKBE_KERNEL_TRACE() << "write_csv\n";
  if (handle.table == nullptr) return tfrt::MakeStringError("write_csv: no table");
  zelk::WriteCSVOptions options;
  auto prepared =
      prepare_table_for_csv(handle.table, options, sep, na_rep, *header, *index, *quoting_style);
  if (!prepared.ok()) return TranslateError(prepared.status());
  arrow::Status status;
  {
    // Reads of the call may still decode the file this one replaces.
    CurrentCall().parquet_reads()->Await();
    if (CsvCompressionOf(path) == CsvCompression::kPandas) {
      // Archives and compressions of pandas' own: the text through its file
      // handle, as DataFrame.to_csv writes it.
      std::shared_ptr<arrow::io::BufferOutputStream> text;
      status = zelk::WriteCSV(
          *prepared,
          [&text]() -> arrow::Result<std::shared_ptr<arrow::io::OutputStream>> {
            ARROW_ASSIGN_OR_RAISE(text, arrow::io::BufferOutputStream::Create(4096));
            return text;
          },
          options);
      if (status.ok()) {
        auto buffer = text->Finish();
        status = buffer.ok() ? WriteCsvTextByPandas(path, (*buffer)->ToString()) : buffer.status();
      }
    } else {
      status = zelk::WriteCSV(*prepared, [&path] { return OpenCsvOutput(path); }, options);
    }
  }
  if (!status.ok()) return TranslateError(status);
  return tsl::Chain();
}

llvm::Expected<std::pair<std::string, tsl::Chain>> to_csv(const TableHandle& handle,
                                                          const std::string& sep,
                                                          const std::string& na_rep,
                                                          tfrt::Attribute<bool> header,
                                                          tfrt::Attribute<bool> index,
                                                          tfrt::Attribute<int32_t> quoting_style) {
  ZELKBE_KERNEL_TRACE() << "to_csv\n";
  if (handle.table == nullptr) return tfrt::MakeStringError("to_csv: no table");
  zelk::WriteCSVOptions options;
  auto prepared =
      prepare_table_for_csv(handle.table, options, sep, na_rep, *header, *index, *quoting_style);
  if (!prepared.ok()) return TranslateError(prepared.status());
  auto stream = arrow::io::BufferOutputStream::Create(4096);
  if (!stream.ok()) return TranslateError(stream.status());
  arrow::Status status = zelk::WriteCSV(*prepared, stream->get(), options);
  if (!status.ok() && status.message().find("RFC4180") != std::string::npos &&
      options.write_options.quoting_style == arrow::csv::QuotingStyle::None) {
    VOND_LOG(3) << "to_csv failed with QuotingStyle::None, retrying with QuotingStyle::Needed.\n";
    status = (*stream)->Close();
    if (!status.ok()) return TranslateError(status);
    stream = arrow::io::BufferOutputStream::Create(4096);
    if (!stream.ok()) return TranslateError(stream.status());
    options.write_options.quoting_style = arrow::csv::QuotingStyle::Needed;
    status = zelk::WriteCSV(*prepared, stream->get(), options);
  }
  // The status's own class (a NotImplementedError of a column the writer
  // does not spell, pandas' errors by their prefix).
  if (!status.ok()) return TranslateError(status);
  auto buffer = (*stream)->Finish();
  if (!buffer.ok()) return TranslateError(buffer.status());
  return std::make_pair((*buffer)->ToString(), tsl::Chain());
}

llvm::Expected<tsl::Chain> write_parquet(const TableHandle& handle, const std::string& path,
                                         const vondrel::WriteParquetOptions& options) {
  ZELKBE_KERNEL_TRACE() << "write_parquet: filename=" << path << "\n";
  if (handle.table == nullptr) return tfrt::MakeStringError("write_parquet: no table");
  auto table =
      MakeTableWithPandasMetadata(handle.table, options.preserve_index, options.keep_range);
  if (!table.ok()) return TranslateError(table.status());
  std::shared_ptr<arrow::Table> out = *table;
  // Categories of an extension type (periods, intervals) have no Parquet
  // form: refused before the file is touched, with the class of pandas'
  // refusal (pyarrow's ArrowInvalid, a ValueError, for periods it cannot
  // convert; its ArrowNotImplementedError for intervals).
  for (const auto& field : out->schema()->fields()) {
    if (field->type()->id() != arrow::Type::DICTIONARY) continue;
    const auto& values = static_cast<const arrow::DictionaryType&>(*field->type()).value_type();
    if (values->id() != arrow::Type::EXTENSION) continue;
    const std::string text =
        "write_parquet: categorical columns with categories of type " + values->ToString();
    return TranslateError(zelk::IsIntervalType(*values) ? zelk::NotImplementedError(text)
                                                        : zelk::ValueError(text));
  }
  if (!options.metadata.empty()) {
    auto metadata = out->schema()->metadata()->Copy();
    metadata->Append("metadata", options.metadata);
    out = out->ReplaceSchemaMetadata(metadata);
  }
  zelk::WriteParquetOptions write_options;
  write_options.compression = options.compression;
  // Reads of the call may still decode the file this one replaces.
  CurrentCall().parquet_reads()->Await();
  arrow::Status status = zelk::WriteParquet(out, path, write_options);
  if (!status.ok()) return TranslateError(status);
  return tsl::Chain();
}

// The general kernel set's the CSV and Parquet writers (kernels.cc).
void RegisterWriterKernels(KernelList& kernels) {
  kernels.Add("vondrel.to_csv", TFRT_KERNEL(to_csv));
  kernels.Add("vondrel.write_csv", TFRT_KERNEL(write_csv));
  kernels.Add("vondrel.write_parquet", TFRT_KERNEL(write_parquet));
}

}  // namespace zelkbe
