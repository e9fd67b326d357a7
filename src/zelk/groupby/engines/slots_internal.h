// Aggregation by direct slots: the states shared by the accumulation of rows
// into per-morsel records (slots.cc, slots_add.cc) and the merge of those
// records into results (slots_merge.cc).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/util/bit_util.h>

#include "zelk/dictionary/bytes_memo.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace slots {

using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using arrow::bit_util::GetBit;

// At most this many slots, at most kMaxStates slots over all morsels and
// at most kMaxStateBytes of their records.
constexpr int64_t kMaxSlots = int64_t{1} << 18;
constexpr int64_t kMaxStates = int64_t{1} << 23;
constexpr int64_t kMaxStateBytes = int64_t{1} << 28;
// A morsel's records of more bytes than this miss the processor's cache.
constexpr int64_t kCachedRecordBytes = int64_t{1} << 20;

enum class Op { kSum, kMean, kMin, kMax, kCount, kVariance, kStddev, kMedian };

// A scratch array from the library's pool (large freed blocks are kept for
// reuse, so repeated calls do not fault fresh pages in).
template <typename T>
class Scratch {
 public:
  Status Allocate(int64_t n) {
    ARROW_ASSIGN_OR_RAISE(buffer_,
                          AllocateMutableBufferWithoutZeroPadding(
                              std::max<int64_t>(1, n) * static_cast<int64_t>(sizeof(T)), nullptr));
    return Status::OK();
  }
  T* data() { return reinterpret_cast<T*>(buffer_->mutable_data()); }
  std::shared_ptr<arrow::Buffer> buffer() const { return buffer_; }

 private:
  std::shared_ptr<arrow::ResizableBuffer> buffer_;
};

struct KeyColumn {
  std::shared_ptr<ChunkedArray> column;
  bool wide = false;  // int64 (else int32)
  int64_t min = 0;
  uint64_t width = 0;  // max - min: a value outside [min, min + width] is refused
  uint64_t slots = 1;  // values, plus one for nulls
  uint64_t stride = 1;
  bool nulls = false;
  bool checked = false;  // range from the hint: every code is checked
  // Text keys (utf8, binary): while the morsels run, a code is the value's
  // number in its morsel's own table (order of first appearance there),
  // below `cap`, and `cap` for nulls; afterwards codes of one dictionary
  // for all morsels (`dictionary`, ascending when the groups are sorted).
  bool text = false;
  int64_t cap = 0;
  std::shared_ptr<arrow::Array> dictionary;
};

struct Request {
  Op op;
  int countMode = arrow::compute::CountOptions::ONLY_VALID;
  std::shared_ptr<ChunkedArray> values;
  arrow::Type::type type;  // INT32, INT64 or DOUBLE (any type for counts)
  // Byte offsets of the request's states in a slot's record (-1: none):
  // the int32 count of values (the rows' count, shared by every request
  // over values without nulls, when `own` is false), the state (int64 sum,
  // minimum or maximum; double sum as the pair hi, lo; double mean of a
  // variance) and the squared deviations.
  int32_t offCount = -1;
  int32_t offState = -1;
  int32_t offM2 = -1;
  bool own = true;
  // Requests that accumulate what an earlier one does read its states
  // rather than add them again: `stateOf`, the request whose (hi, lo) pair
  // this double sum or mean reads (the same values: every double pair starts
  // at -0.0, and a sum's answer is its pair's value plus 0.0); `countOf`, the
  // request whose own count of valid values this one reads (the same
  // column). `tally`: this request adds to its count field.
  int stateOf = -1;
  int countOf = -1;
  bool tally = true;
  // An integer sum or extreme kept in 32 bits per morsel (records of many
  // slots are then shorter): every valid value's magnitude is at most
  // `bound`, which keeps a morsel's sums (bound times the longest morsel)
  // and the extremes within int32. A value above it fails the morsel.
  bool narrow = false;
  int64_t bound = 0;
  // Merged over the morsels, per slot: value counts and states.
  Scratch<int64_t> total;
  Scratch<int64_t> mwhole;
  Scratch<double> mreal;
  Scratch<double> mm2;
  // Medians: every slot's values, slot after slot, morsel after morsel.
  Scratch<int64_t> starts;   // S + 1
  Scratch<int64_t> cursors;  // M * S
  Scratch<uint8_t> sorted;   // the values (of the value type)
};

// Per morsel, one record of states per slot (`width` bytes), so that a row
// touches one or two cache lines whatever the number of requests.
struct Records {
  Scratch<uint8_t> data;
  int64_t width = 0;
  int64_t S = 0;
  int32_t offFirst = -1;  // int32: the slot's first row in the morsel, or -1
  int32_t offRows = -1;   // int32: the slot's rows in the morsel
  bool pairs = false;     // records hold (hi, lo) sums: 16-byte aligned
  uint8_t* Morsel(int64_t m) { return data.data() + m * S * width; }
};

template <typename T>
inline T& Field(uint8_t* morsel, int64_t width, int64_t slot, int32_t off) {
  return *reinterpret_cast<T*>(morsel + slot * width + off);
}

// Double sums and means are kept as two doubles, hi + lo: every value x is
// added by an exact two-sum (hi + x rounded, its rounding error added to
// lo), so a morsel's sum is carried almost exactly, in far less time than
// an 80-bit accumulator takes, and the morsels' pairs are added the same way
// in morsel order. The order of operations depends on the rows alone, so
// results are the same bits at every pool size.
inline void TwoSumInto(double& hi, double& lo, double x) {
  const double t = hi + x;
  const double z = t - hi;
  lo += (hi - (t - z)) + (x - z);
  hi = t;
}

// The double nearest hi + lo. A non-finite hi (an infinite or NaN value, or
// an overflow) is the answer as it is; a zero lo keeps the sign of a zero hi.
inline double TwoSumValue(double hi, double lo) {
  if (!std::isfinite(hi) || lo == 0.0) return hi;
  return hi + lo;
}

inline bool RealSum(const Request& r) {
  return (r.op == Op::kSum || r.op == Op::kMean) && r.type == arrow::Type::DOUBLE;
}

// Calls f(T*) with the value type of `type`.
template <typename F>
void WithValueType(arrow::Type::type type, F&& f) {
  DispatchByType(
      type, TypeSet<int32_t, int64_t>{}, [&](auto tag) { f(static_cast<decltype(tag)*>(nullptr)); },
      [&] { f(static_cast<double*>(nullptr)); });
}

// The validity bits of a piece (with its array offset added to `bit`), or
// null when every value is valid.
inline const uint8_t* Bits(const ArrayData& d) {
  return d.buffers[0] != nullptr && d.GetNullCount() != 0 ? d.buffers[0]->data() : nullptr;
}

// Calls f(data, at) for every chunk piece of rows [offset, offset + length),
// `at` the piece's first row counted from `offset`.
template <typename F>
inline void ForPieces(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  int64_t at = 0, start = 0;
  for (const auto& chunk : column.chunks()) {
    const int64_t n = chunk->length();
    const int64_t lo = std::max(offset, start), hi = std::min(offset + length, start + n);
    if (lo < hi) {
      f(*chunk->data(), lo - start, hi - lo, at);
      at += hi - lo;
    }
    start += n;
    if (start >= offset + length) break;
  }
}

// Result buffers of one request: values and a validity bitmap.
struct Output {
  std::shared_ptr<arrow::DataType> type;
  Scratch<uint8_t> values;
  Scratch<uint8_t> valid;
};

// Accumulation (slots_add.cc).
//
// A morsel's records: zeros, then every slot's first row unset and the
// extremes and signed-zero sums at their neutral values.
void BeginMorsel(Records& rec, std::vector<Request>& requests, int64_t m);

// Rows [offset, offset + length) of a morsel into its records `mor`,
// `codes` their slots. False when a value exceeds a narrow state's bound.
// Double sums and means go through AddRealBlocks instead (AddBlock leaves
// them).
bool AddBlock(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
              const uint32_t* codes);

// Rows [offset, offset + length) of a morsel into the (hi, lo) pairs of the
// double sums and means `reals` (requests that read another's pair left
// out), all of them in one pass over the rows where the slots are few. Few
// slots take lane pairs of their own per block of `block` rows (the
// morsel's blocks: the answers depend on where they end).
void AddRealBlocks(const std::vector<Request*>& reals, uint8_t* mor, int64_t W, int64_t S,
                   int64_t offset, int64_t length, const uint32_t* codes, int64_t block);

// The morsel's rows [offset, offset + length), `codes` their slots: the
// second pass of variances.
void EndMorsel(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
               const uint32_t* codes);

// The second pass of a median: the morsel's values to their slots' places.
void ScatterMorsel(Request& r, int64_t m, int64_t S, int64_t offset, int64_t length,
                   const uint32_t* codes);

// Merge (slots_merge.cc).
std::shared_ptr<arrow::DataType> ResultType(const Request& r);

// The morsels' states of slots [lo, hi) combined in morsel order into the
// request's merged states (one per slot), morsel after morsel over the block.
void MergeBlock(Request& r, Records& rec, int64_t M, int64_t lo, int64_t hi);

// Writes the result of slot s into `out` from the merged states; returns
// its validity.
bool Finish(Request& r, int64_t s, uint8_t* out);

// Text keys.
//
// A morsel's table of the texts of one key: the texts, and in front of it
// the codes of the one-byte texts by their byte (-1: not met yet), used
// while every text met is one byte long (`mixed` false), and a
// direct-mapped cache of the short ones (up to 7 bytes: the bytes and the
// length in one word).
struct TextTable {
  static constexpr int kCacheBits = 11;
  BytesMemo memo;
  bool mixed = false;
  std::vector<int32_t> bytes = std::vector<int32_t>(256, -1);
  std::vector<uint64_t> words = std::vector<uint64_t>(size_t{1} << kCacheBits, 0);
  std::vector<int32_t> codes = std::vector<int32_t>(size_t{1} << kCacheBits, 0);
};
//
// The codes of rows [offset, offset + length) of text key `k` in the
// morsel's table `memo`, times the key's stride, written to `out` (the
// first key) or added to it. False when a value's code reaches the cap.
bool TextCodes(const KeyColumn& k, TextTable& table, int64_t offset, int64_t length, bool first,
               uint32_t* out);

// The caps of the text keys before the morsels run. `guess`: one text key
// alone gets a fixed cap, others the distinct values of the first rows with
// room to spare (a morsel that finds more runs everything again); otherwise
// the most distinct values of any morsel. NotImplemented when the first
// rows or a morsel hold many values (the key is not one of few values).
Status TextCaps(std::vector<KeyColumn>& keys, const std::vector<int64_t>& offsets, bool guess,
                bool parallel);

// After the morsels: every text key gets one dictionary (the morsels'
// tables merged in morsel order, sorted when `sort`), and every morsel's
// records move to the slots of those codes (`rec`, `keys` and `S` replaced;
// `begin` sets a morsel's records to their neutral states). `kept`, when
// not null, holds every row's slot and is rewritten the same way.
Status GlobalTextSlots(std::vector<KeyColumn>& keys, std::vector<std::vector<TextTable>>& memos,
                       Records& rec, const std::vector<Request>& requests,
                       const std::vector<int64_t>& offsets, uint32_t* kept, bool sort,
                       bool parallel, const std::function<void(Records&, int64_t)>& begin,
                       int64_t* S);

// The key column of text key `k` from its dictionary codes.
Result<std::shared_ptr<ChunkedArray>> TextKeyColumn(const KeyColumn& k,
                                                    const std::shared_ptr<ChunkedArray>& codes);

}  // namespace slots
}  // namespace internal
}  // namespace zelk
