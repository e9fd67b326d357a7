// Reference-model property test of the engine's entries: random tables with
// one or two keys of every key kind (nulls, NaN and signed zeros in float
// keys), random chunking of keys and values, every `dropna` / `sort`
// combination, both slice plans, several slices per thread, sorted-key and
// dense-range hints, at pool sizes 1, 3 and 8. The aggregate result must
// equal a std::map group-by over the rows (group order included), be the
// same at every pool size, and the transform must give every row its
// group's aggregate.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>

#include <arrow/compute/api.h>

#include "zelk/groupby/native/tests/engine_test_util.h"

namespace zelk {
namespace {

using arrow::compute::Aggregate;
using gbtest::Agg;
using gbtest::PoolSize;

// ---------------------------------------------------------------------------
// Reference keys and cells
// ---------------------------------------------------------------------------
// One canonical key value: NaN and null are one missing key, -0.0 is +0.0.
struct RefKey {
  bool null = true;
  double d = 0;  // numbers (int64 keys stay below 2^53)
  std::string s;
  bool operator==(const RefKey& o) const {
    return null == o.null && (null || (d == o.d && s == o.s));
  }
  // Ascending, missing last.
  bool operator<(const RefKey& o) const {
    if (null != o.null) return !null;
    if (null) return false;
    if (d != o.d) return d < o.d;
    return s < o.s;
  }
};
using RefKeys = std::vector<RefKey>;

struct Cell {
  bool valid = false;
  double d = 0;
  int64_t i = 0;
  std::string s;
};

struct Table {
  int64_t n = 0;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> values;
  std::vector<RefKeys> rowKeys;               // per row
  std::vector<std::vector<Cell>> valueCells;  // per value column, per row
  GroupByAggregateHint hint;
  bool dense = false;
};

std::shared_ptr<arrow::ChunkedArray> Chunked(const std::shared_ptr<arrow::Array>& a,
                                             std::mt19937_64& rng) {
  arrow::ArrayVector chunks;
  int64_t at = 0;
  const int64_t n = a->length();
  while (at < n) {
    const int64_t len = std::min<int64_t>(n - at, 1 + static_cast<int64_t>(rng() % (n / 2 + 2)));
    chunks.push_back(a->Slice(at, len));
    at += len;
  }
  if (chunks.empty()) chunks.push_back(a);
  return std::make_shared<arrow::ChunkedArray>(chunks, a->type());
}

// A key column of `type` with `distinct` values, plus its reference keys.
// Without `longStrings`, every utf8 key is short enough to be held by value.
std::shared_ptr<arrow::Array> MakeKeyColumn(const std::shared_ptr<arrow::DataType>& type, int64_t n,
                                            int64_t distinct, double nullRate, bool sorted,
                                            bool longStrings, std::mt19937_64& rng,
                                            std::vector<RefKey>& ref) {
  std::vector<int64_t> raw(n);
  for (auto& v : raw) v = static_cast<int64_t>(rng() % distinct) - distinct / 3;
  if (sorted) std::sort(raw.begin(), raw.end());
  std::unique_ptr<arrow::ArrayBuilder> b;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &b).ok());
  ref.assign(n, RefKey{});
  std::uniform_real_distribution<double> u(0, 1);
  for (int64_t r = 0; r < n; ++r) {
    const int64_t v = raw[r];
    RefKey& k = ref[r];
    if (!sorted && u(rng) < nullRate) {
      EXPECT_TRUE(b->AppendNull().ok());
      continue;
    }
    k.null = false;
    arrow::Status st;
    switch (type->id()) {
      case arrow::Type::INT32:
        st = static_cast<arrow::Int32Builder&>(*b).Append(static_cast<int32_t>(v));
        k.d = static_cast<double>(v);
        break;
      case arrow::Type::INT64:
        st = static_cast<arrow::Int64Builder&>(*b).Append(v * 4099);
        k.d = static_cast<double>(v * 4099);
        break;
      case arrow::Type::FLOAT:
      case arrow::Type::DOUBLE: {
        double x = static_cast<double>(v) / 2;
        if (!sorted && u(rng) < nullRate / 2) x = std::nan("");
        if (x == 0 && rng() % 2) x = -0.0;
        if (std::isnan(x)) {
          k.null = true;
        } else {
          k.d = x + 0.0;
        }
        st = type->id() == arrow::Type::FLOAT
                 ? static_cast<arrow::FloatBuilder&>(*b).Append(static_cast<float>(x))
                 : static_cast<arrow::DoubleBuilder&>(*b).Append(x);
        break;
      }
      case arrow::Type::STRING:
        // Short keys (held by value), keys of 15 and 16 bytes around that
        // limit, long keys sharing a prefix, prefixes of each other, keys
        // around the word boundary of 8 bytes. Keys that many values share
        // come from |v| < 2048 only, so that their groups stay small in a
        // table of many groups.
        k.s = "k" + std::to_string(v);
        if (longStrings && v % 7 == 3) k.s = "a long shared prefix of a key " + std::to_string(v);
        if (std::abs(v) < 2048) {
          if (v % 5 == 0) k.s = std::string(v % 3 == 0 ? "" : "\0z", v % 3 == 0 ? 0 : 2);
          if (v % 7 == 1) k.s = std::string(14, 'p') + std::to_string(v % 10);
          if (longStrings && v % 7 == 2) k.s = std::string(15, 'p') + std::to_string(v % 10);
          if (v % 7 == 4) k.s = std::string(static_cast<size_t>(v % 4), 'p');
          if (v % 7 == 5) k.s = std::string(static_cast<size_t>(7 + v % 3), 'q');
          if (v % 11 == 6) k.s = std::string(8, 'q') + std::to_string(v % 10);
        }
        st = static_cast<arrow::StringBuilder&>(*b).Append(k.s);
        break;
      default: {
        // fixed_size_binary of any width: held by value up to 16 bytes, by
        // view beyond. The last (up to) four bytes are v big-endian; the
        // bytes before them are one of three fillers chosen by v, so keys
        // differ in both words of a 9..16-byte key.
        const int width = static_cast<const arrow::FixedSizeBinaryType&>(*type).byte_width();
        const int tail = std::min(width, 4);
        const uint32_t u = static_cast<uint32_t>(v);
        k.s = std::string(static_cast<size_t>(width), "\x7f\0a"[((v / 5) % 3 + 3) % 3]);
        for (int i = 0; i < tail; ++i) {
          k.s[static_cast<size_t>(width - 1 - i)] = static_cast<char>((u >> (8 * i)) & 0xff);
        }
        st = static_cast<arrow::FixedSizeBinaryBuilder&>(*b).Append(k.s);
        break;
      }
    }
    EXPECT_TRUE(st.ok());
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(b->Finish(&out).ok());
  return out;
}

std::shared_ptr<arrow::Array> MakeValueColumn(arrow::Type::type t, int64_t n, std::mt19937_64& rng,
                                              std::vector<Cell>& cells) {
  static const char* words[] = {"", "a", "B", "ab", "b", "\xc3\xa9", "Z", "aa"};
  std::unique_ptr<arrow::ArrayBuilder> b;
  const auto type = t == arrow::Type::INT64    ? arrow::int64()
                    : t == arrow::Type::INT32  ? arrow::int32()
                    : t == arrow::Type::DOUBLE ? arrow::float64()
                                               : arrow::utf8();
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &b).ok());
  cells.assign(n, Cell{});
  for (int64_t r = 0; r < n; ++r) {
    Cell& c = cells[r];
    c.valid = rng() % 6 != 0;
    if (!c.valid) {
      EXPECT_TRUE(b->AppendNull().ok());
      continue;
    }
    arrow::Status st;
    if (t == arrow::Type::INT64 || t == arrow::Type::INT32) {
      c.i = static_cast<int64_t>(rng() % 2001) - 1000;
      c.d = static_cast<double>(c.i);
      st = t == arrow::Type::INT64
               ? static_cast<arrow::Int64Builder&>(*b).Append(c.i)
               : static_cast<arrow::Int32Builder&>(*b).Append(static_cast<int32_t>(c.i));
    } else if (t == arrow::Type::DOUBLE) {
      // Quarters: sums of a few thousand are exact in any order.
      c.d = rng() % 40 == 0 ? std::nan("") : (static_cast<double>(rng() % 8001) - 4000.0) / 4.0;
      st = static_cast<arrow::DoubleBuilder&>(*b).Append(c.d);
    } else {
      c.s = words[rng() % 8];
      st = static_cast<arrow::StringBuilder&>(*b).Append(c.s);
    }
    EXPECT_TRUE(st.ok());
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(b->Finish(&out).ok());
  return out;
}

// ---------------------------------------------------------------------------
// Requests and their reference
// ---------------------------------------------------------------------------
// Value columns: 0 int64, 1 double, 2 utf8, 3 int32.
struct Request {
  std::string function;
  int column;
  int countMode;     // -1: no options
  bool approximate;  // compared with a relative tolerance
};

const std::vector<Request>& Requests() {
  static const std::vector<Request> r = {
      {"hash_sum", 0, -1, false},
      {"hash_sum", 1, -1, false},
      {"hash_count", 1, -1, false},
      {"hash_count", 1, 1, false},
      {"hash_count", 2, 2, false},
      {"hash_min", 1, -1, false},
      {"hash_max", 3, -1, false},
      {"hash_first", 2, -1, false},
      {"hash_last", 1, -1, false},
      {"hash_mean", 0, -1, false},
      {"hash_mean", 1, -1, false},
      {"hash_variance", 1, -1, true},
      {"hash_stddev", 3, -1, true},
      {"hash_count_distinct", 0, -1, false},
      {"hash_approximate_median", 1, -1, false},
      {"hash_list", 3, -1, false},
      {"hash_min", 2, -1, false},
      {"hash_max", 2, -1, false},
  };
  return r;
}

std::vector<Aggregate> Aggregates(const std::vector<int>& which) {
  std::vector<Aggregate> out;
  for (int k : which) {
    const auto& q = Requests()[k];
    std::shared_ptr<arrow::compute::FunctionOptions> o;
    if (q.countMode >= 0) {
      o = std::make_shared<arrow::compute::CountOptions>(
          static_cast<arrow::compute::CountOptions::CountMode>(q.countMode));
    }
    out.push_back(Agg(q.function, q.column, o));
  }
  return out;
}

// The expected result of request `q` over a group's rows (row order).
arrow::Status AppendReference(const Request& q, const std::vector<Cell>& cells,
                              const std::vector<int64_t>& rows, arrow::ArrayBuilder& out) {
  std::vector<const Cell*> valid;
  for (int64_t r : rows) {
    if (cells[r].valid) valid.push_back(&cells[r]);
  }
  const std::string& f = q.function;
  auto appendDouble = [&](double v) { return static_cast<arrow::DoubleBuilder&>(out).Append(v); };
  if (f == "hash_count") {
    int64_t c = 0;
    for (int64_t r : rows)
      c += q.countMode == 2 ? 1 : q.countMode == 1 ? !cells[r].valid : cells[r].valid;
    return static_cast<arrow::Int64Builder&>(out).Append(c);
  }
  if (f == "hash_sum") {
    if (q.column == 0) {
      int64_t s = 0;
      for (auto* c : valid) s += c->i;
      return static_cast<arrow::Int64Builder&>(out).Append(s);
    }
    double s = 0;
    for (auto* c : valid) s += c->d;
    return appendDouble(s);
  }
  if (f == "hash_min" || f == "hash_max" || f == "hash_first" || f == "hash_last") {
    if (valid.empty()) return out.AppendNull();
    const Cell* held = valid.front();
    for (auto* v : valid) {
      const bool nanHeld = q.column == 1 && std::isnan(held->d);
      if (q.column == 2) {
        if ((f == "hash_min" && v->s < held->s) || (f == "hash_max" && v->s > held->s)) held = v;
      } else if ((f == "hash_min" && (v->d < held->d || nanHeld)) ||
                 (f == "hash_max" && (v->d > held->d || nanHeld))) {
        held = v;
      }
      if (f == "hash_last") held = v;
    }
    if (q.column == 2) return static_cast<arrow::StringBuilder&>(out).Append(held->s);
    if (q.column == 3)
      return static_cast<arrow::Int32Builder&>(out).Append(static_cast<int32_t>(held->i));
    return appendDouble(held->d);
  }
  if (f == "hash_mean") {
    if (valid.empty()) return out.AppendNull();
    long double s = 0;
    for (auto* c : valid) s += c->d;
    return appendDouble(static_cast<double>(s / static_cast<long double>(valid.size())));
  }
  if (f == "hash_variance" || f == "hash_stddev") {
    if (valid.size() < 2) return out.AppendNull();
    long double s = 0, m2 = 0;
    for (auto* c : valid) s += c->d;
    const long double mean = s / valid.size();
    for (auto* c : valid) m2 += (c->d - mean) * (c->d - mean);
    double v = static_cast<double>(m2 / (valid.size() - 1));
    return appendDouble(f == "hash_stddev" ? std::sqrt(v) : v);
  }
  if (f == "hash_count_distinct" || f == "hash_approximate_median") {
    std::vector<double> v;
    for (auto* c : valid) {
      if (!std::isnan(c->d)) v.push_back(c->d);
    }
    std::sort(v.begin(), v.end());
    if (f == "hash_count_distinct") {
      return static_cast<arrow::Int64Builder&>(out).Append(
          static_cast<int64_t>(std::unique(v.begin(), v.end()) - v.begin()));
    }
    if (v.empty()) return out.AppendNull();
    const size_t h = v.size() / 2;
    return appendDouble(v.size() % 2 ? v[h] : (v[h] + v[h - 1]) * 0.5);
  }
  // hash_list of int32 values, nulls kept, in row order.
  auto& list = static_cast<arrow::ListBuilder&>(out);
  ARROW_RETURN_NOT_OK(list.Append());
  auto& child = static_cast<arrow::Int32Builder&>(*list.value_builder());
  for (int64_t r : rows) {
    ARROW_RETURN_NOT_OK(cells[r].valid ? child.Append(static_cast<int32_t>(cells[r].i))
                                       : child.AppendNull());
  }
  return arrow::Status::OK();
}

std::shared_ptr<arrow::DataType> ResultType(const Request& q) {
  const std::string& f = q.function;
  if (f == "hash_count" || f == "hash_count_distinct") return arrow::int64();
  if (f == "hash_list") return arrow::list(arrow::int32());
  if (f == "hash_sum" && q.column == 0) return arrow::int64();
  if ((f == "hash_min" || f == "hash_max" || f == "hash_first" || f == "hash_last") &&
      q.column != 1) {
    return q.column == 2 ? arrow::utf8() : arrow::int32();
  }
  return arrow::float64();
}

struct Expected {
  std::vector<RefKeys> groupKeys;          // in result order
  std::vector<std::vector<int64_t>> rows;  // per group
  std::vector<int64_t> groupOfRow;         // -1: dropped
};

Expected ReferenceGroups(const Table& t, bool dropna, bool sort) {
  const bool single = t.keys.size() == 1;
  std::map<RefKeys, int64_t> index;
  std::vector<RefKeys> firstSeen;
  std::vector<std::vector<int64_t>> rows;
  std::vector<int64_t> groupOfRow(t.n, -1);
  for (int64_t r = 0; r < t.n; ++r) {
    const RefKeys& k = t.rowKeys[r];
    const bool missing = std::any_of(k.begin(), k.end(), [](const RefKey& x) { return x.null; });
    if (missing && dropna) continue;
    auto it = index.find(k);
    if (it == index.end()) {
      it = index.emplace(k, static_cast<int64_t>(firstSeen.size())).first;
      firstSeen.push_back(k);
      rows.emplace_back();
    }
    rows[it->second].push_back(r);
    groupOfRow[r] = it->second;
  }
  std::vector<int64_t> order(firstSeen.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int64_t>(g);
  if (sort || t.dense) {
    std::sort(order.begin(), order.end(),
              [&](int64_t a, int64_t b) { return firstSeen[a] < firstSeen[b]; });
  } else if (single) {
    std::stable_partition(order.begin(), order.end(),
                          [&](int64_t g) { return !firstSeen[g][0].null; });
  }
  Expected e;
  std::vector<int64_t> position(order.size());
  for (size_t p = 0; p < order.size(); ++p) {
    position[order[p]] = static_cast<int64_t>(p);
    e.groupKeys.push_back(firstSeen[order[p]]);
    e.rows.push_back(rows[order[p]]);
  }
  e.groupOfRow.resize(t.n);
  for (int64_t r = 0; r < t.n; ++r)
    e.groupOfRow[r] = groupOfRow[r] < 0 ? -1 : position[groupOfRow[r]];
  return e;
}

RefKey ReadKey(const arrow::Array& a, int64_t g) {
  RefKey k;
  if (a.IsNull(g)) return k;
  k.null = false;
  switch (a.type_id()) {
    case arrow::Type::INT32:
      k.d = static_cast<const arrow::Int32Array&>(a).Value(g);
      break;
    case arrow::Type::INT64:
      k.d = static_cast<double>(static_cast<const arrow::Int64Array&>(a).Value(g));
      break;
    case arrow::Type::FLOAT:
      k.d = static_cast<const arrow::FloatArray&>(a).Value(g);
      EXPECT_FALSE(std::signbit(k.d) && k.d == 0) << "-0.0 in a key array";
      break;
    case arrow::Type::DOUBLE:
      k.d = static_cast<const arrow::DoubleArray&>(a).Value(g);
      EXPECT_FALSE(std::signbit(k.d) && k.d == 0) << "-0.0 in a key array";
      break;
    case arrow::Type::STRING:
      k.s = std::string(static_cast<const arrow::StringArray&>(a).GetView(g));
      break;
    default:
      k.s = std::string(static_cast<const arrow::FixedSizeBinaryArray&>(a).GetView(g));
  }
  return k;
}

bool Close(const arrow::Array& expected, const arrow::Array& actual, bool approximate) {
  if (!approximate) {
    return expected.Equals(actual, arrow::EqualOptions().nans_equal(true).signed_zeros_equal(true));
  }
  if (expected.length() != actual.length()) return false;
  const auto& e = static_cast<const arrow::DoubleArray&>(expected);
  const auto& a = static_cast<const arrow::DoubleArray&>(actual);
  for (int64_t i = 0; i < e.length(); ++i) {
    if (e.IsNull(i) != a.IsNull(i)) return false;
    if (e.IsNull(i)) continue;
    const double x = e.Value(i), y = a.Value(i);
    if (std::abs(x - y) > 1e-9 * std::max({1.0, std::abs(x), std::abs(y)})) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The test
// ---------------------------------------------------------------------------
// `byteKey`, when given, is the type of the one key column (utf8 keys of more
// than 15 bytes only with `longStrings`). A large table is of high
// cardinality: at pool size 8 its slices' key tables hold over 65,536
// entries, so the key merge runs in hash partitions on the pool.
Table RandomTable(std::mt19937_64& rng, int round, bool large,
                  const std::shared_ptr<arrow::DataType>& byteKey = nullptr,
                  bool longStrings = true) {
  static const std::vector<std::shared_ptr<arrow::DataType>> numeric = {
      arrow::int32(), arrow::int64(), arrow::float32(), arrow::float64()};
  static const std::vector<int64_t> sizes = {1, 5, 64, 700, 3000};
  Table t;
  t.n = large ? 80000 : sizes[rng() % sizes.size()];
  const int kind = byteKey ? 4 : round % 6;  // 0..3 numeric single, 4 bytes, 5 two keys
  const int64_t distinct =
      large ? t.n / 2 : 1 + static_cast<int64_t>(rng() % std::max<int64_t>(1, t.n));
  // A large table of byte keys gets few null keys: the transform of a list
  // gives each row of the null group that group's whole list, quadratic in
  // its size.
  const double nullRate = (rng() % 3) * (large && byteKey ? 0.002 : 0.08);
  std::vector<std::shared_ptr<arrow::DataType>> types;
  if (kind < 4) {
    types = {numeric[kind]};
  } else if (byteKey) {
    types = {byteKey};
  } else if (kind == 4) {
    types = {rng() % 2 ? arrow::utf8() : arrow::fixed_size_binary(rng() % 2 ? 4 : 20)};
  } else {
    types = {numeric[rng() % 4], numeric[rng() % 4]};
  }
  const bool sorted = types.size() == 1 && kind < 4 && rng() % 4 == 0;
  t.rowKeys.assign(t.n, RefKeys(types.size()));
  for (size_t c = 0; c < types.size(); ++c) {
    std::vector<RefKey> ref;
    auto column = MakeKeyColumn(types[c], t.n, c == 0 ? distinct : 1 + distinct / 4, nullRate,
                                sorted, longStrings, rng, ref);
    for (int64_t r = 0; r < t.n; ++r) t.rowKeys[r][c] = ref[r];
    t.keys.push_back(Chunked(column, rng));
  }
  if (sorted) t.hint.keys_sorted = true;
  // A dense range for an integer key (the range of its values, or wider).
  if (!sorted && types.size() == 1 &&
      (types[0]->id() == arrow::Type::INT32 || types[0]->id() == arrow::Type::INT64) &&
      rng() % 3 == 0) {
    double lo = 0, hi = 0;
    bool any = false;
    for (const auto& k : t.rowKeys) {
      if (k[0].null) continue;
      lo = any ? std::min(lo, k[0].d) : k[0].d;
      hi = any ? std::max(hi, k[0].d) : k[0].d;
      any = true;
    }
    t.hint.setKeysRange(0, {static_cast<int64_t>(lo) - 2, static_cast<int64_t>(hi) + 3, true});
    t.dense = true;
  }
  t.valueCells.resize(4);
  const arrow::Type::type valueTypes[] = {arrow::Type::INT64, arrow::Type::DOUBLE,
                                          arrow::Type::STRING, arrow::Type::INT32};
  for (int c = 0; c < 4; ++c) {
    t.values.push_back(Chunked(MakeValueColumn(valueTypes[c], t.n, rng, t.valueCells[c]), rng));
  }
  return t;
}

// Whether the transform's pieces give every row its group's element of
// `aggregate` (`groups`: each row's group, null where it was dropped), NaN
// equal to NaN.
// Each piece is compared where it lies; a list aggregate of large groups row
// by row against the aggregate's own list, without a copy of each group's
// list for each of its rows (quadratic in the size of a group).
::testing::AssertionResult TransformGivesRowsTheirGroup(
    const arrow::Array& aggregate, const std::shared_ptr<arrow::Int64Array>& groups,
    const std::vector<std::shared_ptr<arrow::Array>>& pieces) {
  const auto equal = arrow::EqualOptions().nans_equal(true);
  // Lists are compared row by row when the rows' copies would hold many
  // more values than there are rows (a large group); else as other types.
  bool list = false;
  if (aggregate.type_id() == arrow::Type::LIST) {
    const auto& lists = static_cast<const arrow::ListArray&>(aggregate);
    int64_t copied = 0;
    for (int64_t r = 0; r < groups->length(); ++r) {
      if (groups->IsValid(r) && lists.IsValid(groups->Value(r))) {
        copied += lists.value_length(groups->Value(r));
      }
    }
    list = copied > 8 * groups->length() + 65536;
  }
  int64_t row = 0;
  for (const auto& piece : pieces) {
    const arrow::Status valid = piece->ValidateFull();
    if (!valid.ok()) return ::testing::AssertionFailure() << valid.ToString();
    if (!piece->type()->Equals(aggregate.type())) {
      return ::testing::AssertionFailure() << "type " << piece->type()->ToString();
    }
    const int64_t n = piece->length();
    if (row + n > groups->length()) {
      return ::testing::AssertionFailure() << "more rows than the table's";
    }
    if (!list) {
      auto want = arrow::compute::Take(aggregate, *groups->Slice(row, n));
      if (!want.ok()) return ::testing::AssertionFailure() << want.status().ToString();
      if (!(*want)->Equals(*piece, equal)) {
        return ::testing::AssertionFailure()
               << "rows from " << row << "\nexpected " << (*want)->ToString() << "\nactual "
               << piece->ToString();
      }
      row += n;
      continue;
    }
    const auto& want = static_cast<const arrow::ListArray&>(aggregate);
    const auto& got = static_cast<const arrow::ListArray&>(*piece);
    for (int64_t i = 0; i < n; ++i, ++row) {
      const int64_t g = groups->IsNull(row) ? -1 : groups->Value(row);
      bool same;
      if (g < 0 || want.IsNull(g)) {
        same = got.IsNull(i);
      } else {
        const int64_t len = want.value_length(g);
        same = got.IsValid(i) && got.value_length(i) == len &&
               got.values()->RangeEquals(got.value_offset(i), got.value_offset(i) + len,
                                         want.value_offset(g), *want.values(), equal);
      }
      if (!same) {
        auto actual = got.GetScalar(i);
        return ::testing::AssertionFailure()
               << "row " << row << " group " << g << "\nexpected "
               << (g < 0 ? std::string("null") : (*want.GetScalar(g))->ToString()) << "\nactual "
               << (actual.ok() ? (*actual)->ToString() : actual.status().ToString());
      }
    }
  }
  if (row != groups->length()) {
    return ::testing::AssertionFailure() << row << " rows, not " << groups->length();
  }
  return ::testing::AssertionSuccess();
}

// The `dropna` / `sort` combinations in the order of the runs.
const bool kDropna[] = {true, true, false, false};
const bool kSort[] = {true, false, true, false};
const int kPools[] = {1, 3, 8};
constexpr int kCombinations = 4;

// The generator's draws of one table's check, made right after the table in
// the order of the runs (each `dropna` / `sort` combination at each pool
// size): the slice plan, and the request transformed alone.
struct RunDraw {
  int sliceMode;
  int one;
};
using RunDraws = std::vector<RunDraw>;

RunDraws DrawRuns(std::mt19937_64& rng) {
  RunDraws d;
  for (int run = 0; run < kCombinations * 3; ++run) {
    RunDraw r;
    r.sliceMode = rng() % 2 ? 10 : 11;
    r.one = static_cast<int>(rng() % Requests().size());
    d.push_back(r);
  }
  return d;
}

// The `dropna` / `sort` combination `combination` (0..3; -1: all four) of
// table `t` at pool sizes 1, 3 and 8 (slice plan drawn, several slices per
// thread): the aggregate equals the reference and is the same at every pool
// size; the transform gives every row its group's aggregate. Counts the
// aggregate runs in `runs`.
void CheckTable(const Table& t, int round, const RunDraws& draws, int combination, int* runs) {
  std::vector<int> all(Requests().size());
  for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  const auto aggregates = Aggregates(all);
  for (int combo = 0; combo < kCombinations; ++combo) {
    if (combination >= 0 && combo != combination) continue;
    const bool dropna = kDropna[combo];
    const bool sort = kSort[combo];
    SCOPED_TRACE("round " + std::to_string(round) + " n=" + std::to_string(t.n) +
                 " keys=" + std::to_string(t.keys.size()) + " " + t.keys[0]->type()->ToString() +
                 (t.dense ? " dense" : "") + (t.hint.keys_sorted ? " sorted" : "") +
                 " dropna=" + std::to_string(dropna) + " sort=" + std::to_string(sort));
    const Expected e = ReferenceGroups(t, dropna, sort);
    // Expected result arrays.
    std::vector<std::shared_ptr<arrow::Array>> expected;
    for (const auto& q : Requests()) {
      std::unique_ptr<arrow::ArrayBuilder> b;
      ASSERT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), ResultType(q), &b).ok());
      for (const auto& rows : e.rows) {
        ASSERT_TRUE(AppendReference(q, t.valueCells[q.column], rows, *b).ok());
      }
      std::shared_ptr<arrow::Array> a;
      ASSERT_TRUE(b->Finish(&a).ok());
      expected.push_back(a);
    }
    GroupByAggregateOptions options = gbtest::Opts(dropna, sort);
    std::vector<std::shared_ptr<arrow::Array>> firstPool;
    // One morsel, or two to eight (the same at every pool size); drawn
    // apart from the tables' generator, which stays as it was.
    const uint64_t cut = std::hash<std::string>()(std::to_string(round) + std::to_string(dropna) +
                                                  std::to_string(sort)) %
                         8;
    if (cut > 0 && t.n <= 20000) options.morsel_rows = 1 + t.n / static_cast<int64_t>(1 + cut);
    for (int pi = 0; pi < 3; ++pi) {
      const int pool = kPools[pi];
      const RunDraw& draw = draws[static_cast<size_t>(combo * 3 + pi)];
      PoolSize p(pool);
      options.slice_mode = draw.sliceMode;
      SCOPED_TRACE("pool " + std::to_string(pool) + " mode " + std::to_string(options.slice_mode) +
                   " morsel " + std::to_string(options.morsel_rows));
      auto r = internal::GroupByAggregateZelk_(t.values, t.keys, aggregates, options, t.hint);
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      ++*runs;
      // Keys in the expected group order.
      ASSERT_EQ(r->first.size(), t.keys.size());
      for (size_t c = 0; c < t.keys.size(); ++c) {
        ASSERT_TRUE(r->first[c]->ValidateFull().ok());
        ASSERT_EQ(r->first[c]->length(), static_cast<int64_t>(e.groupKeys.size()));
        ASSERT_TRUE(r->first[c]->type()->Equals(t.keys[c]->type()));
        for (size_t g = 0; g < e.groupKeys.size(); ++g) {
          ASSERT_EQ(ReadKey(*r->first[c], g), e.groupKeys[g][c])
              << "key column " << c << " group " << g;
        }
      }
      for (size_t k = 0; k < Requests().size(); ++k) {
        const auto& actual = r->second[k];
        ASSERT_TRUE(actual->ValidateFull().ok()) << Requests()[k].function;
        EXPECT_TRUE(Close(*expected[k], *actual, Requests()[k].approximate))
            << Requests()[k].function << "(" << Requests()[k].column << ")\nexpected "
            << expected[k]->ToString() << "\nactual " << actual->ToString();
        // The same bits at every pool size.
        if (pool == 1) {
          firstPool.push_back(actual);
        } else if (!Requests()[k].approximate) {
          EXPECT_TRUE(firstPool[k]->Equals(*actual, arrow::EqualOptions().nans_equal(true)))
              << Requests()[k].function << " differs from pool 1";
        }
      }
      // Transform: every row gets its group's aggregate (null when dropped).
      std::vector<int> one = {draw.one};
      for (const auto& which : {all, one}) {
        auto tr =
            internal::GroupByTransformZelk_(t.values, t.keys, Aggregates(which), options, t.hint);
        ASSERT_TRUE(tr.ok()) << tr.status().ToString();
        arrow::Int64Builder ib;
        for (int64_t row = 0; row < t.n; ++row) {
          ASSERT_TRUE(
              (e.groupOfRow[row] < 0 ? ib.AppendNull() : ib.Append(e.groupOfRow[row])).ok());
        }
        std::shared_ptr<arrow::Int64Array> indices;
        ASSERT_TRUE(ib.Finish(&indices).ok());
        for (size_t w = 0; w < which.size(); ++w) {
          EXPECT_TRUE(TransformGivesRowsTheirGroup(*r->second[which[w]], indices, (*tr)[w]))
              << "transform " << Requests()[which[w]].function;
        }
      }
    }
  }
}

// Which tables of a property test one case checks: those of rounds
// [from, to), in the `dropna` / `sort` combination `combination` (-1: all).
// Every case makes the tables of the rounds before its own from the same
// generator (and draws their runs), so that the rounds are the same tables
// whichever case checks them; the large tables, and rounds 16-19 (the
// costliest of the small ones), take a case per combination.
struct Rounds {
  const char* name;
  int from;
  int to;
  int combination;
};

std::string RoundsName(const ::testing::TestParamInfo<Rounds>& info) { return info.param.name; }

void PrintTo(const Rounds& r, std::ostream* os) { *os << r.name; }

int CombinationsOf(const Rounds& r) { return r.combination < 0 ? kCombinations : 1; }

// 48 rounds: tables of one key of each numeric type, of byte keys and of two
// keys; the last two are large.
class EngineRounds : public ::testing::TestWithParam<Rounds> {};

TEST_P(EngineRounds, AggregateAndTransformEqualReference) {
  const Rounds& p = GetParam();
  std::mt19937_64 rng(424242);
  int runs = 0;
  for (int round = 0; round < p.to; ++round) {
    const Table t = RandomTable(rng, round, round >= 46);
    const RunDraws draws = DrawRuns(rng);
    if (round < p.from) continue;
    CheckTable(t, round, draws, p.combination, &runs);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(runs, (p.to - p.from) * CombinationsOf(p) * 3);
}

INSTANTIATE_TEST_SUITE_P(
    EngineProperty, EngineRounds,
    ::testing::Values(Rounds{"rounds0to15", 0, 16, -1}, Rounds{"rounds16to19dropnaSort", 16, 20, 0},
                      Rounds{"rounds16to19dropna", 16, 20, 1},
                      Rounds{"rounds16to19sort", 16, 20, 2}, Rounds{"rounds16to19", 16, 20, 3},
                      Rounds{"rounds20to23", 20, 24, -1}, Rounds{"rounds24to27", 24, 28, -1},
                      Rounds{"rounds28to31", 28, 32, -1}, Rounds{"rounds32to45", 32, 46, -1},
                      Rounds{"round46dropnaSort", 46, 47, 0}, Rounds{"round46dropna", 46, 47, 1},
                      Rounds{"round46sort", 46, 47, 2}, Rounds{"round46", 46, 47, 3},
                      Rounds{"round47dropnaSort", 47, 48, 0}, Rounds{"round47dropna", 47, 48, 1},
                      Rounds{"round47sort", 47, 48, 2}, Rounds{"round47", 47, 48, 3}),
    RoundsName);

// Byte keys of every width around the limits of a key held by value (8 and
// 16 bytes for fixed width, 15 for utf8): a small random table of each, and a
// large one of many groups and a few null keys (partitioned key merge, sort
// of packed keys on the pool) of utf8 with and without long keys and of the
// widths on either side of 16 bytes. A case checks cases [from, to) of the
// list, which it makes from one generator as the rounds above.
struct ByteKeyCase {
  std::shared_ptr<arrow::DataType> type;
  bool large;
  bool longStrings;
};

const std::vector<ByteKeyCase>& ByteKeyCases() {
  const auto fsb = [](int width) { return arrow::fixed_size_binary(width); };
  static const std::vector<ByteKeyCase> cases = {
      {arrow::utf8(), false, true}, {arrow::utf8(), false, false}, {fsb(1), false, true},
      {fsb(3), false, true},        {fsb(8), false, true},         {fsb(9), false, true},
      {fsb(15), false, true},       {fsb(16), false, true},        {fsb(17), false, true},
      {fsb(33), false, true},       {arrow::utf8(), true, true},   {arrow::utf8(), true, false},
      {fsb(16), true, true},        {fsb(17), true, true}};
  return cases;
}

class ByteKeyRounds : public ::testing::TestWithParam<Rounds> {};

TEST_P(ByteKeyRounds, ByteKeysOfEveryWidth) {
  const Rounds& p = GetParam();
  std::mt19937_64 rng(171717);
  for (int round = 0; round < p.to; ++round) {
    const ByteKeyCase& c = ByteKeyCases()[static_cast<size_t>(round)];
    const Table t = RandomTable(rng, round, c.large, c.type, c.longStrings);
    const RunDraws draws = DrawRuns(rng);
    if (round < p.from) continue;
    int runs = 0;
    CheckTable(t, round, draws, p.combination, &runs);
    EXPECT_EQ(runs, CombinationsOf(p) * 3);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(EngineProperty, ByteKeyRounds,
                         ::testing::Values(Rounds{"small", 0, 10, -1},
                                           Rounds{"utf8Large", 10, 11, -1},
                                           Rounds{"utf8ShortLarge", 11, 12, -1},
                                           Rounds{"width16Large", 12, 13, -1},
                                           Rounds{"width17Large", 13, 14, -1}),
                         RoundsName);

}  // namespace
}  // namespace zelk
