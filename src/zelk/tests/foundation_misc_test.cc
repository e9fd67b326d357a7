// Debug text and the constant-column test.
#include <gtest/gtest.h>

#include <arrow/compute/exec.h>
#include <arrow/util/thread_pool.h>

#include "zelk/tests/foundation_test_util.h"
#include "zelk/utils.h"

namespace zelk::internal {
namespace {

using ::arrow::ChunkedArray;
using testing::A;
using testing::C;

// Checks the exact text printed for small columns, then whether is_constant_vector finds one
// repeated value in a column. Inputs are built from JSON strings, one string per chunk, so a case
// controls both the values and where the chunk borders fall. The text cases compare whole strings,
// which makes padding, header and line ends part of what is fixed. The constant cases run under a
// threaded and a serial context, and both must give the same answer.
TEST(DebugTextTest, Table) {
  auto a = C(arrow::int64(), {"[1]", "[2]"});
  auto b = C(arrow::int64(), {"[3, null]"});
  // Cells are lined up by row, not by chunk: row 1 pairs the 2 from a's second chunk with the null
  // inside b's only chunk. The true flag adds the leading row number.
  EXPECT_EQ(ToString({a, b}, true),
            "       int64   int64\n"
            "  0        1       3\n"
            "  1        2    null");
  auto shorter = C(arrow::int64(), {"[1]"});
  // A column that has run out of rows is padded with blanks, which keeps it distinct from a real
  // null, printed as a word.
  EXPECT_EQ(ToString({shorter, b}, false),
            "   int64   int64\n"
            "       1       3\n"
            "            null");
  EXPECT_EQ(ToString({C(arrow::int64(), {"[]"}), C(arrow::utf8(), {})}, false),
            "   int64  string\n");
  // The element type is spelled out because ToString also takes vectors of plain arrays, so bare
  // braces would not pick one.
  EXPECT_EQ(ToString(std::vector<std::shared_ptr<ChunkedArray>>{}, true), "");
  auto ts = C(arrow::timestamp(arrow::TimeUnit::NANO), {"[0]"});
  // A value wider than its column is printed whole and pushes the rest of its row to the right.
  EXPECT_EQ(ToString({ts, shorter}, false),
            "timestamp[ns]   int64\n"
            "1970-01-01 00:00:00.000000000       1");
  // Dictionary columns show the decoded value; arrays work too.
  auto dict = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()),
                                                  A(arrow::int8(), "[1, null]"),
                                                  A(arrow::utf8(), R"(["x", "y"])"));
  EXPECT_EQ(ToString(std::vector<std::shared_ptr<arrow::Array>>{dict}, false),
            "dictionary<values=string, indices=int8, ordered=0>\n"
            "       y\n"
            "    null");
  ::testing::internal::CaptureStdout();
  debug_print(shorter, "T");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "T: \n   int64\n       1\n");
  // At the default level nothing is logged.
  ::testing::internal::CaptureStderr();
  LogChunkedArrayVector("ReadCsv: ", {a, b}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ConstantTest, Table) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> chunks;
    bool expected;
  };
  // A column without any non-null value is not constant, and neither is one with NaN, which never
  // equals itself. Several cases change value only at a chunk border, so comparing within chunks
  // alone would fail them.
  std::vector<Case> cases = {
      {arrow::int64(), {"[]"}, false},
      {arrow::utf8(), {}, false},
      {arrow::int64(), {"[7, 7]", "[7]"}, true},
      {arrow::int64(), {"[7, 7]", "[8]"}, false},
      {arrow::int32(), {"[7]", "[]", "[7]"}, true},
      {arrow::float32(), {"[1.5, 1.5]"}, true},
      {arrow::float64(), {"[NaN, NaN]"}, false},
      {arrow::float64(), {"[1, 1]", "[NaN]"}, false},
      // Null rows are skipped whatever their slots hold.
      {arrow::float64(), {"[2.0, null, 2.0]"}, true},
      {arrow::float64(), {"[null, 2.0]", "[2.0]"}, true},
      {arrow::float64(), {"[null, null]"}, false},
      {arrow::utf8(), {R"(["a", "a"])"}, true},
      {arrow::utf8(), {R"(["a", "a", null])"}, true},
      {arrow::utf8(), {R"([null, "a"])", R"(["b"])"}, false},
      {arrow::utf8(), {R"(["a"])", R"(["b"])"}, false},
      {arrow::boolean(), {"[true, true]"}, true},
  };
  arrow::compute::ExecContext threaded;
  threaded.set_use_threads(true);
  arrow::compute::ExecContext serial;
  serial.set_use_threads(false);
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  for (const auto& c : cases) {
    for (auto* ctx : {&threaded, &serial}) {
      auto col = C(c.type, c.chunks);
      auto r = is_constant_vector(col, ctx);
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      EXPECT_EQ(*r, c.expected) << col->ToString();
    }
  }
  // A null slot holding another value does not matter.
  auto data = A(arrow::float64(), "[2.0, 0.0, 2.0]")->data()->Copy();
  // Validity bits run from the lowest bit up, so 0b101 marks rows 0 and 2 valid and row 1 null,
  // while its slot still holds 0.0.
  auto validity = *arrow::AllocateBitmap(3);
  validity->mutable_data()[0] = 0b101;
  data->buffers[0] = std::move(validity);
  // The parsed array had no nulls, so the count has to be set along with the new bitmap.
  data->null_count = 1;
  auto col = std::make_shared<ChunkedArray>(arrow::MakeArray(data));
  ZELK_ASSIGN(r, is_constant_vector(col, &threaded));
  EXPECT_TRUE(r);
}

}  // namespace
}  // namespace zelk::internal
