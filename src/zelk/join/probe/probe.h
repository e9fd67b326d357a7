// The probe of the native join and its slice driver (internal; included only
// by the translation units that instantiate them per key type).
//
// A slice probe walks its probe rows in order; every selected probe row with a
// non-null key is looked up once. Output rows go to the builders in runs: the
// probe row's position and the matched build row's position (or a null mark)
// are collected per output row and handed to every builder of a side at once.
#pragma once

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "zelk/join/bit_words.h"
#include "zelk/join/builders/builders.h"
#include "zelk/join/hash_map.h"
#include "zelk/join/key_filter.h"
#include "zelk/join/left_order.h"
#include "zelk/join/native.h"
#include "zelk/join/output_size.h"
#include "zelk/log.h"
#include "zelk/parallel.h"

namespace zelk {
namespace join {

// Collects output rows and hands them to the builders in runs.
class OutputRuns {
 public:
  static constexpr int64_t kRun = 1024;

  OutputRuns(BuilderSet& probe, BuilderSet& build, bool probeActive, bool buildNulls)
      : probe_(probe), build_(build), probeActive_(probeActive), buildNulls_(buildNulls) {
    probeIdx_.resize(kRun);
    buildIdx_.resize(kRun);
  }

  ::arrow::Status Emit(ChunkedIndex p, ChunkedIndex b) {
    probeIdx_[n_] = p;
    buildIdx_[n_] = b;
    if (++n_ == kRun) return Flush();
    return ::arrow::Status::OK();
  }

  ::arrow::Status Flush() {
    if (n_ == 0) return ::arrow::Status::OK();
    if (probeActive_) {
      for (auto& b : probe_) ARROW_RETURN_NOT_OK(b->AppendIndices(probeIdx_.data(), n_));
    }
    for (auto& b : build_) {
      ARROW_RETURN_NOT_OK(buildNulls_ ? b->AppendIndicesOrNull(buildIdx_.data(), n_)
                                      : b->AppendIndices(buildIdx_.data(), n_));
    }
    n_ = 0;
    return ::arrow::Status::OK();
  }

  // Ends whole-chunk mode: the probe builders are initialised and receive
  // rows 0 .. r-1 of chunk c, whose build rows were already emitted.
  ::arrow::Status StartProbeSide(int32_t c, int64_t r) {
    ARROW_RETURN_NOT_OK(Flush());
    for (auto& b : probe_) ARROW_RETURN_NOT_OK(b->Init());
    for (int64_t from = 0; from < r; from += kRun) {
      const int64_t m = std::min(kRun, r - from);
      for (int64_t i = 0; i < m; ++i)
        probeIdx_[i] = ChunkedIndex{c, static_cast<uint32_t>(from + i)};
      for (auto& b : probe_) ARROW_RETURN_NOT_OK(b->AppendIndices(probeIdx_.data(), m));
    }
    probeActive_ = true;
    return ::arrow::Status::OK();
  }

  ::arrow::Status PushProbeChunk(int c) {
    ARROW_RETURN_NOT_OK(Flush());
    for (auto& b : probe_) ARROW_RETURN_NOT_OK(b->PushChunkAsIs(c));
    return ::arrow::Status::OK();
  }

 private:
  BuilderSet& probe_;
  BuilderSet& build_;
  bool probeActive_;
  bool buildNulls_;
  int64_t n_ = 0;
  std::vector<ChunkedIndex> probeIdx_;
  std::vector<ChunkedIndex> buildIdx_;
};

template <typename S>
inline void MarkUsedRow(MultiHashMap<S>& map, const ChunkedIndex& b) {
  MarkUsed(map.usedFlagData[b.chunk] + b.row);
}

// Probe of one slice. UniqueKeys: every key of the map has one build row
// (exact-size output). MarkUsed: the map carries used flags; matched build
// rows are marked and only matches are emitted (the preserved side is the
// build side). Without MarkUsed, LEFT_OUTER also emits every selected probe
// row without a match (or with a null key) once, with nulls on the build side.
template <typename K, bool UniqueKeys, bool MarkUsed>
::arrow::Result<ProbeResult> probeSlice(const std::shared_ptr<::arrow::ChunkedArray>& probeKey,
                                        const std::shared_ptr<::arrow::ChunkedArray>& probeMask,
                                        const ChunkedArrays& probeColumns,
                                        const ChunkedArrays& buildColumns,
                                        MultiHashMap<typename KeyStore<K>::type>& map,
                                        ::arrow::acero::JoinType joinType) {
  using ::arrow::Status;
  const bool inner = joinType == ::arrow::acero::JoinType::INNER;
  const bool leftOuter = joinType == ::arrow::acero::JoinType::LEFT_OUTER;
  const int64_t rowCount = SideRows(probeKey, probeMask);
  // Probe rows without a match are emitted only by a left outer join that
  // preserves the probe side.
  const bool emitMisses = leftOuter && !MarkUsed;

  // Whole-chunk mode: the probe side passes its chunks through unchanged while
  // every probe row gives exactly one output row in order.
  bool passThrough = false;
  if (UniqueKeys && !probeMask) {
    if (emitMisses) {
      passThrough = true;
    } else if (inner || MarkUsed) {
      passThrough = probeKey->null_count() == 0;
    }
  }

  const bool probeNullable = !(inner || leftOuter);
  const bool buildNullable = !inner;
  BuilderSet probeBuilders;
  BuilderSet buildBuilders;
  ARROW_ASSIGN_OR_RAISE(probeBuilders, makeColumnBuilders<UniqueKeys>(probeColumns, rowCount,
                                                                      probeNullable, passThrough));
  ARROW_ASSIGN_OR_RAISE(
      buildBuilders, makeColumnBuilders<UniqueKeys>(buildColumns, rowCount, buildNullable, false));
  if (inner || leftOuter) {
    OutputRuns out(probeBuilders, buildBuilders, !passThrough, emitMisses);
    const ChunkedIndex nullRow{kNullChunk, 0};
    using KeyT = decltype(std::declval<KeyReader<K>>()(0));
    constexpr int64_t kBlock = 16;
    // Lookup token of the row (hash, or offset into the dense form).
    uint64_t tokens[kBlock];
    KeyT blockKeys[kBlock];
    // 0: not selected, 1: null key, 2: look up, 3: no partner (filtered).
    uint8_t state[kBlock];
    const uint64_t* const filterWords = map.filter.empty() ? nullptr : map.filter.words.data();
    const int filterShift = map.filter.shift;
    const bool filterExact = filterWords != nullptr && map.filter.exact;
    const uint64_t exactCount = map.filter.exactWords;
    const uint64_t exactBase = map.filter.base;

    // The probe over all chunks, with the map's form (dense or hashed) fixed.
    auto run = [&](auto denseTag) -> Status {
      constexpr bool kDense = decltype(denseTag)::value;
      // Prefetching pays off once the table leaves the caches: a hashed
      // map's slots (16 to 32 bytes a key, at most 0.7 full) leave the
      // second-level cache at a few ten thousand keys (10^4 keys still
      // gain nothing from it).
      const bool prefetch =
          kDense ? map.directSize > (uint64_t{1} << 17) : map.distinctKeys() > (uint64_t{1} << 14);
      for (int c = 0; c < probeKey->num_chunks(); ++c) {
        const ::arrow::ArrayData& keyData = *probeKey->chunk(c)->data();
        const int64_t length = keyData.length;
        KeyReader<K> keys(keyData);
        const uint8_t* keyValid =
            keyData.GetNullCount() != 0 ? keyData.buffers[0]->data() : nullptr;
        const ::arrow::ArrayData* maskData =
            probeMask ? probeMask->chunk(c)->data().get() : nullptr;
        const uint8_t* maskValues = maskData ? maskData->buffers[1]->data() : nullptr;
        const uint8_t* maskValid =
            maskData && maskData->GetNullCount() != 0 ? maskData->buffers[0]->data() : nullptr;

        // Rows rows[0, m) of the chunk, in order; the mask is tested row by
        // row unless the rows are its set bits.
        int64_t rows[kBlock];
        bool testMask = maskValues != nullptr;
        // The partners of probe row p, emitted in the map's row order.
        auto emitMatches = [&](const ChunkedIndex& p, const MatchList& matches) -> Status {
          if (UniqueKeys) {
            ARROW_RETURN_NOT_OK(out.Emit(p, matches.rows[0]));
            if (MarkUsed) MarkUsedRow(map, matches.rows[0]);
          } else {
            for (uint32_t k = 0; k < matches.count; ++k) {
              ARROW_RETURN_NOT_OK(out.Emit(p, matches.rows[k]));
              if (MarkUsed) MarkUsedRow(map, matches.rows[k]);
            }
          }
          return Status::OK();
        };
        auto block = [&](int64_t m) -> Status {
          // Locals, so that the row loop keeps them in registers (its byte
          // stores might alias whatever a pointer reaches).
          const KeyReader<K> rowKeys = keys;
          const uint8_t* const rowValid = keyValid;
          const int64_t keyOffset = keyData.offset;
          const uint8_t* const rowMask = testMask ? maskValues : nullptr;
          const uint8_t* const rowMaskValid = maskValid;
          const int64_t maskOffset = maskData != nullptr ? maskData->offset : 0;
          const uint64_t* const bitWords = filterWords;
          const int shift = filterShift;
          const bool ahead = prefetch;
          // The rows that may have partners (state 2), in order.
          int32_t candidates[kBlock];
          int32_t nCandidates = 0;
          for (int64_t i = 0; i < m; ++i) {
            const int64_t r = rows[i];
            uint8_t st = 2;
            if (rowMask != nullptr &&
                (!::arrow::bit_util::GetBit(rowMask, maskOffset + r) ||
                 (rowMaskValid && !::arrow::bit_util::GetBit(rowMaskValid, maskOffset + r)))) {
              st = 0;
            } else if (rowValid && !::arrow::bit_util::GetBit(rowValid, keyOffset + r)) {
              st = 1;
            } else {
              const KeyT key = rowKeys(r);
              blockKeys[i] = key;
              if constexpr (kDense) {
                tokens[i] = map.DenseToken(key);
                if (ahead) map.PrefetchDense(tokens[i]);
              } else {
                // The filter first: an integer key it turns away needs no
                // hash.
                constexpr bool kText = std::is_same<KeyT, std::string_view>::value;
                uint64_t hash = 0;
                if constexpr (kText) hash = HashKey(key);
                if (bitWords != nullptr && filterExact) {
                  if constexpr (!kText) {
                    if (!KeyFilter::HoldsExact(bitWords, exactCount, exactBase, key)) st = 3;
                  }
                } else if (bitWords != nullptr) {
                  uint64_t spread;
                  if constexpr (kText) {
                    spread = KeyFilter::Spread(hash);
                  } else {
                    spread = KeyFilter::Spread(static_cast<uint64_t>(key));
                  }
                  if (!KeyFilter::Holds(bitWords, shift, spread)) st = 3;
                }
                if (st == 2) {
                  if constexpr (!kText) hash = HashKey(key);
                  if (ahead) map.Prefetch(hash);
                }
                tokens[i] = hash;
              }
            }
            state[i] = st;
          }
          // Collected apart from the tests, so that no test waits for the
          // outcome of the one before it (the filter's loads overlap).
          for (int64_t i = 0; i < m; ++i) {
            candidates[nCandidates] = static_cast<int32_t>(i);
            nCandidates += state[i] == 2;
          }
          if (!emitMisses && !passThrough) {
            // Rows without partners give no output: only the candidates
            // are looked up.
            // The slots first, each hit's row list fetched ahead (a hashed
            // map keeps the lists apart from its slots), then the output.
            MatchList found[kBlock];
            for (int32_t j = 0; j < nCandidates; ++j) {
              const int32_t i = candidates[j];
              found[j] = kDense ? map.FindDense(tokens[i]) : map.find(blockKeys[i], tokens[i]);
              if (!kDense && ahead && found[j].count != 0) __builtin_prefetch(found[j].rows);
            }
            for (int32_t j = 0; j < nCandidates; ++j) {
              if (found[j].count != 0) {
                ARROW_RETURN_NOT_OK(emitMatches(
                    ChunkedIndex{c, static_cast<uint32_t>(rows[candidates[j]])}, found[j]));
              }
            }
            return Status::OK();
          }
          for (int64_t i = 0; i < m; ++i) {
            if (state[i] == 0) continue;
            const int64_t r = rows[i];
            const ChunkedIndex p{c, static_cast<uint32_t>(r)};
            if (state[i] == 1) {
              if (emitMisses) ARROW_RETURN_NOT_OK(out.Emit(p, nullRow));
              continue;
            }
            MatchList matches;
            if constexpr (kDense) {
              matches = map.FindDense(tokens[i]);
            } else {
              if (state[i] == 2) matches = map.find(blockKeys[i], tokens[i]);
            }
            if (matches.count == 0) {
              if (emitMisses) {
                ARROW_RETURN_NOT_OK(out.Emit(p, nullRow));
              } else if (passThrough) {
                // First miss of an inner probe: the probe side is built from here.
                ARROW_RETURN_NOT_OK(out.StartProbeSide(c, r));
                passThrough = false;
              }
              continue;
            }
            ARROW_RETURN_NOT_OK(emitMatches(p, matches));
          }
          return Status::OK();
        };
        // The rows of the word of n rows from base that the filter passes:
        // a full word of 64-bit keys is tested at once; the rows of any
        // other word all pass here and meet the filter in the block.
        auto filterWord = [&](int64_t base, int64_t n) -> uint64_t {
          if constexpr (std::is_same<K, int64_t>::value) {
            if (n == 64) {
              return filterExact
                         ? KeyFilter::HoldsExactWord(filterWords, exactCount, exactBase,
                                                     keys.values + base)
                         : KeyFilter::HoldsWord(filterWords, filterShift, keys.values + base);
            }
          }
          return n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        };
        const bool filterFirst = std::is_same<K, int64_t>::value && !kDense &&
                                 filterWords != nullptr && !emitMisses && !passThrough &&
                                 maskValid == nullptr && (filterExact || KeyFilter::WordTests());
        if (filterFirst) {
          // Only the rows the mask selects whose key is there and passes the
          // filter, found a word at a time: any other row has no partner and
          // gives no output here.
          testMask = false;
          int64_t m = 0;
          for (int64_t base = 0; base < length; base += 64) {
            const int64_t n = std::min<int64_t>(64, length - base);
            uint64_t w = filterWord(base, n);
            if (maskValues) w &= LoadBitWord(maskValues, maskData->offset + base, n);
            // (a row with a missing key has no partner either)
            if (keyValid) w &= LoadBitWord(keyValid, keyData.offset + base, n);
            while (w != 0) {
              rows[m++] = base + __builtin_ctzll(w);
              w &= w - 1;
              if (m == kBlock) {
                ARROW_RETURN_NOT_OK(block(m));
                m = 0;
              }
            }
          }
          ARROW_RETURN_NOT_OK(block(m));
        } else if (maskValues && !maskValid) {
          // Only the mask's set bits, found a word at a time: a selective
          // mask costs little more than its bits.
          ::arrow::internal::SetBitRunReader reader(maskValues, maskData->offset, length);
          testMask = false;
          int64_t m = 0;
          for (auto run = reader.NextRun(); run.length > 0; run = reader.NextRun()) {
            for (int64_t r = run.position; r < run.position + run.length; ++r) {
              rows[m++] = r;
              if (m == kBlock) {
                ARROW_RETURN_NOT_OK(block(m));
                m = 0;
              }
            }
          }
          ARROW_RETURN_NOT_OK(block(m));
        } else {
          for (int64_t r0 = 0; r0 < length; r0 += kBlock) {
            const int64_t m = std::min(kBlock, length - r0);
            for (int64_t i = 0; i < m; ++i) rows[i] = r0 + i;
            ARROW_RETURN_NOT_OK(block(m));
          }
        }
        if (passThrough) ARROW_RETURN_NOT_OK(out.PushProbeChunk(c));
      }
      return out.Flush();
    };
    if (map.dense()) {
      ARROW_RETURN_NOT_OK(run(std::true_type{}));
    } else {
      ARROW_RETURN_NOT_OK(run(std::false_type{}));
    }
  }

  ProbeResult result;
  ARROW_ASSIGN_OR_RAISE(result.leftChunks, finishBuilders(probeBuilders));
  ARROW_ASSIGN_OR_RAISE(result.rightChunks, finishBuilders(buildBuilders));
  return result;
}

// Cuts the probe side into slices (one or more per pool thread), probes them as
// pool tasks and assembles the result: merged slices, or (MarkUsed) slices
// followed by the never-matched build rows.
template <typename K, bool MarkUsed>
::arrow::Result<JoinResult> makeResult(const std::shared_ptr<::arrow::ChunkedArray>& probeKey,
                                       const std::shared_ptr<::arrow::ChunkedArray>& probeMask,
                                       const ChunkedArrays& probeColumns,
                                       const ChunkedArrays& buildColumns,
                                       MultiHashMap<typename KeyStore<K>::type>& map,
                                       ::arrow::acero::JoinType joinType, bool keysUnique) {
  ZELK_LOG(3) << "JoinZelk: makeResult\n";
  const int64_t n = probeKey->length();
  // One slice per pool thread; large probe sides get up to four per thread,
  // so that threads slowed by other work hand slices to the others, and
  // small ones one per 4096 rows (a probe of a few rows runs on the calling
  // thread).
  const int pool = internal::GetPoolCapacity();
  const int slices = static_cast<int>(
      std::min<int64_t>(pool * std::clamp<int64_t>(n / (int64_t{pool} << 18), 1, 4),
                        std::max<int64_t>(1, (n + 4095) / 4096)));
  const int64_t per = internal::SliceLength(n, slices);
  std::vector<ProbeResult> results(static_cast<size_t>(slices));
  ARROW_RETURN_NOT_OK(internal::RunTasks(slices > 1, slices, [&](int64_t i) -> ::arrow::Status {
    const int64_t offset = i * per;
    const int64_t length = std::min(per, n - offset);
    if (length <= 0 && i != 0) return ::arrow::Status::OK();
    const int64_t len = std::max<int64_t>(length, 0);
    auto key = probeKey->Slice(offset, len);
    auto mask = probeMask ? probeMask->Slice(offset, len) : nullptr;
    ChunkedArrays columns;
    columns.reserve(probeColumns.size());
    for (const auto& col : probeColumns) columns.push_back(col->Slice(offset, len));
    ::arrow::Result<ProbeResult> r =
        keysUnique
            ? probeSlice<K, true, MarkUsed>(key, mask, columns, buildColumns, map, joinType)
            : probeSlice<K, false, MarkUsed>(key, mask, columns, buildColumns, map, joinType);
    ARROW_ASSIGN_OR_RAISE(results[i], std::move(r));
    return ::arrow::Status::OK();
  }));
  if (MarkUsed) {
    return appendUnsedRows(probeColumns, buildColumns, results, map.usedFlags, map.selectedRows);
  }
  JoinResult out;
  ARROW_ASSIGN_OR_RAISE(out.leftColumns, mergeSliceResults(probeColumns.size(), slices, [&](int i) {
                          return &results[i].leftChunks;
                        }));
  ARROW_ASSIGN_OR_RAISE(out.rightColumns,
                        mergeSliceResults(buildColumns.size(), slices,
                                          [&](int i) { return &results[i].rightChunks; }));
  return out;
}

template <typename K>
::arrow::Result<JoinResult> joinZelkImpl(std::shared_ptr<::arrow::ChunkedArray> leftKey,
                                         std::shared_ptr<::arrow::ChunkedArray> rightKey,
                                         std::shared_ptr<::arrow::ChunkedArray> leftMask,
                                         std::shared_ptr<::arrow::ChunkedArray> rightMask,
                                         const ChunkedArrays& leftPayload,
                                         const ChunkedArrays& rightPayload,
                                         ::arrow::acero::JoinType joinType,
                                         const JoinOptions& options) {
  if (joinType == ::arrow::acero::JoinType::INNER && options.build_mode == JoinOptions::leftHash &&
      options.row_order == JoinOptions::LeftFirst) {
    return innerJoinInLeftOrder<K>(leftKey, rightKey, leftMask, rightMask, leftPayload,
                                   rightPayload);
  }
  if (joinType == ::arrow::acero::JoinType::LEFT_OUTER &&
      options.build_mode == JoinOptions::leftHash) {
    ARROW_ASSIGN_OR_RAISE(
        auto built, makeMultiHashMap<K>(leftKey, leftMask, true, SideRows(rightKey, rightMask)));
    ARROW_RETURN_NOT_OK(checkProbeOutputFits<K>(
        rightKey, rightMask, leftKey, leftMask, built.first, built.second, false, true,
        OutputRowBytes(leftPayload) + OutputRowBytes(rightPayload)));
    ARROW_ASSIGN_OR_RAISE(
        JoinResult probed,
        (makeResult<K, true>(rightKey, rightMask, rightPayload, leftPayload, built.first,
                             ::arrow::acero::JoinType::LEFT_OUTER, built.second)));
    built.first.clear();
    JoinResult out;
    out.leftColumns = std::move(probed.rightColumns);
    out.rightColumns = std::move(probed.leftColumns);
    return out;
  }
  ARROW_ASSIGN_OR_RAISE(
      auto built, makeMultiHashMap<K>(rightKey, rightMask, false, SideRows(leftKey, leftMask)));
  ARROW_RETURN_NOT_OK(
      checkProbeOutputFits<K>(leftKey, leftMask, rightKey, rightMask, built.first, built.second,
                              joinType != ::arrow::acero::JoinType::INNER, false,
                              OutputRowBytes(leftPayload) + OutputRowBytes(rightPayload)));
  ARROW_ASSIGN_OR_RAISE(JoinResult out,
                        (makeResult<K, false>(leftKey, leftMask, leftPayload, rightPayload,
                                              built.first, joinType, built.second)));
  built.first.clear();
  return out;
}

#define ZELK_JOIN_INSTANTIATE_DRIVER(K)                                               \
  template ::arrow::Result<JoinResult> joinZelkImpl<K>(                               \
      std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>, \
      std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>, \
      const ChunkedArrays&, const ChunkedArrays&, ::arrow::acero::JoinType, const JoinOptions&)

}  // namespace join
}  // namespace zelk
