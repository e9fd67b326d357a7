// The parallel typed copy behind the NumPy export: row ranges, chunk and
// offset handling, nulls, every conversion, and a pool that refuses tasks.
#include "vondrel/backends/zelk/frames/series/numpy_copy.h"

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zelkbe {
namespace {

using numpy_copy::CopyInto;
using numpy_copy::HalfFloat;
using numpy_copy::RowsPerTask;

// Builds a one-chunk array. An empty `valid` means no nulls; otherwise it needs an entry for each
// value, because it is indexed without a bounds check.
template <typename ArrowType>
std::shared_ptr<arrow::Array> Make(const std::vector<typename ArrowType::c_type>& values,
                                   const std::vector<bool>& valid = {}) {
  arrow::NumericBuilder<ArrowType> builder;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!valid.empty() && !valid[i]) {
      EXPECT_TRUE(builder.AppendNull().ok());
    } else {
      EXPECT_TRUE(builder.Append(values[i]).ok());
    }
  }
  return builder.Finish().ValueOrDie();
}

// The quotient is rounded up first, then raised to the next multiple of 16: 49 rows over 3 tasks
// give 17, hence 32, and 1000 over 8 give 125, hence 128.
TEST(NumpyCopy, RowsPerTaskAreMultiplesOf16) {
  EXPECT_EQ(RowsPerTask(0, 8), 0);
  EXPECT_EQ(RowsPerTask(1, 8), 16);
  EXPECT_EQ(RowsPerTask(49, 3), 32);
  EXPECT_EQ(RowsPerTask(1000, 8), 128);
}

// Values land at their global positions whatever the chunking, the chunk
// offsets and the task count; nulls become the marker.
TEST(NumpyCopy, ChunksOffsetsNullsAndTaskCounts) {
  const int64_t n = 1000;
  std::vector<int32_t> values(n);
  std::vector<bool> valid(n, true);
  for (int64_t i = 0; i < n; ++i) {
    values[i] = static_cast<int32_t>(i * 7 - 300);
    // Nulls fall at rows 5, 102, 199 and so on up to 975. The chunks below that cover rows 0 to 2
    // and row 253 therefore have none, so CopyChunk runs both with and without nulls.
    if (i % 97 == 5) valid[i] = false;
  }
  auto whole = Make<arrow::Int32Type>(values, valid);
  // Chunks of uneven lengths, each a slice with a non-zero offset of a larger array.
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  int64_t start = 0;
  // The lengths must add up to n, as the checks below index all 1000 rows. The chunk borders lie
  // at rows 3, 253, 254 and 654, none of them a multiple of 16, so they never coincide with a
  // task's first row.
  for (int64_t length : {3, 250, 1, 400, 346}) {
    auto padded =
        arrow::Concatenate({whole->Slice(0, 5), whole->Slice(start, length)}).ValueOrDie();
    // Slicing off the five leading rows leaves an array with offset 5. A copy that ignored the
    // offset would deliver rows 0 to 4 first and fail the comparison.
    chunks.push_back(padded->Slice(5, length));
    start += length;
  }
  auto column = std::make_shared<arrow::ChunkedArray>(chunks);
  // With 64 tasks each gets 16 rows: task 62 starts at row 992 and copies the last 8, while task
  // 63 would start at 1008 and has to do nothing. With 3 tasks the ranges are 336, 336 and 328
  // rows.
  for (int tasks : {1, 3, 8, 64}) {
    std::vector<double> out(n, -1.0);
    ASSERT_TRUE((CopyInto<int32_t, double>(out.data(), column, nullptr, tasks)).ok());
    for (int64_t i = 0; i < n; ++i) {
      if (valid[i]) {
        ASSERT_EQ(out[i], values[i]) << i;
      } else {
        // NaN compares unequal to itself, so the bits are compared, which also pins the exact
        // quiet NaN pattern.
        uint64_t bits;
        std::memcpy(&bits, &out[i], sizeof(bits));
        ASSERT_EQ(bits, 0x7FF8000000000000ull) << i;
      }
    }
    std::vector<int64_t> wide(n, -1);
    ASSERT_TRUE((CopyInto<int32_t, int64_t>(wide.data(), column, nullptr, tasks)).ok());
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(wide[i], valid[i] ? values[i] : 0) << i;
  }
  // Nothing is written beyond the column's rows.
  std::vector<int32_t> same(n + 4, 77);
  ASSERT_TRUE((CopyInto<int32_t, int32_t>(same.data(), column)).ok());
  EXPECT_EQ(same[n], 77);
  // A column without chunks has length 0, and CopyInto returns before it works out any ranges.
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int32());
  EXPECT_TRUE((CopyInto<int32_t, int32_t>(same.data(), empty)).ok());
}

TEST(NumpyCopy, ConversionCells) {
  auto col = [](std::shared_ptr<arrow::Array> a) {
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(a)});
  };
  uint8_t u8;
  uint64_t u64;
  double f64;
  int32_t i32;
  float f32;
  ASSERT_TRUE((CopyInto<int8_t, uint8_t>(&u8, col(Make<arrow::Int8Type>({-1})))).ok());
  EXPECT_EQ(u8, 255);
  ASSERT_TRUE((CopyInto<int8_t, uint64_t>(&u64, col(Make<arrow::Int8Type>({-1})))).ok());
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE((CopyInto<int8_t, double>(&f64, col(Make<arrow::Int8Type>({-1})))).ok());
  EXPECT_EQ(f64, -1.0);
  // 300 modulo 256 is 44.
  ASSERT_TRUE((CopyInto<int32_t, uint8_t>(&u8, col(Make<arrow::Int32Type>({300})))).ok());
  EXPECT_EQ(u8, 44);
  // 2^64 - 1 needs 64 significant bits and a double has 53, so the nearest value is 2^64.
  ASSERT_TRUE((CopyInto<uint64_t, double>(
                   &f64, col(Make<arrow::UInt64Type>({std::numeric_limits<uint64_t>::max()}))))
                  .ok());
  EXPECT_EQ(f64, 18446744073709551616.0);
  // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
  ASSERT_TRUE(
      (CopyInto<int64_t, double>(&f64, col(Make<arrow::Int64Type>({(1ll << 53) + 1})))).ok());
  EXPECT_EQ(f64, 9007199254740992.0);
  ASSERT_TRUE((CopyInto<double, int32_t>(&i32, col(Make<arrow::DoubleType>({-2.7})))).ok());
  EXPECT_EQ(i32, -2);
  // Only success is checked, since the value for an input outside the target's range is left open
  // by the header's contract.
  ASSERT_TRUE((CopyInto<double, int32_t>(&i32, col(Make<arrow::DoubleType>({1e300})))).ok());
  ASSERT_TRUE((CopyInto<int32_t, float>(&f32, col(Make<arrow::Int32Type>({1}, {false})))).ok());
  uint32_t bits;
  std::memcpy(&bits, &f32, sizeof(bits));
  EXPECT_EQ(bits, 0x7FC00000u);
  // Half floats: patterns into uint16 (a null as NaN 0x7E00), values into float.
  auto half =
      col(Make<arrow::HalfFloatType>({0x3E00, 0x0001, 0xC400, 0x7C00}, {true, true, true, false}));
  std::vector<uint16_t> patterns(4);
  ASSERT_TRUE((CopyInto<HalfFloat, uint16_t>(patterns.data(), half)).ok());
  EXPECT_EQ(patterns, (std::vector<uint16_t>{0x3E00, 0x0001, 0xC400, 0x7E00}));
  std::vector<double> halves(4);
  ASSERT_TRUE((CopyInto<HalfFloat, double>(halves.data(), half)).ok());
  EXPECT_EQ(halves[0], 1.5);
  EXPECT_EQ(halves[1], std::ldexp(1.0, -24));
  EXPECT_EQ(halves[2], -4.0);
  EXPECT_TRUE(std::isnan(halves[3]));
}

// A pool that refuses tasks: the refusal is the result, and the call returns
// only after the tasks it did start have finished.
TEST(NumpyCopy, RefusedTasksAreReportedAfterTheAcceptedOnesFinish) {
  auto pool = arrow::internal::ThreadPool::Make(2).ValueOrDie();
  std::vector<int64_t> values(4096, 5);
  auto column =
      std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{Make<arrow::Int64Type>(values)});
  std::vector<int64_t> out(4096, 0);
  ASSERT_TRUE((CopyInto<int64_t, int64_t>(out.data(), column, pool.get(), 4)).ok());
  EXPECT_EQ(out[4095], 5);
  // After Shutdown the pool accepts no more tasks, so the next call must fail. What it leaves in
  // `out` is not checked.
  ASSERT_TRUE(pool->Shutdown().ok());
  EXPECT_FALSE((CopyInto<int64_t, int64_t>(out.data(), column, pool.get(), 4)).ok());
}

}  // namespace
}  // namespace zelkbe
