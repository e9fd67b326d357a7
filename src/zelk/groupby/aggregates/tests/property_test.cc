// Reference-model property test of every served (function, value type) pair:
// random tables with null keys, null values, NaN and signed zeros are cut into
// random slices (and each slice into random chunks), grouped per slice by a
// brute-force grouper, aggregated, merged and finalized. The result must equal
// the one-pass result (one slice, one chunk, no merge) and a std::map group-by
// over the rows, at pool sizes 1, 3 and 8.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include <arrow/compute/api_aggregate.h>

#include "zelk/groupby/aggregates/tests/kernel_test_util.h"

namespace zelk {
namespace {

using gbtest::PoolSize;
using internal::ArrayMapping;
using internal::TargetGrouper;
using Key = std::optional<int>;

// One value cell of any column: integers in `i`, floating point in `d`.
struct Cell {
  // A default Cell is a null. The payload fields mean something only when valid is true, and
  // SameCell ignores them otherwise.
  bool valid = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// One result row, as the reference computes it and as read from a result.
struct Out {
  // Which field holds the answer depends on function and type: i for counts and integer sums, d
  // for means and variances, list for hash_list. Fields a function doesn't use keep these
  // defaults, on the expected and the actual side alike.
  bool null = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<Cell> list;
};

// Knows only the integer widths in kValueTypes. Another integer type would fall through to the
// string branches of RandomCell, Less and SameCell, so extend this together with BuildArray and
// ReadCell.
bool IsInt(arrow::Type::type t) {
  return t == arrow::Type::INT8 || t == arrow::Type::INT32 || t == arrow::Type::INT64;
}

// ---------------------------------------------------------------------------
// Random tables
// ---------------------------------------------------------------------------
struct Table {
  // Row r is the same row in keys, in each cells column and in each array. The reference reads
  // cells while the kernels read arrays, so the two must hold equal data.
  int64_t n = 0;
  std::vector<Key> keys;
  std::map<arrow::Type::type, std::vector<Cell>> cells;
  std::map<arrow::Type::type, std::shared_ptr<arrow::ArrayData>> arrays;
};

// One cell in seven is null on average, and each special value gets one pick in twenty. The number
// of draws varies by branch, so changing a branch shifts all later random data of the run.
Cell RandomCell(arrow::Type::type t, std::mt19937_64& rng) {
  Cell c;
  c.valid = rng() % 7 != 0;
  if (!c.valid) return c;
  const int pick = static_cast<int>(rng() % 20);
  if (IsInt(t)) {
    // int8 and int32 extremes make sums wrap; int64 extremes stay where every
    // double sum of a few hundred values is exact (wrapping is in the edge tests).
    const int64_t lo = t == arrow::Type::INT8    ? -128
                       : t == arrow::Type::INT32 ? INT32_MIN
                                                 : -(int64_t{1} << 40);
    const int64_t hi = t == arrow::Type::INT8    ? 127
                       : t == arrow::Type::INT32 ? INT32_MAX
                                                 : int64_t{1} << 40;
    if (pick == 0) {
      c.i = lo;
    } else if (pick == 1) {
      c.i = hi;
    } else {
      c.i = static_cast<int64_t>(rng() % 201) - 100;
    }
  } else if (arrow::is_physical_floating(t)) {
    // Quarters: every sum of a few hundred of them is exact in any order.
    if (pick == 0) {
      c.d = std::nan("");
    } else if (pick == 1) {
      c.d = -0.0;
    } else if (pick == 2) {
      c.d = 0.0;
    } else {
      // Covers -1000 to 1000 in steps of 0.25. These values also fit float32 exactly, so the cast
      // in BuildArray loses nothing and the reference can work in double for FLOAT columns.
      c.d = (static_cast<double>(rng() % 8001) - 4000.0) / 4.0;
    }
  } else {
    static const char* words[] = {"", "a", "B", "ab", "b", "\xc3\xa9", "a\0b", "Z", "aa", "\x7f"};
    const int w = static_cast<int>(rng() % 10);
    // Word 6 needs its explicit length: built from the plain pointer it would stop at the NUL byte
    // and become "a", a second copy of word 1. All words are valid UTF-8, which ValidateFull in
    // Compare checks for string results.
    c.s = w == 6 ? std::string("a\0b", 3) : std::string(words[w]);
  }
  return c;
}

std::shared_ptr<arrow::ArrayData> BuildArray(arrow::Type::type t, const std::vector<Cell>& cells) {
  std::unique_ptr<arrow::ArrayBuilder> b;
  // The builder casts below rely on this choice: a type not named here gets a utf8 builder and
  // takes the StringBuilder branch. A new value type needs an entry in both chains.
  auto type = t == arrow::Type::INT8     ? arrow::int8()
              : t == arrow::Type::INT32  ? arrow::int32()
              : t == arrow::Type::INT64  ? arrow::int64()
              : t == arrow::Type::FLOAT  ? arrow::float32()
              : t == arrow::Type::DOUBLE ? arrow::float64()
                                         : arrow::utf8();
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &b).ok());
  for (const auto& c : cells) {
    arrow::Status st;
    if (!c.valid) {
      st = b->AppendNull();
    } else if (t == arrow::Type::INT8) {
      st = static_cast<arrow::Int8Builder&>(*b).Append(static_cast<int8_t>(c.i));
    } else if (t == arrow::Type::INT32) {
      st = static_cast<arrow::Int32Builder&>(*b).Append(static_cast<int32_t>(c.i));
    } else if (t == arrow::Type::INT64) {
      st = static_cast<arrow::Int64Builder&>(*b).Append(c.i);
    } else if (t == arrow::Type::FLOAT) {
      st = static_cast<arrow::FloatBuilder&>(*b).Append(static_cast<float>(c.d));
    } else if (t == arrow::Type::DOUBLE) {
      st = static_cast<arrow::DoubleBuilder&>(*b).Append(c.d);
    } else {
      st = static_cast<arrow::StringBuilder&>(*b).Append(c.s);
    }
    EXPECT_TRUE(st.ok());
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(b->Finish(&out).ok());
  return out->data();
}

// RandomTable makes a column for each of these types. The types served in the test must come from
// this list, because the column is looked up with at(), which throws on a missing type.
const std::vector<arrow::Type::type> kValueTypes = {arrow::Type::INT8,   arrow::Type::INT32,
                                                    arrow::Type::INT64,  arrow::Type::FLOAT,
                                                    arrow::Type::DOUBLE, arrow::Type::STRING};

Table RandomTable(std::mt19937_64& rng) {
  Table t;
  // Zero rows is a possible draw, and it leads to no keys, empty arrays and an expected result
  // without groups.
  t.n = static_cast<int64_t>(rng() % 300);
  const int distinct = 1 + static_cast<int>(rng() % 25);
  for (int64_t r = 0; r < t.n; ++r) {
    if (rng() % 8 == 0) {
      t.keys.push_back(std::nullopt);
    } else {
      t.keys.push_back(static_cast<int>(rng() % distinct));
    }
  }
  for (auto type : kValueTypes) {
    auto& col = t.cells[type];
    for (int64_t r = 0; r < t.n; ++r) col.push_back(RandomCell(type, rng));
    t.arrays[type] = BuildArray(type, col);
  }
  return t;
}

// ---------------------------------------------------------------------------
// Brute-force grouping of a row range
// ---------------------------------------------------------------------------
enum class NullKeys { Drop, LastWithNegativeIds, OrdinaryId };

struct Grouping {
  // In LastWithNegativeIds mode the final entry can be the null key, an id that no row carries
  // because its rows have id -1.
  std::vector<Key> keys;  // local id -> key
  TargetGrouper grouper;
};

// Builds the ids as int64 or int32 so that the kernels meet both widths. The narrowing is lossless
// here, as ids are -1 or small group numbers.
std::shared_ptr<arrow::ArrayData> IdArray(const std::vector<int64_t>& ids, bool wide) {
  if (wide) {
    arrow::Int64Builder b;
    EXPECT_TRUE(b.AppendValues(ids).ok());
    return b.Finish().ValueOrDie()->data();
  }
  arrow::Int32Builder b;
  for (int64_t id : ids) EXPECT_TRUE(b.Append(static_cast<int32_t>(id)).ok());
  return b.Finish().ValueOrDie()->data();
}

// Ids by first appearance within [begin, end).
Grouping GroupRows(const Table& t, int64_t begin, int64_t end, NullKeys mode, bool wide) {
  // Keys 7, null, 3, 7 give ids 0, -1, 1, 0 in both modes with negative ids: Drop reports 2
  // groups, LastWithNegativeIds 3. OrdinaryId gives 0, 1, 2, 0 and 3 groups, with the null key as
  // id 1. An empty optional is an ordinary map key, so that mode needs no special lookup.
  Grouping g;
  std::map<Key, int64_t> local;
  std::vector<int64_t> ids;
  bool has_null = false;
  for (int64_t r = begin; r < end; ++r) {
    const Key& k = t.keys[r];
    if (!k.has_value() && mode != NullKeys::OrdinaryId) {
      ids.push_back(-1);
      has_null = true;
      continue;
    }
    auto it = local.find(k);
    if (it == local.end()) {
      it = local.emplace(k, static_cast<int64_t>(g.keys.size())).first;
      g.keys.push_back(k);
    }
    ids.push_back(it->second);
  }
  // The extra group is added only if the range has a null key. Otherwise it would be a group
  // without rows, and Compare would find more groups than the reference has. It has to come last:
  // with dropna off, the test expects the -1 rows to be aggregated into the last group.
  if (has_null && mode == NullKeys::LastWithNegativeIds) g.keys.push_back(std::nullopt);
  g.grouper.groupIds = IdArray(ids, wide);
  g.grouper.numGroups = static_cast<int64_t>(g.keys.size());
  g.grouper.hasNegativeIds = has_null;
  return g;
}

// ---------------------------------------------------------------------------
// Reference aggregates over one group's cells in row order
// ---------------------------------------------------------------------------
bool Less(const Cell& a, const Cell& b, arrow::Type::type t) {
  // NaN is less than nothing and nothing is less than NaN, and the two zeros tie; Reference builds
  // its NaN and zero rules on this. Strings compare by unsigned bytes, so the two-byte word sorts
  // after "\x7f".
  if (IsInt(t)) return a.i < b.i;
  if (arrow::is_physical_floating(t)) return a.d < b.d;
  return a.s < b.s;
}

int64_t WrapSum(const std::vector<Cell>& cells, arrow::Type::type t) {
  // Adding in uint64_t wraps with defined behaviour where signed overflow would not. INT32 keeps
  // the low 32 bits, so 2147483647 + 1 gives -2147483648, while INT8 returns the full 64-bit sum:
  // 127 + 127 is 254.
  uint64_t s = 0;
  for (const auto& c : cells) {
    if (c.valid) s += static_cast<uint64_t>(c.i);
  }
  if (t == arrow::Type::INT32) return static_cast<int32_t>(static_cast<uint32_t>(s));
  return static_cast<int64_t>(s);
}

Out Reference(const std::string& name, arrow::Type::type t, const std::vector<Cell>& cells,
              int count_mode) {
  Out o;
  std::vector<Cell> valid;
  for (const auto& c : cells) {
    if (c.valid) valid.push_back(c);
  }
  if (name == "hash_count") {
    for (const auto& c : cells) {
      // For the cells 5, null, 6, mode 0 counts the valid ones (2), mode 1 the nulls (1) and mode
      // 2 all rows (3). NaN counts as valid.
      o.i += count_mode == 2 ? 1 : count_mode == 1 ? !c.valid : c.valid;
    }
  } else if (name == "hash_sum") {
    if (IsInt(t)) {
      o.i = WrapSum(cells, t);
    } else {
      // A group without valid values sums to 0, not null. At most 299 values of magnitude 1000
      // make fewer than 2^24 quarters, so the exact sum fits float32 too. One NaN makes the sum
      // NaN, which SameDouble accepts as equal to NaN.
      for (const auto& c : valid) o.d = o.d + c.d;
    }
  } else if (name == "hash_min" || name == "hash_max" || name == "hash_first" ||
             name == "hash_last") {
    if (valid.empty()) {
      o.null = true;
      return o;
    }
    // Folds in row order. For min and max a held NaN gives way to the next valid value, and a
    // later NaN never wins: NaN, 3, NaN, 1 has min 1, and only an all-NaN group yields NaN. Ties
    // keep the earlier value, so -0.0 before 0.0 gives -0.0, whose sign SameCell checks.
    // hash_first matches no condition and keeps the front.
    Cell held = valid.front();
    for (size_t k = 1; k < valid.size(); ++k) {
      const Cell& v = valid[k];
      const bool nan_held = arrow::is_physical_floating(t) && std::isnan(held.d);
      if ((name == "hash_min" && (Less(v, held, t) || nan_held)) ||
          (name == "hash_max" && (Less(held, v, t) || nan_held)) || name == "hash_last") {
        held = v;
      }
    }
    o.i = held.i;
    o.d = held.d;
    o.s = held.s;
  } else if (name == "hash_mean") {
    if (valid.empty()) {
      o.null = true;
      return o;
    }
    double s = 0;
    for (const auto& c : valid) s += IsInt(t) ? static_cast<double>(c.i) : c.d;
    o.d = s / static_cast<double>(valid.size());
  } else if (name == "hash_variance" || name == "hash_stddev") {
    // The divisor is n - 1, so a single value has no variance and the result is null. NaN counts
    // towards n: NaN alone gives null, NaN with 1 gives NaN.
    if (valid.size() < 2) {
      o.null = true;
      return o;
    }
    // Two passes in long double: first the mean, then the squared distances. For 1 and 3 the mean
    // is 2, m2 is 2 and the variance 2 / 1 = 2. A kernel may round differently, hence the
    // tolerance in SameOut.
    long double s = 0, m2 = 0;
    for (const auto& c : valid)
      s += IsInt(t) ? static_cast<long double>(static_cast<double>(c.i)) : c.d;
    const long double mean = s / valid.size();
    for (const auto& c : valid) {
      const long double d = (IsInt(t) ? static_cast<double>(c.i) : c.d) - mean;
      m2 += d * d;
    }
    o.d = static_cast<double>(m2 / (valid.size() - 1));
    if (name == "hash_stddev") o.d = std::sqrt(o.d);
  } else if (name == "hash_list") {
    // Nulls stay in the list, and row order is part of the expected result.
    o.list = cells;
  } else if (name == "hash_approximate_median" || name == "hash_count_distinct") {
    std::vector<double> v;
    for (const auto& c : valid) {
      const double x = IsInt(t) ? static_cast<double>(c.i) : c.d;
      // NaN must go before the sort, since std::sort needs a strict weak ordering and NaN breaks
      // it. A group with only NaN then counts as empty: null median, zero distinct values.
      if (!std::isnan(x)) v.push_back(x);
    }
    std::sort(v.begin(), v.end());
    if (name == "hash_count_distinct") {
      o.i = v.empty() ? 0 : 1;
      // Counts the steps up in the sorted values: 1, 1, 2 gives 1 + 0 + 1 = 2. Since -0.0 < 0.0 is
      // false, both zeros count once.
      for (size_t k = 1; k < v.size(); ++k) o.i += v[k - 1] < v[k];
      return o;
    }
    if (v.empty()) {
      o.null = true;
    } else if (v.size() % 2 == 1) {
      o.d = v[v.size() / 2];
    } else {
      // For an even count, the mean of the two middle values: 1, 2, 3, 4 gives (3 + 2) * 0.5 =
      // 2.5.
      o.d = (v[v.size() / 2] + v[v.size() / 2 - 1]) * 0.5;
    }
  }
  return o;
}

Cell ReadCell(const arrow::Array& a, int64_t r) {
  Cell c;
  c.valid = a.IsValid(r);
  if (!c.valid) return c;
  switch (a.type_id()) {
    case arrow::Type::INT8:
      c.i = static_cast<const arrow::Int8Array&>(a).Value(r);
      break;
    case arrow::Type::INT32:
      c.i = static_cast<const arrow::Int32Array&>(a).Value(r);
      break;
    case arrow::Type::INT64:
      c.i = static_cast<const arrow::Int64Array&>(a).Value(r);
      break;
    case arrow::Type::FLOAT:
      c.d = static_cast<const arrow::FloatArray&>(a).Value(r);
      break;
    case arrow::Type::DOUBLE:
      c.d = static_cast<const arrow::DoubleArray&>(a).Value(r);
      break;
    default:
      c.s = std::string(static_cast<const arrow::StringArray&>(a).GetView(r));
  }
  return c;
}

Out ReadOut(const arrow::Array& a, int64_t r) {
  Out o;
  if (a.type_id() == arrow::Type::LIST) {
    const auto& l = static_cast<const arrow::ListArray&>(a);
    auto values = l.values();
    // The offsets point into the whole child array, so child slots that no list covers, such as
    // those of rows dropped for a null key, are not read.
    for (int64_t k = l.value_offset(r); k < l.value_offset(r + 1); ++k) {
      o.list.push_back(ReadCell(*values, k));
    }
    return o;
  }
  Cell c = ReadCell(a, r);
  o.null = !c.valid;
  o.i = c.i;
  o.d = c.d;
  o.s = c.s;
  return o;
}

bool SameDouble(double a, double b, bool tolerant) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (!tolerant) return a == b;
  // The bound is relative for magnitudes above 1 and absolute below: 1e-9 near zero, but 1e-3 for
  // values around a million.
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

bool SameCell(const Cell& a, const Cell& b, arrow::Type::type t) {
  if (a.valid != b.valid) return false;
  if (!a.valid) return true;
  if (IsInt(t)) return a.i == b.i;
  if (arrow::is_physical_floating(t)) {
    // Plain equality treats -0.0 and 0.0 as equal, so the sign bit is compared separately. This
    // applies to NaN as well.
    return SameDouble(a.d, b.d, false) && std::signbit(a.d) == std::signbit(b.d);
  }
  return a.s == b.s;
}

// Min, max, first and last keep the zero they saw (sign compared); sums and
// means compare equal across zeros; variances within 1e-9.
::testing::AssertionResult SameOut(const std::string& name, arrow::Type::type t, const Out& e,
                                   const Out& a) {
  auto fail = [&]() {
    return ::testing::AssertionFailure()
           << name << ": expected null=" << e.null << " i=" << e.i << " d=" << e.d << " s=" << e.s
           << " list=" << e.list.size() << "; actual null=" << a.null << " i=" << a.i
           << " d=" << a.d << " s=" << a.s << " list=" << a.list.size();
  };
  // Null flags are settled first. Two nulls match whatever their value fields hold, and below this
  // point both sides are known to be non-null.
  if (e.null != a.null) return fail();
  if (e.null) return ::testing::AssertionSuccess();
  if (name == "hash_list") {
    if (e.list.size() != a.list.size()) return fail();
    for (size_t k = 0; k < e.list.size(); ++k) {
      if (!SameCell(e.list[k], a.list[k], t)) return fail();
    }
    return ::testing::AssertionSuccess();
  }
  if (name == "hash_count" || name == "hash_count_distinct" || (name == "hash_sum" && IsInt(t))) {
    return e.i == a.i ? ::testing::AssertionSuccess() : fail();
  }
  const bool keeps =
      name == "hash_min" || name == "hash_max" || name == "hash_first" || name == "hash_last";
  if (keeps) {
    Cell ce{true, e.i, e.d, e.s}, ca{true, a.i, a.d, a.s};
    return SameCell(ce, ca, t) ? ::testing::AssertionSuccess() : fail();
  }
  const bool tolerant = name == "hash_variance" || name == "hash_stddev";
  return SameDouble(e.d, a.d, tolerant) ? ::testing::AssertionSuccess() : fail();
}

// ---------------------------------------------------------------------------
// The three roads
// ---------------------------------------------------------------------------
std::shared_ptr<arrow::Array> RunSliced(
    const std::string& name, const Table& t, arrow::Type::type vt, const std::vector<int64_t>& cuts,
    std::mt19937_64& rng, NullKeys mode, const GroupByAggregateOptions& options,
    const std::shared_ptr<arrow::compute::FunctionOptions>& fopts, std::vector<Key>* result_keys) {
  // The kernel is looked up anew for each step by the type of its input: the column for aggregate,
  // the partial state for merge, the merged state for finalize. A state may have another type than
  // the column. cuts must be sorted, start at 0, end at t.n and have at least two entries, or
  // there is no partial to merge.
  const auto kernel_type = t.arrays.at(vt)->type;
  auto kernel = internal::FindGroupByKernel(name, kernel_type);
  // Global groups: every key with rows, numbered in a random order.
  std::vector<Key> global;
  for (int64_t r = 0; r < t.n; ++r) {
    const Key& k = t.keys[r];
    if (!k.has_value() && options.dropna) continue;
    if (std::find(global.begin(), global.end(), k) == global.end()) global.push_back(k);
  }
  // The shuffle makes global ids differ from the ids within a slice, so a merge that took local
  // ids for global ones would be caught.
  std::shuffle(global.begin(), global.end(), rng);
  std::vector<ArrayMapping> partials;
  for (size_t s = 0; s + 1 < cuts.size(); ++s) {
    const int64_t begin = cuts[s], end = cuts[s + 1];
    Grouping g = GroupRows(t, begin, end, mode, rng() % 2 == 0);
    // Chunks of the slice: random cuts; values and ids both carry offsets.
    std::vector<ArrayMapping> chunks;
    int64_t at = begin;
    do {
      // Takes 1 to end - at rows, so the loop always advances. An empty slice would mean a modulo
      // by zero; it gets length 0 instead, and do-while still passes the kernel one empty chunk.
      const int64_t len = at == end ? 0 : 1 + static_cast<int64_t>(rng() % (end - at));
      ArrayMapping m;
      m.values = t.arrays.at(vt)->Slice(at, len);
      // Group count and negative-id flag describe the whole slice, so a chunk may carry the flag
      // without holding a -1 itself. The ids are then cut at at - begin, because they start at 0
      // for each slice while the values are cut from the full column.
      m.grouper = g.grouper;
      m.grouper.groupIds = g.grouper.groupIds->Slice(at - begin, len);
      chunks.push_back(std::move(m));
      at += len;
    } while (at < end);
    auto partial = kernel->aggregate(chunks, fopts, options);
    EXPECT_TRUE(partial.ok()) << partial.status().ToString();
    // EXPECT only records the failure, so the function has to leave by itself. Compare turns the
    // null result into a fatal failure.
    if (!partial.ok()) return nullptr;
    std::vector<int64_t> remap;
    for (const auto& k : g.keys) {
      // Entry i is the global id of local group i: local keys 7, 3 and global keys 3, null, 7 give
      // 2, 0. The search finds each key as long as mode is Drop exactly when dropna is set;
      // otherwise a null key could be missing from global.
      remap.push_back(std::find(global.begin(), global.end(), k) - global.begin());
    }
    TargetGrouper r;
    r.groupIds = IdArray(remap, rng() % 2 == 0);
    // Each slice names the full global group count, even if it holds few of the groups or none.
    r.numGroups = static_cast<int64_t>(global.size());
    partials.push_back({*partial, r});
  }
  auto merger = internal::FindGroupByKernel(name, partials.front().values->type);
  EXPECT_NE(merger, nullptr);
  auto merged = merger->merge(partials, static_cast<int64_t>(global.size()), options);
  EXPECT_TRUE(merged.ok()) << merged.status().ToString();
  if (!merged.ok()) return nullptr;
  auto finalizer = internal::FindGroupByKernel(name, (*merged)->type);
  std::shared_ptr<arrow::ArrayData> out = *merged;
  // A kernel without a finalize step has a merged state that already is the result.
  if (finalizer->finalize) {
    auto f = finalizer->finalize(*merged, options);
    EXPECT_TRUE(f.ok()) << f.status().ToString();
    if (!f.ok()) return nullptr;
    out = *f;
  }
  *result_keys = global;
  return arrow::MakeArray(out);
}

std::shared_ptr<arrow::Array> RunOnePass(
    const std::string& name, const Table& t, arrow::Type::type vt, NullKeys mode,
    const GroupByAggregateOptions& options,
    const std::shared_ptr<arrow::compute::FunctionOptions>& fopts, std::vector<Key>* result_keys) {
  // Here the result order is the first appearance of the keys in the table, unlike the shuffled
  // order of RunSliced. Compare therefore matches groups by key, not by position.
  Grouping g = GroupRows(t, 0, t.n, mode, true);
  auto kernel = internal::FindGroupByKernel(name, t.arrays.at(vt)->type);
  auto state = kernel->aggregate({{t.arrays.at(vt), g.grouper}}, fopts, options);
  EXPECT_TRUE(state.ok()) << state.status().ToString();
  if (!state.ok()) return nullptr;
  auto finalizer = internal::FindGroupByKernel(name, (*state)->type);
  std::shared_ptr<arrow::ArrayData> out = *state;
  if (finalizer->finalize) out = finalizer->finalize(*state, options).ValueOrDie();
  // With dropped null keys the null group is not in the result.
  *result_keys = g.keys;
  return arrow::MakeArray(out);
}

void Compare(const std::string& what, const std::string& name, arrow::Type::type vt,
             const std::map<Key, Out>& expected, const std::shared_ptr<arrow::Array>& actual,
             const std::vector<Key>& keys) {
  ASSERT_NE(actual, nullptr) << what;
  ASSERT_TRUE(actual->ValidateFull().ok()) << what << " " << actual->ValidateFull().ToString();
  ASSERT_EQ(actual->length(), static_cast<int64_t>(keys.size())) << what;
  // The keys are distinct, so equal sizes together with the at() lookup below prove that both
  // sides hold exactly the same groups.
  ASSERT_EQ(keys.size(), expected.size()) << what;
  for (size_t g = 0; g < keys.size(); ++g) {
    ASSERT_TRUE(SameOut(name, vt, expected.at(keys[g]), ReadOut(*actual, static_cast<int64_t>(g))))
        << what << " group " << g << " key " << (keys[g] ? std::to_string(*keys[g]) : "null");
  }
}

struct Served {
  std::string name;
  std::vector<arrow::Type::type> types;
};

TEST(GroupByKernelProperty, SlicedMergeEqualsOnePassEqualsReference) {
  using T = arrow::Type;
  const std::vector<Served> served = {
      {"hash_first", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE, T::STRING}},
      {"hash_last", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE, T::STRING}},
      {"hash_max", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE, T::STRING}},
      {"hash_min", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE, T::STRING}},
      {"hash_mean", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE}},
      {"hash_sum", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE, T::INT8}},
      {"hash_count", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE, T::STRING}},
      {"hash_stddev", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE}},
      {"hash_variance", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE}},
      {"hash_list", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE}},
      {"hash_approximate_median", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE}},
      {"hash_count_distinct", {T::INT32, T::INT64, T::FLOAT, T::DOUBLE}},
  };
  // One generator with a fixed seed feeds the whole test, so failures can be repeated, and each
  // pool size sees different tables.
  std::mt19937_64 rng(20240611);
  for (int pool : {1, 3, 8}) {
    PoolSize p(pool);
    for (int iter = 0; iter < 40; ++iter) {
      Table t = RandomTable(rng);
      GroupByAggregateOptions options;
      options.dropna = rng() % 2 == 0;
      options.use_threads = rng() % 4 != 0;
      // Neither this nor use_threads reaches Reference: the result must be the same under each
      // setting.
      options.sum_mode = std::vector<int32_t>{0, 21, 22}[rng() % 3];
      // The mode must agree with dropna. Drop leaves the null key out; the other two describe the
      // same null group in two ways, so both must match one reference.
      const NullKeys mode = options.dropna ? NullKeys::Drop
                            : rng() % 2    ? NullKeys::LastWithNegativeIds
                                           : NullKeys::OrdinaryId;
      // With -1 the kernel gets no options, and the reference then uses mode 0, which means the
      // default must be to count valid values.
      const int count_mode = static_cast<int>(rng() % 4) - 1;  // -1: no options
      std::shared_ptr<arrow::compute::FunctionOptions> count_options;
      if (count_mode >= 0) {
        count_options = std::make_shared<arrow::compute::CountOptions>(
            static_cast<arrow::compute::CountOptions::CountMode>(count_mode));
      }
      // Slices: 1 to 5, possibly empty ones.
      std::vector<int64_t> cuts = {0, t.n};
      // Cuts may repeat or fall on either end. With 10 rows and two draws of 4 the cuts become 0,
      // 4, 4, 10, whose middle slice is empty.
      const int slices = 1 + static_cast<int>(rng() % 5);
      for (int s = 1; s < slices; ++s)
        cuts.push_back(t.n == 0 ? 0 : static_cast<int64_t>(rng() % (t.n + 1)));
      // RunSliced reads neighbouring cuts as begin and end, and t.n was put in before the random
      // cuts.
      std::sort(cuts.begin(), cuts.end());

      for (const auto& entry : served) {
        for (auto vt : entry.types) {
          const std::string& name = entry.name;
          SCOPED_TRACE(name + " " + arrow::internal::ToString(vt) + " pool " +
                       std::to_string(pool) + " iter " + std::to_string(iter) +
                       (options.dropna ? " dropna" : " keep") + " mode " +
                       std::to_string(static_cast<int>(mode)));
          auto fopts = name == "hash_count" ? count_options : nullptr;
          std::map<Key, std::vector<Cell>> rows;
          for (int64_t r = 0; r < t.n; ++r) {
            // Leaves the null key out of the expected groups under dropna, so a result that still
            // contains it fails the size check in Compare.
            if (!t.keys[r].has_value() && options.dropna) continue;
            rows[t.keys[r]].push_back(t.cells.at(vt)[r]);
          }
          std::map<Key, Out> expected;
          for (const auto& [k, cells] : rows) {
            expected[k] = Reference(name, vt, cells, count_mode < 0 ? 0 : count_mode);
          }
          std::vector<Key> keys;
          // RunSliced fills keys while the arguments are evaluated. This works because Compare
          // takes keys by reference and reads it only in its body; passed by value, it could be
          // copied before it is filled.
          Compare("sliced", name, vt, expected,
                  RunSliced(name, t, vt, cuts, rng, mode, options, fopts, &keys), keys);
          Compare("one pass", name, vt, expected,
                  RunOnePass(name, t, vt, mode, options, fopts, &keys), keys);
          // A fatal assertion in Compare returns only from Compare, so without this check the
          // loops would go on after the first mismatch.
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
