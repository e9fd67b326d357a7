// The scans for missing-value markers: NaN in floats, a sentinel among 64-bit
// integers, wherever in the values it lies (the vector steps, the tail).
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/nan_scan.h"

namespace zelk::internal {
namespace {

TEST(MarkerScanTest, SentinelAnywhere) {
  // NaT's sentinel, and markers whose halves each occur alone among the
  // values (a lane equal in one 32-bit half only is no match).
  const std::vector<int64_t> markers = {std::numeric_limits<int64_t>::min(), -1, 7,
                                        int64_t{1} << 32, int64_t{0x123456789}};
  for (int64_t marker : markers) {
    const auto bits = static_cast<uint64_t>(marker);
    const std::vector<int64_t> halves = {static_cast<int64_t>(bits & 0xFFFFFFFFu),
                                         static_cast<int64_t>(bits & ~uint64_t{0xFFFFFFFFu}),
                                         marker + 1, marker - 1};
    for (int64_t n = 1; n < 24; ++n) {
      std::vector<int64_t> values(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        values[static_cast<size_t>(i)] = halves[static_cast<size_t>(i) % halves.size()];
      }
      if (std::count(values.begin(), values.end(), marker) != 0) continue;
      EXPECT_FALSE(AnyEqual(values.data(), n, marker)) << marker << " n " << n;
      for (int64_t at = 0; at < n; ++at) {
        std::vector<int64_t> with = values;
        with[static_cast<size_t>(at)] = marker;
        EXPECT_TRUE(AnyEqual(with.data(), n, marker)) << marker << " n " << n << " at " << at;
      }
    }
  }
}

TEST(MarkerScanTest, NaNAnywhere) {
  for (int64_t n = 1; n < 24; ++n) {
    std::vector<double> d(static_cast<size_t>(n), 1.5);
    std::vector<float> f(static_cast<size_t>(n), 1.5f);
    d[0] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(AnyNaN(d.data(), n));
    EXPECT_FALSE(AnyNaN(f.data(), n));
    for (int64_t at = 0; at < n; ++at) {
      std::vector<double> dn = d;
      std::vector<float> fn = f;
      dn[static_cast<size_t>(at)] = std::nan("");
      fn[static_cast<size_t>(at)] = std::nanf("");
      EXPECT_TRUE(AnyNaN(dn.data(), n)) << n << " " << at;
      EXPECT_TRUE(AnyNaN(fn.data(), n)) << n << " " << at;
    }
  }
}

}  // namespace
}  // namespace zelk::internal
