// Options and hint of the kernel library's group-by.
//
// `GroupByAggregateOptions` is filled by the caller and handed by constant
// reference to every step of a group-by, down to the aggregate kernels;
// `GroupByAggregateHint` carries what the group-by chain itself knows about
// the keys (sortedness, value ranges). Both are plain records copied by value.
#pragma once

#include <cstdint>
#include <tuple>
#include <unordered_map>

#include "zelk/sort/sort_options.h"

namespace zelk {

struct GroupByAggregateOptions {
  // The algorithm asked for; the front door resolves Auto (and the unnamed
  // values) to one of Zelk, Arrow, SplitAndZelk and SplitAndArrow.
  enum Algo : int32_t {
    NoCardinalityEstimate = 0,
    Zelk = 4,
    Arrow = 5,
    SplitAndZelk = 6,
    SplitAndArrow = 7,
    Auto = 8,
  };
  // Values of `slice_mode`.
  enum SliceMode : int32_t { aggSlice = 10, aggSliceSeparation = 11 };
  // Values of `sum_mode`; any other value adds in plain double.
  enum SumMode : int32_t { Kahan = 21, LongDouble = 22 };
  // Values of `key_grouping`.
  enum KeyGrouping : int32_t { HashKeys = 30, FixedRangeKeys = 31 };

  // Rows whose key is null belong to no group. When false, null keys form a
  // group of their own.
  bool dropna = true;
  // The result groups come out ordered by key.
  bool sort = true;
  Algo algo = Auto;
  // Work runs as tasks on Arrow's CPU pool; false runs it on the calling thread.
  bool use_threads = true;
  // No longer read: the native engine cuts the rows into morsels of
  // `morsel_rows`, whatever the pool size.
  int64_t slices_per_thread = 1;
  // Rows per morsel of the native engine. Every morsel is grouped and
  // aggregated on its own and the partial results of a group are merged in
  // morsel order, so that floating-point results are the same bits at every
  // pool size, on every run and for every chunking of the input. Input of at
  // most this many rows is one morsel; input of more than 64 times as many
  // rows is cut into 64 longer morsels.
  int64_t morsel_rows = int64_t{1} << 19;
  int32_t slice_mode = aggSlice;
  // Accumulation of double sums and of means (21 Kahan, 22 long double).
  int32_t sum_mode = LongDouble;
  int32_t key_grouping = HashKeys;
  // The native engine accepts a utf8 / fixed-size binary key and utf8 values.
  bool allow_string = true;
  // Handed to SplitBy by the split engines (key limit 256 by default). With
  // `use_threads` clear the front door clears its parallel flags too.
  SplitByOptions split_by_options;
};

struct GroupByAggregateHint {
  // The single key column is known to be sorted.
  bool keys_sorted = false;
  // Set by the algorithm resolution of an Auto aggregation: the rows are
  // cut into partitions by key hash and each partition is grouped on its own
  // (many groups, requests the partitioned form serves).
  bool hash_partitioned = false;
  // Set by the algorithm resolution of an Auto aggregation: integer keys of
  // few value combinations may be aggregated by direct slots.
  bool direct_slots = false;
  // Direct slots over text keys that would otherwise be encoded into
  // dictionary codes first: the path is taken only where the morsels and
  // blocks the codes would get are its own, so the answers are the same bits.
  bool text_as_codes = false;
  // Key column position -> inclusive value range (min, max) and whether the
  // native engine groups it by direct index into the range (`dense`).
  std::unordered_map<int64_t, std::tuple<int64_t, int64_t, bool>> keys_range;

  void setKeysRange(int64_t position, std::tuple<int64_t, int64_t, bool> range) {
    keys_range[position] = range;
  }
};

}  // namespace zelk
