// Option records of the kernel library's sorting, range partitioning and
// split-by. Plain records: set fields by name; a null pointer given to an
// entry selects the defaults written here.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {
namespace histogram {

// The adaptive value histogram (see histogram.h).
struct HistogramOptions {
  // Most distinct bucket keys one counting task keeps before it drops a key bit.
  int32_t maxNumKeys = 256;
  // Bit count every counting task starts with; -1 selects the value type's width.
  int32_t startNumBits = -1;
  // No key bit is dropped at or below this bit count.
  int32_t minNumBits = 8;
  // Count the row slices as CPU-pool tasks.
  bool parallel = true;
};

}  // namespace histogram

// Range partitioning (ArgSplit).
struct ArgSplitOptions {
  // Run the passes as CPU-pool tasks.
  bool parallel = true;
  // Dictionary keys: split by the rank of the value in the sorted common
  // dictionary instead of by the raw code.
  bool sortDictionary = false;
  histogram::HistogramOptions histogramOptions;
};

// Split-by (SplitBy).
struct SplitByOptions {
  // A first-key range holding a single value may be split again by the
  // second key when the first key gives fewer than num / 2 ranges.
  bool splitBySecondKey = false;
  // Never cut an already sorted first key directly.
  bool disableSortedSplit = false;
  ArgSplitOptions argSplitOptions;
};

// Multi-column sort (SortColumns, internal::SortIndices).
struct SortOptions {
  // Values of `algorithm`.
  static constexpr int32_t kAuto = 0;     // own sort, Arrow's sort when it declines
  static constexpr int32_t kArrow = 1;    // Arrow's sort_indices only
  static constexpr int32_t kOwnOnly = 2;  // own sort; its failures are returned

  // Arrow's NullPlacement: 0 nulls (and NaNs) first, 1 nulls (and NaNs) last.
  int32_t nullPlacement = 1;
  int32_t algorithm = kAuto;
  // Allows the library's own parallel sort paths (null split, split by the
  // first key, own permutation paths) and makes the final gather parallel.
  // Clear: Arrow's sort_indices and a serial gather.
  bool useOwnSort = true;
  // SortColumnsImpl appends the permutation (uint64) after the value columns.
  bool outputIndices = false;
  // Value columns (by position) that hold each row's position, 0 to n - 1
  // (int64, a default index): where the rows are sorted as one range, their
  // sorted values are the permutation itself, with no gather.
  std::vector<bool> positionColumns;
  SplitByOptions splitByOptions;
};

}  // namespace zelk
