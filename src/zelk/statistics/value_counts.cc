// Value counts of one or several columns: the rows are grouped by their
// values, the groups listed in order of first appearance, then sorted by count
// (stable, so ties keep first appearance, or in the caller's order) or by key.
#include <algorithm>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/grouping/row_groups.h"
#include "zelk/lent_memory.h"
#include "zelk/sort/sort.h"
#include "zelk/statistics/statistics.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using arrow::compute::SortOrder;

// Direction of the count column only. The key columns that break ties are sorted ascending
// whatever this returns.
SortOrder CountOrder(const ValueCountsOptions& o) {
  return o.ascending ? SortOrder::Ascending : SortOrder::Descending;
}

// Wraps the array as a single chunk, so an empty result still has one chunk, of length 0.
std::shared_ptr<ChunkedArray> One(std::shared_ptr<arrow::Array> a) {
  return std::make_shared<ChunkedArray>(arrow::ArrayVector{std::move(a)});
}

// The caller's order of `counts` (ValueCountsOptions::count_order), checked
// to be a permutation of their positions.
Result<std::vector<int64_t>> CallerOrder(const ValueCountsOptions& o,
                                         const std::vector<int64_t>& counts) {
  // order[i] is the position in `counts` of the group that goes to place i. The callers use it as
  // gather indices, so a value out of range or repeated would read outside the groups or lose one
  // of them.
  std::vector<int64_t> order = o.count_order(counts, o.ascending);
  const auto n = static_cast<int64_t>(counts.size());
  // With exactly n entries, all in 0..n-1 and none seen twice, every position must occur, so no
  // separate check for missing ones is needed. For three counts, {2, 0, 0} fails at its last
  // entry.
  std::vector<uint8_t> seen(counts.size(), 0);
  bool permutation = static_cast<int64_t>(order.size()) == n;
  for (size_t i = 0; permutation && i < order.size(); ++i) {
    const int64_t p = order[i];
    permutation = p >= 0 && p < n && seen[static_cast<size_t>(p)] == 0;
    if (permutation) seen[static_cast<size_t>(p)] = 1;
  }
  if (!permutation)
    return Status::Invalid("value counts: the order of the counts is not a permutation");
  return order;
}

// One boolean column ordered by count: true and false counts from the chunks'
// true counts, without grouping.
Result<ChunkedArrayVector> BoolColumnValueCounts(const std::shared_ptr<ChunkedArray>& column,
                                                 const ValueCountsOptions& o) {
  ZELK_LOG(3) << "BoolColumnValueCounts" << ": Begin\n";
  // true_count leaves out nulls, so the false count is what remains: [true, false, true, null]
  // gives t = 2, u = 1 and f = 4 - 2 - 1 = 1.
  int64_t t = 0;
  for (const auto& c : column->chunks())
    t += static_cast<const arrow::BooleanArray&>(*c).true_count();
  const int64_t u = column->null_count();
  const int64_t f = column->length() - t - u;
  // Candidate rows: (key, count, rank for ties).
  struct Row {
    int key;  // 1 true, 0 false, -1 null
    int64_t count;
    int64_t rank;
  };
  std::vector<Row> rows;
  // Row number, across chunks, of the first row holding `key`. The null test comes before Value
  // because the value bit under a null has no meaning. It is called just for keys with a count
  // above 0, so the search ends at a match.
  auto first_of = [&](int key) -> int64_t {
    int64_t base = 0;
    for (const auto& chunk : column->chunks()) {
      const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
      for (int64_t i = 0; i < b.length(); ++i) {
        const int k = b.IsNull(i) ? -1 : (b.Value(i) ? 1 : 0);
        if (k == key) return base + i;
      }
      base += b.length();
    }
    return base;
  };
  auto key_rank = [&](int key) -> int64_t { return key < 0 ? 2 : key; };  // false, true, null
  // A key that does not occur gets no row, so a column of nothing but nulls yields empty outputs
  // when dropna is set.
  if (t > 0) rows.push_back({1, t, 0});
  if (f > 0) rows.push_back({0, f, 0});
  if (!o.dropna && u > 0) rows.push_back({-1, u, 0});
  // Ranks matter only between equal counts. They differ for each key under either rule, so the
  // order below is fully determined.
  for (auto& r : rows) r.rank = o.preserve_order ? first_of(r.key) : key_rank(r.key);
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.count != b.count) return o.ascending ? a.count < b.count : a.count > b.count;
    return a.rank < b.rank;
  });
  arrow::BooleanBuilder keys;
  arrow::Int64Builder counts;
  for (const auto& r : rows) {
    ARROW_RETURN_NOT_OK(r.key < 0 ? keys.AppendNull() : keys.Append(r.key == 1));
    ARROW_RETURN_NOT_OK(counts.Append(r.count));
  }
  ARROW_ASSIGN_OR_RAISE(auto k, keys.Finish());
  ARROW_ASSIGN_OR_RAISE(auto c, counts.Finish());
  ZELK_LOG(3) << "BoolColumnValueCounts" << ": Finish\n";
  return ChunkedArrayVector{One(k), One(c)};
}

// General path: groups the rows, drops or moves groups with nulls, then orders the groups. With
// preserve_order the ordering is done on group positions before the keys are fetched; otherwise
// the keys are fetched first, because they take part in the sort.
Result<ChunkedArrayVector> MultiColumnValueCounts(const ChunkedArrayVector& columns,
                                                  const ValueCountsOptions& o) {
  const std::string name = std::string("MultiColumnValueCounts") +
                           "(preserve_order: " + (o.preserve_order ? "1" : "0") + ")";
  if (columns.empty()) return Status::Invalid("columns is empty");
  ZELK_LOG(3) << name << ": Begin\n";
  ARROW_ASSIGN_OR_RAISE(auto groups, internal::GroupRows(columns, o.parallel, /*with_rows=*/false));
  std::vector<int64_t> ids, first_rows;
  // ids and first_rows run in parallel: entry i gives the i-th group to appear and its first row.
  // An id is an index into groups.count, so both vectors must be filtered together.
  internal::GroupsInRowOrder(groups, o.parallel, &ids, &first_rows);
  if (o.dropna || o.missing_last) {
    // The groups whose key holds a null (read at their first rows, which
    // ascend): left out, or moved after the others.
    std::vector<uint8_t> missing(first_rows.size(), 0);
    // Each column restarts the chunk cursor because columns may be chunked differently. Within a
    // column it only moves forward, which relies on first_rows ascending.
    for (const auto& col : columns) {
      if (col->null_count() == 0) continue;
      int chunk = 0;
      int64_t base = 0;
      for (size_t i = 0; i < first_rows.size(); ++i) {
        // The loop also steps over empty chunks. With chunk lengths 2, 0, 3, row 2 passes the
        // first two chunks and lands on slot 0 of the third.
        while (first_rows[i] >= base + col->chunk(chunk)->length())
          base += col->chunk(chunk++)->length();
        if (col->chunk(chunk)->IsNull(first_rows[i] - base)) missing[i] = 1;
      }
    }
    // A stable partition: kept groups are compacted in place, which is safe since w never passes
    // i, and moved groups wait in side vectors until they are appended. When both options are set,
    // dropna wins and nothing is moved.
    std::vector<int64_t> moved_ids, moved_rows;
    size_t w = 0;
    for (size_t i = 0; i < first_rows.size(); ++i) {
      if (missing[i]) {
        if (!o.dropna) {
          moved_ids.push_back(ids[i]);
          moved_rows.push_back(first_rows[i]);
        }
        continue;
      }
      ids[w] = ids[i];
      first_rows[w] = first_rows[i];
      ++w;
    }
    ids.resize(w);
    first_rows.resize(w);
    ids.insert(ids.end(), moved_ids.begin(), moved_ids.end());
    first_rows.insert(first_rows.end(), moved_rows.begin(), moved_rows.end());
  }
  std::vector<int64_t> counts(ids.size());
  // Counts are read after the filtering, so counts[i] belongs to first_rows[i].
  for (size_t i = 0; i < ids.size(); ++i) counts[i] = groups.count[ids[i]];
  // The empty case is skipped because max_element would return the end iterator, which must not be
  // dereferenced.
  if (o.sort && o.preserve_order && !counts.empty()) {
    // The caller's order, or a stable order by count (ties keep first
    // appearance): a counting sort.
    const int64_t G = static_cast<int64_t>(counts.size());
    const int64_t max_count = *std::max_element(counts.begin(), counts.end());
    std::vector<int64_t> order(static_cast<size_t>(G));
    if (o.count_order) {
      ARROW_ASSIGN_OR_RAISE(order, CallerOrder(o, counts));
    } else if (max_count <= 4 * G + 4096) {
      // Slots 0 to max_count are used, mirrored for descending order so that the largest count
      // lands in slot 0. The running sum turns each tally into the first output place of its slot,
      // and filling in group order keeps ties stable. Descending counts [1, 2, 1] give tallies 1,
      // 2, starts 0, 1 and order [1, 0, 2].
      std::vector<int64_t> bucket(static_cast<size_t>(max_count + 2), 0);
      for (int64_t c : counts) ++bucket[o.ascending ? c : max_count - c];
      int64_t acc = 0;
      for (auto& b : bucket) {
        const int64_t here = b;
        b = acc;
        acc += here;
      }
      for (int64_t i = 0; i < G; ++i)
        order[bucket[o.ascending ? counts[i] : max_count - counts[i]]++] = i;
    } else {
      // Taken when one count dwarfs the number of groups, where the buckets would cost more than a
      // comparison sort. With 2 groups the limit is 4 * 2 + 4096 = 4104.
      for (int64_t i = 0; i < G; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return o.ascending ? counts[a] < counts[b] : counts[a] > counts[b];
      });
    }
    // The same permutation is applied to first rows and counts, so they stay paired. ids is not
    // read again and keeps its old order.
    std::vector<int64_t> rows(order.size()), sorted_counts(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      rows[i] = first_rows[order[i]];
      sorted_counts[i] = counts[order[i]];
    }
    first_rows = std::move(rows);
    counts = std::move(sorted_counts);
  }
  // Keys of the groups: the values at their first rows.
  ARROW_ASSIGN_OR_RAISE(auto rows_array, MakeArray<int64_t>(first_rows));
  ARROW_ASSIGN_OR_RAISE(auto keys,
                        internal::Take(columns, One(rows_array), o.parallel, false, false, false));
  ARROW_ASSIGN_OR_RAISE(auto count_array, MakeArray<int64_t>(counts));
  // From here on the key columns come first and the counts are the last column, so result.back()
  // is always the counts.
  ChunkedArrayVector result = keys;
  result.push_back(One(count_array));
  if (o.preserve_order) {
    ZELK_LOG(3) << name << ": Finish\n";
    return result;
  }
  const size_t nkeys = columns.size();
  ChunkedArrayVector sort_keys;
  std::vector<SortOrder> orders;
  // The count is the leading sort key and the key columns break its ties. With count_order set,
  // the sort is by key alone, since the caller's order is applied afterwards to groups already in
  // key order.
  if (o.sort && !o.count_order) {
    sort_keys.push_back(result.back());
    orders.push_back(CountOrder(o));
  }
  for (size_t j = 0; j < nkeys; ++j) {
    sort_keys.push_back(result[j]);
    orders.push_back(SortOrder::Ascending);
  }
  if (!sort_keys.empty() && result.back()->length() > 1) {
    // The groups are in order of first appearance and the sort is stable.
    auto sorted = SortColumns(result, sort_keys, orders, nullptr);
    if (!sorted.ok()) {
      ZELK_LOG(3) << name << ": Finish\n";
      return sorted.status();
    }
    result = std::move(*sorted);
  }
  // Wrapped in a lambda so that a failing step returns from the lambda only and the finish line is
  // still logged before the error is passed on.
  if (o.sort && o.count_order && result.back()->length() > 1) {
    // The caller orders the counts of the groups in key order.
    auto ordered = [&]() -> Status {
      std::vector<int64_t> by_key;
      by_key.reserve(static_cast<size_t>(result.back()->length()));
      // The sorted counts may span several chunks, so they are copied into one vector whose
      // positions match the rows of `result`.
      for (const auto& chunk : result.back()->chunks()) {
        const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
        by_key.insert(by_key.end(), a.raw_values(), a.raw_values() + a.length());
      }
      ARROW_ASSIGN_OR_RAISE(auto order, CallerOrder(o, by_key));
      ARROW_ASSIGN_OR_RAISE(auto positions, MakeArray<int64_t>(order));
      ARROW_ASSIGN_OR_RAISE(
          result, internal::Take(result, One(positions), o.parallel, false, false, false));
      return Status::OK();
    }();
    if (!ordered.ok()) {
      ZELK_LOG(3) << name << ": Finish\n";
      return ordered;
    }
  }
  ZELK_LOG(3) << name << ": Finish\n";
  return result;
}

}  // namespace

Result<ChunkedArrayVector> ValueCounts(const ChunkedArrayVector& lent,
                                       const ValueCountsOptions* options) {
  // The values are the keys counted: read once.
  ARROW_ASSIGN_OR_RAISE(const ChunkedArrayVector columns, Steady(lent));
  static const ValueCountsOptions default_options;
  const ValueCountsOptions& o = options != nullptr ? *options : default_options;
  // The null test runs before the length test, so columns[0] is known to be non-null when its
  // length is read. Lengths must agree because a row number is used to read every column.
  for (const auto& c : columns) {
    if (c == nullptr) return Status::Invalid("column is null");
    if (c->length() != columns[0]->length()) return Status::Invalid("length of column is not same");
  }
  ChunkedArrayVector result;
  // The boolean shortcut always orders by count and never looks at count_order or missing_last, so
  // requests using those, or with sort off, must go to the general path.
  if (columns.size() == 1 && columns[0]->type()->id() == arrow::Type::BOOL && o.sort &&
      !o.count_order && !o.missing_last) {
    ARROW_ASSIGN_OR_RAISE(result, BoolColumnValueCounts(columns[0], o));
  } else {
    ARROW_ASSIGN_OR_RAISE(result, MultiColumnValueCounts(columns, o));
  }
  // Runs last, so the ordering above worked on the integer counts. Counts [2, 1, 1] become [0.5,
  // 0.25, 0.25]; the total is passed as a double so that the division is not an integer one.
  if (o.normalize) {
    // Proportions of the counted rows (pandas): divided by the sum of the counts.
    int64_t total = 0;
    for (const auto& chunk : result.back()->chunks()) {
      const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
      for (int64_t i = 0; i < a.length(); ++i) total += a.Value(i);
    }
    ARROW_ASSIGN_OR_RAISE(
        auto divided,
        zelk::CallFunction("divide", {result.back(), arrow::Datum(static_cast<double>(total))},
                           nullptr));
    result.back() = divided.chunked_array();
  }
  return result;
}

}  // namespace zelk
