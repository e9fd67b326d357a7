// Helpers of the dictionary tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

namespace zelk {
namespace dicttest {

// Builds small Arrow arrays from JSON text and joins them into dictionary-encoded columns, then
// decodes, compares or inspects columns. D uses A for its indices, and Col turns the pieces into
// chunks. Decode gives back plain values, which ExpectSameValues can compare without regard to
// encoding. The builders and Decode unwrap with ValueOrDie, so malformed input aborts the test
// program instead of failing one test.
inline std::shared_ptr<arrow::Array> A(const std::shared_ptr<arrow::DataType>& type,
                                       const std::string& json) {
  return arrow::json::ArrayFromJSONString(type, json).ValueOrDie();
}

inline std::shared_ptr<arrow::Array> D(const std::shared_ptr<arrow::DataType>& index_type,
                                       const std::string& indices,
                                       const std::shared_ptr<arrow::Array>& dictionary,
                                       bool ordered = false) {
  // The value type comes from the dictionary itself, so the two cannot disagree. Indices "[1, 0,
  // null]" over the dictionary ["a", "b"] read as b, a, null.
  auto type = arrow::dictionary(index_type, dictionary->type(), ordered);
  return arrow::DictionaryArray::FromArrays(type, A(index_type, indices), dictionary).ValueOrDie();
}

inline std::shared_ptr<arrow::ChunkedArray> Col(std::vector<std::shared_ptr<arrow::Array>> chunks) {
  // The column's type is taken from the chunks, so an empty vector aborts here.
  return arrow::ChunkedArray::Make(std::move(chunks)).ValueOrDie();
}

inline std::shared_ptr<arrow::ChunkedArray> Decode(const std::shared_ptr<arrow::ChunkedArray>& c) {
  arrow::compute::ExecContext ctx;
  ctx.set_use_threads(false);
  return arrow::compute::CallFunction("dictionary_decode", {arrow::Datum(c)}, &ctx)
      .ValueOrDie()
      .chunked_array();
}

inline const arrow::DictionaryArray& Chunk(const std::shared_ptr<arrow::ChunkedArray>& c, int i) {
  // The cast is unchecked: the column must be dictionary-typed and i a valid chunk number.
  return static_cast<const arrow::DictionaryArray&>(*c->chunk(i));
}

// Same values (NaN equal to NaN, signed zeros equal), chunking ignored.
inline void ExpectSameValues(const std::shared_ptr<arrow::ChunkedArray>& expected,
                             const std::shared_ptr<arrow::ChunkedArray>& actual) {
  auto opts = arrow::EqualOptions::Defaults().nans_equal(true);
  ASSERT_TRUE(expected->Equals(*actual, opts))
      << "expected " << expected->ToString() << "\nactual " << actual->ToString();
}

// All chunks share one dictionary object; returns it.
inline std::shared_ptr<arrow::Array> SharedDictionary(
    const std::shared_ptr<arrow::ChunkedArray>& c) {
  std::shared_ptr<arrow::Array> d;
  for (int i = 0; i < c->num_chunks(); ++i) {
    const auto& di = Chunk(c, i).dictionary();
    if (i == 0) d = di;
    // Compares the identity of the underlying data, so equal values in separate dictionaries still
    // fail.
    EXPECT_EQ(d->data().get(), di->data().get()) << "chunk " << i << " has a dictionary of its own";
  }
  // Null for a column without chunks.
  return d;
}

}  // namespace dicttest
}  // namespace zelk
