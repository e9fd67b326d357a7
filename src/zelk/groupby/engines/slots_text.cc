// Direct slots over text keys of few values: every morsel numbers the values
// it meets in a table of its own (no per-row code column, no encoding pass
// before the aggregation), its records are indexed by those numbers, and
// once all morsels are done the tables are merged in morsel order into one
// dictionary and each morsel's records move to the dictionary's slots. The
// numbering depends on a morsel's rows alone, so the results are the same
// bits at every pool size.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>

#include "zelk/errors.h"
#include "zelk/groupby/engines/slots_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/hash_mix.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace slots {

namespace {

// One text key alone: codes of up to this many values per morsel before the
// run starts over with caps from every morsel.
constexpr int64_t kLoneCap = 2048;
// The first rows read to guess each text key's values: more than
// kFewInGuess of them, or more than kMaxValues in a morsel, and the key is
// not one of few values (other paths serve it better).
constexpr int64_t kGuessRows = int64_t{1} << 14;
constexpr int64_t kFewInGuess = 4096;
constexpr int64_t kMaxValues = int64_t{1} << 14;

int64_t PowerOfTwoAtLeast(int64_t x) {
  int64_t p = 1;
  while (p < x) p <<= 1;
  return p;
}

const uint8_t kNoBytes[8] = {0};

// The texts of a text array from its row `begin`: offsets (of type Offset:
// int32_t, or int64_t for the large text types, whose values the engine
// takes only while their bytes fit 32 bits), bytes (and their buffer's end)
// and validity bits (null when every value is valid), with Valid(i) and
// Bytes(i) of its i-th row.
template <typename Offset>
struct TextPiece {
  const Offset* o;
  const uint8_t* bytes;
  const uint8_t* end;
  const uint8_t* bits;
  int64_t bit0;

  TextPiece(const ArrayData& d, int64_t begin)
      : o(d.GetValues<Offset>(1) + begin),
        bytes(d.buffers[2] != nullptr ? d.buffers[2]->data() : kNoBytes),
        end(d.buffers[2] != nullptr ? bytes + d.buffers[2]->size() : kNoBytes),
        bits(d.buffers[0] != nullptr && d.GetNullCount() != 0 ? d.buffers[0]->data() : nullptr),
        bit0(d.offset + begin) {}
  bool Valid(int64_t i) const { return bits == nullptr || GetBit(bits, bit0 + i); }
  const uint8_t* Bytes(int64_t i) const { return bytes + o[i]; }
  int32_t Size(int64_t i) const { return static_cast<int32_t>(o[i + 1] - o[i]); }
};

// Calls f(piece) with the TextPiece of `d` from row `begin` of its offset type.
template <typename F>
void WithTextPiece(const ArrayData& d, int64_t begin, F&& f) {
  if (arrow::is_large_binary_like(d.type->id())) {
    f(TextPiece<int64_t>(d, begin));
  } else {
    f(TextPiece<int32_t>(d, begin));
  }
}

// Calls f(row, bytes, size) for every valid value of rows [offset, offset +
// length) of `column`, and g(row) for every null, rows counted from `offset`.
template <typename F, typename G>
void ForTexts(const ChunkedArray& column, int64_t offset, int64_t length, F&& f, G&& g) {
  ForPieces(column, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
    WithTextPiece(d, begin, [&](const auto& t) {
      for (int64_t i = 0; i < n; ++i) {
        if (!t.Valid(i)) {
          g(at + i);
          continue;
        }
        f(at + i, t.Bytes(i), t.Size(i), t.end);
      }
    });
  });
}

// Distinct values of text key `k` in rows [lo, hi), counted up to just past
// `most`.
int64_t DistinctIn(const KeyColumn& k, int64_t lo, int64_t hi, int64_t most) {
  BytesMemo memo;
  constexpr int64_t kStep = 4096;
  for (int64_t at = lo; at < hi && memo.size() <= most; at += kStep) {
    ForTexts(
        *k.column, at, std::min(kStep, hi - at),
        [&](int64_t, const uint8_t* p, int32_t n, const uint8_t* end) { memo.Encode(p, n, end); },
        [](int64_t) {});
  }
  return memo.size();
}

void SetCap(KeyColumn& k, int64_t cap) {
  k.cap = cap;
  k.min = 0;
  k.width = static_cast<uint64_t>(cap - 1);
  k.nulls = k.column->null_count() > 0;
  k.slots = static_cast<uint64_t>(cap) + (k.nulls ? 1 : 0);
}

}  // namespace

bool TextCodes(const KeyColumn& k, TextTable& table, int64_t offset, int64_t length, bool first,
               uint32_t* out) {
  const uint32_t stride = static_cast<uint32_t>(k.stride);
  const uint32_t nullCode = static_cast<uint32_t>(k.cap) * stride;
  const int32_t cap = static_cast<int32_t>(k.cap);
  int32_t worst = 0;
  uint64_t* const words = table.words.data();
  int32_t* const codes = table.codes.data();
  int32_t* const byteCodes = table.bytes.data();
  BytesMemo& memo = table.memo;
  // The bytes of a short text (up to 7), zero above them, and the length in
  // the top byte: never 0, and one word per short text; 0 for a text the
  // cache does not hold (longer, or too near the end of the buffer to be
  // read as a word).
  auto shortWord = [](const uint8_t* p, int32_t n, const uint8_t* end) -> uint64_t {
    if (n >= 8 || p + 8 > end) return 0;
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & ((uint64_t{1} << (8 * n)) - 1)) | (static_cast<uint64_t>(n + 1) << 56);
  };
  auto slotOf = [](uint64_t w) -> uint64_t {
    return (w * zelk::internal::kGoldenRatio64) >> (64 - TextTable::kCacheBits);
  };
  // The code of a text through the table, the cache updated.
  auto encode = [&](const uint8_t* p, int32_t n, const uint8_t* end) -> int32_t {
    const int32_t code = memo.Encode(p, n, end);
    if (n == 1) byteCodes[p[0]] = code;
    const uint64_t w = shortWord(p, n, end);
    if (w != 0) {
      words[slotOf(w)] = w;
      codes[slotOf(w)] = code;
    }
    return code;
  };
  // A code's share of the slot (a code past the cap, which makes the call
  // return false, counts as the last).
  auto share = [&](int32_t code) {
    return static_cast<uint32_t>(std::min(code, cap - 1)) * stride;
  };
  // Rows of a run that the cache missed: their codes are found after the
  // run, in row order (so values are numbered in order of first appearance,
  // as they would be row by row), and added to what the run wrote there.
  constexpr int64_t kRun = 512;
  int32_t missed[kRun];
  ForPieces(*k.column, offset, length,
            [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
              WithTextPiece(d, begin, [&](const auto& t) {
                uint32_t* const dst = out + at;
                auto rows = [&](auto withNulls) {
                  for (int64_t r0 = 0; r0 < n; r0 += kRun) {
                    const int64_t r1 = std::min(n, r0 + kRun);
                    int64_t misses = 0;
                    int32_t most = worst;
                    // Runs whose valid texts are all one byte long: the code
                    // by the byte.
                    if (!table.mixed) {
                      int32_t other = 0;
                      for (int64_t i = r0; i < r1; ++i) {
                        const bool valid = !decltype(withNulls)::value || t.Valid(i);
                        other |= valid ? t.Size(i) ^ 1 : 0;
                      }
                      table.mixed = other != 0;
                    }
                    if (!table.mixed) {
                      if constexpr (decltype(withNulls)::value) {
                        for (int64_t i = r0; i < r1; ++i) {
                          const bool valid = t.Valid(i);
                          const int32_t known = valid ? byteCodes[*t.Bytes(i)] : 0;
                          missed[misses] = static_cast<int32_t>(i - r0);
                          misses += known < 0 ? 1 : 0;
                          const int32_t code = std::max(known, 0);
                          most = std::max(most, code);
                          const uint32_t s = valid ? share(code) : nullCode;
                          dst[i] = first ? s : dst[i] + s;
                        }
                      } else {
                        // One byte a row: the run's bytes follow each other.
                        const uint8_t* run = t.Bytes(r0);
                        for (int64_t i = r0; i < r1; ++i) {
                          const int32_t known = byteCodes[run[i - r0]];
                          missed[misses] = static_cast<int32_t>(i - r0);
                          misses += known < 0 ? 1 : 0;
                          const int32_t code = std::max(known, 0);
                          most = std::max(most, code);
                          const uint32_t s = share(code);
                          dst[i] = first ? s : dst[i] + s;
                        }
                      }
                      for (int64_t j = 0; j < misses; ++j) {
                        const int64_t i = r0 + missed[j];
                        const int32_t code = encode(t.Bytes(i), 1, t.end);
                        most = std::max(most, code);
                        dst[i] += share(code);
                      }
                      worst = most;
                      continue;
                    }
                    for (int64_t i = r0; i < r1; ++i) {
                      const bool valid = !decltype(withNulls)::value || t.Valid(i);
                      const uint64_t w = valid ? shortWord(t.Bytes(i), t.Size(i), t.end) : 0;
                      const uint64_t c = slotOf(w);
                      const bool hit = w != 0 && words[c] == w;
                      const int32_t code = hit ? codes[c] : 0;
                      missed[misses] = static_cast<int32_t>(i - r0);
                      misses += valid && !hit ? 1 : 0;
                      most = std::max(most, code);
                      const uint32_t s = valid ? share(code) : nullCode;
                      dst[i] = first ? s : dst[i] + s;
                    }
                    for (int64_t j = 0; j < misses; ++j) {
                      const int64_t i = r0 + missed[j];
                      const int32_t code = encode(t.Bytes(i), t.Size(i), t.end);
                      most = std::max(most, code);
                      dst[i] += share(code);
                    }
                    worst = most;
                  }
                };
                if (t.bits != nullptr) {
                  rows(std::true_type{});
                } else {
                  rows(std::false_type{});
                }
              });
            });
  return worst < cap;
}

Status TextCaps(std::vector<KeyColumn>& keys, const std::vector<int64_t>& offsets, bool guess,
                bool parallel) {
  const int64_t n = offsets.back();
  const int64_t M = static_cast<int64_t>(offsets.size()) - 1;
  for (auto& k : keys) {
    if (!k.text) continue;
    int64_t distinct = DistinctIn(k, 0, std::min(n, kGuessRows), kFewInGuess);
    if (distinct > kFewInGuess) return Declined("slots: text key of many values");
    if (guess && keys.size() == 1) {
      SetCap(k, std::max<int64_t>(16, std::min(kLoneCap, PowerOfTwoAtLeast(n))));
      continue;
    }
    if (guess) {
      distinct = distinct + distinct / 4 + 1;
    } else {
      std::vector<int64_t> counts(static_cast<size_t>(M), 0);
      ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
        counts[m] = DistinctIn(k, offsets[m], offsets[m + 1], kMaxValues);
        return Status::OK();
      }));
      distinct = std::max<int64_t>(1, *std::max_element(counts.begin(), counts.end()));
    }
    if (distinct > kMaxValues) return Declined("slots: text key of many values");
    SetCap(k, std::max<int64_t>(guess ? 16 : 1, PowerOfTwoAtLeast(distinct)));
  }
  return Status::OK();
}

Status GlobalTextSlots(std::vector<KeyColumn>& keys, std::vector<std::vector<TextTable>>& memos,
                       Records& rec, const std::vector<Request>& requests,
                       const std::vector<int64_t>& offsets, uint32_t* kept, bool sort,
                       bool parallel, const std::function<void(Records&, int64_t)>& begin,
                       int64_t* S) {
  const int64_t M = static_cast<int64_t>(offsets.size()) - 1;
  const size_t K = keys.size();
  // Per text key and morsel: each local code's dictionary code.
  std::vector<std::vector<std::vector<int32_t>>> toGlobal(K);
  std::vector<KeyColumn> global = keys;
  for (size_t c = 0; c < K; ++c) {
    KeyColumn& g = global[c];
    if (!g.text) continue;
    BytesMemo dict;
    toGlobal[c].resize(static_cast<size_t>(M));
    for (int64_t m = 0; m < M; ++m) {
      const BytesMemo& local = memos[m][c].memo;
      auto& to = toGlobal[c][m];
      to.resize(static_cast<size_t>(local.size()));
      for (int64_t j = 0; j < local.size(); ++j) {
        int32_t len;
        const uint8_t* p = local.Value(j, &len);
        to[j] = dict.Encode(p, len, p + len);
      }
    }
    const int64_t G = dict.size();
    std::vector<int32_t> order(static_cast<size_t>(G));
    std::iota(order.begin(), order.end(), 0);
    if (sort) {
      // Byte order: the order of the texts' code points.
      std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        int32_t nx, ny;
        const uint8_t* px = dict.Value(x, &nx);
        const uint8_t* py = dict.Value(y, &ny);
        const int r = std::memcmp(px, py, static_cast<size_t>(std::min(nx, ny)));
        return r != 0 ? r < 0 : nx < ny;
      });
      std::vector<int32_t> rank(static_cast<size_t>(G));
      for (int64_t i = 0; i < G; ++i) rank[order[i]] = static_cast<int32_t>(i);
      for (auto& to : toGlobal[c]) {
        for (auto& x : to) x = rank[x];
      }
    }
    std::unique_ptr<arrow::ArrayBuilder> builder;
    ARROW_RETURN_NOT_OK(arrow::MakeBuilder(KernelMemoryPool(), g.column->type(), &builder));
    auto append_all = [&](auto& b) -> Status {
      for (int64_t i = 0; i < G; ++i) {
        int32_t len;
        const uint8_t* p = dict.Value(order[i], &len);
        ARROW_RETURN_NOT_OK(b.Append(p, len));
      }
      return b.Finish(&g.dictionary);
    };
    if (arrow::is_large_binary_like(g.column->type()->id())) {
      ARROW_RETURN_NOT_OK(append_all(static_cast<arrow::LargeBinaryBuilder&>(*builder)));
    } else {
      ARROW_RETURN_NOT_OK(append_all(static_cast<arrow::BinaryBuilder&>(*builder)));
    }
    g.min = 0;
    g.width = static_cast<uint64_t>(std::max<int64_t>(G, 1) - 1);
    g.slots = static_cast<uint64_t>(G) + (g.nulls ? 1 : 0);
    if (g.slots == 0) g.slots = 1;
  }
  long double total = 1;
  for (const auto& g : global) total *= static_cast<long double>(g.slots);
  if (total > kMaxSlots || total * M > kMaxStates) {
    return Declined("slots: text keys of too many combinations");
  }
  uint64_t stride = 1;
  for (size_t c = K; c-- > 0;) {
    global[c].stride = stride;
    stride *= global[c].slots;
  }
  const int64_t SG = (static_cast<int64_t>(stride) + 15) & ~int64_t{15};
  const int64_t W = rec.width;
  if (static_cast<long double>(M) * SG * W > kMaxStateBytes) {
    return Declined("slots: states too large");
  }
  Records out;
  out.S = SG;
  out.width = W;
  out.offFirst = rec.offFirst;
  out.offRows = rec.offRows;
  out.pairs = rec.pairs;
  ARROW_RETURN_NOT_OK(out.data.Allocate(M * SG * W));
  const int64_t SL = rec.S;
  uint64_t localStride = 1;
  for (const auto& k : keys) localStride *= k.slots;
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
    begin(out, m);
    uint8_t* dst = out.Morsel(m);
    const uint8_t* src = rec.Morsel(m);
    std::vector<uint32_t> map;
    if (kept != nullptr) map.assign(static_cast<size_t>(SL), 0);
    // Per key, every local code's share of the global slot (the codes a
    // morsel never met own no row, and no record of theirs moves).
    std::vector<std::vector<uint64_t>> place(K);
    for (size_t c = 0; c < K; ++c) {
      const KeyColumn& k = keys[c];
      place[c].resize(static_cast<size_t>(k.slots));
      for (uint64_t code = 0; code < k.slots; ++code) {
        uint64_t to = code;
        if (k.text) {
          const auto& local = toGlobal[c][m];
          to = k.nulls && code == k.slots - 1 ? global[c].slots - 1
               : code < local.size()          ? static_cast<uint64_t>(local[code])
                                              : 0;
        }
        place[c][code] = to * global[c].stride;
      }
    }
    // The local slots in order, their codes counted as digits (the last
    // key's fastest), `to` the global slot of the digits.
    std::vector<uint64_t> digit(K, 0);
    uint64_t to = 0;
    for (size_t c = 0; c < K; ++c) to += place[c][0];
    for (int64_t s = 0; s < static_cast<int64_t>(localStride); ++s) {
      if (*reinterpret_cast<const int32_t*>(src + s * W + rec.offFirst) >= 0) {
        std::memcpy(dst + to * W, src + s * W, static_cast<size_t>(W));
        if (kept != nullptr) map[s] = static_cast<uint32_t>(to);
      }
      for (size_t c = K; c-- > 0;) {
        to -= place[c][digit[c]];
        if (++digit[c] < keys[c].slots) {
          to += place[c][digit[c]];
          break;
        }
        digit[c] = 0;
        to += place[c][0];
      }
    }
    if (kept != nullptr) {
      for (int64_t i = offsets[m]; i < offsets[m + 1]; ++i) kept[i] = map[kept[i]];
    }
    return Status::OK();
  }));
  rec = std::move(out);
  keys = std::move(global);
  *S = SG;
  return Status::OK();
}

Result<std::shared_ptr<ChunkedArray>> TextKeyColumn(const KeyColumn& k,
                                                    const std::shared_ptr<ChunkedArray>& codes) {
  ARROW_ASSIGN_OR_RAISE(
      auto taken, arrow::compute::Take(arrow::Datum(k.dictionary), arrow::Datum(codes),
                                       arrow::compute::TakeOptions(false), KernelExecContext()));
  return taken.chunked_array();
}

}  // namespace slots
}  // namespace internal
}  // namespace zelk
