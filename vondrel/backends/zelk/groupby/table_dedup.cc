// Duplicate rows (drop_duplicates, duplicated).
#include "vondrel/backends/zelk/groupby/table_dedup.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/groupby/groupby_internal.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"
#include "zelk/groupby/groupwise/morsel_groups.h"
#include "zelk/grouping/duplicates.h"
#include "zelk/selection/selection.h"
#include "zelk/make_array.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelkbe {

using vondrel::ColumnName;

namespace {

// Finds rows that repeat under a set of key columns, and either drops them or marks them in a
// boolean column. Both paths pick the key columns by name, refuse keys that cannot be compared,
// and turn the rest into arrays before any row is judged. Dropping then tries a single pass over
// one sorted key, then a table of key slots, then a group-by over row numbers, each tried only
// when the one before does not apply. Marking asks the kernel library directly and has one
// fallback. The kernels at the end unwrap the table handles and translate errors.
arrow::Result<ColumnVector> get_keys_for_checking_duplicates(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& subset) {
  // Without a subset the data columns form the key; index columns take no part.
  if (subset.empty()) return table->DataColumns();
  ColumnVector keys;
  for (const auto& name : subset) {
    auto found = FindColumnsByName(table->DataColumns(), name, false);
    // The level counts must agree, so a name with fewer levels than the column's is a KeyError,
    // not a partial match. Only the first match is checked.
    if (found.empty() || found[0]->Name()->NumLevels() != name->NumLevels()) {
      return zelk::KeyError(name->ToString());
    }
    // A label borne by several columns adds all that were found to the key.
    keys.insert(keys.end(), found.begin(), found.end());
  }
  return keys;
}

// Rows of lists or dicts are not compared (pandas compares them as Python
// objects).
arrow::Status CheckComparableKeys(const ColumnVector& keys, const char* what) {
  for (const auto& key : keys) {
    if (const char* kind = key != nullptr ? NestedValueKind(*key) : nullptr) {
      return arrow::Status::NotImplemented(what, " of a column of ", kind, "s is not supported");
    }
    // A null entry passes both checks; the test above already guards against dereferencing it.
    if (key == nullptr) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, key->ToChunkedArray());
    ARROW_RETURN_NOT_OK(RefuseNoneBesideNaN(*values, what));
  }
  return arrow::Status::OK();
}

// pandas' keep=False reaches the kernel library as "none".
zelk::DropDuplicatesOptions MakeDropDuplicatesOptions(const std::string& keep,
                                                      bool append_positions) {
  zelk::DropDuplicatesOptions options;
  options.append_positions = append_positions;
  // Both spellings of False become "none"; other text passes through unchanged, so KeepRows still
  // has to reject unknown values.
  options.keep = (keep == "False" || keep == "false") ? "none" : keep;
  options.parallel = true;
  options.groupby_algo = MakeGroupByAggregateOptions(true, false).algo;
  return options;
}

// The surviving rows of a key column without nulls whose values never
// decrease (data kept in key order): the rows where a run of equal values
// starts (keep "first"), ends ("last"), or both ("none"), as a mask. One
// parallel pass; null when the column is not of a signed integer storage
// type, holds nulls or decreases somewhere.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SortedKeyMask(
    const std::shared_ptr<arrow::ChunkedArray>& key, const std::string& keep) {
  const auto id = key->type()->id();
  const bool wide = id == arrow::Type::INT64 || id == arrow::Type::TIMESTAMP ||
                    id == arrow::Type::DATE64 || id == arrow::Type::DURATION;
  const bool narrow = id == arrow::Type::INT32 || id == arrow::Type::DATE32;
  const int64_t n = key->length();
  // A null mask is not an error: it tells KeepRows to try its next method. An empty column goes
  // that way too, so the code below can count on at least one row.
  if ((!wide && !narrow) || key->null_count() != 0 || n == 0) return nullptr;
  // Prefix sums of the chunk lengths: chunks of 3 and 2 rows give {0, 3, 5}, so chunk c holds rows
  // starts[c] up to, not including, starts[c + 1].
  std::vector<int64_t> starts(1, 0);
  for (const auto& chunk : key->chunks()) starts.push_back(starts.back() + chunk->length());
  auto value = [&](const arrow::ArrayData& d, int64_t r) -> int64_t {
    // GetValues applies the array's own offset, so r counts from the start of the chunk even when
    // the chunk is a slice.
    return wide ? d.GetValues<int64_t>(1)[r] : d.GetValues<int32_t>(1)[r];
  };
  auto at = [&](int64_t row) -> int64_t {
    // Finds the last chunk starting at or before the row. With starts {0, 3, 5}, row 3 lands in
    // chunk 1 at offset 0; an empty chunk is passed over because the next one has the same start.
    const int c =
        static_cast<int>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
    return value(*key->chunk(c)->data(), row - starts[c]);
  };
  // The new buffer is not zeroed, so a mask may be returned only if every one of the n bits was
  // written.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n)));
  uint8_t* out = bits->mutable_data();
  // Slices of whole bytes, so that no two tasks write one byte.
  const int64_t tasks = std::max<int64_t>(
      1, std::min<int64_t>(int64_t{zelk::internal::GetPoolCapacity()} * 4, n / 65536));
  // Rounding up to a multiple of 64 rows keeps slice borders on byte borders of the mask: a length
  // of 66667 becomes 66688.
  const int64_t per = (zelk::internal::SliceLength(n, tasks) + 63) / 64 * 64;
  std::atomic<bool> decreasing{false};
  const bool first = keep == "first";
  const bool last = keep == "last";
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(tasks, [&](int64_t t) -> arrow::Status {
    const int64_t from = t * per;
    const int64_t to = std::min(n, from + per);
    // The rounding can leave the last slices with no rows.
    if (from >= to) return arrow::Status::OK();
    // Row i starts a run when i == 0 or key[i] != key[i - 1]; row i - 1
    // ends one exactly then.
    int64_t prev = from == 0 ? 0 : at(from - 1);
    // Holds whether row i - 1 starts a run. It is read only after at least one row of the slice
    // has set it.
    bool prevStarts = false;
    int64_t i = from;
    for (int c = 0; c + 1 < static_cast<int>(starts.size()) && i < to; ++c) {
      if (starts[c + 1] <= i) continue;
      const arrow::ArrayData& d = *key->chunk(c)->data();
      const int64_t end = std::min(to, starts[c + 1]);
      for (; i < end; ++i) {
        const int64_t v = value(d, i - starts[c]);
        // The first row of a slice is compared with the last row of the slice before, so a
        // decrease across a border is found as well.
        if (i > 0 && v < prev) {
          decreasing.store(true, std::memory_order_relaxed);
          return arrow::Status::OK();
        }
        // For keys 1, 1, 2, 3, 3 the runs start at rows 0, 2 and 3. That gives 1,0,1,1,0 for
        // "first", 0,1,1,0,1 for "last" and 0,0,1,0,0 for "none".
        const bool startsRun = i == 0 || v != prev;
        if (first) {
          // "first" needs only the row before, so the bit of row i is settled at once.
          arrow::bit_util::SetBitTo(out, i, startsRun);
        } else if (i > from) {
          // "last" and "none" depend on the next row, so row i - 1 is written one step late. At i
          // == from that row belongs to the previous slice, which writes it itself; writing it
          // here would have two tasks touch one byte.
          arrow::bit_util::SetBitTo(out, i - 1, last ? startsRun : prevStarts && startsRun);
        }
        prevStarts = startsRun;
        prev = v;
      }
    }
    if (!first) {
      // The loop leaves the slice's last row open for "last" and "none", so the first value of the
      // next slice, or the end of the column, decides it.
      const bool endsRun = to == n || at(to) != prev;
      arrow::bit_util::SetBitTo(out, to - 1, last ? endsRun : prevStarts && endsRun);
    }
    return arrow::Status::OK();
  }));
  // A task that met a decrease stopped early and left bits unwritten, so the whole mask is
  // dropped. The flag is read after the parallel loop has returned.
  if (decreasing.load()) return nullptr;
  return std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::BooleanArray>(n, std::move(bits)));
}

// The mask of the rows numbered in `rows` (each below n).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowMask(const std::vector<int64_t>& rows,
                                                            int64_t n) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n)));
  uint8_t* data = bits->mutable_data();
  // Only the kept rows are set below, so the others have to be cleared first.
  std::fill(data, data + bits->size(), uint8_t{0});
  for (int64_t r : rows) arrow::bit_util::SetBit(data, r);
  return std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::BooleanArray>(n, std::move(bits)));
}

// The rows that survive, in input order; with `positions` their row numbers
// follow as an int64 column. One key column in non-decreasing order is read
// in one pass; integer-like keys of a small combined range go through a
// direct table of key slots; otherwise the row numbers are grouped by the keys
// (the first or last row of every group; with keep "none" the rows of groups
// of one).
arrow::Result<ChunkedArrayVector> KeepRows(const ChunkedArrayVector& values,
                                           const ChunkedArrayVector& keys, const std::string& keep,
                                           bool positions) {
  const auto dedup = MakeDropDuplicatesOptions(keep, positions);
  // Tested after the mapping, so "False" is accepted here as "none".
  if (dedup.keep != "first" && dedup.keep != "last" && dedup.keep != "none") {
    return arrow::Status::Invalid("DropDuplicates: unsupported keep");
  }
  if (keys.empty()) return arrow::Status::Invalid("DropDuplicates: keys are empty");
  const int64_t n = keys[0]->length();
  std::shared_ptr<arrow::ChunkedArray> mask;
  if (keys.size() == 1) {
    // The mask stays null if the key is unsorted or of an unsuitable type, which leads on to the
    // next method.
    ARROW_ASSIGN_OR_RAISE(mask, SortedKeyMask(keys[0], dedup.keep));
  }
  if (!mask) {
    // Integer-like keys of a small combined range: the kept positions from a
    // direct table of key slots, then one ordered parallel gather.
    int64_t keptCount = 0;
    auto fast = zelk::KeptRowPositions(keys, dedup.keep, true, &keptCount);
    if (fast.ok()) {
      // Nothing was dropped and no row numbers are wanted, so the input columns are returned
      // without a gather.
      if (keptCount == n && !positions) return values;
      ChunkedArrayVector out;
      if (keptCount == n) {
        out = values;
      } else {
        ARROW_ASSIGN_OR_RAISE(out, zelk::internal::Take(values, *fast, true, false, false, false));
      }
      // The kept positions double as the row-number column, placed last as the caller expects.
      if (positions) out.push_back(*std::move(fast));
      return out;
    }
    // Only a declined request moves on to the grouping; any other failure is returned.
    if (!zelk::IsDeclined(fast.status())) return fast.status();
  }
  if (!mask) {
    // The row numbers are the values being aggregated, so a group's minimum is its first row and
    // its maximum its last.
    ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(n, 0, true));
    namespace cp = arrow::compute;
    const arrow::FieldRef row(arrow::FieldPath({0}));
    std::vector<cp::Aggregate> aggs = {
        cp::Aggregate(dedup.keep == "last" ? "hash_max" : "hash_min", nullptr, row, "")};
    // "none" also needs the group sizes. Its minimum serves as the row itself, since only groups
    // of one row are kept.
    if (dedup.keep == "none") {
      aggs.push_back(cp::Aggregate(
          "hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL), row, ""));
    }
    const auto options = MakeGroupByAggregateOptions(false, false);
    ARROW_ASSIGN_OR_RAISE(auto groups, GroupByAggregateAnyEngine({rows}, keys, aggs, options));
    std::vector<int64_t> kept;
    kept.reserve(groups.at(keys.size())->length());
    // The result holds the key columns first, so the row numbers sit at keys.size() and the counts
    // one after.
    ARROW_ASSIGN_OR_RAISE(auto firstDatum, cp::Cast(groups.at(keys.size()), arrow::int64()));
    const auto first = firstDatum.chunked_array();
    std::shared_ptr<arrow::ChunkedArray> counts;
    if (dedup.keep == "none") {
      ARROW_ASSIGN_OR_RAISE(auto c, cp::Cast(groups.at(keys.size() + 1), arrow::int64()));
      // Joined into one chunk so that the counts can be indexed by a running group number,
      // whatever the chunking of the row numbers.
      ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(c.chunked_array()->chunks()));
      counts = std::make_shared<arrow::ChunkedArray>(flat);
    }
    const int64_t* countValues = counts ? counts->chunk(0)->data()->GetValues<int64_t>(1) : nullptr;
    // Counts groups across chunks, while i restarts in each chunk.
    int64_t g = 0;
    for (const auto& chunk : first->chunks()) {
      const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
      for (int64_t i = 0; i < a.length(); ++i, ++g) {
        // For keys b, a, b, c with "none", the groups have first rows 0, 1, 3 and sizes 2, 1, 1,
        // so rows 1 and 3 are kept.
        if (countValues && countValues[g] != 1) continue;
        kept.push_back(a.Value(i));
      }
    }
    if (static_cast<int64_t>(kept.size()) == n && !positions) return values;
    // Going through a mask restores input order whatever order the groups came in.
    ARROW_ASSIGN_OR_RAISE(mask, RowMask(kept, n));
  }
  // Both mask builders return a single chunk without an offset, which is why chunk 0 can be
  // counted from bit 0 over all n rows.
  if (!positions && mask->null_count() == 0 &&
      arrow::internal::CountSetBits(mask->chunk(0)->data()->buffers[1]->data(), 0, n) == n) {
    return values;
  }
  zelk::FilterOptions filter;
  filter.with_positions = positions;
  ARROW_ASSIGN_OR_RAISE(auto out, zelk::FilterColumns(values, mask, &filter));
  if (positions) {
    // The positions come first from the filter and last here.
    std::rotate(out.begin(), out.begin() + 1, out.end());
  }
  return out;
}

}  // namespace

// Builds the table of surviving rows. The key columns decide which rows stay, while the value
// columns, and the index where it matters, are what gets filtered.
arrow::Result<std::shared_ptr<ZelkTable>> DropDuplicates(const std::shared_ptr<ZelkTable>& table,
                                                         const ColumnNameList& subset,
                                                         const std::string& keep,
                                                         bool ignore_index) {
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(bool defaultIndex, HasDefaultIndex(table));
  ColumnVector valueColumns = table->DataColumns();
  // A default index has to become the surviving row numbers: keeping rows 0 and 2 of three gives
  // the index 0, 2.
  const bool positions = defaultIndex && !ignore_index;
  // Any other index is filtered along with the data, appended after it so that the split below can
  // find it.
  if (!ignore_index && !defaultIndex) {
    valueColumns.insert(valueColumns.end(), table->IndexColumns().begin(),
                        table->IndexColumns().end());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, ToChunkedArrayVector(valueColumns));
  ARROW_ASSIGN_OR_RAISE(auto keyColumns, get_keys_for_checking_duplicates(table, subset));
  ARROW_RETURN_NOT_OK(CheckComparableKeys(keyColumns, "drop_duplicates"));
  ARROW_ASSIGN_OR_RAISE(auto keys, ToChunkedArrayVector(keyColumns));
  ARROW_ASSIGN_OR_RAISE(keys, NaNValuesApartInKeys(keyColumns, std::move(keys)));
  ARROW_ASSIGN_OR_RAISE(auto kept, KeepRows(values, keys, keep, positions));
  ColumnVector columns;
  if (positions) {
    auto positionArray = kept.back();
    // The positions have no entry in valueColumns, so they must be removed before the arrays are
    // paired with those columns.
    kept.pop_back();
    columns = ToColumnVector(kept, valueColumns);
    columns.push_back(ChunkedArrayColumn::Make(ColumnName::None(), positionArray));
  } else {
    columns = ToColumnVector(kept, valueColumns);
  }
  const size_t numData = table->DataColumns().size();
  // Data columns come first in either case; what follows them is the index, either the unnamed
  // positions or the table's own index columns.
  ColumnVector data(columns.begin(), columns.begin() + numData);
  if (ignore_index) return ZelkTable::Make(data, table->ColumnIndexNames(), false, -1);
  ColumnVector index(columns.begin() + numData, columns.end());
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(), -1);
}

// Gives one boolean per input row instead of removing rows. The range_index argument matters only
// for an empty table.
arrow::Result<std::shared_ptr<ZelkTable>> Duplicated(const std::shared_ptr<ZelkTable>& table,
                                                     const ColumnNameList& subset,
                                                     const std::string& keep, bool range_index) {
  if (table->IsEmpty()) {
    return ZelkTable::MakeEmpty(arrow::boolean(), range_index, arrow::null(), nullptr);
  }
  ARROW_ASSIGN_OR_RAISE(auto all, table->AllColumnsAsChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto keyColumns, get_keys_for_checking_duplicates(table, subset));
  ARROW_RETURN_NOT_OK(CheckComparableKeys(keyColumns, "duplicated"));
  ARROW_ASSIGN_OR_RAISE(auto keys, ToChunkedArrayVector(keyColumns));
  ARROW_ASSIGN_OR_RAISE(keys, NaNValuesApartInKeys(keyColumns, std::move(keys)));
  const auto options = MakeDropDuplicatesOptions(keep, false);
  auto mask = zelk::DuplicatedRows(keys, options.keep, true);
  // The fallback takes explicit row numbers along with the table's columns and the same keys.
  // Other errors skip it and are returned below.
  if (!mask.ok() && zelk::IsDeclined(mask.status())) {
    ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(all.at(0), 0, false));
    mask = zelk::Duplicated(all, rows, keys, &options);
  }
  ARROW_RETURN_NOT_OK(mask.status());
  ColumnVector data = {ChunkedArrayColumn::Make(ColumnName::None(), *mask)};
  // No row is removed, so the table's index columns still line up with the mask.
  return ZelkTable::Make(data, table->IndexColumns(), ColumnName::None(), false, -1);
}

TableKernelResult drop_duplicates(const TableHandle& table, const ColumnNameList& subset,
                                  const std::string& keep, tfrt::Attribute<bool> ignore_index,
                                  tfrt::Attribute<bool> keep_org_index_when_no_dup) {
  ZELKBE_KERNEL_TRACE() << "drop_duplicates\n";
  auto result = DropDuplicates(table.table, subset, keep, *ignore_index);
  if (!result.ok()) return TranslateError(result.status());
  // Equal row counts mean no duplicate was dropped, so on request the input table itself is handed
  // back with its index as it was. With ignore_index the caller wants a new index, so the result
  // is used.
  if ((*result)->NumRows() == table.table->NumRows() && *keep_org_index_when_no_dup &&
      !*ignore_index) {
    return NewHandleWithChain(table.table);
  }
  return NewHandleWithChain(*result);
}

TableKernelResult duplicated(const TableHandle& table, const ColumnNameList& subset,
                             const std::string& keep) {
  ZELKBE_KERNEL_TRACE() << "duplicated\n";
  auto result = Duplicated(table.table, subset, keep, !vondrel::GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
