// Pearson correlation: two-column examples (min_periods, constants, missing
// values), the matrix entry's shortcuts, and random matrices against a naive
// pairwise reference, identical across strategies, threads and pool sizes.
#include <cmath>
#include <optional>
#include <random>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/tests/selection_test_util.h"
#include "zelk/statistics/statistics.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::PoolSize;

// Checks both ComputeCorrelation entries against hand-made cases and against a reference. Corr2
// calls the two-column entry and turns a null scalar into an empty optional; Matrix calls the
// column-set entry with a chosen strategy. The random test compares the first matrix cell by cell
// with Reference, then requires every later combination of pool size, mode and threading to equal
// that matrix without tolerance. The two entries are also held against each other on one cell.
std::optional<double> Corr2(const std::shared_ptr<ChunkedArray>& x,
                            const std::shared_ptr<ChunkedArray>& y, uint32_t min_periods = 1,
                            bool threads = true) {
  CorrelationOptions opts;
  opts.use_threads = threads;
  auto r = ComputeCorrelation(x, y, min_periods, &opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  if (!r.ok()) return std::nullopt;
  EXPECT_TRUE((*r)->type->Equals(arrow::float64()));
  if (!(*r)->is_valid) return std::nullopt;
  return static_cast<const arrow::DoubleScalar&>(**r).value;
}

// The whole block runs with and without threads, as the setting must not change an answer.
TEST(Correlation, TwoColumns) {
  auto f = [](const char* j) { return C(arrow::float64(), {j}); };
  auto i = [](const char* j) { return C(arrow::int64(), {j}); };
  for (bool threads : {true, false}) {
    EXPECT_DOUBLE_EQ(*Corr2(i("[1, 2, 3]"), i("[2, 4, 6]"), 1, threads), 1.0);
    EXPECT_DOUBLE_EQ(*Corr2(i("[1, 2, 3]"), i("[6, 4, 2]"), 1, threads), -1.0);
    // Row 1 drops out because x is null there. The rows left are (1, 1), (3, 3) and (4, 4), which
    // lie on one line and give 1.
    auto x = f("[1, null, 3, 4]"), y = f("[1, 5, 3, 4]");
    EXPECT_DOUBLE_EQ(*Corr2(x, y, 3, threads), 1.0);
    // Only three rows are valid in both columns, so min_periods 3 passes above and 4 gives no
    // coefficient here.
    EXPECT_FALSE(Corr2(x, y, 4, threads).has_value());
    // All three rows are valid, yet the column is shorter than min_periods.
    EXPECT_FALSE(Corr2(i("[1, 2, 3]"), i("[3, 1, 2]"), 4, threads).has_value());
    // A NaN or an infinity leaves its row out, like a null.
    EXPECT_DOUBLE_EQ(*Corr2(f("[1, NaN, 3, 4]"), y, 3, threads), 1.0);
    EXPECT_DOUBLE_EQ(*Corr2(f("[1, Inf, 3, 4]"), y, 3, threads), 1.0);
    // The row with the infinity does not count towards min_periods either: three rows remain where
    // four are asked for.
    EXPECT_FALSE(Corr2(f("[1, -Inf, 3, 4]"), y, 4, threads).has_value());
    // Constants give no coefficient.
    EXPECT_FALSE(Corr2(f("[2.5, 2.5, 2.5]"), i("[1, 2, 3]"), 1, threads).has_value());
    // An integer constant has zero spread, so the divisor would be 0.
    EXPECT_FALSE(Corr2(i("[7, 7, 7]"), i("[1, 2, 3]"), 1, threads).has_value());
    // With min_periods 0 the row count passes the limit, but no rows still means no coefficient.
    EXPECT_FALSE(Corr2(f("[]"), f("[]"), 0, threads).has_value());
  }
  CorrelationOptions opts;
  // Lengths 3 and 4 cannot be paired row by row, so the call fails instead of giving a null.
  auto r = ComputeCorrelation(i("[1, 2, 3]"), i("[1, 2, 3, 4]"), 1, &opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "All ChunkedArrays in groups must have the same length.");
}

// Mode 0 is automatic, 2 takes row slices and any other value column bands. A failed call gives an
// empty set, so callers check the size before indexing.
ChunkedArrayVector Matrix(const ChunkedArrayVector& cols, uint32_t min_periods, int32_t mode = 0,
                          bool threads = true) {
  CorrelationOptions opts;
  opts.parallel_mode = mode;
  opts.use_threads = threads;
  auto r = ComputeCorrelation(cols, min_periods, &opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

TEST(Correlation, MatrixShortcuts) {
  // No columns is not an error; it gives a matrix without columns.
  EXPECT_TRUE(Matrix({}, 1).empty());
  auto a = C(arrow::float64(), {"[1, 2]"});
  auto b = C(arrow::int32(), {"[3, null]"});
  // Two rows can never reach min_periods 3, so every cell is null before any arithmetic.
  auto short_out = Matrix({a, b}, 3);
  ASSERT_EQ(short_out.size(), 2u);
  // Compares pointers: the all-null column is built once and shared by every output slot.
  EXPECT_EQ(short_out[0].get(), short_out[1].get());
  EXPECT_TRUE(short_out[0]->Equals(*C(arrow::float64(), {"[null, null]"})));
  // Zero rows with min_periods 0 still give nulls, on the diagonal too.
  auto empty = Matrix({C(arrow::float64(), {"[]"}), C(arrow::float64(), {"[]"})}, 0);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(empty[1]->Equals(*C(arrow::float64(), {"[null, null]"})));
  auto one = Matrix({C(arrow::float64(), {"[1, 5, 2]"})}, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0]->Equals(*C(arrow::float64(), {"[1]"})));
  // One row satisfies min_periods 1 but has no spread, so even the diagonal is null.
  auto single_row = Matrix({C(arrow::float64(), {"[1]"})}, 1);
  EXPECT_TRUE(single_row[0]->Equals(*C(arrow::float64(), {"[null]"})));
  // A constant float column: null row and column, diagonal included.
  auto x = C(arrow::float64(), {"[1, 2, 4, 8]"});
  auto k = C(arrow::float64(), {"[2.5, 2.5, 2.5, 2.5]"});
  auto y = C(arrow::int64(), {"[8, 4, 2, 1]"});
  auto out = Matrix({x, k, y}, 1);
  ASSERT_EQ(out.size(), 3u);
  // Column 1 belongs to the constant and is null against x, itself and y.
  EXPECT_EQ(out[1]->null_count(), 3);
  // Column 0 loses only its row 1, the cell against the constant.
  EXPECT_EQ(out[0]->null_count(), 1);
  EXPECT_TRUE(out[0]->GetScalar(1).ValueOrDie()->Equals(*arrow::MakeNullScalar(arrow::float64())));
  for (const auto& col : out) EXPECT_EQ(col->num_chunks(), 1);
}

TEST(Correlation, NullGroupColumns) {
  // A column with nulls: its diagonal is 1, its cells use the rows where it
  // is valid; too few valid rows null its row and column.
  auto g = C(arrow::float64(), {"[1, null, 2, 3]"});
  // The 100 sits where g is null. Over rows 0, 2 and 3 both columns read 1, 2, 3, hence a
  // coefficient of 1.
  auto free = C(arrow::float64(), {"[1, 100, 2, 3]"});
  // One valid row is below min_periods 2, so this column has no coefficient with any input, itself
  // included.
  auto sparse = C(arrow::float64(), {"[null, null, 5, null]"});
  auto out = Matrix({g, free, sparse}, 2);
  ASSERT_EQ(out.size(), 3u);
  // The column comes first, then the row; the cells (0, 1) and (1, 0) checked below mirror each
  // other.
  auto at = [&](int c, int r) { return out[c]->GetScalar(r).ValueOrDie(); };
  EXPECT_DOUBLE_EQ(static_cast<const arrow::DoubleScalar&>(*at(0, 0)).value, 1.0);
  EXPECT_DOUBLE_EQ(static_cast<const arrow::DoubleScalar&>(*at(0, 1)).value, 1.0);
  EXPECT_DOUBLE_EQ(static_cast<const arrow::DoubleScalar&>(*at(1, 0)).value, 1.0);
  EXPECT_EQ(out[2]->null_count(), 3);
  for (int c = 0; c < 2; ++c) EXPECT_FALSE(at(c, 2)->is_valid);
}

// Naive pairwise reference over rows valid and finite in both.
std::optional<double> Reference(const std::vector<std::optional<double>>& x,
                                const std::vector<std::optional<double>>& y, uint32_t min_periods) {
  // An empty optional stands for a null, while NaN and infinities are stored as values. That is
  // why both presence and finiteness are tested.
  std::vector<std::pair<double, double>> rows;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] && y[i] && std::isfinite(*x[i]) && std::isfinite(*y[i]))
      rows.emplace_back(*x[i], *y[i]);
  }
  // The test for no rows is needed when min_periods is 0: nothing is below 0, and the means would
  // divide by zero.
  if (rows.size() < min_periods || rows.empty()) return std::nullopt;
  long double mx = 0, my = 0;
  for (auto [a, b] : rows) mx += a, my += b;
  mx /= rows.size();
  my /= rows.size();
  long double sxx = 0, syy = 0, sxy = 0;
  for (auto [a, b] : rows) {
    sxx += (a - mx) * (a - mx);
    syy += (b - my) * (b - my);
    sxy += (a - mx) * (b - my);
  }
  // The product is 0 as soon as either column has no spread, as with a constant.
  if (sxx * syy == 0) return std::nullopt;
  // The usual division by n - 1 cancels between numerator and denominator, so the raw sums are
  // enough.
  return static_cast<double>(sxy / std::sqrt(sxx * syy));
}

TEST(Correlation, RandomMatricesAgainstReference) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 8; ++round) {
    const int ncol = 1 + static_cast<int>(rng() % 20);
    // May be 0, so matrices without rows are covered too.
    const int64_t n = static_cast<int64_t>(rng() % 300);
    const uint32_t min_periods = static_cast<uint32_t>(rng() % 4);
    // Every cell starts out empty; a null row below appends to the builder and leaves its cell as
    // it is.
    std::vector<std::vector<std::optional<double>>> data(ncol,
                                                         std::vector<std::optional<double>>(n));
    ChunkedArrayVector cols;
    for (int c = 0; c < ncol; ++c) {
      const int kind =
          static_cast<int>(rng() % 4);  // 0: dense, 1: nulls, 2: non-finite, 3: constant
      arrow::DoubleBuilder b;
      for (int64_t i = 0; i < n; ++i) {
        double v =
            static_cast<double>(static_cast<int64_t>(rng() % 1000)) / 7.0 + c * 0.5 * (i % 3);
        if (kind == 3) v = 4.25;
        if (kind == 1 && rng() % 4 == 0) {
          ASSERT_TRUE(b.AppendNull().ok());
          continue;
        }
        // About one row in eight becomes NaN or minus infinity. It is still stored as a value, and
        // Reference has to drop it.
        if (kind == 2 && rng() % 8 == 0) v = rng() % 2 ? NAN : -INFINITY;
        data[c][i] = v;
        ASSERT_TRUE(b.Append(v).ok());
      }
      auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{b.Finish().ValueOrDie()});
      // Each column gets its own random chunk layout, so chunk boundaries do not line up across
      // the inputs.
      cols.push_back(testing::Rechunk(col, testing::RandomChunking(n, rng)));
    }
    ChunkedArrayVector first;
    for (int capacity : {1, 3, 8}) {
      // Declared inside the loop body, so it lives for one capacity only.
      PoolSize pool(capacity);
      for (int mode : {0, 1, 2}) {
        for (bool threads : {true, false}) {
          auto out = Matrix(cols, min_periods, mode, threads);
          ASSERT_EQ(out.size(), static_cast<size_t>(ncol));
          // There is at least one column, so this branch runs once a round: at capacity 1, mode 0,
          // with threads.
          if (first.empty()) {
            first = out;
            for (int c = 0; c < ncol; ++c) {
              for (int r = 0; r < ncol; ++r) {
                auto expected = Reference(data[c], data[r], min_periods);
                auto got = out[c]->GetScalar(r).ValueOrDie();
                // A constant column is refused even where a reference finds
                // a (zero-spread, hence none) coefficient.
                ASSERT_EQ(got->is_valid, expected.has_value()) << "cell " << c << "," << r;
                if (expected) {
                  // A small tolerance, because the reference adds in long double and in its own
                  // order.
                  EXPECT_NEAR(static_cast<const arrow::DoubleScalar&>(*got).value, *expected,
                              1e-12);
                }
                auto sym = out[r]->GetScalar(c).ValueOrDie();
                // The mirrored cell must be equal exactly, not just nearly; two nulls count as
                // equal.
                EXPECT_TRUE(got->Equals(*sym));
              }
            }
          } else {
            for (int c = 0; c < ncol; ++c) {
              // No tolerance here: strategy, threads and pool size may not change any value.
              EXPECT_TRUE(out[c]->Equals(*first[c])) << "column " << c << " capacity " << capacity
                                                     << " mode " << mode << " threads " << threads;
            }
          }
          // The two-column entry agrees with the matrix cell.
          if (ncol >= 2 && capacity == 3 && mode == 0 && threads) {
            auto two = Corr2(cols[0], cols[1], min_periods);
            auto cell = out[0]->GetScalar(1).ValueOrDie();
            // Both entries must agree on whether a coefficient exists before the values are
            // compared.
            ASSERT_EQ(two.has_value(), cell->is_valid);
            if (two) {
              EXPECT_NEAR(*two, static_cast<const arrow::DoubleScalar&>(*cell).value, 1e-12);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
