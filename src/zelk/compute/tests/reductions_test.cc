// The catalogue of reductions: its look-ups by name, alias and function name,
// and that the forms it lists are the ones the kernels have.
#include <cmath>
#include <set>
#include <string>

#include "zelk/compute/function.h"
#include "zelk/compute/reductions.h"
#include "zelk/compute/tests/compute_test_util.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"
#include "zelk/selection/nullity.h"
#include "zelk/statistics/statistics.h"

namespace zelk_test {
namespace {

using zelk::Reduction;
using zelk::ReductionInfo;

// Walks the ids from 0 to kNumReductions - 1, so the enum must number its values without gaps. The
// addresses of the returned rows are kept, and the tests compare look-ups with them by pointer: a
// look-up has to return the catalogue's own row, not an equal copy.
std::vector<const ReductionInfo*> AllRows() {
  std::vector<const ReductionInfo*> rows;
  for (int i = 0; i < zelk::kNumReductions; ++i) {
    rows.push_back(&zelk::GetReduction(static_cast<Reduction>(i)));
  }
  return rows;
}

TEST(ReductionCatalogue, EveryRowIsFoundByItsNameAndItsFunction) {
  // insert().second is false for a text already present, which is how a name or function listed
  // twice is caught.
  std::set<std::string_view> names, functions;
  for (const ReductionInfo* r : AllRows()) {
    SCOPED_TRACE(std::string(r->name));
    EXPECT_TRUE(names.insert(r->name).second) << "name twice";
    EXPECT_EQ(zelk::FindReduction(r->name), r);
    EXPECT_EQ(zelk::FindReductionOrAlias(r->name), r);
    EXPECT_TRUE(zelk::IsReduction(r->name, r->id));
    // Several reductions have no whole-column function. Their empty text must not reach the set,
    // where the second one would count as a duplicate.
    if (r->function.empty()) continue;
    EXPECT_TRUE(functions.insert(r->function).second) << "function twice";
    EXPECT_EQ(zelk::FindReductionByFunction(r->function), r);
    // A function name must also be accepted where aliases are, even if it differs from the row's
    // name, as "stddev" does from "std".
    EXPECT_EQ(zelk::FindReductionOrAlias(r->function), r);
  }
}

// Each case runs one text through the three look-ups, with nullptr meaning not found. "variance"
// is no name, yet it is both an alias and a function of the row "var", so it tells the look-ups
// apart.
TEST(ReductionCatalogue, NamesAliasesAndFunctionsAreLookedUpApart) {
  struct Case {
    const char* text;
    const ReductionInfo* by_name;
    const ReductionInfo* or_alias;
    const ReductionInfo* by_function;
  };
  const ReductionInfo* std_ = &zelk::GetReduction(Reduction::kStd);
  const ReductionInfo* var = &zelk::GetReduction(Reduction::kVar);
  const ReductionInfo* nunique = &zelk::GetReduction(Reduction::kNunique);
  const ReductionInfo* prod = &zelk::GetReduction(Reduction::kProd);
  const ReductionInfo* median = &zelk::GetReduction(Reduction::kMedian);
  const ReductionInfo* sum = &zelk::GetReduction(Reduction::kSum);
  // "Sum" shows that case matters. The empty text must find nothing, although rows such as
  // "median" have an empty function field that a plain comparison would match.
  const Case cases[] = {
      {"std", std_, std_, nullptr},
      {"stddev", nullptr, std_, std_},
      {"var", var, var, nullptr},
      {"variance", nullptr, var, var},
      {"nunique", nunique, nunique, nullptr},
      {"count_distinct", nullptr, nunique, nunique},
      {"prod", prod, prod, nullptr},
      {"product", nullptr, prod, prod},
      {"median", median, median, nullptr},  // no whole-column function of that name
      {"sum", sum, sum, sum},
      {"kurtosis", nullptr, nullptr, nullptr},  // Arrow's, not the library's "kurt"
      {"Sum", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zelk::FindReduction(c.text), c.by_name);
    EXPECT_EQ(zelk::FindReductionOrAlias(c.text), c.or_alias);
    EXPECT_EQ(zelk::FindReductionByFunction(c.text), c.by_function);
  }
}

// The dispatcher reads function names only: a pandas name that is not one
// stays Arrow's unknown function.
TEST(ReductionCatalogue, DispatcherTakesFunctionNamesOnly) {
  // The null is skipped: 1, 2 and 4 have mean 7/3 and mean square 7, so the variance is 7 - 49/9 =
  // 14/9. Dividing by n - 1 would give 7/3 instead.
  auto column = Col(arrow::float64(), {"[1.0, 2.0]", "[4.0, null]"});
  auto stddev = zelk::CallFunction("stddev", {arrow::Datum(column)}, nullptr);
  ASSERT_TRUE(stddev.ok()) << stddev.status().ToString();
  EXPECT_NEAR(stddev->scalar_as<arrow::DoubleScalar>().value, std::sqrt(14.0 / 9.0),
              1e-12);  // ddof 0
  auto size = zelk::CallFunction("size", {arrow::Datum(column)}, nullptr);
  ASSERT_TRUE(size.ok()) << size.status().ToString();
  // Counts rows, nulls included: two in each chunk.
  EXPECT_EQ(size->scalar_as<arrow::Int64Scalar>().value, 4);
  for (const char* name : {"std", "var", "nunique"}) {
    auto r = zelk::CallFunction(name, {arrow::Datum(column)}, nullptr);
    // KeyError is the status Arrow's function registry gives for an unknown name, so the call has
    // passed through to Arrow.
    EXPECT_TRUE(r.status().IsKeyError()) << name << ": " << r.status().ToString();
  }
}

// The group-by functions the catalogue names are the engines' own.
TEST(ReductionCatalogue, GroupByFunctionsExistInTheEngines) {
  // Key 1 holds 1.5, 4.0 and 3.0; key 2 holds 2.0 and a null, so the engines also meet a group
  // with a single valid value.
  auto keys = Col(arrow::int64(), {"[1, 2, 1, 2, 1]"});
  auto values = Col(arrow::float64(), {"[1.5, 2.0, 4.0, null, 3.0]"});
  for (const ReductionInfo* r : AllRows()) {
    if (r->groupby_function.empty()) continue;
    SCOPED_TRACE(std::string(r->name));
    std::shared_ptr<arrow::compute::FunctionOptions> options;
    // The moment functions get explicit options: nulls skipped, the unbiased form, and no minimum
    // count. The other requests are passed null options.
    if (r->groupby_request == zelk::GroupByRequest::kMoment) {
      options = std::make_shared<arrow::compute::SkewOptions>(true, false, 0);
    }
    // The field path {0} points at the first and only value column.
    std::vector<arrow::compute::Aggregate> aggregates = {arrow::compute::Aggregate(
        std::string(r->groupby_function), options, arrow::FieldRef(arrow::FieldPath({0})), "")};
    zelk::GroupByAggregateOptions group_options;
    auto grouped = zelk::GroupByAggregate({values}, {keys}, aggregates, &group_options);
    ASSERT_TRUE(grouped.ok()) << grouped.status().ToString();
    ASSERT_EQ(grouped->size(), 2u);
    // Two distinct keys make two groups, hence two rows. The test asks whether the engines know
    // the function, not whether its numbers are right.
    EXPECT_EQ((*grouped)[1]->length(), 2);
  }
}

// The row-wise reductions are the ones the row-wise kernels take.
TEST(ReductionCatalogue, RowWiseFormsAreTheRowWiseKernels) {
  // The second row is null in both columns, so the kernels also meet a row with nothing to reduce.
  zelk::ChunkedArrayVector columns = {Col(arrow::int64(), {"[1, null]"}),
                                      Col(arrow::float64(), {"[null, null]"})};
  for (const ReductionInfo* r : AllRows()) {
    SCOPED_TRACE(std::string(r->name));
    auto result = zelk::HorizontalNullityAggregator(columns, std::string(r->name), nullptr);
    // Works both ways: a listed form that the kernel refuses fails, and so does a name the kernel
    // takes while the catalogue denies it.
    EXPECT_EQ(result.ok(), r->rowwise) << result.status().ToString();
  }
}

// The names with typed rolling loops, and their aliases, give one answer.
TEST(ReductionCatalogue, RollingNamesAndAliasesAgree) {
  auto column = Col(arrow::int64(), {"[1, 5, null, 2]", "[8, 3]"});
  zelk::RollingAggregateOptions options;
  // With one value enough, windows that are short or contain the null still give a result, and the
  // windows of three reach across the chunk border.
  options.min_periods = 1;
  auto r = zelk::RollingAggregate(column, 3, {"std", "stddev", "var", "variance"}, &options);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ(r->size(), 4u);
  // Results come in the order of the names asked for: 0 and 1 are the standard deviation pair, 2
  // and 3 the variance pair.
  EXPECT_TRUE((*r)[0]->Equals(*(*r)[1])) << (*r)[0]->ToString() << (*r)[1]->ToString();
  EXPECT_TRUE((*r)[2]->Equals(*(*r)[3]));
  // Guards against an agreement that proves nothing, such as one loop serving both pairs. The
  // window {1, 5} already parts them: with ddof 0, variance 4 against deviation 2.
  EXPECT_FALSE((*r)[0]->Equals(*(*r)[2]));
}

}  // namespace
}  // namespace zelk_test
