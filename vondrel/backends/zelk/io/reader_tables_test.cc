// The interpreter-free Parquet and Feather read paths (reader_tables.h): a
// Parquet file's stored index level and selection, and the Feather checks of
// damaged input.
#include "vondrel/backends/zelk/io/reader_tables.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <arrow/api.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/values/metadata.h"
#include "zelk/io/parquet.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT

// The status is a ValueError whose text begins with `prefix`.
void ExpectValueError(const arrow::Status& status, const std::string& prefix) {
  // The error kind lives in the text: a ValueError is an Invalid status whose message starts with
  // "ValueError: ".
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  // Searching backwards from position 0 can match only at 0, so any other text gives npos.
  EXPECT_EQ(status.message().rfind(prefix, 0), 0u) << status.message();
}

// Selects only "b" from a file whose metadata names "key" as its index, and expects "key" back as
// an index level, not as a data column.
TEST(ReaderTablesTest, ParquetSelectionKeepsTheStoredIndexLevel) {
  auto schema = arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8()),
                               arrow::field("key", arrow::int64())});
  const std::string pandas =
      R"({"index_columns": ["key"], "column_indexes": [{"name": null, "pandas_type": "unicode"}],
          "columns": [{"name": "a", "field_name": "a"}, {"name": "b", "field_name": "b"},
                      {"name": "key", "field_name": "key"}]})";
  auto table =
      arrow::Table::Make(schema->WithMetadata(arrow::key_value_metadata({"pandas"}, {pandas})),
                         {C(arrow::int64(), {"[1,2,3]"}), C(arrow::utf8(), {R"(["x",null,"z"])"}),
                          C(arrow::int64(), {"[7,8,9]"})});
  // The process id keeps test processes running at the same time from sharing a file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vondrel_reader_tables_" + std::to_string(getpid()) + ".parquet"))
                               .string();
  ASSERT_TRUE(zelk::WriteParquet(table, path, {}).ok());

  auto read = ReadParquetTable(path, {"b"});
  ASSERT_TRUE(read.ok()) << read.status();
  // ASSERT, not EXPECT: the next line indexes element 0, which must exist.
  ASSERT_EQ((*read)->DataColumns().size(), 1u);
  EXPECT_EQ((*read)->DataColumns()[0]->Name()->ToString(), "'b'");
  ASSERT_EQ((*read)->IndexColumns().size(), 1u);
  EXPECT_EQ((*read)->IndexColumns()[0]->Name()->ToString(), "'key'");
  EXPECT_EQ((*read)->IndexColumns()[0]->Length(), 3);

  // The description takes no selection, so "key" must show up in it too.
  auto description = ReadParquetDescription(path);
  ASSERT_TRUE(description.ok()) << description.status();
  EXPECT_NE((*description)->ToString().find("key"), std::string::npos);
  // Removed before the last check on purpose, as that read must find no file.
  std::filesystem::remove(path);

  EXPECT_FALSE(ReadParquetTable(path, {}).ok());  // gone: an error, not a table
}

TEST(ReaderTablesTest, FeatherChecksRefuseDamagedInput) {
  // The bytes after the first four play no part in the check.
  ExpectValueError(CheckFeatherHead("FEA1\x01\x02"),
                   "ValueError: read_feather: the file is in the legacy Feather version 1");
  // Compared as "ARRO", so it passes on to Arrow's reader.
  EXPECT_TRUE(CheckFeatherHead("ARROW1").ok());
  EXPECT_TRUE(CheckFeatherHead("").ok());

  // Offsets past the data buffer: refused before any kernel reads them.
  auto offsets = arrow::Buffer::FromString(std::string("\0\0\0\0\x40\0\0\0", 8));
  // The eight bytes are two int32 offsets, 0 and 64 (0x40 in the low byte), so the single row
  // claims 64 bytes of a buffer that holds 2. The null first buffer is the validity bitmap: no
  // value is missing.
  auto data =
      arrow::ArrayData::Make(arrow::utf8(), 1, {nullptr, offsets, arrow::Buffer::FromString("ab")});
  // Arrow builds the array without checking its offsets, so the damage reaches FeatherTable
  // intact, as it would from a file.
  auto damaged =
      arrow::Table::Make(arrow::schema({arrow::field("s", arrow::utf8())}),
                         {std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data))});
  // Empty names skip the metadata step, so the refusal can come only from the full validation.
  ExpectValueError(FeatherTable(damaged, {}).status(),
                   "ValueError: read_feather: the file is damaged");
}

}  // namespace
}  // namespace zelkbe
