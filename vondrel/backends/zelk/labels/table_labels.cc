// Dropping by label, resetting the index, renaming and the axis-name setters.
#include "vondrel/backends/zelk/labels/table_labels.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/rows/table_rows.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/errors.h"
#include "zelk/join/join.h"
#include "zelk/join/keys.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;

namespace {

// A label whose (first) level is the null scalar: an unnamed axis level.
bool IsUnnamed(const std::shared_ptr<vondrel::ColumnName>& name) {
  // A null pointer and a name without levels count as unnamed too, which also keeps the levels[0]
  // access below within bounds.
  if (name == nullptr || name->levels.empty()) return true;
  const auto& first = name->levels[0];
  // Only the first level decides. One that is nested rather than a leaf counts as named, whatever
  // it holds.
  return first.IsLeaf() && (first.leaf() == nullptr || !first.leaf()->is_valid);
}

// Python's str of a label, as pandas writes it into "cannot insert ...".
std::string LabelStr(const vondrel::ColumnName& name) {
  // A plain text label is returned bare, so a taken name k gives "cannot insert k, already
  // exists". Null leaves, other scalar types and multi-level names go through LabelRepr instead.
  if (name.single && !name.levels.empty() && name.levels[0].IsLeaf()) {
    const auto& leaf = name.levels[0].leaf();
    if (leaf != nullptr && leaf->is_valid && leaf->type() == vondrel::Scalar::Type::String) {
      return static_cast<const vondrel::StringScalar&>(*leaf).value;
    }
  }
  return vondrel::LabelRepr(name);
}

// DropRows and LabelsAsTimestamps share this one error for every way a label can fail to match:
// too many levels, unreadable text, no common key type, or no equal row.
Status KeysNotFound() { return zelk::KeyError("some keys are not found in axis"); }

// String labels read as the timestamps of a datetime index: ISO texts, the
// index's unit and time zone (a text without offset is wall time there).
arrow::Result<std::shared_ptr<Column>> LabelsAsTimestamps(const std::shared_ptr<Column>& labels,
                                                          const arrow::TimestampType& type) {
  ARROW_ASSIGN_OR_RAISE(auto text, labels->ToChunkedArray());
  // Dictionary-encoded labels are decoded to plain utf8 first, so both timestamp casts below start
  // from text.
  if (text->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(auto decoded, arrow::compute::Cast(text, arrow::utf8()));
    text = decoded.chunked_array();
  }
  if (!type.timezone().empty()) {
    // Texts with an offset name their instant; texts without one are read
    // as wall times of the index's zone.
    auto instant = arrow::compute::Cast(text, arrow::timestamp(type.unit(), type.timezone()));
    // The cast covers the whole column, so a single text it cannot read sends all the labels on to
    // the wall-time reading below.
    if (instant.ok()) return ChunkedArrayColumn::Make(labels->Name(), instant->chunked_array());
  }
  auto naive = arrow::compute::Cast(text, arrow::timestamp(type.unit()));
  // Text that is no timestamp cannot equal a row of the index, so the failed cast is reported as a
  // missing key and not as a conversion error.
  if (!naive.ok()) return KeysNotFound();
  arrow::Datum parsed = *naive;
  if (!type.timezone().empty()) {
    // With Arrow's default options a wall time that the zone skips or has twice, as at a clock
    // change, is an error, which ends as a missing key below.
    arrow::compute::AssumeTimezoneOptions options(type.timezone());
    auto zoned = arrow::compute::CallFunction("assume_timezone", {parsed}, &options);
    if (!zoned.ok()) return KeysNotFound();
    parsed = *zoned;
  }
  return ChunkedArrayColumn::Make(labels->Name(), parsed.chunked_array());
}

}  // namespace

// ---------------------------------------------------------------------------
// Dropping labelled columns and rows

arrow::Result<std::shared_ptr<ZelkTable>> DropColumns(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names, int level) {
  if (level != -1 && level != 0) {
    return zelk::ValueError("DropColumns: Unsupported level: ", level);
  }
  const ColumnVector& data = table->DataColumns();
  if (level == 0 && !HasMultiLevelColumnName(data)) {
    return zelk::AssertionError("axis must be a MultiIndex");
  }
  // One flag per column: names that repeat or overlap mark the same column once, and the columns
  // kept stay in their original order.
  std::vector<bool> dropped(data.size(), false);
  std::vector<std::string> missing;
  for (const auto& name : names.values) {
    // A null pointer is a bad argument and fails at once, while a label that matches no column is
    // collected so that the loop can go on to the others.
    if (name == nullptr) return Status::Invalid("DropColumns: a label is missing");
    const std::vector<int> found = FindColumnIndicesByName(data, name);
    if (found.empty()) missing.push_back(vondrel::LabelRepr(*name));
    for (int i : found) dropped[i] = true;
  }
  if (!missing.empty()) {
    std::string text;
    for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
    return zelk::KeyError("[", text, "] not found in axis");
  }
  ColumnVector kept;
  for (size_t i = 0; i < data.size(); ++i) {
    if (!dropped[i]) kept.push_back(data[i]);
  }
  // When no column was marked, as with an empty list of names, the input table itself is returned
  // and not a rebuilt one.
  if (kept.size() == data.size()) return table;
  return table->WithDataColumns(kept);
}

arrow::Result<std::shared_ptr<ZelkTable>> DropRows(std::shared_ptr<ZelkTable> table,
                                                   std::shared_ptr<ZelkTable> labels) {
  // This comes before the index checks: dropping no labels succeeds even on an empty table or one
  // without index columns, which the checks below would refuse.
  if (labels->NumRows() == 0) return table;
  const ColumnVector& index = table->IndexColumns();
  if (index.empty()) return zelk::KeyError("No keys are found in axis");
  const ColumnVector& wanted = labels->IndexColumns();
  // The number of label levels sets how many leading index levels are compared. Two-level labels
  // on a three-level index match on levels 0 and 1 and drop every row under that pair.
  const size_t n = wanted.size();
  // A label deeper than the index names no row.
  if (n == 0 || n > index.size() || table->NumRows() == 0) return KeysNotFound();

  // Both sides' key levels in one common type, each followed by its row
  // numbers. Phase times go to the runtime log above level 3.
  auto t0 = std::chrono::steady_clock::now();
  // Logs the time since the previous call and restarts the clock through the reference to t0, so
  // each call reports its own phase only.
  auto phase = [&t0](const char* text) {
    const auto t1 = std::chrono::steady_clock::now();
    VOND_LOG(3) << text << std::chrono::duration<double>(t1 - t0).count() << " sec.\n";
    t0 = t1;
  };
  zelk::ChunkedArrays left, right;
  for (size_t i = 0; i < n; ++i) {
    std::shared_ptr<Column> l = index[i];
    std::shared_ptr<Column> r = wanted[i];
    const auto ltype = l->Type();
    // Only text labels against a timestamp level are converted here. Every other pairing of types
    // is left to JoinKeys.
    if (ltype->id() == arrow::Type::TIMESTAMP && zelk::IsStringLike(*r->Type())) {
      ARROW_ASSIGN_OR_RAISE(
          r, LabelsAsTimestamps(r, static_cast<const arrow::TimestampType&>(*ltype)));
    }
    ARROW_ASSIGN_OR_RAISE(auto la, l->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto ra, r->ToChunkedArray());
    // Each level is paired by a call of its own, which is why its result is read from pairs()[0].
    // A pair of types that is refused means no label can match, hence the missing-key error.
    auto paired = zelk::JoinKeys::Make({la}, {ra}, zelk::JoinKeyRules{});
    if (!paired.ok() || paired->refused() >= 0) return KeysNotFound();
    left.push_back(paired->pairs()[0].left_cast);
    right.push_back(paired->pairs()[0].right_cast);
  }
  // The row numbers are appended after the last key level, so they sit at column n, the column
  // both joins ask for as output. With two key levels the keys are columns 0 and 1 and the row
  // numbers column 2.
  ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(left[0], 0, true));
  ARROW_ASSIGN_OR_RAISE(auto numbers, zelk::MakeChunkedArrayIota(right[0], 0, true));
  left.push_back(rows);
  right.push_back(numbers);
  phase("drop_rows::init-time: ");
  std::vector<uint32_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<uint32_t>(i);
  zelk::JoinOptions options;
  options.null_keys_match = true;  // a missing label drops the missing rows
  // Two semi joins: the rows that meet a label and the labels that meet a
  // row, each at most once however often a label or a row's key repeats (a
  // join of the pairs grew with the product of the repeats).
  ARROW_ASSIGN_OR_RAISE(auto rowsMet,
                        zelk::Join(left, right, keys, keys, arrow::acero::JoinType::LEFT_SEMI,
                                   {static_cast<uint32_t>(n)}, {}, &options));
  // The mirror of the join above, returning row numbers of the labels. A label listed twice comes
  // back as two rows, so both of its entries in `found` get set.
  ARROW_ASSIGN_OR_RAISE(auto labelsMet,
                        zelk::Join(left, right, keys, keys, arrow::acero::JoinType::RIGHT_SEMI, {},
                                   {static_cast<uint32_t>(n)}, &options));
  phase("drop_rows::join-time: ");

  // Every row that met a label is cleared in the keep mask; every label
  // must have met a row.
  const int64_t length = table->NumRows();
  const int64_t label_count = labels->NumRows();
  ARROW_ASSIGN_OR_RAISE(auto bits, arrow::AllocateBitmap(length));
  // A set bit means the row stays; the bitmap starts with all rows kept and later becomes the
  // filter mask without a copy.
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, length, true);
  uint8_t* keep = bits->mutable_data();
  std::vector<uint8_t> found(static_cast<size_t>(label_count), 0);
  int64_t dropped = 0;
  // Calls fn for each row number of a join result. The callbacks index `found` and the bitmap
  // without checks of their own, so nulls and numbers outside [0, limit) must be stopped here. The
  // cast relies on the joined column being int64.
  auto visit = [&](const arrow::ChunkedArray& numbers, int64_t limit, auto&& fn) -> Status {
    for (const auto& chunk : numbers.chunks()) {
      const auto& r = static_cast<const arrow::Int64Array&>(*chunk);
      for (int64_t i = 0; i < r.length(); ++i) {
        const int64_t value = r.Value(i);
        if (!r.IsValid(i) || value < 0 || value >= limit) {
          return Status::Invalid("DropRows: a joined row number is out of range");
        }
        fn(value);
      }
    }
    return Status::OK();
  };
  // Labels are checked before any row is cleared. Of three labels with only the first and last
  // met, `found` is 1, 0, 1 and the whole drop fails; the input table is left as it was.
  ARROW_RETURN_NOT_OK(visit(*labelsMet[0], label_count, [&](int64_t label) { found[label] = 1; }));
  for (uint8_t f : found) {
    if (!f) return KeysNotFound();
  }
  // With five rows of which 1 and 3 met a label, the mask ends as 1, 0, 1, 0, 1 and `dropped` as
  // 2. Testing the bit first keeps the count exact even if a row number came twice.
  ARROW_RETURN_NOT_OK(visit(*rowsMet[0], length, [&](int64_t row) {
    if (arrow::bit_util::GetBit(keep, row)) {
      arrow::bit_util::ClearBit(keep, row);
      ++dropped;
    }
  }));
  phase("drop_rows::mask-time: ");
  if (dropped == 0) return table;
  // The bitmap moves into the mask here while `keep` still points into it, so nothing may be
  // written through `keep` from now on.
  auto mask = std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::BooleanArray>(length, std::move(bits)));
  // Dropping rows leaves gaps in a default index: without row 1 of 0, 1, 2 the labels left are 0
  // and 2, no longer a plain count. The filter is therefore told when the index is a default one.
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  zelk::FilterOptions filter;
  filter.with_positions = default_index;
  filter.parallel = true;
  // The mask is built without a validity bitmap and so holds no nulls for this option to act on.
  filter.nulls_as_false = false;
  auto result = FilterHelper(table, mask, &filter);
  phase("drop_rows::filter-time: ");
  return result;
}

// ---------------------------------------------------------------------------
// Resetting the index

arrow::Result<std::shared_ptr<ZelkTable>> ResetIndexNoDrop(std::shared_ptr<ZelkTable> table,
                                                           bool allow_duplicates, bool is_series,
                                                           bool older_pandas) {
  const ColumnVector& index = table->IndexColumns();
  // A copy of the column list, because a Series' value column may be renamed in it. The table's
  // own list stays unchanged and is still used below for aligning names.
  ColumnVector data = table->DataColumns();
  bool unnamed_value = false;
  if (is_series) {
    if (data.size() != 1) {
      return zelk::ValueError("Series must be a single column of data.");
    }
    if (IsUnnamed(data[0]->Name())) {
      // (pandas' label 0, a Python int)
      data[0] =
          data[0]->Rename(vondrel::ColumnName::Single(std::make_shared<vondrel::I64Scalar>(0)));
      // Remembered because the new label 0 has to be padded like the level names further down; a
      // value column that had a name is not touched there.
      unnamed_value = true;
    }
  }

  if (older_pandas && !allow_duplicates) {
    for (const auto& level : index) {
      if (IsUnnamed(level->Name())) continue;
      // A single match passes; only a second one is a clash. The lookup goes to the table and not
      // to `data`, so it does not see the label 0 given to an unnamed Series above.
      if (FindColumnsByName(table, level->Name(), false).size() > 1) {
        return zelk::ValueError("cannot insert ", LabelStr(*level->Name()), ", already exists");
      }
    }
  }

  // pandas names a single unnamed level "index", or "level_0" when a column
  // "index" exists; the levels of a multi-level index "level_<i>".
  std::string single_default = "index";
  // Only "index" is tested here. If "level_0" is taken as well, the check after the padding
  // refuses it unless duplicates are allowed.
  if (!older_pandas && index.size() == 1 &&
      !FindColumnIndicesByName(data, vondrel::ColumnName::Single("index")).empty()) {
    single_default = "level_0";
  }
  ColumnVector levels;
  for (size_t i = 0; i < index.size(); ++i) {
    std::shared_ptr<vondrel::ColumnName> name = index[i]->Name();
    if (IsUnnamed(name)) {
      // The number is the level's position among all levels, named ones included: a level named k
      // followed by an unnamed one gives k and "level_1".
      name = vondrel::ColumnName::Single(index.size() == 1 ? single_default
                                                           : "level_" + std::to_string(i));
    }
    ARROW_ASSIGN_OR_RAISE(auto values, index[i]->ToChunkedArray());
    // The values keep their kind of missing value (NA of the nullable
    // kinds, None of text).
    levels.push_back(ChunkedArrayColumn::Make(name, values, index[i]->KeepsPandasKind()));
  }

  // On multi-level columns the new names are padded with empty texts.
  if (!table->DataColumns().empty()) {
    auto fill = std::make_shared<vondrel::StringScalar>(std::string());
    // The padding has to come before the check for taken names, which compares whole names: on
    // two-level columns "index" becomes the pair of "index" and an empty text, and only that form
    // can equal a column's name.
    for (auto& level : levels) {
      ARROW_ASSIGN_OR_RAISE(auto name, AlignColumnName(table->DataColumns(), level->Name(), fill));
      level = level->Rename(name);
    }
    if (unnamed_value) {
      ARROW_ASSIGN_OR_RAISE(auto name,
                            AlignColumnName(table->DataColumns(), data[0]->Name(), fill));
      data[0] = data[0]->Rename(name);
    }
  }

  // pandas inserts the levels last to first, each refused when its name is
  // taken by a column or by a level inserted before it.
  if (!older_pandas && !allow_duplicates) {
    // The condition tests k and then decrements it, so the unsigned index runs from the last level
    // down to 0. For levels a, b, a the last two pass and level 0 is refused because of level 2.
    // If several levels clash, the error names the last of them.
    for (size_t k = levels.size(); k-- > 0;) {
      const auto& name = levels[k]->Name();
      bool taken = false;
      for (const auto& column : data) taken = taken || column->Name()->Equals(*name, -1);
      for (size_t j = k + 1; j < levels.size(); ++j) {
        taken = taken || levels[j]->Name()->Equals(*name, -1);
      }
      if (taken) {
        return zelk::ValueError("cannot insert ", LabelStr(*name), ", already exists");
      }
    }
  }

  // The levels go in front in their own order, although the check above walks them backwards.
  ColumnVector columns = levels;
  columns.insert(columns.end(), data.begin(), data.end());
  // The former levels are passed as data and no index columns are given; the names of the column
  // axis carry over.
  return ZelkTable::Make(columns, table->ColumnIndexNames(), false, -1);
}

arrow::Result<std::shared_ptr<ZelkTable>> ResetIndex(std::shared_ptr<ZelkTable> table,
                                                     bool allow_duplicates, bool drop,
                                                     bool is_series, bool older_pandas) {
  // Dropping the index inserts no column, so no name can clash and the flags for duplicates,
  // Series and older pandas play no part.
  if (drop) return table->DropIndexColumns();
  return ResetIndexNoDrop(std::move(table), allow_duplicates, is_series, older_pandas);
}

// ---------------------------------------------------------------------------
// Kernels

namespace {

// Looks for null pointers only. A label that holds a null scalar is a valid, unnamed label and
// passes.
bool AnyMissing(const LabelList& names) {
  for (const auto& name : names) {
    if (name == nullptr) return true;
  }
  return false;
}

}  // namespace

LabelKernelResult drop_rows(const TableHandle& table, const TableHandle& labels) {
  ZELKBE_KERNEL_TRACE() << "drop_rows\n";
  if (table.table == nullptr || labels.table == nullptr) {
    return tfrt::MakeStringError("drop_rows: no table");
  }
  // A failed Status is turned into the kernel's error by TranslateError, while a handle without a
  // table is answered above with a plain string error before any work starts.
  auto result = DropRows(table.table, labels.table);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

LabelKernelResult reset_index(const TableHandle& table, tfrt::Attribute<bool> allow_duplicates,
                              tfrt::Attribute<bool> drop, tfrt::Attribute<bool> is_series) {
  ZELKBE_KERNEL_TRACE() << "reset_index\n";
  if (table.table == nullptr) return tfrt::MakeStringError("reset_index: no table");
  // The naming rules are not an attribute of the kernel: the pandas version flag is read on each
  // call and selects the older rules when it reports a version under 2.
  auto result =
      ResetIndex(table.table, *allow_duplicates, *drop, *is_series, vondrel::GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

LabelKernelResult rename(const std::shared_ptr<ZelkTable>& table, const LabelList& names) {
  ZELKBE_KERNEL_TRACE() << "rename\n";
  if (table == nullptr) return tfrt::MakeStringError("rename: no table");
  if (AnyMissing(names)) return tfrt::MakeStringError("rename: a name is missing");
  auto renamed = RenameColumnVector(table->DataColumns(), names);
  if (!renamed.ok()) return TranslateError(renamed.status());
  return NewHandleWithChain(ZelkTable::Make(*renamed, table->IndexColumns(),
                                            vondrel::ColumnName::MakeDefaultColumnNames(1, false),
                                            false, -1));
}

LabelKernelResult rename_specified(const std::shared_ptr<ZelkTable>& table, const LabelList& from,
                                   const LabelList& to) {
  ZELKBE_KERNEL_TRACE() << "rename_specified\n";
  if (table == nullptr) return tfrt::MakeStringError("rename_specified: no table");
  if (AnyMissing(from) || AnyMissing(to)) {
    return tfrt::MakeStringError("rename_specified: a name is missing");
  }
  // Must precede the loop, which runs over `from` and reads `to` at the same position.
  if (from.size() != to.size()) {
    return TranslateError(zelk::ValueError("rename: ", from.size(), " labels to rename but ",
                                           to.size(), " new labels"));
  }
  // Accepts one-level names only; a tuple name on either side makes the kernel fail as a whole,
  // and the partly renamed copy is discarded.
  auto plain = [](const std::shared_ptr<vondrel::ColumnName>& name) {
    return name != nullptr && name->single && name->levels.size() == 1 && name->levels[0].IsLeaf();
  };
  const ColumnVector& input = table->DataColumns();
  ColumnVector columns = input;
  for (size_t i = 0; i < from.size(); ++i) {
    if (!plain(from[i]) || !plain(to[i])) {
      return tfrt::MakeStringError("MultiLevel column is not yet implemented");
    }
    // Matching and renaming both start from `input`, so renaming a to b and b to a swaps the two
    // columns. If `from` lists a name twice, the later entry wins. A name that matches no column
    // is passed over without an error.
    for (size_t p = 0; p < input.size(); ++p) {
      if (input[p]->Name()->Equals(*from[i], -1)) columns[p] = input[p]->Rename(to[i]);
    }
  }
  return NewHandleWithChain(table->WithDataColumns(columns));
}

LabelKernelResult set_index_names(const TableHandle& table, const LabelList& names) {
  ZELKBE_KERNEL_TRACE() << "set_index_names\n";
  if (table.table == nullptr) return tfrt::MakeStringError("set_index_names: no table");
  if (AnyMissing(names)) return tfrt::MakeStringError("set_index_names: a name is missing");
  const auto& t = *table.table;
  auto renamed = RenameColumnVector(t.IndexColumns(), names);
  if (!renamed.ok()) return TranslateError(renamed.status());
  // Only the index columns are replaced; the data, the column-axis names, the multi-level flag and
  // the row count are handed on from the input.
  return NewHandleWithChain(ZelkTable::Make(t.DataColumns(), *renamed, t.ColumnIndexNames(),
                                            t.IsMultiLevelRowIndex(), t.NumRows()));
}

LabelKernelResult set_column_index_names(const TableHandle& table,
                                         const std::shared_ptr<vondrel::ColumnName>& name) {
  ZELKBE_KERNEL_TRACE() << "set_column_index_names\n";
  if (table.table == nullptr || name == nullptr) {
    return tfrt::MakeStringError("set_column_index_names: no table or no name");
  }
  const auto& t = *table.table;
  // The given name object is passed on as it is, without comparing its levels to those of the data
  // columns here.
  return NewHandleWithChain(ZelkTable::Make(t.DataColumns(), t.IndexColumns(), name,
                                            t.IsMultiLevelRowIndex(), t.NumRows()));
}

// The general kernel set's dropping and relabelling (kernels.cc).
void RegisterLabelKernels(KernelList& kernels) {
  // Programs find a kernel by this text and not by the C++ function name, so a changed string has
  // to be changed in whatever emits it too.
  kernels.Add("vondrel.drop_rows", TFRT_KERNEL(drop_rows));
  kernels.Add("vondrel.rename", TFRT_KERNEL(rename));
  kernels.Add("vondrel.rename_specified", TFRT_KERNEL(rename_specified));
  kernels.Add("vondrel.reset_index", TFRT_KERNEL(reset_index));
  kernels.Add("vondrel.set_column_index_names", TFRT_KERNEL(set_column_index_names));
  kernels.Add("vondrel.set_index_names", TFRT_KERNEL(set_index_names));
}

}  // namespace zelkbe
