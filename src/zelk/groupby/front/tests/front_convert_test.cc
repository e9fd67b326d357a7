// The chain's type-changing steps, each run in front of a link that records
// what it is given: dictionary columns, time columns and int32 key packing.
#include <cstring>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/utils.h"

namespace zelk::fdtest {
namespace {

using arrow::float64;
using arrow::int16;
using arrow::int32;
using arrow::int64;
using arrow::int8;
using arrow::utf8;
using internal::GroupByAggregateMiddleware;

// The last link of a test chain: keeps its arguments and answers with a
// result of its own making.
class Recorder : public GroupByAggregateMiddleware {
 public:
  using Answer = std::function<Columns(const Columns& values, const Columns& keys)>;
  explicit Recorder(Answer answer)
      : GroupByAggregateMiddleware(nullptr, nullptr), answer_(std::move(answer)) {}
  arrow::Result<Columns> operator()(Columns values, Columns keys, const internal::Aggregates&,
                                    const GroupByAggregateOptions& options,
                                    const GroupByAggregateHint& hint, bool) const override {
    seenValues = values;
    seenKeys = keys;
    seenHint = hint;
    seenOptions = options;
    return answer_(values, keys);
  }
  mutable Columns seenValues, seenKeys;
  mutable GroupByAggregateHint seenHint;
  mutable GroupByAggregateOptions seenOptions;

 private:
  Answer answer_;
};

TEST(ConvertDictionaryTest, KeysBecomeWideCodesWithDenseRangesAndComeBack) {
  // Chunks with different dictionaries and int8 codes.
  auto key = Dict(int8(), {{R"(["b", "a"])", "[0, 1, 0]"}, {R"(["c", "a"])", "[0, 1, null]"}});
  auto value = Dict(int16(), {{R"(["z"])", "[0, 0, 0]"}, {R"(["y"])", "[0, 0, 0]"}});
  Recorder last([](const Columns&, const Columns& keys) {
    // One row per code seen, as an engine would answer.
    return Columns{keys[0], keys[0]};
  });
  auto r = Check(internal::WithConvertingDictionary({value}, {key}, {}, GroupByAggregateOptions(),
                                                    GroupByAggregateHint(), false, last));
  ASSERT_EQ(last.seenKeys.size(), 1u);
  EXPECT_TRUE(last.seenKeys[0]->type()->Equals(*int32())) << last.seenKeys[0]->type()->ToString();
  ASSERT_EQ(last.seenHint.keys_range.count(0), 1u);
  EXPECT_EQ(last.seenHint.keys_range.at(0), std::make_tuple(int64_t{0}, int64_t{2}, true));
  // The value column stays a dictionary column over one unified dictionary.
  ASSERT_EQ(last.seenValues[0]->type()->id(), arrow::Type::DICTIONARY);
  auto d0 = static_cast<const arrow::DictionaryArray&>(*last.seenValues[0]->chunk(0)).dictionary();
  auto d1 = static_cast<const arrow::DictionaryArray&>(*last.seenValues[0]->chunk(1)).dictionary();
  EXPECT_TRUE(d0->Equals(*d1));
  // The key result is a dictionary column again, of the unified type.
  ASSERT_EQ(r[0]->type()->id(), arrow::Type::DICTIONARY);
  auto decoded = Check(CastTo(arrow::Datum(r[0]), utf8(), true, true)).chunked_array();
  ExpectColumn(utf8(), R"(["b", "a", "b", "c", "a", null])", decoded);
  // The second result column is not a key and stays as the engine gave it.
  EXPECT_TRUE(r[1]->type()->Equals(*int32()));
}

TEST(ConvertDictionaryTest, ThroughTheEngines) {
  auto key = Dict(int8(), {{R"(["b", "a"])", "[0, 1, 0]"}, {R"(["c", "a"])", "[0, 1, null]"}});
  auto v = C(int64(), {"[1, 2, 3]", "[4, 5, 6]"});
  for (Algo algo : {Algo::Auto, Algo::Zelk, Algo::Arrow, Algo::SplitAndZelk, Algo::SplitAndArrow}) {
    SCOPED_TRACE(internal::ToString(algo));
    auto o = Opts(algo, false, true);
    auto r = Check(GroupByAggregate({v}, {key}, {Agg("hash_sum", 0)}, &o));
    ASSERT_EQ(r[0]->type()->id(), arrow::Type::DICTIONARY);
    // The unified dictionary is sorted, so codes and values agree on the order.
    auto decoded = Check(CastTo(arrow::Datum(r[0]), utf8(), true, true)).chunked_array();
    ExpectColumn(utf8(), R"(["a", "b", "c", null])", decoded);
    ExpectColumn(int64(), "[7, 4, 4, 6]", r[1]);
    auto sizes = Check(GroupBySize({key}, &o));
    ExpectColumn(int64(), "[2, 2, 1, 1]", sizes[1]);
  }
}

TEST(ConvertTimeTest, TimeTypesComeBack) {
  auto tsUtc = arrow::timestamp(arrow::TimeUnit::MILLI, "UTC");
  auto ts = arrow::timestamp(arrow::TimeUnit::MILLI);
  auto key = C(tsUtc, {"[1000, 2000, 1000]"});
  auto stamp = C(ts, {"[1, 2, 4]"});
  auto micros = C(arrow::timestamp(arrow::TimeUnit::MICRO), {"[10, 20, 40]"});
  auto seconds = C(arrow::duration(arrow::TimeUnit::SECOND), {"[3, 5, 8]"});
  auto date = C(arrow::date32(), {"[1, 2, 3]"});
  for (Algo algo : {Algo::Zelk, Algo::Arrow}) {
    SCOPED_TRACE(internal::ToString(algo));
    auto o = Opts(algo, true, true);
    auto r =
        Check(GroupByAggregate({stamp, micros, seconds}, {key},
                               {Agg("hash_mean", 0), Agg("hash_stddev", 1), Agg("hash_stddev", 2),
                                Agg("hash_count", 0), Agg("hash_min", 2)},
                               &o));
    ExpectColumn(tsUtc, "[1000, 2000]", r[0], "key");
    ExpectColumn(ts, "[2, 2]", r[1], "mean truncated");  // (1 + 4) / 2 = 2.5 ms
    EXPECT_EQ(r[2]->type()->ToString(), "duration[us]");
    EXPECT_EQ(r[3]->type()->ToString(), "duration[s]");
    ExpectColumn(int64(), "[2, 1]", r[4], "count");
    ExpectColumn(arrow::duration(arrow::TimeUnit::SECOND), "[3, 5]", r[5], "min");
    auto t = Check(GroupByTransform({stamp}, {key}, {Agg("hash_max", 0)}, &o));
    ExpectColumn(ts, "[4, 2, 4]", t[0], "transform");
  }
  // Dates pass unchanged; a list of time values is a list of the time type.
  auto o = Opts(Algo::Arrow, true, true);
  auto dates = Check(GroupByAggregate({date}, {key}, {Agg("hash_max", 0)}, &o));
  ExpectColumn(arrow::date32(), "[3, 2]", dates[1], "date max");
  auto lists = Check(GroupByAggregate({stamp}, {key}, {Agg("hash_list", 0)}, &o));
  EXPECT_TRUE(lists[1]->type()->Equals(*arrow::list(ts))) << lists[1]->type()->ToString();
}

TEST(PackKeysTest, ByteLayoutAndUnpacking) {
  auto a = C(int32(), {"[1, 1]", "[7]"});
  auto b = C(int32(), {"[null, 0]", "[-2]"});
  auto c = C(int32(), {"[3, 3]", "[9]"});
  for (bool dropna : {false, true}) {
    Recorder last([](const Columns&, const Columns& keys) { return Columns{keys[0]}; });
    auto o = Opts(Algo::Arrow, dropna, /*sort=*/false);
    auto r = Check(internal::WithMergingFixedSizeKeys({}, {a, b, c}, {}, o, GroupByAggregateHint(),
                                                      false, last));
    ASSERT_EQ(last.seenKeys.size(), 1u);
    const auto& packed = last.seenKeys[0];
    ASSERT_EQ(packed->type()->ToString(), "fixed_size_binary[15]");
    const auto& fsb = static_cast<const arrow::FixedSizeBinaryArray&>(*packed->chunk(0));
    const uint8_t row0[15] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    const uint8_t row2[15] = {0, 7, 0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0, 9, 0, 0, 0};
    if (dropna) {
      EXPECT_TRUE(fsb.IsNull(0));
    } else {
      EXPECT_EQ(std::memcmp(fsb.GetValue(0), row0, 15), 0);
    }
    EXPECT_EQ(std::memcmp(fsb.GetValue(2), row2, 15), 0);
    // Unpacked again: three int32 key columns.
    ASSERT_EQ(r.size(), 3u);
    ExpectColumn(int32(), dropna ? "[null, 1, 7]" : "[1, 1, 7]", r[0]);
    ExpectColumn(int32(), "[null, 0, -2]", r[1]);
    ExpectColumn(int32(), dropna ? "[null, 3, 9]" : "[3, 3, 9]", r[2]);
  }
  // Split algorithms, two keys and other key types pass unchanged.
  for (auto algo : {Algo::SplitAndArrow, Algo::SplitAndZelk}) {
    Recorder last([](const Columns&, const Columns& keys) { return keys; });
    (void)Check(internal::WithMergingFixedSizeKeys({}, {a, b, c}, {}, Opts(algo),
                                                   GroupByAggregateHint(), false, last));
    EXPECT_EQ(last.seenKeys.size(), 3u);
  }
  Recorder mixed([](const Columns&, const Columns& keys) { return keys; });
  auto wide = C(int64(), {"[1, 2, 3]"});
  (void)Check(internal::WithMergingFixedSizeKeys({}, {a, wide, c}, {}, Opts(Algo::Arrow),
                                                 GroupByAggregateHint(), false, mixed));
  EXPECT_EQ(mixed.seenKeys.size(), 3u);

  // End to end: (1, null, 3) and (1, 0, 3) are two groups.
  auto v = C(int64(), {"[10, 20, 30]"});
  for (Algo algo : {Algo::Auto, Algo::Arrow, Algo::Zelk}) {
    SCOPED_TRACE(internal::ToString(algo));
    auto o = Opts(algo, false, true);
    auto r = Check(GroupByAggregate({v}, {a, b, c}, {Agg("hash_sum", 0)}, &o));
    ASSERT_EQ(r.size(), 4u);
    ExpectColumn(int32(), "[1, 1, 7]", r[0]);
    ExpectColumn(int32(), "[0, null, -2]", r[1]);
    ExpectColumn(int64(), "[20, 10, 30]", r[3]);
    auto t = Check(GroupByTransform({v}, {a, b, c, c}, {Agg("hash_count", 0)}, &o));
    ExpectColumn(int64(), "[1, 1, 1]", t[0]);
  }
}

}  // namespace
}  // namespace zelk::fdtest
