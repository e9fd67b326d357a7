// Aggregation by direct slots: integer key columns (dictionary codes among
// them) whose value ranges multiply to a small number of key combinations.
// Every row's combination is its slot number, so no key table is built: each
// morsel of rows adds into its own per-slot states, and the morsels' states
// of a slot are combined in morsel order when the results are written.
// Morsels are cut by rows alone (the native engine's morsel length), so the
// results are the same bits at every pool size and for every chunking.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/errors.h"
#include "zelk/groupby/engines/slots_internal.h"
#include "zelk/groupby/engines/value_range.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using namespace slots;  // NOLINT: this file's own states

bool ParseOp(const std::string& f, Op* op) {
  if (f == "hash_sum")
    *op = Op::kSum;
  else if (f == "hash_mean")
    *op = Op::kMean;
  else if (f == "hash_min")
    *op = Op::kMin;
  else if (f == "hash_max")
    *op = Op::kMax;
  else if (f == "hash_count")
    *op = Op::kCount;
  else if (f == "hash_variance")
    *op = Op::kVariance;
  else if (f == "hash_stddev")
    *op = Op::kStddev;
  else if (f == "hash_approximate_median")
    *op = Op::kMedian;
  else
    return false;
  return true;
}

// The requests this path serves, or a decline.
Result<std::vector<Request>> MakeRequests(const Columns& values, const Aggregates& aggregates,
                                          int64_t rows) {
  std::vector<Request> out;
  for (const auto& a : aggregates) {
    Request r;
    if (!ParseOp(a.function, &r.op)) return Declined("slots: function");
    if (a.target.size() != 1 || a.target[0].field_path() == nullptr ||
        a.target[0].field_path()->indices().size() != 1) {
      return Declined("slots: target");
    }
    const int index = a.target[0].field_path()->indices()[0];
    if (index < 0 || static_cast<size_t>(index) >= values.size()) {
      return Declined("slots: target");
    }
    r.values = values[index];
    if (r.values->length() != rows) return Declined("slots: length");
    r.type = r.values->type()->id();
    const auto& o = a.options;
    if (r.op == Op::kCount) {
      if (o != nullptr) {
        if (o->options_type() != arrow::compute::CountOptions().options_type()) {
          return Declined("slots: count options");
        }
        r.countMode = static_cast<const arrow::compute::CountOptions&>(*o).mode;
        if (r.countMode != arrow::compute::CountOptions::ONLY_VALID &&
            r.countMode != arrow::compute::CountOptions::ONLY_NULL &&
            r.countMode != arrow::compute::CountOptions::ALL) {
          return Declined("slots: count mode");
        }
      }
      switch (r.type) {
        case arrow::Type::NA:
        case arrow::Type::DICTIONARY:
        case arrow::Type::SPARSE_UNION:
        case arrow::Type::DENSE_UNION:
        case arrow::Type::RUN_END_ENCODED:
        case arrow::Type::EXTENSION:
          return Declined("slots: count type");
        default:
          break;
      }
    } else {
      if (r.op == Op::kVariance || r.op == Op::kStddev) {
        if (o != nullptr) {
          if (o->options_type() != arrow::compute::VarianceOptions().options_type()) {
            return Declined("slots: variance options");
          }
          const auto& v = static_cast<const arrow::compute::VarianceOptions&>(*o);
          if (v.ddof != 1 || !v.skip_nulls || v.min_count != 0) {
            return Declined("slots: variance options");
          }
        }
      } else if (o != nullptr) {
        return Declined("slots: options");
      }
      const bool integer = r.type == arrow::Type::INT32 || r.type == arrow::Type::INT64;
      const bool real = r.type == arrow::Type::DOUBLE;
      // Minima and maxima of doubles have NaN rules of their own elsewhere.
      if (!integer && !(real && r.op != Op::kMin && r.op != Op::kMax)) {
        return Declined("slots: value type");
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Whether two columns hold the same values: one column, or chunks over the
// same buffers at the same offsets.
bool SameValues(const ChunkedArray& a, const ChunkedArray& b) {
  if (&a == &b) return true;
  if (a.length() != b.length() || a.num_chunks() != b.num_chunks() || !a.type()->Equals(*b.type()))
    return false;
  for (int c = 0; c < a.num_chunks(); ++c) {
    const ArrayData& x = *a.chunk(c)->data();
    const ArrayData& y = *b.chunk(c)->data();
    if (x.offset != y.offset || x.length != y.length || x.buffers.size() != y.buffers.size() ||
        !x.child_data.empty() || !y.child_data.empty() || x.dictionary || y.dictionary)
      return false;
    for (size_t i = 0; i < x.buffers.size(); ++i) {
      const bool xn = x.buffers[i] == nullptr, yn = y.buffers[i] == nullptr;
      if (xn != yn) return false;
      if (!xn && (x.buffers[i]->data() != y.buffers[i]->data() ||
                  x.buffers[i]->size() != y.buffers[i]->size()))
        return false;
    }
  }
  return true;
}

// Whether a request's own count is the count of the valid values of its
// column (every request over a column with nulls but the medians of doubles,
// which skip NaN, and counts of missing values).
bool CountsValid(const Request& r) {
  if (!r.own || r.values->null_count() == 0) return false;
  if (r.op == Op::kMedian) return r.type != arrow::Type::DOUBLE;
  if (r.op == Op::kCount) return r.countMode == arrow::compute::CountOptions::ONLY_VALID;
  return true;
}

// Requests that accumulate what an earlier request does read its states: a
// double sum or mean of the values of an earlier one reads its pair, and a
// count of the valid values of a column an earlier request counts reads
// that count (Request::stateOf, countOf, tally).
void ShareStates(std::vector<Request>& requests) {
  for (size_t j = 0; j < requests.size(); ++j) {
    Request& r = requests[j];
    r.stateOf = r.countOf = -1;
    for (size_t i = 0; i < j; ++i) {
      const Request& e = requests[i];
      if (r.stateOf < 0 && RealSum(r) && RealSum(e) && e.stateOf < 0 &&
          SameValues(*r.values, *e.values)) {
        r.stateOf = static_cast<int>(i);
      }
      if (r.countOf < 0 && CountsValid(r) && CountsValid(e) && e.countOf < 0 &&
          SameValues(*r.values, *e.values)) {
        r.countOf = static_cast<int>(i);
      }
    }
    r.tally = r.own && r.countOf < 0;
  }
}

// The range of the valid values of an int64 (`wide`) or int32 column, in
// int64.
Result<ValueRange<int64_t>> ScanRange(const ChunkedArray& column, bool wide,
                                      const std::vector<int64_t>& offsets, bool parallel) {
  if (wide) return ScanValueRange<int64_t>(column, offsets, parallel);
  ARROW_ASSIGN_OR_RAISE(const auto range, ScanValueRange<int32_t>(column, offsets, parallel));
  return ValueRange<int64_t>{range.lo, range.hi, range.nulls};
}

// Value range and nulls of the key columns the hint gives no range for.
Status ScanRanges(std::vector<KeyColumn>& keys, const std::vector<int64_t>& offsets,
                  bool parallel) {
  for (auto& k : keys) {
    if (k.checked) continue;
    ARROW_ASSIGN_OR_RAISE(const auto range, ScanRange(*k.column, k.wide, offsets, parallel));
    k.nulls = k.nulls || range.nulls;
    if (range.lo > range.hi) {
      k.min = 0;
      k.width = 0;
      k.slots = 1;  // every row null
      continue;
    }
    if (static_cast<long double>(range.hi) - static_cast<long double>(range.lo) >= kMaxSlots) {
      return Declined("slots: key range");
    }
    k.min = range.lo;
    k.width = static_cast<uint64_t>(range.hi - range.lo);
    k.slots = k.width + 1 + (k.nulls ? 1 : 0);
  }
  return Status::OK();
}

// The slots of rows [offset, offset + length) into `codes`. False when a key
// of a hinted range lies outside it.
bool SlotCodes(const std::vector<KeyColumn>& keys, int64_t offset, int64_t length, uint32_t* codes,
               std::vector<TextTable>& memos) {
  bool inRange = true;
  for (size_t c = 0; c < keys.size(); ++c) {
    const KeyColumn& k = keys[c];
    if (k.text) {
      inRange = TextCodes(k, memos[c], offset, length, c == 0, codes) && inRange;
      continue;
    }
    const uint32_t nullCode = static_cast<uint32_t>((k.slots - 1) * k.stride);
    const uint32_t stride = static_cast<uint32_t>(k.stride);
    const bool first = c == 0;
    ForPieces(
        *k.column, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
          uint32_t* out = codes + at;
          const uint8_t* bits = Bits(d);
          auto code = [&](const auto* v) {
            uint64_t worst = 0;
            for (int64_t i = 0; i < n; ++i) {
              // In unsigned arithmetic: a missing key (NaT among them) may lie far below
              // the minimum, and its code is masked below.
              const uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(v[begin + i])) -
                                 static_cast<uint64_t>(k.min);
              const uint32_t valid =
                  bits == nullptr ||
                  ((bits[(d.offset + begin + i) >> 3] >> ((d.offset + begin + i) & 7)) & 1);
              const uint32_t keep = 0u - valid;
              worst = std::max(worst, x & (uint64_t{0} - valid));
              const uint32_t s = (static_cast<uint32_t>(x) * stride & keep) | (nullCode & ~keep);
              out[i] = first ? s : out[i] + s;
            }
            if (worst > k.width) inRange = false;
          };
          if (k.wide) {
            code(d.GetValues<int64_t>(1));
          } else {
            code(d.GetValues<int32_t>(1));
          }
        });
  }
  return inRange;
}

// Integer sums and extremes kept in 32 bits per morsel (Request::narrow)
// where the values' magnitudes allow it and `shorter()` says the records get
// shorter with them. The magnitudes come from the first rows when `guess`
// (with room to spare: every value is checked against its bound as it is
// added), else from every row.
template <typename F>
Status NarrowStates(std::vector<Request>& requests, const std::vector<int64_t>& offsets, bool guess,
                    bool parallel, F&& shorter) {
  constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  int64_t longest = 1;
  for (size_t m = 0; m + 1 < offsets.size(); ++m) {
    longest = std::max(longest, offsets[m + 1] - offsets[m]);
  }
  std::vector<Request*> scan;
  for (auto& r : requests) {
    const bool integer = r.type == arrow::Type::INT32 || r.type == arrow::Type::INT64;
    const bool sum = r.op == Op::kSum || r.op == Op::kMean;
    if (!integer || !(sum || r.op == Op::kMin || r.op == Op::kMax)) continue;
    r.narrow = true;
    // A morsel's sum stays within int32; int32 values are their own extremes.
    r.bound = sum ? kInt32Max / longest : kInt32Max;
    if (sum || r.type == arrow::Type::INT64) scan.push_back(&r);
  }
  auto wide = [&] {
    for (auto& r : requests) r.narrow = false;
  };
  if (!shorter()) {
    wide();
    return Status::OK();
  }
  if (scan.empty()) return Status::OK();
  const int64_t sampled = guess ? std::min<int64_t>(offsets[1], int64_t{1} << 20) : offsets.back();
  const std::vector<int64_t> pieces =
      SliceOffsets(sampled, std::max<int64_t>(int64_t{1} << 16, (sampled + 7) / 8));
  for (Request* r : scan) {
    ARROW_ASSIGN_OR_RAISE(const auto range,
                          ScanRange(*r->values, r->type == arrow::Type::INT64, pieces, parallel));
    // Valid values only: a null row reaches no state and is not checked.
    const uint64_t most =
        range.lo > range.hi
            ? 0
            : std::max(range.lo < 0 ? uint64_t{0} - static_cast<uint64_t>(range.lo) : 0,
                       range.hi > 0 ? static_cast<uint64_t>(range.hi) : 0);
    const uint64_t limit = static_cast<uint64_t>(guess ? r->bound / 2 : r->bound);
    if (most > limit) r->narrow = false;
  }
  if (!shorter()) wide();
  return Status::OK();
}

// Most slots whose rows a block counts in lanes of its own.
constexpr int64_t kLaneRowSlots = 512;

// Rows per morsel of requests without variances.
constexpr int64_t kShortMorselRows = int64_t{1} << 17;
// Most slots that take the shorter morsels.
constexpr long double kShortMorselSlots = 4096;

// Morsels of at least `morselRows` rows; eight or more are cut into a
// multiple of eight (longer morsels, no more partial states), so that pools
// of 2, 4 or 8 threads run them in equal waves. The cut depends on the row
// count alone.
std::vector<int64_t> EvenOffsets(int64_t n, int64_t morselRows) {
  std::vector<int64_t> offsets = SliceOffsets(n, morselRows);
  int64_t M = static_cast<int64_t>(offsets.size()) - 1;
  if (M < 8 || M % 8 == 0) return offsets;
  M = M / 8 * 8;
  return SliceOffsets(n, (n + M - 1) / M);
}

// Whether every text of a large text column (64-bit offsets) lies within
// 32 bits of bytes, as the engine's text tables hold them.
bool TextBytesFit32(const ChunkedArray& column) {
  int64_t bytes = 0;
  for (const auto& chunk : column.chunks()) {
    const ArrayData& d = *chunk->data();
    if (d.length == 0) continue;
    const int64_t* o = d.GetValues<int64_t>(1);
    bytes += o[d.length] - o[0];
    if (bytes >= std::numeric_limits<int32_t>::max()) return false;
  }
  return true;
}

}  // namespace

Result<Columns> GroupByAggregateSlots(const Columns& values, const Columns& keys,
                                      const Aggregates& aggregates,
                                      const GroupByAggregateOptions& options,
                                      const GroupByAggregateHint& hint) {
  if (keys.empty() || keys.size() > 4) return Declined("slots: keys");
  if (options.sum_mode != GroupByAggregateOptions::LongDouble) {
    return Declined("slots: sum mode");
  }
  const int64_t n = keys[0]->length();
  if (n <= 0 || n >= std::numeric_limits<int32_t>::max()) {
    return Declined("slots: rows");
  }
  std::vector<KeyColumn> kc(keys.size());
  for (size_t c = 0; c < keys.size(); ++c) {
    const auto id = keys[c]->type()->id();
    // Text keys of few values (many go to the partitioned form).
    const bool text = (arrow::is_binary_like(id) ||
                       (arrow::is_large_binary_like(id) && TextBytesFit32(*keys[c]))) &&
                      !hint.hash_partitioned;
    if (id != arrow::Type::INT32 && id != arrow::Type::INT64 && !text) {
      return Declined("slots: key type");
    }
    if (keys[c]->length() != n) return Declined("slots: key length");
    kc[c].column = keys[c];
    kc[c].wide = id == arrow::Type::INT64;
    kc[c].text = text;
    kc[c].checked = text;
    // Dictionary codes come with their range.
    auto it = hint.keys_range.find(static_cast<int64_t>(c));
    if (it != hint.keys_range.end()) {
      const int64_t lo = std::get<0>(it->second), hi = std::get<1>(it->second);
      if (lo <= hi && static_cast<long double>(hi) - static_cast<long double>(lo) < kMaxSlots) {
        kc[c].checked = true;
        kc[c].min = lo;
        kc[c].width = static_cast<uint64_t>(hi - lo);
        kc[c].nulls = keys[c]->null_count() > 0;
        kc[c].slots = kc[c].width + 1 + (kc[c].nulls ? 1 : 0);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto requests, MakeRequests(values, aggregates, n));
  const bool parallel = options.use_threads && GetPoolCapacity() > 1;
  // Variances combine the morsels' partial moments, whose bits depend on
  // where the morsels end: they keep the native engine's morsels. Other
  // requests take shorter morsels, which spread better over the pool (the
  // morsels still depend on the row count alone).
  bool moments = false;
  for (const auto& r : requests) moments |= r.op == Op::kVariance || r.op == Op::kStddev;
  // Shorter morsels only pay while the slots are few: the states of many
  // slots in many morsels cost more to fill, merge and hold than the pool
  // gains. The slots are known once the keys' ranges and the text keys'
  // caps are (found on the long morsels: a short one holds no more values).
  const std::vector<int64_t> longOffsets =
      moments ? SliceOffsets(n, options.morsel_rows) : EvenOffsets(n, options.morsel_rows);
  const std::vector<int64_t> shortOffsets =
      moments ? longOffsets
              : EvenOffsets(n, std::min<int64_t>(options.morsel_rows, kShortMorselRows));
  // Key ranges without a hint: guessed from the first morsel (every key is
  // checked against its range as the slots are computed), and from every
  // row when a key falls outside.
  const std::vector<KeyColumn> given = kc;
  auto run = [&](bool guess) -> Result<Columns> {
    std::vector<KeyColumn> kc = given;
    std::vector<int64_t> offsets = longOffsets;
    int64_t M = static_cast<int64_t>(offsets.size()) - 1;
    if (guess) {
      // The first morsel, in pieces on the pool (ranges do not depend on the
      // cut).
      const std::vector<int64_t> firstPieces =
          SliceOffsets(offsets[1], std::max<int64_t>(int64_t{1} << 16, (offsets[1] + 7) / 8));
      ARROW_RETURN_NOT_OK(ScanRanges(kc, firstPieces, parallel));
      for (auto& k : kc) {
        if (given[&k - kc.data()].checked) continue;
        k.nulls = k.column->null_count() > 0;
        k.slots = k.width + 1 + (k.nulls ? 1 : 0);
      }
    } else {
      ARROW_RETURN_NOT_OK(ScanRanges(kc, offsets, parallel));
    }
    ARROW_RETURN_NOT_OK(TextCaps(kc, offsets, guess, parallel));
    bool anyText = false;
    for (const auto& k : kc) anyText = anyText || k.text;
    long double total = 1;
    for (const auto& k : kc) total *= static_cast<long double>(k.slots);
    if (total <= kShortMorselSlots) {
      offsets = shortOffsets;
      M = static_cast<int64_t>(offsets.size()) - 1;
    }
    // Few slots for the rows (a sparse table would cost more than a hash
    // table), and states of bounded size.
    const long double limit =
        std::min<long double>(kMaxSlots, std::max<long double>(4096, 2.0L * n));
    if (total > limit || total * M > kMaxStates) return Declined("slots: too many");
    uint64_t stride = 1;
    for (size_t c = kc.size(); c-- > 0;) {
      kc[c].stride = stride;
      stride *= kc[c].slots;
    }
    // Every morsel's states start on their own cache lines (16 slots of 4 or
    // 8 bytes): the slots past the last combination are never reached.
    int64_t S = (static_cast<int64_t>(stride) + 15) & ~int64_t{15};

    // Per morsel and slot, one record: (hi, lo) double sums first, then 8-byte
    // states, then 4-byte states, counts and the first row. Requests over
    // values without nulls count the rows (medians of doubles skip NaN and
    // keep their own counts).
    Records rec;
    rec.S = S;
    bool anyMedian = false, anyShared = false, anyVariance = false;
    for (auto& r : requests) {
      // A count of every row, or of the valid values of a column without
      // nulls, is the rows' count too.
      const bool countsRows =
          r.op == Op::kCount &&
          (r.countMode == arrow::compute::CountOptions::ALL ||
           (r.countMode == arrow::compute::CountOptions::ONLY_VALID &&
            r.values->null_count() == 0 && r.values->type()->id() != arrow::Type::NA));
      r.own = (r.op == Op::kCount && !countsRows) || r.values->null_count() != 0 ||
              (r.op == Op::kMedian && r.type == arrow::Type::DOUBLE);
      anyShared = anyShared || !r.own;
      anyMedian = anyMedian || r.op == Op::kMedian;
      anyVariance = anyVariance || r.op == Op::kVariance || r.op == Op::kStddev;
      ARROW_RETURN_NOT_OK(r.total.Allocate(S));
      ARROW_RETURN_NOT_OK(r.mwhole.Allocate(S));
      ARROW_RETURN_NOT_OK(r.mreal.Allocate(S));
      ARROW_RETURN_NOT_OK(r.mm2.Allocate(S));
    }
    ShareStates(requests);
    // The records' width with the requests' narrow states as they are.
    auto layout = [&]() -> int64_t {
      int32_t at = 0;
      rec.pairs = false;
      for (auto& r : requests) {
        if (!RealSum(r)) continue;
        if (r.stateOf >= 0) {
          r.offState = requests[r.stateOf].offState;
          continue;
        }
        r.offState = at;
        at += 16;
        rec.pairs = true;
      }
      for (auto& r : requests) {
        if (RealSum(r) || r.op == Op::kCount || r.op == Op::kMedian || r.narrow) continue;
        r.offState = at;
        at += 8;
        if (r.op == Op::kVariance || r.op == Op::kStddev) {
          r.offM2 = at;
          at += 8;
        }
      }
      for (auto& r : requests) {
        if (!r.narrow) continue;
        r.offState = at;
        at += 4;
      }
      rec.offFirst = at;
      at += 4;
      rec.offRows = -1;
      if (anyShared) {
        rec.offRows = at;
        at += 4;
      }
      for (auto& r : requests) {
        if (r.countOf >= 0) {
          r.offCount = requests[r.countOf].offCount;
        } else if (r.own) {
          r.offCount = at;
          at += 4;
        } else {
          r.offCount = rec.offRows;
        }
      }
      const int32_t align = rec.pairs ? 16 : (at > 8 ? 8 : 4);
      int64_t width = (at + align - 1) / align * align;
      // Records beyond the cache are fetched from memory for almost every
      // row: records of 33 to 63 bytes take a whole cache line each, where
      // half of them would straddle two.
      if (S * width > kCachedRecordBytes && width > 32 && width < 64 &&
          static_cast<long double>(M) * S * 64 <= kMaxStateBytes) {
        width = 64;
      }
      return width;
    };
    rec.width = layout();
    if (static_cast<long double>(M) * S * rec.width > kMaxStateBytes) {
      return Declined("slots: states too large");
    }
    bool far = S * rec.width > kCachedRecordBytes;
    // Text keys standing for their dictionary codes: the codes' morsels
    // (short ones, or the native engine's for variances) and blocks are
    // these only while the records are near and the slots few.
    if (hint.text_as_codes && (far || (!moments && total > kShortMorselSlots))) {
      return Declined("slots: text keys of many values");
    }
    // Every morsel fills and merges a whole set of records: records beyond the
    // cache come from memory each time, and take morsels twice as long while
    // there are still eight or more (text keys keep the morsels their caps were
    // found on, variances the native engine's).
    if (far && !anyText && !moments) {
      std::vector<int64_t> longer = EvenOffsets(n, 2 * options.morsel_rows);
      if (longer.size() > 8) {
        offsets = std::move(longer);
        M = static_cast<int64_t>(offsets.size()) - 1;
      }
    }
    // Records beyond the cache: integer sums and extremes in 32 bits where the
    // values allow it and the records get shorter (the values' magnitudes
    // from the first morsel when the keys' ranges are guessed, checked on
    // every row).
    if (far) {
      ARROW_RETURN_NOT_OK(NarrowStates(requests, offsets, guess, parallel, [&] {
        const int64_t width = layout();
        return width < rec.width;
      }));
      rec.width = layout();
      far = S * rec.width > kCachedRecordBytes;
    }
    ARROW_RETURN_NOT_OK(rec.data.Allocate(M * S * rec.width));
    std::vector<uint8_t> outOfRange(M, 0), beyond(M, 0);
    Scratch<uint32_t> kept;
    ARROW_RETURN_NOT_OK(kept.Allocate(anyMedian ? n : 1));
    // Text keys: each morsel's own tables of values.
    std::vector<std::vector<TextTable>> memos(static_cast<size_t>(anyText ? M : 0));
    // A block's slots suffice unless a second pass over the morsel reads them.
    const int64_t block = far ? 512 : 2048;
    const bool morselCodes = anyMedian || anyVariance;
    // The double sums and means that accumulate their own pairs.
    std::vector<Request*> reals;
    for (auto& r : requests) {
      if (RealSum(r) && r.stateOf < 0) reals.push_back(&r);
    }

    ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
      thread_local std::vector<uint32_t> local;
      const int64_t length = offsets[m + 1] - offsets[m];
      // Medians read the slots again: every row's slot is kept.
      uint32_t* codes = kept.data() + offsets[m];
      if (!anyMedian) {
        local.resize(static_cast<size_t>(morselCodes ? length : std::min(2 * block, length)));
        codes = local.data();
      }
      std::vector<TextTable> unused;
      std::vector<TextTable>& tables = anyText ? memos[m] : unused;
      if (anyText) tables.resize(kc.size());
      BeginMorsel(rec, requests, m);
      uint8_t* mor = rec.Morsel(m);
      const int64_t W = rec.width;
      const int32_t of = rec.offFirst, orows = rec.offRows;
      // Blocks of rows whose records stay in the first cache levels while
      // every request reads them (a row's record is fetched once), two at a
      // time. A morsel's records beyond the cache (many slots) are fetched
      // ahead, in shorter blocks.
      for (int64_t b = 0; b < length; b += 2 * block) {
        const int64_t len = std::min(2 * block, length - b);
        uint32_t* c = codes + (anyMedian || morselCodes ? b : 0);
        if (!SlotCodes(kc, offsets[m] + b, len, c, tables)) {
          outOfRange[m] = 1;
          return Status::OK();
        }
        if (far) {
          // Records beyond the cache: every row's record is fetched kAhead rows
          // before its row (both ends: a record may straddle two lines).
          constexpr int64_t kAhead = 24;
          for (int64_t i = 0; i < std::min(kAhead, len); ++i) {
            __builtin_prefetch(mor + c[i] * W, 1);
            __builtin_prefetch(mor + c[i] * W + W - 1, 1);
          }
          for (int64_t i = 0; i < len; ++i) {
            if (i + kAhead < len) {
              __builtin_prefetch(mor + c[i + kAhead] * W, 1);
              __builtin_prefetch(mor + c[i + kAhead] * W + W - 1, 1);
            }
            int32_t& f = Field<int32_t>(mor, W, c[i], of);
            f = f < 0 ? static_cast<int32_t>(b + i) : f;
            if (orows >= 0) ++Field<int32_t>(mor, W, c[i], orows);
          }
        } else if (orows >= 0 && S <= kLaneRowSlots) {
          // Few slots: the rows counted in four lanes (rows of one slot that
          // follow each other do not wait on each other's count), a slot's
          // first row set once.
          int32_t lanes[4][kLaneRowSlots];
          for (auto& l : lanes) std::fill(l, l + S, 0);
          for (int64_t i = 0; i < len; ++i) {
            int32_t& f = Field<int32_t>(mor, W, c[i], of);
            if (f < 0) f = static_cast<int32_t>(b + i);
            ++lanes[i & 3][c[i]];
          }
          for (int64_t s = 0; s < S; ++s) {
            Field<int32_t>(mor, W, s, orows) +=
                lanes[0][s] + lanes[1][s] + lanes[2][s] + lanes[3][s];
          }
        } else if (orows >= 0) {
          for (int64_t i = 0; i < len; ++i) {
            int32_t& f = Field<int32_t>(mor, W, c[i], of);
            f = f < 0 ? static_cast<int32_t>(b + i) : f;
            ++Field<int32_t>(mor, W, c[i], orows);
          }
        } else {
          for (int64_t i = 0; i < len; ++i) {
            int32_t& f = Field<int32_t>(mor, W, c[i], of);
            if (f < 0) f = static_cast<int32_t>(b + i);
          }
        }
        AddRealBlocks(reals, mor, W, S, offsets[m] + b, len, c, block);
        for (auto& r : requests) {
          if (!AddBlock(r, mor, W, S, offsets[m] + b, len, c)) {
            beyond[m] = 1;
            return Status::OK();
          }
        }
      }
      for (auto& r : requests) EndMorsel(r, mor, W, S, offsets[m], length, codes);
      return Status::OK();
    }));
    for (int64_t m = 0; m < M; ++m) {
      if (outOfRange[m]) {
        if (guess) return Status::IndexError("slots: key outside the guessed range");
        return Status::Invalid("group-by: a dictionary code lies outside its dictionary");
      }
      if (beyond[m]) {
        // Bounds found on every row hold for every row.
        if (guess) return Status::IndexError("slots: value beyond the guessed bound");
        return Status::UnknownError("slots: value beyond its bound");
      }
    }
    if (anyText) {
      ARROW_RETURN_NOT_OK(GlobalTextSlots(
          kc, memos, rec, requests, offsets, anyMedian ? kept.data() : nullptr, options.sort,
          parallel, [&](Records& r, int64_t m) { BeginMorsel(r, requests, m); }, &S));
      memos.clear();
      // The codes' slots are the dictionaries' (as many as S, rounded up).
      if (hint.text_as_codes &&
          (S * rec.width > kCachedRecordBytes || (!moments && S > kShortMorselSlots))) {
        return Declined("slots: text keys of many values");
      }
    }
    if (anyMedian) {
      for (auto& r : requests) {
        if (r.op != Op::kMedian) continue;
        ARROW_RETURN_NOT_OK(r.starts.Allocate(S + 1));
        ARROW_RETURN_NOT_OK(r.cursors.Allocate(M * S));
        // Values laid out slot after slot, and within a slot morsel after morsel.
        int64_t values = 0;
        int64_t* starts = r.starts.data();
        int64_t* cursors = r.cursors.data();
        for (int64_t s = 0; s < S; ++s) {
          starts[s] = values;
          for (int64_t m = 0; m < M; ++m) {
            cursors[m * S + s] = values;
            values += Field<int32_t>(rec.Morsel(m), rec.width, s, r.offCount);
          }
        }
        starts[S] = values;
        const int64_t width = r.type == arrow::Type::INT32 ? 4 : 8;
        ARROW_RETURN_NOT_OK(r.sorted.Allocate(values * width));
      }
      ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
        const uint32_t* codes = kept.data() + offsets[m];
        const int64_t length = offsets[m + 1] - offsets[m];
        for (auto& r : requests) {
          if (r.op == Op::kMedian) ScatterMorsel(r, m, S, offsets[m], length, codes);
        }
        return Status::OK();
      }));
    }

    // The slots of the groups: each slot's first row (or -1 when no row has
    // it, or when `dropna` drops it), then the groups in order of first row
    // (unsorted) or of slot (sorted: key order, nulls last).
    Scratch<int64_t> firstRow;
    ARROW_RETURN_NOT_OK(firstRow.Allocate(S));
    const int64_t P = parallel ? std::min<int64_t>(S, 4 * GetPoolCapacity()) : 1;
    const int64_t span = SliceLength(S, P);
    std::vector<int64_t> lastOfTask(static_cast<size_t>(P), -1);
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t t) -> Status {
      const int64_t lo = std::min(S, t * span), hi = std::min(S, lo + span);
      int64_t* fr = firstRow.data();
      // Blocks of slots whose records of every morsel stay in cache while
      // every request merges them.
      constexpr int64_t kMergeSlots = 256;
      for (int64_t b0 = lo; b0 < hi; b0 += kMergeSlots) {
        const int64_t b1 = std::min(hi, b0 + kMergeSlots);
        std::fill(fr + b0, fr + b1, int64_t{-1});
        for (int64_t m = 0; m < M; ++m) {
          uint8_t* mor = rec.Morsel(m);
          for (int64_t s = b0; s < b1; ++s) {
            const int32_t f = Field<int32_t>(mor, rec.width, s, rec.offFirst);
            if (fr[s] < 0 && f >= 0) fr[s] = offsets[m] + f;
          }
        }
        if (options.dropna) {
          for (int64_t s = b0; s < b1; ++s) {
            for (const auto& k : kc) {
              if (k.nulls && (static_cast<uint64_t>(s) / k.stride) % k.slots == k.slots - 1)
                fr[s] = -1;
            }
          }
        }
        for (auto& r : requests) MergeBlock(r, rec, M, b0, b1);
        for (int64_t s = b0; s < b1; ++s) lastOfTask[t] = std::max(lastOfTask[t], fr[s]);
      }
      return Status::OK();
    }));
    std::vector<int64_t> slotOf;
    if (options.sort) {
      for (int64_t s = 0; s < S; ++s) {
        if (firstRow.data()[s] >= 0) slotOf.push_back(s);
      }
    } else {
      // Groups mostly first appear early: only the rows up to the last
      // group's first row matter. Few groups for those rows are sorted by
      // first row; otherwise a bit per row is set at the groups' first rows,
      // and a group's place is the number of bits before its own.
      const int64_t last = *std::max_element(lastOfTask.begin(), lastOfTask.end());
      const int64_t W = (last + 64) / 64;
      if (S * 64 < W) {
        std::vector<std::pair<int64_t, int64_t>> firsts;
        for (int64_t s = 0; s < S; ++s) {
          const int64_t r = firstRow.data()[s];
          if (r >= 0) firsts.emplace_back(r, s);
        }
        std::sort(firsts.begin(), firsts.end());
        slotOf.reserve(firsts.size());
        for (const auto& f : firsts) slotOf.push_back(f.second);
      } else {
        // Bits set and places written by the merge's ranges of slots.
        std::vector<uint64_t> bits(static_cast<size_t>(W), 0);
        const int64_t* fr = firstRow.data();
        ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t t) -> Status {
          const int64_t lo = std::min(S, t * span), hi = std::min(S, lo + span);
          for (int64_t s = lo; s < hi; ++s) {
            const int64_t r = fr[s];
            if (r >= 0) __atomic_fetch_or(&bits[r >> 6], uint64_t{1} << (r & 63), __ATOMIC_RELAXED);
          }
          return Status::OK();
        }));
        std::vector<int64_t> before(static_cast<size_t>(W) + 1, 0);
        for (int64_t w = 0; w < W; ++w)
          before[w + 1] = before[w] + arrow::bit_util::PopCount(bits[w]);
        slotOf.resize(static_cast<size_t>(before[W]));
        ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t t) -> Status {
          const int64_t lo = std::min(S, t * span), hi = std::min(S, lo + span);
          for (int64_t s = lo; s < hi; ++s) {
            const int64_t r = fr[s];
            if (r < 0) continue;
            const uint64_t below = bits[r >> 6] & ((uint64_t{1} << (r & 63)) - 1);
            slotOf[before[r >> 6] + arrow::bit_util::PopCount(below)] = s;
          }
          return Status::OK();
        }));
      }
    }
    const int64_t G = static_cast<int64_t>(slotOf.size());

    // Key columns and results, written in blocks of 64 groups (whole bytes of
    // the validity bitmaps).
    const size_t K = kc.size();
    std::vector<Output> outs(K + requests.size());
    for (size_t c = 0; c < outs.size(); ++c) {
      auto& o = outs[c];
      o.type = c < K ? (kc[c].wide ? arrow::int64() : arrow::int32()) : ResultType(requests[c - K]);
      ARROW_RETURN_NOT_OK(o.values.Allocate(G * o.type->byte_width()));
      ARROW_RETURN_NOT_OK(o.valid.Allocate((G + 7) / 8));
      std::memset(o.valid.data(), 0, static_cast<size_t>((G + 7) / 8));
    }
    const int64_t blocks = (G + 63) / 64;
    const int64_t Q = parallel ? std::min<int64_t>(blocks, 8 * GetPoolCapacity()) : 1;
    const int64_t perTask = SliceLength(blocks, Q);
    std::vector<int64_t> nulls((K + requests.size()) * static_cast<size_t>(std::max<int64_t>(Q, 1)),
                               0);
    ARROW_RETURN_NOT_OK(RunTasks(parallel, Q, [&](int64_t t) -> Status {
      const int64_t lo = std::min(G, t * perTask * 64), hi = std::min(G, lo + perTask * 64);
      for (size_t c = 0; c < outs.size(); ++c) {
        uint8_t* valid = outs[c].valid.data();
        const int width = outs[c].type->byte_width();
        uint8_t* out = outs[c].values.data();
        int64_t missing = 0;
        for (int64_t g = lo; g < hi; ++g) {
          const int64_t s = slotOf[g];
          bool ok;
          if (c < K) {
            const KeyColumn& k = kc[c];
            const uint64_t code = (static_cast<uint64_t>(s) / k.stride) % k.slots;
            ok = !(k.nulls && code == k.slots - 1);
            const int64_t v = ok ? k.min + static_cast<int64_t>(code) : 0;
            if (k.wide) {
              reinterpret_cast<int64_t*>(out)[g] = v;
            } else {
              reinterpret_cast<int32_t*>(out)[g] = static_cast<int32_t>(v);
            }
          } else {
            std::memset(out + g * width, 0, static_cast<size_t>(width));
            ok = Finish(requests[c - K], s, out + g * width);
          }
          if (ok) {
            arrow::bit_util::SetBit(valid, g);
          } else {
            ++missing;
          }
        }
        nulls[c * Q + t] = missing;
      }
      return Status::OK();
    }));
    Columns result;
    for (size_t c = 0; c < outs.size(); ++c) {
      int64_t missing = 0;
      for (int64_t t = 0; t < Q; ++t) missing += nulls[c * Q + t];
      std::shared_ptr<arrow::Buffer> valid = missing > 0 ? outs[c].valid.buffer() : nullptr;
      auto data = ArrayData::Make(outs[c].type, G, {valid, outs[c].values.buffer()}, missing, 0);
      result.push_back(
          std::make_shared<ChunkedArray>(arrow::ArrayVector{arrow::MakeArray(data)}, outs[c].type));
      if (c < K && kc[c].text) {
        ARROW_ASSIGN_OR_RAISE(result.back(), TextKeyColumn(kc[c], result.back()));
      }
    }
    return result;
  };
  auto guessed = run(longOffsets.size() > 2);
  if (guessed.ok() || !guessed.status().IsIndexError()) return guessed;
  return run(false);
}

}  // namespace internal
}  // namespace zelk
