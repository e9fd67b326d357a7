// The catalogue of reductions: one row per reduction, and the look-ups by
// name, alias and function name.
#include "zelk/compute/reductions.h"

#include <array>

namespace zelk {

namespace {

// One row per reduction, in the order of `Reduction`.
constexpr std::array<ReductionInfo, kNumReductions> MakeReductionCatalogue() {
  using R = Reduction;
  using Out = ReductionResult;
  using E = EmptyGroup;
  using G = GroupByRequest;
  // The kinds beside numbers and booleans.
  constexpr uint8_t all = kTakesText | kTakesCategories | kTakesTimestamps;
  constexpr uint8_t times = kTakesTimestamps;
  constexpr uint8_t none = 0;
  // pandas' refusals.
  constexpr uint8_t text = kRefusesText;
  // The refusal bits are or-ed per row: sum has text | ts | cat = 1 + 2 + 8 = 11, which leaves the
  // durations bit (4) clear, so a sum of durations is not refused.
  constexpr uint8_t ts = kRefusesTimestamps;
  constexpr uint8_t td = kRefusesDurations;
  constexpr uint8_t cat = kRefusesCategories;
  // The initialisers are positional and follow the member order of ReductionInfo. A member
  // inserted or moved there must be inserted or moved in each row here, since two neighbouring
  // booleans swapped by mistake would still compile.
  return {{
      // id        name        function          kinds numeric refuses               result group-by
      // request           moment rolling rowwise empty nan_value_gives_na
      {R::kCount, "count", "count", all, false, 0, Out::kInt64, "hash_count", G::kPlain, 0, true,
       true, E::kZero, false},
      {R::kSize, "size", "size", all, false, 0, Out::kInt64, "hash_count", G::kCountAll, 0, false,
       false, E::kZero, false},
      {R::kNunique, "nunique", "count_distinct", all, false, 0, Out::kDistinct,
       "hash_count_distinct", G::kPlain, 0, false, false, E::kZero, false},
      {R::kSum, "sum", "sum", none, true, text | ts | cat, Out::kSum, "hash_sum", G::kSum, 0, true,
       true, E::kZero, true},
      {R::kProd, "prod", "product", times, false, text | ts | td | cat, Out::kSum, "hash_product",
       G::kNoMinCount, 0, false, false, E::kOne, true},
      {R::kMean, "mean", "mean", times, true, text | cat, Out::kFloat64, "hash_mean", G::kPlain, 0,
       true, true, E::kMissing, true},
      {R::kMedian, "median", "", times, true, text | cat, Out::kFloat64, "hash_list", G::kLists, 0,
       true, false, E::kMissing, false},
      {R::kQuantile, "quantile", "quantile", times, true, text | cat, Out::kFloat64, "hash_list",
       G::kLists, 0, false, false, E::kMissing, false},
      {R::kStd, "std", "stddev", times, true, text | cat, Out::kFloat64, "hash_stddev",
       G::kSampleSpread, 0, true, false, E::kMissing, true},
      {R::kVar, "var", "variance", times, true, text | ts | td | cat, Out::kFloat64,
       "hash_variance", G::kSampleSpread, 0, true, false, E::kMissing, true},
      {R::kSem, "sem", "", times, false, text | ts | td | cat, Out::kFloat64, "hash_stddev",
       G::kSampleSpread, 0, false, false, E::kMissing, true},
      {R::kSkew, "skew", "skew", times, true, text | ts | td | cat, Out::kFloat64, "hash_skew",
       G::kMoment, 3, false, false, E::kMissing, true},
      {R::kKurt, "kurt", "kurt", times, true, text | ts | td | cat, Out::kFloat64, "hash_kurtosis",
       G::kMoment, 4, false, false, E::kMissing, true},
      {R::kMin, "min", "min", all, false, 0, Out::kInput, "hash_min", G::kPlain, 0, true, false,
       E::kMissing, true},
      {R::kMax, "max", "max", all, false, 0, Out::kInput, "hash_max", G::kPlain, 0, true, false,
       E::kMissing, true},
      {R::kFirst, "first", "first", all, false, 0, Out::kInput, "hash_first", G::kPlain, 0, false,
       false, E::kMissing, false},
      {R::kLast, "last", "last", all, false, 0, Out::kInput, "hash_last", G::kPlain, 0, false,
       false, E::kMissing, false},
      {R::kNth, "nth", "", all, false, 0, Out::kInput, "", G::kPlain, 0, false, false, E::kMissing,
       false},
      {R::kAny, "any", "any", all, false, cat, Out::kBoolean, "hash_any", G::kNoMinCount, 0, false,
       true, E::kFalse, false},
      {R::kAll, "all", "all", all, false, cat, Out::kBoolean, "hash_all", G::kNoMinCount, 0, false,
       true, E::kTrue, false},
      {R::kIdxmin, "idxmin", "", all, false, 0, Out::kPosition, "", G::kPlain, 0, false, false,
       E::kMissing, false},
      {R::kIdxmax, "idxmax", "", all, false, 0, Out::kPosition, "", G::kPlain, 0, false, false,
       E::kMissing, false},
  }};
}

constexpr std::array<ReductionInfo, kNumReductions> kReductionCatalogue = MakeReductionCatalogue();

// Checks at compile time that row i holds the reduction whose enum value is i, the property
// GetReduction relies on when it indexes without searching.
constexpr bool CatalogueInEnumOrder() {
  for (size_t i = 0; i < kReductionCatalogue.size(); ++i) {
    // This also catches a forgotten row: the array would then end in a zero-initialised element
    // with id 0 (kCount) at index 21, and 0 != 21 fails the assertion.
    if (static_cast<size_t>(kReductionCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(CatalogueInEnumOrder(), "the catalogue's rows follow the order of Reduction");

}  // namespace

// Scans for an exact, case-sensitive match on the pandas name only, so "std" is found and "stddev"
// is not. The pointer refers to the static table: it stays valid for the whole program and the
// caller must not free it.
const ReductionInfo* FindReduction(std::string_view name) {
  for (const auto& r : kReductionCatalogue) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Accepts either spelling, so "std" and "stddev" both give the kStd row. No row's function equals
// another row's name, so the order of the rows does not decide the answer.
const ReductionInfo* FindReductionOrAlias(std::string_view name) {
  for (const auto& r : kReductionCatalogue) {
    // Rows such as median and sem have an empty function. Without the emptiness test an empty
    // `name` would match the median row instead of giving null.
    if (r.name == name || (!r.function.empty() && r.function == name)) return &r;
  }
  return nullptr;
}

// Matches the function column alone: "variance" gives the kVar row, while "var" gives null, and so
// does "median", whose row names no function.
const ReductionInfo* FindReductionByFunction(std::string_view function) {
  // An empty string would otherwise match the first row without a function, median.
  if (function.empty()) return nullptr;
  for (const auto& r : kReductionCatalogue) {
    if (r.function == function) return &r;
  }
  return nullptr;
}

// Constant-time access by enum value, with no range check: `id` must be one of the declared
// enumerators. The reference points into the static table.
const ReductionInfo& GetReduction(Reduction id) {
  return kReductionCatalogue[static_cast<size_t>(id)];
}

}  // namespace zelk
