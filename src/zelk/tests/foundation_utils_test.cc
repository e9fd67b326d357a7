// Allocation, type questions, makers, casting, null filling, slicing,
// rechunking and dictionary type correction.
#include <arrow/compute/cast.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include <arrow/json/from_string.h>

#include "zelk/tests/foundation_test_util.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace {

using ::arrow::ChunkedArray;
using ::arrow::Datum;
using ::arrow::Status;
using testing::A;
using testing::C;
using testing::ChunkLengths;

// --------------------------------------------------------------------------
// Allocation and bitmap slicing
// --------------------------------------------------------------------------
TEST(AllocateTest, SizesAndPool) {
  // The sizes include 0 and both sides of 64, the alignment Arrow uses for its buffers. The
  // reported size must be the one asked for, while the capacity may be larger. A null pool is
  // accepted.
  for (int64_t size : {0, 1, 63, 64, 1000}) {
    ZELK_ASSIGN(buf, internal::AllocateMutableBufferWithoutZeroPadding(size, nullptr));
    EXPECT_EQ(buf->size(), size);
    EXPECT_GE(buf->capacity(), size);
    // Writing the full length checks that each byte counted in size() can really be written.
    if (size > 0) std::memset(buf->mutable_data(), 0xab, size);
  }
  ZELK_ASSIGN(
      rbuf, internal::AllocateResizableBufferWithoutZeroPadding(10, arrow::default_memory_pool()));
  // The resizable kind must grow past its first 10 bytes and report the new size.
  ASSERT_TRUE(rbuf->Resize(100).ok());
  EXPECT_EQ(rbuf->size(), 100);
  // A negative size has to come back as a failed result, not reach the allocator as a huge number.
  EXPECT_FALSE(internal::AllocateMutableBufferWithoutZeroPadding(-1, nullptr).ok());
}

TEST(SliceBitmapTest, OffsetZeroSharesAndOffsetCopies) {
  // bits: byte0 = 0b10110101, byte1 = 0b00000001
  auto input = arrow::Buffer::FromString(std::string("\xb5\x01", 2));
  {
    // Offset 0 needs no shifting, so the result is a view: 9 bits take 2 bytes, the data pointer
    // is the input's own, and `parent` holds the input so the memory stays valid.
    ZELK_ASSIGN(out, internal::SliceBitmapBuffer(input, 0, 9));
    EXPECT_EQ(out->size(), 2);
    EXPECT_EQ(out->data(), input->data());
    EXPECT_EQ(out->parent(), input);
  }
  {
    // Any other offset that is not a whole byte forces a copy, since bitmaps are addressed from
    // bit 0 of a byte. 0xb5 >> 3 is 0b10110, the five bits asked for.
    ZELK_ASSIGN(out, internal::SliceBitmapBuffer(input, 3, 5));
    ASSERT_EQ(out->size(), 1);
    EXPECT_NE(out->data(), input->data());
    EXPECT_EQ(out->data()[0], 0xb5 >> 3);  // bits 3..7 in 0..4, zeros above
  }
  {
    // Bits 5, 6 and 7 of the first byte are 1, 0, 1 and bit 0 of the second is 1. Written lowest
    // bit first into the new byte they make 0b1101.
    ZELK_ASSIGN(out, internal::SliceBitmapBuffer(input, 5, 4));  // crosses a byte
    EXPECT_EQ(out->data()[0], 0b1101);
  }
  // A length of 0 must work for the sharing case and for the copying case alike.
  for (int64_t off : {0, 3}) {
    ZELK_ASSIGN(out, internal::SliceBitmapBuffer(input, off, 0));
    EXPECT_EQ(out->size(), 0);
  }
  // Slice keeps the input alive.
  std::shared_ptr<arrow::Buffer> kept;
  {
    auto tmp = arrow::Buffer::FromString(std::string("\x0f\xff", 2));
    auto r = internal::SliceBitmapBuffer(tmp, 0, 12);
    ASSERT_TRUE(r.ok());
    // `tmp` and `r` both end with this block, so `kept` is the last owner, and the read after it
    // is valid just because the slice holds on to its parent.
    kept = *r;
  }
  EXPECT_EQ(kept->data()[0], 0x0f);
  // Outside the bitmap: an error, not a read past the end.
  EXPECT_TRUE(internal::SliceBitmapBuffer(input, 10, 8).status().IsInvalid());
}

// --------------------------------------------------------------------------
// Type questions
// --------------------------------------------------------------------------
TEST(TypePredicateTest, Table) {
  using arrow::Type;
  // The pair of dictionary types separates the two possible rules: IsStringLike looks at the value
  // type, so utf8 values count and binary values do not.
  auto dict_str = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto dict_bin = arrow::dictionary(arrow::int32(), arrow::binary());
  // The sets differ in width: float32 is in kFastNumeric and int8 is not, and kWideNumeric takes
  // uint32 but not uint16. A timestamp is outside kNumeric although it is stored as an int64.
  EXPECT_TRUE(IsInTypeSet(*arrow::float32(), kFastNumeric));
  EXPECT_FALSE(IsInTypeSet(*arrow::int8(), kFastNumeric));
  EXPECT_FALSE(IsInTypeSet(Type::TIMESTAMP, kNumeric));
  EXPECT_TRUE(IsInTypeSet(Type::UINT32, kWideNumeric));
  EXPECT_FALSE(IsInTypeSet(Type::UINT16, kWideNumeric));
  for (auto id : {Type::DATE32, Type::DATE64, Type::TIME32, Type::TIME64, Type::TIMESTAMP}) {
    EXPECT_TRUE(IsTemporalOrDuration(id)) << id;
    // For the four date and time ids the second operand is true, so the line demands that
    // IsTimestampOrDuration answers false for them.
    EXPECT_FALSE(IsTimestampOrDuration(id) && id != Type::TIMESTAMP) << id;
  }
  EXPECT_TRUE(IsTemporalOrDuration(*arrow::duration(arrow::TimeUnit::NANO)));
  EXPECT_TRUE(IsTimestampOrDuration(*arrow::duration(arrow::TimeUnit::NANO)));
  EXPECT_FALSE(IsTemporalOrDuration(Type::INT64));
  EXPECT_FALSE(IsTemporalOrDuration(Type::INTERVAL_MONTHS));
  // StorageTypeId names the plain integer that has the same bytes: 32 bits for DATE32 and TIME32,
  // 64 bits for the other temporal types. Ids that are not temporal, such as STRING, come back
  // unchanged.
  EXPECT_EQ(StorageTypeId(Type::DATE32), Type::INT32);
  EXPECT_EQ(StorageTypeId(Type::TIME32), Type::INT32);
  for (auto id : {Type::DATE64, Type::TIME64, Type::TIMESTAMP, Type::DURATION}) {
    EXPECT_EQ(StorageTypeId(id), Type::INT64) << id;
  }
  EXPECT_EQ(StorageTypeId(Type::UINT16), Type::UINT16);
  EXPECT_EQ(StorageTypeId(Type::STRING), Type::STRING);
  EXPECT_TRUE(arrow::is_list(arrow::list(arrow::int8())->id()));
  EXPECT_TRUE(arrow::is_list(arrow::large_list(arrow::int8())->id()));
  EXPECT_TRUE(arrow::is_list(arrow::fixed_size_list(arrow::int8(), 2)->id()));
  // A map is stored as a list of pairs and a list view has its own layout, so code that handles
  // lists by offsets must not be handed either; is_list answers false for both.
  EXPECT_FALSE(arrow::is_list(arrow::map(arrow::utf8(), arrow::int8())->id()));
  EXPECT_FALSE(arrow::is_list(arrow::list_view(arrow::int8())->id()));
  EXPECT_TRUE(IsStringLike(*arrow::utf8()));
  EXPECT_TRUE(IsStringLike(*arrow::large_utf8()));
  EXPECT_TRUE(IsStringLike(*dict_str));
  EXPECT_FALSE(IsStringLike(*dict_bin));
  EXPECT_FALSE(IsStringLike(*arrow::binary()));
  // The view type is not string-like here, since it has no offsets buffer for code written for
  // utf8 to read.
  EXPECT_FALSE(IsStringLike(*arrow::utf8_view()));
  // The second argument admits booleans and the third admits durations. Null, float16 and the
  // integers count without either flag.
  EXPECT_TRUE(IsNumericLike(*arrow::null(), false, false));
  EXPECT_TRUE(IsNumericLike(*arrow::float16(), false, false));
  EXPECT_TRUE(IsNumericLike(*arrow::uint64(), false, false));
  // The flags are independent: permitting durations does not let a boolean through, and permitting
  // booleans does not let a duration through.
  EXPECT_FALSE(IsNumericLike(*arrow::boolean(), false, true));
  EXPECT_TRUE(IsNumericLike(*arrow::boolean(), true, false));
  EXPECT_FALSE(IsNumericLike(*arrow::duration(arrow::TimeUnit::SECOND), true, false));
  EXPECT_TRUE(IsNumericLike(*arrow::duration(arrow::TimeUnit::SECOND), false, true));
  EXPECT_FALSE(IsNumericLike(*arrow::utf8(), true, true));
  double t = internal::get_dtime();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 61.0);
}

TEST(ReduceDataTypesTest, Table) {
  using arrow::TimeUnit;
  auto ts_ns_utc = arrow::timestamp(TimeUnit::NANO, "UTC");
  auto ts_ms_utc = arrow::timestamp(TimeUnit::MILLI, "UTC");
  auto ts_ns_tokyo = arrow::timestamp(TimeUnit::NANO, "Asia/Tokyo");
  // A pair of equal types is normally returned as it is, but a pair of equal dictionary types is
  // refused with Invalid.
  auto dict = arrow::dictionary(arrow::int32(), arrow::utf8());
  struct Case {
    std::vector<std::shared_ptr<arrow::DataType>> in;
    std::shared_ptr<arrow::DataType> out;  // null: failure below
    arrow::StatusCode code;
    std::string message;
  };
  const auto OK = arrow::StatusCode::OK;
  const auto INV = arrow::StatusCode::Invalid;
  const auto NI = arrow::StatusCode::NotImplemented;
  // Mixed numbers go to a type that covers both ranges: int8 with uint8 gives int16, int32 with
  // uint32 gives int64. No integer type covers uint64 and int8, so that pair gives float64. int8
  // with float32 stays float32, but int32 does not fit its 24-bit significand and so gives
  // float64. The number of types is checked first: three equal int64 types are refused, though one
  // or two are accepted.
  std::vector<Case> cases = {
      {{}, nullptr, INV, "ReduceDataTypes: no type given"},
      {{arrow::int8()}, arrow::int8(), OK, ""},
      {{arrow::int64(), arrow::int64()}, arrow::int64(), OK, ""},
      {{arrow::int64(), arrow::int64(), arrow::int64()},
       nullptr,
       NI,
       "ReduceDataTypes: size of types is not 2"},
      // Timestamps: same zone, the finer unit; different zones refused.
      {{ts_ns_utc, ts_ms_utc}, ts_ns_utc, OK, ""},
      {{ts_ms_utc, ts_ns_utc}, ts_ns_utc, OK, ""},
      {{ts_ns_utc, ts_ns_tokyo},
       nullptr,
       INV,
       "can not concatenate timestamp[ns, tz=UTC] and timestamp[ns, tz=Asia/Tokyo]"},
      {{arrow::duration(TimeUnit::SECOND), arrow::duration(TimeUnit::MICRO)},
       arrow::duration(TimeUnit::MICRO),
       OK,
       ""},
      {{arrow::null(), arrow::utf8()}, arrow::utf8(), OK, ""},
      {{arrow::utf8(), arrow::null()}, arrow::utf8(), OK, ""},
      {{arrow::null(), arrow::null()}, arrow::null(), OK, ""},
      {{arrow::utf8(), arrow::large_utf8()}, arrow::large_utf8(), OK, ""},
      {{arrow::utf8(), arrow::int64()}, nullptr, NI, "can not concatenate string and int64"},
      {{arrow::boolean(), arrow::int8()}, nullptr, NI, "can not concatenate bool and int8"},
      {{dict, dict},
       nullptr,
       INV,
       "can not concatenate dictionary<values=string, indices=int32, ordered=0> and "
       "dictionary<values=string, indices=int32, ordered=0>"},
      // Same id, different parameters: not the same type.
      {{arrow::list(arrow::int8()), arrow::list(arrow::int64())},
       nullptr,
       NI,
       "can not concatenate list<item: int8> and list<item: int64>"},
      {{arrow::int8(), arrow::float32()}, arrow::float32(), OK, ""},
      {{arrow::int32(), arrow::float32()}, arrow::float64(), OK, ""},
      {{arrow::uint32(), arrow::float16()}, arrow::float64(), OK, ""},
      {{arrow::float16(), arrow::float32()}, arrow::float32(), OK, ""},
      {{arrow::float64(), arrow::int8()}, arrow::float64(), OK, ""},
      {{arrow::uint64(), arrow::int8()}, arrow::float64(), OK, ""},
      {{arrow::uint64(), arrow::uint8()}, arrow::uint64(), OK, ""},
      {{arrow::int8(), arrow::uint8()}, arrow::int16(), OK, ""},
      {{arrow::int32(), arrow::uint32()}, arrow::int64(), OK, ""},
      {{arrow::int64(), arrow::uint16()}, arrow::int64(), OK, ""},
      {{arrow::int16(), arrow::int8()}, arrow::int16(), OK, ""},
  };
  for (const auto& c : cases) {
    auto r = ReduceDataTypes(c.in);
    // The label reads the first type just when there is one, because the first case passes an
    // empty list.
    std::string label =
        std::to_string(c.in.size()) + (c.in.empty() ? "" : " " + c.in[0]->ToString());
    // A null `out` marks a case that must fail; then the status code and the full message text are
    // both compared, so rewording an error breaks this table.
    if (c.out) {
      ASSERT_TRUE(r.ok()) << label << " " << r.status().ToString();
      EXPECT_TRUE((*r)->Equals(*c.out)) << label << " -> " << (*r)->ToString();
    } else {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.status().code(), c.code) << label;
      EXPECT_EQ(r.status().message(), c.message) << label;
    }
  }
}

// --------------------------------------------------------------------------
// Makers
// --------------------------------------------------------------------------
TEST(MakersTest, ArraysAndWrapAround) {
  // The arguments are length, start and step. Values wrap in the element type: 120, 125, then 130
  // - 256 = -126. The sum must therefore be formed without signed overflow, which is undefined in
  // C++.
  ZELK_ASSIGN(a, MakeArrayOfRange<int8_t>(3, 120, 5));
  EXPECT_TRUE(a->Equals(*A(arrow::int8(), "[120, 125, -126]")));
  // The start is two below 2^64, so the third value wraps to 0.
  ZELK_ASSIGN(b, MakeArrayIota<uint64_t>(3, 18446744073709551614ull));
  EXPECT_TRUE(b->Equals(*A(arrow::uint64(), "[18446744073709551614, 18446744073709551615, 0]")));
  ZELK_ASSIGN(c, MakeArrayIota<int64_t>(0, 5));
  EXPECT_EQ(c->length(), 0);
  EXPECT_TRUE(c->type()->Equals(arrow::int64()));
  ZELK_ASSIGN(d, MakeArrayOfRange<int64_t>(4, 10, -2));
  EXPECT_TRUE(d->Equals(*A(arrow::int64(), "[10, 8, 6, 4]")));
  EXPECT_EQ(d->null_count(), 0);
  // An array without nulls carries no validity buffer at all, instead of one full of set bits.
  EXPECT_EQ(d->data()->buffers[0], nullptr);
}

TEST(MakersTest, BoolArray) {
  // The second argument lists the null positions. Position 1 is given twice and must still count
  // as one null.
  ZELK_ASSIGN(a, MakeArray<bool>({true, false, true}, {1, 1}));
  EXPECT_TRUE(a->Equals(*A(arrow::boolean(), "[true, null, true]")));
  EXPECT_EQ(a->data()->buffers[0]->size(), 1);
  EXPECT_EQ(a->data()->buffers[1]->size(), 1);
  // The mask keeps the three bits that belong to the array, as nothing is said about the other
  // five. The value bit under the null stays 0, as it was passed.
  EXPECT_EQ(a->data()->buffers[1]->data()[0] & 0x7, 0b101);
  ZELK_ASSIGN(e, MakeArray<bool>({}, {}));
  EXPECT_EQ(e->length(), 0);
  // Position 3 does not exist in an array of one value. It is refused, since clearing its validity
  // bit would touch a bit outside the array.
  EXPECT_TRUE(MakeArray<bool>({true}, {3}).status().IsIndexError());
}

TEST(MakersTest, ChunkedByLength) {
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  // In parallel the rows are cut by the pool capacity, rounded up: 10 rows over 4 workers gives 3
  // per chunk, so 3, 3, 3, 1.
  ZELK_ASSIGN(a, MakeChunkedArrayIota(10, 5, true));
  EXPECT_EQ(ChunkLengths(a), (std::vector<int64_t>{3, 3, 3, 1}));
  EXPECT_TRUE(a->Equals(*C(arrow::int64(), {"[5,6,7,8,9,10,11,12,13,14]"})));
  // The number of chunks equals the capacity even when there are fewer rows: 2 rows give 1, 1, 0,
  // 0. Callers may meet empty chunks at the end.
  ZELK_ASSIGN(b, MakeChunkedArrayIota(2, 0, true));
  EXPECT_EQ(ChunkLengths(b), (std::vector<int64_t>{1, 1, 0, 0}));
  // Without parallel there is one chunk whatever the capacity, and that holds for zero rows too,
  // so the result always has a chunk.
  ZELK_ASSIGN(c, MakeChunkedArrayIota(10, 5, false));
  EXPECT_EQ(ChunkLengths(c), (std::vector<int64_t>{10}));
  ZELK_ASSIGN(d, MakeChunkedArrayIota(0, 5, true));
  EXPECT_EQ(ChunkLengths(d), (std::vector<int64_t>{0, 0, 0, 0}));
  ZELK_ASSIGN(e, MakeChunkedArrayIota(0, 5, false));
  EXPECT_EQ(ChunkLengths(e), (std::vector<int64_t>{0}));
  ZELK_ASSIGN(f, MakeChunkedArrayOfRange(4, 10, -2, true));
  EXPECT_EQ(f->num_chunks(), 4);
  EXPECT_TRUE(f->Equals(*C(arrow::int64(), {"[10, 8, 6, 4]"})));
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(3).ok());
  // Each chunk continues the range from its own first row. The second chunk starts at row 3, so
  // its first value is 1 + 3 * 3 = 10.
  ZELK_ASSIGN(g, MakeChunkedArrayOfRange(7, 1, 3, true));
  EXPECT_EQ(ChunkLengths(g), (std::vector<int64_t>{3, 3, 1}));
  EXPECT_TRUE(g->Equals(*C(arrow::int64(), {"[1,4,7,10,13,16,19]"})));
}

TEST(MakersTest, ChunkedByTemplate) {
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(3).ok());
  // The template lends its chunk lengths alone; its utf8 type and its values play no part in the
  // results.
  auto templ = C(arrow::utf8(), {R"(["a","b"])", "[]", R"(["c","d","e"])"});
  for (bool parallel : {false, true}) {
    // The count runs on over the empty middle chunk, so the third chunk starts at 2, the number of
    // rows before it.
    ZELK_ASSIGN(iota, MakeChunkedArrayIota(templ, 0, parallel));
    EXPECT_EQ(ChunkLengths(iota), (std::vector<int64_t>{2, 0, 3}));
    EXPECT_TRUE(iota->Equals(*C(arrow::int64(), {"[0,1,2,3,4]"})));
    ZELK_ASSIGN(nulls, MakeChunkedArrayOfNull(templ, arrow::float64(), parallel));
    EXPECT_EQ(ChunkLengths(nulls), (std::vector<int64_t>{2, 0, 3}));
    EXPECT_EQ(nulls->null_count(), 5);
    EXPECT_TRUE(nulls->type()->Equals(arrow::float64()));
    ZELK_ASSIGN(rep, MakeChunkedArrayFromScalar(arrow::Int32Scalar(7), templ, parallel));
    EXPECT_TRUE(rep->Equals(*C(arrow::int32(), {"[7,7]", "[]", "[7,7,7]"})));
  }
  auto empty_templ = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int8());
  // A template of no chunks gives no chunks for the null maker, unlike the two makers below, so
  // the type has to be carried by the chunked array itself.
  ZELK_ASSIGN(en, MakeChunkedArrayOfNull(empty_templ, arrow::utf8(), true));
  EXPECT_EQ(en->num_chunks(), 0);
  EXPECT_TRUE(en->type()->Equals(arrow::utf8()));
  // A template of no chunks gives one empty chunk of the values' type.
  ZELK_ASSIGN(ei, MakeChunkedArrayIota(empty_templ, 0, true));
  EXPECT_EQ(ei->length(), 0);
  EXPECT_TRUE(ei->type()->Equals(arrow::int64()));
  ZELK_ASSIGN(es, MakeChunkedArrayFromScalar(arrow::Int32Scalar(1), empty_templ, false));
  EXPECT_EQ(es->length(), 0);
  EXPECT_TRUE(es->type()->Equals(arrow::int32()));
}

TEST(MakersTest, OneChunk) {
  // Without a type the nulls get Arrow's own null type, and the result is a single chunk.
  ZELK_ASSIGN(n, MakeChunkedArrayOfNull(3, nullptr));
  EXPECT_EQ(n->num_chunks(), 1);
  EXPECT_TRUE(n->type()->Equals(arrow::null()));
  EXPECT_EQ(n->null_count(), 3);
  ZELK_ASSIGN(s, MakeChunkedArrayFromScalar(arrow::StringScalar("x"), 2));
  EXPECT_TRUE(s->Equals(*C(arrow::utf8(), {R"(["x","x"])"})));
}

// --------------------------------------------------------------------------
// Slicing and rechunking
// --------------------------------------------------------------------------
TEST(SliceChunkedArrayTest, Cases) {
  auto col = C(arrow::int64(), {"[0,1,2]", "[3,4,5,6]"});
  // Rows 3 to 6 are exactly the second chunk. It is passed on as the same object, which spares a
  // new array for a chunk that is taken whole.
  auto s1 = SliceChunkedArray(col, 3, 4);
  ASSERT_EQ(s1->num_chunks(), 1);
  EXPECT_EQ(s1->chunk(0), col->chunk(1));  // the chunk object itself
  // The range starts in the last row of the first chunk and ends two rows into the second, so it
  // gives two pieces of 1 and 2 rows, not one joined chunk.
  auto s2 = SliceChunkedArray(col, 2, 3);
  EXPECT_EQ(ChunkLengths(s2), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(s2->Equals(*C(arrow::int64(), {"[2,3,4]"})));
  // An empty range gives one empty chunk, not zero chunks, whether the length is 0 or the offset
  // is at the end (row 7 of 7).
  for (auto [off, len] : std::vector<std::pair<int64_t, int64_t>>{{2, 0}, {7, 0}, {7, 5}}) {
    auto s = SliceChunkedArray(col, off, len);
    EXPECT_EQ(ChunkLengths(s), (std::vector<int64_t>{0})) << off << " " << len;
  }
  // The length is cut to what is left: 5 + 100 passes the end at 7, so 2 rows remain.
  auto s3 = SliceChunkedArray(col, 5, 100);
  EXPECT_TRUE(s3->Equals(*C(arrow::int64(), {"[5,6]"})));
  auto none = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  // With no chunk in the input there is nothing to take an empty slice from, so this is the one
  // case here that returns zero chunks.
  EXPECT_EQ(SliceChunkedArray(none, 0, 3)->num_chunks(), 0);
  // Out-of-range arguments are clamped, never read out of bounds.
  EXPECT_EQ(SliceChunkedArray(col, 100, 3)->length(), 0);
  // A negative offset is moved to 0 and the length is kept, so three rows come back and not the
  // single row that -2 + 3 would leave.
  EXPECT_EQ(SliceChunkedArray(col, -2, 3)->length(), 3);
}

TEST(RechunkTest, CommonBoundaries) {
  auto a = C(arrow::int64(), {"[0,1,2,3,4,5]", "[6,7,8,9]"});
  auto b = C(arrow::utf8(), {R"(["a","b","c","d","e"])", R"(["f","g","h","i","j"])"});
  // The new borders are the union of both columns' borders: 6 from the first, 5 from the second,
  // and the end at 10. That gives lengths 5, 1, 4 for both, so chunk i of one column matches chunk
  // i of the other row by row.
  ZELK_ASSIGN(r, internal::RechunkChunkedArraysConsistently({a, b}, 0, false, true));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(ChunkLengths(r[0]), (std::vector<int64_t>{5, 1, 4}));
  EXPECT_EQ(ChunkLengths(r[1]), (std::vector<int64_t>{5, 1, 4}));
  EXPECT_TRUE(r[0]->Equals(*a));
  EXPECT_TRUE(r[1]->Equals(*b));
  // Single column without minimum: the same object.
  ZELK_ASSIGN(same, internal::RechunkChunkedArraysConsistently({a}, 0, false, false));
  EXPECT_EQ(same[0], a);
  auto ten = C(arrow::int64(), {"[0,1,2,3,4,5,6,7,8,9]"});
  // The second argument is the least number of chunks. The chunk size is rounded down, 10 / 4 = 2,
  // which gives five chunks, one more than asked for.
  ZELK_ASSIGN(r4, internal::RechunkChunkedArraysConsistently({ten}, 4, false, false));
  EXPECT_EQ(ChunkLengths(r4[0]), (std::vector<int64_t>{2, 2, 2, 2, 2}));
  auto three = C(arrow::int64(), {"[0,1,2]"});
  // With fewer rows than chunks the size cannot go below 1, so three chunks of one row are
  // followed by an empty one to reach the minimum of 4.
  ZELK_ASSIGN(r3, internal::RechunkChunkedArraysConsistently({three}, 4, false, false));
  EXPECT_EQ(ChunkLengths(r3[0]), (std::vector<int64_t>{1, 1, 1, 0}));
  auto five = C(arrow::int64(), {"[0,1,2,3,4]"});
  auto six = C(arrow::int64(), {"[0,1,2,3,4,5]"});
  // Common borders make no sense for 5 and 6 rows, so the group is refused instead of being cut to
  // the shorter column.
  auto bad = internal::RechunkChunkedArraysConsistently({five, six}, 0, false, false);
  EXPECT_TRUE(bad.status().IsNotImplemented());
  EXPECT_EQ(bad.status().message(), "All ChunkedArrays in groups must have the same length.");
}

TEST(RechunkTest, EmptyGroups) {
  auto dtype = arrow::dictionary(arrow::int8(), arrow::utf8());
  // The chunk has no rows but its dictionary has one entry. This is what lets the checks below see
  // whether the dictionary survives.
  auto dict_chunk = *arrow::DictionaryArray::FromArrays(dtype, A(arrow::int8(), "[]"),
                                                        A(arrow::utf8(), R"(["x"])"));
  auto dcol = std::make_shared<ChunkedArray>(arrow::ArrayVector{dict_chunk, dict_chunk}, dtype);
  auto dnone = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, dtype);
  auto icol = C(arrow::int64(), {"[]", "[]"});
  // The three columns start with 2, 0 and 2 empty chunks. Code that walks them side by side needs
  // equal counts, so each is brought to one empty chunk.
  ZELK_ASSIGN(r, internal::RechunkChunkedArraysConsistently({dcol, dnone, icol}, 0, false, false));
  for (const auto& c : r) EXPECT_EQ(ChunkLengths(c), (std::vector<int64_t>{0}));
  // An empty column keeps the dictionary of a chunk it already had; the column without chunks has
  // none to keep and gets an empty dictionary.
  EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(*r[0]->chunk(0)).dictionary()->length(), 1);
  EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(*r[1]->chunk(0)).dictionary()->length(), 0);
  // The minimum number of chunks is honoured for zero rows as well, with empty chunks.
  ZELK_ASSIGN(r3, internal::RechunkChunkedArraysConsistently({dcol, icol}, 3, false, false));
  for (const auto& c : r3) {
    ASSERT_EQ(ChunkLengths(c), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(c->chunk(0), c->chunk(2));  // one and the same empty array
    EXPECT_TRUE(c->ValidateFull().ok());
  }
}

TEST(RechunkTest, AlignmentAndDuplicates) {
  // A misaligned int32 slice: the buffer starts 4 bytes into an allocation.
  auto base = A(arrow::int32(), "[1,2,3,4,5]");
  // Copy duplicates the ArrayData record but not its buffers, so swapping a buffer below leaves
  // `base` as it was.
  auto data = base->data()->Copy();
  // Skipping 4 bytes drops the value 1 and the remaining 16 bytes hold 2, 3, 4, 5, so the length
  // must become 4 to match. Arrow's pool aligns to 64 bytes, hence this start address cannot be a
  // multiple of 64.
  data->buffers[1] = std::make_shared<arrow::Buffer>(base->data()->buffers[1], 4, 16);
  data->length = 4;
  auto mis = arrow::MakeArray(data);
  auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{mis});
  auto strs = C(arrow::utf8(), {R"(["a","b","c","d"])"});
  // The third argument asks for aligned data. The misaligned chunk has to be copied to a new
  // buffer with the same values.
  ZELK_ASSIGN(r, internal::RechunkChunkedArraysConsistently({col, strs}, 0, true, true));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r[0]->chunk(0)->data()->buffers[1]->data()) % 64, 0u);
  EXPECT_TRUE(r[0]->Equals(*C(arrow::int32(), {"[2,3,4,5]"})));
  // A chunk that needs neither cutting nor realigning is passed through as the same object,
  // without a copy.
  EXPECT_EQ(r[1]->chunk(0), strs->chunk(0));

  std::vector<uint64_t> pos;
  // `pos` gets one entry per input column, the place of that column in the reduced list. The third
  // column is the first one again, so its entry is 0.
  auto d = internal::RemoveDuplicatedChunkedArrays({col, strs, col}, pos);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(pos, (std::vector<uint64_t>{0, 1, 0}));
  // ReduplicateChunkedArrays undoes the step from the same `pos`; the comparison is by pointer, so
  // the repeated column is shared and not rebuilt.
  auto back = internal::ReduplicateChunkedArrays(d, pos);
  EXPECT_EQ(back, (std::vector<std::shared_ptr<ChunkedArray>>{col, strs, col}));
}

// --------------------------------------------------------------------------
// Casting and null filling
// --------------------------------------------------------------------------
TEST(CastTest, UnchangedAndReinterpreted) {
  auto i64 = C(arrow::int64(), {"[-1, 0, 5]", "[7]"});
  // When the type already matches, the input object itself is returned, so callers must not assume
  // that a cast gives them a fresh column.
  ZELK_ASSIGN(same, CastTo(Datum(i64), arrow::int64(), true, true));
  EXPECT_EQ(same.chunked_array(), i64);
  auto str = C(arrow::utf8(), {R"(["a"])"});
  ZELK_ASSIGN(same_s, CastTo(Datum(str), arrow::utf8(), true, false));
  EXPECT_EQ(same_s.chunked_array(), str);
  auto dur = C(arrow::duration(arrow::TimeUnit::SECOND), {"[1, 2, null]"});
  ZELK_ASSIGN(same_d, CastTo(Datum(dur), arrow::duration(arrow::TimeUnit::SECOND), true, true));
  EXPECT_EQ(same_d.chunked_array(), dur);
  // A unit change converts.
  ZELK_ASSIGN(ms, CastTo(Datum(dur), arrow::duration(arrow::TimeUnit::MILLI), true, true));
  EXPECT_TRUE(ms.chunked_array()->Equals(
      *C(arrow::duration(arrow::TimeUnit::MILLI), {"[1000, 2000, null]"})));
  // A chunked int64 column is relabelled as uint64 even by a safe cast: -1 becomes
  // 18446744073709551615 without an error, and the value buffer is shared. A plain array or a
  // scalar is checked instead; ScalarFollowsSafeFlag expects the same cast to be refused.
  for (bool safe : {true, false}) {
    ZELK_ASSIGN(u, CastTo(Datum(i64), arrow::uint64(), safe, true));
    EXPECT_TRUE(
        u.chunked_array()->Equals(*C(arrow::uint64(), {"[18446744073709551615, 0, 5, 7]"})));
    EXPECT_EQ(u.chunked_array()->chunk(0)->data()->buffers[1], i64->chunk(0)->data()->buffers[1]);
  }
  // An int64 column becomes a timestamp column with the same numbers, now read as counts of the
  // target unit.
  ZELK_ASSIGN(ts, CastTo(Datum(i64), arrow::timestamp(arrow::TimeUnit::NANO), true, false));
  EXPECT_TRUE(
      ts.chunked_array()->Equals(*C(arrow::timestamp(arrow::TimeUnit::NANO), {"[-1, 0, 5, 7]"})));
  // The widths differ here, so the bytes cannot be reused and the values are converted one by one.
  auto i32 = C(arrow::int32(), {"[1, 2]"});
  ZELK_ASSIGN(w, CastTo(Datum(i32), arrow::int64(), true, true));
  EXPECT_TRUE(w.chunked_array()->Equals(*C(arrow::int64(), {"[1, 2]"})));
}

TEST(CastTest, ToBooleanAndErrors) {
  // The lambda returns nothing, which lets ASSERT_TRUE leave it early; the checks after a failed
  // call still run.
  auto check = [](std::shared_ptr<ChunkedArray> in, const std::string& expected) {
    auto r = CastTo(Datum(in), arrow::boolean(), true, true);
    ASSERT_TRUE(r.ok()) << in->type()->ToString() << " " << r.status().ToString();
    // The result may be one array or a chunked array depending on the road taken, so both are
    // brought to one form before the comparison.
    auto out = r->is_array() ? std::make_shared<ChunkedArray>(r->make_array()) : r->chunked_array();
    EXPECT_TRUE(out->Equals(*C(arrow::boolean(), {expected})))
        << in->type()->ToString() << " " << out->ToString();
  };
  // Text is true when it is not empty, so nothing is parsed: "ab" is true and does not fail. Nulls
  // stay null and do not turn into false.
  check(C(arrow::utf8(), {R"(["", "ab", null])"}), "[false, true, null]");
  check(C(arrow::large_utf8(), {R"(["", "ab", null])"}), "[false, true, null]");
  // Lists follow the same rule by their length: [] is false and [1] is true.
  check(C(arrow::list(arrow::int32()), {"[[], [1], null]"}), "[false, true, null]");
  // Timestamps and durations go by their stored count, where 0 is false whatever the unit.
  check(C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[0, 5, null]"}), "[false, true, null]");
  check(C(arrow::duration(arrow::TimeUnit::MILLI), {"[3, 0]"}), "[true, false]");
  auto dtype = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Dictionary rows are judged by the string their code refers to: code 0 is "" and so false, code
  // 1 is "x" and so true.
  auto dchunk = *arrow::DictionaryArray::FromArrays(dtype, A(arrow::int32(), "[0, 1, null, 1]"),
                                                    A(arrow::utf8(), R"(["", "x"])"));
  check(std::make_shared<ChunkedArray>(arrow::ArrayVector{dchunk}), "[false, true, null, true]");

  auto letters = C(arrow::utf8(), {R"(["1", "abc"])"});
  auto bad = CastTo(Datum(letters), arrow::int64(), true, true);
  ASSERT_TRUE(bad.status().IsInvalid());
  // rfind with start 0 can match at the very beginning alone, so this tests for a prefix. The next
  // check wants the offending text in the message as well.
  EXPECT_EQ(bad.status().message().rfind("ValueError: ", 0), 0u) << bad.status().message();
  EXPECT_NE(bad.status().message().find("abc"), std::string::npos);
  // A column and a scalar are both tried, because the refusal must come before the two kinds are
  // handled apart.
  for (Datum d : {Datum(letters), Datum(std::make_shared<arrow::Int64Scalar>(1))}) {
    auto r = CastTo(d, dtype, true, true);
    EXPECT_TRUE(r.status().IsNotImplemented());
    EXPECT_EQ(r.status().message(),
              "zelk::CastTo does not support cast for dictionaries. Use zelk::DictionaryEncode "
              "instead.");
  }
  ZELK_ASSIGN(sc,
              CastTo(Datum(std::make_shared<arrow::Int64Scalar>(3)), arrow::float64(), true, true));
  // A scalar input gives a scalar back, not an array of one row.
  EXPECT_TRUE(sc.scalar()->Equals(arrow::DoubleScalar(3.0)));
}

// A safe cast of a scalar gives what the cast of a one-row array gives: the
// same value, or the same failure. An unsafe one does not fail on a lossy
// value (only on one that does not convert at all).
TEST(CastTest, ScalarFollowsSafeFlag) {
  struct Case {
    std::shared_ptr<arrow::DataType> from;
    std::string value;  // one-row array text
    std::shared_ptr<arrow::DataType> to;
    bool refused;        // by a safe cast
    std::string unsafe;  // the unsafe result, one-row array text, or "refused"
  };
  const auto ts_ns = arrow::timestamp(arrow::TimeUnit::NANO);
  const auto ts_s = arrow::timestamp(arrow::TimeUnit::SECOND);
  // An unsafe integer cast keeps the low bits: 300 - 256 = 44, -129 + 256 = 127, -5 + 256 = 251.
  // From float the fraction is dropped, 3.5 to 3, and 1500000000 ns becomes 1 s. 9007199254740993
  // is 2^53 + 1, which a double cannot hold, so it rounds to 9007199254740992. "1x" is no number
  // and fails in both modes.
  const std::vector<Case> cases = {
      {arrow::int64(), "[300]", arrow::int8(), true, "[44]"},
      {arrow::int64(), "[-129]", arrow::int8(), true, "[127]"},
      {arrow::int64(), "[127]", arrow::int8(), false, "[127]"},
      {arrow::int64(), "[-1]", arrow::uint64(), true, "[18446744073709551615]"},
      {arrow::uint64(), "[18446744073709551615]", arrow::int64(), true, "[-1]"},
      {arrow::int32(), "[-5]", arrow::uint8(), true, "[251]"},
      {arrow::float64(), "[3.5]", arrow::int64(), true, "[3]"},
      {arrow::float64(), "[-3.0]", arrow::int32(), false, "[-3]"},
      {arrow::float64(), "[1e10]", arrow::int32(), true, ""},
      {arrow::int64(), "[9007199254740993]", arrow::float64(), true, "[9007199254740992]"},
      {arrow::int64(), "[null]", arrow::int8(), false, "[null]"},
      {ts_ns, "[2000000000]", ts_s, false, "[2]"},
      {ts_ns, "[1500000000]", ts_s, true, "[1]"},
      {arrow::utf8(), R"(["12"])", arrow::int64(), false, "[12]"},
      {arrow::utf8(), R"(["1x"])", arrow::int64(), true, "refused"},
      {arrow::int64(), "[7]", arrow::utf8(), false, R"(["7"])"},
  };
  for (const auto& c : cases) {
    const std::string what = c.from->ToString() + " " + c.value + " -> " + c.to->ToString();
    auto array = A(c.from, c.value);
    // The scalar is taken out of the array, so both casts start from the same value and any
    // difference comes from the cast.
    ZELK_ASSIGN(scalar, array->GetScalar(0));
    auto column = CastTo(Datum(array), c.to, true, true);
    auto safe = CastTo(Datum(scalar), c.to, true, true);
    EXPECT_EQ(!column.ok(), c.refused) << what;
    // The array cast is the reference for the scalar. ASSERT stops here on a mismatch, as the
    // branches below read the value of both results.
    ASSERT_EQ(safe.ok(), column.ok()) << what << ": " << safe.status().ToString();
    if (safe.ok()) {
      ASSERT_TRUE(safe->is_scalar()) << what;
      ZELK_ASSIGN(expected, column->make_array()->GetScalar(0));
      EXPECT_TRUE(safe->scalar()->Equals(*expected)) << what << ": " << safe->scalar()->ToString();
    } else {
      // On failure the code and the text must match too, so a user sees one message for a column
      // and for a scalar.
      EXPECT_EQ(safe.status().ToString(), column.status().ToString()) << what;
    }
    auto unsafe = CastTo(Datum(scalar), c.to, false, true);
    if (c.unsafe == "refused") {
      EXPECT_FALSE(unsafe.ok()) << what;
      // Nothing can be read from a failed result, so the value checks below are skipped.
      continue;
    }
    ASSERT_TRUE(unsafe.ok()) << what << ": " << unsafe.status().ToString();
    ASSERT_TRUE(unsafe->is_scalar()) << what;
    // A case without an expected text requires success but leaves the value open. C++ defines no
    // result for a float such as 1e10 that does not fit the integer type.
    if (!c.unsafe.empty()) {
      ZELK_ASSIGN(expected, A(c.to, c.unsafe)->GetScalar(0));
      EXPECT_TRUE(unsafe->scalar()->Equals(*expected))
          << what << ": " << unsafe->scalar()->ToString();
    }
  }
  // Safe options given in full: a scalar cast checks what they ask for.
  auto options = arrow::compute::CastOptions::Safe(arrow::int8());
  // Just the overflow check is lifted: 300 wraps to 44. The check for lost fractions stays on, so
  // 0.5 is still refused under the same options.
  options.allow_int_overflow = true;
  ZELK_ASSIGN(wrapped, CastTo(Datum(std::make_shared<arrow::Int64Scalar>(300)), &options, true));
  EXPECT_TRUE(wrapped.scalar()->Equals(arrow::Int8Scalar(44)));
  EXPECT_FALSE(CastTo(Datum(std::make_shared<arrow::DoubleScalar>(0.5)), &options, true).ok());
}

TEST(CastTest, ReinterpretAndVector) {
  auto i64 = C(arrow::int64(), {"[1]"});
  // Reinterpreting keeps the bytes, so it needs equal widths: 64 bits cannot be read as 32. The
  // two calls after it fail earlier, because utf8 has no fixed width on either side.
  auto r1 = ReinterpretCastTo(i64, arrow::int32(), false);
  EXPECT_EQ(r1.status().message(), "Bit width of input and output types do not match.");
  auto r2 = ReinterpretCastTo(C(arrow::utf8(), {"[]"}), arrow::int32(), false);
  EXPECT_EQ(r2.status().message(), "Input type is not fixed bit width.");
  auto r3 = ReinterpretCastTo(i64, arrow::utf8(), false);
  EXPECT_EQ(r3.status().message(), "Output type is not fixed bit width.");
  auto none = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  // Without chunks there is nothing to relabel, yet the result must still report the new type.
  ZELK_ASSIGN(r4, ReinterpretCastTo(none, arrow::uint64(), true));
  EXPECT_EQ(r4->num_chunks(), 0);
  EXPECT_TRUE(r4->type()->Equals(arrow::uint64()));
  // Sliced chunk with nulls keeps offset and validity.
  auto sliced = std::make_shared<ChunkedArray>(A(arrow::int64(), "[1, null, -3, 4]")->Slice(1, 2));
  // The slice holds rows 1 and 2 of its buffers, null and -3. As unsigned, -3 is 2^64 - 3 =
  // 18446744073709551613, and the null must stay on the first row.
  ZELK_ASSIGN(r5, ReinterpretCastTo(sliced, arrow::uint64(), true));
  EXPECT_TRUE(r5->Equals(*C(arrow::uint64(), {"[null, 18446744073709551613]"})));

  // The columns may come in with different types; each is converted on its own to the one target
  // type, in the order given.
  ZELK_ASSIGN(v, CastChunkedArrayVector({C(arrow::int32(), {"[1]"}), C(arrow::int8(), {"[2]"})},
                                        arrow::float64()));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[1]->Equals(*C(arrow::float64(), {"[2]"})));
  // One column that cannot be converted fails the whole call, so no partly converted vector is
  // returned.
  EXPECT_FALSE(CastChunkedArrayVector({C(arrow::utf8(), {R"(["x"])"})}, arrow::int64()).ok());
}

TEST(FillNullTest, TypeRules) {
  auto str_fill = Datum(std::make_shared<arrow::StringScalar>("z"));
  auto int_fill = Datum(std::make_shared<arrow::Int64Scalar>(0));
  auto all_null = C(arrow::int64(), {"[null, null]", "[null]"});
  // A numeric column without a single value does not hold on to its type: it takes the type of the
  // fill, so int64 becomes utf8 here. The chunk lengths 2 and 1 are kept.
  ZELK_ASSIGN(a, FillNull(Datum(all_null), str_fill, true));
  EXPECT_TRUE(a.chunked_array()->Equals(*C(arrow::utf8(), {R"(["z","z"])", R"(["z"])"})));
  EXPECT_EQ(ChunkLengths(a.chunked_array()), (std::vector<int64_t>{2, 1}));
  // One real value is enough to fix the column's type, and the same string fill is then an error.
  auto some = C(arrow::int64(), {"[1, null]"});
  auto b = FillNull(Datum(some), str_fill, false);
  EXPECT_EQ(b.status().message(),
            "TypeError: filling missing values of a numeric column with a non-numeric scalar "
            "value (z) is not supported!");
  auto strs = C(arrow::utf8(), {R"(["a", null])"});
  auto c = FillNull(Datum(strs), int_fill, false);
  EXPECT_EQ(c.status().message(),
            "TypeError: filling missing values of a String column with a non-string scalar "
            "value (0) is not supported!");
  // The exception for all-null columns does not extend to utf8: an integer fill is refused even
  // though no string would be lost.
  auto d = FillNull(Datum(C(arrow::utf8(), {"[null]"})), int_fill, false);
  EXPECT_TRUE(d.status().IsInvalid());
  auto floats = C(arrow::float64(), {"[1.5, null]", "[null]"});
  // The nulls in both chunks are filled, including the second chunk that consists of a null alone.
  ZELK_ASSIGN(e, FillNull(Datum(floats), Datum(std::make_shared<arrow::DoubleScalar>(0)), true));
  EXPECT_TRUE(e.chunked_array()->Equals(*C(arrow::float64(), {"[1.5, 0, 0]"})));
  auto full = C(arrow::int64(), {"[1, 2]"});
  // With no null to fill, the same column object comes back instead of a copy.
  ZELK_ASSIGN(f, FillNull(Datum(full), int_fill, true));
  EXPECT_EQ(f.chunked_array(), full);
  auto null_scalar = Datum(arrow::MakeNullScalar(arrow::int64()));
  // A null scalar is replaced by the fill scalar itself, so the result has the fill's type,
  // string, and not int64.
  ZELK_ASSIGN(g, FillNull(null_scalar, str_fill, true));
  EXPECT_EQ(g.scalar(), str_fill.scalar());
  // A column of Arrow's null type has no value type of its own and takes the one of the fill.
  ZELK_ASSIGN(h, FillNull(Datum(C(arrow::null(), {"[null, null]"})), int_fill, true));
  EXPECT_TRUE(h.chunked_array()->Equals(*C(arrow::int64(), {"[0, 0]"})));
}

// --------------------------------------------------------------------------
// Dictionary type correction
// --------------------------------------------------------------------------
TEST(CorrectDictTypeTest, OrderedFlag) {
  // The two types differ in the ordered flag alone, which is enough for Arrow to treat them as
  // unequal.
  auto unordered = arrow::dictionary(arrow::int8(), arrow::utf8(), false);
  auto ordered = arrow::dictionary(arrow::int8(), arrow::utf8(), true);
  auto c0 = *arrow::DictionaryArray::FromArrays(unordered, A(arrow::int8(), "[0, 1]"),
                                                A(arrow::utf8(), R"(["a","b"])"));
  auto c1 = *arrow::DictionaryArray::FromArrays(unordered, A(arrow::int8(), "[1, 0]"),
                                                A(arrow::utf8(), R"(["c","d"])"));
  // The column claims the ordered type while its chunks carry the unordered one. The constructor
  // does not compare them, so such a column can exist, and this mismatch is what CorrectDictType
  // removes.
  auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{c0, c1}, ordered);
  auto plain = C(arrow::int64(), {"[1]"});
  auto no_chunks = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, ordered);
  for (bool parallel : {false, true}) {
    ZELK_ASSIGN(r, CorrectDictType({plain, no_chunks, col}, parallel));
    // A column that is no dictionary and one that has no chunks are returned as the same objects,
    // each at its own place in the result.
    EXPECT_EQ(r[0], plain);
    EXPECT_EQ(r[1], no_chunks);
    ASSERT_NE(r[2], col);
    ASSERT_TRUE(r[2]->ValidateFull().ok());
    EXPECT_TRUE(r[2]->type()->Equals(ordered));
    for (const auto& ch : r[2]->chunks()) {
      EXPECT_TRUE(ch->type()->Equals(ordered));
      // Both chunks end up with the first chunk's dictionary. The codes 1, 0 of the second chunk
      // meant "d", "c" and now mean "b", "a", so the chunks must already share one dictionary if
      // the values are to survive.
      EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*ch).dictionary()->Equals(
          *A(arrow::utf8(), R"(["a","b"])")));
    }
    // The codes are not copied, just wrapped in a new array of the corrected type.
    EXPECT_EQ(r[2]->chunk(1)->data()->buffers[1], c1->data()->buffers[1]);
  }
  // First chunk already agrees: unchanged, even if a later chunk differs.
  auto c2 = *arrow::DictionaryArray::FromArrays(ordered, A(arrow::int8(), "[0]"),
                                                A(arrow::utf8(), R"(["a"])"));
  auto mixed = std::make_shared<ChunkedArray>(arrow::ArrayVector{c2, c0}, ordered);
  ZELK_ASSIGN(m, CorrectDictType({mixed}, false));
  // The first chunk alone decides whether there is anything to do, so the unordered second chunk
  // is left as it is.
  EXPECT_EQ(m[0], mixed);
  // Broken precondition: a clear error.
  auto c3 =
      *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                          A(arrow::int32(), "[0]"), A(arrow::utf8(), R"(["a"])"));
  // The later chunk has int32 codes where the column type says int8. Relabelling would read its
  // bytes at the wrong width, so the call must fail instead.
  auto broken = std::make_shared<ChunkedArray>(arrow::ArrayVector{c0, c3}, ordered);
  EXPECT_TRUE(CorrectDictType({broken}, true).status().IsInvalid());
}

// Every id of a set reaches the callable with its own C type; any other id
// reaches the fallback.
TEST(TypeDispatchTest, ChoosesTheCTypeOrFallsBack) {
  const auto name = [](::arrow::Type::type id) {
    // The generic lambda is compiled once per type in the set and gets a tag whose type stands for
    // the C type; DispatchedType turns the tag back into it. The return type is spelled out so
    // that the lambda and the fallback agree.
    return DispatchByType(
        id, kNumeric,
        [](auto tag) -> std::string {
          using T = DispatchedType<decltype(tag)>;
          // Floating point has to be tested first, because is_signed is true for float and double
          // as well and would label them "i".
          return std::string(std::is_floating_point_v<T> ? "f"
                             : std::is_signed_v<T>       ? "i"
                                                         : "u") +
                 std::to_string(sizeof(T) * 8);
        },
        []() -> std::string { return "other"; });
  };
  const std::vector<std::pair<::arrow::Type::type, std::string>> cases = {
      {::arrow::Type::INT8, "i8"},        {::arrow::Type::INT16, "i16"},
      {::arrow::Type::INT32, "i32"},      {::arrow::Type::INT64, "i64"},
      {::arrow::Type::UINT8, "u8"},       {::arrow::Type::UINT16, "u16"},
      {::arrow::Type::UINT32, "u32"},     {::arrow::Type::UINT64, "u64"},
      {::arrow::Type::FLOAT, "f32"},      {::arrow::Type::DOUBLE, "f64"},
      {::arrow::Type::STRING, "other"},   {::arrow::Type::BOOL, "other"},
      {::arrow::Type::TIMESTAMP, "other"}};
  // Timestamps reach the fallback although they are stored as int64: the choice goes by the type
  // id, not by the storage.
  for (const auto& [id, expected] : cases) EXPECT_EQ(name(id), expected) << id;
  // A narrower set leaves the rest to the fallback.
  EXPECT_EQ(DispatchByType(
                ::arrow::Type::INT8, kFastNumeric, [](auto) { return 1; }, [] { return 0; }),
            0);
  // The same set still sends its own member to the callable, so the 0 above comes from the
  // narrower set and not from a fallback that takes everything.
  EXPECT_EQ(DispatchByType(
                ::arrow::Type::FLOAT, kFastNumeric, [](auto) { return 1; }, [] { return 0; }),
            1);
}

}  // namespace
}  // namespace zelk
