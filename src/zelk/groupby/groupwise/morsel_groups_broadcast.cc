// The broadcast transform on the native engine's morsel grouping
// (morsel_groups.h): every row gets its group's mean, sum or count.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/errors.h"
#include "zelk/groupby/groupwise/morsel_groups.h"
#include "zelk/groupby/groupwise/morsel_groups_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/lent_memory.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Status;
using internal::KeyTable;
using internal::TargetGrouper;
using namespace internal::morsel_groups;  // NOLINT: the morsel groups' own arrays

// The rows' morsels, each morsel's local group ids and the global id of every
// local group. A negative local id is a row with a null key: under `dropna`
// it has no group, otherwise it belongs to the morsel's last local group.
struct MorselGrouping {
  // Morsel s covers rows offsets[s] up to but not including offsets[s + 1], so its length is the
  // difference of two neighbours.
  std::vector<int64_t> offsets;  // numMorsels + 1 row offsets
  // One id per row of the morsel, as int32 or int64; read them through VisitIds, and pass them
  // through LocalGroup wherever hasNegativeIds may be set.
  std::vector<TargetGrouper> local;
  // remap[s][l] is the global id of local group l in morsel s. These are raw pointers into the
  // arrays held by `owned`, so both have to live and move together.
  std::vector<const int64_t*> remap;
  std::vector<int64_t> localGroups;
  std::vector<std::shared_ptr<ArrayData>> owned;  // keeps the remaps alive
  // Global ids index arrays of this length; it stays 0 when there are no morsels.
  int64_t numGroups = 0;
  bool dropna = false;
  int64_t morsels() const { return static_cast<int64_t>(offsets.size()) - 1; }
};

// Groups each morsel independently, then merges the key tables to learn where every local group
// lands globally. Rows are never rewritten with global ids: a caller goes from row to local id to
// remap. Key columns of unequal length are an error, while keys the engine cannot group are
// declined, so the caller can tell bad input from an unsupported path.
arrow::Result<MorselGrouping> GroupMorsels(const GroupByColumnList& keys, bool dropna,
                                           bool parallel) {
  if (keys.empty() || keys.size() > 2) return Declined("MultiKey is disabled");
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (k->length() != n) return Status::Invalid("group-by key columns of different lengths");
  }
  GroupByAggregateOptions options;
  options.dropna = dropna;
  // Global ids only serve to index totals and results here, so their order does not matter and
  // sorting would be wasted work.
  options.sort = false;
  options.use_threads = parallel;
  options.key_grouping = GroupByAggregateOptions::HashKeys;
  const GroupByAggregateHint hint;
  // With two keys, common chunk boundaries let a slice of one column line up piece by piece with
  // the same slice of the other.
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
  MorselGrouping m;
  m.dropna = dropna;
  m.offsets = internal::SliceOffsets(n, options.morsel_rows);
  const int64_t S = m.morsels();
  std::vector<KeyTable> tables(S);
  m.local.resize(S);
  // Each task writes only tables[s] and m.local[s], both sized beforehand, so the tasks need no
  // lock.
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    internal::GroupByColumns slice;
    for (const auto& k : rechunked) {
      slice.push_back(k->Slice(m.offsets[s], m.offsets[s + 1] - m.offsets[s]));
    }
    // DeclineUnimplemented wraps the engine's status here and at the merge below, which lets an
    // unsupported key type reach the caller as a decline.
    ARROW_ASSIGN_OR_RAISE(auto grouped,
                          DeclineUnimplemented(internal::groupingKeys(slice, options, hint)));
    tables[s] = std::move(grouped.first);
    m.local[s] = std::move(grouped.second);
    return Status::OK();
  }));
  // The merge needs all morsels' tables, so it can only start once the tasks above have finished.
  // It gives one id array per morsel, indexed by local group.
  ARROW_ASSIGN_OR_RAISE(
      auto merged, DeclineUnimplemented(internal::mergeKeySlices(tables, options, hint, parallel)));
  m.remap.resize(S);
  m.localGroups.resize(S);
  for (int64_t s = 0; s < S; ++s) {
    const auto& ids = merged.second.at(s).groupIds;
    // The ids are read as raw int64 just below; another width would be misread silently, hence the
    // check.
    if (ids->type->id() != arrow::Type::INT64) {
      return Status::Invalid("group-by key merge: unexpected remap type");
    }
    m.remap[s] = ids->GetValues<int64_t>(1);
    // The length of the remap is the number of local groups, including the null group when nulls
    // are kept. LocalGroup depends on that to find the null group at the last index.
    m.localGroups[s] = ids->length;
    m.owned.push_back(ids);
    m.numGroups = merged.second.at(s).numGroups;
  }
  return m;
}

// Calls f(ids) with the morsel's id array typed as int32 or int64.
template <typename F>
Status VisitIds(const TargetGrouper& g, F&& f) {
  // The type is resolved once per morsel, so `f` gets a typed pointer and its row loop has no type
  // test. `f` returns nothing to this function; a callback that can fail must carry its status out
  // by itself.
  return DispatchByType(
      g.groupIds->type->id(), TypeSet<int32_t, int64_t>{},
      [&](auto tag) {
        f(g.groupIds->GetValues<decltype(tag)>(1));
        return Status::OK();
      },
      [&] { return Status::Invalid("group-by ids of type ", g.groupIds->type->ToString()); });
}

// The local group of a row, or -1 for a row without a group.
template <typename Id>
inline int64_t LocalGroup(Id id, int64_t localGroups, bool dropna) {
  // With 5 local groups, id 3 stays 3; id -1 becomes 4 when nulls are kept and -1 under `dropna`.
  if (id >= 0) return static_cast<int64_t>(id);
  return dropna ? -1 : localGroups - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Broadcast transform
// ---------------------------------------------------------------------------
namespace {

enum class Fn { Mean, Sum, Count };

// An Aggregate reduced to what the loops need. BindRequest fills it after checking the options, so
// later code does not look at the Aggregate again.
struct Request {
  Fn fn;
  // Index into the caller's value columns, already range checked.
  int target;
  // The value column's type, which decides how its buffer is read and whether a sum is kept as
  // double or int64.
  arrow::Type::type type;
  bool countAll = false;    // count: nulls too
  bool emptyIsNull = true;  // a group without values gives null (else 0)
};

bool IsValueType(arrow::Type::type t) {
  return t == arrow::Type::INT32 || t == arrow::Type::INT64 || t == arrow::Type::DOUBLE;
}

// Turns one aggregate into a Request. Whatever this path does not compute is declined for another
// path to try; only a column index outside the values is an error, since no other path could serve
// it either.
arrow::Result<Request> BindRequest(const arrow::compute::Aggregate& a,
                                   const GroupByColumnList& values) {
  namespace cp = arrow::compute;
  // Only a plain reference to one top-level column is taken; names and nested paths are declined.
  if (a.target.size() != 1 || a.target[0].field_path() == nullptr ||
      a.target[0].field_path()->indices().size() != 1) {
    return Declined("broadcast transform: target");
  }
  Request r;
  r.target = a.target[0].field_path()->indices()[0];
  if (r.target < 0 || r.target >= static_cast<int>(values.size())) {
    return Status::Invalid("group-by request target out of range");
  }
  r.type = values[r.target]->type()->id();
  if (!IsValueType(r.type)) return Declined("broadcast transform: value type");
  if (a.function == "hash_count") {
    r.fn = Fn::Count;
    // Without options, countAll keeps its default and only non-null values are counted.
    if (a.options) {
      const auto* o = dynamic_cast<const cp::CountOptions*>(a.options.get());
      // The cast gives null when the options object is of another class, and that is declined
      // rather than ignored.
      if (o == nullptr || o->mode == cp::CountOptions::ONLY_NULL) {
        return Declined("broadcast transform: count options");
      }
      r.countAll = o->mode == cp::CountOptions::ALL;
    }
    return r;
  }
  if (a.function != "hash_mean" && a.function != "hash_sum") {
    return Declined("broadcast transform: ", a.function);
  }
  r.fn = a.function == "hash_mean" ? Fn::Mean : Fn::Sum;
  // The threshold used when the request carries no options: one value is enough for a result.
  int64_t minCount = 1;
  if (a.options) {
    const auto* o = dynamic_cast<const cp::ScalarAggregateOptions*>(a.options.get());
    if (o == nullptr || !o->skip_nulls) return Declined("broadcast transform: options");
    minCount = o->min_count;
  }
  // Finish and the dense path only tell a count of zero from a nonzero one, so a higher threshold
  // cannot be expressed.
  if (minCount > 1) return Declined("broadcast transform: min_count");
  r.emptyIsNull = r.fn == Fn::Mean || minCount == 1;
  return r;
}

// Per group and request: a compensated double sum (a NaN compensation is
// reset, as inf values make one), a wrapping int64 sum for integer sums, and
// the count of the values. The requests of a group sit side by side, so that
// one row touches one record.
struct Acc {
  double sum = 0;
  // The rounding excess already contained in `sum`: the better total is sum - comp, which is why
  // merging partials adds -comp.
  double comp = 0;
  int64_t count = 0;
  // Unsigned because overflow then wraps by definition, while signed overflow would be undefined
  // behaviour.
  uint64_t isum = 0;
};

// Which field of Acc a request gathers into: the compensated sum, the integer sum, or the count
// alone.
enum class Into { Float, Int, Count };

// A mean is gathered as double even over integer columns; only a sum of integers uses the wrapping
// int64 sum.
Into IntoOf(const Request& req) {
  if (req.fn == Fn::Mean || (req.fn == Fn::Sum && arrow::is_physical_floating(req.type))) {
    return Into::Float;
  }
  return req.fn == Fn::Sum ? Into::Int : Into::Count;
}

// Kahan summation. With sum 1e16, adding 1 leaves sum unchanged and sets comp to -1; adding 1
// again gives y = 2 and sum 1e16 + 2, so the lost unit comes back. The result depends on the order
// of the additions, so callers must keep that order fixed. Compiler modes that reassociate
// floating-point arithmetic would cancel the compensation.
inline void AddCompensated(Acc& a, double v) {
  const double y = v - a.comp;
  const double t = a.sum + y;
  a.comp = (t - a.sum) - y;
  // True only for NaN. Once sum is inf, t - a.sum is inf - inf; keeping that NaN would turn the
  // next addition, and so the whole sum, into NaN.
  if (a.comp != a.comp) a.comp = 0;
  a.sum = t;
}

// One value column's piece of rows: values, validity, offset.
struct ValuePiece {
  // Already advanced to the piece's first row, so it is indexed without `offset`.
  const void* values;
  // Null when the piece has no nulls, which spares the bit test.
  const uint8_t* valid;
  // Applies to the validity bits only, since a bitmap cannot be advanced by a pointer to an
  // arbitrary bit.
  int64_t offset;
};

// Adds `len` rows starting at row `from` of the piece into the records picked by `local`. `acc`
// points at the request's own slot in the first record and `stride` is the number of requests:
// with 3 requests, request 1 and local group 4 use slot 1 + 4 * 3 = 13. kInto and V are template
// parameters so that neither is tested per row.
template <Into kInto, typename V>
void AccumulateBlock(const ValuePiece& piece, int64_t from, const int32_t* local, int64_t len,
                     bool countAll, Acc* acc, int64_t stride) {
  const V* v = static_cast<const V*>(piece.values) + from;
  for (int64_t i = 0; i < len; ++i) {
    const int32_t l = local[i];
    // A row dropped for its null key contributes nothing, not even to a count of all rows.
    if (l < 0) continue;
    Acc& a = acc[l * stride];
    // `values` is already shifted but the bitmap is not, so the bit index needs the piece's offset
    // as well as the row.
    if (piece.valid != nullptr && !arrow::bit_util::GetBit(piece.valid, piece.offset + from + i)) {
      if (countAll) ++a.count;
      continue;
    }
    ++a.count;
    if constexpr (kInto == Into::Float) AddCompensated(a, static_cast<double>(v[i]));
    // Sign extension to int64 comes first, so that a negative int32 works modulo 2^64: -1 becomes
    // 2^64 - 1, and adding it to 1 wraps to 0.
    if constexpr (kInto == Into::Int) a.isum += static_cast<uint64_t>(static_cast<int64_t>(v[i]));
  }
}

template <typename V>
void AccumulateTyped(const Request& req, const ValuePiece& piece, int64_t from,
                     const int32_t* local, int64_t len, Acc* acc, int64_t stride) {
  switch (IntoOf(req)) {
    case Into::Float:
      return AccumulateBlock<Into::Float, V>(piece, from, local, len, req.countAll, acc, stride);
    case Into::Int:
      return AccumulateBlock<Into::Int, V>(piece, from, local, len, req.countAll, acc, stride);
    default:
      return AccumulateBlock<Into::Count, V>(piece, from, local, len, req.countAll, acc, stride);
  }
}

void Accumulate(const Request& req, const ValuePiece& piece, int64_t from, const int32_t* local,
                int64_t len, Acc* acc, int64_t stride) {
  auto run = [&](auto tag) {
    AccumulateTyped<decltype(tag)>(req, piece, from, local, len, acc, stride);
  };
  // The fallback reads doubles, which is right only because BindRequest admits no type besides
  // int32, int64 and double.
  DispatchByType(req.type, TypeSet<int32_t, int64_t>{}, run, [&] { run(double{}); });
}

// One request's result per group: 8-byte values (double or int64) and
// whether each is valid.
struct GroupResult {
  // Selects which of `d` and `i` is filled; the other stays empty.
  bool isDouble = true;
  std::vector<double> d;
  std::vector<int64_t> i;
  std::vector<uint8_t> valid;
  // Lets readers skip the validity lookup altogether when no group is null.
  bool anyNull = false;
};

// Reads one request's slots out of the interleaved records. The caller passes totals already
// advanced by the request's index: with 2 requests, request 1 reads group 3 at 1 + 3 * 2 = 7.
GroupResult Finish(const Request& req, const Acc* totals, int64_t G, int64_t stride) {
  GroupResult out;
  out.valid.assign(G, 1);
  const Into into = IntoOf(req);
  if (into != Into::Float) {
    out.isDouble = false;
    out.i.resize(G);
    for (int64_t g = 0; g < G; ++g) {
      const Acc& a = totals[g * stride];
      out.i[g] = into == Into::Count ? a.count : static_cast<int64_t>(a.isum);
    }
    return out;
  }
  out.d.resize(G);
  for (int64_t g = 0; g < G; ++g) {
    const Acc& a = totals[g * stride];
    // The count test avoids 0 / 0 for a group without values; its sum is still 0, and the next
    // test decides whether it shows as null.
    out.d[g] = req.fn == Fn::Mean && a.count > 0 ? a.sum / static_cast<double>(a.count) : a.sum;
    if (req.emptyIsNull && a.count == 0) {
      out.valid[g] = 0;
      out.anyNull = true;
    }
  }
  return out;
}

std::shared_ptr<arrow::DataType> ResultType(const Request& req) {
  return IntoOf(req) == Into::Float ? arrow::float64() : arrow::int64();
}

// One result column per request from its morsels' arrays.
arrow::Result<GroupByColumnList> ResultColumns(const std::vector<Request>& requests,
                                               std::vector<arrow::ArrayVector> chunks) {
  GroupByColumnList out;
  for (size_t a = 0; a < requests.size(); ++a) {
    ARROW_ASSIGN_OR_RAISE(auto column,
                          ChunkedArray::Make(std::move(chunks[a]), ResultType(requests[a])));
    out.push_back(std::move(column));
  }
  return out;
}

// out[r] = result[remap[id[r]]] over one morsel, null where the row has no
// group or its group's result is null.
template <typename T, typename Id>
arrow::Result<std::shared_ptr<arrow::Array>> BroadcastMorsel(
    const std::vector<T>& result, const GroupResult& gr, const int64_t* remap, int64_t L,
    const Id* ids, int64_t length, bool dropna, bool hasNegative,
    const std::shared_ptr<arrow::DataType>& type) {
  // The morsel's own table of results, read by local id.
  PoolArray<T> local;
  ARROW_RETURN_NOT_OK(local.Allocate(L));
  std::vector<uint8_t> localValid;
  bool anyNull = false;
  // Resolving the remap once per local group saves a second lookup for every row and keeps the
  // reads within a table of L entries instead of one covering all global groups.
  for (int64_t l = 0; l < L; ++l) local[l] = result[remap[l]];
  if (gr.anyNull) {
    localValid.resize(L);
    for (int64_t l = 0; l < L; ++l) {
      localValid[l] = gr.valid[remap[l]];
      // Tracked per morsel: a null group elsewhere does not force this morsel to build a bitmap.
      anyNull = anyNull || localValid[l] == 0;
    }
  }
  const bool dropped = dropna && hasNegative;
  ARROW_ASSIGN_OR_RAISE(auto data, internal::AllocateMutableBufferWithoutZeroPadding(
                                       length * static_cast<int64_t>(sizeof(T)), nullptr));
  T* out = data->mutable_data_as<T>();
  std::shared_ptr<arrow::Buffer> validity;
  int64_t nulls = 0;
  // In this branch no row can be null, so no bitmap is built. Negative ids can still occur when
  // null keys are kept, and then mean the last local group.
  if (!anyNull && !dropped) {
    if (hasNegative) {
      for (int64_t r = 0; r < length; ++r) out[r] = local[LocalGroup(ids[r], L, false)];
    } else {
      for (int64_t r = 0; r < length; ++r) out[r] = local[ids[r]];
    }
  } else {
    ARROW_ASSIGN_OR_RAISE(auto bitmap, internal::AllocateMutableBufferWithoutZeroPadding(
                                           arrow::bit_util::BytesForBits(length), nullptr));
    uint8_t* bits = bitmap->mutable_data();
    // The generator is called once per row in ascending order, so `r` can advance inside it and
    // one pass writes both values and bits.
    arrow::internal::GenerateBitsUnrolled(bits, 0, length, [&, r = int64_t{0}]() mutable {
      const int64_t l = LocalGroup(ids[r], L, dropna);
      bool ok;
      if (l < 0) {
        // The buffer is not filled beforehand; writing 0 under nulls gives those slots a defined
        // value.
        out[r] = T(0);
        ok = false;
      } else {
        out[r] = local[l];
        ok = localValid.empty() || localValid[l] != 0;
        if (!ok) out[r] = T(0);
      }
      ++r;
      nulls += ok ? 0 : 1;
      return ok;
    });
    // The bitmap is attached only if a null was really counted, so an array without nulls carries
    // none.
    if (nulls > 0) validity = std::shared_ptr<arrow::Buffer>(std::move(bitmap));
  }
  return arrow::MakeArray(ArrayData::Make(
      type, length, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(data))}, nulls,
      0));
}

}  // namespace

namespace {

// The transform over dense key codes: the rows are scattered into buckets of
// key slots (row order kept inside each bucket), each bucket is summed in row
// order with its slots in cache, and every row then reads its slot's result.
// Each group's sum runs in row order, whatever the pool size.
arrow::Result<GroupByColumnList> DenseTransform(const std::vector<Request>& requests,
                                                const GroupByColumnList& values,
                                                const GroupByColumnList& keys, bool dropna,
                                                bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto dense, MakeDenseCodes(keys, parallel));
  // Rows without a group have no place in this path, so they are left to the morsel grouping,
  // which marks them with negative ids.
  if (dense.nulls && dropna) return Declined("dense transform: null keys");
  const int64_t S = static_cast<int64_t>(dense.codes.size());
  const int64_t A = static_cast<int64_t>(requests.size());
  // Slots cover every possible key combination, so some may belong to no row. Their results are
  // computed but never read.
  const int64_t R = dense.slots;
  constexpr int64_t kBuckets = 64;
  // Buckets of 2^shift slots.
  int shift = 0;
  while ((int64_t{1} << shift) * kBuckets < R) ++shift;
  const int64_t width = int64_t{1} << shift;
  const int64_t B = internal::SliceLength(R, width);
  // Rows per bucket and morsel, then each morsel's first position in each bucket.
  std::vector<int64_t> hist(S * B, 0);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const uint32_t* codes = dense.codes[s].data();
    // Each morsel counts into its own row of B counters, so tasks do not share a counter.
    int64_t* h = hist.data() + s * B;
    for (int64_t r = 0; r < dense.codes[s].size(); ++r) ++h[codes[r] >> shift];
    return Status::OK();
  }));
  std::vector<int64_t> bucketStart(B + 1, 0), cursor(S * B, 0);
  // Morsels follow one another within a bucket, and this keeps row order across morsels. Every
  // pair of morsel and bucket gets its own output range, sized by the counts, so the scatter below
  // needs no locks.
  const int64_t n = internal::ScatterCursors(hist.data(), S, B, bucketStart.data(), cursor.data());
  // Targets: values as double (floating-point sums and means) or int64
  // (integer sums), and their validity when they have nulls.
  std::vector<GroupByColumnList> targets(A);
  PoolArray<uint32_t> codesOut;
  ARROW_RETURN_NOT_OK(codesOut.Allocate(n));
  std::vector<PoolArray<uint64_t>> valuesOut(A);
  std::vector<PoolArray<uint8_t>> validOut(A);
  std::vector<bool> hasNulls(A, false);
  for (int64_t a = 0; a < A; ++a) {
    const auto& column = values[requests[a].target];
    // Decided for the whole column, so either all rows of a request have a validity byte or none
    // do.
    hasNulls[a] = column->null_count() > 0;
    if (IntoOf(requests[a]) != Into::Count) ARROW_RETURN_NOT_OK(valuesOut[a].Allocate(n));
    if (hasNulls[a]) ARROW_RETURN_NOT_OK(validOut[a].Allocate(n));
  }
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const uint32_t* codes = dense.codes[s].data();
    const int64_t offset = dense.offsets[s], length = dense.offsets[s + 1] - offset;
    // A working copy, because scattering advances the positions and `cursor` is needed unchanged
    // for every request.
    std::vector<int64_t> pos(cursor.begin() + s * B, cursor.begin() + (s + 1) * B);
    for (int64_t r = 0; r < length; ++r) codesOut[pos[codes[r] >> shift]++] = codes[r];
    for (int64_t a = 0; a < A; ++a) {
      const Into into = IntoOf(requests[a]);
      // Without nulls a count follows from the codes alone, so there is nothing to scatter.
      if (into == Into::Count && !hasNulls[a]) continue;
      // Starting again from the same cursors sends each value to the position its code took, so
      // index p means the same row in all scattered arrays.
      std::copy(cursor.begin() + s * B, cursor.begin() + (s + 1) * B, pos.begin());
      uint64_t* vOut = valuesOut[a].data();
      uint8_t* okOut = validOut[a].data();
      // Declared outside the callback since it must run on across the column's pieces; `i`
      // restarts with each piece, but codes are indexed by row of the morsel.
      int64_t r = 0;
      ForPieces(*values[requests[a].target], offset, length, [&](const ArrayData& d, int64_t) {
        // An unknown null count is -1 in Arrow, so testing against 0 also reads the bitmap when
        // nulls are merely possible.
        const uint8_t* valid = d.null_count != 0 && d.buffers[0] ? d.buffers[0]->data() : nullptr;
        auto scatter = [&](const auto* v) {
          for (int64_t i = 0; i < d.length; ++i, ++r) {
            const int64_t p = pos[codes[r] >> shift]++;
            if (into == Into::Float) {
              const double x = static_cast<double>(v[i]);
              // Doubles travel as their bit pattern, so one uint64 array serves both kinds of sum;
              // the summing loop copies the bits back.
              std::memcpy(vOut + p, &x, sizeof(x));
            } else if (into == Into::Int) {
              vOut[p] = static_cast<uint64_t>(static_cast<int64_t>(v[i]));
            }
            if (okOut != nullptr) {
              okOut[p] = valid == nullptr || arrow::bit_util::GetBit(valid, d.offset + i);
            }
          }
        };
        DispatchByType(
            d.type->id(), TypeSet<int32_t, int64_t>{},
            [&](auto tag) { scatter(d.GetValues<decltype(tag)>(1)); },
            [&] { scatter(d.GetValues<double>(1)); });
      });
    }
    return Status::OK();
  }));
  // Every bucket summed in row order; results per slot.
  std::vector<GroupResult> results(A);
  for (int64_t a = 0; a < A; ++a) {
    GroupResult& gr = results[a];
    gr.isDouble = IntoOf(requests[a]) == Into::Float;
    if (gr.isDouble) {
      gr.d.resize(R);
    } else {
      gr.i.resize(R);
    }
    gr.valid.assign(R, 1);
  }
  // One byte per bucket and request: several bucket tasks would otherwise write the same
  // GroupResult flag at once. The bytes are combined after the tasks end.
  std::vector<uint8_t> anyNull(B * A, 0);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, B, [&](int64_t b) -> Status {
    // The last bucket may be narrower. A bucket's codes all lie in [lo, hi), so code - lo indexes
    // `acc`, and the tasks write disjoint ranges of the results.
    const int64_t lo = b * width, hi = std::min(R, lo + width);
    std::vector<Acc> acc(hi - lo);
    for (int64_t a = 0; a < A; ++a) {
      // The records are reused for each request, so the previous request's sums must be cleared.
      std::fill(acc.begin(), acc.end(), Acc());
      const Request& req = requests[a];
      const Into into = IntoOf(req);
      const uint64_t* v = valuesOut[a].data();
      const uint8_t* ok = hasNulls[a] ? validOut[a].data() : nullptr;
      for (int64_t p = bucketStart[b]; p < bucketStart[b + 1]; ++p) {
        Acc& x = acc[codesOut[p] - lo];
        // `ok` is null when the column has no nulls; a null value counts only in a count of all
        // rows.
        if (ok != nullptr && !ok[p]) {
          if (req.countAll) ++x.count;
          continue;
        }
        ++x.count;
        if (into == Into::Float) {
          double d;
          std::memcpy(&d, v + p, sizeof(d));
          AddCompensated(x, d);
        } else if (into == Into::Int) {
          x.isum += v[p];
        }
      }
      GroupResult& gr = results[a];
      for (int64_t g = lo; g < hi; ++g) {
        const Acc& x = acc[g - lo];
        if (into == Into::Float) {
          gr.d[g] =
              req.fn == Fn::Mean && x.count > 0 ? x.sum / static_cast<double>(x.count) : x.sum;
          if (req.emptyIsNull && x.count == 0) {
            gr.valid[g] = 0;
            anyNull[b * A + a] = 1;
          }
        } else {
          gr.i[g] = into == Into::Count ? x.count : static_cast<int64_t>(x.isum);
        }
      }
    }
    return Status::OK();
  }));
  for (int64_t a = 0; a < A; ++a) {
    for (int64_t b = 0; b < B; ++b) results[a].anyNull = results[a].anyNull || anyNull[b * A + a];
  }
  // The scattered copies are no longer needed; freeing them before the output is allocated keeps
  // peak memory down.
  codesOut.Release();
  valuesOut.clear();
  validOut.clear();
  // Every row reads its slot's result.
  std::vector<arrow::ArrayVector> chunks(A, arrow::ArrayVector(S));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S * A, [&](int64_t t) -> Status {
    // One task per morsel and request: with 2 requests, task 5 is morsel 2, request 1.
    const int64_t s = t / A, a = t % A;
    const GroupResult& gr = results[a];
    const uint32_t* codes = dense.codes[s].data();
    const int64_t length = dense.codes[s].size();
    ARROW_ASSIGN_OR_RAISE(auto data,
                          internal::AllocateMutableBufferWithoutZeroPadding(length * 8, nullptr));
    if (gr.isDouble) {
      double* out = data->mutable_data_as<double>();
      for (int64_t r = 0; r < length; ++r) out[r] = gr.d[codes[r]];
    } else {
      int64_t* out = data->mutable_data_as<int64_t>();
      for (int64_t r = 0; r < length; ++r) out[r] = gr.i[codes[r]];
    }
    std::shared_ptr<arrow::Buffer> validity;
    int64_t nulls = 0;
    // The flag can come from slots that no row uses, as these have a count of zero too. The bitmap
    // is then all ones, and the test on `nulls` below leaves it out.
    if (gr.anyNull) {
      ARROW_ASSIGN_OR_RAISE(auto bitmap, internal::AllocateMutableBufferWithoutZeroPadding(
                                             arrow::bit_util::BytesForBits(length), nullptr));
      arrow::internal::GenerateBitsUnrolled(bitmap->mutable_data(), 0, length,
                                            [&, r = int64_t{0}]() mutable {
                                              const bool ok = gr.valid[codes[r++]] != 0;
                                              nulls += ok ? 0 : 1;
                                              return ok;
                                            });
      if (nulls > 0) validity = std::shared_ptr<arrow::Buffer>(std::move(bitmap));
    }
    chunks[a][s] = arrow::MakeArray(ArrayData::Make(
        ResultType(requests[a]), length,
        {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(data))}, nulls, 0));
    return Status::OK();
  }));
  return ResultColumns(requests, std::move(chunks));
}

}  // namespace

// Binds all requests before any grouping, so an unsupported one is declined cheaply. The dense
// path is tried first. When it declines, rows are grouped per morsel, summed into partials, merged
// into totals, and broadcast back through each morsel's remap.
arrow::Result<GroupByColumnList> GroupByBroadcastTransform(
    const GroupByColumnList& values, const GroupByColumnList& lentKeys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options) {
  // Keys are ranged, then coded: read once.
  ARROW_ASSIGN_OR_RAISE(const GroupByColumnList keys, Steady(lentKeys));
  if (keys.empty()) return Declined("broadcast transform: no keys");
  if (aggregates.empty()) return Declined("broadcast transform: no requests");
  std::vector<Request> requests;
  for (const auto& a : aggregates) {
    ARROW_ASSIGN_OR_RAISE(auto r, BindRequest(a, values));
    requests.push_back(r);
  }
  const int64_t n = keys[0]->length();
  for (const auto& v : values) {
    if (v->length() != n) {
      return Status::Invalid("group-by value and key columns of different lengths");
    }
  }
  const bool parallel = options.use_threads && internal::GetPoolCapacity() > 1;
  {
    auto dense = DenseTransform(requests, values, keys, options.dropna, parallel);
    // Only a decline moves on to the morsel grouping; success and real errors are returned as they
    // are.
    if (dense.ok() || !IsDeclined(dense.status())) return dense;
  }
  ARROW_ASSIGN_OR_RAISE(auto m, GroupMorsels(keys, options.dropna, parallel));
  const int64_t S = m.morsels();
  const int64_t A = static_cast<int64_t>(requests.size());
  const int64_t G = m.numGroups;
  for (int64_t s = 0; s < S; ++s) {
    // The summing loop below narrows local ids to int32, so a morsel with more groups than that
    // must not reach it.
    if (m.localGroups[s] > std::numeric_limits<int32_t>::max()) {
      return Declined("broadcast transform: morsel groups");
    }
  }
  // The requested value columns cut at common chunk boundaries.
  GroupByColumnList targets;
  // From here on columns are in request order: targets[a] belongs to requests[a], and a column
  // used by two requests appears twice.
  for (const auto& r : requests) targets.push_back(values[r.target]);
  // After this, chunk p of every slice covers the same rows, so one block of local ids serves all
  // requests.
  ARROW_ASSIGN_OR_RAISE(targets,
                        internal::RechunkChunkedArraysConsistently(targets, 0, false, false));
  // Partial sums of every morsel: one record of A slots per local group.
  std::vector<PoolArray<Acc>> partials(S);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const int64_t L = m.localGroups[s];
    const int64_t offset = m.offsets[s], length = m.offsets[s + 1] - offset;
    ARROW_RETURN_NOT_OK(partials[s].Assign(L * A, Acc()));
    Acc* acc = partials[s].data();
    std::vector<std::shared_ptr<ChunkedArray>> slices;
    for (const auto& t : targets) slices.push_back(t->Slice(offset, length));
    constexpr int64_t kBlock = 2048;
    // Ids are resolved once per block and reused by each request; at 2048 entries the buffer takes
    // 8 KB of stack.
    int32_t local[kBlock];
    return VisitIds(m.local[s], [&](const auto* ids) {
      // First row of the current piece within the morsel; `ids` is indexed from the morsel's
      // start, but values from the piece's start.
      int64_t at = 0;
      const int numPieces = slices.empty() ? 0 : slices[0]->num_chunks();
      for (int p = 0; p < numPieces; ++p) {
        std::vector<ValuePiece> pieces;
        for (const auto& sl : slices) {
          const ArrayData& d = *sl->chunk(p)->data();
          const int64_t width = d.type->id() == arrow::Type::INT32 ? 4 : 8;
          pieces.push_back(ValuePiece{
              d.buffers[1]->data() + d.offset * width,
              d.null_count != 0 && d.buffers[0] ? d.buffers[0]->data() : nullptr, d.offset});
        }
        const int64_t len = slices[0]->chunk(p)->length();
        for (int64_t b = 0; b < len; b += kBlock) {
          const int64_t blen = std::min(kBlock, len - b);
          for (int64_t i = 0; i < blen; ++i) {
            local[i] = static_cast<int32_t>(LocalGroup(ids[at + b + i], L, m.dropna));
          }
          for (int64_t a = 0; a < A; ++a) {
            // acc + a together with stride A selects this request's slot in each group's record.
            Accumulate(requests[a], pieces[a], b, local, blen, acc + a, A);
          }
        }
        at += len;
      }
    });
  }));
  // The partials of each group added in morsel order (tasks own id ranges).
  PoolArray<Acc> totals;
  ARROW_RETURN_NOT_OK(totals.Assign(G * A, Acc()));
  // Each task scans all partials, so splitting pays only with many groups: with a pool of 8,
  // 100,000 groups give 6 tasks and 20,000 give one.
  const int64_t T =
      parallel ? std::max<int64_t>(1, std::min<int64_t>(internal::GetPoolCapacity(), G / 16384))
               : 1;
  const int64_t span = internal::SliceLength(G, T);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel && T > 1, T, [&](int64_t t) -> Status {
    const int64_t lo = t * span, hi = std::min(G, lo + span);
    Acc* total = totals.data();
    for (int64_t s = 0; s < S; ++s) {
      const int64_t* remap = m.remap[s];
      const int64_t L = m.localGroups[s];
      const Acc* p = partials[s].data();
      for (int64_t l = 0; l < L; ++l) {
        const int64_t g = remap[l];
        // Every group is handled by exactly one task, which visits the morsels in ascending order.
        // The order of additions for a group is therefore the same whatever T is.
        if (g < lo || g >= hi) continue;
        for (int64_t a = 0; a < A; ++a) {
          Acc& x = total[g * A + a];
          const Acc& y = p[l * A + a];
          x.count += y.count;
          x.isum += y.isum;
          AddCompensated(x, y.sum);
          // Carries over what the partial sum had lost: a partial with sum 1e16 and comp -1 adds
          // 1e16 and then 1.
          AddCompensated(x, -y.comp);
        }
      }
    }
    return Status::OK();
  }));
  // Partials can hold a record per local group in every morsel, so they are freed before the
  // results are built.
  partials.clear();
  std::vector<GroupResult> results(A);
  for (int64_t a = 0; a < A; ++a) results[a] = Finish(requests[a], totals.data() + a, G, A);
  totals.Release();
  std::vector<arrow::ArrayVector> chunks(A, arrow::ArrayVector(S));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S * A, [&](int64_t t) -> Status {
    const int64_t s = t / A, a = t % A;
    const GroupResult& gr = results[a];
    const auto type = ResultType(requests[a]);
    const int64_t length = m.offsets[s + 1] - m.offsets[s];
    // VisitIds ignores what its callback returns, so a failed allocation in BroadcastMorsel is
    // carried out through this variable.
    Status st;
    ARROW_RETURN_NOT_OK(VisitIds(m.local[s], [&](const auto* ids) {
      auto made = gr.isDouble ? BroadcastMorsel(gr.d, gr, m.remap[s], m.localGroups[s], ids, length,
                                                m.dropna, m.local[s].hasNegativeIds, type)
                              : BroadcastMorsel(gr.i, gr, m.remap[s], m.localGroups[s], ids, length,
                                                m.dropna, m.local[s].hasNegativeIds, type);
      if (made.ok()) {
        chunks[a][s] = *std::move(made);
      } else {
        st = made.status();
      }
    }));
    return st;
  }));
  return ResultColumns(requests, std::move(chunks));
}

}  // namespace zelk
