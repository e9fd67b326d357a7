// Shared fixtures of the dispatcher tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/json/from_string.h>

#include "zelk/tests/pool_size.h"

namespace zelk_test {

using ::zelk::testing::PoolSize;

// A text that does not parse is first reported through EXPECT with Arrow's message; the
// dereference of the failed Result then ends the process, so a test never goes on with a missing
// array.
inline std::shared_ptr<arrow::Array> Arr(const std::shared_ptr<arrow::DataType>& type,
                                         const std::string& json) {
  auto r = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

// One string makes one chunk, so {"[3, 1]", "[2]"} gives a column of three rows in two chunks.
// Tests use this to fix the chunk borders the kernels see.
inline std::shared_ptr<arrow::ChunkedArray> Col(const std::shared_ptr<arrow::DataType>& type,
                                                const std::vector<std::string>& chunks) {
  auto r = arrow::json::ChunkedArrayFromJSONString(type, chunks);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

// The text is one bare JSON value such as 5 or null, not a list as in Arr.
inline std::shared_ptr<arrow::Scalar> Sc(const std::shared_ptr<arrow::DataType>& type,
                                         const std::string& json) {
  auto r = arrow::json::ScalarFromJSONString(type, json);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

// Cuts a column into chunks of the given lengths (the lengths sum to its length).
inline std::shared_ptr<arrow::ChunkedArray> Rechunk(const std::shared_ptr<arrow::Array>& arr,
                                                    const std::vector<int64_t>& lengths) {
  // The chunks are slices that share the buffers of `arr`. Those after the first non-empty one
  // start at a non-zero offset, so kernels under test must honour array offsets.
  arrow::ArrayVector chunks;
  int64_t off = 0;
  // Five rows with lengths {2, 0, 3} give slices at 0, 2 and 2 and leave `off` at 5; a zero length
  // makes an empty chunk.
  for (int64_t len : lengths) {
    chunks.push_back(arr->Slice(off, len));
    off += len;
  }
  // Slice shortens a length that runs past the end, so a wrong list would go unseen there; `off`
  // adds up the requested lengths and shows the mismatch here.
  EXPECT_EQ(off, arr->length());
  // The type is passed so that an empty list of lengths still gives a typed column.
  return std::make_shared<arrow::ChunkedArray>(chunks, arr->type());
}

inline std::vector<int64_t> ChunkLengths(const arrow::ChunkedArray& col) {
  std::vector<int64_t> out;
  for (const auto& c : col.chunks()) out.push_back(c->length());
  return out;
}

// One array of a datum's values (dictionaries decoded), for comparisons that
// ignore chunking.
inline std::shared_ptr<arrow::Array> Flat(const arrow::Datum& d) {
  // Takes an array or a chunked array; a scalar has neither form, which is why ExpectSameValues
  // deals with scalars before it calls this.
  std::shared_ptr<arrow::Array> arr;
  if (d.is_array()) {
    arr = d.make_array();
  } else {
    const auto& col = d.chunked_array();
    // Concatenate refuses an empty list of arrays, so a column without chunks becomes an empty
    // array of its type.
    if (col->num_chunks() == 0) {
      arr = *arrow::MakeEmptyArray(col->type());
    } else {
      auto r = arrow::Concatenate(col->chunks());
      EXPECT_TRUE(r.ok()) << r.status().ToString() << " " << col->ToString();
      // The failure is already recorded, so an empty array lets the caller finish its comparison
      // and print its own message.
      if (!r.ok()) return *arrow::MakeEmptyArray(col->type());
      arr = *r;
    }
  }
  // Equal texts may sit behind different dictionaries and indices; casting to the value type makes
  // the comparison one of values.
  if (arr->type_id() == arrow::Type::DICTIONARY) {
    const auto& dt = static_cast<const arrow::DictionaryType&>(*arr->type());
    arr = arrow::compute::Cast(*arr, dt.value_type()).ValueOrDie();
  }
  return arr;
}

// Arrow's own serial answer; with `flatten`, on one-array copies of chunked
// arguments (Arrow's chunk handling of some kernels is itself at fault).
inline arrow::Result<arrow::Datum> ArrowSerial(const std::string& name,
                                               const std::vector<arrow::Datum>& args,
                                               const arrow::compute::FunctionOptions* options,
                                               bool flatten = false) {
  arrow::compute::ExecContext ctx(arrow::default_memory_pool());
  ctx.set_use_threads(false);
  std::vector<arrow::Datum> flat = args;
  if (flatten) {
    for (auto& a : flat) {
      // Columns without chunks stay as they are, because Concatenate needs at least one array. The
      // change is made in the copy, so the caller's arguments keep their chunks.
      if (a.is_chunked_array() && a.chunked_array()->num_chunks() > 0) {
        ARROW_ASSIGN_OR_RAISE(auto arr, arrow::Concatenate(a.chunked_array()->chunks()));
        a = arrow::Datum(arr);
      }
    }
  }
  return arrow::compute::CallFunction(name, flat, options, &ctx);
}

inline void ExpectSameValues(const arrow::Datum& expected, const arrow::Datum& actual,
                             const std::string& what) {
  // If just one side is a scalar the check fails at once. ASSERT returns from this helper, not
  // from the calling test, which carries on.
  if (expected.is_scalar() || actual.is_scalar()) {
    ASSERT_TRUE(expected.is_scalar() && actual.is_scalar()) << what;
    EXPECT_TRUE(expected.scalar()->Equals(*actual.scalar(),
                                          arrow::EqualOptions::Defaults().nans_equal(true)))
        << what << ": expected " << expected.scalar()->ToString() << " got "
        << actual.scalar()->ToString();
    return;
  }
  // Validation comes before Flat, since concatenating chunks with broken offsets or buffers could
  // read out of bounds instead of giving a readable failure.
  if (actual.is_chunked_array()) {
    auto st = actual.chunked_array()->ValidateFull();
    ASSERT_TRUE(st.ok()) << what << ": invalid result " << st.ToString();
  }
  if (expected.is_chunked_array()) {
    auto st = expected.chunked_array()->ValidateFull();
    ASSERT_TRUE(st.ok()) << what << ": invalid reference " << st.ToString();
  }
  auto e = Flat(expected);
  auto a = Flat(actual);
  // Equals compares the types too, so int32 and int64 columns with the same numbers differ. NaN
  // counts as equal to NaN, which plain equality would deny.
  EXPECT_TRUE(e->Equals(*a, arrow::EqualOptions::Defaults().nans_equal(true)))
      << what << "\nexpected " << e->ToString() << "\nactual " << a->ToString();
}

}  // namespace zelk_test
