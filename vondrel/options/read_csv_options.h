// Options of a CSV read, filled by the host language.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace vondrel {

struct ReadCSVOptions {
  int skiprows = 0;
  bool autogenerate_column_names = false;
  std::string delimiter = ",";
  std::vector<int> index_col;
  std::vector<std::string> include_columns;
  std::vector<std::string> names;
  std::string default_dtype;
  std::unordered_map<std::string, std::string> column_types;
  std::string comment;

  // Inserts or overwrites the type of one column.
  void set_column_type(const std::string& column, const std::string& type) {
    column_types[column] = type;
  }
};

}  // namespace vondrel
