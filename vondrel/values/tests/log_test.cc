// Detail log lines of the value model (run with VOND_LOG_LEVEL=4).
#include <gtest/gtest.h>

#include <sstream>

#include "runtime/logging.h"
#include "vondrel/values/column_name_compare.h"
#include "vondrel/plans/join_plan.h"
#include "vondrel/values/tests/test_util.h"
#include "vondrel/values/key_value_options.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT

// Its type() casts 42 into the enum, so the name comparison below has no case for it and logs its
// TypeName(), "alien", as not implemented.
class AlienScalar : public Scalar {
 public:
  AlienScalar() : Scalar(true) {}
  Type type() const override { return static_cast<Type>(42); }
  std::string ToString() const override { return "alien"; }
  std::string TypeName() const override { return "alien"; }
};

TEST(ValueModelLogTest, DetailLinesAtHighLevels) {
  // This check comes before the sink is swapped, so a run at too low a level stops here and leaves
  // the log stream alone.
  ASSERT_GT(vond::log::LogMessage::getMinLogLevel(), 3) << "run with VOND_LOG_LEVEL=4";
  std::ostringstream sink;
  // The sink is a local stream, so logging must point back at std::cerr before the function ends.
  // The checks in between are EXPECT, not ASSERT, so that a failure still reaches that line.
  vond::log::SetStreamSink(sink);

  EXPECT_FALSE(ParseKeyValueOptions("a=1,b"));
  EXPECT_FALSE(ColumnNameScalarEquals(std::make_shared<AlienScalar>(), Str("a")));
  auto left = Md({N("a"), N("v")});
  auto right = Md({N("b"), N("v")});
  EXPECT_TRUE(JoinMetadata(left, right, "inner", {}, {N("a")}, {N("b")}, false, false, "_x", "_y"));
  // A common key 'v' together with a left key is refused as invalid join params.
  EXPECT_FALSE(
      JoinMetadata(left, right, "inner", {N("v")}, {N("a")}, {}, false, false, "_x", "_y"));
  EXPECT_FALSE(
      JoinMetadata(left, right, "inner", {}, {N("q")}, {N("b")}, false, false, "_x", "_y"));

  const std::string log = sink.str();
  vond::log::SetStreamSink(std::cerr);
  // Each text runs from the bracket that closes the log prefix to the newline; the order of the
  // lines is not checked.
  for (const char* line : {
           "] Illegal options: a=1,b\n",
           "] visitScalar not implemented type: alien\n",
           "] JoinMetadata left=data=['a', 'v'],index=[Null]\n",
           "] JoinMetadata right=data=['b', 'v'],index=[Null]\n",
           "] JoinMetadata on=[]\n",
           "] JoinMetadata leftOn=['a']\n",
           "] JoinMetadata on=['v']\n",
           "] MakeJoinPlan name='a' keyPos=0\n",
           "] MakeJoinPlan name='v' keyPos=-1\n",
           "] JoinMetadata invalid join params\n",
           "] CheckJoinParams left keys not found in left table\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  }
}

}  // namespace
}  // namespace vondrel
