// Sampled estimate of whether key columns hold many distinct combinations.
#include <string>
#include <unordered_set>

#include <arrow/chunked_array.h>
#include <arrow/scalar.h>

#include "zelk/groupby/native/engine.h"

namespace zelk {
namespace internal {

// Rows are drawn by a linear congruential sequence modulo n - 1 (a fixed
// function of n); each drawn row's keys are rendered as one text. After each
// draw, `comparisons` has grown by the number of distinct texts seen before
// and `repeats` by one when the text was seen already; comparisons / repeats
// estimates the distinct count, compared with n / 500 without division.
// Drawn rows whose keys are all missing are passed over.
bool cardinality_estimate(const GroupByColumns& keys) {
  if (keys.empty() || keys[0] == nullptr) return false;
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (k == nullptr || k->length() != n) return false;
  }
  if (n < 100000) return false;
  const int64_t maxDraws = n <= 1000000 ? n : n / 10000;
  const int64_t threshold = n / 500;
  const uint64_t m = static_cast<uint64_t>(n - 1);
  const uint64_t a = 1664525 % m;
  const uint64_t c = 1013904223 % m;
  uint64_t x = 0;
  int64_t comparisons = 1, repeats = 1, draws = 0, previous = 0;
  std::unordered_set<std::string> seen;
  for (;;) {
    ++draws;
    // a and x are below n - 1: the product is exact in 128 bits.
    x = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * x + c) % m);
    std::string text;
    bool missing = true;
    for (const auto& k : keys) {
      auto scalar = k->GetScalar(static_cast<int64_t>(x));
      missing = missing && !(scalar.ok() && (*scalar)->is_valid);
      text += scalar.ok() ? (*scalar)->ToString() : std::string("null");
    }
    // Rows missing every key are one group however many there are: counted
    // as repeats they would make a column of many values and some nulls
    // look like one of few values.
    if (missing) {
      if (draws == maxDraws) return false;
      continue;
    }
    comparisons += previous;
    if (!seen.insert(std::move(text)).second) ++repeats;
    if (threshold * repeats < comparisons) return true;
    if (draws == maxDraws || repeats == 31) return false;
    previous = static_cast<int64_t>(seen.size());
  }
}

}  // namespace internal
}  // namespace zelk
