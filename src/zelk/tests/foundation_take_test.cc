// Sortedness checks, index adjustment and gathers by index.
#include <gtest/gtest.h>

#include <random>

#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/tests/foundation_test_util.h"
#include "zelk/utils.h"

namespace zelk::internal {
namespace {

using ::arrow::ChunkedArray;
using testing::A;
using testing::C;
using testing::ChunkLengths;

// --------------------------------------------------------------------------
// Sortedness
// --------------------------------------------------------------------------
TEST(CheckSortedTest, Table) {
  // The CPU pool capacity is process wide and is not put back afterwards, so a test whose outcome
  // could depend on it sets its own value first.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(3).ok());
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> chunks;
    // With `disjoint` set, a key may not continue over a chunk border: [1, 2], [2, 3] is Sorted
    // without it but ChunkSorted with it, because 2 ends one chunk and starts the next.
    bool disjoint;
    ArrayOrder expected;
  };
  auto i64 = arrow::int64();
  // Order inside the chunks and order between them are judged apart. [3, 4], [1, 2] has sorted
  // chunks but 4 > 1 at the border, so it is ChunkSorted; [1, 3, 2] breaks inside a chunk, so it
  // is Unsorted. Empty chunks are stepped over: in [1, 2], [], [0] the keys compared are 2 and 0.
  // A null gives Unsorted even for utf8, whose null-free column is merely Unchecked, and a column
  // of no chunks counts as Sorted.
  std::vector<Case> cases = {
      {i64, {}, false, ArrayOrder::Sorted},
      {i64, {"[]", "[]"}, false, ArrayOrder::Sorted},
      {i64, {"[1, 2]", "[2, 3]"}, false, ArrayOrder::Sorted},
      {i64, {"[1, 2]", "[2, 3]"}, true, ArrayOrder::ChunkSorted},
      {i64, {"[3, 4]", "[1, 2]"}, false, ArrayOrder::ChunkSorted},
      {i64, {"[3, 4]", "[1, 2]"}, true, ArrayOrder::ChunkSorted},
      {i64, {"[1, 3, 2]"}, false, ArrayOrder::Unsorted},
      {i64, {"[1, 2]", "[]", "[0]"}, false, ArrayOrder::ChunkSorted},
      {i64, {"[1, 2]", "[]", "[5]"}, false, ArrayOrder::Sorted},
      {i64, {"[1, null]"}, false, ArrayOrder::Unsorted},
      {arrow::int32(), {"[-5, -5, 7]"}, true, ArrayOrder::Sorted},
      {arrow::float32(), {"[0.5, 1.5]", "[1.0]"}, false, ArrayOrder::ChunkSorted},
      // A NaN key is never sorted (the split paths need a total order).
      {arrow::float64(), {"[1.0, NaN, 0.5]"}, false, ArrayOrder::Unsorted},
      {arrow::float64(), {"[1.0, 2.0]", "[NaN]"}, false, ArrayOrder::Unsorted},
      {arrow::float64(), {"[NaN]"}, false, ArrayOrder::Unsorted},
      {arrow::utf8(), {R"(["b", "a"])"}, false, ArrayOrder::Unchecked},
      {arrow::utf8(), {R"(["b", null])"}, false, ArrayOrder::Unsorted},
      {arrow::int8(), {"[1, 2]"}, false, ArrayOrder::Unchecked},
      {arrow::uint32(), {"[1, 2]"}, false, ArrayOrder::Unchecked},
  };
  for (const auto& c : cases) {
    // The serial and the parallel scan are held to one expected value, so the answer may not
    // depend on how the work is split.
    for (bool parallel : {false, true}) {
      auto col = C(c.type, c.chunks);
      auto r = CheckSorted(col, parallel, c.disjoint);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, c.expected) << col->ToString() << " disjoint=" << c.disjoint;
    }
  }
}

TEST(CheckSortedIndexTest, Table) {
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> chunks;
    // Row count of the table that the positions point into; it is what a negative position is
    // added to when `neg` is set.
    int64_t length;
    bool neg;
    ArrayOrder expected;
  };
  // Order is judged on the positions after negatives are resolved. With 10 rows, [8], [-1] means
  // 8, 9 and is Sorted, while [-1, 0] means 9, 0 and is Unsorted; with `neg` off the same [-1, 0]
  // is compared as it stands and is Sorted. The sum must not be formed in the index type: int8 -1
  // in 1000 rows is 999. Positions past the end, such as 20 in 10 rows, do not matter here, since
  // bounds are not this function's answer.
  std::vector<Case> cases = {
      {arrow::int64(), {"[8]", "[-1]"}, 10, true, ArrayOrder::Sorted},
      {arrow::int64(), {"[9, -1]"}, 10, true, ArrayOrder::Sorted},
      {arrow::int64(), {"[-1, 0]"}, 10, true, ArrayOrder::Unsorted},
      {arrow::int64(), {"[-1, 0]"}, 10, false, ArrayOrder::Sorted},
      {arrow::int8(), {"[5]", "[-1]"}, 1000, true, ArrayOrder::Sorted},
      {arrow::int16(), {"[5, -1]", "[-2]"}, 1000, true, ArrayOrder::ChunkSorted},
      {arrow::int32(), {"[5, 20]"}, 10, false, ArrayOrder::Sorted},
      {arrow::uint64(), {"[1, 18446744073709551615]"}, 10, true, ArrayOrder::Sorted},
      {arrow::uint8(), {"[200]", "[100]"}, 10, false, ArrayOrder::ChunkSorted},
      {arrow::float64(), {"[1, 2]"}, 10, false, ArrayOrder::Unchecked},
      {arrow::float32(), {"[1, 2]"}, 10, false, ArrayOrder::Unchecked},
      {arrow::int32(), {"[1, null]"}, 10, false, ArrayOrder::Unsorted},
  };
  for (const auto& c : cases) {
    for (bool parallel : {false, true}) {
      auto col = C(c.type, c.chunks);
      // The third argument is the disjoint flag of CheckSorted, kept false here, so equal
      // positions on both sides of a chunk border would still count as Sorted.
      auto r = CheckSortedIndex(col, parallel, false, c.length, c.neg);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, c.expected) << col->ToString() << " neg=" << c.neg;
    }
  }
}

// --------------------------------------------------------------------------
// Index adjustment
// --------------------------------------------------------------------------
TEST(AdjustIndexTest, Cases) {
  // Nothing is negative and the offset is 0, so there is nothing to change and the very same array
  // comes back; EXPECT_EQ on two shared pointers compares addresses, not contents.
  auto plain = A(arrow::int32(), "[0, 3]");
  ZELK_ASSIGN(same, AdjustIndex(plain, 6, 0, true));
  EXPECT_EQ(same, plain);
  auto unsigned_idx = A(arrow::uint16(), "[2, 5]");
  ZELK_ASSIGN(same_u, AdjustIndex(unsigned_idx, 6, 0, true));
  EXPECT_EQ(same_u, unsigned_idx);
  // The third argument is an offset taken off each position: 2 - 2 = 0 and 5 - 2 = 3, and the
  // result keeps the uint16 type because both values fit.
  ZELK_ASSIGN(u2, AdjustIndex(unsigned_idx, 6, 2, false));
  EXPECT_TRUE(u2->Equals(*A(arrow::uint16(), "[0, 3]")));
  auto neg = A(arrow::int32(), "[-1, 3]");
  ZELK_ASSIGN(a, AdjustIndex(neg, 6, 0, true));
  EXPECT_TRUE(a->Equals(*A(arrow::int32(), "[5, 3]")));
  // Both steps apply to a negative position, first the length and then the offset: -1 + 6 - 3 = 2.
  // A position that is not negative gets the offset alone: 3 - 3 = 0.
  ZELK_ASSIGN(b, AdjustIndex(neg, 6, 3, true));
  EXPECT_TRUE(b->Equals(*A(arrow::int32(), "[2, 0]")));
  // Null positions stay null; sliced input keeps its validity.
  auto with_null = A(arrow::int64(), "[7, -1, null, -2]")->Slice(1);
  // The slice starts one row into its buffers, so values and validity bits must both be read from
  // that offset. Read from 0, the 7 would reappear and the null would land on the wrong row.
  ZELK_ASSIGN(c, AdjustIndex(with_null, 10, 0, true));
  EXPECT_TRUE(c->Equals(*A(arrow::int64(), "[9, null, 8]"))) << c->ToString();
  // Adjusted positions that do not fit the index type widen to int64.
  ZELK_ASSIGN(d, AdjustIndex(A(arrow::int8(), "[-1, 5]"), 1000, 0, true));
  EXPECT_TRUE(d->Equals(*A(arrow::int64(), "[999, 5]"))) << d->ToString();
  // The widening also covers results below the type's range: -32768 - 1 = -32769 does not fit
  // int16, so the whole array becomes int64, including the -1 that would have fitted.
  ZELK_ASSIGN(e, AdjustIndex(A(arrow::int16(), "[-32768, 0]"), 0, 1, false));
  EXPECT_TRUE(e->Equals(*A(arrow::int64(), "[-32769, -1]"))) << e->ToString();
  // Other index types go through Arrow's arithmetic.
  ZELK_ASSIGN(f, AdjustIndex(A(arrow::float64(), "[-1, 2]"), 6, 1, true));
  // The order of the sums is the same for floats: -1 + 6 - 1 = 4 and 2 - 1 = 1, and the result
  // stays float64.
  EXPECT_TRUE(f->Equals(*A(arrow::float64(), "[4, 1]"))) << f->ToString();
}

// --------------------------------------------------------------------------
// Gathers
// --------------------------------------------------------------------------
class TakeTest : public ::testing::TestWithParam<int> {
 protected:
  // The test parameter is the pool capacity. It is set before each test body because the capacity
  // is shared by the whole process and another test may have changed it.
  void SetUp() override { ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(GetParam()).ok()); }
  // Six rows in two chunks of three, so positions 0 to 2 fall in the first chunk and 3 to 5 in the
  // second. An index such as [0, 2, 2, 5] therefore has to cross a chunk border.
  std::shared_ptr<ChunkedArray> letters_ =
      C(arrow::utf8(), {R"(["a","b","c"])", R"(["d","e","f"])"});
};

// The trailing flags of Take and TakeOrdered are, in order: parallel, check_boundary, count
// negative positions from the end, and append the table positions as one more column after the
// value columns.
TEST_P(TakeTest, SpecExamples) {
  for (bool parallel : {false, true}) {
    // Ordered road: one piece per value chunk.
    ZELK_ASSIGN(o, TakeOrdered({letters_}, C(arrow::int64(), {"[0, 2, 2, 5]"}), parallel, true,
                               false, false));
    // Positions 0, 2, 2 belong to the first value chunk and 5 to the second, where it is row 5 - 3
    // = 2, the "f". TakeOrdered hands back these loose pieces, whereas Take returns finished
    // chunked arrays.
    ASSERT_EQ(o[0][0].size(), 2u);
    EXPECT_TRUE(o[0][0][0]->Equals(*A(arrow::utf8(), R"(["a","c","c"])")));
    EXPECT_TRUE(o[0][0][1]->Equals(*A(arrow::utf8(), R"(["f"])")));
    ZELK_ASSIGN(
        t1, Take({letters_}, C(arrow::int64(), {"[0, 2, 2, 5]"}), parallel, true, false, false));
    EXPECT_TRUE(t1[0]->Equals(*C(arrow::utf8(), {R"(["a","c","c","f"])"})));
    // Descending positions cannot use the ordered road, and the result must follow the order of
    // the index, not that of the table.
    ZELK_ASSIGN(t2, Take({letters_}, C(arrow::int64(), {"[5, 0]"}), parallel, true, false, false));
    EXPECT_TRUE(t2[0]->Equals(*C(arrow::utf8(), {R"(["f","a"])"})));
    // Appended table positions on both roads.
    ZELK_ASSIGN(t3, Take({letters_}, C(arrow::int64(), {"[0, 4]"}), parallel, true, false, true));
    EXPECT_TRUE(t3[0]->Equals(*C(arrow::utf8(), {R"(["a","e"])"})));
    EXPECT_TRUE(t3[1]->Equals(*C(arrow::int64(), {"[0, 4]"})));
    ZELK_ASSIGN(t4, Take({letters_}, C(arrow::int64(), {"[4, 0]"}), parallel, true, false, true));
    EXPECT_TRUE(t4[1]->Equals(*C(arrow::int64(), {"[4, 0]"})));
    // The appended column holds the resolved position, not the value passed in: -2 in 6 rows is 4,
    // so the caller can use it without knowing the table length.
    ZELK_ASSIGN(t5, Take({letters_}, C(arrow::int64(), {"[-2, 0]"}), parallel, true, true, true));
    EXPECT_TRUE(t5[0]->Equals(*C(arrow::utf8(), {R"(["e","a"])"})));
    EXPECT_TRUE(t5[1]->Equals(*C(arrow::int64(), {"[4, 0]"})));
    ZELK_ASSIGN(t6, Take({letters_}, C(arrow::int64(), {"[0, -1]"}), parallel, true, true, false));
    EXPECT_TRUE(t6[0]->Equals(*C(arrow::utf8(), {R"(["a","f"])"})));
    // int8 positions counted from the end of a longer table.
    auto big = C(arrow::int64(), {"[0,1,2,3,4,5,6,7,8,9]"});
    std::vector<std::shared_ptr<ChunkedArray>> big_cols;
    ZELK_ASSIGN(ints, MakeChunkedArrayIota(1000, 0, parallel));
    ZELK_ASSIGN(t7, Take({ints}, C(arrow::int8(), {"[5]", "[-1]"}), parallel, true, true, true));
    // Position -1 in 1000 rows is 999, which int8 cannot hold, so both the lookup and the appended
    // column need a wider type than the index has.
    EXPECT_TRUE(t7[0]->Equals(*C(arrow::int64(), {"[5, 999]"}))) << t7[0]->ToString();
    EXPECT_TRUE(t7[1]->Equals(*C(arrow::int64(), {"[5, 999]"}))) << t7[1]->ToString();
  }
}

TEST_P(TakeTest, BoundsNullsAndEmpty) {
  for (bool parallel : {false, true}) {
    // An ascending and a descending index are both tried, so the bounds check is covered whichever
    // road is taken. -7 + 6 is still -1 and so out of range. The extremes of int64 make sure the
    // check itself holds at the ends of the type.
    for (std::string idx :
         {"[5, 20]", "[20, 5]", "[-7]", "[-9223372036854775808]", "[0, 9223372036854775807]"}) {
      auto r = Take({letters_}, C(arrow::int64(), {idx}), parallel, true, true, false);
      ASSERT_FALSE(r.ok()) << idx;
      EXPECT_TRUE(r.status().IsInvalid());
      EXPECT_EQ(r.status().message(), "IndexError: indices are out-of-bounds");
    }
    // With counting from the end turned off, -1 is simply out of bounds, although the table has a
    // last row.
    auto r = Take({letters_}, C(arrow::int64(), {"[-1]"}), parallel, true, false, false);
    EXPECT_EQ(r.status().message(), "IndexError: indices are out-of-bounds");
    // Null index positions give null rows (general road); the ordered road refuses them.
    ZELK_ASSIGN(
        n, Take({letters_}, C(arrow::int32(), {"[1, null, 3]"}), parallel, true, false, false));
    EXPECT_TRUE(n[0]->Equals(*C(arrow::utf8(), {R"(["b", null, "d"])"})));
    auto o =
        TakeOrdered({letters_}, C(arrow::int32(), {"[1, null]"}), parallel, true, false, false);
    EXPECT_TRUE(o.status().IsNotImplemented());
    EXPECT_EQ(o.status().message(), "index includes null");
    // The ordered road names an index type it cannot use as an error, instead of converting the
    // floats.
    auto f = TakeOrdered({letters_}, C(arrow::float64(), {"[1]"}), parallel, true, false, false);
    EXPECT_EQ(f.status().message(), "unsupported key type");
    // Empty column list: empty result without looking at the index.
    ZELK_ASSIGN(e, Take({}, nullptr, parallel, true, false, false));
    EXPECT_TRUE(e.empty());
    ZELK_ASSIGN(e2, TakeRandom({}, nullptr, parallel, true, false, false));
    EXPECT_TRUE(e2.empty());
    ZELK_ASSIGN(e3, TakeOrdered({}, nullptr, parallel, true, false, false));
    EXPECT_TRUE(e3.empty());
    // An index without rows gives empty columns of the value types.
    for (auto idx : {C(arrow::int64(), {}), C(arrow::int64(), {"[]"})}) {
      ZELK_ASSIGN(z, Take({letters_}, idx, parallel, true, false, true));
      // The appended position column is present even when no row was asked for, so the number of
      // result columns depends on the flag alone.
      ASSERT_EQ(z.size(), 2u);
      EXPECT_EQ(z[0]->length(), 0);
      EXPECT_TRUE(z[0]->type()->Equals(arrow::utf8()));
      EXPECT_TRUE(z[1]->type()->Equals(arrow::int64()));
    }
    // Value columns of unequal lengths are refused on both roads.
    auto shorter = C(arrow::utf8(), {R"(["a"])"});
    // The ascending index aims at the ordered road and the descending one at the general road.
    // Position 5 exists in the first column but not in the one-row second column, so lengths have
    // to be compared before any row is read.
    for (auto idx : {"[0, 5]", "[5, 0]"}) {
      auto u = Take({letters_, shorter}, C(arrow::int64(), {idx}), parallel, false, false, false);
      EXPECT_TRUE(u.status().IsNotImplemented()) << idx;
      EXPECT_EQ(u.status().message(), "All ChunkedArrays in groups must have the same length.");
    }
    // Chunk boundaries with check_boundary: general road, same rows.
    auto idx = C(arrow::int64(), {"[1, 2]", "[2, 3]"});
    ZELK_ASSIGN(b1, Take({letters_}, idx, parallel, true, false, false));
    ZELK_ASSIGN(b2, Take({letters_}, idx, parallel, false, false, false));
    EXPECT_TRUE(b1[0]->Equals(*b2[0]));
    EXPECT_TRUE(b1[0]->Equals(*C(arrow::utf8(), {R"(["b","c","c","d"])"})));
  }
}

// Differential: every index width, ordered and random, negative-from-end,
// 1 to 5 value chunks, against Arrow's serial Take.
TEST_P(TakeTest, MatchesArrowTake) {
  // The seed is fixed per capacity, so a failing run can be repeated, while the four capacities
  // still see different data.
  std::mt19937_64 rng(42 + GetParam());
  const std::vector<std::shared_ptr<arrow::DataType>> index_types = {
      arrow::int8(),  arrow::int16(),  arrow::int32(),  arrow::int64(),
      arrow::uint8(), arrow::uint16(), arrow::uint32(), arrow::uint64()};
  for (int nchunks = 1; nchunks <= 5; ++nchunks) {
    // Value columns: int64 with nulls, utf8, bool, dictionary; 120 rows.
    const int64_t rows = 120;
    std::vector<int64_t> cuts;
    for (int c = 1; c < nchunks; ++c)
      cuts.push_back(std::uniform_int_distribution<int64_t>(0, rows)(rng));
    // Sorted cut points with 0 in front and `rows` at the end give chunk lengths that are never
    // negative and add up to 120. Equal neighbours give an empty chunk: 0, 40, 40, 120 means
    // lengths 40, 0, 80.
    std::sort(cuts.begin(), cuts.end());
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(rows);
    arrow::Int64Builder ib;
    arrow::StringBuilder sb;
    arrow::BooleanBuilder bb;
    for (int64_t r = 0; r < rows; ++r) {
      // Rows 3, 10, 17 and so on are null, so nulls are spread over the chunks and must travel
      // with their rows.
      if (r % 7 == 3)
        ASSERT_TRUE(ib.AppendNull().ok());
      else
        ASSERT_TRUE(ib.Append(r * 10).ok());
      ASSERT_TRUE(sb.Append("s" + std::to_string(r)).ok());
      ASSERT_TRUE(bb.Append(r % 3 == 0).ok());
    }
    std::shared_ptr<arrow::Array> ia, sa, ba;
    ASSERT_TRUE(ib.Finish(&ia).ok());
    ASSERT_TRUE(sb.Finish(&sa).ok());
    ASSERT_TRUE(bb.Finish(&ba).ok());
    // Encoding happens before the cut into chunks, so the chunks of this column all refer to one
    // dictionary.
    ZELK_ASSIGN(da_datum, arrow::compute::DictionaryEncode(sa));
    auto da = da_datum.make_array();
    auto chunked = [&](const std::shared_ptr<arrow::Array>& a) {
      arrow::ArrayVector v;
      // Slices share the buffers of the full array, so later chunks start at an offset above 0, in
      // the boolean column often inside a byte.
      for (size_t c = 0; c + 1 < cuts.size(); ++c)
        v.push_back(a->Slice(cuts[c], cuts[c + 1] - cuts[c]));
      return std::make_shared<ChunkedArray>(v, a->type());
    };
    std::vector<std::shared_ptr<ChunkedArray>> cols = {chunked(ia), chunked(sa), chunked(ba),
                                                       chunked(da)};
    for (const auto& itype : index_types) {
      const bool is_signed = itype->id() == arrow::Type::INT8 ||
                             itype->id() == arrow::Type::INT16 ||
                             itype->id() == arrow::Type::INT32 || itype->id() == arrow::Type::INT64;
      for (bool ordered : {true, false}) {
        for (bool neg : {false, true}) {
          if (neg && !is_signed) continue;
          // 200 draws from 120 rows must repeat at least one row, so duplicates are covered in
          // both the ordered and the random index.
          const int64_t m = 200;
          std::vector<int64_t> pos(m);
          for (auto& p : pos) p = std::uniform_int_distribution<int64_t>(0, rows - 1)(rng);
          if (ordered) std::sort(pos.begin(), pos.end());
          // Logical positions (into the table) and the index values passed.
          std::vector<int64_t> passed = pos;
          // Odd positions are passed as counted from the end and even ones as they are: 119
          // becomes -1 and 118 stays 118. The passed values then look unsorted although the
          // positions they mean keep their order.
          if (neg) {
            // int8 cannot hold -120..-1 for all rows; keep what fits.
            for (auto& p : passed) {
              int64_t q = p - rows;
              if (itype->id() != arrow::Type::INT8 || q >= -128) p = (p % 2) ? q : p;
            }
          }
          std::shared_ptr<arrow::Array> idx_i64 =
              *arrow::json::ArrayFromJSONString(arrow::int64(), "[]");
          arrow::Int64Builder pb;
          ASSERT_TRUE(pb.AppendValues(passed).ok());
          ASSERT_TRUE(pb.Finish(&idx_i64).ok());
          arrow::Int64Builder lb;
          ASSERT_TRUE(lb.AppendValues(pos).ok());
          std::shared_ptr<arrow::Array> logical;
          ASSERT_TRUE(lb.Finish(&logical).ok());
          // The default cast is a checked one. The values lie between -119 and 119, so they fit
          // each signed type, and the unsigned types get no negative ones.
          ZELK_ASSIGN(idx_cast, arrow::compute::Cast(*idx_i64, itype));
          // Split the index into 1-3 chunks.
          arrow::ArrayVector ichunks = {idx_cast->Slice(0, 50), idx_cast->Slice(50, 0),
                                        idx_cast->Slice(50)};
          // The index chunks have 50, 0 and 150 rows. They do not line up with the value chunks,
          // and the empty one in the middle must not disturb the order check or the rows.
          auto indices = std::make_shared<ChunkedArray>(ichunks, itype);
          for (bool parallel : {false, true}) {
            for (bool check : {false, true}) {
              std::string label =
                  itype->ToString() + " ordered=" + std::to_string(ordered) +
                  " neg=" + std::to_string(neg) + " chunks=" + std::to_string(nchunks) +
                  " parallel=" + std::to_string(parallel) + " check=" + std::to_string(check);
              auto r = Take(cols, indices, parallel, check, neg, true);
              ASSERT_TRUE(r.ok()) << label << " " << r.status().ToString();
              ASSERT_EQ(r->size(), cols.size() + 1);
              for (size_t e = 0; e < cols.size(); ++e) {
                // The reference is taken from the resolved int64 positions in one plain array, so
                // it relies on none of the index handling under test.
                auto expected = arrow::compute::Take(arrow::Datum(cols[e]), arrow::Datum(logical));
                ASSERT_TRUE(expected.ok());
                // Equals compares logical contents; ValidateFull also checks the offsets, the
                // dictionary codes and the buffer sizes of the result.
                ASSERT_TRUE((*r)[e]->ValidateFull().ok()) << label;
                EXPECT_TRUE((*r)[e]->Equals(*expected->chunked_array()))
                    << label << " column " << e;
              }
              // The cast lets the comparison look at the positions alone, whatever integer type
              // the appended column has.
              ZELK_ASSIGN(appended,
                          arrow::compute::Cast(arrow::Datum((*r)[cols.size()]), arrow::int64()));
              EXPECT_TRUE(appended.chunked_array()->Equals(ChunkedArray(logical))) << label;
              // The random road on its own gives the same rows.
              ZELK_ASSIGN(rr, TakeRandom(cols, indices, parallel, check, neg, false));
              for (size_t e = 0; e < cols.size(); ++e)
                EXPECT_TRUE(rr[e]->Equals(*(*r)[e])) << label;
            }
          }
        }
      }
    }
  }
}

// A capacity of 1 leaves the parallel code a single worker, and 16 is more than the number of
// value chunks in any of these tests.
INSTANTIATE_TEST_SUITE_P(Capacities, TakeTest, ::testing::Values(1, 3, 4, 16));

}  // namespace
}  // namespace zelk::internal
