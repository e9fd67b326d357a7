// Pearson correlation: the dense engine over columns without missing values
// (column bands or row slices over a blocked co-moment kernel), the masked
// pairwise work for columns with missing values, the two-column entry and the
// matrix entry.
//
// A row is missing in a column when it is null or not finite (NaN, +-inf):
// such rows are left out pairwise, the same in every path.
#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/parallel.h"
#include "zelk/statistics/statistics.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ChunkedArray;
using arrow::Datum;
using arrow::Result;
using arrow::Status;
using arrow::compute::ExecContext;

// A coefficient or none.
using Coef = std::pair<bool, double>;
// The second field of a none carries no meaning: Write and the two-column entry both test the flag
// before they touch the number.
constexpr Coef kNoCoef{false, 0.0};

// ---------------------------------------------------------------------------
// The matrix under construction: cell (c, r) at slot c * n + r.
// ---------------------------------------------------------------------------
struct Matrix {
  // Column c takes the n slots from c * n on, so the matrix entry can cut it out as one slice.
  // With n = 3, cell (1, 2) is slot 5.
  int64_t n = 0;
  // These own the memory. v and bits below are raw views into them, valid from Init on.
  std::shared_ptr<arrow::Buffer> values, validity;
  double* v = nullptr;
  uint8_t* bits = nullptr;

  // Must run before any other method. Every cell starts as a valid 0.0, so each one has to be
  // written or cleared before Finish; a forgotten cell would read as a coefficient of zero, not as
  // null.
  Status Init(int64_t dim) {
    n = dim;
    ARROW_ASSIGN_OR_RAISE(auto vb,
                          arrow::AllocateBuffer(n * n * static_cast<int64_t>(sizeof(double)),
                                                internal::KernelMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto bb, arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n * n),
                                                         internal::KernelMemoryPool()));
    std::memset(vb->mutable_data(), 0, vb->size());
    std::memset(bb->mutable_data(), 0xFF, bb->size());
    // Both raw pointers are taken before the buffers are moved into the shared owners, because vb
    // and bb are empty afterwards. The move does not change the addresses.
    v = reinterpret_cast<double*>(vb->mutable_data());
    bits = bb->mutable_data();
    values = std::move(vb);
    validity = std::move(bb);
    return Status::OK();
  }
  // Clears may come from several tasks into one byte: atomic.
  void Clear(int64_t c, int64_t r) {
    // Validity bits are numbered from the lowest bit of each byte: slot 13 is byte 1, bit 5, so
    // the byte is and-ed with 0xDF. Relaxed order is enough, since the bit publishes no other data
    // and only the byte update must not be lost.
    const int64_t i = c * n + r;
    __atomic_fetch_and(&bits[i >> 3], static_cast<uint8_t>(~(1u << (i & 7))), __ATOMIC_RELAXED);
  }
  // Relies on the bit still being set from Init: a value is stored without setting it, so a cell
  // that was cleared once stays null. Values need no atomic store as long as no two tasks write
  // the same cell.
  void Write(int64_t c, int64_t r, const Coef& coef) {
    if (coef.first) {
      v[c * n + r] = coef.second;
    } else {
      Clear(c, r);
    }
  }
  // The array shares the two buffers, so nothing may be written to the matrix after this. The null
  // count is left unknown for Arrow to derive from the bitmap, as Clear keeps no tally.
  std::shared_ptr<Array> Finish() {
    return arrow::MakeArray(arrow::ArrayData::Make(arrow::float64(), n * n, {validity, values},
                                                   arrow::kUnknownNullCount, 0));
  }
};

// Builds a new context so the caller's flag stays as it is. Only the pool, the executor and the
// registry are carried over. The callers use it to put threads on one loop level at a time.
ExecContext WithThreads(const ExecContext& ctx, bool use_threads) {
  ExecContext out(ctx.memory_pool(), ctx.executor(), ctx.func_registry());
  out.set_use_threads(use_threads);
  return out;
}

// A null context means no threads, which lets calc_mean leave its column loop serial by default.
Status RunOn(const ExecContext* ctx, int64_t n, const std::function<Status(int64_t)>& fn) {
  return internal::RunTasks(ctx != nullptr && ctx->use_threads(), n, fn);
}

// ---------------------------------------------------------------------------
// Constant floating columns, missing values and masks
// ---------------------------------------------------------------------------
Result<std::vector<int>> check_if_const_float(const ChunkedArrayVector& columns, ExecContext* ctx) {
  // A vector of int rather than bool: tasks write neighbouring flags at the same time, and
  // vector<bool> would pack them into shared words.
  std::vector<int> flags(columns.size(), 0);
  const int64_t k = static_cast<int64_t>(columns.size());
  // Threads go either to the loop over columns or into each single check. With a pool of 8, 16
  // columns are checked as parallel tasks, while 15 are taken in turn with a threaded check.
  const bool per_column = ctx->use_threads() && k >= 2 * internal::GetPoolCapacity();
  ExecContext check_ctx = WithThreads(*ctx, per_column ? false : ctx->use_threads());
  auto check = [&](int64_t i) -> Status {
    if (arrow::is_floating(columns[i]->type()->id())) {
      ARROW_ASSIGN_OR_RAISE(bool c, internal::is_constant_vector(columns[i], &check_ctx));
      flags[i] = c ? 1 : 0;
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(per_column, k, check));
  return flags;
}

// Rows missing in a float64 column (null or not finite).
int64_t CountMissing(const ChunkedArray& col) {
  int64_t missing = 0;
  for (const auto& chunk : col.chunks()) {
    const auto& d = *chunk->data();
    // GetValues already adds the array's offset, but the validity bitmap is addressed from its
    // start; that is why d.offset appears in the bit lookup and not in x[i].
    const double* x = d.GetValues<double>(1);
    // Without nulls the validity buffer may be absent, so it is dereferenced only when the null
    // count is above zero.
    const uint8_t* valid = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < d.length; ++i) {
      const bool ok =
          (valid == nullptr || arrow::bit_util::GetBit(valid, d.offset + i)) && std::isfinite(x[i]);
      missing += !ok;
    }
  }
  return missing;
}

// One byte per row: 1 where the float64 column is missing, 0 elsewhere.
Result<std::shared_ptr<ChunkedArray>> MissingMask(const std::shared_ptr<ChunkedArray>& col,
                                                  bool parallel) {
  // The mask repeats the chunk layout of the column, with one slot per chunk, so tasks can fill
  // the slots in any order.
  arrow::ArrayVector chunks(col->num_chunks());
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, col->num_chunks(), [&](int64_t k) -> Status {
    const auto& d = *col->chunk(static_cast<int>(k))->data();
    ARROW_ASSIGN_OR_RAISE(auto buf, arrow::AllocateBuffer(d.length, internal::KernelMemoryPool()));
    uint8_t* m = buf->mutable_data();
    const double* x = d.GetValues<double>(1);
    const uint8_t* valid = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < d.length; ++i) {
      const bool ok =
          (valid == nullptr || arrow::bit_util::GetBit(valid, d.offset + i)) && std::isfinite(x[i]);
      m[i] = ok ? 0 : 1;
    }
    // The mask itself has no nulls and starts at offset 0. The raw pointer m was taken earlier
    // because buf is given away here.
    chunks[k] = arrow::MakeArray(
        arrow::ArrayData::Make(arrow::uint8(), d.length, {nullptr, std::move(buf)}, 0, 0));
    return Status::OK();
  }));
  // The type is passed explicitly because a column with no chunks would leave nothing to infer it
  // from.
  return ChunkedArray::Make(std::move(chunks), arrow::uint8());
}

// A mask that drops no row. pairwise_corr's masked branch and the loop over null-free columns
// rechunk and read a mask for both sides, so a column without missing rows needs one too.
Result<std::shared_ptr<ChunkedArray>> ZeroMask(const std::shared_ptr<ChunkedArray>& like,
                                               bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(arrow::uint8(), 0));
  return MakeChunkedArrayFromScalar(*zero, like, parallel);
}

// ---------------------------------------------------------------------------
// Means
// ---------------------------------------------------------------------------
double ValueOf(const Datum& d) {
  const auto& s = static_cast<const arrow::DoubleScalar&>(*d.scalar());
  return s.is_valid ? s.value : std::numeric_limits<double>::quiet_NaN();
}

// Mean of each column over the rows where every given mask byte is 0 (no
// masks: every row; the columns then hold no nulls). Summed in row order over
// fixed row slices, and the slice sums in slice order, so the result depends
// on neither the thread count nor the chunk layout. A null scalar when fewer
// than `min_count` rows (or none) count. Slices run as tasks under `ctx`,
// columns under `loop_ctx` (null: in order).
Result<std::vector<Datum>> calc_mean(const ChunkedArrayVector& columns,
                                     const ChunkedArrayVector& masks, uint64_t min_count,
                                     ExecContext* ctx, const ExecContext* loop_ctx = nullptr);

// Fixed row slices of the centred sums: their number and length depend only on
// the row count, so sums (taken per slice, then over the slices in order) are
// the same whatever the thread count and strategy.
struct RowSlices {
  // length is the nominal slice length; the last slice may be shorter, and with zero rows the one
  // slice is empty.
  int64_t count, length;
};
// Slices hold at least 65536 rows, and more once 64 slices of that size no longer cover the input.
// With SliceLength as a division that rounds up, 100,000 rows give slices of 65,536 and 34,464,
// and 10,000,000 rows give 64 slices of 156,250. The thread count must not enter here, or results
// would change with it.
RowSlices FixedRowSlices(int64_t rows) {
  const int64_t length = std::max<int64_t>(int64_t{1} << 16, internal::SliceLength(rows, 64));
  return {std::max<int64_t>(1, internal::SliceLength(rows, length)), length};
}

Result<std::vector<Datum>> calc_mean(const ChunkedArrayVector& columns,
                                     const ChunkedArrayVector& masks, uint64_t min_count,
                                     ExecContext* ctx, const ExecContext* loop_ctx) {
  // Each column task fills its own slot, and inside it each slice task fills its own sum and
  // count, so no locking is needed.
  std::vector<Datum> means(columns.size());
  ARROW_RETURN_NOT_OK(
      RunOn(loop_ctx, static_cast<int64_t>(columns.size()), [&](int64_t j) -> Status {
        const auto& col = columns[j];
        const RowSlices slices = FixedRowSlices(col->length());
        std::vector<double> sums(slices.count, 0.0);
        std::vector<int64_t> counts(slices.count, 0);
        ARROW_RETURN_NOT_OK(RunOn(ctx, slices.count, [&](int64_t s) -> Status {
          // Slices are cut by row number, not by chunk, so one slice may span several chunks or
          // part of one.
          const int64_t off = s * slices.length;
          const int64_t len = std::min(slices.length, col->length() - off);
          if (len <= 0) return Status::OK();
          auto x = SliceChunkedArray(col, off, len);
          ChunkedArrayVector m;
          // Masks are cut at the same rows as the column. They must also share its chunk
          // boundaries, since chunk k of each mask is read beside chunk k of the values; callers
          // rechunk them together first.
          for (const auto& mk : masks) m.push_back(SliceChunkedArray(mk, off, len));
          double sum = 0;
          int64_t c = 0;
          for (int k = 0; k < x->num_chunks(); ++k) {
            const auto& d = *x->chunk(k)->data();
            const double* xv = d.GetValues<double>(1);
            std::vector<const uint8_t*> mv;
            for (const auto& mk : m) mv.push_back(mk->chunk(k)->data()->GetValues<uint8_t>(1));
            for (int64_t i = 0; i < d.length; ++i) {
              bool skip = false;
              // One non-zero byte in any mask drops the row. The values' own validity is not
              // looked at here, so a missing row has to be covered by a mask.
              for (const uint8_t* p : mv) skip |= p[i] != 0;
              if (skip) continue;
              sum += xv[i];
              ++c;
            }
          }
          sums[s] = sum;
          counts[s] = c;
          return Status::OK();
        }));
        double total = 0;
        uint64_t count = 0;
        // Adding the slice sums after the tasks, in index order, keeps the rounding the same
        // whichever task ended first.
        for (int64_t s = 0; s < slices.count; ++s) {
          total += sums[s];
          count += static_cast<uint64_t>(counts[s]);
        }
        // The separate test for zero guards the division, since callers may pass a min_count of 0.
        if (count == 0 || count < min_count) {
          means[j] = Datum(arrow::MakeNullScalar(arrow::float64()));
        } else {
          means[j] =
              Datum(std::make_shared<arrow::DoubleScalar>(total / static_cast<double>(count)));
        }
        return Status::OK();
      }));
  return means;
}

// ---------------------------------------------------------------------------
// Centred sums over row slices and the coefficient
// ---------------------------------------------------------------------------
// x, y and the masks (null: nothing missing) share chunk boundaries.
Result<Coef> corr_impl(const std::shared_ptr<ChunkedArray>& x, double ax,
                       const std::shared_ptr<ChunkedArray>& mx,
                       const std::shared_ptr<ChunkedArray>& y, double ay,
                       const std::shared_ptr<ChunkedArray>& my, ExecContext* ctx) {
  // ax and ay must be the means over the rows that survive both masks, because the sums below are
  // used as centred sums without a further correction.
  const int64_t len = x->length();
  const RowSlices slices = FixedRowSlices(len);
  const int64_t S = slices.count, L = slices.length;
  std::vector<double> sxx(S, 0.0), syy(S, 0.0), sxy(S, 0.0);
  ARROW_RETURN_NOT_OK(RunOn(ctx, S, [&](int64_t s) -> Status {
    const int64_t off = s * L;
    const int64_t n = std::min(L, len - off);
    if (n <= 0) return Status::OK();
    auto cut = [&](const std::shared_ptr<ChunkedArray>& c) {
      // With a single slice the column is used as it is, which spares building a view of the whole
      // of it.
      return c == nullptr ? nullptr : (S == 1 ? c : SliceChunkedArray(c, off, n));
    };
    auto cx = cut(x), cy = cut(y), cmx = cut(mx), cmy = cut(my);
    double rxx = 0, ryy = 0, rxy = 0;
    for (int k = 0; k < cx->num_chunks(); ++k) {
      const auto& dx = *cx->chunk(k)->data();
      const double* xv = dx.GetValues<double>(1);
      const double* yv = cy->chunk(k)->data()->GetValues<double>(1);
      const uint8_t* mxv = cmx ? cmx->chunk(k)->data()->GetValues<uint8_t>(1) : nullptr;
      const uint8_t* myv = cmy ? cmy->chunk(k)->data()->GetValues<uint8_t>(1) : nullptr;
      for (int64_t i = 0; i < dx.length; ++i) {
        // A row counts only when neither mask marks it; a null mask drops nothing.
        if ((mxv && mxv[i]) || (myv && myv[i])) continue;
        const double ddx = xv[i] - ax, ddy = yv[i] - ay;
        rxx += ddx * ddx;
        rxy += ddx * ddy;
        ryy += ddy * ddy;
      }
    }
    sxx[s] = rxx;
    syy[s] = ryy;
    sxy[s] = rxy;
    return Status::OK();
  }));
  double txx = 0, tyy = 0, txy = 0;
  // Partial sums are joined in slice order, as in calc_mean, so the last bits do not depend on
  // scheduling.
  for (int64_t s = 0; s < S; ++s) {
    txx += sxx[s];
    tyy += syy[s];
    txy += sxy[s];
  }
  // The product is zero when no row counted or when one side has no spread, and then there is no
  // coefficient.
  const double product = txx * tyy;
  if (product == 0) return kNoCoef;
  // Dividing each sum by the row count would cancel out, so the raw sums are enough. For x = 1, 2,
  // 3 and y = 1, 3, 2 the sums are txx = 2, tyy = 2 and txy = 1, which gives 1 / sqrt(4) = 0.5.
  return Coef{true, txy / std::sqrt(product)};
}

// The coefficient of one pair: constant flags first, then the rows valid in
// both (masks null when neither column has missing rows).
Result<Coef> pairwise_corr(const std::shared_ptr<ChunkedArray>& x,
                           const std::shared_ptr<ChunkedArray>& y, int fx, int fy,
                           const std::shared_ptr<ChunkedArray>& mx,
                           const std::shared_ptr<ChunkedArray>& my, uint32_t min_periods,
                           ExecContext* ctx) {
  // A flagged column has no spread over any subset of its rows, so the pair is settled before any
  // rechunking or summing.
  if (fx != 0 || fy != 0) return kNoCoef;
  if (mx == nullptr && my == nullptr) {
    // With nothing missing, the common rows are simply all rows, so the length can be compared
    // with min_periods directly.
    if (x->length() < static_cast<int64_t>(min_periods)) return kNoCoef;
    ARROW_ASSIGN_OR_RAISE(auto r,
                          internal::RechunkChunkedArraysConsistently({x, y}, 0, false, false));
    ARROW_ASSIGN_OR_RAISE(auto means, calc_mean(r, {}, 0, ctx));
    return corr_impl(r[0], ValueOf(means[0]), nullptr, r[1], ValueOf(means[1]), nullptr, ctx);
  }
  // Here both masks must be set; a column without missing rows comes with a zero mask. Rechunking
  // the four together gives them the shared boundaries that calc_mean and corr_impl index by.
  ARROW_ASSIGN_OR_RAISE(
      auto r, internal::RechunkChunkedArraysConsistently({x, y, mx, my}, 0, false, false));
  // Both masks are applied to both columns, so each mean covers just the common rows. min_periods
  // is enforced here as well: too few common rows make the means null. If rows 0 to 3 are valid in
  // x and 2 to 5 in y, two rows count, and a min_periods of 3 gives none.
  ARROW_ASSIGN_OR_RAISE(auto means, calc_mean({r[0], r[1]}, {r[2], r[3]}, min_periods, ctx));
  if (!means[0].scalar()->is_valid || !means[1].scalar()->is_valid) return kNoCoef;
  return corr_impl(r[0], ValueOf(means[0]), r[2], r[1], ValueOf(means[1]), r[3], ctx);
}

// ---------------------------------------------------------------------------
// Dense engine: blocked co-moments
// ---------------------------------------------------------------------------
constexpr int64_t kBlockRows = 64;

// Reads a column row by row across its chunks.
struct RowCursor {
  // Not owned: the column has to outlive the cursor.
  const ChunkedArray* col;
  int chunk = 0;
  int64_t pos = 0;  // within the chunk
  const double* values = nullptr;
  int64_t length = 0;
  explicit RowCursor(const ChunkedArray& c) : col(&c) { Load(); }
  // Steps over empty chunks and caches the next one. Past the last chunk it leaves the old pointer
  // and length in place, so callers must not take more rows than the column has.
  void Load() {
    while (chunk < col->num_chunks() && col->chunk(chunk)->length() == 0) ++chunk;
    if (chunk < col->num_chunks()) {
      values = col->chunk(chunk)->data()->GetValues<double>(1);
      length = col->chunk(chunk)->length();
    }
  }
  // Copies the next `count` values minus `mean` into out.
  void Take(int64_t count, double mean, double* out) {
    while (count > 0) {
      // Limited by what is left of the chunk, so a request that crosses a boundary is served in
      // pieces. With 10 rows left and count 64, the loop copies 10 and then up to 54 from the next
      // chunk.
      const int64_t k = std::min(count, length - pos);
      for (int64_t i = 0; i < k; ++i) out[i] = values[pos + i] - mean;
      out += k;
      count -= k;
      pos += k;
      // Moving on as soon as a chunk is used up keeps pos below length while rows remain, so each
      // pass copies at least one value and the loop ends.
      if (pos == length) {
        ++chunk;
        pos = 0;
        Load();
      }
    }
  }
};

// Adds, for every outer column Y in [gs, end), the block's sums of
// (y - mean_y) * (x_c - mean_c) over its rows in order, for the group columns
// c in [gs, gs + GW). `centred` holds the block's centred values, 64 per
// column (column j at (j - first) * 64).
template <int GW>
void CovGroup(const double* centred, int64_t first, int64_t K, int64_t gs, int64_t end, int64_t bl,
              double* group, double* acc) {
  // Turns the group's columns round so that the GW values of one row lie side by side; the inner
  // loop below can then multiply them with a single dy[r].
  for (int64_t r = 0; r < bl; ++r) {
    for (int i = 0; i < GW; ++i) group[r * GW + i] = centred[(gs + i - first) * kBlockRows + r];
  }
  // Starting at gs covers the triangle where the outer index is at or above the inner one. Inside
  // the group some cells above the diagonal are filled too; corr_helper does not read them.
  for (int64_t Y = gs; Y < end; ++Y) {
    const double* dy = centred + (Y - first) * kBlockRows;
    // The block is summed from zero and added to acc once. Adding each product straight into acc
    // would round differently.
    double s[GW] = {};
    for (int64_t r = 0; r < bl; ++r) {
      const double* xc = group + r * GW;
      for (int i = 0; i < GW; ++i) s[i] += dy[r] * xc[i];
    }
    for (int i = 0; i < GW; ++i) acc[Y * K + gs + i] += s[i];
  }
}

// Co-moments of one row range (the columns are views of it): blocks of 64
// rows counted from the range's first row, whatever the chunk layout, so the
// sums depend only on the rows.
void calc_cov(const ChunkedArrayVector& columns, const std::vector<double>& means,
              std::vector<double>& acc, int64_t start, int64_t count, int64_t n) {
  // K, the full column count, is the row stride of acc. n counts the outer columns from start to
  // the last one needed, and count the inner columns of the band.
  const int64_t K = static_cast<int64_t>(columns.size());
  const int64_t end = start + n;
  const int64_t rows = columns[0]->length();
  // Only columns from start on are centred, since no outer column lies below the band. Positions
  // in this buffer are therefore relative to start, while those in acc are absolute.
  std::vector<double> centred(static_cast<size_t>(n * kBlockRows));
  std::vector<double> group(8 * kBlockRows);
  std::vector<RowCursor> cursors;
  cursors.reserve(static_cast<size_t>(n));
  // Cursors live across the blocks, so each Take goes on where the last one stopped. Each column
  // has to take every block exactly once.
  for (int64_t j = start; j < end; ++j) cursors.emplace_back(*columns[j]);
  for (int64_t b = 0; b < rows; b += kBlockRows) {
    const int64_t bl = std::min(kBlockRows, rows - b);
    // All columns are centred before the first group runs, because a group is paired with every
    // later column up to end.
    for (int64_t j = start; j < end; ++j) {
      cursors[j - start].Take(bl, means[j], centred.data() + (j - start) * kBlockRows);
    }
    int64_t pos = start;
    // Handles one group of inner columns at pos and moves pos past it, so the calls below cover
    // the band without gap or overlap.
    auto run = [&](int64_t width) {
      switch (width) {
        case 1:
          CovGroup<1>(centred.data(), start, K, pos, end, bl, group.data(), acc.data());
          break;
        case 2:
          CovGroup<2>(centred.data(), start, K, pos, end, bl, group.data(), acc.data());
          break;
        case 3:
          CovGroup<3>(centred.data(), start, K, pos, end, bl, group.data(), acc.data());
          break;
        case 4:
          CovGroup<4>(centred.data(), start, K, pos, end, bl, group.data(), acc.data());
          break;
        default:
          CovGroup<8>(centred.data(), start, K, pos, end, bl, group.data(), acc.data());
          break;
      }
      pos += width;
    };
    // The odd widths go first so that the rest is a multiple of 8. For count = 15 the groups are
    // 3, 4 and 8; for 6 they are 2 and 4.
    if (count % 4 != 0) run(count % 4);
    if (count & 4) run(4);
    while (pos < start + count) run(8);
  }
}

// Fills the cells (position of i, position of j) for all pairs of the given
// columns, which have no missing rows. Both strategies sum every cell over
// the same fixed row slices in the same order (column bands: one task per band
// of inner columns walks all slices; row slices: one task and one accumulator
// per slice), so they give the same bits; they differ only in speed.
Status corr_helper(const ChunkedArrayVector& columns, const std::vector<int>& flags,
                   const std::vector<int>& positions, Matrix& matrix,
                   const CorrelationOptions& options, ExecContext* ctx) {
  // positions[i] is the place of columns[i] in the full matrix; only cells between the given
  // columns are touched, which lets nancorr pass its null-free group alone.
  const int64_t m = static_cast<int64_t>(columns.size());
  if (m == 0) return Status::OK();
  const int64_t cap = ctx->use_threads() ? internal::GetPoolCapacity() : 1;
  bool row_strategy;
  // Mode 0 picks by size: column bands once there are at least two columns per thread, row slices
  // below that. Otherwise mode 2 asks for row slices and any other value for column bands.
  if (options.parallel_mode == 0) {
    row_strategy = !(static_cast<uint64_t>(m) >= 2 * static_cast<uint64_t>(cap));
  } else {
    row_strategy = options.parallel_mode == 2;
  }
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(columns, 0, false, false));
  // Constant columns keep -1 and stay out of the sums. Columns 0, 1, 2 with column 1 constant map
  // to 0, -1, 1.
  std::vector<int64_t> mapping(m, -1);
  ChunkedArrayVector cols;
  for (int64_t i = 0; i < m; ++i) {
    if (flags[i] != 0) continue;
    mapping[i] = static_cast<int64_t>(cols.size());
    cols.push_back(rechunked[i]);
  }
  const int64_t k = static_cast<int64_t>(cols.size());
  // If every column is constant, k is 0 and there is no column to ask for its length. The memory
  // bound below overrides even an explicit wish for row slices: 64 slices allow 512 columns, but
  // not 513.
  const RowSlices slices = FixedRowSlices(k > 0 ? cols[0]->length() : 0);
  // One accumulator per slice costs slices x k^2 doubles: bound it.
  if (row_strategy && slices.count * k * k > (int64_t{1} << 24)) row_strategy = false;
  // At most one of the two contexts has threads, so tasks are not nested: the first serves loops
  // over columns, the second loops over row slices.
  ExecContext col_ctx = WithThreads(*ctx, ctx->use_threads() && !row_strategy);
  ExecContext row_ctx = WithThreads(*ctx, ctx->use_threads() && row_strategy);
  ARROW_ASSIGN_OR_RAISE(auto mean_datums, calc_mean(cols, {}, 0, &row_ctx, &col_ctx));
  std::vector<double> means;
  for (const auto& d : mean_datums) means.push_back(ValueOf(d));

  // The views are built once, before the tasks start, and are then only read by them.
  std::vector<ChunkedArrayVector> sliced(slices.count);
  for (int64_t s = 0; s < slices.count && k > 0; ++s) {
    const int64_t off = s * slices.length;
    const int64_t len = std::min(slices.length, cols[0]->length() - off);
    for (const auto& c : cols) {
      sliced[s].push_back(slices.count == 1 ? c
                                            : SliceChunkedArray(c, off, std::max<int64_t>(len, 0)));
    }
  }
  std::vector<double> acc(k * k, 0.0);
  if (k > 0 && !row_strategy) {
    // A band is paired with all columns from its start on, so early bands do more work than late
    // ones; two bands per thread make the pieces finer. Rounding up can leave tasks without
    // columns: 20 columns in 16 tasks give a width of 2, and tasks 10 to 15 return at once.
    const int64_t T = col_ctx.use_threads() ? 2 * internal::GetPoolCapacity() : 1;
    const int64_t w = internal::SliceLength(k, T);
    ARROW_RETURN_NOT_OK(RunOn(&col_ctx, T, [&](int64_t t) -> Status {
      const int64_t start = t * w;
      const int64_t cnt = std::min(w, k - start);
      if (cnt <= 0) return Status::OK();
      // Private to the task. It holds one slice at a time, so a slice is summed from zero before
      // it is added, just as the row strategy does.
      std::vector<double> local(k * k, 0.0);
      for (int64_t s = 0; s < slices.count; ++s) {
        calc_cov(sliced[s], means, local, start, cnt, k - start);
        for (int64_t Y = start; Y < k; ++Y) {
          for (int64_t c = start; c < start + cnt; ++c) {
            // A band writes only its own inner columns c, so tasks share acc without locks. The
            // reset must cover every cell that calc_cov touched, or the next slice would count
            // this one again.
            acc[Y * k + c] += local[Y * k + c];
            local[Y * k + c] = 0;
          }
        }
      }
      return Status::OK();
    }));
  } else if (k > 0) {
    // One full accumulator per slice, not per thread, so that the sums can be joined in slice
    // order below.
    std::vector<std::vector<double>> partial(slices.count, std::vector<double>(k * k, 0.0));
    ARROW_RETURN_NOT_OK(RunOn(&row_ctx, slices.count, [&](int64_t s) -> Status {
      calc_cov(sliced[s], means, partial[s], 0, k, k);
      return Status::OK();
    }));
    for (const auto& p : partial) {
      for (int64_t i = 0; i < k * k; ++i) acc[i] += p[i];
    }
  }
  // The sums are kept for the larger index as row and the smaller as column, so either order of a
  // pair reads the same cell and the matrix comes out symmetric.
  auto cell = [&](int64_t a, int64_t b) { return acc[std::max(a, b) * k + std::min(a, b)]; };
  const ExecContext& norm_ctx = row_strategy ? row_ctx : col_ctx;
  const int64_t n = matrix.n;
  // Each task takes eight values of i and writes the cells of those rows in all columns. Positions
  // differ, so no value slot is shared, but validity bits of two tasks can fall into one byte,
  // which Clear allows for.
  return RunOn(&norm_ctx, internal::SliceLength(m, 8), [&](int64_t q) -> Status {
    for (int64_t i = 8 * q; i < std::min<int64_t>(8 * q + 8, m); ++i) {
      for (int64_t j = 0; j < m; ++j) {
        const int64_t a = mapping[i], b = mapping[j];
        const int64_t pi = positions[i], pj = positions[j];
        if (a < 0 || b < 0) {
          matrix.Clear(pj, pi);
          continue;
        }
        // Zero when either column has no spread. This also catches constant columns that were not
        // flagged because their type was not floating, as far as their sums come out as zero.
        const double P = cell(a, a) * cell(b, b);
        if (P == 0) {
          matrix.Clear(pj, pi);
        } else {
          // Storing the value is enough, since the cell has been valid since Init.
          matrix.v[pj * n + pi] = cell(a, b) / std::sqrt(P);
        }
      }
    }
    return Status::OK();
  });
}

// ---------------------------------------------------------------------------
// The matrix of a column set with missing values
// ---------------------------------------------------------------------------
struct Groups {
  // The null_ vectors run in parallel: entry g of each describes the same column. So do the free_
  // vectors. The positions lead back to the column's place in the full matrix.
  std::vector<int> null_pos, free_pos;
  ChunkedArrayVector null_cols, free_cols, null_masks;
  std::vector<int> null_flags, free_flags;
  std::vector<int64_t> null_missing;
  // One mask serves every null-free column, as all columns have the same length. Its chunk layout
  // does not matter, because it is rechunked with the others before use.
  std::shared_ptr<ChunkedArray> zero_mask;
};

// Cells of null-group column g against itself, every null-free column and
// every later null-group column.
Status NullAwareColumn(int64_t g, const Groups& G, uint32_t min_periods, Matrix& matrix,
                       ExecContext* ctx) {
  const int64_t p = G.null_pos[g];
  const auto& col = G.null_cols[g];
  const auto& mg = G.null_masks[g];
  const int fg = G.null_flags[g];
  // Both halves of the matrix are written at once. A pair belongs to the task of its earlier
  // null-group column, so no two tasks write the same cell.
  auto write_pair = [&](int64_t q, const Coef& c) {
    matrix.Write(p, q, c);
    matrix.Write(q, p, c);
  };
  // A pair cannot have more common rows than this column has valid ones, so falling short here
  // settles all its cells, the diagonal included.
  const int64_t valid = col->length() - G.null_missing[g];
  if (valid < static_cast<int64_t>(min_periods)) {
    matrix.Clear(p, p);
    for (int q : G.free_pos) write_pair(q, kNoCoef);
    for (size_t h = g + 1; h < G.null_pos.size(); ++h) write_pair(G.null_pos[h], kNoCoef);
    return Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(auto own,
                        internal::RechunkChunkedArraysConsistently({col, mg}, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(auto own_mean, calc_mean({own[0]}, {own[1]}, 0, ctx));
  // Also right for pairs with null-free columns: the rows common to both are then exactly the
  // valid rows of this column. It is not reused for pairs of two null-group columns.
  const double mean_g = ValueOf(own_mean[0]);
  Coef diag = kNoCoef;
  if (fg == 0) {
    ARROW_ASSIGN_OR_RAISE(diag, corr_impl(own[0], mean_g, own[1], own[0], mean_g, own[1], ctx));
  }
  matrix.Write(p, p, diag);
  for (size_t j = 0; j < G.free_cols.size(); ++j) {
    Coef c = kNoCoef;
    if (fg == 0 && G.free_flags[j] == 0) {
      ARROW_ASSIGN_OR_RAISE(auto r, internal::RechunkChunkedArraysConsistently(
                                        {col, G.free_cols[j], mg, G.zero_mask}, 0, false, false));
      // Masked by this column's mask alone, as the other one misses nothing. The minimum can be 0
      // because the valid rows were checked against min_periods above.
      ARROW_ASSIGN_OR_RAISE(auto other_mean, calc_mean({r[1]}, {r[2]}, 0, ctx));
      // Null when this column has no valid row at all, which gets this far only with a min_periods
      // of 0.
      if (other_mean[0].scalar()->is_valid) {
        ARROW_ASSIGN_OR_RAISE(
            c, corr_impl(r[0], mean_g, r[2], r[1], ValueOf(other_mean[0]), r[3], ctx));
      }
    }
    write_pair(G.free_pos[j], c);
  }
  // Earlier null-group columns have handled their pairs with this one. Each later pair has its own
  // set of common rows, so pairwise_corr counts them and takes both means anew.
  for (size_t h = g + 1; h < G.null_cols.size(); ++h) {
    ARROW_ASSIGN_OR_RAISE(auto c, pairwise_corr(col, G.null_cols[h], fg, G.null_flags[h], mg,
                                                G.null_masks[h], min_periods, ctx));
    write_pair(G.null_pos[h], c);
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------
// Masked co-moments in row blocks: every column is shifted by its own mean
// (over its valid rows), then each pair gathers, over the rows valid in both,
// the count, the two sums, the two sums of squares and the cross sum in one
// pass; the pair's centred moments follow from them. Row slices are fixed by
// the row count and their sums added in slice order, so the result depends
// on neither the thread count nor the chunk layout.
// ---------------------------------------------------------------------------
constexpr int64_t kMaskedBlock = 256;

// Sums of one pair over the rows of a block (d: shifted values, 0 where
// missing; m: 1 where valid; b a multiple of 4, padded with zeros), in four
// fixed lanes added in a fixed order.
typedef double Lanes __attribute__((vector_size(16)));

// Copying the bytes allows any address; a direct vector load would need 16-byte alignment, which
// the buffers do not promise.
inline Lanes Load2(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Adds to six slots of out: common rows, sum of x, sum of y, squares of x, squares of y, cross
// products. With shifted x = 1, missing, 3, 5 and y = 2, 4, missing, 6, rows 0 and 3 count and the
// slots grow by 2, 6, 8, 26, 40 and 32.
inline void PairSums(const double* di, const double* mi, const double* dj, const double* mj,
                     int64_t b, double* out) {
  const Lanes z = {0.0, 0.0};
  Lanes nn0 = z, nn1 = z, sx0 = z, sx1 = z, sy0 = z, sy1 = z;
  Lanes sxx0 = z, sxx1 = z, syy0 = z, syy1 = z, sxy0 = z, sxy1 = z;
  for (int64_t r = 0; r < b; r += 4) {
    const Lanes a0 = Load2(di + r), a1 = Load2(di + r + 2);
    const Lanes c0 = Load2(dj + r), c1 = Load2(dj + r + 2);
    const Lanes ma0 = Load2(mi + r), ma1 = Load2(mi + r + 2);
    const Lanes mc0 = Load2(mj + r), mc1 = Load2(mj + r + 2);
    nn0 += ma0 * mc0;
    nn1 += ma1 * mc1;
    // A value is already 0 where its own column is missing, so multiplying by the other column's
    // mask is enough to leave out a row missing in either.
    sx0 += a0 * mc0;
    sx1 += a1 * mc1;
    sy0 += c0 * ma0;
    sy1 += c1 * ma1;
    sxx0 += a0 * a0 * mc0;
    sxx1 += a1 * a1 * mc1;
    syy0 += c0 * c0 * ma0;
    syy1 += c1 * c1 * ma1;
    // Needs no mask: the product is 0 as soon as one side is missing.
    sxy0 += a0 * c0;
    sxy1 += a1 * c1;
  }
  // Row r goes to lane r % 4, and this order of adding the lanes is part of the result; another
  // order may change the last bits.
  auto total = [](Lanes x, Lanes y) { return (x[0] + x[1]) + (y[0] + y[1]); };
  out[0] += total(nn0, nn1);
  out[1] += total(sx0, sx1);
  out[2] += total(sy0, sy1);
  out[3] += total(sxx0, sxx1);
  out[4] += total(syy0, syy1);
  out[5] += total(sxy0, sxy1);
}

// Null when the per-slice sums would take too much memory (the pairwise path
// is used instead).
Result<std::shared_ptr<Array>> BlockedNanCorr(const ChunkedArrayVector& columns,
                                              const std::vector<int>& flags, uint32_t min_periods,
                                              ExecContext* ctx) {
  // Expects at least one column, all of the same length.
  const int64_t k = static_cast<int64_t>(columns.size());
  const int64_t n = columns[0]->length();
  const RowSlices slices = FixedRowSlices(n);
  // Six sums for each of k * k pairs; only the pairs with j >= i get filled.
  const int64_t cells = 6 * k * k;
  // The limit is 2^25 doubles, or 256 MiB, over all slices: up to 2364 columns with one slice, 295
  // with 64. It depends on the shape of the input and not on the thread count, so the choice of
  // path does not either.
  if (slices.count * cells > (int64_t{1} << 25)) return nullptr;
  // After this, the chunk boundaries of the first column hold for all of them, which the block
  // loop relies on.
  ARROW_ASSIGN_OR_RAISE(auto cols,
                        internal::RechunkChunkedArraysConsistently(columns, 0, false, false));
  // Each column's mean over its valid rows, summed in row order.
  std::vector<double> shift(static_cast<size_t>(k), 0.0);
  ARROW_RETURN_NOT_OK(RunOn(ctx, k, [&](int64_t i) -> Status {
    double sum = 0;
    int64_t count = 0;
    for (const auto& chunk : cols[i]->chunks()) {
      const auto& d = *chunk->data();
      const double* x = d.GetValues<double>(1);
      const uint8_t* valid = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
      for (int64_t r = 0; r < d.length; ++r) {
        if ((valid == nullptr || arrow::bit_util::GetBit(valid, d.offset + r)) &&
            std::isfinite(x[r])) {
          sum += x[r];
          ++count;
        }
      }
    }
    // A column without a valid row gets 0; the value is not used, as each of its rows is masked
    // out.
    shift[i] = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return Status::OK();
  }));
  std::vector<std::vector<double>> partial(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(RunOn(ctx, slices.count, [&](int64_t s) -> Status {
    const int64_t off = s * slices.length;
    const int64_t len = std::min(slices.length, n - off);
    std::vector<double>& acc = partial[s];
    // Sized before the early return, since the final loop reads all cells of every slice, an empty
    // one too.
    acc.assign(static_cast<size_t>(cells), 0.0);
    if (len <= 0) return Status::OK();
    // Scratch space of the task: 256 rows per column, the shifted values in D and 1 or 0 in M.
    std::vector<double> D(static_cast<size_t>(k * kMaskedBlock)),
        M(static_cast<size_t>(k * kMaskedBlock));
    ChunkedArrayVector part;
    for (const auto& c : cols) part.push_back(SliceChunkedArray(c, off, len));
    // Blocks are cut from the slice's rows, whatever its chunks: the sums
    // do not depend on the chunk layout.
    const int nchunks = part[0]->num_chunks();
    // Running row counts of the chunks: lengths 100 and 200 give starts 0, 100, 300.
    std::vector<int64_t> starts(static_cast<size_t>(nchunks) + 1, 0);
    for (int c = 0; c < nchunks; ++c) starts[c + 1] = starts[c] + part[0]->chunk(c)->length();
    // The chunk that holds the block's first row. It only moves forward, as the blocks do.
    int first = 0;
    for (int64_t b0 = 0; b0 < len; b0 += kMaskedBlock) {
      const int64_t b = std::min(kMaskedBlock, len - b0);
      while (first < nchunks && starts[first + 1] <= b0) ++first;
      {
        for (int64_t i = 0; i < k; ++i) {
          double* di = D.data() + i * kMaskedBlock;
          double* mi = M.data() + i * kMaskedBlock;
          // Each column walks the block from its first chunk again, so it works on a copy of
          // first.
          int c = first;
          for (int64_t r = 0; r < b;) {
            while (starts[c + 1] <= b0 + r) ++c;
            // Offset of the row inside chunk c. With chunks of 100 and 200 rows, the first block
            // of 256 is read as 100 rows from chunk 0 and then 156 rows from chunk 1, at offset 0.
            const int64_t at = b0 + r - starts[c];
            const int64_t t = std::min(b - r, starts[c + 1] - (b0 + r));
            const auto& d = *part[i]->chunk(c)->data();
            const double* x = d.GetValues<double>(1) + at;
            // x has been moved on by at, the bitmap has not, so the bit lookup adds both the array
            // offset and at.
            const uint8_t* valid = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
            for (int64_t q = 0; q < t; ++q) {
              const bool ok =
                  (valid == nullptr || arrow::bit_util::GetBit(valid, d.offset + at + q)) &&
                  std::isfinite(x[q]);
              // A missing row must become a plain 0: a NaN left here would spread into every sum,
              // even when multiplied by a mask of 0.
              di[r + q] = ok ? x[q] - shift[i] : 0.0;
              mi[r + q] = ok ? 1.0 : 0.0;
            }
            r += t;
          }
          // PairSums reads whole groups of four rows, and behind a short last block the buffers
          // still hold the previous one. For b = 10, rows 10 and 11 are zeroed. The padding fits
          // because 256 is a multiple of 4.
          for (int64_t r = b; r < (b + 3) / 4 * 4; ++r) di[r] = mi[r] = 0.0;
        }
        for (int64_t i = 0; i < k; ++i) {
          const double* di = D.data() + i * kMaskedBlock;
          const double* mi = M.data() + i * kMaskedBlock;
          // The diagonal is included: it supplies the column's own count and spread.
          for (int64_t j = i; j < k; ++j) {
            PairSums(di, mi, D.data() + j * kMaskedBlock, M.data() + j * kMaskedBlock,
                     (b + 3) / 4 * 4, acc.data() + 6 * (i * k + j));
          }
        }
      }
    }
    return Status::OK();
  }));
  std::vector<double> total(static_cast<size_t>(cells), 0.0);
  for (const auto& p : partial) {
    for (int64_t c = 0; c < cells; ++c) total[c] += p[c];
  }
  Matrix matrix;
  ARROW_RETURN_NOT_OK(matrix.Init(k));
  // At least one common row is needed even when min_periods is 0, since nn is a divisor below.
  const double least = std::max<double>(1.0, static_cast<double>(min_periods));
  for (int64_t i = 0; i < k; ++i) {
    for (int64_t j = i; j < k; ++j) {
      const double* t = total.data() + 6 * (i * k + j);
      const double nn = t[0];
      Coef coef = kNoCoef;
      if (flags[i] == 0 && flags[j] == 0 && nn >= least) {
        // The shift used each column's own mean, not the mean over the pair's rows, so the
        // remaining offset is taken out here. With the sums 2, 6, 8, 26, 40, 32 this gives 26 - 18
        // = 8, 40 - 32 = 8 and 32 - 24 = 8, so a coefficient of 1.
        const double vx = t[3] - t[1] * t[1] / nn;
        const double vy = t[4] - t[2] * t[2] / nn;
        const double cov = t[5] - t[1] * t[2] / nn;
        // A column constant over the pair's rows leaves only rounding noise.
        const bool flat = vx <= 1e-14 * t[3] || vy <= 1e-14 * t[4];
        // Rounding can push vx or vy below zero. The flat test catches that too, as its bounds are
        // not negative, and a NaN root fails the comparison with 0.
        const double divisor = std::sqrt(vx * vy);
        // The diagonal is set to exactly 1 instead of a quotient that might be off in the last
        // bit.
        if (!flat && divisor > 0) coef = Coef{true, i == j ? 1.0 : cov / divisor};
      }
      matrix.Write(i, j, coef);
      matrix.Write(j, i, coef);
    }
  }
  return matrix.Finish();
}

Result<std::shared_ptr<Array>> nancorr(const ChunkedArrayVector& columns,
                                       const std::vector<int>& flags,
                                       const std::vector<int64_t>& missing, uint32_t min_periods,
                                       const CorrelationOptions& options, ExecContext* ctx) {
  const int64_t n = static_cast<int64_t>(columns.size());
  // Tried first. A null array is not an error but means that the sums would be too large, and the
  // pair by pair work below takes over.
  ARROW_ASSIGN_OR_RAISE(auto blocked, BlockedNanCorr(columns, flags, min_periods, ctx));
  if (blocked != nullptr) return blocked;
  Matrix matrix;
  ARROW_RETURN_NOT_OK(matrix.Init(n));
  Groups G;
  for (int64_t i = 0; i < n; ++i) {
    // Columns keep their relative order within each group, and the position vectors remember where
    // they came from.
    if (missing[i] > 0) {
      G.null_pos.push_back(static_cast<int>(i));
      G.null_cols.push_back(columns[i]);
      G.null_flags.push_back(flags[i]);
      G.null_missing.push_back(missing[i]);
      ARROW_ASSIGN_OR_RAISE(auto mask, MissingMask(columns[i], ctx->use_threads()));
      G.null_masks.push_back(std::move(mask));
    } else {
      G.free_pos.push_back(static_cast<int>(i));
      G.free_cols.push_back(columns[i]);
      G.free_flags.push_back(flags[i]);
    }
  }
  const int64_t groups = static_cast<int64_t>(G.null_cols.size());
  ZELK_LOG(3) << "[nancorr] null-group-size: " << groups
              << "; non-null-group-size: " << G.free_cols.size() << "\n";
  int32_t mode = options.parallel_mode;
  // Few null-group columns get threads inside each column's sums, many are spread over tasks. With
  // a pool of 8, 15 columns give mode 2 and 16 give mode 1.
  if (mode == 0) mode = groups < 2 * internal::GetPoolCapacity() ? 2 : 1;
  const bool loop_parallel = ctx->use_threads() && mode != 2;
  // The opposite of loop_parallel, so the column loop and the sums within it do not both use
  // threads.
  ExecContext task_ctx = WithThreads(*ctx, ctx->use_threads() && mode == 2);
  // Needs at least one column with missing rows, which the matrix entry has checked. It must be
  // set before the tasks below, which read it.
  ARROW_ASSIGN_OR_RAISE(G.zero_mask, ZeroMask(G.null_cols[0], ctx->use_threads()));
  // Fills the cells between null-free columns. It does not look at min_periods: these columns have
  // all rows valid, and the matrix entry has already compared the length with it.
  auto st = corr_helper(G.free_cols, G.free_flags, G.free_pos, matrix, options, ctx);
  // Any failure in the dense engine is reported as Invalid, keeping its message.
  if (!st.ok()) return Status::Invalid(st.message());
  // Adds every cell that involves a null-group column, which together with the dense part covers
  // the whole matrix.
  ARROW_RETURN_NOT_OK(internal::RunTasks(loop_parallel, groups, [&](int64_t g) {
    return NullAwareColumn(g, G, min_periods, matrix, &task_ctx);
  }));
  return matrix.Finish();
}

// Works on columns already cast to float64, as CountMissing reads raw doubles. The counts line up
// with the columns.
Result<std::vector<int64_t>> MissingCounts(const ChunkedArrayVector& columns, bool parallel) {
  std::vector<int64_t> missing(columns.size(), 0);
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(parallel, static_cast<int64_t>(columns.size()), [&](int64_t i) -> Status {
        missing[i] = CountMissing(*columns[i]);
        return Status::OK();
      }));
  return missing;
}

}  // namespace

Result<std::shared_ptr<arrow::Scalar>> ComputeCorrelation(std::shared_ptr<ChunkedArray> x,
                                                          std::shared_ptr<ChunkedArray> y,
                                                          uint32_t min_periods,
                                                          const CorrelationOptions* options) {
  ZELK_LOG(3) << "ComputeCorrelation_VecVec\n";
  static const CorrelationOptions kDefaults;
  const CorrelationOptions& opts = options != nullptr ? *options : kDefaults;
  if (x == nullptr || y == nullptr) return Status::Invalid("column is null");
  ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(opts.use_threads);
  // Done before the cast, on the original types; afterwards integer columns would be floating as
  // well and could be flagged too.
  ARROW_ASSIGN_OR_RAISE(auto flags, check_if_const_float({x, y}, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto cast, CastChunkedArrayVector({x, y}, arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(auto missing, MissingCounts(cast, false));
  std::shared_ptr<ChunkedArray> mx, my;
  // Masks are made for both columns or for neither, which is what pairwise_corr expects.
  if (missing[0] > 0 || missing[1] > 0) {
    if (missing[0] > 0) {
      ARROW_ASSIGN_OR_RAISE(mx, MissingMask(cast[0], opts.use_threads));
    } else {
      ARROW_ASSIGN_OR_RAISE(mx, ZeroMask(cast[0], opts.use_threads));
    }
    if (missing[1] > 0) {
      ARROW_ASSIGN_OR_RAISE(my, MissingMask(cast[1], opts.use_threads));
    } else {
      ARROW_ASSIGN_OR_RAISE(my, ZeroMask(cast[1], opts.use_threads));
    }
  }
  ARROW_ASSIGN_OR_RAISE(
      auto c, pairwise_corr(cast[0], cast[1], flags[0], flags[1], mx, my, min_periods, &ctx));
  // No coefficient becomes a null scalar, not NaN and not an error.
  if (!c.first) return arrow::MakeNullScalar(arrow::float64());
  return std::make_shared<arrow::DoubleScalar>(c.second);
}

Result<ChunkedArrayVector> ComputeCorrelation(const ChunkedArrayVector& columns,
                                              uint32_t min_periods,
                                              const CorrelationOptions* options) {
  ZELK_LOG(3) << "ComputeCorrelation\n";
  static const CorrelationOptions kDefaults;
  const CorrelationOptions& opts = options != nullptr ? *options : kDefaults;
  ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(opts.use_threads);
  const int64_t n = static_cast<int64_t>(columns.size());
  // Returns before anything reads columns[0].
  if (n == 0) return ChunkedArrayVector{};
  for (const auto& c : columns) {
    if (c == nullptr) return Status::Invalid("column is null");
  }
  // No pair can reach min_periods then. One column of n nulls stands for all n outputs, which
  // share it. The dense path depends on this test, since it does not check min_periods again.
  if (columns[0]->length() < static_cast<int64_t>(min_periods)) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, MakeChunkedArrayOfNull(n, arrow::float64()));
    return ChunkedArrayVector(static_cast<size_t>(n), nulls);
  }
  for (const auto& c : columns) {
    if (c->length() != columns[0]->length()) {
      return Status::Invalid("All ChunkedArrays in groups must have the same length.");
    }
  }
  // Taken on the original types, before the cast, as in the two-column entry.
  ARROW_ASSIGN_OR_RAISE(auto flags, check_if_const_float(columns, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto cast, CastChunkedArrayVector(columns, arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(auto missing, MissingCounts(cast, opts.use_threads));
  bool any_missing = false;
  for (int64_t m : missing) any_missing |= m > 0;
  std::shared_ptr<Array> flat;
  // A single missing row in any column sends the whole set to the masked path; the dense kernel
  // reads values without looking at validity.
  if (!any_missing) {
    Matrix matrix;
    ARROW_RETURN_NOT_OK(matrix.Init(n));
    // The whole set is dense here, so each column's place in the matrix is its own index.
    std::vector<int> positions(n);
    for (int64_t i = 0; i < n; ++i) positions[i] = static_cast<int>(i);
    auto st = corr_helper(cast, flags, positions, matrix, opts, &ctx);
    if (!st.ok()) return Status::Invalid(st.message());
    flat = matrix.Finish();
  } else {
    ARROW_ASSIGN_OR_RAISE(flat, nancorr(cast, flags, missing, min_periods, opts, &ctx));
  }
  ChunkedArrayVector out(static_cast<size_t>(n));
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.use_threads, n, [&](int64_t c) -> Status {
    // A view into the one flat array, not a copy: with n = 3, column 2 is slots 6 to 8. The
    // outputs keep the shared buffers alive together.
    ARROW_ASSIGN_OR_RAISE(out[c], ChunkedArray::Make({flat->Slice(c * n, n)}, arrow::float64()));
    return Status::OK();
  }));
  return out;
}

}  // namespace zelk
