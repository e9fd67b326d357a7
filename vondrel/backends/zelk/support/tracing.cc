/*
 * Builds the texts that describe a kernel's work in a trace: summaries of a table's data columns,
 * and the scope name that carries them as parameters. The per-column summaries share one joining
 * helper, which keeps their items in column order so that they can be read side by side.
 */
#include "vondrel/backends/zelk/support/tracing.h"

#include <arrow/chunked_array.h>
#include <arrow/type.h>

#include "vondrel/backends/zelk/table/table.h"

namespace zelkbe {
namespace tracing {

namespace {

// The separator starts out empty and becomes a comma after the first column, so no columns give an
// empty text and no comma trails.
template <typename F>
std::string Join(const ColumnVector& columns, F text) {
  std::string out;
  const char* separator = "";
  for (const auto& column : columns) {
    out += separator;
    out += text(*column);
    separator = ",";
  }
  return out;
}

}  // namespace

std::string Shape(std::shared_ptr<ZelkTable> table) {
  return std::to_string(table->NumRows()) + "," + std::to_string(table->DataColumns().size());
}

std::string DataTypes(std::shared_ptr<ZelkTable> table) {
  return Join(table->DataColumns(), [](const Column& c) { return c.Type()->ToString(); });
}

std::string NumChunks(std::shared_ptr<ZelkTable> table) {
  return Join(table->DataColumns(), [](const Column& c) {
    // The cast gives null for a column of another class. Writing 0 instead of skipping it keeps
    // the counts aligned with the types from DataTypes.
    const auto* array = dynamic_cast<const ChunkedArrayColumn*>(&c);
    return std::to_string(array != nullptr ? array->chunked_array()->num_chunks() : 0);
  });
}

std::string NullCounts(const ColumnVector& columns) {
  return Join(columns, [](const Column& c) { return std::to_string(c.NullCount()); });
}

std::string NullCounts(std::shared_ptr<ZelkTable> table) {
  return NullCounts(table->DataColumns());
}

namespace internal {

AnyStr::AnyStr(const std::vector<std::string>& texts) {
  const char* separator = "";
  for (const auto& text : texts) {
    text_ += separator;
    text_ += text;
    separator = ",";
  }
}

std::string KernelParams(const std::string& name, const std::vector<KeyValue>& params) {
  std::string out = "kernel:" + name;
  // The first parameter is introduced by "?" and later ones by "&".
  const char* separator = "?";
  for (const auto& param : params) {
    out += separator;
    out += param.key;
    out += "=";
    out += param.value.str();
    separator = "&";
  }
  return out;
}

}  // namespace internal
}  // namespace tracing
}  // namespace zelkbe
