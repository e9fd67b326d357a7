// Random join inputs for the differential and cross-engine tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/join/tests/join_test_util.h"

namespace zelk::jointest {

using Values = std::vector<std::optional<int64_t>>;

// Key values: `distinct` values around 0, nulls at rate `nullRate`.
inline Values RandomKeys(std::mt19937_64& rng, int64_t n, int64_t distinct, double nullRate) {
  Values v(static_cast<size_t>(n));
  // A distinct of 80 gives -40..39 and 5 gives -2..2. It must be at least 1, as 0 would put the
  // upper bound below the lower one.
  std::uniform_int_distribution<int64_t> pick(-distinct / 2, distinct - distinct / 2 - 1);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& x : v) {
    // The entry stays nullopt, and no key is drawn for it.
    if (u(rng) < nullRate) continue;
    x = pick(rng);
  }
  return v;
}

// Unique keys: a shuffled range with a few nulls.
inline Values UniqueKeys(std::mt19937_64& rng, int64_t n, int64_t from, double nullRate) {
  Values v(static_cast<size_t>(n));
  std::vector<int64_t> k(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) k[i] = from + i;
  std::shuffle(k.begin(), k.end(), rng);
  std::uniform_real_distribution<double> u(0, 1);
  for (int64_t i = 0; i < n; ++i) {
    // A null takes the place of its key, which is then absent from the result: n 4 and from -20
    // use each of -20..-17 at most once.
    if (u(rng) >= nullRate) v[i] = k[i];
  }
  return v;
}

// An array of `type` from integer values: integers as they are, strings as
// "k<value>" (value 0 as ""), timestamps as value * 1000 (+ 7), dictionaries
// as encoded strings.
inline std::shared_ptr<arrow::Array> KeyArray(const std::shared_ptr<arrow::DataType>& type,
                                              const Values& values) {
  std::unique_ptr<arrow::ArrayBuilder> b;
  // A dictionary is first built as a plain array of its value type and encoded at the end, so the
  // switch needs no dictionary case.
  auto valueType = type->id() == arrow::Type::DICTIONARY
                       ? static_cast<const arrow::DictionaryType&>(*type).value_type()
                       : type;
  b = arrow::MakeBuilder(valueType).ValueOrDie();
  for (const auto& v : values) {
    if (!v) {
      EXPECT_TRUE(b->AppendNull().ok());
      continue;
    }
    arrow::Status st;
    switch (valueType->id()) {
      case arrow::Type::INT8:
        st = static_cast<arrow::Int8Builder&>(*b).Append(static_cast<int8_t>(*v));
        break;
      case arrow::Type::INT16:
        st = static_cast<arrow::Int16Builder&>(*b).Append(static_cast<int16_t>(*v));
        break;
      case arrow::Type::INT32:
        st = static_cast<arrow::Int32Builder&>(*b).Append(static_cast<int32_t>(*v));
        break;
      case arrow::Type::INT64:
        // Unlike the narrower integers, these are scaled: 2 is stored as 2000006. Distinct values
        // stay distinct, so the same rows match.
        st = static_cast<arrow::Int64Builder&>(*b).Append(*v * 1000003);
        break;
      case arrow::Type::TIMESTAMP:
        st = static_cast<arrow::TimestampBuilder&>(*b).Append(*v * 1000 + 7);
        break;
      case arrow::Type::STRING:
        // Value 0 becomes the empty string, a valid key that has to stay apart from null; -3
        // becomes "k-3".
        st = static_cast<arrow::StringBuilder&>(*b).Append(*v == 0 ? std::string()
                                                                   : "k" + std::to_string(*v));
        break;
      default:
        ADD_FAILURE() << "key type " << type->ToString();
    }
    EXPECT_TRUE(st.ok());
  }
  std::shared_ptr<arrow::Array> a;
  EXPECT_TRUE(b->Finish(&a).ok());
  if (type->id() == arrow::Type::DICTIONARY) {
    auto d = arrow::compute::DictionaryEncode(a).ValueOrDie().make_array();
    // Encoding yields int32 indices. View reinterprets the array without copying when the layouts
    // agree, as they do for an int32 and utf8 dictionary.
    auto r = d->View(type);
    if (!r.ok()) {
      // Index type other than Arrow's default: cast the indices.
      return arrow::compute::Cast(d, type).ValueOrDie().make_array();
    }
    return *r;
  }
  return a;
}

// Cuts every column of a side at the same random boundaries.
inline ChunkedArrays ChunkSide(std::mt19937_64& rng,
                               const std::vector<std::shared_ptr<arrow::Array>>& cols,
                               int maxCuts = 4) {
  // Only the first column's length is read, so all columns must be equally long.
  const int64_t n = cols.empty() ? 0 : cols[0]->length();
  std::uniform_int_distribution<int64_t> cutAt(0, n);
  std::uniform_int_distribution<int> cuts(0, maxCuts);
  std::vector<int64_t> at;
  for (int i = cuts(rng); i > 0; --i) at.push_back(cutAt(rng));
  std::sort(at.begin(), at.end());
  // Closing at n makes the chunks cover all rows. With n 10 and cuts 3, 3, 7 the chunks have 3, 0,
  // 4 and 3 rows: a repeated cut gives an empty chunk, and no cuts give a single chunk.
  at.push_back(n);
  ChunkedArrays out;
  for (const auto& c : cols) {
    arrow::ArrayVector chunks;
    int64_t from = 0;
    for (int64_t to : at) {
      // A slice shares the source's buffers, so a chunk that starts past row 0 carries an offset.
      chunks.push_back(c->Slice(from, to - from));
      from = to;
    }
    out.push_back(std::make_shared<ChunkedArray>(chunks, c->type()));
  }
  return out;
}

// Random chunking of `a` (empty chunks and chunks with an offset included).
inline std::shared_ptr<ChunkedArray> RandomChunks(std::mt19937_64& rng,
                                                  const std::shared_ptr<arrow::Array>& a,
                                                  int maxCuts = 4) {
  return ChunkSide(rng, {a}, maxCuts)[0];
}

inline std::shared_ptr<arrow::Array> RandomMask(std::mt19937_64& rng, int64_t n, double trueRate,
                                                double nullRate) {
  arrow::BooleanBuilder b;
  std::uniform_real_distribution<double> u(0, 1);
  for (int64_t i = 0; i < n; ++i) {
    if (u(rng) < nullRate) {
      EXPECT_TRUE(b.AppendNull().ok());
    } else {
      // A second draw decides the value, so trueRate is the share among the non-null entries, not
      // among all rows.
      EXPECT_TRUE(b.Append(u(rng) < trueRate).ok());
    }
  }
  std::shared_ptr<arrow::Array> a;
  EXPECT_TRUE(b.Finish(&a).ok());
  return a;
}

// Payload columns of every type the native engine takes; values derived from
// the row number (`seed` tells the sides apart), with nulls.
inline std::vector<std::shared_ptr<arrow::Array>> PayloadColumns(std::mt19937_64& rng, int64_t n,
                                                                 int seed, bool withLists) {
  std::uniform_real_distribution<double> u(0, 1);
  arrow::Int8Builder i8;
  arrow::Int32Builder i32;
  arrow::DoubleBuilder f64;
  arrow::FloatBuilder f32;
  arrow::Date32Builder d32;
  arrow::TimestampBuilder ts(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"),
                             arrow::default_memory_pool());
  arrow::StringBuilder str;
  arrow::LargeStringBuilder lstr;
  arrow::StringBuilder dictValues;
  auto li = std::make_shared<arrow::Int64Builder>();
  arrow::ListBuilder l64(arrow::default_memory_pool(), li);
  auto ls = std::make_shared<arrow::StringBuilder>();
  arrow::ListBuilder lstrs(arrow::default_memory_pool(), ls);
  for (int64_t r = 0; r < n; ++r) {
    // Seeds 1 and 2 give 1, 8, 15 and 2, 9, 16. The remainders by 7 differ, so the sides share no
    // v and a value taken from the wrong side can be told apart.
    const int64_t v = r * 7 + seed;
    const bool null = u(rng) < 0.1;
    auto ok = [](const arrow::Status& s) { EXPECT_TRUE(s.ok()) << s.ToString(); };
    ok(null ? i8.AppendNull() : i8.Append(static_cast<int8_t>(v % 100)));
    ok(u(rng) < 0.1 ? i32.AppendNull() : i32.Append(static_cast<int32_t>(v)));
    double d = v * 0.25;
    if (r % 13 == 5) d = std::nan("");
    // Row 122 meets both conditions (122 % 13 is 5, 122 % 17 is 3) and ends up as -0.0, since this
    // assignment comes last.
    if (r % 17 == 3) d = -0.0;
    ok(u(rng) < 0.1 ? f64.AppendNull() : f64.Append(d));
    ok(f32.Append(static_cast<float>(v) / 3));
    ok(u(rng) < 0.1 ? d32.AppendNull() : d32.Append(static_cast<int32_t>(v)));
    ok(ts.Append(v * 1000));
    ok(u(rng) < 0.1 ? str.AppendNull()
                    : str.Append(r % 11 == 0 ? std::string() : "s" + std::to_string(v)));
    ok(lstr.Append(std::string(static_cast<size_t>(v % 5), 'x') + std::to_string(seed)));
    ok(u(rng) < 0.1 ? dictValues.AppendNull() : dictValues.Append("c" + std::to_string(v % 4)));
    // Nothing is drawn from rng in this branch, so withLists does not alter the random values that
    // follow.
    if (withLists) {
      if (r % 9 == 4) {
        ok(l64.AppendNull());
        ok(lstrs.AppendNull());
      } else {
        // Append opens the list at the current child length, so it has to come before the child
        // values. Row 2 with seed 1 has v 15 and 15 % 4 = 3 elements: [15, null, 17] and ["",
        // "e16", null]. Row 1 has v 8 and gets empty lists, which differ from the null lists
        // above.
        ok(l64.Append());
        ok(lstrs.Append());
        for (int64_t k = 0; k < v % 4; ++k) {
          ok(k == 1 ? li->AppendNull() : li->Append(v + k));
          ok(k == 2 ? ls->AppendNull()
                    : ls->Append(k == 0 ? std::string() : "e" + std::to_string(v + k)));
        }
      }
    }
  }
  // The nine fixed columns keep these positions whether or not the two list columns are appended
  // after them.
  std::vector<std::shared_ptr<arrow::Array>> out(9);
  EXPECT_TRUE(i8.Finish(&out[0]).ok());
  EXPECT_TRUE(i32.Finish(&out[1]).ok());
  EXPECT_TRUE(f64.Finish(&out[2]).ok());
  EXPECT_TRUE(f32.Finish(&out[3]).ok());
  EXPECT_TRUE(d32.Finish(&out[4]).ok());
  EXPECT_TRUE(ts.Finish(&out[5]).ok());
  EXPECT_TRUE(str.Finish(&out[6]).ok());
  EXPECT_TRUE(lstr.Finish(&out[7]).ok());
  std::shared_ptr<arrow::Array> dv;
  EXPECT_TRUE(dictValues.Finish(&dv).ok());
  out[8] = arrow::compute::DictionaryEncode(dv).ValueOrDie().make_array();
  if (withLists) {
    std::shared_ptr<arrow::Array> a;
    EXPECT_TRUE(l64.Finish(&a).ok());
    out.push_back(a);
    EXPECT_TRUE(lstrs.Finish(&a).ok());
    out.push_back(a);
  }
  return out;
}

}  // namespace zelk::jointest
