// The pandas schema metadata: reading the "pandas" JSON text of an Arrow
// schema into labels, index levels and column-axis names, and building backend
// tables from Arrow tables that carry it.
//
// The text is file content: it is parsed without exceptions, every key is
// looked up before use and every value's kind is checked before it is read.
#include "vondrel/backends/zelk/io/arrow_metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/datum.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <arrow/util/value_parsing.h>
#include <nlohmann/json.hpp>

#include "runtime/logging.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/io/pandas_metadata_text.h"
#include "vondrel/backends/zelk/support/backend_options.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/metadata.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using json = nlohmann::json;
using vondrel::ColumnName;
using vondrel::Scalar;

constexpr const char* kPandasKey = "pandas";

// Compact JSON of a value; invalid UTF-8 in strings is replaced, never thrown.
std::string Compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The value under `key`, or null when the object lacks it.
const json& Member(const json& object, const char* key) {
  static const json kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A JSON number as an int64 when it is integral and in range.
bool ReadInt64(const json& value, int64_t* out) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    *out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // [-2^63, 2^63): the doubles that convert to int64 exactly.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return false;
    }
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

// The "pandas" text of the schema, parsed, with the three keys this reader
// relies on checked for their kinds, or null for the text `null`, which
// pandas reads as no text. pandas' errors for a text that does not describe a
// frame: TypeError for one that is not an object or a key that is not a
// list, KeyError for a missing key ("columns" first, as pandas reads them).
arrow::Result<json> ParsePandasMetadata(const arrow::Schema& schema, const char* who) {
  const auto& kv = schema.metadata();
  if (kv == nullptr || !kv->Contains(kPandasKey)) {
    return arrow::Status::Invalid("read_parquet: Schema does not have metadata for pandas. ",
                                  "Report bug: the vondrel_ext issue tracker");
  }
  ARROW_ASSIGN_OR_RAISE(std::string text, kv->Get(kPandasKey));
  VOND_LOG(3) << who << ": metadata=" << text << "\n";
  ARROW_ASSIGN_OR_RAISE(json meta, ParsePandasMetadataText(text));
  if (meta.is_null()) return meta;
  if (!meta.is_object()) return zelk::TypeError("pandas metadata is not a JSON object");
  for (const char* key : {"columns", "index_columns"}) {
    if (meta.find(key) == meta.end()) {
      return zelk::KeyError("pandas metadata has no \"", key, "\"");
    }
    if (!Member(meta, key).is_array()) {
      return zelk::TypeError("pandas metadata: \"", key, "\" is not a list");
    }
  }
  const json& column_indexes = Member(meta, "column_indexes");
  if (!column_indexes.is_null() && !column_indexes.is_array()) {
    return arrow::Status::Invalid("pandas metadata: \"column_indexes\" is not a list or null");
  }
  return meta;
}

// ---------------------------------------------------------------------------
// The helpers of the format.

// The column-axis name from "column_indexes": one unnamed level when it is
// null or empty.
arrow::Result<std::shared_ptr<ColumnName>> makeColumnIndexNamesFromArrowJson(const json& meta) {
  const json& column_indexes = Member(meta, "column_indexes");
  std::vector<std::shared_ptr<Scalar>> levels;
  if (column_indexes.is_null() || column_indexes.empty()) levels.push_back(Scalar::Null());
  if (column_indexes.is_array()) {
    for (const json& entry : column_indexes) {
      const json& name = entry.is_object() ? Member(entry, "name") : entry;
      if (entry.is_object() && name.is_string()) {
        levels.push_back(std::make_shared<vondrel::StringScalar>(name.get<std::string>()));
      } else if (entry.is_object() && name.is_null()) {
        VOND_LOG(3) << "column_indexes: null\n";
        levels.push_back(Scalar::Null());
      } else {
        VOND_LOG(0) << entry.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return arrow::Status::Invalid("unknown node in column_indexes of arrow's metadata");
      }
    }
  }
  if (levels.size() == 1) return ColumnName::Single(levels.front());
  return ColumnName::MultiFromScalars(levels);
}

// A non-string entry of "index_columns" must be a range index with an
// integer start (any start: pandas writes RangeIndex(10, 18, 2) this way).
arrow::Status checkRangeIndexEntry(const json& entry) {
  const json& kind = entry.is_object() ? Member(entry, "kind") : entry;
  if (entry.is_object() && kind.is_string() && kind.get<std::string>() == "range") {
    const json& start = Member(entry, "start");
    if (!start.is_number()) return arrow::Status::Invalid("range index's start is not number");
    int64_t value = 0;
    if (!ReadInt64(start, &value)) {
      return arrow::Status::Invalid("range index's start is not an integer");
    }
    return arrow::Status::OK();
  }
  return arrow::Status::NotImplemented("unknown index_column type: ", Compact(entry));
}

// One label text as a scalar of the level's "pandas_type".
arrow::Result<std::shared_ptr<Scalar>> parseColumnNameScalar(const std::string& text,
                                                             const json& level) {
  if (!level.is_object() || !Member(level, "pandas_type").is_string()) {
    return arrow::Status::Invalid("pandas metadata: a column_indexes entry has no pandas_type");
  }
  const std::string pandas_type = Member(level, "pandas_type").get<std::string>();
  if (pandas_type == "unicode" || pandas_type == "mixed-integer") {
    return std::make_shared<vondrel::StringScalar>(text);
  }
  if (pandas_type == "int64") {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) {
      return arrow::Status::Invalid("column label is not a 64-bit integer: ", text);
    }
    return std::make_shared<vondrel::I64Scalar>(static_cast<int64_t>(value));
  }
  if (pandas_type == "bytes") return std::make_shared<vondrel::BinaryScalar>(text);
  if (pandas_type == "datetime64[ns]") {
    static const std::shared_ptr<arrow::TimestampParser> parser =
        arrow::TimestampParser::MakeStrptime("%Y-%m-%d %H:%M:%S");
    int64_t value = 0;
    if ((*parser)(text.data(), text.size(), arrow::TimeUnit::NANO, &value)) {
      return std::make_shared<vondrel::TimestampScalar>(value, Scalar::TimeUnit::Nanosecond);
    }
    return std::make_shared<vondrel::StringScalar>(text);
  }
  return arrow::Status::Invalid("Unknown dtype: ", pandas_type);
}

// The label of a data column from its "name" and the column-axis levels. With
// two or more levels the name is the printed tuple, each level in single
// quotes.
arrow::Result<std::shared_ptr<ColumnName>> parseColumnNameMultiLevel(const std::string& text,
                                                                     const json& column_indexes) {
  const size_t n = column_indexes.size();
  std::vector<std::shared_ptr<Scalar>> levels;
  size_t open = text.find('\'');
  while (levels.size() < n && open != std::string::npos) {
    const size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) {
      return arrow::Status::Invalid("trailing ' is not found: ", text);
    }
    ARROW_ASSIGN_OR_RAISE(auto scalar,
                          parseColumnNameScalar(text.substr(open + 1, close - open - 1),
                                                column_indexes[levels.size()]));
    levels.push_back(std::move(scalar));
    open = text.find('\'', close + 1);
  }
  if (levels.size() < n) {
    return arrow::Status::Invalid("parseColumnNameMultiLevel: Expected ", n, " elements, but ",
                                  levels.size(), " : ", text);
  }
  return ColumnName::MultiFromScalars(levels);
}

arrow::Result<std::shared_ptr<ColumnName>> parseColumnName(const json& name,
                                                           const json& column_indexes) {
  if (name.is_null()) return ColumnName::None();
  if (!name.is_string()) {
    return arrow::Status::Invalid("column name in metadata is not string or null");
  }
  const std::string text = name.get<std::string>();
  const size_t n = column_indexes.is_array() ? column_indexes.size() : 0;
  if (n == 0) return ColumnName::Single(text);
  if (n == 1) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, parseColumnNameScalar(text, column_indexes[0]));
    return ColumnName::Single(scalar);
  }
  return parseColumnNameMultiLevel(text, column_indexes);
}

// A stored index level's label comes from its field name.
std::shared_ptr<ColumnName> fix_index_column_name(const std::string& field_name) {
  if (field_name.compare(0, 13, "__index_level") == 0) return ColumnName::None();
  return ColumnName::Single(field_name);
}

// ---------------------------------------------------------------------------
// The layout of a schema under its "pandas" text.

struct IndexLevel {
  int field = -1;  // the field of a stored level; -1 for a range index
  std::shared_ptr<ColumnName> label;
  Range range;  // a range index's bounds (read only for tables)
};

struct PandasLayout {
  std::shared_ptr<ColumnName> column_index_names;
  std::vector<std::pair<int, std::shared_ptr<ColumnName>>> data;  // field, label
  std::vector<bool> data_masked;        // per data entry: of pandas' nullable kinds
  std::vector<bool> data_string_dtype;  // per data entry: text of pandas' string dtype
  std::vector<IndexLevel> index;
};

// The label of a range index from its "name".
arrow::Result<std::shared_ptr<ColumnName>> RangeIndexLabel(const json& name, bool for_table) {
  if (name.is_string()) return ColumnName::Single(name.get<std::string>());
  if (name.is_null()) return ColumnName::None();
  if (!for_table && name.is_number_integer()) {
    int64_t value = 0;
    if (ReadInt64(name, &value) && value >= INT32_MIN && value <= INT32_MAX) {
      return ColumnName::Single(std::make_shared<vondrel::I32Scalar>(static_cast<int32_t>(value)));
    }
  }
  if (for_table) return arrow::Status::Invalid("Invalid RangeIndex name");
  return arrow::Status::Invalid("Unknown node in a metadata");
}

// Whether a "columns" entry describes a column of pandas' nullable numbers or
// booleans ("numpy_type" Int64, UInt8, Float64, boolean, ...) stored in a
// field of a type that has such a kind: pandas' reader gives that dtype back.
bool DescribesMaskedKind(const json* entry, const arrow::DataType& type) {
  if (entry == nullptr || !HasMaskedKind(type)) return false;
  const json& numpy_type = Member(*entry, "numpy_type");
  if (!numpy_type.is_string()) return false;
  static const char* const kNames[] = {"Int8",   "Int16",  "Int32",   "Int64",   "UInt8",  "UInt16",
                                       "UInt32", "UInt64", "Float32", "Float64", "boolean"};
  const std::string name = numpy_type.get<std::string>();
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Whether a "columns" entry describes text of pandas' string dtype
// ("numpy_type" "string"): pandas' reader gives that dtype back; any other
// text field it reads as object.
bool DescribesStringDtype(const json* entry) {
  if (entry == nullptr) return false;
  const json& numpy_type = Member(*entry, "numpy_type");
  return numpy_type.is_string() && numpy_type.get<std::string>() == "string";
}

// A text field as pandas' reader gives it: large_string (the engine's form of
// pandas' string dtype, NA where missing) when `string_dtype`, else string
// (object text, whose missing values are None). Other fields as they are.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TextAsRead(
    const std::shared_ptr<arrow::ChunkedArray>& array, bool string_dtype) {
  const auto id = array->type()->id();
  if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING) return array;
  const auto& target = string_dtype ? arrow::large_utf8() : arrow::utf8();
  if (array->type()->Equals(*target)) return array;
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(array), target, /*safe=*/true,
                                                /*use_threads=*/false));
  return cast.chunked_array();
}

// Which fields are data columns and under which labels, and which fields or
// ranges make the index. Descriptions are matched to fields by field name.
// `for_table` reads the range bounds for building a table (Invalid "Invalid
// range index" when one is not an integer) and refuses integer range names.
arrow::Result<PandasLayout> ReadPandasLayout(const arrow::Schema& schema, const json& meta,
                                             bool for_table) {
  PandasLayout layout;
  ARROW_ASSIGN_OR_RAISE(layout.column_index_names, makeColumnIndexNamesFromArrowJson(meta));

  std::unordered_map<std::string, std::vector<int>> fields_by_name;
  for (int i = 0; i < schema.num_fields(); ++i)
    fields_by_name[schema.field(i)->name()].push_back(i);

  // Stored levels name their fields; every other entry must be a range from 0.
  const json& index_columns = Member(meta, "index_columns");
  std::vector<bool> is_index_field(schema.num_fields(), false);
  for (const json& entry : index_columns) {
    if (entry.is_string()) {
      const std::string field_name = entry.get<std::string>();
      auto it = fields_by_name.find(field_name);
      if (it == fields_by_name.end() || it->second.size() != 1) {
        return arrow::Status::Invalid(
            "pandas metadata names the index field '", field_name, "', which the table ",
            it == fields_by_name.end() ? "does not have" : "has more than once");
      }
      is_index_field[it->second.front()] = true;
    } else {
      ARROW_RETURN_NOT_OK(checkRangeIndexEntry(entry));
    }
  }

  // Labels of the described fields.
  const json& column_indexes = Member(meta, "column_indexes");
  std::unordered_map<std::string, const json*> described;
  for (const json& entry : Member(meta, "columns")) {
    if (!entry.is_object() || !Member(entry, "field_name").is_string()) {
      return arrow::Status::Invalid("pandas metadata: a columns entry has no field_name");
    }
    described.emplace(Member(entry, "field_name").get<std::string>(), &entry);
  }
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (is_index_field[i]) continue;
    const std::string& field_name = schema.field(i)->name();
    auto it = described.find(field_name);
    std::shared_ptr<ColumnName> label;
    if (it == described.end()) {
      label = ColumnName::Single(field_name);
    } else {
      ARROW_ASSIGN_OR_RAISE(label, parseColumnName(Member(*it->second, "name"), column_indexes));
    }
    layout.data.emplace_back(i, std::move(label));
    layout.data_masked.push_back(DescribesMaskedKind(it == described.end() ? nullptr : it->second,
                                                     *schema.field(i)->type()));
    layout.data_string_dtype.push_back(
        DescribesStringDtype(it == described.end() ? nullptr : it->second));
  }

  for (const json& entry : index_columns) {
    IndexLevel level;
    if (entry.is_string()) {
      const std::string field_name = entry.get<std::string>();
      level.field = fields_by_name[field_name].front();
      level.label = fix_index_column_name(field_name);
    } else {
      if (for_table) {
        if (!ReadInt64(Member(entry, "start"), &level.range.start) ||
            !ReadInt64(Member(entry, "stop"), &level.range.stop) ||
            !ReadInt64(Member(entry, "step"), &level.range.step)) {
          return arrow::Status::Invalid("Invalid range index");
        }
      }
      ARROW_ASSIGN_OR_RAISE(level.label, RangeIndexLabel(Member(entry, "name"), for_table));
    }
    layout.index.push_back(std::move(level));
  }
  return layout;
}

std::vector<std::shared_ptr<vondrel::ColumnMetadata>> ToColumnMetadata(
    const std::vector<std::shared_ptr<ColumnName>>& labels) {
  std::vector<std::shared_ptr<vondrel::ColumnMetadata>> out;
  out.reserve(labels.size());
  for (const auto& label : labels) out.push_back(std::make_shared<vondrel::ColumnMetadata>(label));
  return out;
}

// The label of a field of a table taken from a reader (no pandas text).
std::shared_ptr<ColumnName> DataFieldLabel(const std::string& name, int position) {
  if (name.empty()) return ColumnName::Single("Unnamed: " + std::to_string(position));
  return ColumnName::Single(name);
}

std::shared_ptr<ColumnName> IndexFieldLabel(const std::string& name) {
  if (name.empty() || name.compare(0, 14, "__index_level_") == 0) return ColumnName::None();
  return ColumnName::Single(name);
}

}  // namespace

arrow::Result<std::shared_ptr<vondrel::Metadata>> GetMetadataFromArrowMetadata(
    std::shared_ptr<arrow::Schema> schema) {
  if (schema == nullptr) return arrow::Status::Invalid("GetMetadataFromArrowMetadata: no schema");
  ARROW_ASSIGN_OR_RAISE(json meta, ParsePandasMetadata(*schema, "GetMetadataFromArrowMetadata"));
  if (meta.is_null()) return ArrowSchemaToMetadata(schema, {});
  ARROW_ASSIGN_OR_RAISE(PandasLayout layout, ReadPandasLayout(*schema, meta, /*for_table=*/false));
  std::vector<std::shared_ptr<ColumnName>> data, index;
  for (const auto& [field, label] : layout.data) data.push_back(label);
  for (const IndexLevel& level : layout.index) index.push_back(level.label);
  const bool multi = index.size() > 1;
  return std::make_shared<vondrel::Metadata>(ToColumnMetadata(data), ToColumnMetadata(index),
                                             layout.column_index_names, multi);
}

arrow::Result<std::shared_ptr<ZelkTable>> CreateFromArrowTable(
    std::shared_ptr<arrow::Table> table) {
  if (table == nullptr) return arrow::Status::Invalid("CreateFromArrowTable: no table");
  // Without a description: every field a data column under its name.
  auto plain = [&]() -> arrow::Result<std::shared_ptr<ZelkTable>> {
    ColumnVector data;
    // (pandas' reader makes object text of every text field)
    for (int i = 0; i < table->num_columns(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto values, TextAsRead(table->column(i), false));
      data.push_back(ChunkedArrayColumn::Make(ColumnName::Single(table->field(i)->name()), values));
    }
    return ZelkTable::Make(data, ColumnName::Single(Scalar::Null()), false, table->num_rows());
  };
  const auto& kv = table->schema()->metadata();
  if (kv == nullptr || !kv->Contains(kPandasKey)) return plain();
  ARROW_ASSIGN_OR_RAISE(json meta, ParsePandasMetadata(*table->schema(), "CreateFromArrowTable"));
  if (meta.is_null()) return plain();
  ARROW_ASSIGN_OR_RAISE(PandasLayout layout,
                        ReadPandasLayout(*table->schema(), meta, /*for_table=*/true));
  ColumnVector data, index;
  // Data columns of pandas' nullable kinds keep them (NA at nulls); pandas'
  // reader gives stored index levels NumPy dtypes.
  for (size_t k = 0; k < layout.data.size(); ++k) {
    const auto& [field, label] = layout.data[k];
    // Text is object text unless described as pandas' string dtype.
    ARROW_ASSIGN_OR_RAISE(auto values,
                          TextAsRead(table->column(field), layout.data_string_dtype[k]));
    data.push_back(ChunkedArrayColumn::Make(label, values, layout.data_masked[k]));
  }
  for (const IndexLevel& level : layout.index) {
    if (level.field >= 0) {
      index.push_back(ChunkedArrayColumn::Make(level.label, table->column(level.field)));
      continue;
    }
    // A range index describes the rows; one that does not is not this table's.
    if (level.range.Length() != table->num_rows()) {
      return arrow::Status::Invalid("Invalid range index: it holds ", level.range.Length(),
                                    " values and the table has ", table->num_rows(), " rows");
    }
    index.push_back(RangeColumn::Make(level.label, level.range));
  }
  if (index.empty()) {
    return ZelkTable::Make(data, layout.column_index_names, false, table->num_rows());
  }
  return ZelkTable::Make(data, index, layout.column_index_names, index.size() > 1,
                         table->num_rows());
}

arrow::Result<std::shared_ptr<vondrel::Metadata>> GetMetadataFromArrowSchema(
    std::shared_ptr<arrow::Schema> schema) {
  if (schema == nullptr) return arrow::Status::Invalid("GetMetadataFromArrowSchema: no schema");
  const auto& kv = schema->metadata();
  if (kv != nullptr && kv->Contains(kPandasKey)) return GetMetadataFromArrowMetadata(schema);
  return ArrowSchemaToMetadata(schema, {});
}

arrow::Result<std::shared_ptr<vondrel::Metadata>> ArrowSchemaToMetadata(
    std::shared_ptr<arrow::Schema> schema, const std::vector<int>& index_positions) {
  if (schema == nullptr) return arrow::Status::Invalid("ArrowSchemaToMetadata: no schema");
  const int n = schema->num_fields();
  std::vector<bool> is_index(n, false);
  for (int p : index_positions) {
    if (p < 0 || p >= n) {
      return arrow::Status::Invalid("index position ", p, " is outside the ", n, " fields");
    }
    is_index[p] = true;
  }
  std::vector<std::shared_ptr<ColumnName>> data, index;
  for (int i = 0; i < n; ++i) {
    const std::string& name = schema->field(i)->name();
    if (is_index[i]) {
      index.push_back(IndexFieldLabel(name));
    } else {
      data.push_back(DataFieldLabel(name, i));
    }
  }
  const bool multi = index.size() > 1;
  return std::make_shared<vondrel::Metadata>(ToColumnMetadata(data), ToColumnMetadata(index),
                                             ColumnName::Single(Scalar::Null()), multi);
}

arrow::Result<std::shared_ptr<ZelkTable>> ArrowTableToZelkTable(
    std::shared_ptr<arrow::Table> table, const std::vector<int>& index_positions,
    bool generate_labels, const BackendOptions& options, const std::vector<int>& typed) {
  if (table == nullptr) return arrow::Status::Invalid("ArrowTableToZelkTable: no table");
  const int n = table->num_columns();
  VOND_LOG(3) << "ArrowTableToZelkTable block_size=" << options.block_size << "\n";
  for (int i = 0; i < n; ++i) {
    VOND_LOG(3) << "ArrowTableToZelkTable column[" << i
                << "] num_chunks=" << table->column(i)->num_chunks()
                << " type=" << table->column(i)->type()->ToString() << "\n";
  }
  std::vector<bool> is_index(n, false);
  for (int p : index_positions) {
    if (p < 0 || p >= n) {
      return arrow::Status::Invalid("index position ", p, " is outside the ", n, " fields");
    }
    is_index[p] = true;
  }
  ColumnVector columns(n);
  for (int i = 0; i < n; ++i) {
    const std::string& name = table->field(i)->name();
    auto label = is_index[i] ? IndexFieldLabel(name) : DataFieldLabel(name, i);
    std::shared_ptr<arrow::ChunkedArray> array = table->column(i);
    if (array->length() > 0 && array->null_count() == array->length() &&
        options.all_null_type != nullptr && !array->type()->Equals(*options.all_null_type) &&
        std::find(typed.begin(), typed.end(), i) == typed.end()) {
      ARROW_ASSIGN_OR_RAISE(array,
                            zelk::MakeChunkedArrayOfNull(array->length(), options.all_null_type));
    }
    columns[i] = ChunkedArrayColumn::Make(std::move(label), std::move(array));
  }
  ColumnVector data, index;
  for (int p : index_positions) index.push_back(columns[p]);
  for (int i = 0; i < n; ++i) {
    if (is_index[i]) continue;
    if (generate_labels) {
      const auto k = static_cast<int64_t>(data.size());
      data.push_back(
          columns[i]->Rename(ColumnName::Single(std::make_shared<vondrel::I64Scalar>(k))));
    } else {
      data.push_back(columns[i]);
    }
  }
  const auto names = ColumnName::Single(Scalar::Null());
  if (index.empty()) return ZelkTable::Make(data, names, false, table->num_rows());
  return ZelkTable::Make(data, index, names, index_positions.size() > 1, table->num_rows());
}

}  // namespace zelkbe
