/*
 * Checks how table metadata is printed, searched by label, projected and renamed, along with
 * key=value option parsing and the CSV reader's option struct. Inputs are built with the short
 * testutil helpers, passed through one function and compared mostly as printed text, because
 * labels are held through pointers. Where sharing matters, raw pointers are compared instead, to
 * show that a derived table reuses the source's columns. Lookup is covered twice: by written
 * cases, and by random labels on which the hashed index must agree with the plain scan. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vondrel/values/metadata.h"
#include "vondrel/options/read_csv_options.h"
#include "vondrel/values/tests/test_util.h"
#include "vondrel/values/key_value_options.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT

TEST(MetadataTest, TextForms) {
  auto flat = Md({N("a"), N("b")});
  // With no index names given, Md yields one index column with a null name, and that single index
  // level leaves isMultiLevelRowIndex at 0.
  EXPECT_EQ(flat->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name='a'), ColumnMetadata(name='b')],"
            "indexColumns=[ColumnMetadata(name=Null)],column_index_names=Null,"
            "isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)");
  EXPECT_EQ(ToStringColumnNames(flat), "data=['a', 'b'],index=[Null]");

  auto empty = Md({});
  EXPECT_EQ(ToString(empty->dataColumns), "[]");
  EXPECT_EQ(ToStringColumnNames(empty), "data=[],index=[Null]");

  // Two column levels and two index columns put both flags at 1. String labels print in quotes,
  // the integer label as a bare 2.
  auto multi = Md({M({"a", "b"})}, {N("i"), N(I64(2))}, M({"x", "y"}));
  EXPECT_EQ(multi->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name=['a', 'b'])],"
            "indexColumns=[ColumnMetadata(name='i'), ColumnMetadata(name=2)],"
            "column_index_names=['x', 'y'],isMultiLevelColumnIndex=1,isMultiLevelRowIndex=1)");
  EXPECT_EQ(ToStringColumnNames(multi), "data=[['a', 'b']],index=['i', 2]");
}

TEST(MetadataTest, AdditionalMetadataReplacesTheOtherKind) {
  auto base = Md({N("a")});
  AdditionalColumnMetadata facts{"timestamp", "ns", "UTC", 3, false};
  auto withColumns = base->WithAdditionalColumnMetadataVector({facts});
  ASSERT_TRUE(withColumns->additional_column_metadata_vector);
  EXPECT_EQ((*withColumns->additional_column_metadata_vector)[0].timezone, "UTC");
  EXPECT_EQ(withColumns->dataColumns[0].get(), base->dataColumns[0].get());  // shared
  EXPECT_FALSE(base->additional_column_metadata_vector);                     // unchanged

  IndexMetadata first, second;
  // The two differ in name and range so that the checks can tell which one survives the chained
  // calls.
  first.indexes.push_back({N("i"), 0, {}});
  second.indexes.push_back({N("j"), -1, {0, 10, 2}});
  auto withIndex =
      withColumns->WithAdditionalIndexMetadata(first)->WithAdditionalIndexMetadata(second);
  EXPECT_FALSE(withIndex->additional_column_metadata_vector);
  ASSERT_TRUE(withIndex->additional_index_metadata);
  // One entry, named 'j', means the second call replaced the first one's indexes; appending would
  // leave two.
  ASSERT_EQ(withIndex->additional_index_metadata->indexes.size(), 1u);
  EXPECT_EQ(withIndex->additional_index_metadata->indexes[0].name->ToString(), "'j'");
  EXPECT_EQ(withIndex->additional_index_metadata->indexes[0].range.stop, 10);
  EXPECT_EQ(withIndex->column_index_names.get(), base->column_index_names.get());

  // An empty vector still counts as present: the optional is set, and setting it clears the index
  // facts.
  auto back = withIndex->WithAdditionalColumnMetadataVector({});
  EXPECT_FALSE(back->additional_index_metadata);
  EXPECT_TRUE(back->additional_column_metadata_vector);

  EXPECT_TRUE(MakeColumnNameVector({}).empty());
  // The names come back as the same shared objects, not as copies.
  EXPECT_EQ(MakeColumnNameVector(base->dataColumns)[0].get(), base->dataColumns[0]->name.get());
}

// One row holds the labels to search, the name sought, and the positions expected without and with
// exact matching.
struct LookupCase {
  const char* what;
  std::vector<NP> names;
  NP name;
  std::vector<int> nonExact, exact;
  std::string single;  // "" for a value, else the error text
  // Read only when single is empty, so rows that expect an error leave it at 0.
  int singleValue;
};

TEST(MetadataTest, LookupsByName) {
  // NaN finds NaN here, even across widths: the "nan label" row looks up a float32 NaN and expects
  // position 1, where this float64 NaN stands.
  const NP nan = N(F64(NAN));
  // Without exact matching, a name also matches the leading levels of a longer label. For 'a'
  // against ['a', 'x'] and ['b', 'y'] that gives {0}, while the exact result is empty and the
  // single lookup fails as not unique, because level 'x' is left over. Against ['a', ''] the
  // leftover is an empty string and position 0 is accepted. Numbers match across kinds: the
  // integer 16777217 finds the float32 label 16777216, since it rounds to that value as a float32.
  std::vector<LookupCase> cases = {
      {"found", {N("a"), N("b")}, N("a"), {0}, {0}, "", 0},
      {"missing", {N("a"), N("b")}, N("c"), {}, {}, "KeyError: 'c'", 0},
      {"twice",
       {N("a"), N("a")},
       N("a"),
       {0, 1},
       {0, 1},
       "ValueError: multiple columns were selected",
       0},
      {"prefix group",
       {M({"a", "x"}), M({"a", "y"})},
       N("a"),
       {0, 1},
       {},
       "ValueError: multiple columns were selected",
       0},
      {"not unique",
       {M({"a", "x"}), M({"b", "y"})},
       N("a"),
       {0},
       {},
       "ValueError: column label is not unique: 'a'",
       0},
      {"empty rest", {M({"a", ""}), M({"b", "y"})}, N("a"), {0}, {}, "", 0},
      {"tuple widened",
       {M({"a", "x", "z"})},
       T({Str("a"), Str("x")}),
       {0},
       {},
       "ValueError: column label is not unique: ('a', 'x')",
       0},
      {"missing number", {N("a")}, N(F64(0.25)), {}, {}, "KeyError: 0.25", 0},
      {"missing tuple", {N("a")}, T({Str("a"), Str("x")}), {}, {}, "KeyError: ('a', 'x')", 0},
      {"tuple exact", {M({"a", "x"})}, T({Str("a"), Str("x")}), {0}, {0}, "", 0},
      {"tuple among flat labels",
       {N("a"), T({Str("a"), Str("x")})},
       T({Str("a"), Str("x")}),
       {1},
       {1},
       "",
       1},
      {"flag ignored", {M({"a"})}, N("a"), {0}, {0}, "", 0},
      {"cross kinds", {N(I64(1)), N("1"), N(F32(2.0f))}, N(F64(1.0)), {0}, {0}, "", 0},
      {"float32 rounding", {N(F32(16777216.0f))}, N(I64(16777217)), {0}, {0}, "", 0},
      {"nan label", {N("a"), nan}, N(F32(NAN)), {1}, {1}, "", 1},
      {"no levels",
       {MS({}), N("a")},
       MS({}),
       {0, 1},
       {0},
       "ValueError: multiple columns were selected",
       0},
  };
  // The same expectations are held against a list of names, a list of columns and the prebuilt
  // index, so the three routes can't drift apart in positions or error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindColumnIndicesByName(c.names, c.name, false), c.nonExact);
    EXPECT_EQ(FindColumnIndicesByName(c.names, c.name, true), c.exact);
    EXPECT_EQ(FindColumnIndicesByName(Cols(c.names), c.name, false), c.nonExact);
    const ColumnNameIndex index(c.names);
    EXPECT_EQ(index.Find(c.name, false), c.nonExact);
    EXPECT_EQ(index.Find(c.name, true), c.exact);
    for (const auto& r : {FindSingleColumnIndexByName(c.names, c.name, true),
                          FindSingleColumnIndexByName(Cols(c.names), c.name, true),
                          index.FindSingle(c.name, true)}) {
      if (c.single.empty()) {
        // ASSERT leaves the test before the next line reads a value that the result does not hold.
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, c.singleValue);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.single);
      }
    }
  }
  // With false as the last argument, a missing name is a valid result of -1 rather than a
  // KeyError.
  auto missing = FindSingleColumnIndexByName({N("a")}, N("c"), false);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, -1);
}

// The hashed lookup gives the scan's answers on labels of mixed kinds near
// the float rounding boundaries.
TEST(MetadataTest, HashedLookupMatchesScan) {
  // The fixed seed repeats the same draws from run to run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // The makers turn one integer into different scalar kinds, so equal and nearly equal values of
  // several types meet in one index. The last two ignore their argument and give NaN and -0.0. The
  // latter compares equal to 0 although its bits differ, so a hash taken over raw bits would miss
  // that match.
  std::vector<std::function<SP(int64_t)>> kinds = {
      [](int64_t v) { return I64(v); },
      [](int64_t v) { return U64(static_cast<uint64_t>(v)); },
      [](int64_t v) { return F32(static_cast<float>(v)); },
      [](int64_t v) { return F64(static_cast<double>(v)); },
      [](int64_t v) { return I32(static_cast<int32_t>(v)); },
      [](int64_t v) { return B(v & 1); },
      [](int64_t v) { return Str(std::to_string(v)); },
      [](int64_t) { return F64(NAN); },
      [](int64_t) { return F64(-0.0); },
  };
  // 16777216 is 2^24 and 9007199254740992 is 2^53, past which float32 and float64 no longer hold
  // every integer. 2^60 + 2^36 lies halfway between two neighbouring float32 values, whose spacing
  // there is 2^37. The last entry stops 2 short of the int64 maximum so that the offset added
  // below cannot overflow.
  std::vector<int64_t> bases = {0,
                                1,
                                16777216,
                                9007199254740992LL,
                                (1LL << 60) + (1LL << 36),
                                -16777216,
                                std::numeric_limits<int64_t>::max() - 2};
  auto randomScalar = [&] {
    // The offset runs from -2 to 2. The cast comes before the subtraction because rng() is
    // unsigned and 0 - 2 would wrap.
    int64_t v = bases[rng() % bases.size()] + (static_cast<int64_t>(rng() % 5) - 2);
    return kinds[rng() % kinds.size()](v);
  };
  std::vector<NP> names;
  for (int i = 0; i < 400; ++i) {
    // The index mixes plain labels, two-level labels whose second level may be empty, and
    // one-element tuples.
    switch (rng() % 3) {
      case 0:
        names.push_back(N(randomScalar()));
        break;
      case 1:
        names.push_back(MS({randomScalar(), Str(rng() % 2 ? "" : "x")}));
        break;
      default:
        names.push_back(T({randomScalar()}));
    }
  }
  const ColumnNameIndex index(names);
  for (int i = 0; i < 400; ++i) {
    // About three probes in four are plain names, which can match a whole label or a first level;
    // the others are complete two-level labels.
    NP probe = rng() % 4 ? N(randomScalar()) : MS({randomScalar(), Str("x")});
    for (bool exact : {false, true}) {
      SCOPED_TRACE(probe->ToString());
      // The vectors are compared whole, so the index must also return positions in the scan's
      // order.
      EXPECT_EQ(index.Find(probe, exact), FindColumnIndicesByName(names, probe, exact));
    }
  }
}

TEST(ParseKeyValueOptionsTest, Edges) {
  using Map = std::unordered_map<std::string, std::string>;
  struct Case {
    std::string text;
    // nullopt stands for rejected text, which is a different answer from an empty map.
    std::optional<Map> expected;
  };
  // A piece between commas needs exactly one '=' and a value after it, while an empty key is
  // allowed. One trailing comma after a pair is accepted, but an empty piece at the front or in
  // the middle fails the whole text. For a repeated key the later value wins, so a=1,a=2 gives 2.
  // Spaces are kept in keys and values.
  std::vector<Case> cases = {
      {"", Map{}},
      {",", std::nullopt},
      {"a=1,b=2", Map{{"a", "1"}, {"b", "2"}}},
      {"a=1,a=2", Map{{"a", "2"}}},
      {"a=1,", Map{{"a", "1"}}},
      {"a=1,,b=2", std::nullopt},
      {",a=1", std::nullopt},
      {"a", std::nullopt},
      {"a=", std::nullopt},
      {"a=b=c", std::nullopt},
      {"=b", Map{{"", "b"}}},
      {" A = x ", Map{{" A ", " x "}}},
      {"a=1,b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseKeyValueOptions(c.text), c.expected);
  }
}

TEST(ReadCSVOptionsTest, DefaultsAndDeepCopies) {
  ReadCSVOptions options;
  EXPECT_EQ(options.skiprows, 0);
  EXPECT_FALSE(options.autogenerate_column_names);
  EXPECT_EQ(options.delimiter, ",");
  EXPECT_TRUE(options.index_col.empty() && options.include_columns.empty() &&
              options.names.empty() && options.default_dtype.empty() &&
              options.column_types.empty() && options.comment.empty());
  options.set_column_type("a", "int64");
  options.set_column_type("a", "float64");
  options.set_column_type("b", "str");
  // The copy is taken between two changes to the map: it must keep "float64" while the original
  // moves on to "bool", and the name pushed to the copy must not appear in the original.
  ReadCSVOptions copy = options;
  options.set_column_type("a", "bool");
  copy.names.push_back("x");
  EXPECT_EQ(copy.column_types.at("a"), "float64");
  // Two entries, since setting "a" a second time replaced its type instead of adding another.
  EXPECT_EQ(copy.column_types.size(), 2u);
  EXPECT_EQ(options.column_types.at("a"), "bool");
  EXPECT_TRUE(options.names.empty());
}

// --- projection, rename, drop-duplicates ----------------------------------

std::string Describe(const ProjectionResult& r) {
  // One brace group is printed per entry of r.columns, so a name without a match shows as {}. A
  // pair is the column's position in the source table and its name in the result.
  std::string out = r.rowMask ? "mask " : "";
  for (const auto& list : r.columns) {
    out += "{";
    for (const auto& c : list)
      out += "(" + std::to_string(c.index) + "," + c.name->ToString() + ")";
    out += "}";
  }
  return out + " axis=" + r.column_index_names->ToString();
}

using Request = VectorOrScalarOf<NP>;

TEST(ProjectionTest, ResolutionCases) {
  // The axis label names the column levels, so the axis printed for a case shows which levels are
  // left after the request.
  const NP axis2 = M({"l0", "l1"});
  auto flat = Md({N("a"), N("b"), N("a")});
  auto twoLevels = Md({M({"a", "x"}), M({"a", "y"}), M({"b", "z"})}, {}, axis2);
  // When 'a' alone is requested here, the empty second level vanishes and the column is simply
  // called 'a'. In emptyRestTwice a second column also matches, so the level has to stay and the
  // names become '' and 'y'.
  auto emptyRest = Md({M({"a", ""}), M({"b", "z"})}, {}, axis2);
  auto emptyRestTwice = Md({M({"a", ""}), M({"b", "z"}), M({"a", "y"})}, {}, axis2);
  auto oneLevelAxis = Md({M({"a"}), M({"b"})}, {}, M({"l0"}));
  const NP axis3 = M({"l0", "l1", "l2"});
  // The empty level sits in the middle here. A single match for 'k' shrinks to 'x' on axis 'l2',
  // while the two matches in threeTwice keep both remaining levels.
  auto threeLevels = Md({M({"k", "", "x"}), M({"m", "n", "o"})}, {}, axis3);
  auto threeTwice = Md({M({"k", "", "x"}), M({"k", "", "y"})}, {}, axis3);
  // Integer label 1 equals true in a lookup, so a bool can select it. A list of bools is read as a
  // row mask instead, but a bool listed beside 'a', or given alone, is looked up as a name.
  auto numbered = Md({N(I64(1)), N("a")});
  struct Case {
    const char* what;
    std::shared_ptr<Metadata> md;
    Request names;
    std::string expected;
  };
  // A single name drops the level it fixes: 'a' on two levels gives 'x' and 'y' with axis 'l1'.
  // The same name inside a list keeps the full labels and the whole axis. A missing name yields an
  // empty group, not an error.
  std::vector<Case> cases = {
      {"empty request", flat, Request(std::vector<NP>{}), " axis=Null"},
      {"twice and duplicates", flat, Request(std::vector<NP>{N("a"), N("b"), N("a")}),
       "{(0,'a')(2,'a')}{(1,'b')}{(0,'a')(2,'a')} axis=Null"},
      {"missing", flat, Request(std::vector<NP>{N("c")}), "{} axis=Null"},
      {"scalar on flat axis", flat, Request(N("b")), "{(1,'b')} axis=Null"},
      {"group by first level", twoLevels, Request(N("a")), "{(0,'x')(1,'y')} axis='l1'"},
      {"list keeps full names", twoLevels, Request(std::vector<NP>{N("a")}),
       "{(0,['a', 'x'])(1,['a', 'y'])} axis=['l0', 'l1']"},
      {"tuple in a list", twoLevels, Request(std::vector<NP>{T({Str("a"), Str("y")})}),
       "{(1,['a', 'y'])} axis=['l0', 'l1']"},
      {"complete tuple", twoLevels, Request(T({Str("a"), Str("x")})), "{(0,('a', 'x'))} axis='l0'"},
      {"empty-string rest", emptyRest, Request(N("a")), "{(0,'a')} axis='l0'"},
      {"empty-string rest, two matches", emptyRestTwice, Request(N("a")),
       "{(0,'')(2,'y')} axis='l1'"},
      {"one-level axis", oneLevelAxis, Request(N("a")), "{(0,['a'])} axis=['l0']"},
      {"complete multi-level name", twoLevels, Request(M({"a", "y"})),
       "{(1,['a', 'y'])} axis='l0'"},
      {"tuple longer than the axis", twoLevels, Request(T({Str("a"), Str("x"), Str("q")})),
       "{} axis=['l0', 'l1']"},
      {"missing on two levels", twoLevels, Request(N("q")), "{} axis='l1'"},
      // A list under a multi-level axis is read as its first name says: plain
      // names by the first level, tuples as whole labels; the other kind and
      // tuples of another length select nothing.
      {"tuple then plain name", emptyRest, Request(std::vector<NP>{T({Str("a"), Str("")}), N("a")}),
       "{(0,['a', ''])}{} axis=['l0', 'l1']"},
      {"plain name then tuple", twoLevels,
       Request(std::vector<NP>{N("a"), T({Str("b"), Str("z")})}),
       "{(0,['a', 'x'])(1,['a', 'y'])}{} axis=['l0', 'l1']"},
      {"short tuple among tuples", twoLevels,
       Request(std::vector<NP>{T({Str("b"), Str("z")}), T({Str("a")})}),
       "{(2,['b', 'z'])}{} axis=['l0', 'l1']"},
      {"empty level after the name", threeLevels, Request(N("k")), "{(0,'x')} axis='l2'"},
      {"empty level, two matches", threeTwice, Request(N("k")),
       "{(0,['', 'x'])(1,['', 'y'])} axis=['l1', 'l2']"},
      {"bools are a row mask", numbered, Request(std::vector<NP>{N(B(true)), N(B(false))}),
       "mask {(0,1)(1,'a')} axis=Null"},
      {"bool among labels", numbered, Request(std::vector<NP>{N(B(true)), N("a")}),
       "{(0,1)}{(1,'a')} axis=Null"},
      {"one bool as a label", numbered, Request(N(B(true))), "{(0,1)} axis=Null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(MakeProjectionResult(c.md, c.names)), c.expected);
  }
}

TEST(ProjectionTest, ProjectMetadata) {
  auto flat = Md({N("a"), N("b")}, {N("i"), N("j")});
  // An empty list selects no data columns, yet the index columns and the row index flag still pass
  // through.
  auto all = ProjectMetadata(flat, Request(std::vector<NP>{}), false);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->dataColumns.empty());
  EXPECT_EQ(all->indexColumns[1].get(), flat->indexColumns[1].get());
  EXPECT_TRUE(all->isMultiLevelRowIndex);

  // 'b' exists and 'c' does not. With false, one missing name turns the whole result into nullptr;
  // with true, the missing name is skipped and 'b' is kept.
  EXPECT_EQ(ProjectMetadata(flat, Request(std::vector<NP>{N("b"), N("c")}), false), nullptr);
  auto partial = ProjectMetadata(flat, Request(std::vector<NP>{N("b"), N("c")}), true);
  ASSERT_TRUE(partial);
  EXPECT_EQ(Texts(partial->dataColumns), std::vector<std::string>{"'b'"});

  // One default entry per column. The projection drops these facts rather than cutting them down
  // to the chosen column.
  auto withExtras = flat->WithAdditionalColumnMetadataVector({{}, {}});
  auto projected = ProjectMetadata(withExtras, Request(N("a")), false);
  EXPECT_FALSE(projected->additional_column_metadata_vector);

  // A single bool against two columns is still a row mask, so it chooses no columns and both stay.
  auto mask = ProjectMetadata(flat, Request(std::vector<NP>{N(B(false))}), false);
  EXPECT_EQ(Texts(mask->dataColumns), (std::vector<std::string>{"'a'", "'b'"}));

  auto twoLevels = Md({M({"a", "x"}), M({"a", "y"}), M({"b", "z"})}, {}, M({"l0", "l1"}));
  // With the first level fixed by 'a', one level remains, so the axis becomes plain 'l1' and the
  // multi-level flag falls to 0.
  auto group = ProjectMetadata(twoLevels, Request(N("a")), false);
  EXPECT_EQ(group->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name='x'), ColumnMetadata(name='y')],"
            "indexColumns=[ColumnMetadata(name=Null)],column_index_names='l1',"
            "isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)");
}

TEST(ProjectionTest, RenameAndDropDuplicates) {
  auto flat = Md({N("a"), N("b"), N("c")});
  // Old names are matched against the source labels, not against labels already renamed. Applying
  // the two renames one after the other would give 'a', 'a', 'c' instead.
  auto swapped = RenameSpecifiedMetadata(flat, {N("a"), N("b")}, {N("b"), N("a")});
  EXPECT_EQ(Texts(swapped->dataColumns), (std::vector<std::string>{"'b'", "'a'", "'c'"}));
  // 'a' is listed twice and its later target 'y' wins; 'q' is not in the table and is ignored.
  auto later = RenameSpecifiedMetadata(flat, {N("a"), N("a"), N("q")}, {N("x"), N("y"), N("z")});
  EXPECT_EQ(Texts(later->dataColumns), (std::vector<std::string>{"'y'", "'b'", "'c'"}));
  // Lists of old and new names that differ in length give nullptr.
  EXPECT_EQ(RenameSpecifiedMetadata(flat, {N("a")}, {}), nullptr);
  EXPECT_EQ(Texts(flat->dataColumns), (std::vector<std::string>{"'a'", "'b'", "'c'"}));

  auto twoLevels = Md({M({"a", "x"}), M({"a", "y"}), M({"b", "z"})}, {}, M({"l0", "l1"}));
  // The old name matches on the first level, but the new one replaces the whole label, so two
  // columns called 'n' end up beside an untouched two-level one.
  auto whole = RenameSpecifiedMetadata(twoLevels, {N("a")}, {N("n")});
  EXPECT_EQ(Texts(whole->dataColumns), (std::vector<std::string>{"'n'", "'n'", "['b', 'z']"}));

  auto indexed = Md({N("a")}, {N("i"), N("j")});
  // Without an index reset nothing changes, so the very same object comes back.
  EXPECT_EQ(DropDuplicatesMetadata(indexed, false).get(), indexed.get());
  // With true, both index columns give way to a single one with a null name, while the data
  // columns stay shared.
  auto reset = DropDuplicatesMetadata(indexed, true);
  ASSERT_EQ(reset->indexColumns.size(), 1u);
  EXPECT_EQ(reset->indexColumns[0]->name->ToString(), "Null");
  // One default index level is never a multi-level row index.
  EXPECT_FALSE(reset->isMultiLevelRowIndex);
  EXPECT_EQ(reset->dataColumns[0].get(), indexed->dataColumns[0].get());
}

}  // namespace
}  // namespace vondrel
