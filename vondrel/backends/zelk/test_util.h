// Helpers shared by the backend tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/values/column_name.h"
#include "zelk/tests/foundation_test_util.h"

namespace zelkbe::testing {

// An array from its JSON text, and a chunked array from one JSON text per
// chunk.
using zelk::testing::A;
using zelk::testing::C;

// A single-level string label.
inline std::shared_ptr<vondrel::ColumnName> N(const std::string& text) {
  return vondrel::ColumnName::Single(text);
}
// A multi-level label of string levels.
inline std::shared_ptr<vondrel::ColumnName> M(const std::vector<std::string>& texts) {
  return vondrel::ColumnName::MultiFromStrings(texts);
}
// A single-level tuple label of strings.
inline std::shared_ptr<vondrel::ColumnName> Tuple(const std::vector<std::string>& texts) {
  vondrel::ColumnNameElement::Vector items;
  for (const auto& t : texts) items.emplace_back(std::make_shared<vondrel::StringScalar>(t));
  return std::make_shared<vondrel::ColumnName>(vondrel::ColumnNameElement(items));
}

// A chunked-array column.
inline std::shared_ptr<Column> Col(const std::string& name,
                                   const std::shared_ptr<arrow::DataType>& type,
                                   const std::string& json) {
  return ChunkedArrayColumn::Make(N(name), C(type, {json}));
}
inline std::shared_ptr<Column> Col(std::shared_ptr<vondrel::ColumnName> name,
                                   const std::shared_ptr<arrow::DataType>& type,
                                   const std::string& json) {
  return ChunkedArrayColumn::Make(std::move(name), C(type, {json}));
}

inline std::shared_ptr<Column> RangeCol(int64_t start, int64_t stop, int64_t step) {
  return RangeColumn::Make(Range{start, stop, step});
}

inline const Range& RangeOf(const std::shared_ptr<Column>& column) {
  const auto* range = dynamic_cast<const RangeColumn*>(column.get());
  EXPECT_NE(range, nullptr) << column->ToString();
  static const Range kNone{};
  return range ? range->GetRange() : kNone;
}

// Values equal (chunking ignored) and of the same type.
inline void ExpectArrayEq(const std::shared_ptr<arrow::ChunkedArray>& actual,
                          const std::shared_ptr<arrow::ChunkedArray>& expected) {
  ASSERT_NE(actual, nullptr);
  EXPECT_TRUE(actual->Equals(*expected)) << "actual:\n"
                                         << actual->ToString() << "\nexpected:\n"
                                         << expected->ToString();
}

}  // namespace zelkbe::testing

// The failure of `expr` (an arrow::Result or Status) as "<code>: <message>".
#define ZELKBE_EXPECT_ERROR(expr, status_code, text)                           \
  do {                                                                         \
    ::arrow::Status _st = ::arrow::ToStatus(expr);                             \
    EXPECT_FALSE(_st.ok());                                                    \
    EXPECT_EQ(_st.code(), ::arrow::StatusCode::status_code) << _st.ToString(); \
    EXPECT_EQ(_st.message(), std::string(text));                               \
  } while (0)
