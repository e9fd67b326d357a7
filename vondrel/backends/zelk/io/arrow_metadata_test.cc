// Arrow tables into backend tables and the pandas schema metadata.
#include "vondrel/backends/zelk/io/arrow_metadata.h"

#include <arrow/api.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/support/backend_options.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/values/metadata.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::ColumnName;

std::shared_ptr<ColumnName> I64(int64_t v) {
  // The level-kind cases expect this label for the text "7" under an int64 axis, and the text
  // label N("7") when the axis gives no kind, so the two must not be swapped in an expectation.
  return ColumnName::Single(std::make_shared<vondrel::I64Scalar>(v));
}

// A table of int64 columns named `names`, each holding `rows` values, with the
// "pandas" text `pandas` (none when empty).
std::shared_ptr<arrow::Table> Table(const std::vector<std::string>& names,
                                    const std::string& pandas, int64_t rows = 3) {
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (size_t i = 0; i < names.size(); ++i) {
    fields.push_back(arrow::field(names[i], arrow::int64()));
    std::string json = "[";
    // Column i holds 10 * i + r, so the second field is [10,11,12] and the first [0,1,2]. A test
    // that finds [10,11,12] under a label therefore knows which field the data came from.
    for (int64_t r = 0; r < rows; ++r) json += (r ? "," : "") + std::to_string(10 * i + r);
    columns.push_back(C(arrow::int64(), {json + "]"}));
  }
  auto schema = arrow::schema(fields);
  // An empty `pandas` leaves the schema without the key at all. That differs from a text that is
  // present but says nothing, such as "null", which the tests pass as a string of its own.
  if (!pandas.empty())
    schema = schema->WithMetadata(arrow::key_value_metadata({"pandas"}, {pandas}));
  return arrow::Table::Make(schema, columns, rows);
}

// The "pandas" text of a frame with these parts.
std::string Pandas(const std::string& index_columns, const std::string& column_indexes,
                   const std::string& columns) {
  // The parts are pasted in as raw JSON without quoting or checks. A caller therefore writes the
  // quotes of a string itself, and can also hand in a part of the wrong kind or a very deep one.
  return R"({"index_columns": )" + index_columns + R"(, "column_indexes": )" + column_indexes +
         R"(, "columns": )" + columns + "}";
}

// One unnamed axis level whose labels are text, so labels are taken as written.
const char* kUnicodeAxis = R"([{"name": null, "pandas_type": "unicode"}])";
// Start 0, stop 3 and step 1 give the three values 0, 1 and 2, which matches the default row count
// of Table. With another row count the range would be refused for its length.
const char* kRange5 = R"({"kind": "range", "name": null, "start": 0, "stop": 3, "step": 1})";

// Label texts; a string label without its quotes.
std::string Text(const std::shared_ptr<ColumnName>& name) {
  std::string text = name->ToString();
  // The size check keeps a lone quote character from being cut at both ends. Once the quotes are
  // gone, the text '7' and the integer 7 look alike, so tests in which the kind of a label matters
  // compare with Equals instead.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    return text.substr(1, text.size() - 2);
  return text;
}

// The order of the columns is kept, so comparing the result checks order as well as names.
std::vector<std::string> Labels(const ColumnVector& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(Text(c->Name()));
  return out;
}

TEST(CreateFromArrowTableTest, RangeIndexAndStoredIndexLevels) {
  // Default range index: every field is a data column, the index is a range.
  auto t = CreateFromArrowTable(
      Table({"a", "b"},
            Pandas(std::string("[") + kRange5 + "]", kUnicodeAxis,
                   R"([{"name": "a", "field_name": "a"}, {"name": "b", "field_name": "b"}])")));
  ASSERT_TRUE(t.ok()) << t.status();
  EXPECT_EQ(Labels((*t)->DataColumns()), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ((*t)->IndexColumns().size(), 1u);
  // The stop equals the row count, which shows that the index came from the range entry and that
  // no field was used up for it.
  EXPECT_EQ(RangeOf((*t)->IndexColumns()[0]).stop, 3);
  EXPECT_FALSE((*t)->IsMultiLevelRowIndex());

  // Two stored levels, one unnamed: both become index columns in entry order.
  t = CreateFromArrowTable(
      Table({"x", "city", "__index_level_1__"},
            Pandas(R"(["city", "__index_level_1__"])", kUnicodeAxis,
                   R"([{"name": "x", "field_name": "x"}, {"name": "other", "field_name": "city"},
                 {"name": null, "field_name": "__index_level_1__"}])")));
  ASSERT_TRUE(t.ok()) << t.status();
  EXPECT_EQ(Labels((*t)->DataColumns()), (std::vector<std::string>{"x"}));
  // The first level is expected under its field name "city", although the column description for
  // that field says "other". The second level is described with a null name and so prints as Null.
  EXPECT_EQ(Labels((*t)->IndexColumns()), (std::vector<std::string>{"city", "Null"}));
  EXPECT_TRUE((*t)->IsMultiLevelRowIndex());
  // "city" is the second field of the table, so its values are 10, 11 and 12. This ties the label
  // to the right data and not only to the right position.
  ExpectArrayEq(*(*t)->IndexColumns()[0]->ToChunkedArray(), C(arrow::int64(), {"[10,11,12]"}));
}

TEST(CreateFromArrowTableTest, DescriptionsArePairedByFieldName) {
  // The field z has no description and comes first: it stays a data column
  // under its own name, and a's description still labels a's data.
  auto t = CreateFromArrowTable(
      Table({"z", "a"},
            Pandas(std::string("[") + kRange5 + "]", R"([{"name": null, "pandas_type": "int64"}])",
                   R"([{"name": "7", "field_name": "a"}, {"name": "8", "field_name": "gone"}])")));
  ASSERT_TRUE(t.ok()) << t.status();
  const auto& data = (*t)->DataColumns();
  // The description for "gone" matches no field and must not add a third column.
  ASSERT_EQ(data.size(), 2u);
  // The axis kind is int64, and a described label such as "x" is refused under it. That z passes
  // as text shows that a field name without a description is not parsed by the level kind.
  EXPECT_TRUE(data[0]->Name()->Equals(*N("z"), -1));
  // The label text "7" becomes the integer 7, because the axis kind applies to described columns.
  EXPECT_TRUE(data[1]->Name()->Equals(*I64(7), -1));
  // Pairing by position would have put the label 7 on z's values 0, 1 and 2.
  ExpectArrayEq(*data[1]->ToChunkedArray(), C(arrow::int64(), {"[10,11,12]"}));
}

TEST(CreateFromArrowTableTest, WithoutPandasMetadata) {
  // The empty key stands for a schema without any metadata, and "other" for metadata that lacks
  // the "pandas" key. Both must give the same plain table.
  for (const char* key : {"", "other"}) {
    auto table = Table({"a", "b"}, "");
    if (*key) table = table->ReplaceSchemaMetadata(arrow::key_value_metadata({key}, {"x"}));
    auto t = CreateFromArrowTable(table);
    ASSERT_TRUE(t.ok()) << t.status();
    EXPECT_EQ(Labels((*t)->DataColumns()), (std::vector<std::string>{"a", "b"}));
    // The default index takes its length from the three rows of the table.
    EXPECT_EQ(RangeOf((*t)->IndexColumns()[0]).stop, 3);
    EXPECT_TRUE((*t)->ColumnIndexNames()->Equals(*ColumnName::None(), -1));
  }
}

TEST(CreateFromArrowTableTest, RangeIndexes) {
  struct Case {
    std::string entry;
    arrow::StatusCode code;
    // Compared only when the read fails, so it stays empty for the cases that succeed.
    std::string message;
  };
  // A range is accepted when it is made of integers and yields as many values as the table has
  // rows. From 10 to 4 by -2 it gives 10, 8 and 6, since the stop is left out. The start
  // 4294967296 is 2 to the power 32: cut to 32 bits it would become 0 and pass with three values,
  // so the expected count of 0 shows that the full number is used.
  const std::vector<Case> cases = {
      {R"({"kind": "range", "name": "r", "start": 0, "stop": 6000000000, "step": 2000000000})",
       arrow::StatusCode::OK, ""},
      {R"({"kind": "range", "name": null, "start": 1, "stop": 4, "step": 1})",
       arrow::StatusCode::OK, ""},
      {R"({"kind": "range", "name": null, "start": 10, "stop": 4, "step": -2})",
       arrow::StatusCode::OK, ""},
      {R"({"kind": "range", "name": null, "start": 4294967296, "stop": 3, "step": 1})",
       arrow::StatusCode::Invalid,
       "Invalid range index: it holds 0 values and the table has 3 rows"},
      {R"({"kind": "range", "name": null, "start": 0.5, "stop": 3, "step": 1})",
       arrow::StatusCode::Invalid, "range index's start is not an integer"},
      {R"({"kind": "range", "name": null, "start": 1e300, "stop": 3, "step": 1})",
       arrow::StatusCode::Invalid, "range index's start is not an integer"},
      {R"({"kind": "range", "name": null, "start": "0", "stop": 3, "step": 1})",
       arrow::StatusCode::Invalid, "range index's start is not number"},
      {R"({"kind": "range", "name": null, "start": 0, "stop": 3})", arrow::StatusCode::Invalid,
       "Invalid range index"},
      {R"({"kind": "range", "name": null, "start": 0, "stop": 3.5, "step": 1})",
       arrow::StatusCode::Invalid, "Invalid range index"},
      {R"({"kind": "range", "name": 3, "start": 0, "stop": 3, "step": 1})",
       arrow::StatusCode::Invalid, "Invalid RangeIndex name"},
      {R"({"kind": "range", "name": null, "start": 0, "stop": 5, "step": 1})",
       arrow::StatusCode::Invalid,
       "Invalid range index: it holds 5 values and the table has 3 rows"},
      {R"({"kind": "other"})", arrow::StatusCode::NotImplemented,
       R"(unknown index_column type: {"kind":"other"})"},
  };
  for (const Case& c : cases) {
    auto t = CreateFromArrowTable(
        Table({"a"}, Pandas("[" + c.entry + "]", "null", R"([{"name": "a", "field_name": "a"}])")));
    // The code is checked for each case, so a success where an error is expected is caught here
    // even though the message check below is skipped for it.
    EXPECT_EQ(t.status().code(), c.code) << c.entry << ": " << t.status();
    if (!t.ok()) {
      EXPECT_EQ(t.status().message(), c.message) << c.entry;
    }
  }
  // Bounds beyond 32 bits are kept exactly.
  auto t = CreateFromArrowTable(
      Table({"a"}, Pandas(R"([{"kind": "range", "name": "r", "start": 0, "stop": 6000000000,
                         "step": 2000000000}])",
                          "null", "[]")));
  ASSERT_TRUE(t.ok()) << t.status();
  // The step still fits in 32 bits, but the stop on the next line does not. The values are 0,
  // 2000000000 and 4000000000, three for three rows.
  EXPECT_EQ(RangeOf((*t)->IndexColumns()[0]).step, 2000000000);
  EXPECT_EQ(RangeOf((*t)->IndexColumns()[0]).stop, 6000000000);
}

TEST(PandasMetadataTest, ColumnLabelsByLevelKind) {
  struct Case {
    std::string column_indexes;
    std::string name;  // JSON
    // Null in the cases that expect an error, where it is never dereferenced.
    std::shared_ptr<ColumnName> label;
    // Empty means that the label must be read. Otherwise it is the exact message that both entry
    // points must give.
    std::string error;
  };
  // Two axis levels, so a label has to be the text of a tuple with one element for each level.
  const std::string two = R"([{"name": "l0", "pandas_type": "unicode"},
                              {"name": null, "pandas_type": "unicode"}])";
  // A datetime label needs a time of day: "2021-03-04 05:06:07" becomes 1614834367 seconds in
  // nanoseconds, while "2021-03-04" alone stays text. Under two levels a third element is dropped
  // and a missing one is an error. Only quoted elements count, which is why (1, 2) is reported as
  // 0 elements.
  const std::vector<Case> cases = {
      {"null", R"("a")", N("a"), ""},
      {"[]", R"("7")", N("7"), ""},
      {R"([{"name": null, "pandas_type": "int64"}])", R"("7")", I64(7), ""},
      {R"([{"name": null, "pandas_type": "int64"}])", R"("x")", nullptr,
       "column label is not a 64-bit integer: x"},
      {R"([{"name": null, "pandas_type": "datetime64[ns]"}])", R"("2021-03-04 05:06:07")",
       ColumnName::Single(std::make_shared<vondrel::TimestampScalar>(
           1614834367000000000, vondrel::Scalar::TimeUnit::Nanosecond)),
       ""},
      {R"([{"name": null, "pandas_type": "datetime64[ns]"}])", R"("2021-03-04")", N("2021-03-04"),
       ""},
      {R"([{"name": null, "pandas_type": "bytes"}])", R"("b")",
       ColumnName::Single(std::make_shared<vondrel::BinaryScalar>("b")), ""},
      {R"([{"name": null, "pandas_type": "float64"}])", R"("1.5")", nullptr,
       "Unknown dtype: float64"},
      {"null", "null", ColumnName::None(), ""},
      {"null", "7", nullptr, "column name in metadata is not string or null"},
      {two, R"x("('a', 'b')")x", M({"a", "b"}), ""},
      {two, R"x("('a', 'b', 'c')")x", M({"a", "b"}), ""},
      {two, R"x("('a',)")x", nullptr,
       "parseColumnNameMultiLevel: Expected 2 elements, but 1 : ('a',)"},
      {two, R"x("(1, 2)")x", nullptr,
       "parseColumnNameMultiLevel: Expected 2 elements, but 0 : (1, 2)"},
      {two, R"x("('a', 'b)")x", nullptr, "trailing ' is not found: ('a', 'b)"},
      {R"([{"name": 1, "pandas_type": "unicode"}])", R"("a")", nullptr,
       "unknown node in column_indexes of arrow's metadata"},
  };
  for (const Case& c : cases) {
    // The field is called "f" in every case and no expected label is "f", so a match can only come
    // from the description.
    const auto table = Table({"f"}, Pandas(std::string("[") + kRange5 + "]", c.column_indexes,
                                           R"([{"name": )" + c.name + R"(, "field_name": "f"}])"));
    auto t = CreateFromArrowTable(table);
    // The same schema goes through the schema-only function too. The labels of the table and of
    // its description have to agree, and so do their errors.
    auto m = GetMetadataFromArrowMetadata(table->schema());
    if (c.error.empty()) {
      ASSERT_TRUE(t.ok()) << c.name << ": " << t.status();
      ASSERT_TRUE(m.ok()) << c.name << ": " << m.status();
      EXPECT_TRUE((*t)->DataColumns()[0]->Name()->Equals(*c.label, -1))
          << c.name << " gave " << (*t)->DataColumns()[0]->Name()->ToString();
      EXPECT_TRUE((*m)->dataColumns[0]->name->Equals(*c.label, -1)) << c.name;
    } else {
      // An unexpected success has an empty status message, so it fails this comparison without the
      // result being dereferenced.
      EXPECT_EQ(t.status().message(), c.error) << c.name;
      EXPECT_EQ(m.status().message(), c.error) << c.name;
    }
  }
}

TEST(PandasMetadataTest, MetadataDescribesTheSameLayoutAsTheTable) {
  const auto table =
      Table({"a", "__index_level_0__"},
            Pandas(R"(["__index_level_0__"])", R"([{"name": "axis", "pandas_type": "unicode"}])",
                   R"([{"name": "a", "field_name": "a"},
                       {"name": null, "field_name": "__index_level_0__"}])"));
  // The schema carries a "pandas" text, so this call takes the path through that text and not the
  // one that works from field names alone.
  auto m = GetMetadataFromArrowSchema(table->schema());
  ASSERT_TRUE(m.ok()) << m.status();
  ASSERT_EQ((*m)->dataColumns.size(), 1u);
  EXPECT_TRUE((*m)->dataColumns[0]->name->Equals(*N("a"), -1));
  ASSERT_EQ((*m)->indexColumns.size(), 1u);
  // The level is stored under the field "__index_level_0__", but its description has a null name,
  // so it has no label.
  EXPECT_TRUE((*m)->indexColumns[0]->name->Equals(*ColumnName::None(), -1));
  // The name of the column axis comes from the "column_indexes" entry and has nothing to do with
  // the column labels.
  EXPECT_TRUE((*m)->column_index_names->Equals(*N("axis"), -1));
  EXPECT_FALSE((*m)->isMultiLevelRowIndex);

  // A range index named by an integer: a 32-bit label here, refused for tables.
  const auto named =
      Table({"a"}, Pandas(R"([{"kind": "range", "name": 3, "start": 0, "stop": 3, "step": 1}])",
                          "null", R"([{"name": "a", "field_name": "a"}])"));
  // The same kind of entry, with the name 3, makes CreateFromArrowTable fail with "Invalid
  // RangeIndex name" in the RangeIndexes test. The two functions differ here on purpose, so a
  // shared name reader has to keep both outcomes.
  m = GetMetadataFromArrowMetadata(named->schema());
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_TRUE((*m)->indexColumns[0]->name->Equals(
      *ColumnName::Single(std::make_shared<vondrel::I32Scalar>(3)), -1));
}

TEST(PandasMetadataTest, MalformedTextIsAnError) {
  // Each text breaks one thing: the JSON itself, the kind of the root, a part that is absent or of
  // the wrong kind, an entry that is not an object or lacks a key, or an index level that names no
  // field of the table.
  const std::vector<std::string> texts = {
      "{",
      "[]",
      "1",
      R"({"columns": [], "column_indexes": []})",
      R"({"index_columns": {}, "columns": [], "column_indexes": []})",
      R"({"index_columns": [], "columns": 3, "column_indexes": []})",
      R"({"index_columns": [], "columns": [], "column_indexes": 3})",
      R"({"index_columns": [], "columns": [3], "column_indexes": []})",
      R"({"index_columns": [], "columns": [{"name": "a"}], "column_indexes": []})",
      R"({"index_columns": ["missing"], "columns": [], "column_indexes": []})",
      R"({"index_columns": [], "columns": [{"name": "a", "field_name": "a"}],
          "column_indexes": [{"name": null}]})",
      R"({"index_columns": [], "columns": [], "column_indexes": [7]})",
  };
  for (const auto& text : texts) {
    const auto table = Table({"a"}, text);
    // Only the failure is checked and not its wording, so messages may change as long as both
    // functions refuse the text.
    EXPECT_FALSE(CreateFromArrowTable(table).ok()) << text;
    EXPECT_FALSE(GetMetadataFromArrowMetadata(table->schema()).ok()) << text;
  }
  // The text `null` is no description, as pandas reads it.
  const auto null_text = Table({"a"}, "null");
  const auto plain = CreateFromArrowTable(null_text);
  ASSERT_TRUE(plain.ok()) << plain.status();
  const auto without = CreateFromArrowTable(Table({"a"}, ""));
  ASSERT_TRUE(without.ok()) << without.status();
  EXPECT_EQ((*plain)->NumDataColumns(), 1);
  // Compared with a table that has no text, so this holds whatever the default index looks like.
  EXPECT_EQ((*plain)->IndexColumns().size(), (*without)->IndexColumns().size());
  const auto described = GetMetadataFromArrowMetadata(null_text->schema());
  ASSERT_TRUE(described.ok()) << described.status();
  // A "null" text still yields a description with the field "a" as its data column. A schema
  // without the key is an error for this same function, as the last check of this test shows.
  EXPECT_EQ((*described)->dataColumns.size(), 1u);
  // A field named twice cannot be the one index level.
  const auto twice = Table({"i", "i"}, Pandas(R"(["i"])", "null", "[]"));
  // Index levels are looked up by field name, and "i" matches two fields here, so choosing either
  // one would be a guess.
  EXPECT_EQ(CreateFromArrowTable(twice).status().message(),
            "pandas metadata names the index field 'i', which the table has more than once");
  ZELKBE_EXPECT_ERROR(GetMetadataFromArrowMetadata(Table({"a"}, "")->schema()), Invalid,
                      "read_parquet: Schema does not have metadata for pandas. Report bug: the "
                      "vondrel_ext issue tracker");
}

// The text is outside input: deep nesting, repeated keys and numbers out of
// range are refused with a clear error (deep nesting before anything recurses
// into it).
TEST(PandasMetadataTest, HostileTextIsRefused) {
  // At 200000 levels, a reader that calls itself once per level could run out of stack, so the
  // depth has to be refused before such a walk begins.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_objects = [] {
    std::string s;
    // Objects nested through their values, since the depth limit has to count braces as well as
    // brackets.
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < 100000; ++i) s += "}";
    return s;
  }();
  // The second text names an index field "i" that the table lacks and still expects the depth
  // message, so depth is judged before the layout. The number 1e400 is beyond a double and fails
  // as JSON, whereas 1e300 in the RangeIndexes test can be read and fails later as a non-integer.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {Pandas(deep, "null", "[]"), "pandas metadata is nested deeper than 32 levels"},
      {Pandas(R"(["i"])", deep, "[]"), "pandas metadata is nested deeper than 32 levels"},
      {Pandas("[]", R"([{"name": null, "x": )" + deep_objects + "}]", "[]"),
       "pandas metadata is nested deeper than 32 levels"},
      {R"({"index_columns": [], "index_columns": [], "columns": [], "column_indexes": []})",
       "pandas metadata has the key \"index_columns\" twice in one object"},
      {Pandas(R"([{"kind": "range", "start": 0, "start": 1, "stop": 3, "step": 1}])", "null", "[]"),
       "pandas metadata has the key \"start\" twice in one object"},
      {Pandas(R"([{"kind": "range", "start": 1e400, "stop": 3, "step": 1}])", "null", "[]"),
       "pandas metadata is not valid JSON"},
      {Pandas(R"([{"kind": "range", "start": 0, "stop": 123456789012345678901234567890,
                  "step": 1}])",
              "null", "[]"),
       "Invalid range index"},
      {Pandas(R"([[[1]]])", "null", "[]"), "unknown index_column type: [[1]]"},
  };
  for (const auto& c : cases) {
    // The deep texts run to hundreds of thousands of characters, so a failure prints only the
    // first 120.
    SCOPED_TRACE(c.text.substr(0, 120));
    const auto table = Table({"a"}, c.text);
    auto r = CreateFromArrowTable(table);
    // The assertion ends the test at the first text that is accepted.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.message);
  }
  // Nesting at the limit still reads (as far as the layout allows).
  const std::string at_limit = std::string(30, '[') + std::string(30, ']');
  // A plain frame with no index entries is read first, so the failure that follows is due to the
  // nested arrays and not to the rest of the text.
  auto r = CreateFromArrowTable(Table({"a"}, Pandas("[]", "null", "[]")));
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  auto limited = CreateFromArrowTable(Table({"a"}, Pandas(at_limit, "null", "[]")));
  ASSERT_FALSE(limited.ok());
  // The layout still refuses an array as an index entry. The test therefore asks only that the
  // reason is not the depth.
  EXPECT_EQ(limited.status().message().find("nested deeper"), std::string::npos);
}

TEST(ArrowSchemaToMetadataTest, LabelsFromFieldNames) {
  auto schema = arrow::schema({arrow::field("", arrow::int64()), arrow::field("a", arrow::int64()),
                               arrow::field("b", arrow::int64())});
  auto m = ArrowSchemaToMetadata(schema, {2});
  ASSERT_TRUE(m.ok()) << m.status();
  // The number is the position of the field in the schema, here 0.
  EXPECT_EQ(Text((*m)->dataColumns[0]->name), "Unnamed: 0");
  EXPECT_EQ(Text((*m)->dataColumns[1]->name), "a");
  EXPECT_EQ(Text((*m)->indexColumns[0]->name), "b");
  m = ArrowSchemaToMetadata(schema, {0});
  ASSERT_TRUE(m.ok()) << m.status();
  // An empty field name gives "Unnamed: 0" for a data column but no label at all for an index
  // level.
  EXPECT_TRUE((*m)->indexColumns[0]->name->Equals(*ColumnName::None(), -1));
  EXPECT_EQ((*m)->dataColumns.size(), 2u);
  // Index levels keep the field order; two of them make a multi-level index.
  m = ArrowSchemaToMetadata(schema, {2, 1, 1});
  ASSERT_TRUE(m.ok()) << m.status();
  // The positions come as 2, 1, 1, yet "a" at position 1 is first, because the fields are taken in
  // schema order and not in the order of the list.
  EXPECT_EQ(Text((*m)->indexColumns[0]->name), "a");
  EXPECT_TRUE((*m)->isMultiLevelRowIndex);
  // Only index fields: no data columns, one unnamed axis level.
  m = ArrowSchemaToMetadata(arrow::schema({arrow::field("i", arrow::int64())}), {0});
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_TRUE((*m)->dataColumns.empty());
  // With no data columns there is no label to take the axis levels from, and the axis still has to
  // have one.
  EXPECT_TRUE((*m)->column_index_names->Equals(*ColumnName::None(), -1));
  ZELKBE_EXPECT_ERROR(ArrowSchemaToMetadata(schema, {3}), Invalid,
                      "index position 3 is outside the 3 fields");
}

TEST(ArrowTableToZelkTableTest, LabelsIndexesAndAllNullColumns) {
  auto table = arrow::Table::Make(
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("", arrow::null()),
                     arrow::field("__index_level_0__", arrow::float64()),
                     arrow::field("year", arrow::utf8())}),
      {C(arrow::int64(), {"[1,2]"}), C(arrow::null(), {"[null,null]"}),
       C(arrow::float64(), {"[null,null]"}), C(arrow::utf8(), {R"(["x","y"])"})});
  const BackendOptions options;
  auto t = ArrowTableToZelkTable(table, {}, false, options);
  ASSERT_TRUE(t.ok()) << t.status();
  // The name "__index_level_0__" is dropped only for an index column. As a data column the field
  // keeps it.
  EXPECT_EQ(Labels((*t)->DataColumns()),
            (std::vector<std::string>{"a", "Unnamed: 1", "__index_level_0__", "year"}));
  EXPECT_TRUE((*t)->DataColumns()[1]->Type()->Equals(*arrow::float64()));  // null type replaced
  EXPECT_EQ(RangeOf((*t)->IndexColumns()[0]).stop, 2);

  // The positions are out of field order on purpose: here the order of the list decides, so "year"
  // comes before the field at position 2, unlike in ArrowSchemaToMetadata.
  t = ArrowTableToZelkTable(table, {3, 2}, true, options);
  ASSERT_TRUE(t.ok()) << t.status();
  EXPECT_EQ(Labels((*t)->IndexColumns()), (std::vector<std::string>{"year", "Null"}));
  EXPECT_TRUE((*t)->IsMultiLevelRowIndex());
  const auto& data = (*t)->DataColumns();
  ASSERT_EQ(data.size(), 2u);
  // The generated labels are integers, and Labels would print the text "0" in the same way, so the
  // check uses Equals.
  EXPECT_TRUE(data[0]->Name()->Equals(*I64(0), -1));
  EXPECT_TRUE(data[1]->Name()->Equals(*I64(1), -1));

  // An empty null-typed column keeps its type.
  auto empty = arrow::Table::Make(arrow::schema({arrow::field("n", arrow::null())}),
                                  {C(arrow::null(), {"[]"})});
  t = ArrowTableToZelkTable(empty, {}, false, options);
  ASSERT_TRUE(t.ok()) << t.status();
  // With no rows, "all null" says nothing about the column, so the replacement by float64 does not
  // apply.
  EXPECT_TRUE((*t)->DataColumns()[0]->Type()->Equals(*arrow::null()));
  // The table has four fields, so 3 is the last valid position.
  ZELKBE_EXPECT_ERROR(ArrowTableToZelkTable(table, {4}, false, options), Invalid,
                      "index position 4 is outside the 4 fields");
}

}  // namespace
}  // namespace zelkbe
