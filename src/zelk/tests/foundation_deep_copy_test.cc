// Deep copies: every buffer is new and owned by the copy, offsets and whole
// buffers are kept, nested and dictionary arrays are copied all the way down.
// Steady copies: lent buffers (and slices of them) copied, the rest shared.
#include <cstring>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/deep_copy.h"
#include "zelk/lent_memory.h"
#include "zelk/tests/foundation_test_util.h"

namespace zelk {
namespace {

using testing::A;
using testing::C;

// No buffer of the copy, at any level, shares memory with the source.
void ExpectDisjoint(const arrow::ArrayData& src, const arrow::ArrayData& copy) {
  ASSERT_EQ(src.buffers.size(), copy.buffers.size());
  for (size_t i = 0; i < src.buffers.size(); ++i) {
    if (src.buffers[i] == nullptr) {
      EXPECT_EQ(copy.buffers[i], nullptr) << "slot " << i;
      continue;
    }
    ASSERT_NE(copy.buffers[i], nullptr);
    if (src.buffers[i]->size() > 0) {
      EXPECT_NE(src.buffers[i]->data(), copy.buffers[i]->data());
    }
    EXPECT_EQ(src.buffers[i]->size(), copy.buffers[i]->size());
    EXPECT_TRUE(copy.buffers[i]->is_mutable());
    EXPECT_EQ(std::memcmp(src.buffers[i]->data(), copy.buffers[i]->data(), src.buffers[i]->size()),
              0);
  }
  ASSERT_EQ(src.child_data.size(), copy.child_data.size());
  for (size_t i = 0; i < src.child_data.size(); ++i)
    ExpectDisjoint(*src.child_data[i], *copy.child_data[i]);
}

std::shared_ptr<arrow::Array> Copy(const std::shared_ptr<arrow::Array>& a) {
  auto r = DeepCopy(a);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ValueOrDie();
}

TEST(DeepCopy, SliceKeepsOffsetAndWholeBuffers) {
  arrow::Int32Builder b;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(b.Append(i).ok());
  auto full = b.Finish().ValueOrDie();
  auto slice = full->Slice(5, 10);
  auto copy = Copy(slice);
  EXPECT_EQ(copy->offset(), 5);
  EXPECT_EQ(copy->length(), 10);
  EXPECT_EQ(copy->data()->buffers[1]->size(), full->data()->buffers[1]->size());
  EXPECT_TRUE(copy->Equals(*slice));
  ExpectDisjoint(*slice->data(), *copy->data());
  // Writing into the copy leaves the source alone.
  auto* values = reinterpret_cast<int32_t*>(copy->data()->buffers[1]->mutable_data());
  values[5] = -1;
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*slice).Value(0), 5);
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*copy).Value(0), -1);
}

TEST(DeepCopy, Types) {
  std::vector<std::shared_ptr<arrow::Array>> arrays = {
      A(arrow::int64(), "[1, 2, 3]"),  // no validity bitmap
      A(arrow::int64(), "[1, null, 3]"),
      A(arrow::utf8(), R"(["ab", null, "cde"])"),
      A(arrow::list(arrow::int32()), "[[1, 2], null, [], [3]]"),
      A(arrow::struct_({arrow::field("a", arrow::int8()), arrow::field("b", arrow::utf8())}),
        R"([{"a": 1, "b": "x"}, null, {"a": null, "b": "y"}])"),
      A(arrow::boolean(), "[true, null, false]"),
  };
  for (const auto& a : arrays) {
    auto copy = Copy(a);
    EXPECT_TRUE(copy->Equals(*a)) << a->type()->ToString();
    EXPECT_TRUE(copy->type() == a->type());
    EXPECT_EQ(copy->null_count(), a->null_count());
    ExpectDisjoint(*a->data(), *copy->data());
  }
}

TEST(DeepCopy, Dictionary) {
  auto dict = A(arrow::utf8(), R"(["x", "y"])");
  auto indices = A(arrow::int8(), "[0, 1, null, 1]");
  auto type = arrow::dictionary(arrow::int8(), arrow::utf8());
  auto src = arrow::DictionaryArray::FromArrays(type, indices, dict).ValueOrDie();
  auto copy = Copy(src);
  ASSERT_EQ(copy->type_id(), arrow::Type::DICTIONARY);
  EXPECT_TRUE(copy->type()->Equals(*type));
  EXPECT_TRUE(copy->Equals(*src));
  const auto& c = static_cast<const arrow::DictionaryArray&>(*copy);
  ExpectDisjoint(*indices->data(), *c.indices()->data());
  ExpectDisjoint(*dict->data(), *c.dictionary()->data());
  // A dictionary nested in a list is copied with its dictionary too.
  auto list = arrow::ListArray::FromArrays(*A(arrow::int32(), "[0, 2, 4]"), *src).ValueOrDie();
  auto list_copy = Copy(list);
  EXPECT_TRUE(list_copy->Equals(*list));
  ASSERT_NE(list_copy->data()->child_data[0]->dictionary, nullptr);
  ExpectDisjoint(*list->data()->child_data[0]->dictionary,
                 *list_copy->data()->child_data[0]->dictionary);
}

TEST(DeepCopy, ChunkedArray) {
  auto col = C(arrow::float64(), {"[1.5]", "[]", "[2.5, null]"});
  auto r = DeepCopy(col);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ((*r)->num_chunks(), 3);
  EXPECT_TRUE((*r)->Equals(*col));
  for (int i = 0; i < 3; ++i) ExpectDisjoint(*col->chunk(i)->data(), *(*r)->chunk(i)->data());
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  EXPECT_FALSE(DeepCopy(none).ok());
}

// Memory a caller lends: a view of memory the test owns, which it writes
// after the steady copy was taken.
class Lent final : public arrow::Buffer, public LentMemory {
 public:
  Lent(const uint8_t* data, int64_t size) : arrow::Buffer(data, size) {}
};

TEST(Steady, CopiesLentBuffersAtEveryLevelAndSharesTheRest) {
  std::vector<int64_t> memory = {4, 1, 3, 0, 2};
  auto lent = std::make_shared<Lent>(reinterpret_cast<const uint8_t*>(memory.data()),
                                     static_cast<int64_t>(memory.size() * sizeof(int64_t)));
  auto validity = arrow::AllocateBitmap(5).ValueOrDie();
  std::memset(validity->mutable_data(), 0xFF, static_cast<size_t>(validity->size()));
  auto values = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), 5, {validity, lent}, arrow::kUnknownNullCount));
  // A slice of the lent buffer (a child buffer) is lent too, inside a struct.
  auto sliced = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), 2, {nullptr, arrow::SliceBuffer(lent, 8, 16)}, 0));
  auto owned = A(arrow::int64(), "[7, 8]");
  auto nested = arrow::StructArray::Make(arrow::ArrayVector{sliced, owned},
                                         std::vector<std::string>{"a", "b"})
                    .ValueOrDie();
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{values});
  EXPECT_TRUE(HoldsLentMemory(*column));
  EXPECT_TRUE(HoldsLentMemory(*nested->data()));
  EXPECT_FALSE(HoldsLentMemory(*owned->data()));

  auto steady = Steady(column).ValueOrDie();
  auto steady_nested = Steady(std::static_pointer_cast<arrow::Array>(nested)).ValueOrDie();
  memory.assign(5, -99);  // written by "another thread" after the copies
  EXPECT_TRUE(steady->Equals(*C(arrow::int64(), {"[4, 1, 3, 0, 2]"})));
  EXPECT_FALSE(HoldsLentMemory(*steady));
  EXPECT_EQ(steady->chunk(0)->data()->buffers[0], validity);  // not lent: shared
  EXPECT_TRUE(steady_nested->Equals(*A(nested->type(), R"([{"a": 1, "b": 7}, {"a": 3, "b": 8}])")));
  EXPECT_EQ(steady_nested->data()->child_data[1], owned->data());
  // A column without lent memory is returned as it is.
  auto plain = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{owned});
  EXPECT_EQ(Steady(plain).ValueOrDie(), plain);
}

TEST(Steady, CopiesABufferItsChunksShareOnce) {
  // A column whose chunks are slices of one lent array (a rechunked frame
  // column) holds that array's buffer in every chunk: one copy serves all,
  // so a steady copy costs the column's bytes, not the chunks' count times.
  std::vector<int64_t> memory(64);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<int64_t>(i);
  auto lent = std::make_shared<Lent>(reinterpret_cast<const uint8_t*>(memory.data()),
                                     static_cast<int64_t>(memory.size() * sizeof(int64_t)));
  auto whole = arrow::MakeArray(arrow::ArrayData::Make(arrow::int64(), 64, {nullptr, lent}, 0));
  arrow::ArrayVector chunks;
  for (int64_t start = 0; start < 64; start += 8) chunks.push_back(whole->Slice(start, 8));
  auto column = std::make_shared<arrow::ChunkedArray>(chunks);
  auto other = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{whole->Slice(3, 5)});

  auto steady =
      Steady(std::vector<std::shared_ptr<arrow::ChunkedArray>>{column, other}).ValueOrDie();
  memory.assign(64, -1);
  ASSERT_EQ(steady[0]->num_chunks(), 8);
  const arrow::Buffer* copy = steady[0]->chunk(0)->data()->buffers[1].get();
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(steady[0]->chunk(c)->data()->buffers[1].get(), copy);
    EXPECT_EQ(steady[0]->chunk(c)->data()->offset, 8 * c);
  }
  EXPECT_EQ(steady[1]->chunk(0)->data()->buffers[1].get(), copy);
  EXPECT_NE(copy, lent.get());
  std::vector<int64_t> expected(64);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int64_t>(i);
  for (int64_t i = 0; i < 64; ++i) {
    auto scalar = steady[0]->GetScalar(i).ValueOrDie();
    EXPECT_EQ(std::static_pointer_cast<arrow::Int64Scalar>(scalar)->value, expected[i]);
  }
  EXPECT_TRUE(steady[1]->Equals(*C(arrow::int64(), {"[3, 4, 5, 6, 7]"})));
}

}  // namespace
}  // namespace zelk
