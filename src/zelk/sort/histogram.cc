// Adaptive value histogram and its range splitting.
#include "zelk/sort/histogram.h"

#include <algorithm>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zelk/parallel.h"

namespace zelk {
namespace histogram {

using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;

namespace {

// Calls fn(value) for every non-null value of the column, in row order.
template <typename T, typename F>
void visitChunkedArray(const ChunkedArray& column, F&& fn) {
  // GetValues applies the slice offset but the bitmap does not, hence the added offset in the bit
  // test. The bitmap is touched only when the chunk has nulls, as it may be absent otherwise.
  for (const auto& chunk : column.chunks()) {
    const auto& d = *chunk->data();
    const T* v = d.GetValues<T>(1);
    if (chunk->null_count() == 0) {
      for (int64_t i = 0; i < d.length; ++i) fn(v[i]);
    } else {
      const uint8_t* valid = d.buffers[0]->data();
      for (int64_t i = 0; i < d.length; ++i) {
        if (::arrow::bit_util::GetBit(valid, d.offset + i)) fn(v[i]);
      }
    }
  }
}

// Each task counts one slice of the rows at its own bit count, and the tables are then merged at
// the smallest bit count reached.
template <typename T>
Result<Histogram<T>> MakeHist(const std::shared_ptr<ChunkedArray>& column,
                              const HistogramOptions& options, bool nan_low) {
  using Traits = KeyTraits<T>;
  using K = typename Traits::Key;
  constexpr int W = Traits::kWidth;
  int start = options.startNumBits;
  // A start of -1 stands for the full width of the column's type.
  if (start == -1) start = column->type()->bit_width();
  if (start > W) return Status::Invalid("startNumBits is greater than BITWIDTH");
  if (start < 0) return Status::Invalid("startNumBits is less than -1");
  const int min_bits = std::max(0, options.minNumBits);
  // A negative maxNumKeys wraps to a huge unsigned limit, so no bits would be dropped.
  const uint64_t max_keys = static_cast<uint64_t>(static_cast<int64_t>(options.maxNumKeys));
  const int P = internal::GetPoolCapacity();
  const int64_t length = column->length();
  const int64_t per = internal::SliceLength(length, P);
  std::vector<HistLocal<T>> locals(P);

  auto image = [nan_low](T v) -> K {
    if constexpr (std::is_floating_point<T>::value) {
      // Key 0 lies below the image of negative infinity, so the NaNs come before every number.
      if (nan_low && std::isnan(v)) return 0;
    }
    return Traits::Image(v);
  };
  // Counting goes to a hash map while keys are wide and to a direct table
  // once the bit count is at most kDirectBits; both give the same counts.
  constexpr int kDirectBits = 12;
  auto task = [&](int64_t i) -> Status {
    const int64_t begin = i * per;
    const int64_t end = std::min(length, begin + per);
    // A task without rows leaves sawRows false, which keeps its numBits of 0 out of the minimum
    // taken below.
    if (begin >= end) return Status::OK();
    auto slice = column->Slice(begin, end - begin);
    HistLocal<T> local;  // task-local: no shared cache lines
    int bits = start;
    auto& counts = local.counts;
    std::vector<int64_t> direct;
    uint64_t distinct = 0;
    // The table gets one slot per possible key, at least one even at 0 bits, so a non-empty direct
    // also serves as the sign that direct counting is on.
    auto to_direct = [&]() {
      direct.assign(size_t{1} << bits, 0);
      for (const auto& [k, c] : counts) direct[k] = c;
      distinct = counts.size();
      counts.clear();
    };
    if (bits <= kDirectBits) to_direct();
    visitChunkedArray<T>(*slice, [&](T v) {
      const K key = BucketKey<K>(image(v), bits);
      if (!direct.empty()) {
        if (direct[key]++ == 0) ++distinct;
        // Dropping the lowest bit merges neighbouring buckets: keys 1, 4 and 5 become 0 and 2. One
        // fold may merge nothing, as with keys 0 and 2, so it repeats until the limit is met or
        // min_bits is reached.
        while (distinct > max_keys && bits > min_bits) {
          std::vector<int64_t> folded(direct.size() / 2, 0);
          distinct = 0;
          for (size_t k = 0; k < direct.size(); ++k) folded[k >> 1] += direct[k];
          for (int64_t c : folded) distinct += c != 0;
          direct.swap(folded);
          // Later values are cut with the reduced count. This matches the folded keys, since
          // taking one bit fewer from an image equals shifting its key right by one.
          --bits;
        }
        return;
      }
      ++counts[key];
      while (static_cast<uint64_t>(counts.size()) > max_keys && bits > min_bits) {
        absl::flat_hash_map<K, int64_t> shifted;
        for (const auto& [k, c] : counts) shifted[k >> 1] += c;
        counts.swap(shifted);
        --bits;
      }
      // Reached only while the hash map is in use, so the switch to the direct table happens once
      // per task.
      if (bits <= kDirectBits) to_direct();
    });
    // Copies the used slots back to the map, so the merge handles one form of table.
    if (!direct.empty()) {
      for (size_t k = 0; k < direct.size(); ++k) {
        if (direct[k] != 0) counts[static_cast<K>(k)] = direct[k];
      }
    }
    local.numBits = bits;
    local.sawRows = true;
    locals[i] = std::move(local);
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(options.parallel, P, task));

  Histogram<T> hist;
  int bits = start;
  for (const auto& l : locals) {
    if (l.sawRows) bits = std::min(bits, static_cast<int>(l.numBits));
  }
  absl::flat_hash_map<K, int64_t> merged;
  for (auto& l : locals) {
    // A key of 1011 in binary at 4 bits becomes 10 when the merged count is 2. For a task without
    // rows the shift has no meaning, but its table is empty and the shift goes unused.
    const int shift = l.numBits - bits;
    // Shifting by the full width is undefined in C++, so that case is mapped to key 0 explicitly.
    for (const auto& [k, c] : l.counts) merged[shift >= W ? K{0} : static_cast<K>(k >> shift)] += c;
    l.counts = {};
  }
  // The ordered map gives splitHistogram its buckets in ascending key order.
  for (const auto& [k, c] : merged) hist.counts.emplace(k, c);
  hist.numBits = bits;
  hist.length = length;
  hist.nullCount = column->null_count();
  return hist;
}

}  // namespace

template <typename T, typename H, typename L>
Result<H> makeHistAdaptive(const std::shared_ptr<ChunkedArray>& column,
                           const HistogramOptions& options) {
  return MakeHist<T>(column, options, false);
}

template <typename T>
Result<Histogram<T>> makeHistAdaptiveNaN(const std::shared_ptr<ChunkedArray>& column,
                                         const HistogramOptions& options, bool nanLow) {
  return MakeHist<T>(column, options, nanLow);
}

template <typename T, typename H, typename R>
std::vector<R> splitHistogram(const H& hist, int n) {
  // Callers can read the first range without testing for an empty result.
  if (hist.counts.empty()) return std::vector<R>(1);
  n = std::max(1, n);
  // No more ranges than buckets can be opened.
  std::vector<R> ranges(std::min(static_cast<size_t>(n), hist.counts.size()));
  // With enough ranges for all buckets, a target of 1 gives each bucket its own. Otherwise length,
  // which includes nulls, is divided by n and rounded up.
  const uint64_t target =
      static_cast<size_t>(n) >= hist.counts.size()
          ? 1
          : (static_cast<uint64_t>(hist.length) + static_cast<uint64_t>(n) - 1) /
                static_cast<uint64_t>(n);
  size_t cur = 0;
  uint64_t running = 0;
  for (const auto& [key, count] : hist.counts) {
    // A range closes only when the next bucket arrives, and the last one takes all that remains.
    // Bucket counts 5, 1, 4, 2 with n = 3 have target 4 and give ranges of 5, 5 and 2 rows.
    if (running >= target && cur + 1 < ranges.size()) {
      ++cur;
      running = 0;
    }
    R& r = ranges[cur];
    // Bucket counts are above zero, so a running total of 0 marks the first bucket of a range.
    if (running == 0) {
      r.firstKey = key;
      r.numBits = hist.numBits;
    }
    running += static_cast<uint64_t>(count);
    r.lastKey = key;
    r.count = static_cast<int64_t>(running);
  }
  // Large buckets can use up the rows early, so ranges that were never opened are cut off.
  ranges.resize(cur + 1);
  return ranges;
}

// The header only declares these templates, so each key type needs an instance here as well as a
// KeyTraits specialization.
#define ZELK_HISTOGRAM_INSTANCE(T)                                                              \
  template Result<Histogram<T>> makeHistAdaptive<T, Histogram<T>, HistLocal<T>>(                \
      const std::shared_ptr<ChunkedArray>&, const HistogramOptions&);                           \
  template Result<Histogram<T>> makeHistAdaptiveNaN<T>(const std::shared_ptr<ChunkedArray>&,    \
                                                       const HistogramOptions&, bool);          \
  template std::vector<Range<T>> splitHistogram<T, Histogram<T>, Range<T>>(const Histogram<T>&, \
                                                                           int);
ZELK_HISTOGRAM_INSTANCE(int32_t)
ZELK_HISTOGRAM_INSTANCE(uint32_t)
ZELK_HISTOGRAM_INSTANCE(int64_t)
ZELK_HISTOGRAM_INSTANCE(uint64_t)
ZELK_HISTOGRAM_INSTANCE(float)
ZELK_HISTOGRAM_INSTANCE(double)
#undef ZELK_HISTOGRAM_INSTANCE

}  // namespace histogram
}  // namespace zelk
