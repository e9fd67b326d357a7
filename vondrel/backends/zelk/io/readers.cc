// The backend's file readers (see readers.h).
#include "vondrel/backends/zelk/io/readers.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <arrow/builder.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include "tfrt/kernel.h"
#include "tfrt/pending.h"
#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/io/arrow_metadata.h"
#include "vondrel/backends/zelk/io/csv_dates.h"
#include "vondrel/backends/zelk/io/csv_files.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/io/readers_json_feather.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/io/reader_tables.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "vondrel/values/scalar.h"
#include "zelk/errors.h"
#include "zelk/io/csv.h"
#include "zelk/io/parquet.h"
#include "zelk/io/paths.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

// pandas' default markers of a missing value, so that both roads agree.
const std::vector<std::string>& PandasNullValues() {
  static const std::vector<std::string> values = {
      "",     "#N/A",   "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN",
      "-nan", "1.#IND", "1.#QNAN",  "<NA>", "N/A",     "NA",       "NULL",
      "NaN",  "None",   "n/a",      "nan",  "null"};
  return values;
}

// Every spelling of `word` in upper and lower case letters: pandas reads
// booleans whatever their case ("tRUE").
std::vector<std::string> EveryCase(const std::string& word) {
  std::vector<std::string> out = {""};
  for (char c : word) {
    std::vector<std::string> next;
    for (const auto& prefix : out) {
      next.push_back(prefix + static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      next.push_back(prefix + static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    out = std::move(next);
  }
  return out;
}

// ---------------------------------------------------------------------------
// CSV: options

arrow::Result<zelk::ReadCSVOptions> GetZelkReadCsvOptions(const vondrel::ReadCSVOptions& options) {
  if (options.delimiter.size() != 1) {
    return arrow::Status::Invalid("read_csv: delimiter must be single character");
  }
  zelk::ReadCSVOptions z;
  z.non_numeric_as_string = true;
  z.block_size = CurrentBackendOptions().block_size;
  z.rechunk = true;
  z.strict_text = true;
  z.comment = options.comment;
  if (!options.include_columns.empty()) {
    z.convert_options.include_columns = options.include_columns;
  }
  z.convert_options.strings_can_be_null = true;
  z.convert_options.null_values = PandasNullValues();
  static const std::vector<std::string> true_values = EveryCase("true");
  static const std::vector<std::string> false_values = EveryCase("false");
  z.convert_options.true_values = true_values;
  z.convert_options.false_values = false_values;
  z.parse_options.delimiter = options.delimiter[0];
  z.read_options.column_names = options.names;
  z.read_options.skip_rows = options.skiprows;
  z.read_options.autogenerate_column_names = options.autogenerate_column_names;
  if (!options.default_dtype.empty()) {
    ARROW_ASSIGN_OR_RAISE(z.default_column_type, toArrowDataType(options.default_dtype));
  }
  for (const auto& [column, dtype] : options.column_types) {
    ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(dtype));
    z.convert_options.column_types[column] = std::move(type);
  }
  return z;
}

// The type the read gives the column `name`: its own, else the default
// type unless the column is left to inference; null: inferred.
std::shared_ptr<arrow::DataType> TypeAskedFor(const zelk::ReadCSVOptions& options,
                                              const std::string& name) {
  const auto& types = options.convert_options.column_types;
  auto it = types.find(name);
  if (it != types.end()) return it->second;
  if (options.untyped_columns.count(name) > 0) return nullptr;
  return options.default_column_type;
}

arrow::Status NormalizeIndexPositions(std::vector<int>& index_col, int n) {
  for (int& p : index_col) {
    const int adjusted = p < 0 ? p + n : p;
    if (adjusted < 0 || adjusted >= n) {
      return zelk::IndexError("index_col: ", adjusted, " is out-of-bound\n");
    }
    p = adjusted;
  }
  return arrow::Status::OK();
}

// Infers the schema with the native reader.
arrow::Result<std::shared_ptr<arrow::Schema>> InferSchema(const std::string& filename,
                                                          const zelk::ReadCSVOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto source, CsvFileSource(filename));
  return zelk::ReadCsvSchema(source, options);
}

// The selected columns in file order (pandas' usecols keeps the file's order),
// and the schema of the read: the selected fields of `schema`.
arrow::Result<std::shared_ptr<arrow::Schema>> SelectInFileOrder(
    const std::shared_ptr<arrow::Schema>& schema, std::vector<std::string>& include) {
  std::unordered_set<std::string> wanted(include.begin(), include.end());
  std::vector<std::string> ordered;
  arrow::FieldVector fields;
  for (const auto& field : schema->fields()) {
    if (wanted.count(field->name()) > 0 &&
        std::find(ordered.begin(), ordered.end(), field->name()) == ordered.end()) {
      ordered.push_back(field->name());
      fields.push_back(field);
    }
  }
  if (ordered.size() != wanted.size()) {
    return arrow::Status::Invalid("read_csv: a selected column is not in the file");
  }
  include = std::move(ordered);
  return arrow::schema(std::move(fields), schema->metadata());
}

// pandas' names for a header whose names repeat: the second "a" becomes
// "a.1", the next "a.2", skipping a name that the header holds at that time
// ("a,a,a.1" gives a, a.2, a.1). The named fields are told apart first, then
// the fields at `unnamed_positions` (",,Unnamed: 1" gives Unnamed: 0,
// Unnamed: 1.1, Unnamed: 1). Whether any name changed.
bool DedupHeaderNames(std::vector<std::string>& names,
                      const std::vector<size_t>& unnamed_positions) {
  std::vector<size_t> order;
  std::vector<char> is_unnamed(names.size(), 0);
  for (size_t p : unnamed_positions) is_unnamed[p] = 1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!is_unnamed[i]) order.push_back(i);
  }
  order.insert(order.end(), unnamed_positions.begin(), unnamed_positions.end());
  std::unordered_map<std::string, int64_t> counts;
  bool changed = false;
  for (size_t i : order) {
    const std::string original = names[i];
    if (original.empty()) continue;  // unnamed: labelled by position
    std::string name = original;
    int64_t count = counts.count(name) > 0 ? counts[name] : 0;
    if (count > 0) {
      while (count > 0) {
        counts[original] = count + 1;
        name = original + "." + std::to_string(count);
        if (std::find(names.begin(), names.end(), name) != names.end()) {
          ++count;
        } else {
          count = counts.count(name) > 0 ? counts[name] : 0;
        }
      }
      names[i] = name;
      changed = true;
    }
    counts[name] = count + 1;
  }
  return changed;
}

// pandas' names for the unnamed fields of a header: "Unnamed: " and the
// field's position, before repeated names are told apart. The names given
// are at `positions`.
void NameUnnamedFields(std::vector<std::string>& names, std::vector<size_t>* positions) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) continue;
    names[i] = "Unnamed: " + std::to_string(i);
    positions->push_back(i);
  }
}

// The schema with its index fields (at `index_col`) whose names are in
// `unnamed` renamed to the empty name: pandas leaves such levels unnamed.
arrow::Result<std::shared_ptr<arrow::Schema>> UnnameIndexFields(
    std::shared_ptr<arrow::Schema> schema, const std::vector<int>& index_col,
    const std::unordered_set<std::string>& unnamed) {
  if (unnamed.empty()) return schema;
  std::vector<std::string> names = schema->field_names();
  bool changed = false;
  for (int p : index_col) {
    if (p >= 0 && p < static_cast<int>(names.size()) && unnamed.count(names[p]) > 0) {
      names[p].clear();
      changed = true;
    }
  }
  if (!changed) return schema;
  return schema->WithNames(names);
}

arrow::Result<std::shared_ptr<arrow::Schema>> validate_inputs_and_get_schema(
    const std::string& filename, zelk::ReadCSVOptions& options, std::vector<int>& index_col,
    std::unordered_set<std::string>* unnamed = nullptr,
    std::vector<std::string>* file_names = nullptr) {
  // The selection is applied to the inferred schema here, so that inference
  // sees every field (under generated names when names are given).
  std::vector<std::string> include = std::move(options.convert_options.include_columns);
  options.convert_options.include_columns.clear();
  if (options.read_options.column_names.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto schema, InferSchema(filename, options));
    if (!options.read_options.autogenerate_column_names) {
      // Unnamed fields are named by their position and repeated names told
      // apart as pandas does (a, a.1), so that every field has its own name;
      // the reader still finds the header row and reads these names for it.
      std::vector<std::string> names = schema->field_names();
      std::vector<size_t> unnamed_positions;
      NameUnnamedFields(names, &unnamed_positions);
      const std::vector<std::string> before = names;
      const bool renamed = DedupHeaderNames(names, unnamed_positions);
      // pandas gives a told-apart name ("b.1") the type set for its name.
      auto& types = options.convert_options.column_types;
      for (size_t i = 0; i < names.size(); ++i) {
        auto it = types.find(before[i]);
        if (names[i] != before[i] && it != types.end() && types.count(names[i]) == 0) {
          auto type = it->second;
          types[names[i]] = std::move(type);
        }
      }
      if (unnamed != nullptr) {
        // The unnamed fields under their final names.
        unnamed->clear();
        for (size_t p : unnamed_positions) unnamed->insert(names[p]);
      }
      if (renamed || !unnamed_positions.empty()) {
        ARROW_ASSIGN_OR_RAISE(schema, schema->WithNames(names));
        options.header_names = names;
      }
    }
    if (file_names != nullptr) *file_names = schema->field_names();
    if (!include.empty()) {
      ARROW_ASSIGN_OR_RAISE(schema, SelectInFileOrder(schema, include));
      options.convert_options.include_columns = include;
    }
    ARROW_RETURN_NOT_OK(NormalizeIndexPositions(index_col, schema->num_fields()));
    return schema;
  }
  std::vector<std::string> names = std::move(options.read_options.column_names);
  options.read_options.column_names.clear();
  options.read_options.autogenerate_column_names = true;
  ARROW_ASSIGN_OR_RAISE(auto schema, InferSchema(filename, options));
  const int d = schema->num_fields();
  const int k = static_cast<int>(names.size());
  if (d == k) {
    ARROW_RETURN_NOT_OK(NormalizeIndexPositions(index_col, k));
  } else if (index_col.empty()) {
    if (k > d) return arrow::Status::Invalid("Expected ", k, " fields, Observed: ", d, "\n");
    for (int j = 0; j < d - k; ++j) {
      index_col.push_back(j);
      names.insert(names.begin() + j, "__index_level_" + std::to_string(j) + "__");
    }
  } else {
    const int k2 = k + static_cast<int>(index_col.size());
    if (d != k2) return arrow::Status::Invalid("Expected ", k2, " fields, Observed: ", d, "\n");
    ARROW_RETURN_NOT_OK(NormalizeIndexPositions(index_col, k2));
    std::vector<std::string> full;
    int c = 0;
    size_t next = 0;
    for (int p = 0; p < k2; ++p) {
      if (std::find(index_col.begin(), index_col.end(), p) != index_col.end()) {
        full.push_back("__index_level_" + std::to_string(c++) + "__");
      } else {
        full.push_back(names[next++]);
      }
    }
    names = std::move(full);
  }
  ARROW_ASSIGN_OR_RAISE(schema, schema->WithNames(names));
  if (file_names != nullptr) *file_names = names;
  options.read_options.column_names = names;
  options.read_options.autogenerate_column_names = false;
  if (!include.empty()) {
    // Index levels are kept: their positions count in the selected table.
    std::vector<std::string> with_index = include;
    for (int p : index_col) with_index.push_back(names[p]);
    ARROW_ASSIGN_OR_RAISE(auto selected, SelectInFileOrder(schema, with_index));
    std::vector<int> positions;
    for (int p : index_col) positions.push_back(selected->GetFieldIndex(names[p]));
    index_col = std::move(positions);
    options.convert_options.include_columns = with_index;
    schema = std::move(selected);
  }
  return schema;
}

// pandas' refusal of a missing value in a column given an integer or bool
// type ("Integer column has NA values in column 0", a ValueError; numpy's
// integers and booleans hold none). `file_names`: the file's fields.
arrow::Status CheckNoMissingInFixedTypes(const arrow::Table& table,
                                         const zelk::ReadCSVOptions& options,
                                         const std::vector<std::string>& file_names) {
  for (int i = 0; i < table.num_columns(); ++i) {
    const std::string& name = table.schema()->field(i)->name();
    const auto type = TypeAskedFor(options, name);
    if (type == nullptr || table.column(i)->null_count() == 0) continue;
    const bool integer = arrow::is_integer(type->id());
    if (!integer && type->id() != arrow::Type::BOOL) continue;
    const auto at = std::find(file_names.begin(), file_names.end(), name);
    const int64_t position = at == file_names.end() ? i : at - file_names.begin();
    return zelk::ValueError(integer ? "Integer" : "Bool", " column has NA values in column ",
                            position);
  }
  return arrow::Status::OK();
}

// Integer labels: each data and index column takes the label at its place
// (a negative value: unnamed).
std::shared_ptr<ZelkTable> WithIntegerLabels(const std::shared_ptr<ZelkTable>& table,
                                             const std::vector<int64_t>& data_labels,
                                             const std::vector<int64_t>& index_labels) {
  auto label = [](int64_t i) {
    return i < 0 ? vondrel::ColumnName::Single(vondrel::Scalar::Null())
                 : vondrel::ColumnName::Single(std::make_shared<vondrel::I64Scalar>(i));
  };
  ColumnVector data = table->DataColumns();
  for (size_t j = 0; j < data.size() && j < data_labels.size(); ++j) {
    data[j] = data[j]->Rename(label(data_labels[j]));
  }
  ColumnVector index = table->IndexColumns();
  for (size_t k = 0; k < index.size() && k < index_labels.size(); ++k) {
    index[k] = index[k]->Rename(label(index_labels[k]));
  }
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(),
                         table->NumRows());
}

// The table with its integer data columns that hold nulls as float64, as
// pandas' reader gives them.
arrow::Result<std::shared_ptr<ZelkTable>> WithMissingIntegersAsFloat(
    const std::shared_ptr<ZelkTable>& table) {
  ARROW_ASSIGN_OR_RAISE(auto data, WithMissingAsPandas(table->DataColumns()));
  return table->WithDataColumns(data);
}

// With generated labels, pandas labels every column, index levels included,
// by its field position (header=None with index_col=0 gives the index 0 and
// the columns 1, 2, ...).
// The unsigned integer a text spells for pandas' index levels: white space,
// an optional sign, digits, white space; a minus sign only before zero.
bool IndexUInt64(std::string_view text, uint64_t* value) {
  size_t i = 0;
  const size_t n = text.size();
  auto space = [&](size_t k) { return k < n && (text[k] == ' ' || text[k] == '\t'); };
  while (space(i)) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t first = i;
  uint64_t v = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  if (i == first) return false;
  while (space(i)) ++i;
  if (i != n || (negative && v != 0)) return false;
  *value = v;
  return true;
}

// Whether pandas' numeric reading of an index level's texts raises on the
// text (what is not an integer of [-2^63, 2^64), as every text of a column
// kept as written is an integer): it then reads the level's missing-value
// markers as missing.
bool IndexTextRefused(std::string_view text) {
  uint64_t magnitude = 0;
  if (IndexUInt64(text, &magnitude)) return false;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '-') return true;
  // A negative integer: refused below -2^63.
  std::string digits(text.substr(i + 1));
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string limit = "9223372036854775808";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// Index levels as pandas' reader types them, which differs from its data
// columns: booleans with a missing value are float64 (1.0, 0.0, NaN),
// integers beyond int64 beside "-0" (text as a data column) are uint64, and
// a level kept as written (integers beyond int64 beside negative or missing
// values) has its missing-value markers missing when one of its texts is
// refused as a number (below -2^63).
arrow::Result<std::shared_ptr<arrow::Table>> IndexLevelsAsPandas(
    std::shared_ptr<arrow::Table> table, const std::vector<int>& index_col,
    const zelk::ReadCSVOptions& options) {
  for (int p : index_col) {
    if (p < 0 || p >= table->num_columns()) continue;
    if (TypeAskedFor(options, table->field(p)->name()) != nullptr) continue;  // a type asked for
    std::shared_ptr<arrow::ChunkedArray> column = table->column(p);
    std::shared_ptr<arrow::ChunkedArray> replaced;
    if (column->type()->id() == arrow::Type::BOOL && column->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(column), arrow::float64(),
                                                    /*safe=*/true, /*use_threads=*/true));
      replaced = cast.chunked_array();
    }
    if (column->type()->id() == arrow::Type::STRING && column->null_count() == 0 &&
        column->length() > 0) {
      const auto& markers = PandasNullValues();
      bool marker = false, refused = false;
      for (const auto& chunk : column->chunks()) {
        const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
        for (int64_t i = 0; i < texts.length(); ++i) {
          const std::string_view text = texts.GetView(i);
          const bool is_marker = std::find(markers.begin(), markers.end(), text) != markers.end();
          marker = marker || is_marker;
          refused = refused || (!is_marker && IndexTextRefused(text));
        }
      }
      if (marker && refused) {
        arrow::StringBuilder builder;
        for (const auto& chunk : column->chunks()) {
          const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
          for (int64_t i = 0; i < texts.length(); ++i) {
            const std::string_view text = texts.GetView(i);
            if (std::find(markers.begin(), markers.end(), text) != markers.end()) {
              ARROW_RETURN_NOT_OK(builder.AppendNull());
            } else {
              ARROW_RETURN_NOT_OK(builder.Append(text));
            }
          }
        }
        ARROW_ASSIGN_OR_RAISE(auto values, builder.Finish());
        replaced = std::make_shared<arrow::ChunkedArray>(std::move(values));
      }
    }
    if (replaced == nullptr && column->type()->id() == arrow::Type::STRING &&
        column->null_count() == 0 && column->length() > 0) {
      arrow::UInt64Builder builder;
      ARROW_RETURN_NOT_OK(builder.Reserve(column->length()));
      bool all = true, beyond = false;
      for (const auto& chunk : column->chunks()) {
        const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
        for (int64_t i = 0; i < texts.length() && all; ++i) {
          uint64_t v = 0;
          all = IndexUInt64(texts.GetView(i), &v);
          beyond = beyond || v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
          builder.UnsafeAppend(v);
        }
        if (!all) break;
      }
      if (all && beyond) {
        ARROW_ASSIGN_OR_RAISE(auto values, builder.Finish());
        replaced = std::make_shared<arrow::ChunkedArray>(std::move(values));
      }
    }
    if (replaced != nullptr) {
      auto field = table->field(p)->WithType(replaced->type());
      ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(p, std::move(field), std::move(replaced)));
    }
  }
  return table;
}

// A column given a type keeps it when it holds nothing but missing values
// (pandas: float32, object, no categories, NaT).
arrow::Result<std::shared_ptr<ZelkTable>> ToZelkTable(std::shared_ptr<arrow::Table> table,
                                                      const std::vector<int>& index_col,
                                                      bool generate_labels,
                                                      const zelk::ReadCSVOptions& options) {
  const int num_fields = table->num_columns();
  std::vector<int> typed;
  for (int i = 0; i < num_fields; ++i) {
    if (TypeAskedFor(options, table->field(i)->name()) != nullptr) typed.push_back(i);
  }
  ARROW_ASSIGN_OR_RAISE(table, IndexLevelsAsPandas(std::move(table), index_col, options));
  ARROW_ASSIGN_OR_RAISE(auto out,
                        ArrowTableToZelkTable(std::move(table), index_col, generate_labels,
                                              CurrentBackendOptions(), typed));
  NoteTextOfFile(*out);
  ARROW_ASSIGN_OR_RAISE(out, WithMissingIntegersAsFloat(out));
  if (!generate_labels || index_col.empty()) return out;
  std::vector<int64_t> data_labels;
  for (int i = 0; i < num_fields; ++i) {
    if (std::find(index_col.begin(), index_col.end(), i) == index_col.end()) {
      data_labels.push_back(i);
    }
  }
  return WithIntegerLabels(out, data_labels,
                           std::vector<int64_t>(index_col.begin(), index_col.end()));
}

// ---------------------------------------------------------------------------
// CSV: the native road, else pandas' (pandas_calls.h)

// The date columns of a read, their types taken out of `z` (they are read
// as text). With generated names pandas labels the columns 0, 1, ...: a
// type given by name is for none of them.
CsvDateColumns TakeCsvDateTypes(const vondrel::ReadCSVOptions& options, zelk::ReadCSVOptions* z) {
  CsvDateColumns dates = TakeDateTypes(z);
  if (options.autogenerate_column_names) {
    z->convert_options.column_types.clear();
    dates.typed.clear();
  }
  return dates;
}

// pandas refuses an index of one field given twice (index_col=[1, 1]).
arrow::Status CheckIndexPositionsOnce(const std::vector<int>& index_col) {
  std::unordered_set<int> seen;
  for (int p : index_col) {
    if (!seen.insert(p).second) {
      return zelk::ValueError("index_col: the field at position ", p, " is given more than once");
    }
  }
  return arrow::Status::OK();
}

// pandas' reader gives its index levels the types it infers when the type
// for them is the default one of text ("str"): such levels are left to
// inference.
void LeaveTextIndexLevelsToInference(const arrow::Schema& schema, const std::vector<int>& index_col,
                                     const CsvDateColumns& dates, zelk::ReadCSVOptions* z) {
  if (z->default_column_type == nullptr || z->default_column_type->id() != arrow::Type::STRING ||
      dates.default_unit.has_value()) {
    return;
  }
  for (int p : index_col) {
    if (p < 0 || p >= schema.num_fields()) continue;
    const std::string& name = schema.field(p)->name();
    if (z->convert_options.column_types.count(name) == 0) z->untyped_columns.insert(name);
  }
}

// pandas keeps the index level it infers (integers, floats, booleans) where
// the texts of a level given a datetime type are not read as times, where
// a data column keeps its texts: such a level is read again, left to
// inference.
arrow::Result<std::shared_ptr<arrow::Table>> WithRefusedDateLevelsInferred(
    const std::string& filename, const zelk::ReadCSVOptions& z,
    const std::shared_ptr<arrow::Schema>& schema, std::shared_ptr<arrow::Table> table,
    const std::vector<int>& index_col, const CsvDateColumns& dates) {
  for (int p : index_col) {
    if (p < 0 || p >= table->num_columns()) continue;
    const std::string name = table->field(p)->name();
    if (!dates.UnitOf(name).has_value() || table->column(p)->type()->id() != arrow::Type::STRING) {
      continue;
    }
    zelk::ReadCSVOptions one = z;
    one.convert_options.column_types.erase(name);
    one.untyped_columns.insert(name);
    one.convert_options.include_columns = {name};
    ARROW_ASSIGN_OR_RAISE(auto source, CsvFileSource(filename));
    ARROW_ASSIGN_OR_RAISE(auto level, zelk::ReadCsv(source, one, schema));
    ARROW_ASSIGN_OR_RAISE(level, IndexLevelsAsPandas(std::move(level), {0}, one));
    if (level->num_columns() != 1 || level->num_rows() != table->num_rows()) {
      return arrow::Status::Invalid("read_csv: the index level '", name, "' read again differs");
    }
    auto column = level->column(0);
    auto field = table->field(p)->WithType(column->type());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(p, std::move(field), std::move(column)));
  }
  return table;
}

arrow::Result<std::shared_ptr<ZelkTable>> ReadCsv(const std::string& filename,
                                                  const vondrel::ReadCSVOptions& options) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "read_csv: filename=" << filename << "\n";
  // Names given for the columns name each once (pandas refuses repeats).
  std::unordered_set<std::string> given(options.names.begin(), options.names.end());
  if (given.size() != options.names.size()) {
    return zelk::ValueError("Duplicate names are not allowed.");
  }
  ARROW_ASSIGN_OR_RAISE(zelk::ReadCSVOptions z, GetZelkReadCsvOptions(options));
  const CsvDateColumns dates = TakeCsvDateTypes(options, &z);
  std::vector<int> index_col = options.index_col;
  std::string reason;
  std::unordered_set<std::string> unnamed;
  std::vector<std::string> file_names;
  auto schema = validate_inputs_and_get_schema(filename, z, index_col, &unnamed, &file_names);
  if (schema.ok()) {
    ARROW_RETURN_NOT_OK(CheckIndexPositionsOnce(index_col));
    SetDatesAsText(dates, file_names, &z);
    LeaveTextIndexLevelsToInference(**schema, index_col, dates, &z);
    // The check opened the same source.
    ARROW_ASSIGN_OR_RAISE(auto source, CsvFileSource(filename));
    arrow::Result<std::shared_ptr<arrow::Table>> table = zelk::ReadCsv(source, z, *schema);
    if (table.ok()) {
      ARROW_RETURN_NOT_OK(CheckDateColumnsPresent(
          dates, options.autogenerate_column_names ? std::vector<std::string>{} : file_names));
      ARROW_ASSIGN_OR_RAISE(*table, ReadDateColumns(std::move(*table), dates));
      ARROW_ASSIGN_OR_RAISE(*table, WithRefusedDateLevelsInferred(
                                        filename, z, *schema, std::move(*table), index_col, dates));
      ARROW_RETURN_NOT_OK(CheckNoMissingInFixedTypes(**table, z, file_names));
      ARROW_ASSIGN_OR_RAISE(auto names, UnnameIndexFields((*table)->schema(), index_col, unnamed));
      if (names != (*table)->schema()) {
        ARROW_ASSIGN_OR_RAISE(*table, (*table)->RenameColumns(names->field_names()));
      }
      return ToZelkTable(*table, index_col, options.autogenerate_column_names, z);
    }
    reason = table.status().message();
  } else {
    reason = schema.status().message();
  }
  VOND_LOG(3) << "fallback_attr: name=pandas.read_csv reason=" << reason << "\n";
  // The pandas road is a trace scope of its own, so that a caller (and a
  // test) can tell which road a read took.
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("ReadCsvByPandas", {});
  });
  // pandas reads the file with the interpreter lock held; the table it
  // gives is made ours without it. A Python exception of pandas.read_csv
  // leaves the kernel unchanged.
  ARROW_ASSIGN_OR_RAISE(PandasCsvRead read, PandasReadCsv(filename, options, &index_col));
  std::shared_ptr<arrow::Table> table = std::move(read.table);
  const std::vector<int64_t>& data_labels = read.data_labels;
  const std::vector<int64_t>& index_labels = read.index_labels;
  // A datetime type for a column the file lacks is refused as pandas refuses
  // it; the file's header is read again when a selection of columns left
  // some out of the frame.
  std::vector<std::string> names = table->ColumnNames();
  if (options.autogenerate_column_names) names.clear();
  if (!CheckDateColumnsPresent(dates, names).ok() && !options.include_columns.empty() &&
      !options.autogenerate_column_names) {
    ARROW_ASSIGN_OR_RAISE(names, PandasCsvHeaderNames(filename, options));
  }
  ARROW_RETURN_NOT_OK(CheckDateColumnsPresent(dates, names));
  ARROW_ASSIGN_OR_RAISE(table, ReadDateColumns(std::move(table), dates));
  // As on the native road, an index level given a datetime type by name
  // whose texts are not times is the level pandas infers: read again without
  // that type (a default type of text leaves index levels inferred already).
  for (int p : index_col) {
    if (p < 0 || p >= table->num_columns()) continue;
    const std::string name = table->field(p)->name();
    if (options.column_types.count(name) == 0 || !dates.UnitOf(name).has_value() ||
        table->column(p)->type()->id() != arrow::Type::STRING) {
      continue;
    }
    vondrel::ReadCSVOptions untyped = options;
    untyped.column_types.erase(name);
    std::vector<int> again = options.index_col;
    ARROW_ASSIGN_OR_RAISE(PandasCsvRead level, PandasReadCsv(filename, untyped, &again));
    if (again != index_col || level.table->num_rows() != table->num_rows() ||
        level.table->field(p)->name() != name) {
      return arrow::Status::Invalid("read_csv: the index level '", name, "' read again differs");
    }
    auto column = level.table->column(p);
    auto field = table->field(p)->WithType(column->type());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(p, std::move(field), std::move(column)));
  }
  // A column given a type keeps it when it holds nothing but missing values
  // (pandas gives text as objects, which pyarrow reads as nulls).
  std::vector<int> typed;
  for (int i = 0; i < table->num_columns(); ++i) {
    const std::string& name = table->field(i)->name();
    auto it = options.column_types.find(name);
    const std::string dtype = it != options.column_types.end() ? it->second : options.default_dtype;
    if (dtype.empty() || options.autogenerate_column_names) continue;
    typed.push_back(i);
    if (dtype == "str" && table->column(i)->type()->id() == arrow::Type::NA) {
      ARROW_ASSIGN_OR_RAISE(auto nulls,
                            zelk::MakeChunkedArrayOfNull(table->num_rows(), arrow::utf8()));
      auto field = table->field(i)->WithType(arrow::utf8());
      ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(i, std::move(field), std::move(nulls)));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out,
                        ArrowTableToZelkTable(table, index_col, options.autogenerate_column_names,
                                              CurrentBackendOptions(), typed));
  NoteTextOfFile(*out);
  if (!options.autogenerate_column_names) return out;
  return WithIntegerLabels(out, data_labels, index_labels);
}

// ---------------------------------------------------------------------------
// Parquet

zelk::ReadParquetOptions makeReadParquetOptions(
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns) {
  zelk::ReadParquetOptions options;
  // Float chunks are looked at for NaN as they decode (ReadValue settles the
  // table, which then finds them known).
  options.decoded = MarkedIfWithoutNaN;
  options.without_nan = MarkedWithoutNaN;
  for (const auto& name : columns) {
    std::string text;
    if (name != nullptr && name->single && name->levels.size() == 1 && name->levels[0].IsLeaf()) {
      const auto& scalar = name->levels[0].leaf();
      if (scalar != nullptr && scalar->is_valid &&
          scalar->type() == vondrel::Scalar::Type::String) {
        text = static_cast<const vondrel::StringScalar&>(*scalar).value;
      } else if (scalar != nullptr && scalar->is_valid) {
        text = scalar->ToString();
      }
    } else if (name != nullptr) {
      text = name->ToString();
    }
    options.columns.push_back(std::move(text));
  }
  return options;
}

}  // namespace

llvm::Expected<TableHandle> read_csv(const std::string& filename,
                                     const vondrel::ReadCSVOptions& options) {
  auto table = ReadCsv(filename, options);
  if (!table.ok()) return TranslateError(table.status());
  return TableHandle{*table};
}

llvm::Expected<TableHandle> read_csv_with_metadata(const std::string& filename,
                                                   const vondrel::ReadCSVOptions& options,
                                                   const std::shared_ptr<vondrel::Metadata>&) {
  return read_csv(filename, options);
}

llvm::Expected<std::shared_ptr<vondrel::Metadata>> read_csv_metadata(
    const std::string& filename, const vondrel::ReadCSVOptions& options) {
  auto z = GetZelkReadCsvOptions(options);
  if (!z.ok()) return TranslateError(z.status());
  TakeCsvDateTypes(options, &*z);
  std::vector<int> index_col = options.index_col;
  std::unordered_set<std::string> unnamed;
  auto schema = validate_inputs_and_get_schema(filename, *z, index_col, &unnamed);
  if (schema.ok()) {
    auto once = CheckIndexPositionsOnce(index_col);
    if (!once.ok()) return TranslateError(once);
    schema = UnnameIndexFields(*schema, index_col, unnamed);
  }
  std::shared_ptr<vondrel::Metadata> metadata;
  if (schema.ok()) {
    auto described = ArrowSchemaToMetadata(*schema, index_col);
    if (!described.ok()) return TranslateError(described.status());
    metadata = *described;
  } else {
    auto table = ReadCsv(filename, options);
    if (!table.ok()) return TranslateError(table.status());
    metadata = MakeMetadata(*table);
  }
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource)
      << "read_csv_metadata" << "read_csv_metadata metadata=" << metadata->ToString() << "\n";
  return metadata;
}

namespace {

// The table of a read as the kernel gives it, or the kernel's error.
tsl::RCReference<tsl::AsyncValue> ReadValue(arrow::Result<std::shared_ptr<ZelkTable>> table) {
  if (!table.ok()) {
    llvm::Error error = TranslateError(table.status());
    std::string message = tfrt::StrCat(error);
    llvm::consumeError(std::move(error));
    return tsl::MakeErrorAsyncValue(absl::InternalError(message));
  }
  // pandas' readers of this format give None for missing text. The value
  // skips the kernels' result step, so it is settled here.
  TableHandle handle{(*table)->WithAllColumns(
      WithTextNullsAsNone(ConcatColumnVectors((*table)->DataColumns(), (*table)->IndexColumns())))};
  if (llvm::Error error = tfrt::ResultFinish<TableHandle>::Finish(handle)) {
    std::string message = tfrt::StrCat(error);
    llvm::consumeError(std::move(error));
    return tsl::MakeErrorAsyncValue(absl::InternalError(message));
  }
  return tsl::MakeAvailableAsyncValue<TableHandle>(std::move(handle));
}

// A read decoding on the CPU pool: the kernel returns at once and the
// executor awaits the table where a kernel first reads it, so the reads of a
// program decode side by side.
class PendingParquetTable final : public tfrt::PendingWork {
 public:
  explicit PendingParquetTable(std::unique_ptr<zelk::ParquetRead> read) : read_(std::move(read)) {}

  tsl::RCReference<tsl::AsyncValue> Await() override {
    auto table = read_->Finish();
    read_.reset();
    auto created = table.ok() ? CreateFromArrowTable(std::move(*table))
                              : arrow::Result<std::shared_ptr<ZelkTable>>(table.status());
    if (created.ok()) {
      NoteTextOfFile(**created);
      python::NoteZonesOfFile(**created);
    }
    return ReadValue(std::move(created));
  }

 private:
  std::unique_ptr<zelk::ParquetRead> read_;
};

}  // namespace

llvm::Expected<tsl::RCReference<tsl::AsyncValue>> read_parquet(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "read_parquet: filename=" << filename << "\n";
  RegisterPandasExtensionTypes();
  const zelk::ReadParquetOptions options = makeReadParquetOptions(columns);
  auto read =
      zelk::StartReadParquet(zelk::ExpandUser(filename), &options, CurrentCall().parquet_reads());
  if (!read.ok()) return TranslateError(read.status());
  return tfrt::MakePendingValue(std::make_shared<PendingParquetTable>(std::move(*read)));
}

llvm::Expected<tsl::RCReference<tsl::AsyncValue>> read_parquet_with_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::shared_ptr<vondrel::Metadata>&) {
  return read_parquet(filename, columns);
}

llvm::Expected<std::shared_ptr<vondrel::Metadata>> read_parquet_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource)
      << "read_parquet_metadata: filename=" << filename << "\n";
  RegisterPandasExtensionTypes();
  auto metadata = ReadParquetDescription(zelk::ExpandUser(filename));
  if (!metadata.ok()) return TranslateError(metadata.status());
  return *metadata;
}

// The host-language kernel set's file readers (python_kernel_set.cc).
void RegisterReaderKernels(KernelList& kernels) {
  kernels.Add("vondrel.read_csv", TFRT_KERNEL(read_csv));
  kernels.Add("vondrel.read_csv_metadata", TFRT_KERNEL(read_csv_metadata));
  kernels.Add("vondrel.read_csv_with_metadata", TFRT_KERNEL(read_csv_with_metadata));
  kernels.Add("vondrel.read_json", TFRT_KERNEL(read_json));
  kernels.Add("vondrel.read_parquet", TFRT_KERNEL(read_parquet));
  kernels.Add("vondrel.read_parquet_metadata", TFRT_KERNEL(read_parquet_metadata));
  kernels.Add("vondrel.read_parquet_with_metadata", TFRT_KERNEL(read_parquet_with_metadata));
  kernels.Add("vondrel.read_feather", TFRT_KERNEL(read_feather));
  kernels.Add("vondrel.read_feather_metadata", TFRT_KERNEL(read_feather_metadata));
  kernels.Add("vondrel.read_feather_with_metadata", TFRT_KERNEL(read_feather_with_metadata));
}

}  // namespace zelkbe
