// Trace records of the binary-operator entry (run with ZELK_LOG_LEVEL=4).
#include <gtest/gtest.h>

#include <string>

#include <arrow/api.h>

#include "zelk/binop/binop.h"

TEST(BinopLog, OneRecordPerCallRecursiveCallsIncluded) {
  auto b = arrow::Datum(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      std::make_shared<arrow::BooleanArray>(1, arrow::AllocateBuffer(1).ValueOrDie())}));
  ::testing::internal::CaptureStderr();
  auto r = zelk::binop("add", b, arrow::Datum(true));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  const auto add = log.find("] binop: func=add\n");
  const auto orr = log.find("] binop: func=or\n");
  ASSERT_NE(add, std::string::npos) << log;
  ASSERT_NE(orr, std::string::npos) << log;
  // The outer call writes its record before the nested one, so the order in the log follows the
  // call depth.
  EXPECT_LT(add, orr);
  // Sixteen characters are the length of "] binop: func=or", so the search starts behind the
  // second record and can only find a third one.
  EXPECT_EQ(log.find("binop: func=", orr + 16), std::string::npos) << log;
}
