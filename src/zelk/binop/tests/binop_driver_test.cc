// The parallel driver of the integer floor division: slicing and chunk
// layout, empty operands, shape refusals, the failing slice, float64
// unification, nesting inside a pool task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/binop/integer_division.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace {

using zelk::internal::FloordivInteger;
using zelk::internal::FloordivIntegerDispatch;
using zelk::internal::IntegerOp;
using zelk_test::ChunkLengths;
using zelk_test::Col;
using zelk_test::ExpectSameValues;
using zelk_test::PoolSize;
using zelk_test::Sc;

constexpr IntegerOp F = IntegerOp::kFloordiv;

// The arithmetic is done in uint64_t because the product can exceed int64, and signed overflow is
// undefined. With start at the int64 minimum and step 46116860184273, row 200000 has the product
// 9223372036854600000 and the value -175808.
std::shared_ptr<arrow::ChunkedArray> Iota(int64_t n, int64_t start, int64_t step = 1,
                                          int chunks = 1) {
  arrow::Int64Builder b;
  for (int64_t i = 0; i < n; ++i) {
    // start + i * step, wrapping
    const uint64_t v =
        static_cast<uint64_t>(start) + static_cast<uint64_t>(i) * static_cast<uint64_t>(step);
    EXPECT_TRUE(b.Append(static_cast<int64_t>(v)).ok());
  }
  auto arr = b.Finish().ValueOrDie();
  arrow::ArrayVector pieces;
  // The length is rounded up, so the last piece may be shorter: 400000 rows in 3 chunks give
  // 133334, 133334 and 133332. Small inputs may give fewer pieces than asked for: 4 rows in 3
  // chunks give 2 and 2.
  const int64_t len = (n + chunks - 1) / chunks;
  for (int64_t off = 0; off < n; off += len)
    pieces.push_back(arr->Slice(off, std::min(len, n - off)));
  return std::make_shared<arrow::ChunkedArray>(pieces, arrow::int64());
}

TEST(FloordivDriver, OneChunkPerSlice) {
  {
    PoolSize pool(4);
    // The operands are cut 5+5 and 1+9, so neither layout matches the slices the driver makes.
    auto a = Col(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
    auto b = Col(arrow::int64(), {"[2]", "[2, 2, 2, 2, 2, 2, 2, 2, 2]"});
    auto r = FloordivInteger(F, arrow::Datum(a), arrow::Datum(b));
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    // Ten rows over four threads round up to slices of three, which leaves one row for the last.
    // The result has one chunk per slice, whatever the input chunks were.
    EXPECT_EQ(ChunkLengths(*r->chunked_array()), (std::vector<int64_t>{3, 3, 3, 1}));
    ExpectSameValues(arrow::Datum(Col(arrow::int64(), {"[0, 0, 1, 1, 2, 2, 3, 3, 4, 4]"})), *r,
                     "L=10 P=4");
  }
  {
    PoolSize pool(8);
    auto r = FloordivInteger(F, arrow::Datum(Sc(arrow::int64(), "7")),
                             arrow::Datum(Col(arrow::int64(), {"[1, 2, -3]"})));
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    // With more threads than rows there is one slice per row and no empty chunk. 7 // -3 rounds
    // down from -2.33 to -3.
    EXPECT_EQ(ChunkLengths(*r->chunked_array()), (std::vector<int64_t>{1, 1, 1}));
    ExpectSameValues(arrow::Datum(Col(arrow::int64(), {"[7, 3, -3]"})), *r, "L=3 P=8");
  }
}

// Empty operands give one empty chunk of the pair's result type.
TEST(FloordivDriver, EmptyOperands) {
  PoolSize pool(4);
  // A column with no chunks at all, as opposed to one that holds an empty chunk. Its type has to
  // be given because there is no array to take it from.
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  struct EmptyCase {
    IntegerOp op;
    arrow::Datum a, b;
    std::shared_ptr<arrow::DataType> type;
  };
  // With no rows, the type can come only from the pair: int8 with uint64 is float64 even though no
  // zero divisor was seen, and int64 with uint32 is int64.
  std::vector<EmptyCase> cases = {
      {F, arrow::Datum(Col(arrow::int64(), {"[]"})),
       arrow::Datum(Col(arrow::int64(), {"[]", "[]"})), arrow::int64()},
      {F, arrow::Datum(Col(arrow::uint64(), {"[]"})), arrow::Datum(Sc(arrow::uint8(), "3")),
       arrow::uint64()},
      {F, arrow::Datum(Sc(arrow::int8(), "3")), arrow::Datum(Col(arrow::uint64(), {})),
       arrow::float64()},
      {IntegerOp::kModulo, arrow::Datum(none), arrow::Datum(Sc(arrow::int64(), "3")),
       arrow::int64()},
      {IntegerOp::kModulo, arrow::Datum(Col(arrow::int64(), {"[]"})),
       arrow::Datum(Col(arrow::uint32(), {"[]"})), arrow::int64()},
  };
  for (const auto& c : cases) {
    auto r = FloordivInteger(c.op, c.a, c.b);
    ASSERT_TRUE(r.ok()) << c.a.ToString() << ": " << r.status().ToString();
    const auto& col = *r->chunked_array();
    EXPECT_EQ(col.length(), 0);
    EXPECT_EQ(col.num_chunks(), 1);
    EXPECT_TRUE(col.type()->Equals(*c.type)) << col.type()->ToString();
  }
}

TEST(FloordivDriver, Refusals) {
  PoolSize pool(4);
  auto col5 = arrow::Datum(Col(arrow::int64(), {"[1, 2, 3, 4, 5]"}));
  auto col6 = arrow::Datum(Col(arrow::int64(), {"[1, 2, 3]", "[4, 5, 6]"}));
  // It has the same five rows as col5, so the refusal comes from its being a plain array, not from
  // its length.
  auto array = arrow::Datum(zelk_test::Arr(arrow::int64(), "[1, 2, 3, 4, 5]"));
  struct Refusal {
    arrow::Datum a, b;
    arrow::StatusCode code;
    std::string message;
  };
  auto u32 = arrow::Datum(Col(arrow::uint32(), {"[1]"}));
  auto i16 = arrow::Datum(Col(arrow::int16(), {"[1]"}));
  // Each row pins both the status code and the whole message. The type names in the messages are
  // Arrow's own, so float64 appears as double, and the operand order is kept.
  std::vector<Refusal> cases = {
      {col5, col6, arrow::StatusCode::Invalid, "lengths of arguments are different"},
      {col5, array, arrow::StatusCode::Invalid, "argument is not scalar or chunked_array"},
      {array, col5, arrow::StatusCode::Invalid, "argument is not scalar or chunked_array"},
      {arrow::Datum(), arrow::Datum(Sc(arrow::int64(), "1")), arrow::StatusCode::Invalid,
       "argument is not scalar or chunked_array"},
      {u32, i16, arrow::StatusCode::NotImplemented, "Unsupported types: (uint32, int16)"},
      {arrow::Datum(Sc(arrow::uint32(), "1")), arrow::Datum(Sc(arrow::int32(), "1")),
       arrow::StatusCode::NotImplemented, "Unsupported types: (uint32, int32)"},
      {arrow::Datum(Col(arrow::uint64(), {"[1]"})), arrow::Datum(Col(arrow::float64(), {"[1]"})),
       arrow::StatusCode::NotImplemented, "Unsupported types: (uint64, double)"},
      {arrow::Datum(Col(arrow::boolean(), {"[true]"})), arrow::Datum(Sc(arrow::int64(), "1")),
       arrow::StatusCode::NotImplemented, "Unsupported types: (bool, int64)"},
  };
  for (const auto& c : cases) {
    auto r = FloordivInteger(F, c.a, c.b);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.status().code(), c.code) << r.status().ToString();
    EXPECT_EQ(r.status().message(), c.message);
  }
  // The same pair is supported in every shape.
  auto c16 = Col(arrow::int16(), {"[-7]"});
  auto c64 = Col(arrow::int64(), {"[2]"});
  auto s16 = arrow::Datum(Sc(arrow::int16(), "-7"));
  auto s64 = arrow::Datum(Sc(arrow::int64(), "2"));
  // These calls go to the dispatch function directly, so the four shapes are tried without
  // slicing. Only success and the int64 result type are checked, not the quotient.
  for (auto [a, b] :
       std::vector<std::pair<arrow::Datum, arrow::Datum>>{{arrow::Datum(c16), arrow::Datum(c64)},
                                                          {arrow::Datum(c16), s64},
                                                          {s16, arrow::Datum(c64)},
                                                          {s16, s64}}) {
    auto r = FloordivIntegerDispatch(F, a, b);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_TRUE(r->type()->Equals(*arrow::int64()));
  }
}

// Tasks whose slices fail: the lowest slice's failure is returned, even when
// a higher slice failed first.
std::atomic<int> slice_calls{0};
// Stands in for the real kernel and tells the slices apart by their first value. This relies on
// the test's input: 160000 rows counting from 0 on four threads give slices of 40000, so a first
// value of 80000 means slice 2. Slices 0 and 2 are computed normally.
arrow::Result<arrow::Datum> FailingKernel(IntegerOp op, arrow::Datum a, arrow::Datum b,
                                          zelk::internal::KernelOutput* out) {
  ++slice_calls;
  const auto first =
      std::static_pointer_cast<arrow::Int64Scalar>(a.chunked_array()->GetScalar(0).ValueOrDie());
  const int64_t slice = first->value / 40000;
  if (slice == 1) {
    // The delay lets slice 3 fail first, so a driver that returned the earliest failure in time
    // would give the wrong status.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return arrow::Status::IOError("slice 1");
  }
  if (slice == 3) return arrow::Status::Invalid("slice 3");
  return FloordivIntegerDispatch(op, std::move(a), std::move(b), out);
}

TEST(FloordivDriver, LowestFailingSliceWins) {
  PoolSize pool(4);
  // The counter is global, so it is reset here for runs that repeat the test in one process.
  slice_calls = 0;
  auto r = FloordivInteger(F, arrow::Datum(Iota(160000, 0)), arrow::Datum(Sc(arrow::int64(), "3")),
                           &FailingKernel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().ToString(), "IOError: slice 1");
  // A failure does not keep the other slices from running.
  EXPECT_EQ(slice_calls.load(), 4);  // every slice ran
}

// A zero divisor met by one slice makes every chunk float64; the values do not
// depend on the pool size (the wrapped int64 minimum // -1 included).
TEST(FloordivDriver, FloatUnificationAndPoolSizes) {
  const int64_t n = 400000;
  auto a = Iota(n, -9223372036854775807LL - 1, 46116860184273LL, 3);  // crosses zero, large values
  arrow::Int64Builder bb;
  for (int64_t i = 0; i < n; ++i) {
    // Every seventh divisor is -1, row 0 included, where the dividend is the int64 minimum. The
    // others run from -500 to 499.
    int64_t v = i % 7 == 0 ? -1 : (i % 1000) - 500;
    if (v == 0) v = 3;
    // This is row 100017. Eight threads give slices of 50000 rows, so it falls in the slice
    // starting at 100000. It has to follow the replacement above, which would turn the zero into
    // 3.
    if (i == 2 * n / 8 + 17) v = 0;  // in the third slice of eight
    ASSERT_TRUE(bb.Append(v).ok());
  }
  auto b = std::make_shared<arrow::ChunkedArray>(bb.Finish().ValueOrDie());
  std::vector<arrow::Datum> results;
  // At pool size 1 the only slice contains the zero. At 3 and 8 most slices contain none, yet
  // their chunks must come out as float64 with the same values.
  for (int p : {1, 3, 8}) {
    PoolSize pool(p);
    auto r = FloordivInteger(F, arrow::Datum(a), arrow::Datum(b));
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->chunked_array()->num_chunks(), p);
    for (const auto& chunk : r->chunked_array()->chunks())
      EXPECT_TRUE(chunk->type()->Equals(*arrow::float64()));
    results.push_back(*r);
  }
  ExpectSameValues(results[0], results[1], "pool 1 against 3");
  ExpectSameValues(results[0], results[2], "pool 1 against 8");
  // Row 0: int64 minimum // -1 wraps as in an integer slice.
  auto first = results[2].chunked_array()->GetScalar(0).ValueOrDie();
  // The exact quotient is +2^63, which double could represent. The negative value shows that the
  // integer result wraps before it is converted.
  EXPECT_EQ(std::static_pointer_cast<arrow::DoubleScalar>(first)->value, -9223372036854775808.0);
  // Without the zero every chunk stays int64.
  PoolSize pool(8);
  auto b_nonzero = arrow::Datum(Sc(arrow::int64(), "-3"));
  auto r = FloordivInteger(F, arrow::Datum(a), b_nonzero);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->type()->Equals(*arrow::int64()));
}

// Called from a task of the pool, the driver runs its slices on that thread.
TEST(FloordivDriver, NestedInPoolTask) {
  PoolSize pool(2);
  // Dividends run from -100000 to 99999, so rounding down matters: -100000 // 7 is -14286, where
  // truncation would give -14285.
  auto a = Iota(200000, -100000);
  auto expected = FloordivInteger(F, arrow::Datum(a), arrow::Datum(Sc(arrow::int64(), "7")));
  ASSERT_TRUE(expected.ok());
  // The task captures a by reference, which holds because the test waits for the result before a
  // goes out of scope. If the driver waited here for other pool tasks, it could occupy the very
  // threads those tasks need.
  auto fut = arrow::internal::GetCpuThreadPool()->Submit([&]() -> arrow::Result<arrow::Datum> {
    return FloordivInteger(F, arrow::Datum(a), arrow::Datum(Sc(arrow::int64(), "7")));
  });
  ASSERT_TRUE(fut.ok());
  auto got = fut->result();
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ExpectSameValues(*expected, *got, "nested");
}

}  // namespace
