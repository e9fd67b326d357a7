// Helpers of the join tests: fixtures from JSON, a naive reference join, row
// multisets for order-free comparison, pool-size scopes.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/json/from_string.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/join/join.h"
#include "zelk/tests/assign_or_fail.h"
#include "zelk/tests/pool_size.h"

namespace zelk::jointest {

using ::arrow::ChunkedArray;
using ::arrow::acero::JoinType;

inline std::shared_ptr<arrow::Array> A(const std::shared_ptr<arrow::DataType>& type,
                                       const std::string& json) {
  auto r = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(r.ok()) << r.status().ToString() << " " << json;
  return r.ValueOrDie();
}

// A chunked array from one JSON text per chunk.
inline std::shared_ptr<ChunkedArray> C(const std::shared_ptr<arrow::DataType>& type,
                                       const std::vector<std::string>& chunks) {
  arrow::ArrayVector v;
  for (const auto& c : chunks) v.push_back(A(type, c));
  return std::make_shared<ChunkedArray>(v, type);
}

using ::zelk::testing::PoolSize;

// The text of every row (columns joined by '|'), for comparisons that ignore
// row order. Dictionary columns are compared by value.
inline std::vector<std::string> RowTexts(const ChunkedArrays& columns) {
  if (columns.empty()) return {};
  const int64_t n = columns[0]->length();
  std::vector<std::string> rows(static_cast<size_t>(n));
  for (const auto& col : columns) {
    EXPECT_EQ(col->length(), n);
    int64_t r = 0;
    for (const auto& chunk : col->chunks()) {
      for (int64_t i = 0; i < chunk->length(); ++i, ++r) {
        auto s = chunk->GetScalar(i).ValueOrDie();
        std::string text = s->is_valid ? s->ToString() : "null";
        if (s->is_valid && s->type->id() == arrow::Type::DICTIONARY) {
          text = std::static_pointer_cast<arrow::DictionaryScalar>(s)
                     ->GetEncodedValue()
                     .ValueOrDie()
                     ->ToString();
        }
        rows[r] += text + "|";
      }
    }
  }
  return rows;
}

inline std::vector<std::string> SortedRowTexts(const ChunkedArrays& columns) {
  auto rows = RowTexts(columns);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Key of one row for the reference join (nullopt for a null key).
inline std::vector<std::optional<std::string>> KeyTexts(const ChunkedArrays& side,
                                                        const std::vector<uint32_t>& keys) {
  ChunkedArrays keyCols;
  for (uint32_t k : keys) keyCols.push_back(side[k]);
  const int64_t n = side[0]->length();
  std::vector<std::optional<std::string>> out(static_cast<size_t>(n), std::string());
  for (const auto& col : keyCols) {
    int64_t r = 0;
    for (const auto& chunk : col->chunks()) {
      for (int64_t i = 0; i < chunk->length(); ++i, ++r) {
        if (chunk->IsNull(i)) {
          out[r] = std::nullopt;
          continue;
        }
        auto s = chunk->GetScalar(i).ValueOrDie();
        if (s->type->id() == arrow::Type::DICTIONARY) {
          s = std::static_pointer_cast<arrow::DictionaryScalar>(s)->GetEncodedValue().ValueOrDie();
        }
        if (out[r]) *out[r] += s->ToString() + "\x1f";
      }
    }
  }
  return out;
}

inline std::vector<bool> MaskValues(const std::shared_ptr<ChunkedArray>& mask, int64_t n) {
  std::vector<bool> out(static_cast<size_t>(n), true);
  if (!mask) return out;
  int64_t r = 0;
  for (const auto& chunk : mask->chunks()) {
    const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < b.length(); ++i, ++r) out[r] = b.IsValid(i) && b.Value(i);
  }
  return out;
}

// Row pairs of a join (-1: no row on that side).
using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// The reference join with the native engine's row order: probe side rows in
// order with their matches in build order and, when the probe side is
// preserved, its unmatched rows in place; then (build side preserved) the
// build rows never matched, in order. Pairs are (probe row, build row).
inline Pairs ReferencePairs(const std::vector<std::optional<std::string>>& probeKeys,
                            const std::vector<bool>& probeSel,
                            const std::vector<std::optional<std::string>>& buildKeys,
                            const std::vector<bool>& buildSel, bool keepProbe, bool keepBuild) {
  std::multimap<std::string, int64_t> map;
  for (size_t b = 0; b < buildKeys.size(); ++b) {
    if (buildSel[b] && buildKeys[b]) map.emplace(*buildKeys[b], static_cast<int64_t>(b));
  }
  std::vector<bool> used(buildKeys.size(), false);
  Pairs out;
  for (size_t p = 0; p < probeKeys.size(); ++p) {
    if (!probeSel[p]) continue;
    bool any = false;
    if (probeKeys[p]) {
      auto range = map.equal_range(*probeKeys[p]);
      for (auto it = range.first; it != range.second; ++it) {
        out.emplace_back(static_cast<int64_t>(p), it->second);
        used[it->second] = true;
        any = true;
      }
    }
    if (!any && keepProbe) out.emplace_back(static_cast<int64_t>(p), -1);
  }
  if (keepBuild) {
    for (size_t b = 0; b < buildKeys.size(); ++b) {
      if (buildSel[b] && !used[b]) out.emplace_back(-1, static_cast<int64_t>(b));
    }
  }
  return out;
}

// Rows `indices` (-1: null row) of every column.
inline ChunkedArrays TakeRows(const ChunkedArrays& columns, const std::vector<int64_t>& indices) {
  arrow::Int64Builder b;
  for (int64_t i : indices) {
    EXPECT_TRUE((i < 0 ? b.AppendNull() : b.Append(i)).ok());
  }
  std::shared_ptr<arrow::Array> idx;
  EXPECT_TRUE(b.Finish(&idx).ok());
  ChunkedArrays out;
  for (const auto& c : columns) {
    auto r = arrow::compute::Take(c, idx);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    out.push_back(r.ValueOrDie().chunked_array());
  }
  return out;
}

// Columns equal in values and types, whatever their chunking (NaN equal).
inline void ExpectColumnsEqual(const ChunkedArrays& expected, const ChunkedArrays& actual,
                               const std::string& what = "") {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(expected[i]->type()->Equals(*actual[i]->type()))
        << what << " column " << i << ": " << expected[i]->type()->ToString() << " vs "
        << actual[i]->type()->ToString();
    EXPECT_EQ(RowTexts({expected[i]}), RowTexts({actual[i]})) << what << " column " << i;
  }
}

}  // namespace zelk::jointest
