// Masked assignment: df.loc[rows, name] = scalar, df.loc[mask, names] = s and
// df.loc[mask, names] = [values], with the masks and key lookups they need.
#include "vondrel/backends/zelk/assign/assign.h"

#include <set>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/assign/assign_cells.h"
#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/assign/assign_columns.h"
#include "vondrel/backends/zelk/join/join_index.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::ChunkedArray;
using arrow::Datum;
using arrow::Result;
using arrow::Status;
using assign_internal::AssignedValue;
using assign_internal::CountTrue;
using vondrel::ColumnName;

namespace {

// `other`'s data columns reindexed onto `target`'s row labels (null where a
// label is missing). Only the target's labels take part.
Result<ColumnVector> ReindexOnto(const std::shared_ptr<ZelkTable>& target,
                                 const std::shared_ptr<ZelkTable>& other) {
  // Equal indexes skip the join, and this is also what lets repeated labels through: with [a, a]
  // on both sides the rows pair up by position, while a join would produce four rows and end in
  // the duplicate-label error below.
  ARROW_ASSIGN_OR_RAISE(bool same,
                        EqualColumnVectors(target->IndexColumns(), other->IndexColumns()));
  if (same) return other->DataColumns();
  // The left side carries index columns only, so the join's right data holds nothing but the
  // columns of `other`. The row count is passed along because there is no data column to take it
  // from.
  auto labels = ZelkTable::Make({}, target->IndexColumns(), target->ColumnIndexNames(),
                                target->IsMultiLevelRowIndex(), target->NumRows());
  // The left outer join keeps each target label and drops labels found only in `other`: target [a,
  // b] against other [b, c] gives [null, value of b].
  ARROW_ASSIGN_OR_RAISE(auto joined, JoinOnIndex(labels, other, arrow::acero::JoinType::LEFT_OUTER,
                                                 true, JoinedIndexOrder::LeftLevels, false));
  // A repeated label in `other` shows up as extra rows: target [a, b] against [a, a, b] joins to 3
  // rows, not 2. A label repeated only in the target is accepted, as each of its rows finds the
  // one match.
  for (const auto& c : joined.right_data) {
    if (c->Length() != target->NumRows()) {
      // A label that `other` holds more than once.
      return zelk::ValueError("cannot reindex on an axis with duplicate labels");
    }
  }
  return joined.right_data;
}

// Callers run this before they read column 0 of a mask or of values, so that access has a column
// to reach. `what` is the argument's name in the error text.
Status CheckOneColumn(const std::shared_ptr<ZelkTable>& table, const char* what) {
  if (table->NumDataColumns() != 1) {
    return zelk::ValueError("unsupported `", what, "` with", table->NumDataColumns(), " columns");
  }
  return Status::OK();
}

// The label of a new column: a tuple label becomes multi-level on a
// multi-level axis, and a shorter label is padded with "" levels.
Result<std::shared_ptr<ColumnName>> NewColumnLabel(const ColumnVector& columns,
                                                   std::shared_ptr<ColumnName> name) {
  // The first column's name stands for the whole axis. A table without columns has no such name to
  // read, so there the label goes on to the alignment unchanged.
  if (!columns.empty() && !columns[0]->Name()->single && name->IsTuple()) {
    name = name->ToMultiLevel();
  }
  return AlignColumnName(columns, name, std::make_shared<vondrel::StringScalar>(std::string()));
}

// Where each name goes: positions of existing columns (each once, in column
// order of first mention) and the names of new ones.
struct Targets {
  // These index the target's own data columns, so they stay valid in a copy of that vector as long
  // as new columns are only appended to it.
  std::vector<int> positions;
  std::vector<std::shared_ptr<ColumnName>> new_names;
};

// With `duplicates_refused` false, a name that matches several columns selects them all, as the
// scalar setter wants; the assignments from a column of values pass true and fail instead.
Result<Targets> ResolveTargets(const std::shared_ptr<ZelkTable>& target,
                               const std::vector<std::shared_ptr<ColumnName>>& names,
                               bool duplicates_refused) {
  Targets out;
  std::set<int> seen;
  // An empty list means every existing column. No name is looked up on this path, so columns
  // sharing a name are accepted even when duplicates are refused.
  if (names.empty()) {
    for (int i = 0; i < target->NumDataColumns(); ++i) out.positions.push_back(i);
    return out;
  }
  for (const auto& name : names) {
    auto found = FindColumnIndicesByName(target->DataColumns(), name);
    if (found.size() > 1 && duplicates_refused) {
      return zelk::ValueError("cannot reindex on an axis with duplicate labels");
    }
    if (found.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto label, NewColumnLabel(target->DataColumns(), name));
      out.new_names.push_back(label);
      continue;
    }
    for (int p : found) {
      // A column mentioned again is skipped: for columns a, b the names [b, a, b] give positions
      // [1, 0].
      if (seen.insert(p).second) out.positions.push_back(p);
    }
  }
  return out;
}

// Sets `value` into the columns at `positions` under `mask`.
Status SetColumns(ColumnVector& data, const std::vector<int>& positions,
                  const std::shared_ptr<ChunkedArray>& mask, int64_t count,
                  const AssignedValue& value) {
  for (int p : positions) {
    ARROW_ASSIGN_OR_RAISE(auto array, data[p]->ToChunkedArray());
    // A missing scalar over a masked column is written here as a null of the column's own type, so
    // the type cannot change. With `count` 0 the general path runs instead. The mask must hold no
    // nulls, because if_else answers null for a null condition and would erase cells that were not
    // selected.
    if (count > 0 && data[p]->HoldsMaskedValues() && value.scalar != nullptr &&
        IsMissingScalar(*value.scalar)) {
      // pandas writes NA (None or NaN) into its nullable kinds, which keep
      // their type.
      ARROW_ASSIGN_OR_RAISE(auto set,
                            arrow::compute::CallFunction(
                                "if_else", {mask, arrow::MakeNullScalar(array->type()), array}));
      data[p] = ChunkedArrayColumn::Make(data[p]->Name(), set.chunked_array(), true);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto set, assign_internal::SetCells(array, mask, count, value));
    // This compares pointers, not contents: getting the same array back means nothing was written,
    // and the existing column object is kept with its kind untouched.
    if (set == array) continue;
    // The column keeps pandas' nullable kind (of the type it now has) and
    // its kind of missing text.
    auto column = KeepPandasKinds({data[p]}, {ChunkedArrayColumn::Make(data[p]->Name(), set)});
    // The old column is still read here as the source of the kind, so the slot may be overwritten
    // only by this last step.
    data[p] = DerivedPandasKind(*data[p], std::move(column[0]));
  }
  return Status::OK();
}

// The target with `value` set into its named columns under `mask` and its new
// columns appended (all of them over one array).
Result<std::shared_ptr<ZelkTable>> AssignInto(const std::shared_ptr<ZelkTable>& target,
                                              const Targets& targets,
                                              const std::shared_ptr<ChunkedArray>& mask,
                                              int64_t count, const AssignedValue& value) {
  // The copy holds shared column pointers. Replacing slots and appending to it leaves the target's
  // own list as it was, so an error halfway through leaves no partly assigned table.
  ColumnVector data = target->DataColumns();
  RETURN_NOT_OK(SetColumns(data, targets.positions, mask, count, value));
  if (!targets.new_names.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto column, assign_internal::NewMaskedColumn(mask, value));
    for (const auto& n : targets.new_names) data.push_back(ChunkedArrayColumn::Make(n, column));
  }
  return target->WithDataColumns(data);
}

// pandas' repr of a key in its KeyError texts.
std::string KeyRepr(const std::shared_ptr<arrow::Scalar>& key) {
  // A null key is handled before conversion and prints as nan whatever its type.
  if (!key->is_valid) return "nan";
  auto converted = ToVondrel(key);
  // A key that cannot be converted falls back to Arrow's own text, so the caller still gets the
  // KeyError rather than a conversion failure.
  if (!converted.ok()) return key->ToString();
  return vondrel::LabelRepr(*ColumnName::Single(*converted));
}

// pandas' dtype text of an Index of keys of this type.
const char* IndexDtypeText(const arrow::DataType& type) {
  // Whatever is not a number or a boolean, such as text, dates or the null type, ends up as
  // "object".
  if (arrow::is_signed_integer(type.id())) return "int64";
  if (arrow::is_unsigned_integer(type.id())) return "uint64";
  if (arrow::is_floating(type.id())) return "float64";
  if (type.id() == arrow::Type::BOOL) return "bool";
  return "object";
}

// pandas' KeyError for keys that match no row: all of them, or some.
Status MissingKeys(const std::shared_ptr<ChunkedArray>& keys,
                   const std::shared_ptr<ChunkedArray>& missing) {
  // This never returns OK. `missing` must be a subset of `keys`, repeats included, because
  // comparing the two lengths is what decides between the texts: keys [1, 2] with both missing
  // give the "None of" form, with only 2 missing the "not in index" form.
  std::string text;
  if (missing->length() == keys->length()) {
    for (int64_t i = 0; i < keys->length(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto key, keys->GetScalar(i));
      text += (i ? ", " : "") + KeyRepr(key);
    }
    return zelk::KeyError("None of [Index([", text, "], dtype='", IndexDtypeText(*keys->type()),
                          "')] are in the [index]");
  }
  std::set<std::string> seen;
  for (int64_t i = 0; i < missing->length(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto key, missing->GetScalar(i));
    std::string repr = KeyRepr(key);
    // Repeats are dropped by their printed text, so missing keys [7, 7, 9] are listed as 7, 9. The
    // form above lists the keys as given, repeats included.
    if (!seen.insert(repr).second) continue;
    text += (text.empty() ? "" : ", ") + repr;
  }
  return zelk::KeyError("[", text, "] not in index");
}

}  // namespace

// ---------------------------------------------------------------------------
// Masks

Result<std::shared_ptr<Column>> AlignColumnUsingMask(std::shared_ptr<Column> values,
                                                     std::shared_ptr<Column> mask,
                                                     bool /*parallel*/) {
  // Missing mask entries become false before the count, so a mask of [true, null, true, false]
  // calls for exactly two values. Counting first, or spreading over the raw mask, could disagree
  // with the length check.
  ARROW_ASSIGN_OR_RAISE(auto m, mask->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(m, assign_internal::NullsToFalse(m));
  if (CountTrue(m) != values->Length()) {
    return zelk::ValueError(
        "cannot align with a mask when number of true values differ to the length of "
        "the given target");
  }
  ARROW_ASSIGN_OR_RAISE(auto v, values->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto spread, assign_internal::SpreadByMask(v, m));
  return ChunkedArrayColumn::Make(values->Name(), spread);
}

// The result has one boolean per target row and no nulls, which the counting and the if_else in
// SetColumns rely on. With `by_position` the mask's rows pair with the target's rows in order;
// otherwise they are matched by row label, and a target row whose label the mask lacks is not
// selected.
Result<std::shared_ptr<ChunkedArray>> AssignmentMask(const std::shared_ptr<ZelkTable>& target,
                                                     const std::shared_ptr<ZelkTable>& mask,
                                                     bool by_position) {
  RETURN_NOT_OK(CheckOneColumn(mask, "mask"));
  ARROW_ASSIGN_OR_RAISE(auto array, mask->DataColumn(0)->ToChunkedArray());
  const auto id = array->type()->id();
  // The null type is let through because a mask with nothing but missing entries may come without
  // a boolean type; it is turned into an all-false mask further down.
  if (id != arrow::Type::BOOL && id != arrow::Type::NA) {
    return zelk::ValueError("Boolean array expected for the condition");
  }
  if (by_position) {
    if (array->length() != target->NumRows()) {
      return zelk::IndexError("Boolean index has wrong length: ", array->length(), " instead of ",
                              target->NumRows());
    }
  } else {
    ARROW_ASSIGN_OR_RAISE(auto aligned, ReindexOnto(target, mask));
    ARROW_ASSIGN_OR_RAISE(array, aligned[0]->ToChunkedArray());
  }
  // This comes after the length check and the reindexing, so an all-missing mask of the wrong
  // length or with repeated labels still fails like any other mask.
  if (array->type()->id() == arrow::Type::NA) {
    // Nothing but missing entries: nothing is selected.
    return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), target->NumRows());
  }
  return assign_internal::NullsToFalse(array);
}

// Membership is tested in both directions: labels in keys gives the mask, keys in labels shows
// whether each key exists. The first test alone would silently ignore an unknown key. Only the
// first data column of `keys` is read, so the caller must have checked that there is one.
Result<std::shared_ptr<ChunkedArray>> KeysToAssignmentMask(const std::shared_ptr<ZelkTable>& target,
                                                           const std::shared_ptr<ZelkTable>& keys) {
  if (target->IndexColumns().size() != 1) {
    return zelk::TypeError("loc_setter_with_scalar: expected single index column in input table!");
  }
  ARROW_ASSIGN_OR_RAISE(auto wanted, keys->DataColumn(0)->ToChunkedArray());
  const int64_t rows = target->NumRows();
  // No keys select no rows. Returning before the cast keeps an empty key column of an unrelated
  // type from being reported as missing keys.
  if (wanted->length() == 0) {
    return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), rows);
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, target->IndexColumns()[0]->ToChunkedArray());
  // Keys of another type are compared as the labels' type when they convert
  // exactly; otherwise none of them can match.
  std::shared_ptr<ChunkedArray> probe = wanted;
  bool comparable = true;
  if (!wanted->type()->Equals(*labels->type())) {
    // The checked cast refuses to lose information: float keys [1.0, 2.0] over int64 labels are
    // probed as [1, 2], while 2.5 makes the cast fail.
    auto cast = zelk::CastTo(Datum(wanted), labels->type(), /*safe=*/true, true);
    comparable = cast.ok();
    if (comparable) probe = cast->chunked_array();
  }
  if (!comparable) {
    // Passing the keys as their own missing set makes the two lengths equal, which selects the
    // "None of" text.
    return MissingKeys(wanted, wanted);
  }
  // MATCH treats null as an ordinary value, so a missing key finds a missing label.
  arrow::compute::SetLookupOptions by_keys(Datum(probe), arrow::compute::SetLookupOptions::MATCH);
  // There is one entry per target row, so a repeated label is selected everywhere: labels [a, b,
  // a] with key a give [true, false, true].
  ARROW_ASSIGN_OR_RAISE(Datum selected, arrow::compute::IsIn(Datum(labels), by_keys));
  arrow::compute::SetLookupOptions by_labels(Datum(labels),
                                             arrow::compute::SetLookupOptions::MATCH);
  ARROW_ASSIGN_OR_RAISE(Datum found, arrow::compute::IsIn(Datum(probe), by_labels));
  // `found` has one entry per key, so a repeated key counts each time: keys [a, a] need two hits
  // and get them. Comparing with the number of selected rows would go wrong as soon as labels
  // repeat.
  if (CountTrue(found.chunked_array()) != wanted->length()) {
    ARROW_ASSIGN_OR_RAISE(Datum absent, arrow::compute::Invert(found));
    // The filter runs over the original keys, not the cast ones, so the error prints them as the
    // caller's type. Both have the same length and order, so the positions agree.
    ARROW_ASSIGN_OR_RAISE(Datum missing, arrow::compute::Filter(Datum(wanted), absent));
    return MissingKeys(wanted, missing.chunked_array());
  }
  return selected.chunked_array();
}

// ---------------------------------------------------------------------------
// df.loc[rows, name] = scalar

Result<std::shared_ptr<ZelkTable>> LocSetterWithScalar(
    std::shared_ptr<ZelkTable> target, std::shared_ptr<ZelkTable> rows,
    const std::shared_ptr<vondrel::Scalar>& value, std::shared_ptr<ColumnName> name,
    bool from_non_indexed_arraylike, bool is_series, bool /*allow_negative*/) {
  if (rows->NumDataColumns() != 1) {
    return zelk::TypeError("loc_setter_with_scalar: expected a series!");
  }
  Targets targets;
  // A series has a single column, so position 0 is set and `name` is ignored. An empty series
  // comes back before the keys are looked at.
  if (is_series) {
    if (target->IsEmpty()) return target;
    if (target->NumDataColumns() != 1) {
      return zelk::TypeError("loc_setter_with_scalar: target is not a series!");
    }
    targets.positions = {0};
  } else {
    // Names are resolved before the row check, since whether an empty frame is returned or refused
    // depends on whether a column would have to be created.
    ARROW_ASSIGN_OR_RAISE(targets, ResolveTargets(target, {name}, /*duplicates_refused=*/false));
    if (target->NumRows() == 0) {
      // No row to set; pandas refuses only to create a column here.
      if (targets.new_names.empty()) return target;
      return zelk::ValueError("cannot set a frame with no defined index and a scalar");
    }
  }
  std::shared_ptr<ChunkedArray> mask;
  // The type of the key column decides its meaning: booleans are a mask, any other type is a list
  // of row labels. `from_non_indexed_arraylike` matters only for a mask, where it selects pairing
  // by position.
  if (rows->DataColumn(0)->Type()->id() == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(mask, AssignmentMask(target, rows, from_non_indexed_arraylike));
  } else {
    ARROW_ASSIGN_OR_RAISE(mask, KeysToAssignmentMask(target, rows));
  }
  ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
  const AssignedValue assigned{scalar, nullptr};
  const int64_t count = CountTrue(mask);
  return AssignInto(target, targets, mask, count, assigned);
}

// ---------------------------------------------------------------------------
// df.loc[mask, names] = s

Result<std::shared_ptr<ZelkTable>> IfElseAssignmentTable(
    std::shared_ptr<ZelkTable> target, std::shared_ptr<ZelkTable> mask,
    std::shared_ptr<ZelkTable> values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  RETURN_NOT_OK(CheckOneColumn(mask, "mask"));
  RETURN_NOT_OK(CheckOneColumn(values, "values"));
  // These early returns come before the mask's type and labels are checked, so for an empty target
  // only the column counts above can fail.
  if (target->NumRows() == 0 || (names.values.empty() && target->NumDataColumns() == 0)) {
    return target;
  }
  ARROW_ASSIGN_OR_RAISE(auto targets, ResolveTargets(target, names.values, true));
  ARROW_ASSIGN_OR_RAISE(auto m, AssignmentMask(target, mask, false));
  const int64_t count = CountTrue(m);
  AssignedValue assigned;
  // With no selected row the values are not reindexed, so repeated labels in them raise no error.
  // The typed null set in the other branch still carries their type to a new column.
  if (count > 0) {
    // The series labelled like the frame: a row it lacks gets a missing value.
    ARROW_ASSIGN_OR_RAISE(auto aligned, ReindexOnto(target, values));
    ARROW_ASSIGN_OR_RAISE(assigned.array, aligned[0]->ToChunkedArray());
  } else {
    assigned.scalar = arrow::MakeNullScalar(values->DataColumn(0)->Type());
  }
  return AssignInto(target, targets, m, count, assigned);
}

// ---------------------------------------------------------------------------
// df.loc[mask, names] = [values]

Result<std::shared_ptr<ZelkTable>> MaskAssignmentTable(
    std::shared_ptr<ZelkTable> target, std::shared_ptr<ZelkTable> mask,
    std::shared_ptr<ZelkTable> values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  RETURN_NOT_OK(CheckOneColumn(mask, "mask"));
  RETURN_NOT_OK(CheckOneColumn(values, "values"));
  ARROW_ASSIGN_OR_RAISE(auto v, values->DataColumn(0)->ToChunkedArray());
  const auto& list = names.values;
  // Two or more names take one value each, so this check needs no mask and runs first. With fewer
  // names the length is compared with the number of selected rows instead.
  if (list.size() >= 2 && v->length() != static_cast<int64_t>(list.size())) {
    return zelk::ValueError("Must have equal len keys and value when setting with an iterable");
  }
  ARROW_ASSIGN_OR_RAISE(auto m, AssignmentMask(target, mask, false));
  const int64_t count = CountTrue(m);
  // Values are taken in order and their row labels are ignored: mask [true, false, true] with
  // values [5, 6] puts 5 in row 0 and 6 in row 2.
  if (list.size() < 2) {
    // One value per selected row, in row order.
    if (v->length() != count) {
      if (list.empty()) {
        return zelk::ValueError(
            "cannot set using a list-like indexer with a different length than the "
            "value");
      }
      return zelk::ValueError("Must have equal len keys and value when setting with an iterable");
    }
    // The empty-target return follows the length check, so a wrong number of values is an error
    // even when there is nothing to set.
    if (target->NumRows() == 0 || (list.empty() && target->NumDataColumns() == 0)) return target;
    ARROW_ASSIGN_OR_RAISE(auto targets, ResolveTargets(target, list, true));
    ColumnVector data = target->DataColumns();
    for (int p : targets.positions) {
      ARROW_ASSIGN_OR_RAISE(auto array, data[p]->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto set, assign_internal::SetCellsInOrder(array, m, count, v));
      if (set == array) continue;
      // The column keeps pandas' nullable kind (of the type it now has) and
      // its kind of missing text.
      auto column = KeepPandasKinds({data[p]}, {ChunkedArrayColumn::Make(data[p]->Name(), set)});
      data[p] = DerivedPandasKind(*data[p], std::move(column[0]));
    }
    if (!targets.new_names.empty()) {
      AssignedValue assigned;
      if (count > 0) {
        // New columns need an array as long as the table, so the values, one per selected row, are
        // first spread to the selected rows. Existing columns above take them unspread, through
        // SetCellsInOrder.
        ARROW_ASSIGN_OR_RAISE(assigned.array, assign_internal::SpreadByMask(v, m));
      } else {
        assigned.scalar = arrow::MakeNullScalar(v->type());
      }
      ARROW_ASSIGN_OR_RAISE(auto column, assign_internal::NewMaskedColumn(m, assigned));
      for (const auto& n : targets.new_names) data.push_back(ChunkedArrayColumn::Make(n, column));
    }
    return target->WithDataColumns(data);
  }
  // One value per name, set on every selected row.
  if (target->NumRows() == 0) return target;
  ColumnVector data = target->DataColumns();
  for (size_t i = 0; i < list.size(); ++i) {
    // The i-th value belongs to the i-th name; the length check at the top guarantees that it
    // exists.
    ARROW_ASSIGN_OR_RAISE(auto scalar, v->GetScalar(static_cast<int64_t>(i)));
    const AssignedValue assigned{scalar, nullptr};
    // The lookup uses the target's columns, not `data`, so columns appended by earlier rounds are
    // not seen. Positions found this way still fit `data`, which only grows at its end. When an
    // existing name is listed twice, the later value wins.
    auto found = FindColumnIndicesByName(target->DataColumns(), list[i]);
    if (found.size() > 1) {
      return zelk::ValueError("cannot reindex on an axis with duplicate labels");
    }
    if (found.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto label, NewColumnLabel(target->DataColumns(), list[i]));
      ARROW_ASSIGN_OR_RAISE(auto column, assign_internal::NewMaskedColumn(m, assigned));
      data.push_back(ChunkedArrayColumn::Make(label, column));
    } else {
      RETURN_NOT_OK(SetColumns(data, found, m, count, assigned));
    }
  }
  return target->WithDataColumns(data);
}

// ---------------------------------------------------------------------------
// Kernels

namespace {
// Turns an Arrow result into a kernel's answer: a failed status becomes an LLVM error, a table
// becomes a new handle paired with a chain.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> Answer(
    const Result<std::shared_ptr<ZelkTable>>& result) {
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}
}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> loc_setter_with_scalar(
    const TableHandle& target, const TableHandle& key,
    const std::shared_ptr<vondrel::Scalar>& value, const std::shared_ptr<ColumnName>& name,
    tfrt::Attribute<bool> from_non_indexed_arraylike, tfrt::Attribute<bool> is_series) {
  ZELKBE_KERNEL_TRACE() << "loc_setter_with_scalar\n";
  // The last argument is ignored by LocSetterWithScalar, so false has no effect on how keys are
  // read.
  return Answer(LocSetterWithScalar(target.table, key.table, value, name,
                                    *from_non_indexed_arraylike, *is_series, false));
}

// Here `values` are used by position, one per selected row or one per name; their row labels play
// no part.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> mask_assignment_with_vector(
    const TableHandle& target, const TableHandle& mask, const TableHandle& values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  ZELKBE_KERNEL_TRACE() << "mask_assignment_with_vector\n";
  return Answer(MaskAssignmentTable(target.table, mask.table, values.table, names));
}

// Unlike the kernel above, this one matches `values` to the target by row label, so their order
// and number need not fit the mask.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> if_else_assignment_with_vector(
    const TableHandle& target, const TableHandle& mask, const TableHandle& values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  ZELKBE_KERNEL_TRACE() << "if_else_assignment_with_vector\n";
  return Answer(IfElseAssignmentTable(target.table, mask.table, values.table, names));
}

// The general kernel set's assignment into tables (kernels.cc).
void RegisterAssignKernels(KernelList& kernels) {
  // The string is the name under which the kernel is looked up, independent of the C++ function's
  // name; changing it breaks programs that call the kernel.
  kernels.Add("vondrel.assign.scalar", TFRT_KERNEL(assign_scalar));
  kernels.Add("vondrel.if_else_assignment_with_vector",
              TFRT_KERNEL(if_else_assignment_with_vector));
  kernels.Add("vondrel.loc_setter_with_scalar", TFRT_KERNEL(loc_setter_with_scalar));
  kernels.Add("vondrel.mask_assignment_with_vector", TFRT_KERNEL(mask_assignment_with_vector));
  kernels.Add("vondrel.setitem", TFRT_KERNEL(setitem));
}

}  // namespace zelkbe
