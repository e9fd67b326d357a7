// The general kernel set's value constructors, table description, projection
// and memory usage on hand-made tables (the pandas comparisons are in the
// Python tests).
#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/util/byte_size.h>

#include <iostream>
#include <sstream>

#include "runtime/tests/runtime_kernel_frame.h"
#include "vondrel/backends/zelk/kernels_construct.h"
#include "vondrel/backends/zelk/io/csv_options.h"
#include "vondrel/backends/zelk/labels/kernels_describe.h"
#include "vondrel/backends/zelk/select/project.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "zelk/make_array.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::ColumnName;
using vondrel::ColumnNameElement;
using vondrel::Scalar;
using Names = vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>;

TEST(MakeArrayTest, OneChunkOfEveryElementType) {
  auto ints = zelk::MakeChunkedArray(std::vector<long>{1, -2, 3});
  ASSERT_TRUE(ints.ok());
  EXPECT_TRUE((*ints)->Equals(*C(arrow::int64(), {"[1, -2, 3]"})));
  EXPECT_EQ((*ints)->null_count(), 0);
  // A vector without elements still gives one chunk of length zero, not zero chunks, and the
  // element type comes from the C++ type alone.
  auto empty = zelk::MakeChunkedArray(std::vector<double>{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->num_chunks(), 1);
  EXPECT_EQ((*empty)->length(), 0);
  EXPECT_TRUE((*empty)->type()->Equals(arrow::float64()));
  auto bools = zelk::MakeArray(std::vector<bool>{true, false, true, true, false});
  ASSERT_TRUE(bools.ok());
  EXPECT_TRUE((*bools)->Equals(*A(arrow::boolean(), "[true, false, true, true, false]")));
  // The length 3 is passed because a string built from the bare literal would stop at the NUL and
  // hold only "a". The array has to keep the bytes after it.
  auto texts = zelk::MakeArray(std::vector<std::string>{"", std::string("a\0b", 3)});
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ((*texts)->null_count(), 0);
  EXPECT_EQ(std::static_pointer_cast<arrow::StringArray>(*texts)->GetString(1),
            std::string("a\0b", 3));
}

TEST(ScalarKernelsTest, ValuesKindsAndValidity) {
  // The largest uint64_t does not fit a signed 64-bit integer, so the kind is checked along with
  // the value.
  auto u = make_scalar<uint64_t>(UINT64_MAX);
  EXPECT_EQ(u->type(), Scalar::Type::UI64);
  EXPECT_EQ(static_cast<vondrel::UI64Scalar&>(*u).value, UINT64_MAX);
  auto s = make_scalar<std::string>(std::string());
  EXPECT_TRUE(s->is_valid);
  EXPECT_EQ(s->type(), Scalar::Type::String);
  // A null scalar still has defined fields, value 0 and unit nanosecond. As 0 is also a real point
  // in time, only is_valid tells the two apart.
  auto t = make_null_scalar<Scalar::Type::Timestamp>();
  EXPECT_FALSE(t->is_valid);
  EXPECT_EQ(static_cast<vondrel::TimestampScalar&>(*t).value, 0);
  EXPECT_EQ(static_cast<vondrel::TimestampScalar&>(*t).unit, Scalar::TimeUnit::Nanosecond);
  // The value is stored without a range check: a negative time of day is kept and printed as it
  // is.
  auto tod = make_scalar_time64_us(-1);
  EXPECT_EQ(tod->ToString(), "-1us");
  EXPECT_EQ(tod->TypeName(), "time64");
  // This compares the shared pointers, not the numbers, so two scalars of -5 are unequal.
  EXPECT_NE(make_scalar<int64_t>(-5), make_scalar<int64_t>(-5));  // a new object per call
  EXPECT_EQ(make_null_scalar_null()->type(), Scalar::Type::Null);
}

TEST(LabelKernelsTest, SingleAndMultiLevel) {
  ColumnNameElement leaf = make_column_name_element_from_scalar(make_scalar<int64_t>(1));
  auto single = make_column_name_from_scalar(leaf);
  EXPECT_TRUE(single->single);
  // The vector holds bare pointers. The value made below owns the element and must outlive the
  // call that reads it.
  std::vector<tsl::AsyncValue*> args;
  auto value = tsl::MakeAvailableAsyncValue<ColumnNameElement>(leaf);
  args.push_back(value.get());
  auto multi = make_column_name_from_vector(
      tfrt::RepeatedArguments<ColumnNameElement>(args.data(), args.size()));
  // One element passed as a vector does not collapse into a single label: the name has one level
  // but is not single, unlike the name built from the same element above.
  EXPECT_FALSE(multi->single);
  EXPECT_EQ(multi->NumLevels(), 1);
  auto none = make_column_name_from_vector(tfrt::RepeatedArguments<ColumnNameElement>(nullptr, 0));
  EXPECT_EQ(none->NumLevels(), 0);
  auto one = make_vector_or_scalar_of_column_name_from_scalar(single);
  // The scalar form is remembered in isScalar, yet unpacking it gives a list of one name, so
  // callers can loop over either form.
  EXPECT_TRUE(one.isScalar);
  EXPECT_EQ(make_tuple_from_vector_or_scalar_of_column_name(one).size(), 1u);
  EXPECT_FALSE(make_nullopt_of<TableHandle>().has_value());
  EXPECT_EQ(*make_optional<std::string>(""), "");
}

std::shared_ptr<ZelkTable> Frame() {
  return ZelkTable::Make({Col("a", arrow::int64(), "[1, 2, 3]"),
                          Col("b", arrow::utf8(), "[\"x\", null, \"zz\"]"),
                          Col("c", arrow::float64(), "[1.5, 2.5, 3.5]")});
}

// Reads the column through ToChunkedArray, so it also serves columns that are not stored as
// arrays. A failed ASSERT here leaves only this helper; the calling test goes on.
void ExpectColumnEquals(const std::shared_ptr<Column>& column,
                        const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  auto array = column->ToChunkedArray();
  ASSERT_TRUE(array.ok());
  ExpectArrayEq(*array, C(type, {json}));
}

// Builds the list form even for one label or none. ProjectColumns words its error differently for
// a list and for a lone label, so the two forms are not interchangeable.
Names List(std::vector<std::string> labels) {
  std::vector<std::shared_ptr<ColumnName>> names;
  for (const auto& l : labels) names.push_back(N(l));
  return Names(names);
}

TEST(ProjectColumnsTest, SelectsSharesAndRefuses) {
  auto table = Frame();
  // The request decides order and repetition: c, a, c gives three data columns, with c twice. The
  // last argument says whether unknown labels are skipped (true) or refused (false).
  auto r = ProjectColumns(table, List({"c", "a", "c"}), false);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ((*r)->NumDataColumns(), 3);
  EXPECT_EQ((*r)->DataColumn(0)->Name()->ToString(), "'c'");
  // No copy: the same chunked array.
  EXPECT_EQ(static_cast<ChunkedArrayColumn&>(*(*r)->DataColumn(1)).chunked_array(),
            static_cast<ChunkedArrayColumn&>(*table->DataColumn(0)).chunked_array());
  EXPECT_EQ((*r)->IndexColumns(), table->IndexColumns());
  EXPECT_EQ((*r)->NumRows(), 3);

  // With no data column left to count, the table must still report its 3 rows.
  auto empty = ProjectColumns(table, List({}), false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->NumDataColumns(), 0);
  EXPECT_EQ((*empty)->NumRows(), 3);

  struct Case {
    Names names;
    std::string message;
  };
  // Three wordings of the same refusal. A lone label is named by itself. A list with no known
  // label is quoted whole, repeats included. A list with some known labels names just the missing
  // ones, once each and in request order: a, x, x, y reports x and y.
  const Case cases[] = {
      {Names(N("x")), "KeyError: 'x'"},
      {List({"x", "x"}),
       "KeyError: None of [Index(['x', 'x'], dtype='object')] are in the [columns]"},
      {List({"a", "x", "x", "y"}), "KeyError: ['x', 'y'] not in index"},
  };
  for (const auto& c : cases) {
    auto failed = ProjectColumns(table, c.names, false);
    ASSERT_FALSE(failed.ok());
    // The status code stays Invalid; the exception is named by the message's prefix alone, which
    // TranslateError then leaves as it is.
    EXPECT_TRUE(failed.status().IsInvalid());
    EXPECT_EQ(failed.status().message(), c.message);
    // Skipping succeeds even when no requested label exists.
    auto skipped = ProjectColumns(table, c.names, true);
    ASSERT_TRUE(skipped.ok());
  }
  EXPECT_EQ((*ProjectColumns(table, List({"a", "x"}), true))->NumDataColumns(), 1);
}

TEST(DescribeKernelsTest, ShapeMetadataAndCsvOptions) {
  auto tz = arrow::timestamp(arrow::TimeUnit::MICRO, "UTC");
  auto dict = arrow::dictionary(arrow::int8(), arrow::utf8(), /*ordered=*/true);
  auto cat = ChunkedArrayColumn::Make(
      N("d"), std::make_shared<arrow::ChunkedArray>(*arrow::DictionaryArray::FromArrays(
                  dict, A(arrow::int8(), "[0, null, 1]"), A(arrow::utf8(), "[\"p\", \"q\"]"))));
  auto table = ZelkTable::Make({Col("t", tz, "[1, null, null]"),
                                Col("u", arrow::duration(arrow::TimeUnit::NANO), "[1, 2, null]"),
                                cat, Col("n", arrow::int64(), "[null, null, null]")});
  auto [shape, chain] = get_shape(TableHandle{table});
  // x is the number of columns and y the number of rows, the reverse of the (rows, columns) order
  // of a pandas shape.
  EXPECT_EQ(shape.x, 4);
  EXPECT_EQ(shape.y, 3);
  auto metadata = get_metadata(TableHandle{table});
  ASSERT_TRUE(static_cast<bool>(metadata));
  const auto& facts = *metadata->first->additional_column_metadata_vector;
  ASSERT_EQ(facts.size(), 4u);
  // The dtype text is not uniform: a timestamp is named without its unit and zone, which have
  // fields of their own, while a duration carries its unit both in the text and in the field.
  EXPECT_EQ(facts[0].dtype, "timestamp");
  EXPECT_EQ(facts[0].unit, "us");
  EXPECT_EQ(facts[0].timezone, "UTC");
  EXPECT_EQ(facts[0].null_count, 2);
  EXPECT_EQ(facts[1].dtype, "duration[ns]");
  EXPECT_EQ(facts[1].unit, "ns");
  EXPECT_EQ(facts[2].dtype, dict->ToString());
  EXPECT_TRUE(facts[2].is_ordered_categorical_column);
  // A column with nothing but nulls keeps its declared type.
  EXPECT_EQ(facts[3].dtype, "int64");
  EXPECT_EQ(facts[3].null_count, 3);

  vondrel::ReadCSVOptions options;
  // The preset entry shows that the new labels replace the list and are not appended to it.
  options.include_columns = {"old"};
  auto narrowed = update_read_csv_options(options, {N("a"), N("b")});
  ASSERT_TRUE(static_cast<bool>(narrowed));
  EXPECT_EQ(narrowed->include_columns, (std::vector<std::string>{"a", "b"}));
  // A label that is not one plain text is refused, not converted: the integer 7 does not become
  // the column "7".
  for (auto bad : {M({"a", "b"}), Tuple({"a"}), ColumnName::Single(make_scalar<int64_t>(7))}) {
    auto refused = update_read_csv_options(options, {bad});
    ASSERT_FALSE(static_cast<bool>(refused));
    EXPECT_EQ(llvm::toString(refused.takeError()),
              "NotImplemented: read_csv: the columns to read are named by one text label each");
  }
}

// The kernels take their flags as program attributes, not as plain bools, so a direct call has to
// wrap each one.
tfrt::Attribute<bool> Flag(bool value) {
  return tfrt::Attribute<bool>(vond::testing::NumericAttr(tfrt::AttributeKind::kI1, value));
}

// Returns null when the kernel fails, so callers must check the pointer before they read the
// report.
std::shared_ptr<ZelkTable> TableMemory(const std::shared_ptr<ZelkTable>& table, bool deep,
                                       bool include_index) {
  auto result = get_table_memory_usage(TableHandle{table}, Flag(deep), Flag(include_index));
  EXPECT_TRUE(static_cast<bool>(result));
  if (!result) {
    // LLVM's checked errors abort the process if they are destroyed unhandled, so the error is
    // consumed before returning.
    llvm::consumeError(result.takeError());
    return nullptr;
  }
  return result->first.table;
}

TEST(MemoryUsageKernelsTest, FrameReportWithAndWithoutIndex) {
  auto table = ZelkTable::Make(
      {Col("a", arrow::int64(), "[1, 2, 3]"), Col("b", arrow::utf8(), "[\"x\", \"yy\", \"zzz\"]")});
  auto with_index = TableMemory(table, false, true);
  ASSERT_NE(with_index, nullptr);
  // Column a takes 3 * 8 = 24 bytes. Without deep, b also counts as 24, whatever the length of its
  // texts, and the index adds a first row of 24.
  ExpectColumnEquals(with_index->DataColumn(0), arrow::int64(), "[24, 24, 24]");
  // The report's own index holds the labels, so its first entry, "Index", lines up with the row
  // added for the index.
  ExpectColumnEquals(with_index->IndexColumns()[0], arrow::utf8(), R"(["Index", "a", "b"])");
  auto deep = TableMemory(table, true, false);
  ASSERT_NE(deep, nullptr);
  // Deep: the bytes of the buffer ranges the string column references.
  const int64_t strings = *arrow::util::ReferencedBufferSize(
      *static_cast<ChunkedArrayColumn&>(*table->DataColumn(1)).chunked_array());
  ExpectColumnEquals(deep->DataColumn(0), arrow::int64(), "[24, " + std::to_string(strings) + "]");
  ExpectColumnEquals(deep->IndexColumns()[0], arrow::utf8(), R"(["a", "b"])");

  auto series = get_column_memory_usage(TableHandle{table}, Flag(false), Flag(false));
  ASSERT_TRUE(static_cast<bool>(series));
  // The first star opens the Expected, the second the shared scalar. The answer is one column's 24
  // bytes, not the 48 of both.
  EXPECT_EQ(static_cast<vondrel::I64Scalar&>(**series).value, 24);

  // Labels as texts: an integer, a null and a two-level name.
  auto odd =
      ZelkTable::Make({Col(ColumnName::Single(make_scalar<int64_t>(7)), arrow::int64(), "[1]"),
                       Col(ColumnName::None(), arrow::int64(), "[1]")});
  auto report = TableMemory(odd, false, true);
  ASSERT_NE(report, nullptr);
  // Labels are turned into text so that one utf8 column can hold them beside "Index": 7 becomes
  // "7" and the null label "None".
  ExpectColumnEquals(report->IndexColumns()[0], arrow::utf8(), R"(["Index", "7", "None"])");
  // A table of 4 rows without data columns: the report has one row, for the index, not one per
  // table row.
  auto no_data =
      TableMemory(ZelkTable::Make(ColumnVector{}, ColumnName::None(), false, 4), false, true);
  ASSERT_NE(no_data, nullptr);
  EXPECT_EQ(no_data->NumRows(), 1);
}

TEST(PrintTableTest, ListsIndexThenDataColumnsWithDeepMemoryUsage) {
  std::ostringstream out;
  // The output goes straight to std::cout, so its buffer is swapped for the duration of the calls.
  // It must be put back before out is destroyed, or std::cout would write to a dead buffer.
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  printTable(TableHandle{ZelkTable::Make({Col("a", arrow::int64(), "[1, 2]")})});
  printTable(TableHandle{ZelkTable::Make(ColumnVector{}, ColumnName::None(), false, 0)});
  std::cout.rdbuf(old);
  // Two int64 values take 16 bytes, while the range index reports 24 for 2 rows as well as for
  // none. Both headings are printed even when no data column follows.
  EXPECT_EQ(out.str(),
            "--- index columns: ---\n"
            "RangeColumn(name=Null,Range(start=0,stop=2,step=1)); memory_usage: 24bytes.\n"
            "--- data columns: ---\n"
            "ChunkedArrayColumn(name='a',dtype=int64); memory_usage: 16bytes.\n"
            "--- index columns: ---\n"
            "RangeColumn(name=Null,Range(start=0,stop=0,step=1)); memory_usage: 24bytes.\n"
            "--- data columns: ---\n");
}

}  // namespace
}  // namespace zelkbe
