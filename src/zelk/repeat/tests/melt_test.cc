// Melt: the worked example and its chunk layout, the value-type unification
// table, the shapes without identifier or value columns, and the refusals.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/repeat/repeat.h"
#include "zelk/selection/tests/selection_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::A;
using testing::C;
using testing::ChunkLengths;
using testing::ExpectSameValues;

using Lengths = std::vector<int64_t>;

std::shared_ptr<arrow::Array> Names(const std::string& json) { return A(arrow::utf8(), json); }

TEST(Melt, ValueColumnMajorWithSharedChunks) {
  auto a = C(arrow::int64(), {"[1, 2]"});
  auto x = C(arrow::int64(), {"[10, 20]"});
  auto y = C(arrow::int64(), {"[30, 40]"});
  ZELK_ASSIGN(out, Melt({a}, {x, y}, Names(R"(["x", "y"])"), arrow::utf8(), arrow::float64()));
  ASSERT_EQ(out.size(), 3u);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, 1, 2]"}), out[0]);
  ExpectSameValues(C(arrow::utf8(), {R"(["x", "x", "y", "y"])"}), out[1]);
  ExpectSameValues(C(arrow::int64(), {"[10, 20, 30, 40]"}), out[2]);
  // The identifier and value chunks are the input's own.
  EXPECT_EQ(out[0]->chunk(1).get(), a->chunk(0).get());
  EXPECT_EQ(out[2]->chunk(1).get(), y->chunk(0).get());

  // No identifier column: variable and value only.
  ZELK_ASSIGN(bare, Melt({}, {x}, Names(R"(["x"])"), arrow::utf8(), arrow::utf8()));
  ASSERT_EQ(bare.size(), 2u);
  ExpectSameValues(C(arrow::utf8(), {R"(["x", "x"])"}), bare[0]);

  // Chunk layouts: identifiers keep theirs, variable and value follow the value chunks.
  auto id = C(arrow::utf8(), {R"(["p", "q"])", R"(["r"])"});
  auto v1 = C(arrow::float64(), {"[1, 2, 3]"});
  auto v2 = C(arrow::float64(), {"[4, 5]", "[6]"});
  ZELK_ASSIGN(laid, Melt({id}, {v1, v2}, Names(R"(["v1", null])"), arrow::utf8(), arrow::utf8()));
  EXPECT_EQ(ChunkLengths(laid[0]), (Lengths{2, 1, 2, 1}));
  EXPECT_EQ(ChunkLengths(laid[1]), (Lengths{3, 2, 1}));
  EXPECT_EQ(ChunkLengths(laid[2]), (Lengths{3, 2, 1}));
  // A null name gives its block a null variable.
  ExpectSameValues(C(arrow::utf8(), {R"(["v1", "v1", "v1", null, null, null])"}), laid[1]);

  // Names of another type give the variable column that type.
  ZELK_ASSIGN(numbered,
              Melt({}, {x, y}, A(arrow::int32(), "[7, 8]"), arrow::utf8(), arrow::utf8()));
  ExpectSameValues(C(arrow::int32(), {"[7, 7, 8, 8]"}), numbered[0]);
}

TEST(Melt, EmptyShapes) {
  auto a = C(arrow::int64(), {"[1, 2]"});
  auto s = C(arrow::utf8(), {R"(["u", "v"])"});
  // No value column: empty columns of the identifier types and the two given types.
  ZELK_ASSIGN(out, Melt({a, s}, {}, Names("[]"), arrow::large_utf8(), arrow::float32()));
  ASSERT_EQ(out.size(), 4u);
  const std::vector<std::shared_ptr<arrow::DataType>> types = {
      arrow::int64(), arrow::utf8(), arrow::large_utf8(), arrow::float32()};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i]->length(), 0);
    EXPECT_TRUE(out[i]->type()->Equals(*types[i])) << i;
  }
  // Zero rows: the variable column has the names' type and the value column
  // the unified type, not the two given types.
  ZELK_ASSIGN(zero, Melt({C(arrow::int8(), {"[]"})},
                         {C(arrow::int32(), {"[]"}), C(arrow::float64(), {"[]"})},
                         Names(R"(["a", "b"])"), arrow::int64(), arrow::int64()));
  ASSERT_EQ(zero.size(), 3u);
  EXPECT_TRUE(zero[1]->type()->Equals(*arrow::utf8()));
  EXPECT_TRUE(zero[2]->type()->Equals(*arrow::float64()));
  for (const auto& c : zero) EXPECT_EQ(c->length(), 0);
  // Value columns without any chunk.
  auto none = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  ZELK_ASSIGN(chunkless,
              Melt({none}, {none, none}, Names(R"(["a", "b"])"), arrow::utf8(), arrow::utf8()));
  for (const auto& c : chunkless) EXPECT_EQ(c->length(), 0);
  EXPECT_TRUE(chunkless[1]->type()->Equals(*arrow::utf8()));
}

TEST(Melt, ValueTypeUnification) {
  struct Case {
    std::shared_ptr<arrow::DataType> first, second, result;
  };
  const std::vector<Case> cases = {
      {arrow::int32(), arrow::float64(), arrow::float64()},
      {arrow::int8(), arrow::int16(), arrow::int16()},
      {arrow::int64(), arrow::uint64(), arrow::float64()},
      {arrow::float32(), arrow::int16(), arrow::float32()},
      {arrow::float32(), arrow::int32(), arrow::float64()},
      {arrow::utf8(), arrow::large_utf8(), arrow::large_utf8()},
      {arrow::null(), arrow::int64(), arrow::int64()},
      {arrow::int64(), arrow::int64(), arrow::int64()},
  };
  for (const auto& c : cases) {
    const bool text = c.first->id() == arrow::Type::STRING;
    auto first = C(c.first, {c.first->id() == arrow::Type::NA ? "[null]"
                             : text                           ? R"(["1"])"
                                                              : "[1]"});
    auto second = C(c.second, {c.second->id() == arrow::Type::LARGE_STRING ? R"(["2"])" : "[2]"});
    ZELK_ASSIGN(out,
                Melt({}, {first, second}, Names(R"(["a", "b"])"), arrow::utf8(), arrow::utf8()));
    EXPECT_TRUE(out[1]->type()->Equals(*c.result))
        << c.first->ToString() << " + " << c.second->ToString() << " -> "
        << out[1]->type()->ToString();
    EXPECT_EQ(out[1]->length(), 2);
  }
  // Refusals of the unification.
  auto ints = C(arrow::int64(), {"[1]"});
  auto strs = C(arrow::utf8(), {R"(["x"])"});
  auto r = Melt({}, {ints, strs}, Names(R"(["a", "b"])"), arrow::utf8(), arrow::utf8());
  EXPECT_TRUE(r.status().IsNotImplemented());
  EXPECT_EQ(r.status().message(), "can not concatenate int64 and string");
  auto dict = std::make_shared<ChunkedArray>(arrow::ArrayVector{
      arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()),
                                         A(arrow::int8(), "[0]"), A(arrow::utf8(), R"(["d"])"))
          .ValueOrDie()});
  ZELK_ASSIGN(one_dict, Melt({}, {dict}, Names(R"(["a"])"), arrow::utf8(), arrow::utf8()));
  EXPECT_EQ(one_dict[1]->chunk(0).get(), dict->chunk(0).get());
  // Two columns of one dictionary stay one dictionary column; other
  // dictionaries cannot form one.
  ZELK_ASSIGN(two_dicts,
              Melt({}, {dict, dict}, Names(R"(["a", "b"])"), arrow::utf8(), arrow::utf8()));
  EXPECT_TRUE(two_dicts[1]->type()->Equals(*dict->type()));
  EXPECT_EQ(two_dicts[1]->length(), 2);
  auto other = std::make_shared<ChunkedArray>(arrow::ArrayVector{
      arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()),
                                         A(arrow::int8(), "[0]"), A(arrow::utf8(), R"(["e"])"))
          .ValueOrDie()});
  r = Melt({}, {dict, other}, Names(R"(["a", "b"])"), arrow::utf8(), arrow::utf8());
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(),
            "can not concatenate dictionary<values=string, indices=int8, ordered=0> and "
            "dictionary<values=string, indices=int8, ordered=0>");
  // Timestamps of one zone and different units are left uncast and cannot
  // form one column.
  auto ts_s = C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1]"});
  auto ts_ns = C(arrow::timestamp(arrow::TimeUnit::NANO), {"[1]"});
  r = Melt({}, {ts_s, ts_ns}, Names(R"(["a", "b"])"), arrow::utf8(), arrow::utf8());
  EXPECT_FALSE(r.ok());
}

TEST(Melt, Refusals) {
  auto x = C(arrow::int64(), {"[1, 2]"});
  auto r = Melt({}, {x, x}, Names(R"(["a", "b", "c"])"), arrow::utf8(), arrow::utf8());
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "size mismatch");
  r = Melt({C(arrow::int64(), {"[1]"})}, {x}, Names(R"(["a"])"), arrow::utf8(), arrow::utf8());
  EXPECT_EQ(r.status().message(), "Melt: columns differ in length");
}

}  // namespace
}  // namespace zelk
