// Periods, intervals and categoricals of them around the join engines
// (extension_columns.h).
#include "zelk/join/extension_columns.h"

#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/categories_kept.h"
#include "zelk/concatenate.h"
#include "zelk/dictionary/categories.h"
#include "zelk/extension_values.h"
#include "zelk/join/keys.h"

namespace zelk {
namespace join {

using ::arrow::ChunkedArray;
using ::arrow::Status;

namespace {

bool IsExtensionDictionary(const ::arrow::DataType& type) {
  return type.id() == ::arrow::Type::DICTIONARY && HoldsExtensionValues(type);
}

// An unchecked cast: the caller must already know that the type is a dictionary.
const ::arrow::DictionaryType& AsDictionary(const ::arrow::DataType& type) {
  return static_cast<const ::arrow::DictionaryType&>(type);
}

// The one dictionary of a categorical column (an empty one without chunks)
// and its codes as int32.
struct Codes {
  std::shared_ptr<::arrow::Array> dictionary;
  std::shared_ptr<ChunkedArray> codes;
};

::arrow::Result<std::shared_ptr<::arrow::Array>> Int32Codes(const ::arrow::DictionaryArray& d) {
  ::arrow::compute::CastOptions options = ::arrow::compute::CastOptions::Safe(::arrow::int32());
  // The safe cast fails on a code that does not fit int32 instead of wrapping it; null codes stay
  // null.
  ARROW_ASSIGN_OR_RAISE(::arrow::Datum cast, ::arrow::compute::Cast(d.indices(), options));
  return cast.make_array();
}

::arrow::Result<Codes> CodesOf(const std::shared_ptr<ChunkedArray>& column) {
  Codes out;
  std::shared_ptr<ChunkedArray> unified = column;
  if (column->num_chunks() > 0) {
    // After this step all chunks share one dictionary, which is why the first chunk's can stand
    // for the whole column.
    ARROW_ASSIGN_OR_RAISE(unified, UnifyCategoriesInOrder(column));
    out.dictionary = static_cast<const ::arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
  } else {
    ARROW_ASSIGN_OR_RAISE(out.dictionary,
                          ::arrow::MakeArrayOfNull(AsDictionary(*column->type()).value_type(), 0));
  }
  ::arrow::ArrayVector chunks;
  for (const auto& chunk : unified->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto codes,
                          Int32Codes(static_cast<const ::arrow::DictionaryArray&>(*chunk)));
    chunks.push_back(std::move(codes));
  }
  // The type is given explicitly because a column without chunks has none to infer it from.
  ARROW_ASSIGN_OR_RAISE(out.codes, ChunkedArray::Make(std::move(chunks), ::arrow::int32()));
  return out;
}

// The right side's codes over the left side's dictionary, the right side's
// other categories appended after the left's.
::arrow::Status OntoLeft(Codes* left, Codes* right) {
  // Gives each right category its position in the left dictionary, or null if it is not there.
  // With left [a, b] and right [b, c] the positions are [1, null], the mapping becomes [1, 2] and
  // the left dictionary grows to [a, b, c], so the right code 1 turns into 2.
  ARROW_ASSIGN_OR_RAISE(::arrow::Datum found,
                        IndexIn(::arrow::Datum(right->dictionary), left->dictionary));
  const auto positions = std::static_pointer_cast<::arrow::Int32Array>(found.make_array());
  ::arrow::Int32Builder mapping;
  ::arrow::Int64Builder added;
  int32_t next = static_cast<int32_t>(left->dictionary->length());
  for (int64_t i = 0; i < positions->length(); ++i) {
    if (positions->IsValid(i)) {
      ARROW_RETURN_NOT_OK(mapping.Append(positions->Value(i)));
    } else {
      ARROW_RETURN_NOT_OK(mapping.Append(next++));
      // Remembers the right position of each new category, in the same order in which the new
      // codes are given out; the append below relies on that order.
      ARROW_RETURN_NOT_OK(added.Append(i));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto map, mapping.Finish());
  if (added.length() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto rows, added.Finish());
    // Taking and concatenating work on the storage arrays; the extension type is put back around
    // the result.
    ARROW_ASSIGN_OR_RAISE(::arrow::Datum taken,
                          ::arrow::compute::Take(ExtensionStorage(right->dictionary), rows));
    const auto& type = left->dictionary->type();
    // The left storage goes first, so existing left codes keep their meaning and need no mapping.
    ARROW_ASSIGN_OR_RAISE(auto storage, ::arrow::Concatenate({ExtensionStorage(left->dictionary),
                                                              taken.make_array()}));
    left->dictionary = type->id() == ::arrow::Type::EXTENSION
                           ? ::arrow::ExtensionType::WrapArray(type, storage)
                           : storage;
  }
  ::arrow::ArrayVector chunks;
  for (const auto& chunk : right->codes->chunks()) {
    // The old codes serve as indices into the mapping, and a null code gives a null.
    ARROW_ASSIGN_OR_RAISE(::arrow::Datum mapped, ::arrow::compute::Take(map, chunk));
    chunks.push_back(mapped.make_array());
  }
  ARROW_ASSIGN_OR_RAISE(right->codes, ChunkedArray::Make(std::move(chunks), ::arrow::int32()));
  right->dictionary = left->dictionary;
  return Status::OK();
}

// A side's columns as the engines take them; `records` says how to give
// each back.
template <typename Record>
::arrow::Status Convert(ChunkedArrays* columns, const std::vector<bool>& codesDone,
                        std::vector<Record>* records, std::vector<uint32_t>* position) {
  ChunkedArrays out;
  for (size_t i = 0; i < columns->size(); ++i) {
    const auto& column = (*columns)[i];
    Record& record = (*records)[i];
    // Records the first engine column of caller column i. For a plain, an interval and a period
    // column the positions are 0, 1 and 3, as the interval takes two places.
    position->push_back(static_cast<uint32_t>(out.size()));
    // Key columns that Take has already turned into codes pass through; their records were filled
    // there and must not be overwritten.
    if (codesDone[i]) {
      out.push_back(column);
      continue;
    }
    const auto& type = *column->type();
    if (IsExtensionDictionary(type)) {
      ARROW_ASSIGN_OR_RAISE(Codes codes, CodesOf(column));
      record.type = column->type();
      record.dictionary = codes.dictionary;
      record.changed = true;
      out.push_back(codes.codes);
    } else if (IsIntervalType(type)) {
      ARROW_ASSIGN_OR_RAISE(auto bounds, IntervalBounds(column));
      record.type = column->type();
      record.width = 2;
      record.changed = true;
      // The two bounds stay next to each other, lower first; the key positions and Restore count
      // on that.
      out.insert(out.end(), bounds.begin(), bounds.end());
    } else if (IsExtensionOverIntegers(type)) {
      ARROW_ASSIGN_OR_RAISE(auto storage, ExtensionStorage(column));
      record.type = column->type();
      record.changed = true;
      out.push_back(std::move(storage));
    } else {
      // The record keeps its defaults, width 1 and not changed, so Restore hands the column back
      // untouched.
      out.push_back(column);
    }
  }
  *columns = std::move(out);
  return Status::OK();
}

// Two columns of one chunking (the second rechunked to the first's).
::arrow::Result<std::pair<::arrow::ArrayVector, ::arrow::ArrayVector>> AlignedChunks(
    const std::shared_ptr<ChunkedArray>& a, const std::shared_ptr<ChunkedArray>& b) {
  // Chunks are paired only if every pair has the same length. Otherwise both columns are joined
  // into a single chunk each, at the cost of a copy.
  bool same = a->num_chunks() == b->num_chunks();
  for (int c = 0; same && c < a->num_chunks(); ++c) {
    same = a->chunk(c)->length() == b->chunk(c)->length();
  }
  if (same) return std::make_pair(a->chunks(), b->chunks());
  ARROW_ASSIGN_OR_RAISE(auto fa, ::arrow::Concatenate(a->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto fb, ::arrow::Concatenate(b->chunks()));
  return std::make_pair(::arrow::ArrayVector{fa}, ::arrow::ArrayVector{fb});
}

}  // namespace

::arrow::Result<ExtensionColumns> ExtensionColumns::Take(
    ChunkedArrays* left, ChunkedArrays* right, std::vector<uint32_t>* leftKeys,
    std::vector<uint32_t>* rightKeys, std::vector<uint32_t>* leftOutput,
    std::vector<uint32_t>* rightOutput, std::vector<bool>* mergeKeys, ::arrow::acero::JoinType type,
    bool nullsMatch) {
  using ::arrow::acero::JoinType;
  ExtensionColumns out;
  bool any = false;
  for (const ChunkedArrays* side : {left, right}) {
    for (const auto& column : *side) any = any || HoldsExtensionValues(*column->type());
  }
  // Leaves outputs_ empty, which makes empty() true and Restore a plain pass-through.
  if (!any) return out;
  out.left_.assign(left->size(), Column{});
  out.right_.assign(right->size(), Column{});
  // The caller's outputs, as zelk::Join gives them.
  std::vector<bool> rightMerged(right->size(), false);
  // Marks right key columns that are merged into their left partner; the default output below
  // leaves them out.
  for (size_t k = 0; k < rightKeys->size() && k < mergeKeys->size(); ++k) {
    if ((*mergeKeys)[k] && (*rightKeys)[k] < right->size()) rightMerged[(*rightKeys)[k]] = true;
  }
  const bool leftOnly = type == JoinType::LEFT_SEMI || type == JoinType::LEFT_ANTI;
  const bool rightOnly = type == JoinType::RIGHT_SEMI || type == JoinType::RIGHT_ANTI;
  auto all = [](size_t n) {
    std::vector<uint32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>(i);
    return p;
  };
  // Works out the output columns in the caller's positions, before any column is split, because
  // Restore walks the joined columns by this list.
  std::vector<uint32_t> lo = *leftOutput, ro = *rightOutput;
  // With both lists empty the output is every left column and then the right columns that are not
  // merged, without the side that a semi or anti join drops.
  if (lo.empty() && ro.empty()) {
    if (!rightOnly) lo = all(left->size());
    if (!leftOnly) {
      for (uint32_t j = 0; j < right->size(); ++j) {
        if (!rightMerged[j]) ro.push_back(j);
      }
    }
  } else if (!leftOnly && !rightOnly) {
    // If just one list is empty it means all columns of that side, merged keys included. For semi
    // and anti joins the lists are used as given.
    if (lo.empty()) lo = all(left->size());
    if (ro.empty()) ro = all(right->size());
  }
  for (uint32_t i : lo) out.outputs_.emplace_back(true, i);
  for (uint32_t j : ro) out.outputs_.emplace_back(false, j);
  // Key pairs of categoricals: one dictionary for both sides.
  std::vector<bool> leftDone(left->size(), false), rightDone(right->size(), false);
  // Codes can be compared only over one dictionary, so pairs of categoricals are handled here,
  // before Convert would code each column over its own.
  for (size_t k = 0; k < leftKeys->size() && k < rightKeys->size(); ++k) {
    const uint32_t l = (*leftKeys)[k];
    const uint32_t r = (*rightKeys)[k];
    if (l >= left->size() || r >= right->size()) return Status::Invalid("join: key out of range");
    const auto& lt = *(*left)[l]->type();
    const auto& rt = *(*right)[r]->type();
    // A column that already has its shared dictionary from an earlier pair is not coded a second
    // time.
    if (!IsExtensionDictionary(lt) || !IsExtensionDictionary(rt) || leftDone[l] || rightDone[r]) {
      continue;
    }
    if (!SameValueType(*AsDictionary(lt).value_type(), *AsDictionary(rt).value_type())) continue;
    ARROW_ASSIGN_OR_RAISE(bool same, SameCategoricalDtype((*left)[l], (*right)[r]));
    if (!same) {
      // Of other categorical dtypes: matched (and merged and ordered) by
      // their values, as pandas does.
      ARROW_ASSIGN_OR_RAISE((*left)[l], DecodeDictionary((*left)[l]));
      ARROW_ASSIGN_OR_RAISE((*right)[r], DecodeDictionary((*right)[r]));
      // The decoded columns now hold plain periods or intervals, so Convert records that type and
      // Restore returns values, not a categorical. The flag survives Convert and keeps
      // missingAsMin away from these keys.
      out.left_[l].fromCategories = out.right_[r].fromCategories = true;
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(Codes lc, CodesOf((*left)[l]));
    ARROW_ASSIGN_OR_RAISE(Codes rc, CodesOf((*right)[r]));
    ARROW_RETURN_NOT_OK(OntoLeft(&lc, &rc));
    // The records must be filled before the columns are replaced below, as they take the original
    // categorical type from them.
    out.left_[l] = Column{(*left)[l]->type(), lc.dictionary, 1, true};
    out.right_[r] = Column{(*right)[r]->type(), rc.dictionary, 1, true};
    (*left)[l] = lc.codes;
    (*right)[r] = rc.codes;
    leftDone[l] = rightDone[r] = true;
  }
  std::vector<uint32_t> leftAt, rightAt;
  // Runs after the key pairs, whose done flags it needs; from here on the sides hold engine
  // columns, and caller positions must go through leftAt and rightAt.
  ARROW_RETURN_NOT_OK(Convert(left, leftDone, &out.left_, &leftAt));
  ARROW_RETURN_NOT_OK(Convert(right, rightDone, &out.right_, &rightAt));
  if (nullsMatch) {
    // Replaces the nulls of one key column by a marker value that compares equal to itself, and
    // notes in the record that Restore has to undo it.
    auto missingAsMin = [&](ChunkedArrays* side, std::vector<Column>* records,
                            const std::vector<uint32_t>& at, uint32_t key) -> Status {
      // Categories' codes: -1 for a missing value, as pandas' codes.
      Column& record = (*records)[key];
      const bool codes = record.dictionary != nullptr;
      // Skips keys that travel unchanged, intervals with their two columns, and decoded
      // categoricals. The type is looked at only for changed records, as others have none.
      if (!record.changed || record.width != 1 || record.fromCategories ||
          (!codes && !IsExtensionOverIntegers(*record.type))) {
        return Status::OK();
      }
      std::shared_ptr<ChunkedArray>& column = (*side)[at[key]];
      // Set even if this side has no nulls, so that Restore also looks for the marker in this
      // key's output.
      record.missingAsMin = true;
      if (column->null_count() == 0) return Status::OK();
      // The fill has the type of the column, int32 for codes and int64 for ordinals.
      const ::arrow::Datum fill =
          codes ? ::arrow::Datum(int32_t{-1}) : ::arrow::Datum(std::numeric_limits<int64_t>::min());
      ARROW_ASSIGN_OR_RAISE(::arrow::Datum filled,
                            ::arrow::compute::CallFunction("coalesce", {column, fill}));
      column = filled.chunked_array();
      return Status::OK();
    };
    for (size_t k = 0; k < leftKeys->size(); ++k) {
      ARROW_RETURN_NOT_OK(missingAsMin(left, &out.left_, leftAt, (*leftKeys)[k]));
      ARROW_RETURN_NOT_OK(missingAsMin(right, &out.right_, rightAt, (*rightKeys)[k]));
    }
  }
  // Keys at their new positions; a key of intervals is two keys.
  std::vector<uint32_t> lk, rk;
  std::vector<bool> flags;
  // Rewrites each key pair as one pair per engine column. An interval key whose lower bound is at
  // position 1 becomes keys 1 and 2, and its merge flag is repeated for both.
  for (size_t k = 0; k < leftKeys->size(); ++k) {
    const int lw = out.left_[(*leftKeys)[k]].width;
    const int rw = out.right_[(*rightKeys)[k]].width;
    // Different widths mean an interval against something else, for which the bounds have no
    // partner.
    if (lw != rw) {
      return Status::TypeError("join: intervals cannot be matched with other values");
    }
    for (int b = 0; b < lw; ++b) {
      lk.push_back(leftAt[(*leftKeys)[k]] + static_cast<uint32_t>(b));
      rk.push_back(rightAt[(*rightKeys)[k]] + static_cast<uint32_t>(b));
      // An empty flag list stays empty, since it means that no flags were given.
      if (!mergeKeys->empty()) flags.push_back((*mergeKeys)[k]);
    }
  }
  *leftKeys = std::move(lk);
  *rightKeys = std::move(rk);
  *mergeKeys = std::move(flags);
  // Output lists at the new positions (every engine column of a caller's).
  auto widen = [](const std::vector<uint32_t>& list, const std::vector<uint32_t>& at,
                  const std::vector<Column>& records) {
    // With positions [0, 1, 3] and an interval in the middle, the list [1, 2] becomes [1, 2, 3].
    // An empty list stays empty, so the engines still apply their own default to it.
    std::vector<uint32_t> wide;
    for (uint32_t i : list) {
      for (int b = 0; b < records[i].width; ++b) wide.push_back(at[i] + static_cast<uint32_t>(b));
    }
    return wide;
  };
  // Both lists are checked before widen, which indexes the records without a test.
  for (uint32_t i : *leftOutput) {
    if (i >= out.left_.size()) return Status::Invalid("join: output out of range");
  }
  for (uint32_t j : *rightOutput) {
    if (j >= out.right_.size()) return Status::Invalid("join: output out of range");
  }
  *leftOutput = widen(*leftOutput, leftAt, out.left_);
  *rightOutput = widen(*rightOutput, rightAt, out.right_);
  return out;
}

::arrow::Result<ChunkedArrays> ExtensionColumns::Restore(ChunkedArrays joined) const {
  if (empty()) return joined;
  // The joined columns must match the recorded widths exactly: one interval and two plain columns
  // make 4. The check also keeps the reads through `at` within bounds.
  size_t expected = 0;
  for (const auto& [isLeft, i] : outputs_) {
    expected += static_cast<size_t>((isLeft ? left_ : right_)[i].width);
  }
  if (joined.size() != expected) {
    return Status::Invalid("join: ", joined.size(), " joined columns, expected ", expected);
  }
  ChunkedArrays out;
  size_t at = 0;
  // Gives back one caller column and moves `at` past the engine columns it used, so the calls must
  // follow the order of outputs_.
  auto restore = [&](const Column& c) -> Status {
    if (!c.changed) {
      out.push_back(joined[at++]);
      return Status::OK();
    }
    if (c.width == 2) {
      // The bounds were joined as separate columns and may be chunked differently, while a struct
      // array needs children of equal length.
      ARROW_ASSIGN_OR_RAISE(auto chunks, AlignedChunks(joined[at], joined[at + 1]));
      at += 2;
      const auto& storageType = static_cast<const ::arrow::ExtensionType&>(*c.type).storage_type();
      ::arrow::ArrayVector intervals;
      for (size_t i = 0; i < chunks.first.size(); ++i) {
        const auto& lower = chunks.first[i];
        std::shared_ptr<::arrow::Buffer> validity;
        // An interval is missing where its lower bound is null, which covers rows without a match.
        // The bitmap is copied so that it starts at bit 0, as the new struct has offset 0 while
        // the bound may be a slice.
        if (lower->null_count() > 0) {
          ARROW_ASSIGN_OR_RAISE(
              validity, ::arrow::internal::CopyBitmap(::arrow::default_memory_pool(),
                                                      lower->null_bitmap_data(), lower->offset(),
                                                      lower->length()));
        }
        ARROW_ASSIGN_OR_RAISE(auto storage, ::arrow::StructArray::Make(
                                                {lower, chunks.second[i]}, storageType->fields(),
                                                validity, lower->null_count()));
        intervals.push_back(::arrow::ExtensionType::WrapArray(c.type, storage));
      }
      ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make(std::move(intervals), c.type));
      out.push_back(std::move(column));
      return Status::OK();
    }
    const auto& column = joined[at++];
    if (c.dictionary == nullptr) {
      std::shared_ptr<ChunkedArray> storage = column;
      if (c.missingAsMin && storage->type()->id() == ::arrow::Type::INT64) {
        // The smallest ordinal is missing again (pandas' NaT).
        ARROW_ASSIGN_OR_RAISE(
            ::arrow::Datum missing,
            ::arrow::compute::CallFunction(
                "equal", {storage, ::arrow::Datum(std::numeric_limits<int64_t>::min())}));
        // Rows that are null already stay null: the comparison gives null for them, and so does a
        // null condition.
        ARROW_ASSIGN_OR_RAISE(
            ::arrow::Datum nulled,
            ::arrow::compute::IfElse(
                missing, ::arrow::Datum(::arrow::MakeNullScalar(::arrow::int64())), storage));
        storage = nulled.chunked_array();
      }
      ARROW_ASSIGN_OR_RAISE(auto wrapped, WrapExtension(c.type, storage));
      out.push_back(std::move(wrapped));
      return Status::OK();
    }
    // Codes over the dictionary, in the type's index width when it holds
    // every category.
    const auto& type = AsDictionary(*c.type);
    std::shared_ptr<::arrow::DataType> index = type.index_type();
    const int bits = ::arrow::bit_width(index->id());
    // A signed index of 8 bits holds codes 0 to 127, so 128 categories still fit and 129 switch to
    // int32. The shared dictionary of a key pair can be longer than the column's own, which is how
    // a type may outgrow its index. Unsigned indices follow the same limit.
    if (bits < 32 && c.dictionary->length() > (int64_t{1} << (bits - 1))) index = ::arrow::int32();
    auto outType = ::arrow::dictionary(index, type.value_type(), type.ordered());
    std::shared_ptr<ChunkedArray> codesColumn = column;
    // The code -1 points to no category, so it has to become null before the dictionary array is
    // built.
    if (c.missingAsMin) {
      ARROW_ASSIGN_OR_RAISE(
          ::arrow::Datum missing,
          ::arrow::compute::CallFunction("equal", {column, ::arrow::Datum(int32_t{-1})}));
      ARROW_ASSIGN_OR_RAISE(
          ::arrow::Datum nulled,
          ::arrow::compute::IfElse(
              missing, ::arrow::Datum(::arrow::MakeNullScalar(::arrow::int32())), column));
      codesColumn = nulled.chunked_array();
    }
    ::arrow::ArrayVector chunks;
    for (const auto& codes : codesColumn->chunks()) {
      // The index type was chosen to hold every category, so the narrowing loses no code; the safe
      // cast would report one that did not fit.
      ARROW_ASSIGN_OR_RAISE(
          ::arrow::Datum narrowed,
          ::arrow::compute::Cast(codes, ::arrow::compute::CastOptions::Safe(index)));
      ARROW_ASSIGN_OR_RAISE(auto chunk, ::arrow::DictionaryArray::FromArrays(
                                            outType, narrowed.make_array(), c.dictionary));
      chunks.push_back(std::move(chunk));
    }
    // Uses outType, not the recorded type, as the index may have been widened; giving it
    // explicitly also covers a result without chunks.
    ARROW_ASSIGN_OR_RAISE(auto restored, ChunkedArray::Make(std::move(chunks), outType));
    out.push_back(std::move(restored));
    return Status::OK();
  };
  for (const auto& [isLeft, i] : outputs_)
    ARROW_RETURN_NOT_OK(restore((isLeft ? left_ : right_)[i]));
  return out;
}

}  // namespace join
}  // namespace zelk
