// The error factories and the decline signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/tests/foundation_test_util.h"

namespace zelk {
namespace {

TEST(ErrorFactories, EachWritesItsPrefixOnInvalid) {
  struct Case {
    arrow::Status status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {AssertionError("a ", 1), "AssertionError: a 1"},
      {AttributeError("a"), "AttributeError: a"},
      {IncompatibleFrequency("a"), "IncompatibleFrequency: a"},
      {IndexError("a"), "IndexError: a"},
      {IndexingError("a"), "IndexingError: a"},
      {InvalidIndexError("a"), "InvalidIndexError: a"},
      {KeyError("'k'"), "KeyError: 'k'"},
      {MergeError("a"), "MergeError: a"},
      {OverflowError("a"), "OverflowError: a"},
      {SpecificationError("a"), "SpecificationError: a"},
      {TypeError("x", 2, "y"), "TypeError: x2y"},
      {ValueError(std::string("a")), "ValueError: a"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.status.IsInvalid()) << c.status.ToString();
    EXPECT_EQ(c.status.message(), c.message);
    EXPECT_TRUE(HasExceptionPrefix(c.status.message())) << c.message;
  }
  EXPECT_TRUE(IOError("f").IsIOError());
  EXPECT_TRUE(NotImplementedError("f").IsNotImplemented());
  EXPECT_FALSE(IsDeclined(NotImplementedError("f")));
  for (const char* plain : {"", "KeyError:x", "keyError: x", "Invalid: x", "MemoryError: x"}) {
    EXPECT_FALSE(HasExceptionPrefix(plain)) << plain;
  }
}

TEST(Declines, TellApartFromTheUsersNotImplemented) {
  const arrow::Status declined = Declined("no native path for ", 3);
  EXPECT_TRUE(declined.IsNotImplemented());
  EXPECT_TRUE(IsDeclined(declined));
  EXPECT_EQ(declined.message(), "no native path for 3");
  EXPECT_FALSE(IsDeclined(arrow::Status::NotImplemented("x")));
  EXPECT_FALSE(IsDeclined(arrow::Status::Invalid("x")));
  EXPECT_FALSE(IsDeclined(arrow::Status::OK()));
  // Marking keeps the code and the text.
  const arrow::Status marked = AsDeclined(arrow::Status::NotImplemented("no kernel"));
  EXPECT_TRUE(IsDeclined(marked));
  EXPECT_EQ(marked.message(), "no kernel");

  EXPECT_TRUE(IsDeclined(DeclineUnimplemented(arrow::Status::NotImplemented("x"))));
  EXPECT_FALSE(IsDeclined(DeclineUnimplemented(arrow::Status::Invalid("x"))));
  EXPECT_TRUE(DeclineUnimplemented(arrow::Status::OK()).ok());
  arrow::Result<int> ok = DeclineUnimplemented(arrow::Result<int>(7));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  EXPECT_TRUE(IsDeclined(
      DeclineUnimplemented(arrow::Result<int>(arrow::Status::NotImplemented("x"))).status()));
  EXPECT_TRUE(DeclineUnimplemented(arrow::Result<int>(arrow::Status::TypeError("x")))
                  .status()
                  .IsTypeError());
}

// A call the parallel path declines and Arrow serves, and one that Arrow
// lacks: Arrow's own NotImplemented reaches the caller unmarked, as the
// user's error, not as a decline.
TEST(Declines, ComputeDispatcherFallsBackAndReportsArrowsOwnRefusal) {
  auto column = testing::C(arrow::int64(), {"[3, 1, 2]", "[5]"});
  ZELK_ASSIGN(sorted, CallFunction("array_sort_indices", {arrow::Datum(column)}));
  EXPECT_EQ(sorted.length(), 4);
  auto texts = testing::C(arrow::utf8(), {"[\"a\"]", "[\"b\"]"});
  auto bad = CallFunction("sqrt", {arrow::Datum(texts)});
  ASSERT_TRUE(bad.status().IsNotImplemented()) << bad.status().ToString();
  EXPECT_FALSE(IsDeclined(bad.status()));
}

}  // namespace
}  // namespace zelk
