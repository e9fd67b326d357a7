// The join entry (pandas' merge argument checks, the join type, the choice of
// strategy), the join on key columns of both sides, the cross join and the
// join kernels.
#include "vondrel/backends/zelk/join/merge.h"

#include <sstream>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/join/join_index.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/join/join_support.h"
#include "vondrel/backends/zelk/join/key_dtypes.h"
#include "vondrel/backends/zelk/support/result_conversion.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "vondrel/options/compile_flags.h"
#include "vondrel/plans/join_plan.h"
#include "zelk/errors.h"
#include "zelk/join/keys.h"
#include "zelk/join/prepared.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using arrow::acero::JoinType;
using vondrel::ColumnName;
using NameVector = std::vector<std::shared_ptr<ColumnName>>;
using OutputColumn = vondrel::JoinPlan::OutputColumn;
using KeyType = OutputColumn::KeyType;

namespace {

// Whether pandas holds the column's values as Python objects.
bool HoldsObjects(const Column& column) {
  // A column without a type counts as not holding objects, whereas one of Arrow's null type does
  // count, because pandas shows such a column as None values.
  const auto& type = column.Type();
  if (type == nullptr) return false;
  const auto id = type->id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::NA ||
         id == arrow::Type::STRUCT || id == arrow::Type::MAP || arrow::is_list_like(id);
}

// CheckHashableKeys of each pair of key columns (only of pairs of object
// columns with `object_pairs_only`).
arrow::Status CheckHashableKeyPairs(const ColumnVector& left, const ColumnVector& right,
                                    const std::vector<uint32_t>& left_keys,
                                    const std::vector<uint32_t>& right_keys,
                                    bool object_pairs_only) {
  // Stops at the shorter key list and skips a pair whose position lies outside its column vector,
  // so an unfilled position (UINT32_MAX) is passed over here; the join itself rejects it
  // separately. The first pair that is refused ends the check with its error.
  for (size_t k = 0; k < left_keys.size() && k < right_keys.size(); ++k) {
    if (left_keys[k] >= left.size() || right_keys[k] >= right.size()) continue;
    const auto& l = left[left_keys[k]];
    const auto& r = right[right_keys[k]];
    if (object_pairs_only && !(HoldsObjects(*l) && HoldsObjects(*r))) continue;
    ARROW_RETURN_NOT_OK(CheckHashableKeys({l, r}));
  }
  return arrow::Status::OK();
}

// Which joined column becomes one output column.
struct OutputPicker {
  // True when the position counts in the left column list, false for the right one. Positions stay
  // valid up to the final pick because later steps either append to the lists or replace a column
  // in place; inserting or removing a column in between would make outputs read the wrong one.
  bool fromLeft;
  uint32_t position;
};

// The inputs of the join while the plan is executed.
struct ArgumentBuilder {
  // The tables are the sources the plan's locations refer to. The four reference members below
  // belong to the caller, so the builder must not outlive those vectors.
  std::shared_ptr<ZelkTable> left;
  std::shared_ptr<ZelkTable> right;
  ColumnVector& leftColumns;
  ColumnVector& rightColumns;
  // One slot for each key pair, sized by the caller before the builder is used. A slot holds the
  // position of that key in the column list of the same side, and UINT32_MAX until Push fills it.
  std::vector<uint32_t>& leftKeyIndices;
  std::vector<uint32_t>& rightKeyIndices;

  // Turns a plan location into a column of the table, counting data and index columns separately.
  // A negative position, which the plan uses for a side that has no such column, or one past the
  // end gives an error instead of an out-of-range read.
  static arrow::Result<std::shared_ptr<Column>> Source(const ZelkTable& table,
                                                       const vondrel::ColumnLocation& loc) {
    const ColumnVector& list = loc.isDataColumn ? table.DataColumns() : table.IndexColumns();
    if (loc.pos < 0 || static_cast<size_t>(loc.pos) >= list.size()) {
      return Status::Invalid("join: the plan names column ", loc.pos, " of ", list.size());
    }
    return list[loc.pos];
  }

  // Appends the entry's source column to one side's list and returns its position there. If the
  // entry is a key, the position is also recorded as that side's key. A null pickers argument
  // means that the column takes part in the join without becoming an output through this call.
  arrow::Result<uint32_t> Push(bool toLeft, const OutputColumn& entry,
                               std::vector<OutputPicker>* pickers) {
    ColumnVector& columns = toLeft ? leftColumns : rightColumns;
    ARROW_ASSIGN_OR_RAISE(auto column,
                          Source(toLeft ? *left : *right, toLeft ? entry.leftLoc : entry.rightLoc));
    const auto position = static_cast<uint32_t>(columns.size());
    columns.push_back(std::move(column));
    if (entry.keyPos >= 0) {
      auto& keys = toLeft ? leftKeyIndices : rightKeyIndices;
      // The key lists are not grown here: their size is the number of key pairs, so a larger key
      // position means that the plan and the arguments disagree.
      if (static_cast<size_t>(entry.keyPos) >= keys.size()) {
        return Status::Invalid("join: the plan names key ", entry.keyPos, " of ", keys.size());
      }
      keys[entry.keyPos] = position;
    }
    if (pickers != nullptr) pickers->push_back({toLeft, position});
    return position;
  }
  arrow::Result<uint32_t> PushToLeft(const OutputColumn& e, std::vector<OutputPicker>* p) {
    return Push(true, e, p);
  }
  arrow::Result<uint32_t> PushToRight(const OutputColumn& e, std::vector<OutputPicker>* p) {
    return Push(false, e, p);
  }
};

const char* KeyTypeName(KeyType t) {
  switch (t) {
    case KeyType::NotKey:
      return "NotKey";
    case KeyType::FromLeft:
      return "FromLeft";
    case KeyType::FromRight:
      return "FromRight";
    case KeyType::MergeLeft:
      return "MergeLeft";
    case KeyType::MergeRight:
      return "MergeRight";
    case KeyType::MergeBoth:
      return "MergeBoth";
  }
  return "Unknown";
}

// Gives for example {2,data} or {0,index}, and {-1,-} for a side without the column, where the
// data or index flag is left out.
std::string LocationText(const vondrel::ColumnLocation& loc) {
  std::ostringstream os;
  os << "{" << loc.pos << ",";
  if (loc.pos < 0) {
    os << "-";
  } else {
    os << (loc.isDataColumn ? "data" : "index");
  }
  os << "}";
  return os.str();
}

void showPlan(const std::string& label, const std::vector<OutputColumn>& columns) {
  if (vond::log::LogMessage::getMinLogLevel() <= 3) return;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    VOND_LOG(3) << "JoinPlan: output " << label << "[" << i << "]"
                << " name=" << c.name->ToString() << " keyType=" << KeyTypeName(c.keyType)
                << " leftLoc=" << LocationText(c.leftLoc)
                << " rightLoc=" << LocationText(c.rightLoc) << " keyPos=" << c.keyPos << "\n";
  }
}

void PrintColumns(const std::string& label, const ColumnVector& columns) {
  if (vond::log::LogMessage::getMinLogLevel() <= 3) return;
  for (size_t i = 0; i < columns.size(); ++i) {
    VOND_LOG(3) << label << "[" << i << "]" << " name=" << columns[i]->Name()->ToString()
                << " type=" << columns[i]->Type()->ToString() << "\n";
  }
}

template <typename T>
std::string ListText(const std::vector<T>& values) {
  std::ostringstream os;
  os << "[";
  for (size_t i = 0; i < values.size(); ++i) os << (i ? "," : "") << values[i];
  os << "]";
  return os.str();
}

// Feeds one plan entry to the builder. With pickers given, every success appends exactly one
// picker, whatever the kind, so pickers[i] belongs to entry i of the same plan list. The final
// pick indexes both lists together and relies on this.
Status PlaceEntry(ArgumentBuilder& builder, const OutputColumn& entry,
                  std::vector<OutputPicker>* pickers, std::vector<bool>& mergeKeys) {
  // An ordinary column comes from one side; the left is tried first, and the right is used when
  // the entry has no left location.
  if (entry.keyPos < 0) {
    if (entry.leftLoc.pos >= 0) return builder.PushToLeft(entry, pickers).status();
    return builder.PushToRight(entry, pickers).status();
  }
  switch (entry.keyType) {
    // The one-sided kinds fill the key slot of a single side. The other side's slot must be filled
    // by another entry with the same key position, which the caller checks once all lists are
    // placed.
    case KeyType::FromLeft:
      return builder.PushToLeft(entry, pickers).status();
    case KeyType::FromRight:
      return builder.PushToRight(entry, pickers).status();
    case KeyType::MergeLeft:
    case KeyType::MergeBoth: {
      // Both sides are pushed without pickers, because the entry yields one output although it
      // needs two join columns. The single picker is added afterwards and points at the left one.
      ARROW_ASSIGN_OR_RAISE(uint32_t l, builder.PushToLeft(entry, nullptr));
      ARROW_RETURN_NOT_OK(builder.PushToRight(entry, nullptr).status());
      if (pickers != nullptr) pickers->push_back({true, l});
      // Marks the key as one whose output is merged from both sides, as rows of either side may
      // lack a partner. The index is in range because the pushes above have already checked the
      // key position against lists of the same size.
      if (entry.keyType == KeyType::MergeBoth) mergeKeys[entry.keyPos] = true;
      return Status::OK();
    }
    // Mirrors the case above: both columns take part in the join, but the output is read from the
    // right side, and the key is not marked as merged.
    case KeyType::MergeRight: {
      ARROW_RETURN_NOT_OK(builder.PushToLeft(entry, nullptr).status());
      ARROW_ASSIGN_OR_RAISE(uint32_t r, builder.PushToRight(entry, nullptr));
      if (pickers != nullptr) pickers->push_back({false, r});
      return Status::OK();
    }
    default:
      return Status::Invalid("join: unknown key kind in the plan");
  }
}

// Join passes only inner, left, right and outer types to this path, so the default branch stands
// for the inner join. A further Arrow join type would be planned as inner unless it gets a case
// here.
vondrel::JoinType ValueModelJoinType(JoinType type) {
  switch (type) {
    case JoinType::RIGHT_OUTER:
      return vondrel::JoinType::Right;
    case JoinType::FULL_OUTER:
      return vondrel::JoinType::Outer;
    case JoinType::LEFT_OUTER:
      return vondrel::JoinType::Left;
    default:
      return vondrel::JoinType::Inner;
  }
}

// Joins on key columns of both sides. A plan made from the metadata names the outputs; their
// sources are gathered into two column lists, keys are checked and cast, the lists are joined, and
// the outputs are picked, renamed and given pandas' key dtypes. Both key lists must have the same
// length, since the code sizes everything by left_on; Join checks that before calling.
arrow::Result<std::shared_ptr<ZelkTable>> join_lefton_righton(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, JoinType type,
    const NameVector& left_on, const NameVector& right_on, std::optional<std::string> leftSuffix,
    std::optional<std::string> rightSuffix, const JoinOptions& options) {
  PrintColumns("input left  index", left->IndexColumns());
  PrintColumns("input left   data", left->DataColumns());
  PrintColumns("input right index", right->IndexColumns());
  PrintColumns("input right  data", right->DataColumns());
  ARROW_ASSIGN_OR_RAISE(
      const vondrel::JoinPlan plan,
      ConvertToArrowResult(vondrel::MakeJoinPlan(
          MakeMetadata(left), MakeMetadata(right), ValueModelJoinType(type), left_on, right_on,
          leftSuffix, rightSuffix, options.allow_duplicate_suffixes)));
  showPlan("index", plan.indexColumns);
  showPlan(" data", plan.dataColumns);
  showPlan("  key", plan.keyColumns);

  const size_t n = left_on.size();
  ColumnVector leftColumns, rightColumns;
  // UINT32_MAX marks a key that no plan entry has placed yet.
  std::vector<uint32_t> leftKeyIndices(n, UINT32_MAX), rightKeyIndices(n, UINT32_MAX);
  std::vector<bool> mergeKeys(n, false);
  ArgumentBuilder builder{left, right, leftColumns, rightColumns, leftKeyIndices, rightKeyIndices};
  std::vector<OutputPicker> dataPickers, indexPickers;
  // Example: for outputs key (MergeBoth), a (left) and b (right), the left list becomes key, a and
  // the right list key, b. The pickers are left 0, left 1, right 1, and both key indices are 0.
  // Data, index and key entries share the two lists, so positions run on from one loop to the
  // next.
  for (const auto& e : plan.dataColumns) {
    ARROW_RETURN_NOT_OK(PlaceEntry(builder, e, &dataPickers, mergeKeys));
  }
  for (const auto& e : plan.indexColumns) {
    ARROW_RETURN_NOT_OK(PlaceEntry(builder, e, &indexPickers, mergeKeys));
  }
  // These keys are needed for matching but are not outputs, hence no pickers.
  for (const auto& e : plan.keyColumns) {
    ARROW_RETURN_NOT_OK(PlaceEntry(builder, e, nullptr, mergeKeys));
  }
  // A key must have a column on both sides before anything below indexes the lists with these
  // positions.
  for (size_t k = 0; k < n; ++k) {
    if (leftKeyIndices[k] == UINT32_MAX || rightKeyIndices[k] == UINT32_MAX) {
      return Status::Invalid("join: key ", left_on[k]->ToString(), " has no column");
    }
  }
  // Finds the first entry for a key, searching data, then index, then key-only entries. A key that
  // comes out as two columns has two entries, and the first one decides its kind and whether the
  // left key is cast.
  auto entryOf = [&](size_t k) -> const OutputColumn* {
    for (const auto* list : {&plan.dataColumns, &plan.indexColumns, &plan.keyColumns}) {
      for (const auto& e : *list) {
        if (e.keyPos == static_cast<int32_t>(k)) return &e;
      }
    }
    return nullptr;
  };
  auto kindOf = [&](size_t k) {
    const OutputColumn* e = entryOf(k);
    return e != nullptr ? e->keyType : KeyType::NotKey;
  };
  // This runs before the check of the key kinds, so a pair of object columns holding lists is
  // refused as unhashable first. Other pairs wait for the second call below, so that a mismatch of
  // key kinds is reported before it.
  ARROW_RETURN_NOT_OK(CheckHashableKeyPairs(leftColumns, rightColumns, leftKeyIndices,
                                            rightKeyIndices, /*object_pairs_only=*/true));
  // pandas' key rule (key_dtypes.h): its refusals of the pairs, then the
  // dtype of every key that comes out.
  ColumnVector keyLeft(n), keyRight(n);
  // The dtypes are worked out from the columns as they came in, before the common-type cast
  // replaces or supplements them. The originals are kept in keyLeft and keyRight because the step
  // after the join needs them again.
  std::vector<internal::KeyDtype> leftDtype(n);
  bool needPartners = false;
  for (size_t k = 0; k < n; ++k) {
    keyLeft[k] = leftColumns[leftKeyIndices[k]];
    keyRight[k] = rightColumns[rightKeyIndices[k]];
    const OutputColumn* entry = entryOf(k);
    // pandas casts a left key that is a column of its frame (the right key
    // of a shared name is dropped before, one of another name is not cast),
    // and compares no key with a side of no rows.
    const bool compared = (keyLeft[k]->Length() == 0) == (keyRight[k]->Length() == 0);
    // With 0 and 5 rows the lengths test compares true with false, so the pair is not checked and
    // the left key is not cast. With 5 and 3 rows, and also with 0 and 0, both sides agree and the
    // pair is checked.
    const bool castLeft = compared && entry != nullptr && entry->leftLoc.isDataColumn;
    if (compared) {
      ARROW_RETURN_NOT_OK(
          internal::CheckMergeKeyPair(*keyLeft[k], *keyRight[k], *left_on[k], castLeft, false));
    }
    ARROW_ASSIGN_OR_RAISE(leftDtype[k],
                          internal::MergedKeyDtype(keyLeft[k], *keyRight[k], castLeft));
    const KeyType kind = kindOf(k);
    if (kind == KeyType::MergeRight || kind == KeyType::MergeBoth) {
      // Before the join it is unknown how many result rows will have a left partner. Both cases
      // that differ from full matching are tried, and if either would give a dtype other than the
      // left key's, the partners must be counted. Otherwise the extra column is spared.
      for (auto partners : {internal::LeftPartners::kSome, internal::LeftPartners::kNone}) {
        ARROW_ASSIGN_OR_RAISE(auto shared,
                              internal::SharedKeyDtype(leftDtype[k], keyRight[k], partners));
        needPartners = needPartners || !internal::SameKeyDtype(shared, leftDtype[k]);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(
      std::vector<internal::KeyColumnPair> cast,
      internal::prepareKeyColumns(leftColumns, rightColumns, leftKeyIndices, rightKeyIndices,
                                  zelk::JoinKeyRules{}, &left_on));
  // Keys of lists or dicts: refused as pandas hashes them, after its check
  // of the key kinds unless both sides are object columns to pandas.
  ARROW_RETURN_NOT_OK(CheckHashableKeyPairs(leftColumns, rightColumns, leftKeyIndices,
                                            rightKeyIndices, /*object_pairs_only=*/false));
  for (size_t k = 0; k < n; ++k) {
    // A pair that needs no common type keeps its columns and key positions as they are.
    if (!cast[k].cast) continue;
    std::shared_ptr<Column>& L = leftColumns[leftKeyIndices[k]];
    std::shared_ptr<Column>& R = rightColumns[rightKeyIndices[k]];
    const std::shared_ptr<Column>& Lc = cast[k].left;
    const std::shared_ptr<Column>& Rc = cast[k].right;
    // An outer join's merged key has the common type; so has a right join's
    // numeric key, as in pandas (a right join of int64 and float64 keys gives
    // float64).
    const KeyType kind = kindOf(k);
    const bool numeric = zelk::IsNumericLike(*L->Type(), false, false) &&
                         zelk::IsNumericLike(*R->Type(), false, false);
    // Keys without a type on both sides are matched as text and stay
    // untyped (object None) in the result.
    const bool untyped = IsNullTypedColumn(*L) && IsNullTypedColumn(*R);
    // Replacing in place changes the output too, since its picker points at this position: int64
    // against float64 keys of an outer merge come out of the join in the common type. Both sides
    // are replaced so that the merged values have one type.
    if (!untyped && (kind == KeyType::MergeBoth || (kind == KeyType::MergeRight && numeric))) {
      L = Lc;
      R = Rc;
    } else {
      // The cast column is used for matching only, and the output keeps the original. Example:
      // with three left columns and the key at 0, the cast key goes to position 3 and the key
      // index becomes 3, while the picker still says 0. A side whose cast returned the same column
      // is not duplicated.
      if (Lc != L) {
        leftColumns.push_back(Lc);
        leftKeyIndices[k] = static_cast<uint32_t>(leftColumns.size() - 1);
      }
      if (Rc != R) {
        rightColumns.push_back(Rc);
        rightKeyIndices[k] = static_cast<uint32_t>(rightColumns.size() - 1);
      }
    }
  }
  PrintColumns(">>  left", leftColumns);
  PrintColumns(">> right", rightColumns);
  VOND_LOG(3) << "executePlan" << " leftColumns.size=" << leftColumns.size()
              << " rightColumns.size=" << rightColumns.size()
              << " leftKeyIndices=" << ListText(leftKeyIndices)
              << " rightKeyIndices=" << ListText(rightKeyIndices) << " joinOptions.merge_keys="
              << ListText(std::vector<int>(mergeKeys.begin(), mergeKeys.end())) << "\n";
  // Whether the rows of a right or outer merge have left partners, when the
  // keys' dtype depends on it: the left rows' numbers travel along.
  int64_t partnersAt = -1;
  // The row numbers are appended last, so the positions recorded in pickers and key indices do not
  // move. In the result they are null exactly where a row has no left partner, which is what gets
  // counted after the join.
  if (needPartners && !leftColumns.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto numbers, internal::RowNumbersLike(*leftColumns[0]));
    partnersAt = static_cast<int64_t>(leftColumns.size());
    leftColumns.push_back(std::move(numbers));
  }
  // The joined columns that become outputs; the others need not be gathered.
  std::vector<bool> needed(leftColumns.size() + rightColumns.size(), false);
  // The flags cover the left list first, then the right: with 4 left columns, right position 1 is
  // flag 5. The vector is therefore sized after the last append. The row numbers have no picker
  // and must be flagged by hand, or they could not be counted later.
  if (partnersAt >= 0) needed[static_cast<size_t>(partnersAt)] = true;
  for (const auto* pickers : {&dataPickers, &indexPickers}) {
    for (const auto& p : *pickers) {
      needed[p.fromLeft ? p.position : leftColumns.size() + p.position] = true;
    }
  }
  VOND_LOG(3) << "joinColumns\n";
  // The joined columns are read back from the same two vectors at the same positions. The merge
  // flags are moved into the call and must not be used after it.
  ARROW_RETURN_NOT_OK(internal::joinColumns(
      leftColumns, rightColumns, leftMask, rightMask, leftKeyIndices, rightKeyIndices, type,
      zelk::RowOrderKeeping(type, false), std::move(mergeKeys), false, &needed));
  VOND_LOG(3) << "joinColumns: done\n";
  // Collects the outputs in plan order, which may alternate between the sides, and gives each its
  // planned name. It needs one picker for each entry, as PlaceEntry provides.
  auto pick = [&](const std::vector<OutputColumn>& entries,
                  const std::vector<OutputPicker>& pickers) -> arrow::Result<ColumnVector> {
    ColumnVector out;
    for (size_t i = 0; i < entries.size(); ++i) {
      const OutputPicker& p = pickers[i];
      const ColumnVector& from = p.fromLeft ? leftColumns : rightColumns;
      if (p.position >= from.size()) return Status::Invalid("join: output position out of range");
      out.push_back(from[p.position]->Rename(entries[i].name));
    }
    return out;
  };
  ARROW_ASSIGN_OR_RAISE(auto data, pick(plan.dataColumns, dataPickers));
  ARROW_ASSIGN_OR_RAISE(auto index, pick(plan.indexColumns, indexPickers));
  // Without the row numbers the dtype does not depend on missing partners, so kAll serves as the
  // default. With them, 5 result rows with 2 nulls give kSome and 5 nulls give kNone; no nulls, as
  // in an empty result, leave kAll.
  internal::LeftPartners partners = internal::LeftPartners::kAll;
  if (partnersAt >= 0) {
    const auto& numbers = leftColumns[static_cast<size_t>(partnersAt)];
    const int64_t missing = numbers->NullCount();
    if (missing > 0) {
      partners = missing == numbers->Length() ? internal::LeftPartners::kNone
                                              : internal::LeftPartners::kSome;
    }
  }
  // Every key in pandas' dtype.
  auto keyDtypes = [&](const std::vector<OutputColumn>& entries, ColumnVector& out) -> Status {
    for (size_t i = 0; i < entries.size(); ++i) {
      const OutputColumn& e = entries[i];
      if (e.keyPos < 0 || static_cast<size_t>(e.keyPos) >= n) continue;
      const size_t k = static_cast<size_t>(e.keyPos);
      // Two untyped keys keep what the join produced, as no dtype is to be forced on them.
      if (IsNullTypedColumn(*keyLeft[k]) && IsNullTypedColumn(*keyRight[k])) continue;
      internal::KeyDtype dtype;
      switch (e.keyType) {
        // The right key is output as its own column here, so the rule is applied with the sides
        // exchanged and without the cast reserved for left keys.
        case KeyType::FromRight: {
          ARROW_ASSIGN_OR_RAISE(dtype, internal::MergedKeyDtype(keyRight[k], *keyLeft[k], false));
          break;
        }
        case KeyType::MergeRight:
        // A shared key may hold values of the right side, so its dtype depends on both keys and on
        // the partners found in the actual result.
        case KeyType::MergeBoth: {
          ARROW_ASSIGN_OR_RAISE(dtype,
                                internal::SharedKeyDtype(leftDtype[k], keyRight[k], partners));
          break;
        }
        // Outputs taken from the left side keep the dtype settled before the join.
        default:
          dtype = leftDtype[k];
      }
      ARROW_ASSIGN_OR_RAISE(out[i], internal::WithKeyDtype(out[i], dtype));
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(keyDtypes(plan.dataColumns, data));
  ARROW_RETURN_NOT_OK(keyDtypes(plan.indexColumns, index));
  // The data columns are already in final order with suffixed names from the plan, so they all go
  // in as one group and the second group stays empty.
  return internal::makeJoinTable(index, data, {}, options, plan.column_index_names);
}

// pandas' cross merge: every left row with every right row, left-major.
arrow::Result<std::shared_ptr<ZelkTable>> CrossJoin(const std::shared_ptr<ZelkTable>& left,
                                                    const std::shared_ptr<ZelkTable>& right,
                                                    std::optional<std::string> leftSuffix,
                                                    std::optional<std::string> rightSuffix,
                                                    const JoinOptions& options) {
  const int64_t nl = left->NumRows();
  const int64_t nr = right->NumRows();
  // Dividing tests for overflow without causing it, and the zero test keeps the division valid.
  // With 2^62 left rows and 2 right rows the limit is 2^62 - 1, so the merge is refused before the
  // product is formed.
  if (nr != 0 && nl > std::numeric_limits<int64_t>::max() / nr) {
    return zelk::ValueError("cross merge result is too large");
  }
  const int64_t rows = nl * nr;
  arrow::Int64Builder li, ri;
  // Both builders get room for all rows up front, which the unchecked appends below depend on: the
  // loops append exactly nl * nr values to each.
  ARROW_RETURN_NOT_OK(li.Resize(rows));
  ARROW_RETURN_NOT_OK(ri.Resize(rows));
  // For 2 left and 3 right rows the left positions are 0,0,0,1,1,1 and the right ones 0,1,2,0,1,2.
  // Row i of the result pairs entry i of both lists.
  for (int64_t i = 0; i < nl; ++i) {
    for (int64_t j = 0; j < nr; ++j) {
      li.UnsafeAppend(i);
      ri.UnsafeAppend(j);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto leftIdx, li.Finish());
  ARROW_ASSIGN_OR_RAISE(auto rightIdx, ri.Finish());
  // Repeats each column's rows by the given positions, keeping the column's name and its pandas
  // kind. Only data columns are passed in, so the input indexes do not reach the result.
  auto take = [](const ColumnVector& columns,
                 const std::shared_ptr<arrow::Array>& idx) -> arrow::Result<ColumnVector> {
    ColumnVector out;
    for (const auto& c : columns) {
      ARROW_ASSIGN_OR_RAISE(auto array, c->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto taken, arrow::compute::Take(array, idx));
      out.push_back(
          ChunkedArrayColumn::Make(c->Name(), taken.chunked_array(), c->KeepsPandasKind()));
    }
    return out;
  };
  ARROW_ASSIGN_OR_RAISE(auto leftData, take(left->DataColumns(), leftIdx));
  ARROW_ASSIGN_OR_RAISE(auto rightData, take(right->DataColumns(), rightIdx));
  // Suffixes are settled while the two sides are still separate, since clashes between them can no
  // longer be told apart by side after the concatenation.
  ARROW_RETURN_NOT_OK(internal::addSuffix(leftData, rightData, leftSuffix, rightSuffix, options));
  ARROW_ASSIGN_OR_RAISE(auto names, ConvertToArrowResult(vondrel::JoinColumnIndexNames(
                                        left->ColumnIndexNames(), right->ColumnIndexNames())));
  ColumnVector data = ConcatColumnVectors(leftData, rightData);
  // The row count is handed over explicitly, so it does not have to be read off the columns, of
  // which there may be none.
  return ZelkTable::Make(data, names, false, rows);
}

}  // namespace

// Checks the arguments in pandas' order and picks the strategy: cross, index against index, index
// against columns, or columns against columns. The key lists are taken by value because they are
// filled in below from `on` or from the common columns.
arrow::Result<std::shared_ptr<ZelkTable>> Join(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, const std::string& how,
    NameVector on, NameVector left_on, NameVector right_on, std::optional<std::string> leftSuffix,
    std::optional<std::string> rightSuffix, bool left_index, bool right_index,
    const JoinOptions& options) {
  if (left == nullptr || right == nullptr) return Status::Invalid("join: no table");
  VOND_LOG(3) << "join: on=[" << vondrel::ToString(on) << "],leftOn=[" << vondrel::ToString(left_on)
              << "],rightOn=[" << vondrel::ToString(right_on)
              << "],leftIndex=" << (left_index ? 1 : 0) << ",rightIndex=" << (right_index ? 1 : 0)
              << ",how=" << how << ",leftSuffix=" << (leftSuffix ? *leftSuffix : "None")
              << ",rightSuffix=" << (rightSuffix ? *rightSuffix : "None")
              << ",leftMask=" << (leftMask ? "True" : "False")
              << ",rightMask=" << (rightMask ? "True" : "False") << "\n";
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("Join", {{"how", how},
                                                    {"left.shape", tracing::Shape(left)},
                                                    {"right.shape", tracing::Shape(right)},
                                                    {"left.dtypes", tracing::DataTypes(left)},
                                                    {"right.dtypes", tracing::DataTypes(right)}});
  });
  JoinType type;
  bool cross = false;
  if (how == "inner") {
    type = JoinType::INNER;
  } else if (how == "left") {
    type = JoinType::LEFT_OUTER;
  } else if (how == "right") {
    type = JoinType::RIGHT_OUTER;
  } else if (how == "outer") {
    type = JoinType::FULL_OUTER;
  } else if (how == "cross") {
    type = JoinType::INNER;
    cross = true;
  } else {
    return Status::Invalid("unknown join type: ", how);
  }
  // A table without column index names counts as 0 levels, so two such tables pass the comparison.
  const int32_t leftLevels = left->ColumnIndexNames() ? left->ColumnIndexNames()->NumLevels() : 0;
  const int32_t rightLevels =
      right->ColumnIndexNames() ? right->ColumnIndexNames()->NumLevels() : 0;
  if (leftLevels != rightLevels) {
    return zelk::MergeError("Not allowed to merge between different levels.");
  }
  // An empty list counts as an argument that was not passed. The flags are taken before the lists
  // are filled in, so they describe what the caller gave.
  const bool ON = !on.empty();
  const bool LO = !left_on.empty();
  const bool RO = !right_on.empty();
  const bool LI = left_index;
  const bool RI = right_index;
  // This comes before the general argument checks, because a cross join accepts no keys at all
  // while the rules below would report different errors for them.
  if (cross) {
    if (leftMask || rightMask) {
      return Status::NotImplemented("join: a cross join with masks is not supported");
    }
    if (ON || LO || RO || LI || RI) {
      return zelk::MergeError(
          "Can not pass on, right_on, left_on or set right_index=True or "
          "left_index=True");
    }
    return CrossJoin(left, right, leftSuffix, rightSuffix, options);
  }
  const char* kOnOrLeftOn =
      "Can only pass argument \"on\" OR \"left_on\" and \"right_on\", not a "
      "combination of both.";
  const char* kRightOnOrIndex = "Can only pass argument \"right_on\" OR \"right_index\" not both.";
  // What gets through is `on` alone, left_on with right_on or right_index, left_index with
  // right_on or right_index, or no key argument at all. The strategies below count on this; for
  // example, left_index without right_index implies a right_on list.
  if (LO) {
    if (ON) return zelk::MergeError(kOnOrLeftOn);
    if (LI)
      return zelk::MergeError("Can only pass argument \"left_on\" OR \"left_index\" not both.");
    if (RO && RI) return zelk::MergeError(kRightOnOrIndex);
    if (!RO && !RI) return zelk::MergeError("Must pass \"right_on\" OR \"right_index\".");
  } else if (ON) {
    if (RO) return zelk::MergeError(kOnOrLeftOn);
    if (LI || RI) {
      return zelk::MergeError(
          "Can only pass argument \"on\" OR \"left_index\" and \"right_index\", not "
          "a combination of both.");
    }
  } else {
    if (RO && RI) return zelk::MergeError(kRightOnOrIndex);
    if (!LI && RO) return zelk::MergeError("Must pass \"left_on\" OR \"left_index\".");
    if (!LI && RI) return zelk::MergeError("Must pass left_on or left_index=True");
    if (LI && !RO && !RI) return zelk::MergeError("Must pass right_on or right_index=True");
  }
  if (ON) {
    left_on = on;
    right_on = on;
  }
  // Reached without keys only when no key argument was given, so the columns found on both sides
  // become the keys of both.
  if (!left_index && left_on.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto common, internal::getCommonColumns(left, right));
    if (common.empty()) {
      return zelk::MergeError(
          "No common columns to perform merge on. Merge options: left_on=None, "
          "right_on=None, left_index=False, right_index=False");
    }
    left_on = common;
    right_on = common;
  }
  if (!left_index && right_index) {
    // left_on against the right index: the index strategy with the tables
    // exchanged; the caller's left columns still come first.
    const JoinType swapped = zelk::MirroredJoinType(type);
    ARROW_ASSIGN_OR_RAISE(
        auto parts, internal::join_leftidx_righton_impl(
                        right, left, rightMask, leftMask, swapped, left_on, rightSuffix, leftSuffix,
                        options, zelk::RowOrderKeeping(swapped, true), &left_on, true));
    ARROW_ASSIGN_OR_RAISE(auto names, ConvertToArrowResult(vondrel::JoinColumnIndexNames(
                                          left->ColumnIndexNames(), right->ColumnIndexNames())));
    // The parts are named from the caller's view: the first table's data is the caller's right
    // side. The column index names above are likewise combined in the caller's order.
    auto& [index, leading, rightData, leftData] = parts;
    return internal::makeJoinTable(index, ConcatColumnVectors(leading, leftData), rightData,
                                   options, names);
  }
  if (!left_index) {
    // Only explicitly passed lists can differ in length, as `on` and the common columns are copied
    // to both sides. The join below takes its key count from left_on and reads right_on by the
    // same positions.
    if (right_on.size() != left_on.size()) {
      return zelk::ValueError("len(right_on) must equal len(left_on)");
    }
    return join_lefton_righton(left, right, leftMask, rightMask, type, left_on, right_on,
                               leftSuffix, rightSuffix, options);
  }
  if (right_index) {
    ARROW_ASSIGN_OR_RAISE(auto in_utc, IndexZonesInUtc({left, right}));
    // When a conversion is returned, both tables are replaced together, so the join and the steps
    // on its index after it see the same zone.
    if (in_utc.has_value()) {
      left = (*in_utc)[0];
      right = (*in_utc)[1];
    }
    static const JoinedIndexOrder kOrders[] = {
        JoinedIndexOrder::LeftLevels, JoinedIndexOrder::LeftLevels, JoinedIndexOrder::RightLevels,
        JoinedIndexOrder::KeysFirst};
    // The table is indexed by the distance from INNER and relies on Arrow's order INNER,
    // LEFT_OUTER, RIGHT_OUTER, FULL_OUTER. RIGHT_OUTER, at distance 2, gives RightLevels, and
    // FULL_OUTER, at 3, gives KeysFirst.
    JoinedIndexOrder order = kOrders[static_cast<int>(type) - static_cast<int>(JoinType::INNER)];
    // A MultiIndex joined with a plain index keeps its own levels in their
    // order, whichever the side and the join; two MultiIndexes (of one level
    // too) keep the left's levels, then the right's others (a right join: the
    // right's, then the left's others).
    const bool leftMulti = left->IndexColumns().size() > 1 || left->IsMultiLevelRowIndex();
    const bool rightMulti = right->IndexColumns().size() > 1 || right->IsMultiLevelRowIndex();
    if (leftMulti && !rightMulti) order = JoinedIndexOrder::LeftLevels;
    if (!leftMulti && rightMulti) order = JoinedIndexOrder::RightLevels;
    // Two MultiIndexes need an override for the outer join alone, as the table already gives the
    // left's levels for inner and left joins and the right's for a right join.
    if (leftMulti && rightMulti && type == JoinType::FULL_OUTER) {
      order = JoinedIndexOrder::LeftLevels;
    }
    ARROW_ASSIGN_OR_RAISE(JoinResult joined,
                          internal::JoinOnIndexOrdered(left, right, leftMask, rightMask, type,
                                                       zelk::RowOrderKeeping(type, false), order,
                                                       options.drop_differing_index_names));
    ARROW_RETURN_NOT_OK(KeepFreqOfEqualLabels(left, right, joined.index));
    ARROW_RETURN_NOT_OK(
        internal::addSuffix(joined.left_data, joined.right_data, leftSuffix, rightSuffix, options));
    ARROW_ASSIGN_OR_RAISE(auto names, ConvertToArrowResult(vondrel::JoinColumnIndexNames(
                                          left->ColumnIndexNames(), right->ColumnIndexNames())));
    return internal::makeJoinTable(joined.index, joined.left_data, joined.right_data, options,
                                   names);
  }
  // What remains is the left index against right_on columns; the tables are already in the order
  // this strategy expects, so nothing is exchanged.
  return internal::join_leftidx_righton(left, right, leftMask, rightMask, type, right_on,
                                        leftSuffix, rightSuffix, options);
}

// ---------------------------------------------------------------------------
// Kernels

JoinOptions KernelJoinOptions() {
  // The three options share one value, so the kernel follows either the behaviour of pandas before
  // 2 or the later one as a whole.
  const bool old = vondrel::GetPdVersionUnder2();
  return JoinOptions{old, old, old};
}

// Runs Join without row masks and with options taken from the pandas version setting. A failed
// status is translated into the kernel's error type; on success the table is moved into a handle
// and returned with a chain.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> join(
    const TableHandle& left, const TableHandle& right, const std::string& how, const NameVector& on,
    const NameVector& left_on, const NameVector& right_on,
    const std::optional<std::string>& leftSuffix, const std::optional<std::string>& rightSuffix,
    tfrt::Attribute<bool> leftIndex, tfrt::Attribute<bool> rightIndex) {
  auto result = Join(left.table, right.table, nullptr, nullptr, how, on, left_on, right_on,
                     leftSuffix, rightSuffix, *leftIndex, *rightIndex, KernelJoinOptions());
  if (!result.ok()) return TranslateError(result.status());
  return MovedHandleWithChain(*result);
}

// The general kernel set's merge and join (kernels.cc).
void RegisterJoinKernels(KernelList& kernels) { kernels.Add("vondrel.join", TFRT_KERNEL(join)); }

}  // namespace zelkbe
