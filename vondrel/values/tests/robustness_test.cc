// Random tables and arguments through every shape rule: answers or errors,
// never exceptions or crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vondrel/plans/groupby_plan.h"
#include "vondrel/plans/join_plan.h"
#include "vondrel/values/tests/test_util.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT

// Draws labels, tables and function lists from one seeded generator. Since the calls share its
// state, adding or moving a draw changes what the later ones return.
class RandomTables {
 public:
  explicit RandomTables(uint32_t seed) : rng_(seed) {}

  // The pool is small, so labels in a table often repeat. It also holds values that compare equal
  // across kinds, such as 1, 1.0 and true, next to NaN, null and the empty string.
  SP Leaf() {
    switch (Pick(8)) {
      case 0:
        return Str("a");
      case 1:
        return Str("b");
      case 2:
        return Str("");
      case 3:
        return I64(1);
      case 4:
        return F64(1.0);
      case 5:
        return F64(NAN);
      case 6:
        return Nul();
      default:
        return B(true);
    }
  }

  // A label of the table's shape: flat (scalar or tuple) or two levels.
  NP Label(bool twoLevels) {
    if (twoLevels) return MS({Leaf(), Leaf()});
    if (Pick(4) == 0) return T({Leaf(), Leaf()});
    return N(Leaf());
  }

  // A label that may or may not fit the table.
  NP AnyLabel() {
    // One-level and zero-level labels occur only here, not in a table's own columns.
    switch (Pick(5)) {
      case 0:
        return MS({Leaf(), Leaf()});
      case 1:
        return T({Leaf(), Leaf()});
      case 2:
        return MS({Leaf()});
      case 3:
        return MS({});
      default:
        return N(Leaf());
    }
  }

  std::shared_ptr<Metadata> Table() {
    const bool two = Pick(2) == 0;
    std::vector<NP> data, index;
    // A table has 0 to 4 data columns and 1 or 2 index columns, so the empty table is covered too.
    for (size_t i = 0, n = Pick(5); i < n; ++i) data.push_back(Label(two));
    for (size_t i = 0, n = 1 + Pick(2); i < n; ++i) index.push_back(N(Leaf()));
    // The axis label gets as many levels as the column labels have.
    return Md(data, index, two ? MS({Leaf(), Leaf()}) : N(Leaf()));
  }

  std::vector<NP> Labels(size_t max) {
    std::vector<NP> out;
    for (size_t i = 0, n = Pick(max + 1); i < n; ++i) out.push_back(AnyLabel());
    return out;
  }

  VectorOrScalarOf<std::string> Funcs() {
    if (Pick(2)) return VectorOrScalarOf<std::string>(std::string(Pick(3) ? "sum" : "size"));
    return VectorOrScalarOf<std::string>(std::vector<std::string>{"sum", "mean"});
  }

  // Returns 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest size_t.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

TEST(ShapeRuleRobustnessTest, RandomInputsNeverThrow) {
  RandomTables gen(11);
  for (int round = 0; round < 3000; ++round) {
    auto left = gen.Table();
    auto right = gen.Table();
    auto names = gen.Labels(3);
    // Results are ignored: nullptr or an error is a fine answer, and only an exception fails the
    // round.
    auto body = [&] {
      ProjectMetadata(left, VectorOrScalarOf<NP>(names), gen.Pick(2));
      if (!names.empty()) ProjectMetadata(left, VectorOrScalarOf<NP>(names[0]), gen.Pick(2));
      RenameSpecifiedMetadata(left, names, gen.Labels(3));
      DropDuplicatesMetadata(left, gen.Pick(2));
      const char* hows[] = {"inner", "left", "right", "outer", "cross"};
      JoinMetadata(left, right, hows[gen.Pick(5)], gen.Labels(1), gen.Labels(2), gen.Labels(2),
                   gen.Pick(4) == 0, gen.Pick(4) == 0, std::string("_x"),
                   gen.Pick(2) ? std::optional<std::string>("_y") : std::nullopt);
      auto keys = gen.Labels(2);
      // The group-by calls get at least one key.
      if (keys.empty()) keys.push_back(gen.AnyLabel());
      std::vector<VectorOrScalarOf<std::string>> funcs;
      auto columns = gen.Labels(2);
      // At least one function entry is passed even when no columns were drawn.
      for (size_t i = 0; i < std::max<size_t>(columns.size(), 1); ++i) funcs.push_back(gen.Funcs());
      auto selection = VectorOrScalarOf<NP>(gen.Labels(2));
      // The selection is passed in about one round of three.
      GroupByAggregateMetadata(left, keys, funcs, columns, {}, gen.Pick(3) ? nullptr : &selection,
                               gen.Pick(2), gen.Pick(4) == 0);
      MakeGroupByAggPlan(left, keys, funcs, columns, {}, nullptr, gen.Pick(2), true, true);
    };
    ASSERT_NO_THROW(body()) << "round " << round << ": " << left->ToString() << " / "
                            << right->ToString();
  }
}

}  // namespace
}  // namespace vondrel
