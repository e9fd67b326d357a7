// The outer alignment of two flat indexes of unique 64-bit labels by a merge
// of the sorted labels (table_align_merge.h), without a hash join.
#include "vondrel/backends/zelk/labels/table_align_merge.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/labels/table_align.h"
#include "zelk/parallel.h"
#include "zelk/sort/sort.h"

namespace zelkbe {
namespace internal {

namespace {

using arrow::Status;

// Labels the merge takes: 64-bit values ordered as signed integers.
bool IsMergeableLabelType(const arrow::DataType& type) {
  // Each of these types stores a signed 64-bit count per value, so raw values order and compare as
  // the labels do. Any other type makes the caller fall back to the join.
  switch (type.id()) {
    case arrow::Type::INT64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::DATE64:
      return true;
    default:
      return false;
  }
}

// Slices of about equal length for the pool, in multiples of 64 rows (so
// that slices write whole bytes of a validity bitmap).
struct Slices {
  // Slice k covers rows [begin(k), end(k)). With 1000 rows and a slice length of 150, length is
  // rounded up to 192 and count is 6; the last slice is [960, 1000) because end() is capped at n.
  // Zero rows give zero slices, so the loops over slices do nothing.
  int64_t n;
  int64_t length;
  int64_t count;
  Slices(int64_t rows, int64_t parts) : n(rows) {
    const int64_t per = zelk::internal::SliceLength(rows, std::max<int64_t>(1, parts));
    length = std::max<int64_t>(64, (per + 63) / 64 * 64);
    count = rows == 0 ? 0 : (rows + length - 1) / length;
  }
  int64_t begin(int64_t k) const { return k * length; }
  int64_t end(int64_t k) const { return std::min(n, (k + 1) * length); }
};

// The number of parts aimed at, four for each unit of the pool's capacity. Rounding in Slices and
// the 4096-row rule in MergeLabels can make the real number smaller.
int64_t Parts() { return 4 * static_cast<int64_t>(zelk::internal::GetPoolCapacity()); }

// The merge and the gathers address rows by plain number in one contiguous buffer, so several
// chunks are concatenated first. A single chunk is returned as it is and may carry an offset,
// which is why readers below go through GetValues or add the offset themselves.
arrow::Result<std::shared_ptr<arrow::Array>> OneChunk(
    const std::shared_ptr<arrow::ChunkedArray>& a) {
  if (a->num_chunks() == 1) return a->chunk(0);
  if (a->num_chunks() == 0) return arrow::MakeEmptyArray(a->type());
  return arrow::Concatenate(a->chunks());
}

// One side's labels in ascending order: the sorted labels and the row each
// came from. False when a label repeats.
struct SortedLabels {
  std::shared_ptr<arrow::Buffer> keys;  // int64, ascending
  std::shared_ptr<arrow::Buffer> rows;  // int64 row numbers; null: rows in order
  int64_t n = 0;
  // The pointer is valid as long as the keys buffer lives. SortLabels sets keys even for zero
  // labels, so this never goes through a null buffer.
  const int64_t* key() const { return reinterpret_cast<const int64_t*>(keys->data()); }
  // Turns a position in sorted order into a row of the table.
  int64_t row(int64_t i) const {
    return rows ? reinterpret_cast<const int64_t*>(rows->data())[i] : i;
  }
};

// Whether values[0, n) rise strictly, checked in parallel.
arrow::Result<bool> StrictlyRising(const int64_t* values, int64_t n) {
  if (n < 2) return true;
  Slices slices(n, Parts());
  // One byte per slice rather than vector<bool>, whose packed bits would be shared between slices
  // that write at the same time.
  std::vector<uint8_t> ok(static_cast<size_t>(slices.count), 1);
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(slices.count, [&](int64_t k) {
    // A slice also compares its first value with the last one of the slice before it, so no pair
    // at a boundary is missed. Row 0 has no predecessor, hence the lower bound of 1.
    const int64_t b = std::max<int64_t>(1, slices.begin(k));
    const int64_t e = slices.end(k);
    bool rising = true;
    for (int64_t i = b; i < e; ++i) rising &= values[i - 1] < values[i];
    ok[k] = rising;
    return Status::OK();
  }));
  return std::all_of(ok.begin(), ok.end(), [](uint8_t x) { return x != 0; });
}

// Needs labels without nulls, since it reads raw values and ignores validity. For {5, 2, 9} the
// result is keys {2, 5, 9} and rows {1, 0, 2}; for {5, 2, 5} it is nullopt.
arrow::Result<std::optional<SortedLabels>> SortLabels(const std::shared_ptr<arrow::Array>& labels) {
  SortedLabels out;
  out.n = labels->length();
  const auto& data = *labels->data();
  const int64_t* values = data.GetValues<int64_t>(1);
  if (out.n == 0) {
    ARROW_ASSIGN_OR_RAISE(out.keys, arrow::AllocateBuffer(0));
    return out;
  }
  ARROW_ASSIGN_OR_RAISE(bool rising, StrictlyRising(values, out.n));
  // Rising strictly also proves the labels unique. The rows buffer stays null, so row(i) is i, and
  // the slice holds on to its parent buffer, so nothing is copied.
  if (rising) {
    // Already in order: the labels themselves (a view of their buffer).
    out.keys = arrow::SliceBuffer(data.buffers[1], data.offset * 8, out.n * 8);
    return out;
  }
  // The same buffer seen as plain int64, with the offset kept, so that datetimes and durations are
  // sorted by their counts. No validity bitmap is passed because the caller has ruled out nulls.
  auto as_int64 =
      std::make_shared<arrow::Int64Array>(out.n, data.buffers[1], nullptr, 0, data.offset);
  zelk::SortOptions options;
  ARROW_ASSIGN_OR_RAISE(
      auto permutation,
      zelk::internal::SortIndices(as_int64, arrow::compute::SortOrder::Ascending, &options));
  // The positions are read as raw uint64 below, so their type and number must be certain before
  // that.
  if (permutation->length() != out.n || permutation->type_id() != arrow::Type::UINT64) {
    return Status::Invalid("sorting the labels gave ", permutation->length(), " positions of ",
                           permutation->type()->ToString(), " for ", out.n, " labels");
  }
  const uint64_t* order = permutation->data()->GetValues<uint64_t>(1);
  ARROW_ASSIGN_OR_RAISE(out.keys, arrow::AllocateBuffer(out.n * 8));
  ARROW_ASSIGN_OR_RAISE(out.rows, arrow::AllocateBuffer(out.n * 8));
  auto* keys = reinterpret_cast<int64_t*>(out.keys->mutable_data());
  auto* rows = reinterpret_cast<int64_t*>(out.rows->mutable_data());
  Slices slices(out.n, Parts());
  // Position i belongs to exactly one slice, so the slices write both buffers without locking.
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(slices.count, [&](int64_t k) {
    for (int64_t i = slices.begin(k); i < slices.end(k); ++i) {
      const auto r = static_cast<int64_t>(order[i]);
      rows[i] = r;
      keys[i] = values[r];
    }
    return Status::OK();
  }));
  // After sorting, equal labels are neighbours, so a failed check here means a repeated label.
  ARROW_ASSIGN_OR_RAISE(rising, StrictlyRising(keys, out.n));
  if (!rising) return std::nullopt;  // a repeated label
  return out;
}

// The merged union: every label once, ascending, with the row of each side
// that holds it (-1: that side lacks it).
struct Merged {
  int64_t n = 0;
  std::shared_ptr<arrow::Buffer> keys;
  std::shared_ptr<arrow::Buffer> left_rows;
  std::shared_ptr<arrow::Buffer> right_rows;
  int64_t left_missing = 0;
  int64_t right_missing = 0;
};

// Works in two passes over the same parts: the first counts each part's union, the second writes
// it at an offset known from the counts. Both sides must rise strictly, as SortLabels ensures.
arrow::Result<Merged> MergeLabels(const SortedLabels& l, const SortedLabels& r) {
  // Part k merges left labels [lb[k], lb[k+1]) with the right labels below
  // the next part's first left label.
  const int64_t parts = std::max<int64_t>(1, std::min<int64_t>(Parts(), l.n / 4096 + 1));
  std::vector<int64_t> lb(parts + 1), rb(parts + 1);
  const int64_t* lk = l.key();
  const int64_t* rk = r.key();
  // In small, with two parts, left {1, 3, 5, 7} and right {0, 3, 4, 8} give lb {0, 2, 4} and rb
  // {0, 3, 4}: {1, 3} meets {0, 3, 4}, and {5, 7} meets {8}. lower_bound puts a right label equal
  // to a part's first left label into that same part, so equal labels always meet. The first and
  // last bounds are fixed, which covers right labels outside the left's range and an empty left
  // side.
  for (int64_t k = 0; k <= parts; ++k) {
    lb[k] = l.n * k / parts;
    rb[k] = k == 0 ? 0 : k == parts ? r.n : std::lower_bound(rk, rk + r.n, lk[lb[k]]) - rk;
  }
  std::vector<int64_t> sizes(parts), starts(parts + 1, 0), lmiss(parts), rmiss(parts);
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(parts, [&](int64_t k) {
    int64_t i = lb[k], j = rb[k], count = 0, both = 0;
    const int64_t ie = lb[k + 1], je = rb[k + 1];
    while (i < ie && j < je) {
      if (lk[i] < rk[j]) {
        ++i;
      } else if (rk[j] < lk[i]) {
        ++j;
      } else {
        ++i, ++j, ++both;
      }
      ++count;
    }
    // When one side runs out, what is left of the other adds one row per label.
    count += (ie - i) + (je - j);
    sizes[k] = count;
    // Each left label fills one row of the part, so the remaining rows lack the left side. In the
    // example the first part has 4 rows and 2 left labels, so 2 are missing.
    lmiss[k] = count - (ie - lb[k]);
    rmiss[k] = count - (je - rb[k]);
    (void)both;
    return Status::OK();
  }));
  Merged out;
  for (int64_t k = 0; k < parts; ++k) {
    // A running sum of the sizes: 4 and 3 rows give starts {0, 4, 7}, and the last entry is the
    // length of the union.
    starts[k + 1] = starts[k] + sizes[k];
    out.left_missing += lmiss[k];
    out.right_missing += rmiss[k];
  }
  out.n = starts[parts];
  ARROW_ASSIGN_OR_RAISE(out.keys, arrow::AllocateBuffer(out.n * 8));
  ARROW_ASSIGN_OR_RAISE(out.left_rows, arrow::AllocateBuffer(out.n * 8));
  ARROW_ASSIGN_OR_RAISE(out.right_rows, arrow::AllocateBuffer(out.n * 8));
  auto* keys = reinterpret_cast<int64_t*>(out.keys->mutable_data());
  auto* lrow = reinterpret_cast<int64_t*>(out.left_rows->mutable_data());
  auto* rrow = reinterpret_cast<int64_t*>(out.right_rows->mutable_data());
  // The comparisons must mirror the counting pass exactly. Part k then fills [starts[k], starts[k
  // + 1]) and no other row, which keeps the parallel writes apart.
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(parts, [&](int64_t k) {
    int64_t i = lb[k], j = rb[k], o = starts[k];
    const int64_t ie = lb[k + 1], je = rb[k + 1];
    while (i < ie && j < je) {
      if (lk[i] < rk[j]) {
        keys[o] = lk[i], lrow[o] = l.row(i), rrow[o] = -1, ++i;
      } else if (rk[j] < lk[i]) {
        keys[o] = rk[j], lrow[o] = -1, rrow[o] = r.row(j), ++j;
      } else {
        keys[o] = lk[i], lrow[o] = l.row(i), rrow[o] = r.row(j), ++i, ++j;
      }
      ++o;
    }
    // At most one of these two loops has anything to do.
    for (; i < ie; ++i, ++o) keys[o] = lk[i], lrow[o] = l.row(i), rrow[o] = -1;
    for (; j < je; ++j, ++o) keys[o] = rk[j], lrow[o] = -1, rrow[o] = r.row(j);
    return Status::OK();
  }));
  return out;
}

// out[i] = values[rows[i]], null where rows[i] is -1 or the value is null.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> GatherFixed(const arrow::ArrayData& values,
                                                         const int64_t* rows, int64_t n,
                                                         int64_t missing) {
  // T stands for a width, not a meaning: values are copied bit for bit, so floats and datetimes
  // pass through unchanged. GetValues already applies the array's offset, whereas the bitmap
  // pointer below does not, hence offset + r when a bit is read.
  const T* in = values.GetValues<T>(1);
  const uint8_t* valid =
      values.null_count != 0 && values.buffers[0] != nullptr ? values.buffers[0]->data() : nullptr;
  const int64_t offset = values.offset;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data, arrow::AllocateBuffer(n * sizeof(T)));
  std::shared_ptr<arrow::Buffer> bits;
  // `missing` must be the true number of -1 entries in rows. With 0 and no bitmap the loop below
  // indexes without looking at the sign.
  const bool any_null = missing > 0 || valid != nullptr;
  if (any_null) {
    ARROW_ASSIGN_OR_RAISE(bits, arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n)));
  }
  T* out = reinterpret_cast<T*>(data->mutable_data());
  uint8_t* out_bits = any_null ? bits->mutable_data() : nullptr;
  Slices slices(n, Parts());
  std::vector<int64_t> nulls(static_cast<size_t>(slices.count), 0);
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(slices.count, [&](int64_t k) {
    const int64_t b = slices.begin(k), e = slices.end(k);
    int64_t count = 0;
    if (!any_null) {
      for (int64_t i = b; i < e; ++i) out[i] = in[rows[i]];
    } else {
      // For values {10, null, 30} and rows {2, -1, 1} this writes 30, 0 and the bytes under the
      // null, with validity 1, 0, 0 and a count of 2. A missing row gets T{} so that its slot
      // holds a defined value.
      for (int64_t i = b; i < e; ++i) {
        const int64_t r = rows[i];
        bool ok = r >= 0;
        if (ok && valid != nullptr) ok = arrow::bit_util::GetBit(valid, offset + r);
        out[i] = r >= 0 ? in[r] : T{};
        arrow::bit_util::SetBitTo(out_bits, i, ok);
        count += !ok;
      }
    }
    nulls[k] = count;
    return Status::OK();
  }));
  // A source whose null count is not yet known also takes the bitmap path; if no null turns up,
  // the bitmap is dropped from the result.
  int64_t null_count = 0;
  for (int64_t c : nulls) null_count += c;
  return arrow::MakeArray(
      arrow::ArrayData::Make(values.type, n, {null_count ? bits : nullptr, data}, null_count));
}

arrow::Result<std::shared_ptr<arrow::Array>> Gather(const std::shared_ptr<arrow::Array>& values,
                                                    const int64_t* rows, int64_t n, int64_t missing,
                                                    std::shared_ptr<arrow::Array>* taker) {
  const auto& type = *values->type();
  if (arrow::is_fixed_width(type.id()) && type.id() != arrow::Type::BOOL &&
      type.id() != arrow::Type::DICTIONARY && type.id() != arrow::Type::EXTENSION) {
    // Fixed-width types of other sizes, such as 16-byte decimals, leave the switch and go to
    // Arrow's take. Booleans do so too, as they are packed in bits and have no byte width.
    switch (type.byte_width()) {
      case 1:
        return GatherFixed<uint8_t>(*values->data(), rows, n, missing);
      case 2:
        return GatherFixed<uint16_t>(*values->data(), rows, n, missing);
      case 4:
        return GatherFixed<uint32_t>(*values->data(), rows, n, missing);
      case 8:
        return GatherFixed<uint64_t>(*values->data(), rows, n, missing);
      default:
        break;
    }
  }
  // Other kinds: Arrow's take with the missing rows as null positions.
  if (*taker == nullptr) {
    // Built for the first column that needs it and reused for the side's other columns, since they
    // all share the same rows.
    std::shared_ptr<arrow::Buffer> bits;
    if (missing > 0) {
      ARROW_ASSIGN_OR_RAISE(bits, arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n)));
      for (int64_t i = 0; i < n; ++i)
        arrow::bit_util::SetBitTo(bits->mutable_data(), i, rows[i] >= 0);
    }
    // This buffer does not own the memory of rows, so the row buffer must outlive the taker.
    auto wrapped = std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(rows), n * 8);
    *taker = std::make_shared<arrow::Int64Array>(n, wrapped, bits, missing);
  }
  // A null position yields a null value, so the -1 stored beneath it is never used as an index.
  ARROW_ASSIGN_OR_RAISE(auto taken, arrow::compute::Take(values, *taker));
  return taken.make_array();
}

arrow::Result<ColumnVector> GatherColumns(const ColumnVector& columns, const int64_t* rows,
                                          int64_t n, int64_t missing,
                                          const std::shared_ptr<arrow::Buffer>& owner) {
  ColumnVector out;
  // One taker per call, and so per side: left and right have different rows and must not share it.
  std::shared_ptr<arrow::Array> taker;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto values, OneChunk(chunked));
    ARROW_ASSIGN_OR_RAISE(auto gathered, Gather(values, rows, n, missing, &taker));
    out.push_back(ChunkedArrayColumn::Make(
        column->Name(), std::make_shared<arrow::ChunkedArray>(gathered),
        column->HoldsMaskedValues() || (column->TextNullsAreNone() && missing == 0)));
  }
  (void)owner;  // keeps `rows` alive until here
  return out;
}

}  // namespace

// An empty optional is no error: it tells AlignTablesOnIndex to go on with the general join. Real
// failures come back as a status.
arrow::Result<std::optional<AlignedTables>> AlignUniqueLabelsByMerge(
    const std::shared_ptr<ZelkTable>& left, const std::shared_ptr<ZelkTable>& right) {
  if (left->IndexColumns().size() != 1 || right->IndexColumns().size() != 1) return std::nullopt;
  const auto& li = left->IndexColumns()[0];
  const auto& ri = right->IndexColumns()[0];
  // (default indexes have their own shortcut)
  if (std::dynamic_pointer_cast<RangeColumn>(li) || std::dynamic_pointer_cast<RangeColumn>(ri)) {
    return std::nullopt;
  }
  // The types must be equal, not just both mergeable: raw counts in different units, say seconds
  // and nanoseconds, cannot be compared.
  if (!IsMergeableLabelType(*li->Type()) || !li->Type()->Equals(*ri->Type())) return std::nullopt;
  // The value stored under a null is arbitrary, and the sort and merge would take it for a label.
  if (li->NullCount() > 0 || ri->NullCount() > 0) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(auto lc, li->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto rc, ri->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto la, OneChunk(lc));
  ARROW_ASSIGN_OR_RAISE(auto ra, OneChunk(rc));
  // A repeated label on either side ends the attempt, because a union row holds one row number per
  // side and cannot express the pairs a join would give.
  ARROW_ASSIGN_OR_RAISE(auto ls, SortLabels(la));
  if (!ls) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(auto rs, SortLabels(ra));
  if (!rs) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(Merged merged, MergeLabels(*ls, *rs));
  // These point into buffers held by `merged`, which lives until the function returns.
  const auto* lrows = reinterpret_cast<const int64_t*>(merged.left_rows->data());
  const auto* rrows = reinterpret_cast<const int64_t*>(merged.right_rows->data());
  AlignedTables out;
  ARROW_ASSIGN_OR_RAISE(auto left_data, GatherColumns(left->DataColumns(), lrows, merged.n,
                                                      merged.left_missing, merged.left_rows));
  ARROW_ASSIGN_OR_RAISE(auto right_data, GatherColumns(right->DataColumns(), rrows, merged.n,
                                                       merged.right_missing, merged.right_rows));
  // The merged counts get the label type back, unit and zone included. No bitmap is needed, as
  // every label of the union comes from a side without nulls.
  auto keys =
      arrow::MakeArray(arrow::ArrayData::Make(li->Type(), merged.n, {nullptr, merged.keys}, 0));
  // A level named alike on both sides keeps its name.
  auto name = li->Name()->Equals(*ri->Name(), -1) ? li->Name() : vondrel::ColumnName::None();
  out.index_columns.push_back(
      ChunkedArrayColumn::Make(name, std::make_shared<arrow::ChunkedArray>(keys)));
  // Left before right, the order of the input tables that AlignedTables promises.
  out.table_columns.push_back(std::move(left_data));
  out.table_columns.push_back(std::move(right_data));
  return out;
}

}  // namespace internal
}  // namespace zelkbe
