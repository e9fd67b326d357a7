// The dispatcher against Arrow's serial answers: element-wise functions over
// chunk layouts and pool sizes, refusals, unknown names, if_else specials.
#include <functional>

#include "zelk/compute/function.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace zelk_test {
namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// Each call goes once through zelk::CallFunction and once through ArrowSerial, and the two
// outcomes must agree in values or in error. The data is a fixed function of row number and salt,
// so a case can be rebuilt exactly for another chunk layout or pool size. Cases supplies functions
// with their argument makers, and the differential test runs them over the layouts and pool sizes.
// Later tests pin down the slice lengths, the shapes handed on to Arrow, error messages, if_else
// with nulls and dictionaries, and the counting of true mask entries. The last one calls the
// dispatcher from inside the thread pool it uses.
bool IsNull(int64_t i) { return i % 11 == 3; }
// Values lie in -500..499 for a nonnegative row and salt. As 7919 and 1000 share no factor, 1000
// consecutive rows give 1000 different values. With salt 0 the first rows are -500, 419 and 338,
// which the "is_in" case looks up.
int64_t Val(int64_t i, int salt) { return ((i + salt) * 7919) % 1000 - 500; }

// The salt moves the nulls along with the values: salt 0 has them at rows 3, 14, 25, salt 5 at
// rows 9, 20, 31. Two columns of different salt thus have nulls in different rows.
std::shared_ptr<arrow::Array> Ints(int64_t n, int salt, bool nulls = true) {
  arrow::Int64Builder b;
  for (int64_t i = 0; i < n; ++i) {
    if (nulls && IsNull(i + salt)) {
      EXPECT_TRUE(b.AppendNull().ok());
    } else {
      EXPECT_TRUE(b.Append(Val(i, salt)).ok());
    }
  }
  return b.Finish().ValueOrDie();
}

// Quarters between -125 and 124.75 are exact in binary, so no rounding enters through the input.
std::shared_ptr<arrow::Array> Doubles(int64_t n) {
  arrow::DoubleBuilder b;
  for (int64_t i = 0; i < n; ++i) {
    if (IsNull(i)) {
      EXPECT_TRUE(b.AppendNull().ok());
    } else {
      EXPECT_TRUE(b.Append(Val(i, 1) * 0.25).ok());
    }
  }
  return b.Finish().ValueOrDie();
}

// With `digits` the texts are decimal integers, which the cast to int64 needs in order to succeed.
// Otherwise they cycle through six words, among them an empty one and one with a two-byte letter.
std::shared_ptr<arrow::Array> Strings(int64_t n, int salt, bool digits = false) {
  arrow::StringBuilder b;
  static const char* words[] = {"alpha", "Beta", "gamma ray", "", "dElTa", "épsilon"};
  for (int64_t i = 0; i < n; ++i) {
    if (IsNull(i + salt)) {
      EXPECT_TRUE(b.AppendNull().ok());
    } else if (digits) {
      EXPECT_TRUE(b.Append(std::to_string(Val(i, salt))).ok());
    } else {
      EXPECT_TRUE(b.Append(words[(i + salt) % 6]).ok());
    }
  }
  return b.Finish().ValueOrDie();
}

// A condition with regions: all true; false with nulls (no true); all false;
// mixed with nulls. Slices falling inside one region exercise the short cuts.
std::shared_ptr<arrow::Array> Condition(int64_t n) {
  // For n = 37 the regions start at rows 0, 9, 18 and 27. Rows 10 and 15 are null in the second;
  // in the last, rows 28 and 35 are null and rows 27, 30, 33 and 36 are true.
  arrow::BooleanBuilder b;
  for (int64_t i = 0; i < n; ++i) {
    bool ok = true;
    if (i < n / 4) {
      ok = b.Append(true).ok();
    } else if (i < n / 2) {
      ok = (i % 5 == 0) ? b.AppendNull().ok() : b.Append(false).ok();
    } else if (i < 3 * n / 4) {
      ok = b.Append(false).ok();
    } else {
      ok = (i % 7 == 0) ? b.AppendNull().ok() : b.Append(i % 3 == 0).ok();
    }
    EXPECT_TRUE(ok);
  }
  return b.Finish().ValueOrDie();
}

// The lengths add up to n, and `which` wraps modulo 3, so callers may pass a layout plus 1 or 2 to
// cut the arguments of one call differently. For n = 37 the layouts are {37}, {12, 0, 20, 5} and
// nine chunks of 4 followed by one of 1. The middle layout needs n - n / 3 to be at least 5, or a
// length turns negative.
std::vector<int64_t> Layout(int64_t n, int which) {
  switch (which % 3) {
    case 0:
      return {n};
    case 1: {
      int64_t a = n / 3;
      return {a, 0, n - a - 5, 5};
    }
    default: {
      std::vector<int64_t> out;
      // Short columns are cut every 4 rows; 70001 rows are cut into 70 chunks of 997 and one of
      // 211.
      int64_t step = n > 1000 ? 997 : 4;
      for (int64_t off = 0; off < n; off += step) out.push_back(std::min(step, n - off));
      return out;
    }
  }
}

// The arguments are built on demand from a length and a layout, so one entry serves every
// combination. `options` may stay null, and the test passes the raw pointer on while the case
// keeps ownership.
struct Case {
  std::string label;
  std::string function;
  std::function<std::vector<Datum>(int64_t n, int layout)> args;
  std::shared_ptr<cp::FunctionOptions> options;
};

Datum C(const std::shared_ptr<arrow::Array>& arr, int64_t n, int layout) {
  return Datum(Rechunk(arr, Layout(n, layout)));
}

// Arguments of one case mostly take layouts l, l + 1 and l + 2, so that their chunk borders fall
// at different rows and the dispatcher has to align them.
std::vector<Case> Cases() {
  auto dict = [](const std::shared_ptr<arrow::Array>& a) {
    return cp::DictionaryEncode(a).ValueOrDie().make_array();
  };
  return {
      {"add", "add",
       [](int64_t n, int l) {
         return std::vector<Datum>{C(Ints(n, 0), n, l), C(Ints(n, 5), n, l + 1)};
       }},
      {"multiply by scalar", "multiply",
       [](int64_t n, int l) { return std::vector<Datum>{C(Doubles(n), n, l), Datum(2.5)}; }},
      {"cast int64 to float64", "cast",
       [](int64_t n, int l) { return std::vector<Datum>{C(Ints(n, 0), n, l)}; },
       std::make_shared<cp::CastOptions>(cp::CastOptions::Safe(arrow::float64()))},
      {"cast string to int64", "cast",
       [](int64_t n, int l) { return std::vector<Datum>{C(Strings(n, 0, true), n, l)}; },
       std::make_shared<cp::CastOptions>(cp::CastOptions::Safe(arrow::int64()))},
      {"utf8_upper", "utf8_upper",
       [](int64_t n, int l) { return std::vector<Datum>{C(Strings(n, 2), n, l)}; }},
      {"is_in", "is_in", [](int64_t n, int l) { return std::vector<Datum>{C(Ints(n, 0), n, l)}; },
       std::make_shared<cp::SetLookupOptions>(Arr(arrow::int64(), "[-500, 419, 338, null]"))},
      {"coalesce", "coalesce",
       [](int64_t n, int l) {
         // Nulls of salt 0 are at rows 3, 14, 25 and those of salt 4 at rows 10, 21, 32, so a null
         // in one column always meets a value in the other.
         return std::vector<Datum>{C(Ints(n, 0), n, l), C(Ints(n, 4), n, l + 2),
                                   Datum(int64_t{42})};
       }},
      {"if_else numeric", "if_else",
       [](int64_t n, int l) {
         // The operands are cut differently from the condition, while the regions of the condition
         // depend on n alone.
         return std::vector<Datum>{C(Condition(n), n, l), C(Ints(n, 0), n, l + 1),
                                   C(Ints(n, 3), n, l + 2)};
       }},
      {"if_else numeric scalar operands", "if_else",
       [](int64_t n, int l) {
         return std::vector<Datum>{C(Condition(n), n, l), Datum(int64_t{1}), Datum(int64_t{2})};
       }},
      {"if_else string", "if_else",
       [](int64_t n, int l) {
         return std::vector<Datum>{C(Condition(n), n, l), C(Strings(n, 0), n, l + 1), Datum("x")};
       }},
      {"if_else null scalar then string", "if_else",
       [](int64_t n, int l) {
         return std::vector<Datum>{C(Condition(n), n, l),
                                   Datum(arrow::MakeNullScalar(arrow::utf8())),
                                   C(Strings(n, 1), n, l + 1)};
       }},
      {"if_else null scalar then large string", "if_else",
       [](int64_t n, int l) {
         auto large = cp::Cast(*Strings(n, 1), arrow::large_utf8()).ValueOrDie();
         return std::vector<Datum>{C(Condition(n), n, l),
                                   Datum(arrow::MakeNullScalar(arrow::large_utf8())),
                                   C(large, n, l + 2)};
       }},
      {"if_else dictionary", "if_else",
       [dict](int64_t n, int l) {
         // The two columns hold the same words but meet them in a different order, since salt 3
         // starts elsewhere in the cycle. Their dictionaries therefore differ, and equal indices
         // stand for different words. `dict` is captured by copy because the lambda outlives the
         // local in Cases.
         return std::vector<Datum>{C(Condition(n), n, l), C(dict(Strings(n, 0)), n, l + 1),
                                   C(dict(Strings(n, 3)), n, l + 2)};
       }},
      {"if_else condition all null", "if_else",
       [](int64_t n, int l) {
         // No row picks either operand, so the answer is null throughout even though both operands
         // hold values.
         auto cond = *arrow::MakeArrayOfNull(arrow::boolean(), n);
         return std::vector<Datum>{C(cond, n, l), C(Ints(n, 0), n, l), C(Ints(n, 1), n, l + 1)};
       }},
  };
}

TEST(DispatchDifferential, EqualsArrowSerialOverLayoutsAndPoolSizes) {
  for (int pool : {1, 3, 4, 16}) {
    PoolSize guard(pool);
    // The cases are built again for each pool size, after the guard has been set.
    for (const auto& c : Cases()) {
      for (int64_t n : {int64_t{37}, int64_t{70001}}) {
        for (int layout = 0; layout < 3; ++layout) {
          auto args = c.args(n, layout);
          std::string what = c.label + " pool=" + std::to_string(pool) + " n=" + std::to_string(n) +
                             " layout=" + std::to_string(layout);
          // Printed before the calls, so that after a crash or a hang the last line on stderr
          // names the combination that was running.
          if (getenv("ZELK_TEST_TRACE")) fprintf(stderr, "%s\n", what.c_str());
          auto expected = ArrowSerial(c.function, args, c.options.get(), /*flatten=*/true);
          ASSERT_TRUE(expected.ok()) << what << expected.status().ToString();
          auto actual = zelk::CallFunction(c.function, args, c.options.get());
          ASSERT_TRUE(actual.ok()) << what << actual.status().ToString();
          // The result has to be a chunked array even where the column came in as a single chunk.
          ASSERT_TRUE(actual->is_chunked_array()) << what;
          EXPECT_EQ(actual->length(), n) << what;
          ExpectSameValues(*expected, *actual, what);
          // Equal values do not show that the chunks agree on a dictionary, so each chunk's
          // dictionary is also compared with the first one. Code that reads indices across chunks
          // relies on that.
          if (actual->type()->id() == arrow::Type::DICTIONARY) {
            const auto& col = actual->chunked_array();
            const auto& d0 =
                static_cast<const arrow::DictionaryArray&>(*col->chunk(0)).dictionary();
            for (const auto& chunk : col->chunks()) {
              EXPECT_TRUE(chunk->type()->Equals(*col->type())) << what;
              EXPECT_TRUE(
                  static_cast<const arrow::DictionaryArray&>(*chunk).dictionary()->Equals(*d0))
                  << what;
            }
          }
        }
      }
    }
  }
}

TEST(DispatchSlices, OneChunkPerPoolThreadWithoutEmptyChunks) {
  auto col = Col(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"});
  {
    PoolSize guard(4);
    auto r = zelk::CallFunction("add", {Datum(col), Datum(int64_t{1})}, nullptr);
    ASSERT_TRUE(r.ok());
    // The slice length is the row count divided by the pool size, rounded up: 10 rows on 4 threads
    // give 3, and the last slice takes the remaining row.
    EXPECT_EQ(ChunkLengths(*r->chunked_array()), (std::vector<int64_t>{3, 3, 3, 1}));
  }
  {
    PoolSize guard(16);
    auto r = zelk::CallFunction("add", {Datum(col), Datum(int64_t{1})}, nullptr);
    ASSERT_TRUE(r.ok());
    // With more threads than rows the slice length is 1, which gives ten slices and not sixteen
    // with six of them empty.
    EXPECT_EQ(ChunkLengths(*r->chunked_array()), std::vector<int64_t>(10, 1));
  }
}

// Refused shapes run through Arrow: the outcome is Arrow's, success or failure.
TEST(DispatchRefusals, FallBackToArrow) {
  PoolSize guard(4);
  auto col5 = Col(arrow::int64(), {"[1, 2]", "[3, null, 5]"});
  auto col6 = Col(arrow::int64(), {"[1, 2, 3, 4, 5, 6]"});
  // The type has to be given here, as there is no chunk to take it from. This column has no chunks
  // at all, while `zero_len` has one chunk without rows; the two are separate cases.
  auto empty_chunks = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  auto zero_len = Col(arrow::int64(), {"[]"});
  struct Refusal {
    std::string label;
    std::vector<Datum> args;
  };
  std::vector<Refusal> refusals = {
      {"array argument", {Datum(Arr(arrow::int64(), "[1, 2, 3]")), Datum(int64_t{1})}},
      {"array beside chunked", {Datum(col5), Datum(Arr(arrow::int64(), "[1, 2, 3, 4, 5]"))}},
      {"lengths differ", {Datum(col5), Datum(col6)}},
      {"all scalars", {Datum(int64_t{2}), Datum(int64_t{3})}},
      {"no chunks", {Datum(empty_chunks), Datum(int64_t{1})}},
      {"length 0", {Datum(zero_len), Datum(int64_t{1})}},
  };
  for (const auto& r : refusals) {
    auto expected = ArrowSerial("add", r.args, nullptr);
    auto actual = zelk::CallFunction("add", r.args, nullptr);
    // Success must match before anything else is looked at, since a failed result holds no value
    // to compare.
    ASSERT_EQ(expected.ok(), actual.ok()) << r.label << " " << actual.status().ToString();
    if (!expected.ok()) {
      // Both the code and the text must be Arrow's, so a caller cannot tell from the error which
      // route the call took.
      EXPECT_EQ(expected.status().code(), actual.status().code()) << r.label;
      EXPECT_EQ(expected.status().message(), actual.status().message()) << r.label;
      continue;
    }
    // The kind is compared apart from the values: a scalar or a plain array must not come back as
    // a chunked array when Arrow would not return one.
    EXPECT_EQ(expected->kind(), actual->kind()) << r.label;
    ExpectSameValues(*expected, *actual, r.label);
  }

  // A hash aggregate is Arrow's to refuse.
  auto keys = Col(arrow::int64(), {"[1, 1]", "[2, 3, 3]"});
  // The keys match the column in length and in chunks, so the refusal comes from the kind of
  // function and not from the shapes.
  auto hash_expected = ArrowSerial("hash_sum", {Datum(col5), Datum(keys)}, nullptr);
  auto hash_actual = zelk::CallFunction("hash_sum", {Datum(col5), Datum(keys)}, nullptr);
  ASSERT_FALSE(hash_expected.ok());
  EXPECT_EQ(hash_actual.status().ToString(), hash_expected.status().ToString());

  // A vector function runs through Arrow.
  auto sorted = zelk::CallFunction("sort_indices", {Datum(col5)}, nullptr);
  ASSERT_TRUE(sorted.ok());
  ExpectSameValues(*ArrowSerial("sort_indices", {Datum(col5)}, nullptr), *sorted, "sort_indices");
}

TEST(DispatchNames, UnknownNameIsArrowsKeyError) {
  auto col = Col(arrow::int64(), {"[1, 2]"});
  auto expected = ArrowSerial("no_such_function", {Datum(col)}, nullptr);
  ASSERT_TRUE(expected.status().IsKeyError());
  cp::ExecContext serial(arrow::default_memory_pool());
  serial.set_use_threads(false);
  cp::ExecContext threaded(arrow::default_memory_pool());
  threaded.set_use_threads(true);
  // The cast gives the list a single element type; a bare nullptr beside ExecContext pointers
  // would not deduce. An absent context, a serial one and a threaded one must all end in the same
  // error.
  for (cp::ExecContext* ctx : {static_cast<cp::ExecContext*>(nullptr), &serial, &threaded}) {
    auto r = zelk::CallFunction("no_such_function", {Datum(col)}, nullptr, ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.status().IsKeyError());
    EXPECT_EQ(r.status().message(), expected.status().message());
  }
  // "kurt" is the library's own; Arrow's registry does not hold it.
  auto kurt = zelk::CallFunction("kurt", {Datum(Col(arrow::int64(), {"[1, 2, 3, 10]"}))}, nullptr);
  ASSERT_TRUE(kurt.ok());
  // "size" of an empty column is declined and Arrow does not know the name.
  auto size = zelk::CallFunction("size", {Datum(Col(arrow::int64(), {"[]"}))}, nullptr);
  // The key error is Arrow's: the name is passed on after the library's own function has turned
  // the column down.
  EXPECT_TRUE(size.status().IsKeyError());
  auto size5 = zelk::CallFunction(
      "size", {Datum(Col(arrow::int64(), {"[1, null]", "[3, null, 5]"}))}, nullptr);
  ASSERT_TRUE(size5.ok());
  // Five rows across two chunks, with the two nulls counted.
  EXPECT_TRUE(size5->scalar()->Equals(arrow::Int64Scalar(5)));
}

// Arrow pairs the chunks of differently chunked arguments of some kernels
// wrongly ("coalesce"); the dispatcher aligns them first, with threads or not.
TEST(DispatchLayouts, DifferentlyChunkedArgumentsAreAligned) {
  // One chunk of 37 rows meets ten short ones. Row 3 is null in `a` and must take row 3 of `b`,
  // which is 7 * 7919 % 1000 - 500 = -67; a wrong pairing of chunks would bring a value from
  // another row.
  const int64_t n = 37;
  auto a = Rechunk(Ints(n, 0), {n});
  auto b = Rechunk(Ints(n, 4), Layout(n, 2));
  auto expected = ArrowSerial("coalesce", {Datum(a), Datum(b)}, nullptr, /*flatten=*/true);
  ASSERT_TRUE(expected.ok());
  cp::ExecContext serial(arrow::default_memory_pool());
  serial.set_use_threads(false);
  for (cp::ExecContext* ctx : {static_cast<cp::ExecContext*>(nullptr), &serial}) {
    auto r = zelk::CallFunction("coalesce", {Datum(a), Datum(b)}, nullptr, ctx);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    ExpectSameValues(*expected, *r, "coalesce");
  }
}

// The condition picks from `a` in rows 0 and 3 and from `b` in rows 1 and 2, so each result chunk
// mixes both sources. The text "a" is in both dictionaries, at different positions, so indices
// cannot be carried over without being mapped.
TEST(DispatchIfElse, SerialContextStillUnifiesDictionaries) {
  auto cond = Col(arrow::boolean(), {"[true, false]", "[false, true]"});
  auto a = *cp::DictionaryEncode(Datum(Col(arrow::utf8(), {"[\"a\", \"b\"]", "[\"c\", \"d\"]"})));
  auto b = *cp::DictionaryEncode(Datum(Col(arrow::utf8(), {"[\"x\", \"y\"]", "[\"z\", \"a\"]"})));
  cp::ExecContext serial(arrow::default_memory_pool());
  serial.set_use_threads(false);
  auto r = zelk::CallFunction("if_else", {Datum(cond), a, b}, nullptr, &serial);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  const auto& col = r->chunked_array();
  ASSERT_EQ(col->num_chunks(), 2);
  auto d0 = static_cast<const arrow::DictionaryArray&>(*col->chunk(0)).dictionary();
  auto d1 = static_cast<const arrow::DictionaryArray&>(*col->chunk(1)).dictionary();
  // Decoded values alone would also match with one dictionary per chunk, hence this separate
  // check.
  EXPECT_TRUE(d0->Equals(*d1));
  EXPECT_TRUE(Flat(*r)->Equals(*Arr(arrow::utf8(), R"(["a", "y", "z", "d"])")));
}

// A slice whose condition has nulls and no true value must not take the
// else-value whole: Arrow's answer is null at the null conditions.
TEST(DispatchIfElse, NullConditionsAreNotShortCut) {
  // Six rows on two threads make slices of three rows, so the first slice sees the condition null,
  // false, null: no true value, yet not all false.
  PoolSize guard(2);
  auto cond = Col(arrow::boolean(), {"[null, false, null, false, true, true]"});
  auto then_v = Col(arrow::int64(), {"[1, 2, 3, 4, 5, 6]"});
  auto else_v = Col(arrow::int64(), {"[10, 20, 30, 40, 50, 60]"});
  auto r = zelk::CallFunction("if_else", {Datum(cond), Datum(then_v), Datum(else_v)}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(Flat(*r)->Equals(*Arr(arrow::int64(), "[null, 20, null, 40, 5, 6]")))
      << Flat(*r)->ToString();
}

TEST(MaskTrueCount, CountsValidTrueEntries) {
  EXPECT_EQ(
      zelk::GetMaskVectorTrueCount(Datum(Col(arrow::boolean(), {"[true, null, true]", "[false]"}))),
      2);
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum(
                std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::boolean()))),
            0);
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum(Arr(arrow::boolean(), "[]"))), 0);
  // -1 means the argument is not a boolean array or column, which keeps it apart from 0, a mask
  // without true entries. A boolean scalar gets -1 too.
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum(true)), -1);
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum(Arr(arrow::int8(), "[1, 0]"))), -1);
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum()), -1);
  // A null entry whose value bit is set does not count; a sliced array counts
  // only its own rows.
  auto values = Arr(arrow::boolean(), "[true, true, true, true, true, false, true, true, true]");
  // The copy shares the value buffers but has its own list of them, so replacing the validity
  // bitmap leaves `values` unchanged. The value bit of row 1 stays set under the null.
  auto data = values->data()->Copy();
  auto validity = *arrow::AllocateBitmap(9);
  arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, 9, true);
  arrow::bit_util::ClearBit(validity->mutable_data(), 1);
  data->buffers[0] = validity;
  // Has to agree with the bitmap, because Arrow trusts a stored null count and does not count
  // again.
  data->null_count = 1;
  auto masked = arrow::MakeArray(data);
  // Eight value bits are set and the null hides one of them, which leaves 7. Rows 1 to 5 of the
  // slice are null, true, true, true, false, which makes 3.
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum(masked)), 7);
  EXPECT_EQ(zelk::GetMaskVectorTrueCount(Datum(masked->Slice(1, 5))), 3);
}

}  // namespace
}  // namespace zelk_test

namespace zelk_test {
namespace {

// Calls from pool threads run their work on the calling thread: every pool
// thread blocked on tasks of its own pool would never finish.
TEST(DispatchNesting, CallsFromPoolThreadsDoNotWaitOnThePool) {
  // Two tasks on two threads occupy the whole pool, so a nested call that waited for pool work
  // would find no thread to run it. Such a regression shows as a hang, not as a failed check.
  PoolSize guard(2);
  const int64_t n = 200000;
  auto col = Rechunk(Ints(n, 0, false), {n / 2, n - n / 2});
  auto expected = ArrowSerial("multiply", {Datum(col), Datum(int64_t{3})}, nullptr);
  ASSERT_TRUE(expected.ok());
  std::vector<arrow::Future<>> futures;
  for (int i = 0; i < 2; ++i) {
    // The lambda refers to locals of the test, so both futures must finish before the scope ends.
    // Failures travel back as a Status, as the body returns a value and cannot use the fatal test
    // macros.
    futures.push_back(*arrow::internal::GetCpuThreadPool()->Submit([&]() -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(
          auto r, zelk::CallFunction("multiply", {Datum(col), Datum(int64_t{3})}, nullptr));
      ARROW_ASSIGN_OR_RAISE(auto s, zelk::CallFunction("sum", {r}, nullptr));
      ARROW_ASSIGN_OR_RAISE(
          auto b, zelk::CallFunctionBetween({Datum(col), Datum(int64_t{0}), Datum(int64_t{9})},
                                            true, true, true));
      if (!s.scalar()->is_valid || b.length() != n) return arrow::Status::Invalid("bad result");
      if (!r.chunked_array()->Equals(*expected->chunked_array()))
        return arrow::Status::Invalid("differs");
      return arrow::Status::OK();
    }));
  }
  // Asking a future for its status blocks until its task is done, so this loop is also the wait
  // that keeps the captured locals alive long enough.
  for (auto& f : futures) EXPECT_TRUE(f.status().ok()) << f.status().ToString();
}

}  // namespace
}  // namespace zelk_test
