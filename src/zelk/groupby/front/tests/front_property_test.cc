// Cross-engine property test: random requests run through every engine that
// accepts them (native, split-native, Arrow's query engine, split-Arrow, and
// for transforms Arrow's grouper) equal a brute-force reference, at pool
// sizes 1, 3 and 8.
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/groupby/native/engine.h"
#include "zelk/sort/sort.h"

namespace zelk::fdtest {
namespace {

using arrow::compute::Aggregate;

// ---------------------------------------------------------------------------
// Random tables
// ---------------------------------------------------------------------------
enum class KeyKind { Int32, Int64, Float64, Utf8, Dict8, Bool };
// There is no string kind, so value cells carry their content in d and Reduce can work on doubles
// alone.
enum class ValueKind { Int64, Int32, Float64, Bool };

// One cell of a key or value column in a form that the reference and the engines' output share.
// Numbers and booleans are held in d, strings in s, and a dictionary key uses both: its code in d
// and its text in s. A default cell is missing.
struct Cell {
  bool missing = true;
  double d = 0;
  std::string s;
  // This order sets the order of the reference's groups, so it must match the engines' sort:
  // missing last, then d, then s. Two missing cells compare equal. Key cells must not hold NaN,
  // which would break the strict ordering std::map needs; MakeKey records NaN keys as missing for
  // that reason.
  bool operator<(const Cell& o) const {
    if (missing != o.missing) return o.missing;  // missing last
    if (missing) return false;
    if (d != o.d) return d < o.d;
    return s < o.s;
  }
  bool operator==(const Cell& o) const { return !(*this < o) && !(o < *this); }
};

// The Arrow columns and the cells describe the same rows twice: engines read the columns, and the
// reference reads the cells. MakeKey and MakeValue fill both together.
struct Table {
  Columns keys, values;
  std::vector<std::vector<Cell>> keyCells;  // [key][row]
  std::vector<std::vector<Cell>> valueCells;
  std::vector<ValueKind> valueKinds;
  int64_t rows = 0;
};

// Cuts an array into random slices of at most half its length, so an array of 5 rows gets chunks
// of 1 or 2. The slices share the buffers and start at different offsets, which makes the engines
// honour offsets. Keys and values are cut separately, so their chunk borders need not line up.
std::shared_ptr<arrow::ChunkedArray> Chunk(const std::shared_ptr<arrow::Array>& a,
                                           std::mt19937_64& rng) {
  arrow::ArrayVector chunks;
  int64_t at = 0;
  while (at < a->length()) {
    int64_t len =
        std::uniform_int_distribution<int64_t>(1, std::max<int64_t>(1, a->length() / 2))(rng);
    len = std::min(len, a->length() - at);
    chunks.push_back(a->Slice(at, len));
    at += len;
  }
  // An empty array skips the loop, so it is added as one empty chunk.
  if (chunks.empty()) chunks.push_back(a);
  return std::make_shared<arrow::ChunkedArray>(chunks, a->type());
}

// Builds a random key column and writes the same rows to cells. The cardinality is an upper bound
// on the distinct keys drawn; Bool ignores it, and Dict8 caps it at 100.
std::shared_ptr<arrow::ChunkedArray> MakeKey(KeyKind kind, int64_t rows, int cardinality,
                                             double nullRate, std::mt19937_64& rng,
                                             std::vector<Cell>& cells) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> pick(0, cardinality - 1);
  // Every cell starts as missing, so the null and NaN branches below need only append to the
  // builder and leave the cell alone.
  cells.assign(rows, Cell());
  std::shared_ptr<arrow::Array> array;
  switch (kind) {
    case KeyKind::Int32:
    case KeyKind::Int64: {
      arrow::Int64Builder b;
      for (int64_t r = 0; r < rows; ++r) {
        if (u(rng) < nullRate) {
          (void)b.AppendNull();
          continue;
        }
        // Spreads the keys out and makes some negative: 5 distinct picks give -500 to -352. The
        // largest cardinality used, 20000, reaches 739463, which still fits the int32 cast below.
        const int64_t v = pick(rng) * 37 - 500;
        (void)b.Append(v);
        cells[r] = Cell{false, static_cast<double>(v), ""};
      }
      array = b.Finish().ValueOrDie();
      if (kind == KeyKind::Int32) array = Check(arrow::compute::Cast(*array, arrow::int32()));
      break;
    }
    case KeyKind::Float64: {
      arrow::DoubleBuilder b;
      for (int64_t r = 0; r < rows; ++r) {
        // A single draw decides between null, NaN and a number. With a rate of 0.05, values below
        // 0.05 become null and those up to 0.1 become NaN, so about a tenth of the keys are
        // missing. With a rate of 0 neither occurs.
        const double x = u(rng);
        if (x < nullRate) {
          (void)b.AppendNull();
        } else if (x < 2 * nullRate) {
          (void)b.Append(std::nan(""));
        } else {
          const int k = pick(rng);
          // Pick 0 becomes either zero at random, to check that both land in one group. The other
          // keys are multiples of 0.5, which a double holds exactly.
          const double v = k == 0 ? (u(rng) < 0.5 ? -0.0 : 0.0) : k * 0.5;
          (void)b.Append(v);
          // Both zeros are stored as 0.0, so the reference and its printed text know a single zero
          // key.
          cells[r] = Cell{false, v == 0 ? 0.0 : v, ""};
        }
      }
      array = b.Finish().ValueOrDie();
      break;
    }
    case KeyKind::Utf8:
    case KeyKind::Dict8: {
      arrow::StringBuilder b;
      for (int64_t r = 0; r < rows; ++r) {
        if (u(rng) < nullRate) {
          (void)b.AppendNull();
          continue;
        }
        // At most 100 distinct strings keeps the dictionary codes at 99 or below, within the int8
        // index type used further down.
        const int k = kind == KeyKind::Dict8 ? pick(rng) % 100 : pick(rng);
        // 13 shares no factor with 100000, so different picks below 100000 give different strings.
        // The remainder also varies their length and order: pick 7693 gives 100009, which becomes
        // "k9".
        const std::string v = "k" + std::to_string(k * 13 % 100000);
        (void)b.Append(v);
        cells[r] = Cell{false, 0, v};
      }
      array = b.Finish().ValueOrDie();
      if (kind == KeyKind::Dict8) {
        // Groups of a dictionary key are ordered by code (the categories' order).
        array = Check(arrow::compute::DictionaryEncode(array)).make_array();
        array =
            Check(arrow::compute::Cast(*array, arrow::dictionary(arrow::int8(), arrow::utf8())));
        const auto& codes = static_cast<const arrow::DictionaryArray&>(*array).indices();
        for (int64_t r = 0; r < rows; ++r) {
          // Cell compares d before s, so storing the code here makes the reference order groups by
          // code. Codes follow first appearance: if "k26" is seen before "k13", its group comes
          // first. This happens before chunking, so the codes hold for the whole column.
          if (!cells[r].missing) cells[r].d = static_cast<const arrow::Int8Array&>(*codes).Value(r);
        }
      }
      break;
    }
    case KeyKind::Bool: {
      arrow::BooleanBuilder b;
      for (int64_t r = 0; r < rows; ++r) {
        if (u(rng) < nullRate) {
          (void)b.AppendNull();
          continue;
        }
        const bool v = u(rng) < 0.5;
        (void)b.Append(v);
        cells[r] = Cell{false, v ? 1.0 : 0.0, ""};
      }
      array = b.Finish().ValueOrDie();
      break;
    }
  }
  return Chunk(array, rng);
}

// Builds a random value column and its cells, with about a tenth of the rows null. Unlike in a
// key, a NaN here is a present value that takes part in the aggregates.
std::shared_ptr<arrow::ChunkedArray> MakeValue(ValueKind kind, int64_t rows, std::mt19937_64& rng,
                                               std::vector<Cell>& cells) {
  std::uniform_real_distribution<double> u(0, 1);
  cells.assign(rows, Cell());
  std::shared_ptr<arrow::Array> array;
  if (kind == ValueKind::Float64) {
    arrow::DoubleBuilder b;
    for (int64_t r = 0; r < rows; ++r) {
      const double x = u(rng);
      if (x < 0.1) {
        (void)b.AppendNull();
      } else {
        // About 2% of the rows are NaN. The rest are multiples of 1/8 from -125 to 125, which
        // doubles add exactly at these row counts, so the sum does not depend on the order in
        // which threads add.
        const double v = x < 0.12 ? std::nan("") : std::round(u(rng) * 2000 - 1000) / 8;
        (void)b.Append(v);
        cells[r] = Cell{false, v, ""};
      }
    }
    array = b.Finish().ValueOrDie();
  } else if (kind == ValueKind::Bool) {
    arrow::BooleanBuilder b;
    for (int64_t r = 0; r < rows; ++r) {
      const double x = u(rng);
      if (x < 0.1) {
        (void)b.AppendNull();
      } else {
        (void)b.Append(x < 0.55);
        cells[r] = Cell{false, x < 0.55 ? 1.0 : 0.0, ""};
      }
    }
    array = b.Finish().ValueOrDie();
  } else {
    arrow::Int64Builder b;
    for (int64_t r = 0; r < rows; ++r) {
      if (u(rng) < 0.1) {
        (void)b.AppendNull();
        continue;
      }
      // The range fits int32, yet 30000 rows can add up to 3000000000, beyond int32, so sums must
      // be widened. A double holds such totals exactly.
      const int64_t v = std::uniform_int_distribution<int64_t>(-100000, 100000)(rng);
      (void)b.Append(v);
      cells[r] = Cell{false, static_cast<double>(v), ""};
    }
    array = b.Finish().ValueOrDie();
    if (kind == ValueKind::Int32) array = Check(arrow::compute::Cast(*array, arrow::int32()));
  }
  return Chunk(array, rng);
}

// ---------------------------------------------------------------------------
// Reference
// ---------------------------------------------------------------------------
struct Request {
  std::string function;
  int column;
  int option = 0;  // count: 0 only_valid, 1 all; variance: ddof
};

// Turns a request into the form the engines take. Options are left null where the default is
// meant, so the defaults are tested too.
Aggregate ToAggregate(const Request& r) {
  std::shared_ptr<arrow::compute::FunctionOptions> options;
  if (r.function == "hash_count" && r.option == 1) {
    options = std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL);
  }
  // A ddof of 1 is sent as no options at all, while Reduce still divides by n - 1. The test thus
  // requires 1 to be the default, and ddof 0 has to be asked for explicitly.
  if ((r.function == "hash_variance" || r.function == "hash_stddev") && r.option != 1) {
    options = std::make_shared<arrow::compute::VarianceOptions>(r.option);
  }
  return Agg(r.function, r.column, options);
}

// The reference result of one request over the values of one group; a
// missing result is `missing`.
Cell Reduce(const Request& r, const std::vector<Cell>& v) {
  // Values arrive in row order and keep it here, which first and last rely on.
  std::vector<double> present;
  for (const auto& c : v) {
    if (!c.missing) present.push_back(c.d);
  }
  const auto value = [](double d) { return Cell{false, d, ""}; };
  // The order of these checks matters. Counts and sums of a group without valid values are 0 and
  // must be answered before the general empty case returns missing; front and back below then have
  // at least one element.
  if (r.function == "hash_count") return value(r.option == 1 ? v.size() : present.size());
  if (r.function == "hash_count_distinct" && present.empty()) return value(0);
  if (r.function == "hash_sum" && present.empty()) return value(0);
  if (present.empty()) return Cell();
  if (r.function == "hash_first") return value(present.front());
  if (r.function == "hash_count_distinct") {
    // A std::set of doubles would misbehave with NaN. The test requests distinct counts for
    // integer columns only, so none gets here.
    return value(std::set<double>(present.begin(), present.end()).size());
  }
  if (r.function == "hash_last") return value(present.back());
  if (r.function == "hash_sum" || r.function == "hash_mean") {
    double s = 0;
    for (double x : present) s += x;
    return value(r.function == "hash_sum" ? s : s / present.size());
  }
  if (r.function == "hash_min" || r.function == "hash_max") {
    bool any = false;
    double best = 0;
    for (double x : present) {
      // NaN is skipped for the minimum and maximum, so NaN and 2 give 2. A group with nothing but
      // NaN returns NaN, not missing, since it does have valid values. Sum and mean above let NaN
      // spread instead.
      if (std::isnan(x)) continue;
      if (!any || (r.function == "hash_min" ? x < best : x > best)) best = x;
      any = true;
    }
    return value(any ? best : std::nan(""));
  }
  if (r.function == "hash_variance" || r.function == "hash_stddev") {
    const double n = present.size();
    // There must be more values than ddof. One value with ddof 1 gives missing, while with ddof 0
    // it gives 0.
    if (n <= r.option) return Cell();
    double mean = 0;
    for (double x : present) mean += x;
    mean /= n;
    // The mean is found first and the squared distances in a second pass. For 1 and 3 the mean is
    // 2 and m2 is 2, so the variance is 2 with ddof 1 and 1 with ddof 0.
    double m2 = 0;
    for (double x : present) m2 += (x - mean) * (x - mean);
    const double var = m2 / (n - r.option);
    return value(r.function == "hash_variance" ? var : std::sqrt(var));
  }
  return Cell();
}

struct Reference {
  std::vector<std::vector<Cell>> groupKeys;  // [group][key]
  std::vector<std::vector<Cell>> results;    // [request][group]
  std::vector<std::vector<Cell>> perRow;     // [request][row]
};

// Groups rows by brute force. The map is keyed by the row's whole key, compared column by column
// with Cell's order, so walking it yields groups in the sorted order expected of the engines.
Reference Compute(const Table& t, const std::vector<Request>& requests, bool dropna) {
  std::map<std::vector<Cell>, std::vector<int64_t>> groups;
  std::vector<std::vector<Cell>> rowKey(t.rows);
  for (int64_t r = 0; r < t.rows; ++r) {
    std::vector<Cell> key;
    bool missing = false;
    for (const auto& k : t.keyCells) {
      key.push_back(k[r]);
      missing = missing || k[r].missing;
    }
    rowKey[r] = key;
    // One missing key column is enough to drop the row. It joins no group, so its perRow cells
    // keep their initial missing state, which is the null a transform returns for it.
    if (dropna && missing) continue;
    groups[key].push_back(r);
  }
  Reference ref;
  ref.results.assign(requests.size(), {});
  ref.perRow.assign(requests.size(), std::vector<Cell>(t.rows));
  for (const auto& [key, rows] : groups) {
    ref.groupKeys.push_back(key);
    for (size_t q = 0; q < requests.size(); ++q) {
      std::vector<Cell> v;
      for (int64_t r : rows) v.push_back(t.valueCells[requests[q].column][r]);
      Cell result = Reduce(requests[q], v);
      ref.results[q].push_back(result);
      // The group's result is copied back to each of its rows, which gives the transform's answer
      // from the same reduction.
      for (int64_t r : rows) ref.perRow[q][r] = result;
    }
  }
  return ref;
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------
std::vector<Cell> Cells(const std::shared_ptr<arrow::ChunkedArray>& column) {
  // Flattens a result column into cells, so results can be compared whatever their chunk layout. A
  // dictionary column is decoded to strings, with its codes kept aside.
  std::shared_ptr<arrow::ChunkedArray> c = column;
  std::vector<double> codes;
  if (c->type()->id() == arrow::Type::DICTIONARY) {
    // The codes have to be read before the cast to strings discards them. Widening them to int64
    // first lets one loop serve whatever index type the engine returned.
    for (const auto& chunk : c->chunks()) {
      const auto& indices = static_cast<const arrow::DictionaryArray&>(*chunk).indices();
      auto wide = Check(arrow::compute::Cast(*indices, arrow::int64()));
      for (int64_t i = 0; i < wide->length(); ++i) {
        codes.push_back(static_cast<double>(static_cast<const arrow::Int64Array&>(*wide).Value(i)));
      }
    }
    c = Check(arrow::compute::Cast(arrow::Datum(c), arrow::utf8())).chunked_array();
  }
  std::vector<Cell> out;
  for (const auto& chunk : c->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (chunk->IsNull(i)) {
        out.emplace_back();
        continue;
      }
      Cell cell{false, 0, ""};
      switch (chunk->type_id()) {
        case arrow::Type::STRING:
          cell.s = static_cast<const arrow::StringArray&>(*chunk).GetString(i);
          break;
        case arrow::Type::BOOL:
          cell.d = static_cast<const arrow::BooleanArray&>(*chunk).Value(i);
          break;
        case arrow::Type::DOUBLE:
          cell.d = static_cast<const arrow::DoubleArray&>(*chunk).Value(i);
          break;
        case arrow::Type::INT64:
          cell.d = static_cast<double>(static_cast<const arrow::Int64Array&>(*chunk).Value(i));
          break;
        case arrow::Type::INT32:
          cell.d = static_cast<const arrow::Int32Array&>(*chunk).Value(i);
          break;
        case arrow::Type::UINT64:
          cell.d = static_cast<double>(static_cast<const arrow::UInt64Array&>(*chunk).Value(i));
          break;
        // An unlisted type is reported as a failure, so an engine returning an unplanned result
        // type does not pass unnoticed.
        default:
          ADD_FAILURE() << "unexpected type " << chunk->type()->ToString();
      }
      // Null rows also add an entry to out, so its size is the current row's position across
      // chunks and matches the position in codes.
      if (!codes.empty()) cell.d = codes[out.size()];
      out.push_back(cell);
    }
  }
  return out;
}

// Missing matches only missing, and NaN only NaN. Numbers may differ by 1e-9 relative to the
// actual value, but never by less than 1e-9 allowed: at 5000 the limit is 0.000005, and below 1 it
// stays 0.000000001. Engines may add in different orders, so means and variances need this slack.
bool Close(const Cell& a, const Cell& b) {
  if (a.missing || b.missing) return a.missing == b.missing;
  if (a.s != b.s) return false;
  if (std::isnan(a.d) || std::isnan(b.d)) return std::isnan(a.d) && std::isnan(b.d);
  return std::fabs(a.d - b.d) <= 1e-9 * std::max(1.0, std::fabs(b.d));
}

std::string Show(const Cell& c) {
  if (c.missing) return "null";
  std::ostringstream o;
  o << c.d << c.s;
  return o.str();
}

// Adds input details to a mismatch message. The default returns nothing; the test installs a new
// function before each engine run, because that function refers to the current table.
std::function<std::string(size_t)> DebugRow = [](size_t) { return std::string(); };

void ExpectCells(const std::vector<Cell>& expected, const std::vector<Cell>& actual,
                 const std::string& what) {
  // Different lengths end this helper at once, since the loop indexes both lists by the same
  // position.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!Close(expected[i], actual[i])) {
      ADD_FAILURE() << what << " row " << i << ": expected " << Show(expected[i]) << ", got "
                    << Show(actual[i]) << DebugRow(i);
      // Stops at the first difference, so a wrong engine does not print thousands of rows.
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The test
// ---------------------------------------------------------------------------
TEST(CrossEnginePropertyTest, EveryEngineEqualsTheReference) {
  const std::vector<std::string> functions{"hash_sum",  "hash_mean",     "hash_min",
                                           "hash_max",  "hash_count",    "hash_first",
                                           "hash_last", "hash_variance", "hash_stddev"};
  // These two counters guard against a run that passes because its cases were skipped.
  int checked = 0;
  std::set<std::string> enginesSeen;
  for (int pool : {1, 3, 8}) {
    PoolSize p(pool);
    for (int seed = 0; seed < 20; ++seed) {
      // The pool size and the seed fix the generator, and both appear in failure messages, so a
      // case can be run again. Pool 3 with seed 4 uses 3004; seeds stay below 1000, so no two
      // cases share a number.
      std::mt19937_64 rng(1000 * pool + seed);
      std::uniform_int_distribution<int> coin(0, 1);
      Table t;
      // Zero rows is a possible draw, so empty tables are covered as well.
      t.rows = std::uniform_int_distribution<int64_t>(0, 2500)(rng);
      if (seed % 5 == 4) t.rows = 30000;  // several slices and partitions
      const int numKeys = std::uniform_int_distribution<int>(1, 3)(rng);
      const KeyKind kinds[] = {KeyKind::Int32, KeyKind::Int64, KeyKind::Float64,
                               KeyKind::Utf8,  KeyKind::Dict8, KeyKind::Bool};
      t.keyCells.resize(numKeys);
      for (int k = 0; k < numKeys; ++k) {
        const KeyKind kind = kinds[std::uniform_int_distribution<int>(0, 5)(rng)];
        // Half the keys have up to 5 distinct values, giving large groups. The others draw from
        // 300, or from 20000 in the large tables, giving many small ones.
        const int card = coin(rng) ? 5 : (t.rows > 10000 ? 20000 : 300);
        const double nullRate = coin(rng) ? 0.0 : 0.05;
        t.keys.push_back(MakeKey(kind, t.rows, card, nullRate, rng, t.keyCells[k]));
      }
      const ValueKind vkinds[] = {ValueKind::Int64, ValueKind::Int32, ValueKind::Float64,
                                  ValueKind::Bool};
      const int numValues = std::uniform_int_distribution<int>(1, 3)(rng);
      t.valueCells.resize(numValues);
      for (int v = 0; v < numValues; ++v) {
        t.valueKinds.push_back(vkinds[std::uniform_int_distribution<int>(0, 3)(rng)]);
        t.values.push_back(MakeValue(t.valueKinds[v], t.rows, rng, t.valueCells[v]));
      }
      std::vector<Request> requests;
      const int numRequests = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int q = 0; q < numRequests; ++q) {
        Request r{functions[std::uniform_int_distribution<size_t>(0, functions.size() - 1)(rng)],
                  std::uniform_int_distribution<int>(0, numValues - 1)(rng), 0};
        if (r.function == "hash_count") r.option = coin(rng);
        // Distinct counts are not in the function list; they take the place of about half the
        // hash_first requests on integer columns.
        if (r.function == "hash_first" &&
            (t.valueKinds[r.column] == ValueKind::Int64 ||
             t.valueKinds[r.column] == ValueKind::Int32) &&
            coin(rng)) {
          r.function = "hash_count_distinct";
        }
        if (r.function == "hash_variance" || r.function == "hash_stddev") r.option = coin(rng);
        // Boolean min, max, first and last are not group-by reductions here.
        if (t.valueKinds[r.column] == ValueKind::Bool &&
            (r.function == "hash_min" || r.function == "hash_max" || r.function == "hash_first" ||
             r.function == "hash_last")) {
          r.function = "hash_sum";
        }
        requests.push_back(r);
      }
      std::vector<Aggregate> aggregates;
      for (const auto& r : requests) aggregates.push_back(ToAggregate(r));

      for (bool dropna : {true, false}) {
        const Reference ref = Compute(t, requests, dropna);
        for (Algo algo :
             {Algo::Auto, Algo::Zelk, Algo::Arrow, Algo::SplitAndZelk, Algo::SplitAndArrow}) {
          // Sorting must stay on, because the reference lists its groups in key order. Threads are
          // off for every third seed, starting with 0.
          auto o = Opts(algo, dropna, true, seed % 3 != 0);
          // An engine that does not accept the request is skipped.
          const bool native =
              algo != Algo::Zelk && algo != Algo::SplitAndZelk
                  ? true
                  : internal::IsGroupByZelkAvailable(t.values, t.keys, aggregates, o);
          if (!native) continue;
          const bool split = algo == Algo::SplitAndZelk || algo == Algo::SplitAndArrow;
          // A split engine runs only if the first key is the first splittable one. The empty check
          // has to come before the element is read.
          if (split && internal::FindSplittableArrays(t.keys).empty()) continue;
          if (split && internal::FindSplittableArrays(t.keys)[0] != 0) continue;
          std::ostringstream what;
          what << "pool " << pool << " seed " << seed << " rows " << t.rows << " "
               << internal::ToString(algo) << (dropna ? " dropna" : "");
          for (size_t k = 0; k < t.keys.size(); ++k)
            what << " key " << t.keys[k]->type()->ToString();
          for (const auto& r : requests)
            what << " " << r.function << "(" << r.column << "," << r.option << ")";
          DebugRow = [&t](size_t r) {
            std::string out = " keys:";
            for (const auto& k : t.keyCells) {
              if (r < k.size()) out += " " + Show(k[r]);
            }
            for (const auto& k : t.keys)
              out += " [" + zelk::testing::A(arrow::int64(), "[0]")->ToString().substr(0, 0) +
                     k->GetScalar(static_cast<int64_t>(r)).ValueOrDie()->ToString() + "]";
            return out;
          };
          auto agg = GroupByAggregate(t.values, t.keys, aggregates, &o);
          ASSERT_TRUE(agg.ok()) << what.str() << ": " << agg.status().ToString();
          ASSERT_EQ(agg->size(), t.keys.size() + requests.size()) << what.str();
          for (size_t k = 0; k < t.keys.size(); ++k) {
            std::vector<Cell> expected;
            // groupKeys is stored by group, so one key's entries are gathered here into a column
            // that can be compared with the engine's.
            for (const auto& g : ref.groupKeys) expected.push_back(g[k]);
            ExpectCells(expected, Cells((*agg)[k]), what.str() + " key " + std::to_string(k));
          }
          for (size_t q = 0; q < requests.size(); ++q) {
            // Aggregates follow the keys in the result: with two keys, request 1 is column 3. The
            // transform below has no key columns, so its requests start at 0.
            ExpectCells(ref.results[q], Cells((*agg)[t.keys.size() + q]),
                        what.str() + " aggregate " + std::to_string(q));
          }
          auto tr = GroupByTransform(t.values, t.keys, aggregates, &o);
          ASSERT_TRUE(tr.ok()) << what.str() << ": " << tr.status().ToString();
          for (size_t q = 0; q < requests.size(); ++q) {
            ExpectCells(ref.perRow[q], Cells((*tr)[q]),
                        what.str() + " transform " + std::to_string(q));
          }
          enginesSeen.insert(internal::ToString(algo));
          ++checked;
        }
      }
    }
  }
  // Auto and Arrow are never skipped, so 3 pools, 20 seeds and 2 dropna settings give at least 240
  // runs. The name check then makes sure that the engines which can be skipped each ran at least
  // once.
  EXPECT_GT(checked, 100);
  EXPECT_EQ(enginesSeen.size(), 5u);
}

}  // namespace
}  // namespace zelk::fdtest
