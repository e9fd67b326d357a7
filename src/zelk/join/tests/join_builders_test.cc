// Output column builders: chunking protocol, randomized scripts against
// Arrow's take of the same rows, type refusals, and the string/list
// regressions (empty strings, lists of many empty strings, non-nullable list
// children, oversized strings).
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/join/builders/builders.h"
#include "zelk/join/tests/join_random.h"
#include "zelk/join/tests/join_test_util.h"

namespace zelk::jointest {
namespace {

using join::ArrayVector;
using join::ChunkedIndex;
using join::ColumnBuilder;

// The lengths keep chunk order, so a test can check where the boundaries fall and not just the
// total.
std::vector<int64_t> Lengths(const ArrayVector& chunks) {
  std::vector<int64_t> out;
  for (const auto& c : chunks) out.push_back(c->length());
  return out;
}

// Turns the run-time flag into the template argument, so one loop can drive both variants. A
// function that returns a value cannot use ASSERT, so a failed creation is reported here first and
// the dereference of the failed result then ends the run.
std::shared_ptr<ColumnBuilder> Make(bool exact, const std::shared_ptr<ChunkedArray>& col,
                                    int64_t capacity, bool mayAppendNull) {
  auto r = exact ? join::makeColumnBuilder<true>(col, capacity, mayAppendNull)
                 : join::makeColumnBuilder<false>(col, capacity, mayAppendNull);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

// ValidateFull walks the data as well as the layout, offsets and nested children included, so a
// test that later compares nothing but lengths or texts still catches a malformed chunk.
ArrayVector FinishOk(ColumnBuilder& b) {
  auto r = b.Finish();
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  for (const auto& c : *r) EXPECT_TRUE(c->ValidateFull().ok()) << c->ValidateFull().ToString();
  return *r;
}

// The table fixes the growth rule: a new chunk starts once the last is full and has twice its
// room. With capacity 3, ten appends give 3, then 6, then the 1 left over; seven give 3 and 4, as
// the second chunk ends part full. Exactly three appends leave no empty chunk behind, zero appends
// give one empty chunk, and capacity 0 starts at 1 and goes on with 2.
TEST(JoinBuilders, BoundedChunksGrowAndNeverEndEmpty) {
  auto col = C(arrow::int64(), {"[10, 20, 30]"});
  // (capacity, appends) -> chunk lengths
  struct Row {
    int64_t capacity;
    int appends;
    std::vector<int64_t> chunks;
  };
  for (const Row& row : std::vector<Row>{{3, 0, {0}},
                                         {3, 3, {3}},
                                         {3, 6, {3, 3}},
                                         {3, 7, {3, 4}},
                                         {3, 10, {3, 6, 1}},
                                         {0, 3, {1, 2}}}) {
    auto b = Make(false, col, row.capacity, false);
    ASSERT_TRUE(b->Init().ok());
    for (int i = 0; i < row.appends; ++i)
      ASSERT_TRUE(b->Append(ChunkedIndex{0, uint32_t(i % 3)}).ok());
    EXPECT_EQ(Lengths(FinishOk(*b)), row.chunks) << row.capacity << " " << row.appends;
  }
  // A run fills the chunk and goes on in the next one; n = 0 appends nothing.
  auto b = Make(false, col, 4, false);
  ASSERT_TRUE(b->Init().ok());
  // Six rows against room for four: the second run puts one row in the first chunk and two in the
  // next. The zero-length run between them must leave no trace in the texts.
  ASSERT_TRUE(b->Append(ChunkedIndex{0, 1}, 3).ok());
  ASSERT_TRUE(b->Append(ChunkedIndex{0, 2}, 0).ok());
  ASSERT_TRUE(b->Append(ChunkedIndex{0, 2}, 3).ok());
  auto out = FinishOk(*b);
  EXPECT_EQ(Lengths(out), (std::vector<int64_t>{4, 2}));
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(out)}),
            (std::vector<std::string>{"20|", "20|", "20|", "30|", "30|", "30|"}));
  // Exact size: one chunk whatever the capacity.
  auto e = Make(true, col, 10, false);
  ASSERT_TRUE(e->Init().ok());
  // Seven appends against a stated size of 10 give a chunk of length 7, so in exact mode the
  // capacity is an upper limit on the rows and does not pad the result.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(e->Append(ChunkedIndex{0, 0}).ok());
  EXPECT_EQ(Lengths(FinishOk(*e)), (std::vector<int64_t>{7}));
}

TEST(JoinBuilders, RawBitsNullSlotsOffsetsAndTypes) {
  // NaN payloads and -0.0 pass bit for bit; a null slot is +0.0.
  const double nan1 = std::nan("1");
  // Buffer::Wrap does not copy, so the vector has to outlive each array that reads it.
  static const std::vector<double> keep = {nan1, -0.0, 2.5, 9.0};
  auto buf = arrow::Buffer::Wrap(keep);
  // Arrow reads validity bits from the lowest up: 1011 marks rows 0, 1 and 3 valid and row 2 null.
  // The buffer borrows this local byte, which therefore has to stay in scope while the column is
  // used.
  uint8_t validity = 0b1011;  // row 2 null
  auto vbuf = arrow::Buffer::Wrap(&validity, 1);
  auto dbl = std::make_shared<arrow::DoubleArray>(4, buf, vbuf, 1);
  auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{dbl});
  auto b = Make(true, col, 4, false);
  ASSERT_TRUE(b->Init().ok());
  for (uint32_t r : {0u, 1u, 2u, 3u}) ASSERT_TRUE(b->Append(ChunkedIndex{0, r}).ok());
  auto out = FinishOk(*b);
  ASSERT_EQ(out.size(), 1u);
  const auto& d = static_cast<const arrow::DoubleArray&>(*out[0]);
  // Compared as integers, because as doubles NaN differs from itself and -0.0 equals 0.0, so
  // neither case would be tested.
  uint64_t bits[4];
  std::memcpy(bits, d.raw_values(), sizeof(bits));
  uint64_t expect[4];
  // The source holds 2.5 under the null at row 2, while the output must hold 0.0 there: the hidden
  // value is not carried over.
  const double e[4] = {nan1, -0.0, 0.0, 9.0};
  std::memcpy(expect, e, sizeof(expect));
  EXPECT_EQ(std::vector<uint64_t>(bits, bits + 4), std::vector<uint64_t>(expect, expect + 4));
  EXPECT_EQ(d.null_count(), 1);
  EXPECT_TRUE(d.IsNull(2));

  // A sliced chunk (offset 5) is read from its offset, values and validity.
  auto base = A(arrow::int32(), "[0, 1, 2, 3, 4, 5, null, 7, 8]");
  // The slice reads 5, null, 7, 8, so rows 3, 1, 0 give 8, null, 5. A builder that ignored the
  // offset would give 3, 1, 0, and one that ignored it for validity alone would lose the null.
  auto sliced = std::make_shared<ChunkedArray>(arrow::ArrayVector{base->Slice(5, 4)});
  auto s = Make(true, sliced, 4, false);
  ASSERT_TRUE(s->Init().ok());
  for (uint32_t r : {3u, 1u, 0u}) ASSERT_TRUE(s->Append(ChunkedIndex{0, r}).ok());
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(FinishOk(*s))}),
            (std::vector<std::string>{"8|", "null|", "5|"}));

  // Output chunks carry the source type object (time zone included); a
  // null-free column keeps no validity buffer unless nulls may be appended.
  auto tsType = arrow::timestamp(arrow::TimeUnit::MILLI, "Europe/Paris");
  auto ts = C(tsType, {"[1, 2]", "[3]"});
  for (bool mayAppendNull : {false, true}) {
    auto t = Make(false, ts, 2, mayAppendNull);
    ASSERT_TRUE(t->Init().ok());
    ASSERT_TRUE(t->Append(ChunkedIndex{1, 0}).ok());
    if (mayAppendNull) {
      ASSERT_TRUE(t->AppendNull().ok());
    }
    auto chunks = FinishOk(*t);
    // Pointers are compared, which is stricter than Equals: the output must share the source's
    // type object and not hold a rebuilt copy.
    EXPECT_EQ(chunks[0]->type().get(), tsType.get());
    // Buffer 0 is the validity bitmap. It is expected exactly when nulls may be appended, as the
    // source column has none.
    EXPECT_EQ(chunks[0]->data()->buffers[0] != nullptr, mayAppendNull);
  }
}

TEST(JoinBuilders, PushedChunksComeFirstAndAreShared) {
  for (const auto& type :
       {arrow::int16(), arrow::utf8(), arrow::list(arrow::int32()), arrow::list(arrow::utf8())}) {
    // The last branch serves the list of strings by elimination, so a further type in the loop
    // needs a branch of its own here.
    std::string j0 =
        type->id() == arrow::Type::INT16    ? "[1, 2]"
        : type->id() == arrow::Type::STRING ? R"(["a", "b"])"
        : type->id() == arrow::Type::LIST &&
                static_cast<const arrow::ListType&>(*type).value_type()->id() == arrow::Type::INT32
            ? "[[1], [2, 3]]"
            : R"([["x"], []])";
    // Both chunks have equal content but are separate objects, so the pointer checks below can
    // tell a swapped or copied chunk from the right one.
    auto col = C(type, {j0, j0});
    // Only pushes: exactly the source chunks.
    auto b = Make(true, col, 4, false);
    ASSERT_TRUE(b->PushChunkAsIs(0).ok());
    ASSERT_TRUE(b->PushChunkAsIs(1).ok());
    auto out = FinishOk(*b);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].get(), col->chunk(0).get());
    EXPECT_EQ(out[1].get(), col->chunk(1).get());
    // Pushes, then Init and rows: the pushed chunk first.
    auto c = Make(true, col, 4, false);
    // The push comes before Init here, as it does in the other tests that mix pushed chunks with
    // appended rows.
    ASSERT_TRUE(c->PushChunkAsIs(0).ok());
    ASSERT_TRUE(c->Init().ok());
    ASSERT_TRUE(c->Append(ChunkedIndex{1, 1}).ok());
    out = FinishOk(*c);
    ASSERT_EQ(out.size(), 2u) << type->ToString();
    EXPECT_EQ(out[0].get(), col->chunk(0).get());
    EXPECT_EQ(out[1]->length(), 1);
    // Nothing at all: one empty chunk of the source type, with or without Init.
    for (bool init : {false, true}) {
      auto e = Make(false, col, 4, false);
      if (init) {
        ASSERT_TRUE(e->Init().ok());
      }
      out = FinishOk(*e);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0]->length(), 0);
      EXPECT_TRUE(out[0]->type()->Equals(*type));
    }
  }
}

TEST(JoinBuilders, UnsupportedTypesAreRefusedWithNoBuilderLeft) {
  for (const auto& type :
       {arrow::boolean(), arrow::uint32(), arrow::float16(), arrow::binary(),
        arrow::dictionary(arrow::int32(), arrow::utf8()), arrow::large_list(arrow::int64()),
        arrow::list(arrow::boolean()), arrow::list(arrow::large_utf8())}) {
    // The column has a type and no chunks, so the refusal has to come from the type alone, before
    // any data is looked at.
    auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, type);
    auto r = join::makeColumnBuilder<true>(col, 1, false);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.status().IsNotImplemented());
    // For a list the message names the whole list type, not just the element type that caused the
    // refusal.
    EXPECT_EQ(r.status().message(), "makeColumnBuilder: " + type->ToString());
  }
  // The third of five columns fails: the builders of the first two are gone.
  auto good = C(arrow::int32(), {"[1]"});
  auto bad = C(arrow::boolean(), {"[true]"});
  // The braced list passed below makes temporary copies of the pointer, but they are gone when
  // that statement ends. A count still higher afterwards would mean that something kept a
  // reference to the column.
  const long before = good.use_count();
  auto r = join::makeColumnBuilders<false>({good, good, bad, good, good}, 4, false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(good.use_count(), before);
  // Empty sets.
  auto empty = join::makeColumnBuilders<true>({}, 4, false, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(join::finishBuilders(*empty)->empty());
}

// ---------------------------------------------------------------------------
// Randomized scripts: the output equals Arrow's take of the same positions.
// ---------------------------------------------------------------------------

std::shared_ptr<arrow::Array> RandomValues(std::mt19937_64& rng,
                                           const std::shared_ptr<arrow::DataType>& type,
                                           int64_t n) {
  std::unique_ptr<arrow::ArrayBuilder> b = arrow::MakeBuilder(type).ValueOrDie();
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> len(0, 6);
  // A std::function and not auto, because the lambda calls itself for list children and needs a
  // name with a known type.
  std::function<void(arrow::ArrayBuilder*, const arrow::DataType&, bool)> append;
  append = [&](arrow::ArrayBuilder* ab, const arrow::DataType& t, bool nullable) {
    // Top-level values may always be null, while list children follow their field's flag. A null
    // in a non-nullable child would make the source itself invalid.
    if (nullable && u(rng) < 0.15) {
      EXPECT_TRUE(ab->AppendNull().ok());
      return;
    }
    // The range is -500 to 499. The 8-bit case keeps the low byte, so 300 becomes 44.
    const int64_t v = static_cast<int64_t>(u(rng) * 1000) - 500;
    arrow::Status st;
    switch (t.id()) {
      case arrow::Type::INT8:
        st = static_cast<arrow::Int8Builder*>(ab)->Append(int8_t(v));
        break;
      case arrow::Type::INT16:
        st = static_cast<arrow::Int16Builder*>(ab)->Append(int16_t(v));
        break;
      case arrow::Type::INT32:
        st = static_cast<arrow::Int32Builder*>(ab)->Append(int32_t(v));
        break;
      case arrow::Type::INT64:
        st = static_cast<arrow::Int64Builder*>(ab)->Append(v * 1000003);
        break;
      case arrow::Type::FLOAT:
        st = static_cast<arrow::FloatBuilder*>(ab)->Append(float(v) / 7);
        break;
      case arrow::Type::DOUBLE:
        // Multiples of five become -0.0, which brings negative zero into the random data along
        // with ordinary fractions.
        st = static_cast<arrow::DoubleBuilder*>(ab)->Append(v % 5 == 0 ? -0.0 : double(v) / 3);
        break;
      case arrow::Type::DATE32:
        st = static_cast<arrow::Date32Builder*>(ab)->Append(int32_t(v));
        break;
      case arrow::Type::DATE64:
        // A date64 counts milliseconds but must fall on a whole day, so v is taken as a number of
        // days: 3 gives 259200000. Full validation would reject other values.
        st = static_cast<arrow::Date64Builder*>(ab)->Append(v * 86400000);
        break;
      case arrow::Type::TIMESTAMP:
        st = static_cast<arrow::TimestampBuilder*>(ab)->Append(v);
        break;
      case arrow::Type::STRING:
        // Lengths run from 0 to 6, so empty strings are common. Masking with 7 keeps the letter
        // between a and h for negative v too: -1 gives 7, hence h.
        st = static_cast<arrow::StringBuilder*>(ab)->Append(
            std::string(static_cast<size_t>(len(rng)), char('a' + (v & 7))));
        break;
      case arrow::Type::LARGE_STRING:
        st = static_cast<arrow::LargeStringBuilder*>(ab)->Append(
            std::string(static_cast<size_t>(len(rng)), 'z'));
        break;
      case arrow::Type::LIST: {
        auto* lb = static_cast<arrow::ListBuilder*>(ab);
        // Append opens the list slot, and the child values added next belong to it until the
        // following slot is opened. Zero children leave an empty list, which is distinct from a
        // null one.
        st = lb->Append();
        const auto& lt = static_cast<const arrow::ListType&>(t);
        for (int k = len(rng); k > 0; --k)
          append(lb->value_builder(), *lt.value_type(), lt.value_field()->nullable());
        break;
      }
      default:
        ADD_FAILURE() << t.ToString();
    }
    EXPECT_TRUE(st.ok()) << st.ToString();
  };
  for (int64_t i = 0; i < n; ++i) append(b.get(), *type, true);
  std::shared_ptr<arrow::Array> a;
  EXPECT_TRUE(b->Finish(&a).ok());
  return a;
}

TEST(JoinBuilders, RandomScriptsEqualTake) {
  const std::vector<std::shared_ptr<arrow::DataType>> types = {
      arrow::int8(),
      arrow::int16(),
      arrow::int32(),
      arrow::int64(),
      arrow::float32(),
      arrow::float64(),
      arrow::date32(),
      arrow::date64(),
      arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
      arrow::utf8(),
      arrow::large_utf8(),
      arrow::list(arrow::int32()),
      arrow::list(arrow::float64()),
      arrow::list(arrow::timestamp(arrow::TimeUnit::SECOND, "Asia/Tokyo")),
      arrow::list(arrow::utf8()),
      arrow::list(arrow::field("item", arrow::utf8(), false)),
      arrow::list(arrow::field("element", arrow::int64(), false))};
  // The fixed seed makes failures repeatable. One generator runs through the types and trials in
  // turn, so a change to the type list or to the number of draws alters the later cases as well.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> op(0, 6);
  for (const auto& type : types) {
    for (int trial = 0; trial < 12; ++trial) {
      const int64_t n = 1 + static_cast<int64_t>(rng() % 60);
      auto values = RandomValues(rng, type, n + 3);
      // Some columns without nulls (AllValid variants).
      if (trial % 3 == 0) values = arrow::compute::DropNull(values).ValueOrDie().make_array();
      auto col = RandomChunks(rng, values->Slice(3 % values->length()), 3);
      // The row picker below needs at least one row; with none its range would be 0 to -1.
      if (col->length() == 0) continue;
      std::vector<std::pair<int, int64_t>> where;  // global row -> (chunk, row)
      for (int c = 0; c < col->num_chunks(); ++c) {
        for (int64_t r = 0; r < col->chunk(c)->length(); ++r) where.emplace_back(c, r);
      }
      // The moduli differ so that the settings mix over twelve trials. Trial 0 is exact with
      // appended nulls on a null-free source, trial 6 is exact with a pushed chunk and no appended
      // nulls, and trial 11 is chunked with a pushed chunk.
      const bool exact = trial % 2 == 0;
      const bool mayAppendNull = trial % 4 < 2;
      const bool push = trial % 5 == 1;
      // Script: global row numbers, -1 for AppendNull.
      std::vector<int64_t> rows;
      // Calls are recorded and not run at once, because an exact builder needs the total row count
      // before it is made. Each step must add to rows just what its call will append, or the
      // comparison at the end fails.
      std::vector<std::function<arrow::Status(ColumnBuilder&)>> calls;
      std::uniform_int_distribution<int64_t> pick(0, col->length() - 1);
      const int steps = 1 + static_cast<int>(rng() % 40);
      for (int s = 0; s < steps; ++s) {
        const int o = op(rng);
        if (o <= 1) {
          int64_t g = pick(rng);
          rows.push_back(g);
          auto [c, r] = where[g];
          // The captures are initialized by name because C++17 does not let a lambda capture
          // structured bindings directly.
          calls.push_back(
              [c = c, r = r](ColumnBuilder& b) { return b.Append(ChunkedIndex{c, uint32_t(r)}); });
        } else if (o == 2) {
          int64_t g = pick(rng);
          // Zero to four repeats; zero adds no row to the script but still makes the call.
          const int64_t k = static_cast<int64_t>(rng() % 5);
          for (int64_t i = 0; i < k; ++i) rows.push_back(g);
          auto [c, r] = where[g];
          calls.push_back([c = c, r = r, k](ColumnBuilder& b) {
            return b.Append(ChunkedIndex{c, uint32_t(r)}, k);
          });
        } else if (o == 3 && mayAppendNull) {
          rows.push_back(-1);
          calls.push_back([](ColumnBuilder& b) { return b.AppendNull(); });
        } else if (o == 4 && mayAppendNull) {
          const int64_t k = static_cast<int64_t>(rng() % 4);
          for (int64_t i = 0; i < k; ++i) rows.push_back(-1);
          calls.push_back([k](ColumnBuilder& b) { return b.AppendNulls(k); });
        } else {
          // Takes operations 5 and 6, and also 3 and 4 when nulls may not be appended. The run
          // holds 0 to 8 entries, so an empty batch is tried too.
          std::vector<ChunkedIndex> run;
          const bool marks = mayAppendNull && o == 6;
          for (int64_t i = static_cast<int64_t>(rng() % 9); i > 0; --i) {
            if (marks && rng() % 3 == 0) {
              rows.push_back(-1);
              // A null entry is marked by its chunk number, and the plain batch call never gets
              // one: marks is set just for operation 6 with nulls allowed.
              run.push_back(ChunkedIndex{join::kNullChunk, 0});
              continue;
            }
            int64_t g = pick(rng);
            rows.push_back(g);
            run.push_back(ChunkedIndex{where[g].first, uint32_t(where[g].second)});
          }
          // The run is captured by value, since the local vector is gone by the time the call is
          // replayed.
          calls.push_back([run, marks](ColumnBuilder& b) {
            return marks ? b.AppendIndicesOrNull(run.data(), int64_t(run.size()))
                         : b.AppendIndices(run.data(), int64_t(run.size()));
          });
        }
      }
      // Exact mode gets the script's precise row count, which can be 0. The chunked mode starts
      // with 1 to 5 rows, so that longer scripts cross several chunk boundaries.
      const int64_t capacity = exact ? int64_t(rows.size()) : 1 + int64_t(rng() % 5);
      auto b = Make(exact, col, capacity, mayAppendNull);
      if (push) {
        ASSERT_TRUE(b->PushChunkAsIs(0).ok());
      }
      ASSERT_TRUE(b->Init().ok());
      for (auto& call : calls) ASSERT_TRUE(call(*b).ok());
      auto out = FinishOk(*b);
      for (const auto& chunk : out) {
        EXPECT_TRUE(chunk->type()->Equals(*type))
            << chunk->type()->ToString() << " vs " << type->ToString();
      }
      ChunkedArrays expected = TakeRows({col}, rows);
      // Pushed rows are not part of the script, so the source chunk is put in front of the
      // expected rows by hand.
      if (push) {
        arrow::ArrayVector chunks = {col->chunk(0)};
        for (const auto& c : expected[0]->chunks()) chunks.push_back(c);
        expected[0] = std::make_shared<ChunkedArray>(chunks, type);
      }
      // Built and pushed chunks form one column of one type.
      auto merged = ChunkedArray::Make(out);
      ASSERT_TRUE(merged.ok()) << merged.status().ToString();
      // Row texts are compared because the two sides may be split into chunks differently.
      EXPECT_EQ(RowTexts(expected), RowTexts({*merged}))
          << type->ToString() << " trial " << trial << " exact " << exact;
    }
  }
}

TEST(JoinBuilders, StringAndListRoomNeverOverflows) {
  // 2,000,000 empty strings: rows bound the chunk, not bytes.
  {
    arrow::StringBuilder sb;
    ASSERT_TRUE(sb.AppendEmptyValue().ok());
    std::shared_ptr<arrow::Array> one;
    ASSERT_TRUE(sb.Finish(&one).ok());
    auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{one});
    for (bool exact : {true, false}) {
      // The exact size is 2000 batches of 1000 plus the final run of 1000, or 2001000 rows. The
      // chunked builder starts at 1000 and has to grow to the same total.
      auto b = Make(exact, col, exact ? 2001000 : 1000, false);
      ASSERT_TRUE(b->Init().ok());
      std::vector<ChunkedIndex> run(1000, ChunkedIndex{0, 0});
      for (int i = 0; i < 2000; ++i) ASSERT_TRUE(b->AppendIndices(run.data(), 1000).ok());
      ASSERT_TRUE(b->Append(ChunkedIndex{0, 0}, 1000).ok());
      int64_t total = 0;
      for (const auto& c : FinishOk(*b)) total += c->length();
      EXPECT_EQ(total, 2001000);
    }
  }
  // A list of 100 empty strings in a column whose strings are all empty, and
  // a non-nullable child field: built chunks keep the source type and merge
  // with pushed chunks.
  {
    auto type = arrow::list(arrow::field("item", arrow::utf8(), false));
    std::string hundred = "[";
    for (int i = 0; i < 100; ++i) hundred += std::string(i ? "," : "") + "\"\"";
    hundred += "]";
    // Chunk 0 holds the list of 100 empty strings and an empty list; chunk 1 holds a list with one
    // empty string.
    auto col = C(type, {"[" + hundred + ", []]", "[[\"\"]]"});
    for (bool exact : {true, false}) {
      // The exact size of 50 exceeds the 24 rows appended below, so here too it serves as a limit.
      auto b = Make(exact, col, exact ? 50 : 2, true);
      // The second source chunk is pushed and the first is read by row, so pushing need not start
      // at chunk 0.
      ASSERT_TRUE(b->PushChunkAsIs(1).ok());
      ASSERT_TRUE(b->Init().ok());
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(b->Append(ChunkedIndex{0, 0}).ok());
      ASSERT_TRUE(b->AppendNull().ok());
      ASSERT_TRUE(b->Append(ChunkedIndex{0, 1}, 3).ok());
      auto out = FinishOk(*b);
      for (const auto& c : out) EXPECT_TRUE(c->type()->Equals(*type)) << c->type()->ToString();
      auto merged = ChunkedArray::Make(out);
      ASSERT_TRUE(merged.ok()) << merged.status().ToString();
      // One pushed row, 20 copies of the long list, one null and three empty lists make 25.
      EXPECT_EQ((*merged)->length(), 1 + 20 + 1 + 3);
    }
  }
  // A string far longer than the column's average gets a chunk of its own
  // size; nothing is refused.
  {
    // At 3145728 bytes beside 100 strings of two bytes, the average is about 31 KB per row. Room
    // for eight average rows is then about 250 KB, far less than this one string.
    std::string longText(3 << 20, 'q');
    arrow::StringBuilder sb;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sb.Append("ab").ok());
    ASSERT_TRUE(sb.Append(longText).ok());
    std::shared_ptr<arrow::Array> a;
    ASSERT_TRUE(sb.Finish(&a).ok());
    auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{a});
    for (bool exact : {true, false}) {
      auto b = Make(exact, col, 8, false);
      ASSERT_TRUE(b->Init().ok());
      // Row 100 is the long string. It comes three times with short rows before, between and
      // after, so the builder must make room in the middle of a column and then go on with short
      // values.
      std::vector<int64_t> rows = {0, 100, 1, 100, 2, 3, 100, 4};
      for (int64_t r : rows) ASSERT_TRUE(b->Append(ChunkedIndex{0, uint32_t(r)}).ok());
      auto out = FinishOk(*b);
      // Only the content is checked, as the chunk boundaries depend on how room for the long
      // strings is found.
      EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(out)}), RowTexts(TakeRows({col}, rows)));
    }
  }
}

}  // namespace
}  // namespace zelk::jointest
