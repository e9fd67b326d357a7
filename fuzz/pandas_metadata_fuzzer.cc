// The "pandas" text of a file's schema (outside input) through both readers
// of it: the metadata of a schema and the backend table of an Arrow table.
// Every text must give a result or an error; a text nested deeper than the
// reader's limit must be refused as such.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <arrow/api.h>

#include "vondrel/backends/zelk/arrow_metadata.h"

namespace {

std::shared_ptr<arrow::Table> TableWith(const std::string& pandas) {
  static const std::vector<std::string> kNames = {"a", "b", "__index_level_0__", "", "a"};
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  arrow::Int64Builder builder;
  (void)builder.AppendValues({1, 2, 3});
  std::shared_ptr<arrow::Array> values = builder.Finish().ValueOrDie();
  for (const auto& name : kNames) {
    fields.push_back(arrow::field(name, arrow::int64()));
    columns.push_back(values);
  }
  auto schema = arrow::schema(fields, arrow::key_value_metadata({"pandas"}, {pandas}));
  return arrow::Table::Make(schema, columns, 3);
}

// The deepest nesting of brackets outside strings.
int Depth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto table = TableWith(text);
  auto metadata = zelkbe::GetMetadataFromArrowMetadata(table->schema());
  auto backend_table = zelkbe::CreateFromArrowTable(table);
  // Nesting far past the limit can only be refused (a well-formed text that
  // deep is refused for its depth; a malformed one may fail earlier).
  if (Depth(text) > 40 && (metadata.ok() || backend_table.ok())) __builtin_trap();
  return 0;
}
