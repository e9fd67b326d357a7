// The join's Arrow path: a plan of Arrow's query engine with two in-memory
// sources and a hash-join node, and the handling around it (list columns,
// null-type columns, side exchange, key merge, row order).
#include <algorithm>
#include <functional>
#include <memory>

#include <arrow/acero/exec_plan.h>
#include <arrow/acero/options.h>
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/expression.h>
#include <arrow/util/thread_pool.h>

#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/dict.h"
#include "zelk/extension_values.h"
#include "zelk/join/keys.h"
#include "zelk/join/arrow_path.h"
#include "zelk/log.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelk {
namespace join {

using ::arrow::ChunkedArray;
using ::arrow::FieldRef;
using ::arrow::Status;
using ::arrow::acero::HashJoinNodeOptions;
using ::arrow::acero::JoinType;

namespace {

// Rows of one batch handed to the plan at most, so that a side held in few
// large chunks still spreads over the pool.
constexpr int64_t kMaxBatchRows = int64_t{1} << 17;

std::shared_ptr<::arrow::Schema> makeTemporalSchema(const ChunkedArrays& columns) {
  ::arrow::FieldVector fields;
  fields.reserve(columns.size());
  for (const auto& c : columns) fields.push_back(::arrow::field("", c->type(), true));
  return ::arrow::schema(std::move(fields));
}

// One exec batch per common chunk (longer chunks cut into batches of at most
// kMaxBatchRows rows); the columns share their chunk boundaries.
std::vector<::arrow::compute::ExecBatch> makeChunkBatches(const ChunkedArrays& columns) {
  std::vector<::arrow::compute::ExecBatch> batches;
  const int n = columns[0]->num_chunks();
  for (int i = 0; i < n; ++i) {
    const int64_t length = columns[0]->chunk(i)->length();
    for (int64_t off = 0; off == 0 || off < length; off += kMaxBatchRows) {
      const int64_t len = std::min(kMaxBatchRows, length - off);
      std::vector<::arrow::Datum> values;
      values.reserve(columns.size());
      for (const auto& c : columns) {
        const auto& chunk = c->chunk(i);
        values.emplace_back(len == length ? chunk : chunk->Slice(off, len));
      }
      batches.emplace_back(std::move(values), len);
    }
  }
  return batches;
}

HashJoinNodeOptions NodeOptions(JoinType type, std::vector<FieldRef> leftKeys,
                                std::vector<FieldRef> rightKeys, std::vector<FieldRef> leftOut,
                                std::vector<FieldRef> rightOut, bool disableBloomFilter) {
  return HashJoinNodeOptions(type, std::move(leftKeys), std::move(rightKeys), std::move(leftOut),
                             std::move(rightOut), ::arrow::compute::literal(true), "", "",
                             disableBloomFilter);
}

std::vector<FieldRef> toFieldRefVector(const std::vector<uint32_t>& positions) {
  std::vector<FieldRef> refs;
  refs.reserve(positions.size());
  for (uint32_t p : positions) refs.emplace_back(::arrow::FieldPath({static_cast<int>(p)}));
  return refs;
}

std::vector<FieldRef> fillFieldRefVector(size_t n) {
  std::vector<FieldRef> refs;
  refs.reserve(n);
  for (size_t i = 0; i < n; ++i) refs.emplace_back(::arrow::FieldPath({static_cast<int>(i)}));
  return refs;
}

int FirstIndex(const FieldRef& ref) { return ref.field_path()->indices()[0]; }

// `joined` (a dictionary column the node made from `input`) with every chunk
// of missing values only over `input`'s dictionary, when `input`'s chunks
// share one; other chunks are left as they are.
::arrow::Result<std::shared_ptr<ChunkedArray>> WithInputDictionary(
    const std::shared_ptr<ChunkedArray>& joined, const std::shared_ptr<ChunkedArray>& input) {
  if (joined->type()->id() != ::arrow::Type::DICTIONARY ||
      input->type()->id() != ::arrow::Type::DICTIONARY || input->num_chunks() == 0 ||
      !IsIdenticalDictionary(input)) {
    return joined;
  }
  const auto& dictionary =
      static_cast<const ::arrow::DictionaryArray&>(*input->chunk(0)).dictionary();
  if (!dictionary->type()->Equals(
          *static_cast<const ::arrow::DictionaryType&>(*joined->type()).value_type())) {
    return joined;
  }
  ::arrow::ArrayVector chunks = joined->chunks();
  bool changed = false;
  for (auto& chunk : chunks) {
    const auto& d = static_cast<const ::arrow::DictionaryArray&>(*chunk);
    if (chunk->null_count() != chunk->length() || d.dictionary() == dictionary ||
        d.dictionary()->Equals(*dictionary)) {
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(
        chunk, ::arrow::DictionaryArray::FromArrays(chunk->type(), d.indices(), dictionary));
    changed = true;
  }
  if (!changed) return joined;
  return std::make_shared<ChunkedArray>(std::move(chunks), joined->type());
}

}  // namespace

::arrow::Result<ChunkedArrays> JoinImpl(const ChunkedArrays& left, const ChunkedArrays& right,
                                        HashJoinNodeOptions options,
                                        const JoinOptions* joinOptions) {
  // Inner join: a right output column that repeats a left key column of the
  // left output is not asked of the node; the left column takes its place.
  std::vector<int> columnMap;
  if (options.join_type == JoinType::INNER) {
    const size_t nL = options.left_output.size();
    const size_t nR = options.right_output.size();
    std::vector<int> partner(nR, -1);
    bool found = false;
    for (size_t k = 0; k < options.left_keys.size(); ++k) {
      int i = -1;
      for (size_t p = 0; p < nL && i < 0; ++p) {
        if (options.left_output[p] == options.left_keys[k]) i = static_cast<int>(p);
      }
      int j = -1;
      for (size_t p = 0; p < nR && j < 0; ++p) {
        if (options.right_output[p] == options.right_keys[k]) j = static_cast<int>(p);
      }
      if (i >= 0 && j >= 0) {
        partner[j] = i;
        found = true;
      }
    }
    if (found) {
      std::vector<FieldRef> kept;
      columnMap.resize(nL + nR);
      for (size_t p = 0; p < nL; ++p) columnMap[p] = static_cast<int>(p);
      for (size_t j = 0; j < nR; ++j) {
        if (partner[j] >= 0) {
          columnMap[nL + j] = partner[j];
        } else {
          columnMap[nL + j] = static_cast<int>(nL + kept.size());
          kept.push_back(options.right_output[j]);
        }
      }
      options = NodeOptions(options.join_type, options.left_keys, options.right_keys,
                            options.left_output, std::move(kept), options.disable_bloom_filter);
    }
  }
  // Null keys match each other only on request.
  options.key_cmp.assign(options.left_keys.size(), joinOptions->null_keys_match
                                                       ? ::arrow::acero::JoinKeyCmp::IS
                                                       : ::arrow::acero::JoinKeyCmp::EQ);
  auto leftSchema = makeTemporalSchema(left);
  auto rightSchema = makeTemporalSchema(right);
  const int32_t minChunks = static_cast<int32_t>(
      static_cast<float>(::arrow::GetCpuThreadPoolCapacity()) * joinOptions->min_chunks_factor);
  ZELK_LOG(3) << "Join: min_chunks_factor=" << static_cast<double>(joinOptions->min_chunks_factor)
              << " min_chunks=" << minChunks << "\n";
  ARROW_ASSIGN_OR_RAISE(auto l,
                        internal::RechunkChunkedArraysConsistently(left, minChunks, true, true));
  ARROW_ASSIGN_OR_RAISE(auto r,
                        internal::RechunkChunkedArraysConsistently(right, minChunks, true, true));

  namespace ac = ::arrow::acero;
  ac::Declaration leftSource("exec_batch_source",
                             ac::ExecBatchSourceNodeOptions(leftSchema, makeChunkBatches(l)));
  ac::Declaration rightSource("exec_batch_source",
                              ac::ExecBatchSourceNodeOptions(rightSchema, makeChunkBatches(r)));
  ac::Declaration join("hashjoin", {std::move(leftSource), std::move(rightSource)}, options);
  // A plan run from a pool thread runs on that thread (no waiting on the pool
  // it belongs to).
  const bool useThreads = !::arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  ARROW_ASSIGN_OR_RAISE(auto table, ac::DeclarationToTable(std::move(join), useThreads));

  ChunkedArrays columns = table->columns();
  for (auto& c : columns) {
    if (c->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(c, ChunkedArray::MakeEmpty(c->type()));
    }
  }
  // The node gives the rows it makes of one side's missing values (the other
  // side's unmatched rows) a dictionary of its own, empty or not, in some
  // runs and not in others: those chunks take their input's dictionary, so
  // the categories and their order never depend on the node's batches.
  const size_t leftOut = options.left_output.size();
  for (size_t i = 0; i < columns.size() && i < leftOut + options.right_output.size(); ++i) {
    const FieldRef& ref = i < leftOut ? options.left_output[i] : options.right_output[i - leftOut];
    const ChunkedArrays& side = i < leftOut ? l : r;
    const int at = FirstIndex(ref);
    if (at < 0 || static_cast<size_t>(at) >= side.size()) continue;
    ARROW_ASSIGN_OR_RAISE(columns[i], WithInputDictionary(columns[i], side[at]));
  }
  ARROW_ASSIGN_OR_RAISE(columns, CorrectDictType(columns, true));
  if (columnMap.empty()) return columns;
  ChunkedArrays out;
  out.reserve(columnMap.size());
  for (int p : columnMap) out.push_back(columns[p]);
  return out;
}

int checkMerge(uint64_t position, const std::vector<uint32_t>& keys,
               const std::vector<bool>& mergeFlags) {
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] == position) return mergeFlags[k] ? static_cast<int>(k) : -1;
  }
  return -1;
}

namespace {

// The indices of a dictionary column whose chunks share one dictionary
// (`*dictionary`), or null.
std::shared_ptr<ChunkedArray> CategoryCodes(const std::shared_ptr<ChunkedArray>& column,
                                            std::shared_ptr<::arrow::Array>* dictionary) {
  if (column->type()->id() != ::arrow::Type::DICTIONARY || column->num_chunks() == 0 ||
      !IsIdenticalDictionary(column)) {
    return nullptr;
  }
  *dictionary = static_cast<const ::arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
  ::arrow::ArrayVector codes;
  for (const auto& chunk : column->chunks()) {
    codes.push_back(static_cast<const ::arrow::DictionaryArray&>(*chunk).indices());
  }
  return std::make_shared<ChunkedArray>(
      std::move(codes), static_cast<const ::arrow::DictionaryType&>(*column->type()).index_type());
}

// The merged key of two categorical keys, as pandas merges them: of one
// categorical dtype (SameCategoricalDtype), the left key's codes and the
// right key's put on the left's categories where the left is missing, over
// the left's categories in their order (unused ones kept); of other dtypes,
// their values (pandas merges their categories' values, and orders them so).
// Null when the keys are not two categoricals.
::arrow::Result<std::shared_ptr<ChunkedArray>> MergeCategoricalKeys(
    const std::shared_ptr<ChunkedArray>& left, const std::shared_ptr<ChunkedArray>& right) {
  if (left->type()->id() != ::arrow::Type::DICTIONARY ||
      right->type()->id() != ::arrow::Type::DICTIONARY) {
    return nullptr;
  }
  ARROW_ASSIGN_OR_RAISE(bool same, SameCategoricalDtype(left, right));
  std::shared_ptr<::arrow::Array> leftDictionary, rightDictionary;
  auto leftCodes = same ? CategoryCodes(left, &leftDictionary) : nullptr;
  auto rightCodes = same ? CategoryCodes(right, &rightDictionary) : nullptr;
  if (leftCodes == nullptr || rightCodes == nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto leftValues, DecodeDictionary(left));
    ARROW_ASSIGN_OR_RAISE(auto rightValues, DecodeDictionary(right));
    ARROW_ASSIGN_OR_RAISE(::arrow::Datum merged,
                          internal::FillNullUnsafe(leftValues, rightValues, false));
    return merged.chunked_array();
  }
  if (leftDictionary != rightDictionary && !leftDictionary->Equals(*rightDictionary)) {
    // The same categories in another order: the right codes on the left's.
    ARROW_ASSIGN_OR_RAISE(::arrow::Datum positions,
                          IndexIn(::arrow::Datum(rightDictionary), leftDictionary));
    ARROW_ASSIGN_OR_RAISE(::arrow::Datum mapped,
                          ::arrow::compute::Take(positions, ::arrow::Datum(rightCodes)));
    ARROW_ASSIGN_OR_RAISE(::arrow::Datum cast, ::arrow::compute::Cast(mapped, rightCodes->type()));
    rightCodes = cast.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(::arrow::Datum merged,
                        internal::FillNullUnsafe(leftCodes, rightCodes, false));
  ::arrow::ArrayVector chunks;
  for (const auto& codes : merged.chunked_array()->chunks()) {
    ARROW_ASSIGN_OR_RAISE(
        auto chunk, ::arrow::DictionaryArray::FromArrays(left->type(), codes, leftDictionary));
    chunks.push_back(std::move(chunk));
  }
  return std::make_shared<ChunkedArray>(std::move(chunks), left->type());
}

}  // namespace

::arrow::Result<ChunkedArrays> mergeJoinedKeys(const ChunkedArrays& columns, uint64_t nLeft,
                                               uint64_t nRight,
                                               const std::vector<uint32_t>& leftKeys,
                                               const std::vector<uint32_t>& rightKeys,
                                               const std::vector<bool>& mergeFlags) {
  if (std::none_of(mergeFlags.begin(), mergeFlags.end(), [](bool f) { return f; })) {
    return columns;
  }
  ChunkedArrays out;
  for (uint64_t i = 0; i < nLeft; ++i) {
    const int k = checkMerge(i, leftKeys, mergeFlags);
    if (k < 0) {
      out.push_back(columns[i]);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto column,
                          MergeCategoricalKeys(columns[i], columns[nLeft + rightKeys[k]]));
    if (column != nullptr) {
      out.push_back(std::move(column));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(
        ::arrow::Datum merged,
        internal::FillNullUnsafe(columns[i], columns[nLeft + rightKeys[k]], false));
    column = merged.chunked_array();
    if (column->type()->id() == ::arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, nullptr, true));
    }
    out.push_back(std::move(column));
  }
  for (uint64_t i = 0; i < nRight; ++i) {
    if (checkMerge(i, rightKeys, mergeFlags) < 0) out.push_back(columns[nLeft + i]);
  }
  return out;
}

namespace {

struct RemoveResult {
  bool removed_any = false;
  ChunkedArrays kept_columns;
  std::vector<FieldRef> kept_keys;
  std::vector<FieldRef> kept_outputs;
  std::vector<bool> removed_outputs;
};

// Takes payload columns of Arrow's null type out of a side (the hash-join
// node does not carry them); key columns stay.
RemoveResult removeAllNullColumns(const ChunkedArrays& columns, const std::vector<FieldRef>& keys,
                                  const std::vector<FieldRef>& outputs) {
  RemoveResult res;
  std::vector<int> position(columns.size(), -1);
  for (size_t i = 0; i < columns.size(); ++i) {
    bool candidate = columns[i]->type()->id() == ::arrow::Type::NA &&
                     columns[i]->null_count() == columns[i]->length();
    if (candidate) {
      for (const auto& k : keys) {
        if (FirstIndex(k) == static_cast<int>(i)) candidate = false;
      }
    }
    if (candidate) {
      res.removed_any = true;
      continue;
    }
    position[i] = static_cast<int>(res.kept_columns.size());
    res.kept_columns.push_back(columns[i]);
  }
  for (const auto& k : keys)
    res.kept_keys.emplace_back(::arrow::FieldPath({position[FirstIndex(k)]}));
  for (const auto& o : outputs) {
    const int p = position[FirstIndex(o)];
    res.removed_outputs.push_back(p < 0);
    if (p >= 0) res.kept_outputs.emplace_back(::arrow::FieldPath({p}));
  }
  return res;
}

::arrow::Result<std::shared_ptr<ChunkedArray>> makeInt64Index(
    const std::shared_ptr<ChunkedArray>& column, int64_t start) {
  ::arrow::ArrayVector arrays;
  for (const auto& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto a,
                          MakeArrayIota<int64_t>(static_cast<size_t>(chunk->length()), start));
    start += chunk->length();
    arrays.push_back(std::move(a));
  }
  return ChunkedArray::Make(std::move(arrays), ::arrow::int64());
}

// The join type seen from the other side.
JoinType Mirrored(JoinType t) {
  switch (t) {
    case JoinType::LEFT_OUTER:
      return JoinType::RIGHT_OUTER;
    case JoinType::RIGHT_OUTER:
      return JoinType::LEFT_OUTER;
    default:
      return t;
  }
}

}  // namespace

// Output positions of a request that outputs every column.
const std::vector<uint32_t> kNoOutput;

::arrow::Result<ChunkedArrays> JoinArrow(const JoinRequest& request) {
  const ChunkedArrays& left = request.left;
  const ChunkedArrays& right = request.right;
  const std::vector<uint32_t>& leftKeys = request.leftKeys;
  const std::vector<uint32_t>& rightKeys = request.rightKeys;
  const JoinType joinType = request.joinType;
  const std::vector<uint32_t>& leftOutput = request.leftOutput;
  const std::vector<uint32_t>& rightOutput = request.rightOutput;
  const JoinOptions* options = request.options;
  ChunkedArrays l = left;
  ChunkedArrays r = right;
  std::vector<bool> mergeFlags = options->merge_keys;
  if (mergeFlags.empty()) mergeFlags.assign(leftKeys.size(), false);
  const bool ordered = options->row_order != JoinOptions::AnyOrder;
  const bool byKeys = ordered && options->row_order != JoinOptions::LeftFirst &&
                      options->row_order != JoinOptions::RightFirst;
  const bool explicitLists = !leftOutput.empty() || !rightOutput.empty();
  std::vector<FieldRef> leftKeyRefs = toFieldRefVector(leftKeys);
  std::vector<FieldRef> rightKeyRefs = toFieldRefVector(rightKeys);
  std::vector<FieldRef> leftOut;
  std::vector<FieldRef> rightOut;
  if (explicitLists) {
    leftOut = toFieldRefVector(leftOutput);
    rightOut = toFieldRefVector(rightOutput);
  } else if (joinType == JoinType::LEFT_SEMI || joinType == JoinType::LEFT_ANTI) {
    leftOut = fillFieldRefVector(l.size());
  } else if (joinType == JoinType::RIGHT_SEMI || joinType == JoinType::RIGHT_ANTI) {
    rightOut = fillFieldRefVector(r.size());
  } else {
    leftOut = fillFieldRefVector(l.size());
    rightOut = fillFieldRefVector(r.size());
  }
  // A row order is restored by sorting on hidden outputs at the end of each
  // side's outputs: the key columns (key orders with output lists) and the
  // side's row numbers.
  const bool leftShown = !leftOut.empty();
  const bool rightShown = !rightOut.empty();
  size_t leftHidden = 0;
  size_t rightHidden = 0;
  if (ordered) {
    if (byKeys && explicitLists) {
      if (leftShown) {
        for (const auto& k : leftKeyRefs) leftOut.push_back(k);
        leftHidden += leftKeyRefs.size();
      }
      if (rightShown) {
        for (const auto& k : rightKeyRefs) rightOut.push_back(k);
        rightHidden += rightKeyRefs.size();
      }
    }
    if (leftShown) {
      ARROW_ASSIGN_OR_RAISE(auto li, makeInt64Index(left[leftKeys[0]], 0));
      leftOut.emplace_back(::arrow::FieldPath({static_cast<int>(l.size())}));
      l.push_back(std::move(li));
      ++leftHidden;
    }
    if (rightShown) {
      ARROW_ASSIGN_OR_RAISE(auto ri, makeInt64Index(right[rightKeys[0]], 0));
      rightOut.emplace_back(::arrow::FieldPath({static_cast<int>(r.size())}));
      r.push_back(std::move(ri));
      ++rightHidden;
    }
  }
  const size_t nLeft = l.size();
  const size_t nRight = r.size();
  ZELK_LOG(3) << "zelk::Join\n";

  const size_t nLeftOut = leftOut.size();
  std::vector<bool> removedOutputs(nLeftOut + rightOut.size(), false);
  bool removedAny = false;
  {
    RemoveResult lr = removeAllNullColumns(l, leftKeyRefs, leftOut);
    if (lr.removed_any) {
      removedAny = true;
      l = std::move(lr.kept_columns);
      leftKeyRefs = std::move(lr.kept_keys);
      leftOut = std::move(lr.kept_outputs);
      std::copy(lr.removed_outputs.begin(), lr.removed_outputs.end(), removedOutputs.begin());
    }
    RemoveResult rr = removeAllNullColumns(r, rightKeyRefs, rightOut);
    if (rr.removed_any) {
      removedAny = true;
      r = std::move(rr.kept_columns);
      rightKeyRefs = std::move(rr.kept_keys);
      rightOut = std::move(rr.kept_outputs);
      std::copy(rr.removed_outputs.begin(), rr.removed_outputs.end(),
                removedOutputs.begin() + nLeftOut);
    }
  }

  // Arrow's hash join builds on its right input: the side with fewer rows
  // goes there.
  ChunkedArrays answer;
  const bool exchange = (joinType == JoinType::INNER || joinType == JoinType::LEFT_OUTER ||
                         joinType == JoinType::RIGHT_OUTER || joinType == JoinType::FULL_OUTER) &&
                        l[0]->length() < r[0]->length();
  if (exchange) {
    const size_t m = rightOut.size();
    ARROW_ASSIGN_OR_RAISE(
        answer, JoinImpl(r, l,
                         NodeOptions(Mirrored(joinType), rightKeyRefs, leftKeyRefs, rightOut,
                                     leftOut, options->disable_bloom_filter),
                         options));
    std::rotate(answer.begin(), answer.begin() + m, answer.end());
  } else {
    ARROW_ASSIGN_OR_RAISE(answer, JoinImpl(l, r,
                                           NodeOptions(joinType, leftKeyRefs, rightKeyRefs, leftOut,
                                                       rightOut, options->disable_bloom_filter),
                                           options));
  }

  if (removedAny) {
    std::shared_ptr<ChunkedArray> nulls;
    if (answer.empty()) {
      // Every output column was of the null type: the row count is unknown to
      // no one but the join, which was asked for no column.
      return Status::NotImplemented("join: every output column is of the null type");
    }
    ARROW_ASSIGN_OR_RAISE(nulls, MakeChunkedArrayOfNull(answer[0], nullptr, false));
    ChunkedArrays full;
    size_t next = 0;
    for (bool removed : removedOutputs) full.push_back(removed ? nulls : answer[next++]);
    answer = std::move(full);
  }

  // Output lists and merge flags never come together: with merge flags both
  // sides output all their columns (row numbers included) in order.
  const size_t leftBlock = nLeftOut;
  // Key pairs of two categoricals of other dtypes merge and order by their
  // values, their missing values last (pandas factorizes them as objects).
  std::vector<bool> missingLast(leftKeys.size(), false);
  if (!explicitLists && leftShown && rightShown && answer.size() >= nLeft + nRight) {
    for (size_t k = 0; k < leftKeys.size(); ++k) {
      const auto& l = answer[leftKeys[k]];
      const auto& r = answer[nLeft + rightKeys[k]];
      if (l->type()->id() != ::arrow::Type::DICTIONARY ||
          r->type()->id() != ::arrow::Type::DICTIONARY) {
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(bool same, SameCategoricalDtype(l, r));
      missingLast[k] = !same;
    }
  }
  ARROW_ASSIGN_OR_RAISE(ChunkedArrays merged, explicitLists || !leftShown || !rightShown
                                                  ? ::arrow::Result<ChunkedArrays>(answer)
                                                  : mergeJoinedKeys(answer, nLeft, nRight, leftKeys,
                                                                    rightKeys, mergeFlags));
  if (!ordered) return merged;

  using ::arrow::compute::SortOrder;
  std::shared_ptr<ChunkedArray> leftIndex = leftShown ? merged[leftBlock - 1] : nullptr;
  std::shared_ptr<ChunkedArray> rightIndex = rightShown ? merged.back() : nullptr;
  ChunkedArrays sortKeys;
  std::vector<SortOrder> orders;
  auto addKey = [&](const std::shared_ptr<ChunkedArray>& c, SortOrder o) {
    if (!c) return;
    // Categorical keys (both sides over the same categories) sort in the
    // categories' order, as pandas sorts their codes.
    std::shared_ptr<::arrow::Array> dictionary;
    std::shared_ptr<ChunkedArray> codes = CategoryCodes(c, &dictionary);
    if (codes != nullptr && ::arrow::bit_width(codes->type()->id()) < 32) {
      // Narrow codes as int32, which the library's own sort reads.
      auto wide = ::arrow::compute::Cast(::arrow::Datum(codes), ::arrow::int32());
      if (wide.ok()) codes = wide->chunked_array();
    }
    sortKeys.push_back(codes != nullptr ? codes : c);
    orders.push_back(o);
  };
  if (options->row_order == JoinOptions::LeftFirst) {
    addKey(leftIndex, SortOrder::Ascending);
    addKey(rightIndex, SortOrder::Ascending);
  } else if (options->row_order == JoinOptions::RightFirst) {
    addKey(rightIndex, SortOrder::Ascending);
    addKey(leftIndex, SortOrder::Ascending);
  } else {
    const SortOrder keyOrder = options->row_order == JoinOptions::KeysDescending
                                   ? SortOrder::Descending
                                   : SortOrder::Ascending;
    const size_t nKeys = leftKeys.size();
    if (explicitLists) {
      if (leftShown) {
        for (size_t k = 0; k < nKeys; ++k) addKey(merged[leftBlock - 1 - nKeys + k], keyOrder);
      }
      if (rightShown) {
        for (size_t k = 0; k < nKeys; ++k) addKey(merged[merged.size() - 1 - nKeys + k], keyOrder);
      }
    } else if (leftShown && rightShown) {
      // Position of right column i among the merged columns.
      auto mergedRight = [&](uint32_t i) {
        uint64_t p = leftBlock;
        for (uint32_t j = 0; j < i; ++j) {
          if (checkMerge(j, rightKeys, mergeFlags) < 0) ++p;
        }
        return p;
      };
      // Key pair by key pair: the left key, or the right key on rows without
      // a left partner (a merged key already is that).
      for (size_t k = 0; k < nKeys; ++k) {
        std::shared_ptr<ChunkedArray> key = merged[leftKeys[k]];
        if (!mergeFlags[k]) {
          const auto& right = merged[mergedRight(rightKeys[k])];
          ARROW_ASSIGN_OR_RAISE(auto categorical, MergeCategoricalKeys(key, right));
          auto filled = categorical != nullptr
                            ? ::arrow::Result<::arrow::Datum>(::arrow::Datum(categorical))
                            : ::arrow::compute::CallFunction("coalesce", {key, right});
          if (filled.ok()) {
            key = filled->chunked_array();
          } else {
            addKey(key, keyOrder);
            key = right;
          }
        }
        const auto id = key->type()->id();
        const bool time = id == ::arrow::Type::TIMESTAMP || id == ::arrow::Type::DURATION;
        if (((time && !options->missing_times_last) || id == ::arrow::Type::DICTIONARY) &&
            key->null_count() > 0 && !missingLast[k]) {
          // Missing times, durations and categories sort before all values
          // (pandas orders NaT as the smallest integer, a missing category's
          // code -1 as the smallest code).
          auto valid = ::arrow::compute::CallFunction("is_valid", {key});
          if (valid.ok()) addKey(valid->chunked_array(), SortOrder::Ascending);
        }
        addKey(key, keyOrder);
      }
    } else if (leftShown) {
      for (uint32_t k : leftKeys) addKey(merged[k], keyOrder);
    } else if (rightShown) {
      for (uint32_t k : rightKeys) addKey(merged[leftBlock + k], keyOrder);
    }
    if (options->row_order == JoinOptions::KeysAscendingRightFirst) {
      addKey(rightIndex, SortOrder::Ascending);
      addKey(leftIndex, SortOrder::Ascending);
    } else {
      addKey(leftIndex, SortOrder::Ascending);
      addKey(rightIndex, SortOrder::Ascending);
    }
  }
  // The hidden outputs leave the result.
  merged.erase(merged.end() - static_cast<int64_t>(rightHidden), merged.end());
  merged.erase(merged.begin() + static_cast<int64_t>(leftBlock - leftHidden),
               merged.begin() + static_cast<int64_t>(leftBlock));
  return SortColumns(merged, sortKeys, orders, nullptr);
}

::arrow::Result<ChunkedArrays> WithConvertingListType(const JoinRequest& request,
                                                      const ArrowPathStep& next) {
  const ChunkedArrays& left = request.left;
  const ChunkedArrays& right = request.right;
  const std::vector<uint32_t>& leftKeys = request.leftKeys;
  const std::vector<uint32_t>& rightKeys = request.rightKeys;
  const JoinType joinType = request.joinType;
  const std::vector<uint32_t>& leftOutput = request.leftOutput;
  const std::vector<uint32_t>& rightOutput = request.rightOutput;
  const JoinOptions* options = request.options;
  auto isList = [](const std::shared_ptr<ChunkedArray>& c) {
    return c->type()->id() == ::arrow::Type::LIST || c->type()->id() == ::arrow::Type::LARGE_LIST;
  };
  auto listPositions = [&](const ChunkedArrays& side, const std::vector<uint32_t>& keys,
                           std::vector<uint32_t>* positions) -> Status {
    for (size_t i = 0; i < side.size(); ++i) {
      if (!isList(side[i])) continue;
      if (std::find(keys.begin(), keys.end(), i) != keys.end()) {
        return Status::NotImplemented("Data type ", side[i]->type()->ToString(),
                                      " is not supported in join key");
      }
      positions->push_back(static_cast<uint32_t>(i));
    }
    return Status::OK();
  };
  std::vector<uint32_t> leftLists;
  std::vector<uint32_t> rightLists;
  ARROW_RETURN_NOT_OK(listPositions(left, leftKeys, &leftLists));
  ARROW_RETURN_NOT_OK(listPositions(right, rightKeys, &rightLists));
  if (leftLists.empty() && rightLists.empty()) {
    return next(request);
  }
  if (!leftOutput.empty() || !rightOutput.empty()) {
    return Status::NotImplemented("Output option is not supported with list-type columns");
  }
  if (joinType != JoinType::INNER && joinType != JoinType::LEFT_OUTER &&
      joinType != JoinType::RIGHT_OUTER && joinType != JoinType::FULL_OUTER) {
    return Status::NotImplemented("Join type ", ::arrow::acero::ToString(joinType),
                                  " is not supported with list-type columns");
  }
  auto strip = [&](const ChunkedArrays& side, const std::vector<uint32_t>& keys, bool hasLists,
                   ChunkedArrays* stripped, std::vector<uint32_t>* remapped) -> Status {
    remapped->assign(keys.size(), 0);
    for (size_t i = 0; i < side.size(); ++i) {
      if (isList(side[i])) continue;
      for (size_t p = 0; p < keys.size(); ++p) {
        if (keys[p] == i) (*remapped)[p] = static_cast<uint32_t>(stripped->size());
      }
      stripped->push_back(side[i]);
    }
    if (hasLists) {
      ARROW_ASSIGN_OR_RAISE(auto index, MakeChunkedArrayIota((*stripped)[0], 0, true));
      stripped->push_back(std::move(index));
    }
    return Status::OK();
  };
  ChunkedArrays leftStripped;
  ChunkedArrays rightStripped;
  std::vector<uint32_t> leftRemapped;
  std::vector<uint32_t> rightRemapped;
  ARROW_RETURN_NOT_OK(strip(left, leftKeys, !leftLists.empty(), &leftStripped, &leftRemapped));
  ARROW_RETURN_NOT_OK(strip(right, rightKeys, !rightLists.empty(), &rightStripped, &rightRemapped));
  ARROW_ASSIGN_OR_RAISE(ChunkedArrays answer,
                        next({leftStripped, rightStripped, leftRemapped, rightRemapped, joinType,
                              kNoOutput, kNoOutput, options}));
  std::shared_ptr<ChunkedArray> leftIndex =
      leftLists.empty() ? nullptr : answer[leftStripped.size() - 1];
  std::shared_ptr<ChunkedArray> rightIndex = rightLists.empty() ? nullptr : answer.back();
  const std::vector<bool>& flags = options->merge_keys;
  ChunkedArrays result;
  auto rebuild = [&](const ChunkedArrays& side, bool isRight,
                     const std::shared_ptr<ChunkedArray>& index, size_t p) -> Status {
    for (size_t i = 0; i < side.size(); ++i) {
      if (isList(side[i])) {
        ARROW_ASSIGN_OR_RAISE(auto gathered,
                              internal::TakeRandom({side[i]}, index, true, false, false, false));
        result.push_back(gathered[0]);
        continue;
      }
      if (isRight) {
        bool merged = false;
        for (size_t k = 0; k < rightKeys.size(); ++k) {
          if (rightKeys[k] == i) {
            merged = k < flags.size() && flags[k];
            break;
          }
        }
        if (merged) continue;
      }
      result.push_back(answer[p++]);
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(rebuild(left, false, leftIndex, 0));
  ARROW_RETURN_NOT_OK(rebuild(right, true, rightIndex, leftStripped.size()));
  return result;
}

}  // namespace join
}  // namespace zelk
