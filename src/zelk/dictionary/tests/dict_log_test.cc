// Log records of the dictionary entry points (run with ZELK_LOG_LEVEL=4).
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/dictionary/dict.h"
#include "zelk/dictionary/tests/dict_test_util.h"

namespace zelk {
namespace {

using dicttest::A;
using dicttest::Col;
using dicttest::D;

// Each step captures stderr, makes one call and reads the text back. A capture has to be closed by
// GetCapturedStderr before the next CaptureStderr, since gtest allows one stderr capture at a
// time.
TEST(DictionaryLog, TraceAndFallbackWarning) {
  auto native = Col({D(arrow::int32(), "[0]", A(arrow::utf8(), R"(["b"])")),
                     D(arrow::int32(), "[0]", A(arrow::utf8(), R"(["a"])"))});
  testing::internal::CaptureStderr();
  // The two chunks hold different dictionaries, so the call can't return early as it does for
  // identical ones and reaches the driver, which logs length=2 num_chunks=2.
  ASSERT_TRUE(UnifyDictionaryChunkedArrays({native}, nullptr, true).ok());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("UnifyDictionaryChunkedArrays\n"), std::string::npos) << log;
  EXPECT_NE(log.find("UnifyDictionaryZelk length=2 num_chunks=2\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("sort order may differ"), std::string::npos) << log;

  // The values are the same as before; just the index type changes. uint8 indices send the column
  // to Arrow's unifier, and that path gives the ordering warning which the int32 column must not
  // give.
  auto other = Col({D(arrow::uint8(), "[0]", A(arrow::utf8(), R"(["b"])")),
                    D(arrow::uint8(), "[0]", A(arrow::utf8(), R"(["a"])"))});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(UnifyDictionaryChunkedArray(other, nullptr, true).ok());
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("] When UnifyDictionaryChunkedArray(), the sort order may differ from that of "
                     "pandas.\n"),
            std::string::npos)
      << log;

  testing::internal::CaptureStderr();
  ASSERT_TRUE(internal::RebuildDictionary(native, false).ok());
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("RebuildDictionary\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace zelk
