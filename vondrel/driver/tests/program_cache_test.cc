// The cache of compiled programs: the key text and the bounded LRU map.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vondrel/options/compile_flags.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/metadata.h"
#include "vondrel/values/scalar.h"
#include "vondrel/driver/program_cache.h"
#include "vondrel/driver/vondrel_compiler.h"

namespace vondrel {
namespace {

// A fresh writer for each call, so two keys compare equal or not by what the callback wrote and
// nothing earlier.
std::string KeyOf(const std::function<void(ProgramKeyWriter&)>& write) {
  ProgramKeyWriter writer;
  write(writer);
  return writer.Take();
}

std::string ScalarKey(const std::shared_ptr<Scalar>& scalar) {
  return KeyOf([&](ProgramKeyWriter& w) { w.WriteScalar(scalar.get()); });
}

// Both sides of the first check join up to "abc", so the key has to mark where each field ends.
TEST(ProgramKeyWriter, FieldsNeverRunTogether) {
  EXPECT_NE(KeyOf([](ProgramKeyWriter& w) {
              w.Bytes("ab");
              w.Bytes("c");
            }),
            KeyOf([](ProgramKeyWriter& w) {
              w.Bytes("a");
              w.Bytes("bc");
            }));
  // The length 2 is passed explicitly because a plain literal would stop at the NUL. The key must
  // count that byte as content.
  EXPECT_NE(KeyOf([](ProgramKeyWriter& w) { w.Bytes(std::string("a\0", 2)); }),
            KeyOf([](ProgramKeyWriter& w) { w.Bytes("a"); }));
}

TEST(ProgramKeyWriter, ScalarsDifferInKindValueUnitAndZone) {
  using TU = Scalar::TimeUnit;
  // Most rows carry the value 1, so kind, unit, zone or validity is all that separates them. The
  // pair -0.0 and 0.0 compares equal as doubles but still needs two keys, so key equality is
  // stricter than numeric equality.
  const std::vector<std::shared_ptr<Scalar>> distinct = {
      std::make_shared<I64Scalar>(1),
      std::make_shared<I32Scalar>(1),
      std::make_shared<UI64Scalar>(1),
      std::make_shared<F64Scalar>(1.0),
      std::make_shared<F64Scalar>(-0.0),
      std::make_shared<F64Scalar>(0.0),
      std::make_shared<F32Scalar>(1.0f),
      std::make_shared<BoolScalar>(true),
      std::make_shared<StringScalar>("1"),
      std::make_shared<BinaryScalar>("1"),
      std::make_shared<I64Scalar>(1, /*is_valid=*/false),
      std::make_shared<I64Scalar>(2),
      std::make_shared<TimestampScalar>(1, TU::Nanosecond),
      std::make_shared<TimestampScalar>(1, TU::Second),
      std::make_shared<TimestampScalar>(1, TU::Nanosecond, true, "UTC"),
      std::make_shared<DurationScalar>(1, TU::Nanosecond),
      std::make_shared<Time64Scalar>(1, TU::Nanosecond),
      std::make_shared<Date32Scalar>(1),
      std::make_shared<NullScalar>(),
  };
  for (size_t i = 0; i < distinct.size(); ++i) {
    EXPECT_EQ(ScalarKey(distinct[i]), ScalarKey(distinct[i]));
    // Starting at i + 1 checks each unordered pair once: 19 scalars give 171 pairs.
    for (size_t j = i + 1; j < distinct.size(); ++j) {
      EXPECT_NE(ScalarKey(distinct[i]), ScalarKey(distinct[j]))
          << distinct[i]->TypeName() << " " << distinct[i]->ToString() << " / "
          << distinct[j]->TypeName() << " " << distinct[j]->ToString();
    }
  }
  // Two separate objects with equal content must share a key; a key built from addresses would
  // pass the loop above but fail here.
  EXPECT_EQ(ScalarKey(std::make_shared<StringScalar>("x")),
            ScalarKey(std::make_shared<StringScalar>("x")));
}

// Builds a frame description with one single-level column per label and one unnamed index column.
// multi_row is handed on as the last constructor argument.
std::shared_ptr<Metadata> Frame(std::vector<std::string> labels, bool multi_row = false) {
  std::vector<std::shared_ptr<ColumnMetadata>> data;
  for (const std::string& label : labels)
    data.push_back(std::make_shared<ColumnMetadata>(ColumnName::Single(label)));
  auto index = std::vector<std::shared_ptr<ColumnMetadata>>{
      std::make_shared<ColumnMetadata>(ColumnName::None())};
  return std::make_shared<Metadata>(data, index, ColumnName::None(), multi_row);
}

// With facts true the per-column details join the key; with false they are left out.
std::string MetadataKey(const std::shared_ptr<Metadata>& m, bool facts) {
  return KeyOf([&](ProgramKeyWriter& w) { w.WriteMetadata(m.get(), facts); });
}

TEST(ProgramKeyWriter, MetadataHoldsLabelsIndexAndFacts) {
  auto base = Frame({"a", "b"});
  EXPECT_EQ(MetadataKey(base, true), MetadataKey(Frame({"a", "b"}), true));
  EXPECT_NE(MetadataKey(base, true), MetadataKey(Frame({"a", "c"}), true));
  EXPECT_NE(MetadataKey(base, true), MetadataKey(Frame({"ab"}), true));
  EXPECT_NE(MetadataKey(base, true), MetadataKey(Frame({"a", "b"}, true), true));
  // A label that is a tuple, and a multi-level label of the same texts.
  auto tuple = std::make_shared<ColumnName>(ColumnNameElement(ColumnNameElement::Vector{
      ColumnNameElement(std::shared_ptr<Scalar>(std::make_shared<StringScalar>("a"))),
      ColumnNameElement(std::shared_ptr<Scalar>(std::make_shared<StringScalar>("b")))}));
  auto levels = ColumnName::MultiFromStrings({"a", "b"});
  EXPECT_NE(KeyOf([&](ProgramKeyWriter& w) { w.WriteName(tuple.get()); }),
            KeyOf([&](ProgramKeyWriter& w) { w.WriteName(levels.get()); }));

  // The base case has position -1, a range and no freq. Each copy below changes one of these
  // fields, so every field must reach the key by itself.
  IndexMetadata range;
  range.indexes.push_back({ColumnName::None(), -1, {0, 3, 1}, ""});
  IndexMetadata longer = range;
  longer.indexes[0].range.stop = 4;
  IndexMetadata stored = range;
  stored.indexes[0].pos = 2;
  IndexMetadata daily = range;
  daily.indexes[0].freq = "D";
  std::vector<std::string> keys;
  // Written with facts false, so index details must count whatever that argument says.
  for (const IndexMetadata* index : {&range, &longer, &stored, &daily}) {
    keys.push_back(MetadataKey(base->WithAdditionalIndexMetadata(*index), false));
  }
  // The fifth key is for the frame with no index details added, which must differ from the other
  // four.
  keys.push_back(MetadataKey(base, false));
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;

  // The per-column facts count only when asked for.
  AdditionalColumnMetadata ints{"int64", "", "", 0, false};
  AdditionalColumnMetadata floats{"float64", "", "", 0, false};
  // The two frames differ in the type of the second column alone, so they get different keys with
  // facts and one shared key without.
  auto with_ints = base->WithAdditionalColumnMetadataVector({ints, ints});
  auto with_floats = base->WithAdditionalColumnMetadataVector({ints, floats});
  EXPECT_NE(MetadataKey(with_ints, true), MetadataKey(with_floats, true));
  EXPECT_EQ(MetadataKey(with_ints, false), MetadataKey(with_floats, false));
}

// The options keep their entries in hash maps, whose iteration order can depend on insertion
// history. The two records are filled in opposite orders to show that the key does not follow it.
TEST(ProgramKeyWriter, OptionsInAnyOrderGiveOneKey) {
  auto key = [](const VondrelCompileOptions& o) {
    return KeyOf([&](ProgramKeyWriter& w) { w.WriteOptions(o); });
  };
  VondrelCompileOptions a;
  a.backend_options["zelk"]["block_size"] = "1";
  a.backend_options["zelk"]["join.algo"] = "zelk";
  a.backend_options["other"]["x"] = "y";
  a.pass_options["pushdown"] = {true, "proj=off"};
  a.pass_options["binop2"] = {true, ""};
  VondrelCompileOptions b;
  b.pass_options["binop2"] = {true, ""};
  b.pass_options["pushdown"] = {true, "proj=off"};
  b.backend_options["other"]["x"] = "y";
  b.backend_options["zelk"]["join.algo"] = "zelk";
  b.backend_options["zelk"]["block_size"] = "1";
  EXPECT_EQ(key(a), key(b));
  b.program_cache = false;  // not a fact of the compilation
  EXPECT_EQ(key(a), key(b));

  // Each entry changes one fact. Indexing with "other2" or "pat" inserts an empty or default
  // record, and even that must alter the key.
  const std::vector<std::function<void(VondrelCompileOptions&)>> changes = {
      [](VondrelCompileOptions& o) { o.do_opt = false; },
      [](VondrelCompileOptions& o) { o.target = "vond-test"; },
      [](VondrelCompileOptions& o) { o._pd_version_under2 = true; },
      [](VondrelCompileOptions& o) { o.backend_options["zelk"]["block_size"] = "2"; },
      [](VondrelCompileOptions& o) { o.backend_options["zelk"].erase("block_size"); },
      [](VondrelCompileOptions& o) { o.backend_options["other2"]; },
      [](VondrelCompileOptions& o) { o.pass_options["pushdown"].enabled = false; },
      [](VondrelCompileOptions& o) { o.pass_options["pushdown"].options = "proj=on"; },
      [](VondrelCompileOptions& o) { o.pass_options["pat"] = {}; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // A new copy each time keeps the changes from piling up, so a failure points at one entry.
    VondrelCompileOptions c = a;
    changes[i](c);
    EXPECT_NE(key(a), key(c)) << "change " << i;
  }
}

// An executable whose buffer has the given size; the content is zeros because just the size
// matters to these tests.
std::shared_ptr<const VondrelExecutable> Image(size_t bytes) {
  return std::make_shared<const VondrelExecutable>(BefBuffer(bytes, 0));
}

TEST(ProgramCache, LeastRecentlyUsedGoesFirst) {
  // The byte budget of 1 MiB is far out of reach, so here evictions come from the limit of two
  // entries.
  ProgramCache cache(2, 1 << 20);
  // Kept in a local as well as in the cache, so the use count at the end shows whether the cache
  // has let go of it.
  auto one = Image(8);
  cache.Insert("one", one);
  cache.Insert("two", Image(8));
  // Find is more than a read: it marks the entry as newest, and without it the next insert would
  // drop "one".
  EXPECT_EQ(cache.Find("one"), one);  // "two" is now the oldest
  cache.Insert("three", Image(8));
  EXPECT_EQ(cache.Find("two"), nullptr);
  EXPECT_NE(cache.Find("three"), nullptr);
  EXPECT_EQ(cache.Find("one"), one);
  ProgramCacheStats stats = cache.Stats();
  // Hits are "one", "three" and "one" again, the miss is "two". Inserts count as neither.
  EXPECT_EQ(stats.hits, 3u);
  EXPECT_EQ(stats.misses, 1u);
  EXPECT_EQ(stats.entries, 2u);
  // An entry is charged for its image and its key text: 8 + 3 for "one" and 8 + 5 for "three", 24
  // in all.
  EXPECT_EQ(stats.bytes, 2 * 8u + 3 + 5);

  // An equal key replaces its entry.
  auto again = Image(16);
  cache.Insert("one", again);
  EXPECT_EQ(cache.Find("one"), again);
  // The old image's 8 bytes are taken off again when the key is replaced, so the sum is 16 + 3 + 8
  // + 5 = 32 and not 40.
  EXPECT_EQ(cache.Stats().bytes, 16u + 3 + 8 + 5);

  // Capacity 0 empties the cache at once and turns later inserts into no-ops, as "four" shows.
  EXPECT_EQ(cache.SetCapacity(0), 2u);
  EXPECT_EQ(cache.Stats().entries, 0u);
  cache.Insert("four", Image(8));
  EXPECT_EQ(cache.Find("four"), nullptr);
  // An evicted executable lives on with whoever still runs it.
  EXPECT_EQ(one.use_count(), 1);
  EXPECT_EQ(one->bef().size(), 8u);
}

TEST(ProgramCache, ByteBudgetBoundsTheEntries) {
  // The entry limit of 64 is not reached, so the 100 bytes decide. Each small entry costs 41 (40
  // for the image, 1 for the key), so two take 82 and fit.
  ProgramCache cache(64, 100);
  cache.Insert("a", Image(40));
  cache.Insert("b", Image(40));
  EXPECT_EQ(cache.Stats().entries, 2u);
  cache.Insert("c", Image(40));  // 123 bytes: the oldest goes
  EXPECT_EQ(cache.Find("a"), nullptr);
  EXPECT_EQ(cache.Stats().entries, 2u);
  EXPECT_LE(cache.Stats().bytes, 100u);
  // At 204 bytes with its key it could not fit even alone. It has to be turned away before
  // anything is evicted, or "b" and "c" would be lost for nothing.
  cache.Insert("huge", Image(200));  // larger than the budget: not stored
  EXPECT_EQ(cache.Find("huge"), nullptr);
  EXPECT_NE(cache.Find("b"), nullptr);
  EXPECT_NE(cache.Find("c"), nullptr);
  // Clear resets the hit, miss and byte counts along with the entries but keeps the capacity.
  cache.Clear();
  ProgramCacheStats stats = cache.Stats();
  EXPECT_EQ(stats.entries + stats.hits + stats.misses + stats.bytes, 0u);
  EXPECT_EQ(stats.capacity, 64u);
}

}  // namespace
}  // namespace vondrel
