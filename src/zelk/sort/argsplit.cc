// Range partitioning: the entry, the numeric, string and dictionary
// partitioners and the splittability tests.
#include <algorithm>
#include <string>
#include <string_view>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>

#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/sort/histogram.h"
#include "zelk/sort/sort.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::Array;
using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;

namespace {

using ArrayList = std::vector<std::shared_ptr<Array>>;

// One large_list<uint64> array of M lists from an offsets buffer (M + 1
// int64) and a positions buffer.
std::shared_ptr<Array> MakePartitionList(int64_t num_lists,
                                         std::shared_ptr<::arrow::Buffer> offsets,
                                         std::shared_ptr<::arrow::Buffer> positions,
                                         int64_t num_positions) {
  // Neither array has a validity buffer, and both are built with a null count of 0, so each list
  // and each position counts as present.
  auto child = ::arrow::ArrayData::Make(::arrow::uint64(), num_positions,
                                        {nullptr, std::move(positions)}, 0, 0);
  auto list = ::arrow::ArrayData::Make(::arrow::large_list(::arrow::uint64()), num_lists,
                                       {nullptr, std::move(offsets)}, 0, 0);
  // A list array finds its values through child_data[0], so the child must be attached before
  // MakeArray wraps the data.
  list->child_data.push_back(std::move(child));
  return ::arrow::MakeArray(list);
}

// Builds the partition lists of R ranges over the chunks of a column whose
// row-to-range function is `range_of(chunk, row)`, in four passes: count per
// chunk, layout per range, fill per chunk, assembly per range.
template <typename RangeOf>
Result<ArrayList> BuildPartitionLists(const ChunkedArray& column, int R, bool parallel,
                                      RangeOf&& range_of) {
  // In the result, list c of range r holds the row numbers of chunk c that fall in r, counted from
  // the start of that chunk and ascending. With chunks {5, 1} and {7} and a cut after 4, range 0
  // is [[1], []] and range 1 is [[0], [0]]. range_of is called twice per row, from several threads
  // when parallel, so it must give the same answer both times, change no shared state and stay
  // within 0..R-1.
  const int M = column.num_chunks();
  const int P = internal::GetPoolCapacity();
  std::vector<std::vector<uint64_t>> counts(M);
  ARROW_RETURN_NOT_OK(internal::ExecuteChunkParallel(parallel, M, P, [&](int c) -> Status {
    std::vector<uint64_t> row(R, 0);  // task-local: no shared cache lines
    const int64_t L = column.chunk(c)->length();
    for (int64_t i = 0; i < L; ++i) ++row[range_of(c, i)];
    counts[c] = std::move(row);
    return Status::OK();
  }));
  // The counts must be complete before this point, because each range sizes its buffers from the
  // counts of all chunks.
  std::vector<std::shared_ptr<::arrow::Buffer>> offsets(R), positions(R);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, R, [&](int64_t r) -> Status {
    ARROW_ASSIGN_OR_RAISE(auto off, internal::AllocateResizableBufferWithoutZeroPadding(
                                        (M + 1) * sizeof(int64_t), nullptr));
    auto* o = reinterpret_cast<int64_t*>(off->mutable_data());
    o[0] = 0;
    // The offsets are a running sum over chunks: counts of 2, 0 and 3 for one range give offsets
    // 0, 2, 2, 5. A chunk without rows in the range becomes an empty list, so list numbers keep
    // matching chunk numbers.
    for (int c = 0; c < M; ++c) {
      o[c + 1] = o[c] + static_cast<int64_t>(counts[c][r]);
    }
    ARROW_ASSIGN_OR_RAISE(auto pos, internal::AllocateResizableBufferWithoutZeroPadding(
                                        o[M] * sizeof(uint64_t), nullptr));
    offsets[r] = std::move(off);
    positions[r] = std::move(pos);
    return Status::OK();
  }));
  ARROW_RETURN_NOT_OK(internal::ExecuteChunkParallel(parallel, M, P, [&](int c) -> Status {
    std::vector<uint64_t*> dest(R);
    for (int r = 0; r < R; ++r) {
      // Chunk c writes from its own offset and exactly as many entries as it counted, so the chunk
      // tasks fill disjoint stretches of the shared buffers without locks.
      dest[r] = reinterpret_cast<uint64_t*>(positions[r]->mutable_data()) +
                reinterpret_cast<const int64_t*>(offsets[r]->data())[c];
    }
    std::vector<uint64_t> cursor(R, 0);
    const int64_t L = column.chunk(c)->length();
    for (int64_t i = 0; i < L; ++i) {
      const int r = range_of(c, i);
      // Rows are visited in ascending order, which keeps the positions ascending within each list.
      dest[r][cursor[r]++] = static_cast<uint64_t>(i);
    }
    return Status::OK();
  }));
  ArrayList result(R);
  for (int r = 0; r < R; ++r) {
    // The last offset is the total row count of the range and becomes the length of the child
    // array.
    const int64_t n = reinterpret_cast<const int64_t*>(offsets[r]->data())[M];
    result[r] = MakePartitionList(M, offsets[r], positions[r], n);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Numeric keys
// ---------------------------------------------------------------------------
// Index of the first of the R ascending last keys that is not below `key`.
template <typename K>
inline int RangeOf(const K* last, int R, K key) {
  if (R <= 16) {
    // Branch-free: the last keys ascend, so the count of those below the key
    // is its lower bound.
    int r = 0;
    // The last range's own key is never compared, so a key above every last key still gets R - 1.
    // With last keys {3, 7, 9}, key 5 gives 1, key 7 gives 1 and key 12 gives 2.
    for (int j = 0; j + 1 < R; ++j) r += last[j] < key;
    return r;
  }
  int lo = 0, hi = R - 1;
  // Starting hi at R - 1 rather than R gives the binary search the same cap as the short loop
  // above.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (last[mid] < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Cuts a numeric column by its histogram: the buckets are counted, grouped into at most num
// ranges, and each row is then sent to the range that holds its bucket.
template <typename T>
Result<ArrayList> ArgSplitNumeric(std::shared_ptr<ChunkedArray> array, int num,
                                  const ArgSplitOptions& options, RangeBounds* rangesOut) {
  using Traits = histogram::KeyTraits<T>;
  using K = typename Traits::Key;
  ARROW_ASSIGN_OR_RAISE(auto hist, histogram::makeHistAdaptive<T>(array, options.histogramOptions));
  auto ranges = histogram::splitHistogram<T>(hist, num);
  const int R = static_cast<int>(ranges.size());
  ZELK_LOG(3) << "_ArgSplit" << ": Gather. num=" << num << " ranges.size=" << R << "\n";
  // splitHistogram returns at least one range, so index 0 exists. For a column with no non-null
  // value that range has 0 bits; the keys are then all 0 and the single range takes every row.
  const int bits = ranges[0].numBits;
  if (rangesOut != nullptr) {
    const auto type = array->type();
    for (const auto& r : ranges) {
      // The bounds are widened to whole buckets, so they enclose the values of the range but need
      // not occur in the column. They say nothing about the nulls that the last range also
      // receives.
      const auto [low, high] = histogram::RangeValueBounds<T>(r, bits);
      ARROW_ASSIGN_OR_RAISE(auto lo, ::arrow::MakeScalar(type, low));
      ARROW_ASSIGN_OR_RAISE(auto hi, ::arrow::MakeScalar(type, high));
      rangesOut->emplace_back(std::move(lo), std::move(hi));
    }
  }
  std::vector<K> last(R);
  for (int r = 0; r < R; ++r) last[r] = ranges[r].lastKey;
  std::vector<const T*> values(array->num_chunks());
  std::vector<const uint8_t*> valid(array->num_chunks(), nullptr);
  std::vector<int64_t> offs(array->num_chunks(), 0);
  for (int c = 0; c < array->num_chunks(); ++c) {
    const auto& d = *array->chunk(c)->data();
    // GetValues already applies the slice offset, but the validity bitmap is read from its start.
    // That is why the offset is kept separately and added in the bit test.
    values[c] = d.GetValues<T>(1);
    if (array->chunk(c)->null_count() > 0) valid[c] = d.buffers[0]->data();
    offs[c] = d.offset;
  }
  auto range_of = [&](int c, int64_t i) -> int {
    // Nulls go to the last range, after all values. The test comes first because the value slot
    // under a null carries no meaning.
    if (valid[c] != nullptr && !::arrow::bit_util::GetBit(valid[c], offs[c] + i)) return R - 1;
    // The key must be cut to the same bit count as the histogram's keys; at any other width the
    // comparison with the last keys would be meaningless.
    const K key = histogram::BucketKey<K>(Traits::Image(values[c][i]), bits);
    return RangeOf(last.data(), R, key);
  };
  return BuildPartitionLists(*array, R, options.parallel, range_of);
}

// ---------------------------------------------------------------------------
// String keys
// ---------------------------------------------------------------------------
std::string_view StringAt(const ChunkedArray& array, int64_t pos) {
  // Walks the chunks, subtracting their lengths until the position falls inside one; empty chunks
  // are passed over. The returned view points into the column's buffers, and a position past the
  // end gives an empty view.
  for (const auto& chunk : array.chunks()) {
    if (pos < chunk->length()) return static_cast<const ::arrow::StringArray&>(*chunk).GetView(pos);
    pos -= chunk->length();
  }
  return {};
}

// Boundaries: at most num - 1 values sampled at equal row spacing, sorted.
// Large columns take more samples per range and keep every k-th of them, so
// that the ranges are closer to equal in size.
std::vector<std::string> makeSortedStringBoundaries(const ChunkedArray& array, int num) {
  std::vector<std::string> b;
  if (num <= 1) return b;
  const int64_t length = array.length();
  constexpr int64_t kOversample = 64;
  // With num = 4 the larger sample is used above 1024 rows: 2000 rows give samples = 256 and step
  // = 8, hence 249 values at rows 8 to 1992. With 10 rows, step is 3 and rows 3, 6 and 9 are
  // taken.
  const int64_t samples = length > kOversample * num * 4 ? kOversample * num : num;
  const int64_t step = (length + samples - 1) / samples;
  for (int64_t k = 1; k < samples; ++k) {
    const int64_t pos = k * step;
    // Because step is rounded up, the positions can run out before the sample count is reached. A
    // column without rows has step 0 and stops here at once, leaving no boundaries.
    if (pos >= length) break;
    b.emplace_back(StringAt(array, pos));
  }
  std::sort(b.begin(), b.end());
  if (samples != num && !b.empty()) {
    std::vector<std::string> picked;
    for (int k = 1; k < num; ++k) {
      // Picks evenly spaced entries of the sorted sample; 249 samples and num = 4 give entries 62,
      // 124 and 186. Repeated values can be picked more than once, and the boundaries are not made
      // unique.
      const size_t at = static_cast<size_t>(k) * b.size() / num;
      if (at < b.size()) picked.push_back(b[at]);
    }
    b.swap(picked);
  }
  return b;
}

// Reads the strings without looking at validity, so the column must have no nulls; ArgSplit
// declines such columns before coming here.
Result<ArrayList> ArgSplitString(std::shared_ptr<ChunkedArray> array, int num,
                                 const ArgSplitOptions& options) {
  ZELK_LOG(3) << "ArgSplitString" << ": array->length=" << array->length()
              << " num_chunks=" << array->num_chunks() << " num=" << num << "\n";
  const auto bounds = makeSortedStringBoundaries(*array, num);
  const int R = static_cast<int>(bounds.size()) + 1;
  ZELK_LOG(3) << "ArgSplitString" << " num_partitions=" << R << "\n";
  // The views point into the strings of bounds, which must stay alive and unchanged until the
  // partition lists are built.
  std::vector<std::string_view> views(bounds.begin(), bounds.end());
  std::vector<const ::arrow::StringArray*> chunks;
  for (const auto& c : array->chunks())
    chunks.push_back(static_cast<const ::arrow::StringArray*>(c.get()));
  auto range_of = [&](int c, int64_t i) -> int {
    const std::string_view v = chunks[c]->GetView(i);
    // A value equal to a boundary belongs to the range that the boundary closes. With boundaries
    // {b, b, d}, "b" goes to range 0, "c" to range 2 and "e" to range 3, while range 1 stays
    // empty.
    return static_cast<int>(std::lower_bound(views.begin(), views.end(), v) - views.begin());
  };
  ARROW_ASSIGN_OR_RAISE(auto lists, BuildPartitionLists(*array, R, options.parallel, range_of));
  ArrayList out;
  for (auto& l : lists) {
    const auto& list = static_cast<const ::arrow::LargeListArray&>(*l);
    // Ranges without rows, such as those between equal boundaries, are dropped while the order of
    // the rest is kept. The caller can therefore get fewer than num arrays, and none for a column
    // without rows.
    if (list.values()->length() > 0) out.push_back(std::move(l));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dictionary keys
// ---------------------------------------------------------------------------
Result<std::shared_ptr<Array>> createTransposeMap(const std::shared_ptr<Array>& permutation,
                                                  bool parallel) {
  // Inverts the sort permutation, so that map[old code] is the rank of that dictionary entry. For
  // the dictionary {b, c, a} the permutation is {2, 0, 1} and the map is {1, 2, 0}: code 0, "b",
  // has rank 1.
  const int64_t D = permutation->length();
  ARROW_ASSIGN_OR_RAISE(auto buf,
                        ::arrow::AllocateBuffer(D * sizeof(int32_t), internal::KernelMemoryPool()));
  auto* map = reinterpret_cast<int32_t*>(buf->mutable_data());
  const uint64_t* perm = permutation->data()->GetValues<uint64_t>(1);
  const int P = internal::GetPoolCapacity();
  const int64_t per = internal::SliceLength(D, P);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t end = std::min(D, (s + 1) * per);
    // Each index occurs once in a permutation, so the tasks write different slots and together
    // fill the whole uninitialized buffer. A slice that starts past the end does nothing.
    for (int64_t j = s * per; j < end; ++j) map[perm[j]] = static_cast<int32_t>(j);
    return Status::OK();
  }));
  return ::arrow::MakeArray(
      ::arrow::ArrayData::Make(::arrow::int32(), D, {nullptr, std::move(buf)}, 0, 0));
}

// Replaces each chunk by an integer chunk of equal length, so chunk numbers and row positions
// still fit the column passed in.
Result<std::shared_ptr<ChunkedArray>> makeIndicesToSortedDictionary(
    std::shared_ptr<ChunkedArray> array, const ArgSplitOptions& options) {
  const int M = array->num_chunks();
  ArrayList slots(M);
  // Without sorting, the codes are used as they stand, and the ranges then follow dictionary order
  // instead of value order.
  if (!options.sortDictionary) {
    for (int i = 0; i < M; ++i) {
      slots[i] = static_cast<const ::arrow::DictionaryArray&>(*array->chunk(i)).indices();
    }
    return ChunkedArray::Make(std::move(slots));
  }
  // The dictionary of chunk 0 stands for all chunks, which holds only after unification. At least
  // one chunk is required here.
  auto dictionary = static_cast<const ::arrow::DictionaryArray&>(*array->chunk(0)).dictionary();
  SortOptions sort_options;
  sort_options.useOwnSort = options.parallel;
  sort_options.splitByOptions.argSplitOptions = options;
  sort_options.splitByOptions.argSplitOptions.histogramOptions.parallel = options.parallel;
  ARROW_ASSIGN_OR_RAISE(
      auto perm,
      internal::SortIndices(dictionary, ::arrow::compute::SortOrder::Ascending, &sort_options));
  const auto& dict_type = static_cast<const ::arrow::DictionaryType&>(*array->type());
  // IsSplittableArray tests the type of the incoming column, while this tests the type after
  // unification.
  if (dict_type.index_type()->id() != ::arrow::Type::INT32) {
    return Declined("ArgSplit: dictionary index type is not int32");
  }
  ARROW_ASSIGN_OR_RAISE(auto map, createTransposeMap(perm, options.parallel));
  ARROW_RETURN_NOT_OK(internal::RunTasks(options.parallel, M, [&](int64_t i) -> Status {
    ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    // The chunks are already spread over tasks, so each Take stays on the thread of its task.
    ctx.set_use_threads(false);
    const auto& indices = static_cast<const ::arrow::DictionaryArray&>(*array->chunk(i)).indices();
    // Take gives null for a null index, so null rows stay null and end up in the last range of the
    // numeric split.
    ARROW_ASSIGN_OR_RAISE(
        auto codes, ::arrow::compute::Take(map, indices, ::arrow::compute::TakeOptions(), &ctx));
    slots[i] = codes.make_array();
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(slots));
}

// Turns the dictionary problem into a numeric one. Unification comes first so that a code means
// the same value in every chunk; otherwise codes from different chunks could not be compared.
Result<ArrayList> ArgSplitDictionary(std::shared_ptr<ChunkedArray> array, int num,
                                     const ArgSplitOptions& options, RangeBounds* rangesOut) {
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArray(array, nullptr, true));
  internal::FetchDictionaries(*unified);
  ARROW_ASSIGN_OR_RAISE(auto codes, makeIndicesToSortedDictionary(unified, options));
  // The codes go back through ArgSplit as an ordinary integer column, so rangesOut receives bounds
  // in codes or ranks, not dictionary values.
  return ArgSplit(codes, num, &options, rangesOut);
}

}  // namespace

namespace internal {

// Strings must be free of nulls because their partitioner ignores validity; numeric and dictionary
// columns may contain nulls.
bool IsSplittableArray(std::shared_ptr<ChunkedArray> array) {
  const auto id = array->type()->id();
  if (IsInTypeSet(id, kWideNumeric)) return true;
  if (id == ::arrow::Type::STRING) return array->null_count() == 0;
  if (id == ::arrow::Type::DICTIONARY) {
    return static_cast<const ::arrow::DictionaryType&>(*array->type()).index_type()->id() ==
           ::arrow::Type::INT32;
  }
  return false;
}

// Returns the positions within the input list, ascending, of the columns that ArgSplit can take.
std::vector<uint64_t> FindSplittableArrays(const ChunkedArrayList& arrays) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (IsSplittableArray(arrays[i])) out.push_back(i);
  }
  return out;
}

}  // namespace internal

Result<ArrayList> ArgSplit(std::shared_ptr<ChunkedArray> array, int num,
                           const ArgSplitOptions* options, RangeBounds* rangesOut) {
  // Tested ahead of the general check, which would also turn such a column down but with a less
  // specific message.
  if (array->null_count() != 0 && array->type()->id() == ::arrow::Type::STRING) {
    return Declined("Array containing null are not supported");
  }
  // A column without chunks gives an empty result whatever its type, since this comes before the
  // type check. Later steps can then rely on chunk 0.
  if (array->num_chunks() == 0) return ArrayList{};
  if (!internal::IsSplittableArray(array)) return Declined("Array is not splittable");
  // Bounds are appended, so entries already present would no longer line up with the returned
  // ranges. In the dictionary path the same pointer passes this check twice and is still empty the
  // second time.
  if (rangesOut != nullptr && !rangesOut->empty()) {
    return Status::Invalid("Non-empty rangesOut is passed");
  }
  if (num < 1) return Status::Invalid("ArgSplit: num must be at least 1");
  // opts may refer to this local object, so it has to live until the partitioner returns.
  const ArgSplitOptions defaults;
  const ArgSplitOptions& opts = options ? *options : defaults;
  const auto id = array->type()->id();
  if (id == ::arrow::Type::STRING) return ArgSplitString(array, num, opts);
  if (id == ::arrow::Type::DICTIONARY) return ArgSplitDictionary(array, num, opts, rangesOut);
  return DispatchByType(
      id, kWideNumeric,
      [&](auto tag) { return ArgSplitNumeric<decltype(tag)>(array, num, opts, rangesOut); },
      []() -> Result<ArrayList> { return Declined("unsupported key type"); });
}

}  // namespace zelk
