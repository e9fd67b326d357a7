// The backend's binary-operator kernels "vondrel.<verb>.<left>.<right>": 23
// operators in five operand shapes. A table operand is a frame, a vector is a
// table read as its first data column (a Series), a scalar is a value-model
// scalar. Each kernel returns a new table and a ready chain.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array/util.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api.h>
#include <arrow/datum.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/ops/binop_datum.h"
#include "vondrel/backends/zelk/ops/binop_kinds.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/labels/table_align.h"
#include "vondrel/backends/zelk/ops/where.h"
#include "vondrel/backends/zelk/select/project.h"
#include "vondrel/options/compile_flags.h"
#include "vondrel/values/metadata.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/log.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using vondrel::ColumnName;
using KernelResult = llvm::Expected<std::pair<TableHandle, tsl::Chain>>;

// ---------------------------------------------------------------------------
// Operators over columns and tables

// The common index of two tables and each table's data columns on it.
struct AlignedOperands {
  ColumnVector index;
  ColumnVector left;
  ColumnVector right;
};

// Rows are paired by index label as pandas aligns two Series: equal indexes
// pair rows by position and keep the left index; different ones are joined
// (the sorted outer union, repeated labels paired like pandas' join).
arrow::Result<AlignedOperands> alignRowIndex(const std::shared_ptr<ZelkTable>& left,
                                             const std::shared_ptr<ZelkTable>& right) {
  AlignOptions options;
  options.mode = static_cast<int32_t>(AlignMode::Outer);
  options.shared_levels_first = vondrel::GetPdVersionUnder2();
  ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex({left, right}, &options));
  // A label one side lacks is missing there: NumPy integers become float64
  // before the operator, as pandas reindexes them.
  ARROW_ASSIGN_OR_RAISE(auto l, WithMissingAsPandas(std::move(aligned.table_columns[0])));
  ARROW_ASSIGN_OR_RAISE(auto r, WithMissingAsPandas(std::move(aligned.table_columns[1])));
  return AlignedOperands{std::move(aligned.index_columns), std::move(l), std::move(r)};
}

// Comparisons need identical row labels: pandas refuses to align them.
arrow::Status CheckComparable(const std::shared_ptr<ZelkTable>& left,
                              const std::shared_ptr<ZelkTable>& right, const std::string& name,
                              const char* message) {
  if (!is_comparison_op(name)) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(bool equal,
                        EqualColumnVectors(left->IndexColumns(), right->IndexColumns()));
  if (!equal) return zelk::ValueError(message);
  return arrow::Status::OK();
}

// pandas' nullable comparisons give NA where an operand is missing (the
// comparison of plain columns gives False there).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeepMissingCompared(
    const std::string& name, std::shared_ptr<arrow::ChunkedArray> result, const arrow::Datum& left,
    const arrow::Datum& right) {
  if (!is_comparison_op(name)) return result;
  const bool left_nulls = left.null_count() > 0;
  const bool right_nulls = !right.is_scalar() && right.null_count() > 0;
  if (!left_nulls && !right_nulls) return result;
  arrow::Datum valid;
  if (left_nulls) {
    ARROW_ASSIGN_OR_RAISE(valid, arrow::compute::CallFunction("is_valid", {left}));
  }
  if (right_nulls) {
    ARROW_ASSIGN_OR_RAISE(auto r, arrow::compute::CallFunction("is_valid", {right}));
    if (left_nulls) {
      ARROW_ASSIGN_OR_RAISE(valid, arrow::compute::CallFunction("and", {valid, r}));
    } else {
      valid = r;
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto kept, arrow::compute::CallFunction(
                                       "if_else", {valid, arrow::Datum(result),
                                                   arrow::MakeNullScalar(arrow::boolean())}));
  return kept.chunked_array();
}

// pandas' nullable booleans follow three-valued logic: NA & False is False,
// NA | True is True, NA otherwise. Null when the operands are not a logical
// operator between booleans (None is no boolean: pandas refuses it).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KleeneLogical(const std::string& name,
                                                                  const arrow::Datum& left,
                                                                  const arrow::Datum& right) {
  if (name != "and" && name != "or" && name != "xor") return nullptr;
  if (!is_boolean(left) || !is_boolean(right)) return nullptr;
  const char* function = name == "and" ? "and_kleene" : name == "or" ? "or_kleene" : "xor";
  ARROW_ASSIGN_OR_RAISE(arrow::Datum kleene, zelk::CallFunction(function, {left, right}));
  if (kleene.is_chunked_array()) return kleene.chunked_array();
  return std::make_shared<arrow::ChunkedArray>(kleene.make_array());
}

// The comparison of two lent time columns of one type, at least one with NaT
// not yet nulls, read raw in one pass; null when the operands are of another
// form (a side already holding nulls), which then compare their settled values.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareLentTimes(
    const std::shared_ptr<Column>& left, const std::shared_ptr<Column>& right,
    const std::string& name) {
  if (!is_comparison_op(name)) return nullptr;
  const PendingMissing* l_pending = PendingOf(*left);
  const PendingMissing* r_pending = PendingOf(*right);
  if (l_pending == nullptr && r_pending == nullptr) return nullptr;
  const auto& type = left->Type();
  if ((type->id() != arrow::Type::TIMESTAMP && type->id() != arrow::Type::DURATION) ||
      !type->Equals(*right->Type()) || left->HoldsMaskedValues() || right->HoldsMaskedValues()) {
    return nullptr;
  }
  std::shared_ptr<arrow::ChunkedArray> l, r;
  if (l_pending != nullptr) {
    l = l_pending->raw();
  } else {
    ARROW_ASSIGN_OR_RAISE(l, left->ToChunkedArray());
  }
  if (r_pending != nullptr) {
    r = r_pending->raw();
  } else {
    ARROW_ASSIGN_OR_RAISE(r, right->ToChunkedArray());
  }
  if (l->null_count() > 0 || r->null_count() > 0) return nullptr;
  return zelk::CompareMarkedTimes(name, arrow::Datum(l), arrow::Datum(r));
}

// One operator over two whole columns. The result keeps the left label with
// `keep_left_label`, or when both labels are equal; otherwise it is unnamed.
arrow::Result<std::shared_ptr<Column>> binopColumns(const std::shared_ptr<Column>& left,
                                                    const std::shared_ptr<Column>& right,
                                                    const std::string& name, bool keep_left_label) {
  ARROW_ASSIGN_OR_RAISE(auto lent, CompareLentTimes(left, right, name));
  if (lent != nullptr) {
    std::shared_ptr<ColumnName> label = left->Name();
    if (!keep_left_label && !left->Name()->Equals(*right->Name(), -1)) {
      label = ColumnName::MakeDefaultColumnNames(left->Name()->NumLevels(), !left->Name()->single);
    }
    return ChunkedArrayColumn::Make(std::move(label), std::move(lent));
  }
  ARROW_ASSIGN_OR_RAISE(auto l, left->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto r, right->ToChunkedArray());
  // pandas' string dtype compares as its nullable kinds do (NA where a text
  // is missing), except after dates or durations, which compare it as NumPy
  // values (bool).
  const auto id = l->type()->id();
  const bool temporal_left = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  const bool masked =
      left->HoldsMaskedValues() || right->HoldsMaskedValues() ||
      (is_comparison_op(name) && (TextHoldsNA(*left) || (TextHoldsNA(*right) && !temporal_left)));
  std::shared_ptr<arrow::ChunkedArray> result;
  if (masked) {
    ARROW_ASSIGN_OR_RAISE(result, KleeneLogical(name, arrow::Datum(l), arrow::Datum(r)));
  }
  if (result == nullptr) {
    ARROW_ASSIGN_OR_RAISE(result, binopDatum(name, arrow::Datum(l), arrow::Datum(r)));
  }
  if (masked) {
    ARROW_ASSIGN_OR_RAISE(
        result, KeepMissingCompared(name, std::move(result), arrow::Datum(l), arrow::Datum(r)));
  }
  std::shared_ptr<ColumnName> label = left->Name();
  if (!keep_left_label && !left->Name()->Equals(*right->Name(), -1)) {
    label = ColumnName::MakeDefaultColumnNames(left->Name()->NumLevels(), !left->Name()->single);
  }
  // pandas' nullable operands give nullable results (Int64 / Int64 is Float64).
  return ChunkedArrayColumn::Make(std::move(label), std::move(result), masked);
}

// One planned output column: its operands (one may be missing) and its label.
struct ColumnPair {
  std::shared_ptr<Column> left;
  std::shared_ptr<Column> right;
  std::shared_ptr<ColumnName> label;
};

// Labels looked up by hash (many columns would make a scan per label
// quadratic). A label whose first level is not a scalar (a tuple) is matched
// by a scan of the columns, as FindColumnsByName does.
class LabelLookup {
 public:
  explicit LabelLookup(const ColumnVector& columns)
      : columns_(columns), index_(MakeColumnNameVector(columns)) {}

  static bool Hashed(const ColumnName& label) {
    return label.NumLevels() >= 1 && label.levels[0].IsLeaf();
  }
  // Positions of the columns equal to `label` on all levels.
  std::vector<int> Exact(const std::shared_ptr<ColumnName>& label) const {
    if (Hashed(*label)) return index_.Find(label, true);
    std::vector<int> out;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i]->Name()->Equals(*label, -1)) out.push_back(static_cast<int>(i));
    }
    return out;
  }
  // The columns FindColumnsByName(columns, label, false) gives.
  ColumnVector Matching(const std::shared_ptr<ColumnName>& label) const {
    if (!Hashed(*label)) return FindColumnsByName(columns_, label, false);
    ColumnVector out;
    for (int i : index_.Find(label, false)) out.push_back(columns_[i]);
    return out;
  }

 private:
  const ColumnVector& columns_;
  vondrel::ColumnNameIndex index_;
};

// pandas' order of a union of labels it cannot compare as one kind (texts
// beside numbers, times or tuples): the other labels first, then the texts,
// then missing labels; 0 for the others, 1 for a text, 2 for a missing label.
int MixedLabelGroup(const vondrel::ColumnName& name) {
  if (!name.single || name.levels.size() != 1 || !name.levels[0].IsLeaf()) return 0;
  const auto& s = name.levels[0].leaf();
  if (s == nullptr || !s->is_valid) return 2;
  using T = vondrel::Scalar::Type;
  if (s->type() == T::String) return 1;
  if (const auto* f = dynamic_cast<const vondrel::F64Scalar*>(s.get())) {
    return std::isnan(f->value) ? 2 : 0;
  }
  if (const auto* f = dynamic_cast<const vondrel::F32Scalar*>(s.get())) {
    return std::isnan(f->value) ? 2 : 0;
  }
  return 0;
}

void SortLabelsOfSeveralKinds(std::vector<std::shared_ptr<ColumnName>>& labels) {
  bool text = false;
  bool other = false;
  for (const auto& label : labels) {
    const int group = MixedLabelGroup(*label);
    text = text || group == 1;
    other = other || group == 0;
  }
  if (!text || !other) return;
  std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) {
    return MixedLabelGroup(*a) < MixedLabelGroup(*b);
  });
}

// Columns matched by label over the sorted union of the labels; a label of one
// side only has one operand, m matches against n give m x n columns.
std::vector<ColumnPair> UnionPlan(const ColumnVector& left, const ColumnVector& right) {
  const LabelLookup inLeft(left);
  const LabelLookup inRight(right);
  // The labels of both operands, each once, in order of first appearance.
  std::vector<std::shared_ptr<ColumnName>> labels;
  for (size_t i = 0; i < left.size(); ++i) {
    const auto& label = left[i]->Name();
    // (a label equal to no label, such as NaN, counts as new each time)
    const auto found = inLeft.Exact(label);
    if (found.empty() || found.front() == static_cast<int>(i)) labels.push_back(label);
  }
  for (size_t j = 0; j < right.size(); ++j) {
    const auto& label = right[j]->Name();
    if (!inLeft.Exact(label).empty()) continue;
    const auto found = inRight.Exact(label);
    if (found.empty() || found.front() == static_cast<int>(j)) labels.push_back(label);
  }
  std::stable_sort(labels.begin(), labels.end(),
                   [](const auto& a, const auto& b) { return *a < *b; });
  SortLabelsOfSeveralKinds(labels);
  std::vector<ColumnPair> plan;
  for (const auto& label : labels) {
    ColumnVector lm = inLeft.Matching(label);
    ColumnVector rm = inRight.Matching(label);
    if (lm.empty()) lm.push_back(nullptr);
    if (rm.empty()) rm.push_back(nullptr);
    for (const auto& l : lm) {
      for (const auto& r : rm) plan.push_back({l, r, label});
    }
  }
  return plan;
}

// The result for a label of one operand only. pandas gives the other operand
// a column of NaN (float64) under that label and computes the operator with
// it: a number with NaN is NaN but 1 ** NaN is 1.0, a duration times NaN is
// NaT, a date or a categorical is refused; text and object columns give
// missing values (pandas masks missing values of object columns).
arrow::Result<std::shared_ptr<Column>> OneSidedColumn(const ColumnPair& pair,
                                                      const std::string& name) {
  const bool on_left = pair.left != nullptr;
  const auto& present_column = on_left ? pair.left : pair.right;
  ARROW_ASSIGN_OR_RAISE(auto values, present_column->ToChunkedArray());
  if (present_column->HoldsMaskedValues()) {
    // A nullable column meets NA: NA throughout (Float64 for numbers).
    const bool compare = is_comparison_op(name);
    ARROW_ASSIGN_OR_RAISE(
        auto missing, zelk::MakeChunkedArrayOfNull(values->length(),
                                                   compare ? arrow::boolean() : arrow::float64()));
    return ChunkedArrayColumn::Make(pair.label, std::move(missing), true);
  }
  if (values->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(values, arrow::ChunkedArray::MakeEmpty(values->type()));
  }
  const auto id = values->type()->id();
  if (id == arrow::Type::NA || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
    ARROW_ASSIGN_OR_RAISE(auto missing, zelk::MakeChunkedArrayOfNull(values, arrow::null(), true));
    return ChunkedArrayColumn::Make(pair.label, std::move(missing));
  }
  ARROW_ASSIGN_OR_RAISE(
      auto nan, zelk::MakeChunkedArrayFromScalar(
                    arrow::DoubleScalar(std::numeric_limits<double>::quiet_NaN()), values, true));
  const arrow::Datum present(values);
  const arrow::Datum absent(nan);
  ARROW_ASSIGN_OR_RAISE(auto result,
                        binopDatum(name, on_left ? present : absent, on_left ? absent : present));
  return ChunkedArrayColumn::Make(pair.label, std::move(result));
}

// pandas computes the columns of one dtype (a block) together: when some of
// them give a result type of a larger Arrow type id (float64 beside int64,
// for a zero divisor), all of them get it. `blocks[i]` names the block of
// output column i; an empty name is no block.
arrow::Status UnifyBlockResults(const std::vector<std::string>& blocks, ColumnVector* out) {
  std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>> widest;
  auto find = [&widest](const std::string& block) -> std::shared_ptr<arrow::DataType>* {
    for (auto& entry : widest) {
      if (entry.first == block) return &entry.second;
    }
    return nullptr;
  };
  for (size_t i = 0; i < out->size(); ++i) {
    if (blocks[i].empty()) continue;
    const auto type = (*out)[i]->Type();
    auto* kept = find(blocks[i]);
    if (kept == nullptr) {
      widest.emplace_back(blocks[i], type);
    } else if ((*kept)->id() < type->id()) {
      *kept = type;
    }
  }
  for (size_t i = 0; i < out->size(); ++i) {
    if (blocks[i].empty()) continue;
    const auto& target = *find(blocks[i]);
    if ((*out)[i]->Type()->Equals(*target)) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, (*out)[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                          zelk::CastTo(arrow::Datum(values), target, false, true));
    (*out)[i] = ChunkedArrayColumn::Make((*out)[i]->Name(), cast.chunked_array(),
                                         (*out)[i]->HoldsMaskedValues());
  }
  return arrow::Status::OK();
}

// pandas' DataFrame operator DataFrame: rows matched by index label, columns
// by column label.
arrow::Result<std::shared_ptr<ZelkTable>> binopTableTable(const std::shared_ptr<ZelkTable>& left,
                                                          const std::shared_ptr<ZelkTable>& right,
                                                          const std::string& name) {
  ZELK_LOG(3) << "binopTableTable: func=" << name << "\n";
  static const char kFrames[] =
      "Can only compare identically-labeled (both index and columns) DataFrame "
      "objects";
  bool same_labels = false;
  const arrow::Status axes = CheckColumnAxesMatch(*left, *right, &same_labels);
  if (is_comparison_op(name) && !same_labels) return zelk::ValueError(kFrames);
  ARROW_RETURN_NOT_OK(axes);
  ARROW_RETURN_NOT_OK(CheckComparable(left, right, name, kFrames));
  ARROW_ASSIGN_OR_RAISE(AlignedOperands aligned, alignRowIndex(left, right));
  std::vector<ColumnPair> plan;
  // Equal labels keep the left column axis and its names; a union of labels
  // keeps the names only where both axes carry the same ones.
  std::shared_ptr<ColumnName> axis_names = left->ColumnIndexNames();
  if (same_labels) {
    for (size_t i = 0; i < aligned.left.size(); ++i) {
      plan.push_back({aligned.left[i], aligned.right[i], aligned.left[i]->Name()});
    }
  } else {
    plan = UnionPlan(aligned.left, aligned.right);
    if (!axis_names->Equals(*right->ColumnIndexNames(), -1)) {
      axis_names = ColumnName::MakeDefaultColumnNames(std::max(1, axis_names->NumLevels()),
                                                      !axis_names->single);
    }
  }
  const int64_t rows = aligned.index.empty() ? 0 : aligned.index.front()->Length();
  // pandas computes frames that share some labels on the shared labels only
  // and gives the other labels NaN (float64), except for the power operators
  // (1 ** NaN is 1.0); frames without a shared label are aligned, a label of
  // one side meeting NaN.
  const bool shared = std::any_of(plan.begin(), plan.end(), [](const ColumnPair& pair) {
    return pair.left != nullptr && pair.right != nullptr;
  });
  const bool power = name == "power" || name == "rpower";
  ColumnVector out;
  out.reserve(plan.size());
  std::vector<std::string> blocks;
  blocks.reserve(plan.size());
  for (const ColumnPair& pair : plan) {
    blocks.emplace_back();
    if (pair.left != nullptr && pair.right != nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto column, binopColumns(pair.left, pair.right, name, true));
      out.push_back(column->Rename(pair.label));
      // (a nullable column is a block of its own in pandas)
      if (!column->HoldsMaskedValues()) {
        blocks.back() = pair.left->Type()->ToString() + " with " + pair.right->Type()->ToString();
      }
    } else if (shared && !power) {
      const auto& present = pair.left != nullptr ? pair.left : pair.right;
      ARROW_ASSIGN_OR_RAISE(auto nulls,
                            zelk::MakeChunkedArrayOfNull(present->Length(), arrow::float64()));
      out.push_back(ChunkedArrayColumn::Make(pair.label, std::move(nulls)));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto column, OneSidedColumn(pair, name));
      out.push_back(std::move(column));
    }
  }
  ARROW_RETURN_NOT_OK(UnifyBlockResults(blocks, &out));
  return ZelkTable::Make(out, aligned.index, axis_names, left->IsMultiLevelRowIndex(), rows);
}

// ---------------------------------------------------------------------------
// Shape functions

// The scalar as an Arrow datum: an invalid float is NaN, any other invalid
// scalar a typed null, None a scalar of Arrow's null type.
arrow::Result<arrow::Datum> ScalarToDatum(const std::shared_ptr<vondrel::Scalar>& scalar) {
  using T = vondrel::Scalar::Type;
  if (scalar == nullptr) return zelk::ValueError("a binary operator has no scalar operand");
  if (scalar->type() == T::Null) return arrow::Datum(std::make_shared<arrow::NullScalar>());
  if (scalar->type() == T::F32) {
    const auto& f = static_cast<const vondrel::F32Scalar&>(*scalar);
    return arrow::Datum(std::make_shared<arrow::FloatScalar>(
        f.is_valid ? f.value : std::numeric_limits<float>::quiet_NaN()));
  }
  if (scalar->type() == T::F64) {
    const auto& f = static_cast<const vondrel::F64Scalar&>(*scalar);
    return arrow::Datum(std::make_shared<arrow::DoubleScalar>(
        f.is_valid ? f.value : std::numeric_limits<double>::quiet_NaN()));
  }
  ARROW_ASSIGN_OR_RAISE(auto arrow_scalar, ToArrow(scalar));
  return arrow::Datum(std::move(arrow_scalar));
}

// Whether `value` is an integer equal to zero.
bool IsZeroInteger(const arrow::Datum& value) {
  if (!value.is_scalar() || !value.scalar()->is_valid) return false;
  if (!arrow::is_integer(value.type()->id())) return false;
  auto number = value.scalar()->CastTo(arrow::float64());
  return number.ok() && static_cast<const arrow::DoubleScalar&>(**number).value == 0.0;
}

// Whether comparing lent NumPy values of `type` whose NaN or NaT are not
// nulls yet (PendingMissing) with `value` gives the answer of their settled
// values: a NaN compares False (True for "!=") with a number that is not NaN,
// as pandas compares a missing float; times go to CompareMarkedTimes, which
// reads NaT, the least int64, as missing in the same pass.
bool ComparesRaw(const std::string& name, const arrow::DataType& type, const arrow::Datum& value) {
  if (!is_comparison_op(name) || !value.is_scalar() || !value.scalar()->is_valid) return false;
  const arrow::Scalar& scalar = *value.scalar();
  const auto id = type.id();
  if (arrow::is_floating(id)) {
    if (scalar.type->id() == arrow::Type::DOUBLE) {
      return !std::isnan(static_cast<const arrow::DoubleScalar&>(scalar).value);
    }
    if (scalar.type->id() == arrow::Type::FLOAT) {
      return !std::isnan(static_cast<const arrow::FloatScalar&>(scalar).value);
    }
    return arrow::is_integer(scalar.type->id());
  }
  if (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) return false;
  if (!scalar.type->Equals(type)) return false;
  const int64_t at = id == arrow::Type::TIMESTAMP
                         ? static_cast<const arrow::TimestampScalar&>(scalar).value
                         : static_cast<const arrow::DurationScalar&>(scalar).value;
  return at != std::numeric_limits<int64_t>::min();
}

arrow::Result<std::shared_ptr<ZelkTable>> TableScalar(
    const std::shared_ptr<ZelkTable>& table, const std::shared_ptr<vondrel::Scalar>& scalar,
    const std::string& name) {
  const ColumnVector& columns = table->DataColumns();
  ColumnVector out(columns.size());
  // Columns of one input type form one block: their results get one type.
  std::vector<std::string> blocks(columns.size());
  arrow::Datum value;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i == 0) {
      ARROW_ASSIGN_OR_RAISE(value, ScalarToDatum(scalar));
    }
    std::shared_ptr<arrow::ChunkedArray> array;
    if (const PendingMissing* pending = PendingOf(*columns[i]);
        pending != nullptr && ComparesRaw(name, *columns[i]->Type(), value)) {
      array = pending->raw();
    } else {
      ARROW_ASSIGN_OR_RAISE(array, columns[i]->ToChunkedArray());
    }
    const bool masked =
        columns[i]->HoldsMaskedValues() || (is_comparison_op(name) && TextHoldsNA(*columns[i]));
    // pandas' nullable numbers are not ordered against None.
    const auto id = array->type()->id();
    if (masked && value.type()->id() == arrow::Type::NA && is_comparison_op(name) &&
        name != "equal" && name != "not_equal" &&
        (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) {
      return zelk::TypeError("'", binop_rules::Symbol(name),
                             "' not supported between instances of '",
                             id == arrow::Type::BOOL  ? "bool"
                             : arrow::is_floating(id) ? "float"
                                                      : "int",
                             "' and 'NoneType'");
    }
    // pandas' nullable numbers take a Python number at their own width when
    // they hold it (UInt8 + 1 stays UInt8), as NumPy takes a Python scalar.
    arrow::Datum operand = value;
    if (columns[i]->HoldsMaskedValues() && !is_comparison_op(name) && value.is_scalar() &&
        value.scalar()->is_valid && (arrow::is_integer(id) || arrow::is_floating(id)) &&
        !value.type()->Equals(*array->type()) &&
        ((arrow::is_integer(id) && arrow::is_integer(value.type()->id())) ||
         (arrow::is_floating(id) &&
          (arrow::is_integer(value.type()->id()) || arrow::is_floating(value.type()->id()))))) {
      auto held = zelk::CastTo(value, array->type(), /*safe=*/true, /*use_threads=*/false);
      if (held.ok()) operand = *held;
    }
    std::shared_ptr<arrow::ChunkedArray> result;
    if (array != nullptr && PendingOf(*columns[i]) != nullptr &&
        (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) &&
        array.get() == PendingOf(*columns[i])->raw().get()) {
      ARROW_ASSIGN_OR_RAISE(result, zelk::CompareMarkedTimes(name, arrow::Datum(array), value));
    }
    const bool no_objects =
        array->length() == 0 && (columns[i]->HoldsObjects() || id == arrow::Type::NA);
    if (is_comparison_op(name) && no_objects) {
      // No rows of objects: no pair of values to refuse, whatever the scalar
      // (a column of one dtype refuses it by its dtype, rows or none).
      result = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::boolean());
    }
    // pandas' intervals compared with its NA: NA, in its boolean.
    const bool na_of_intervals = is_comparison_op(name) && !scalar->is_valid && scalar->pandas_na &&
                                 zelk::IsIntervalType(*array->type());
    if (na_of_intervals) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(arrow::boolean(), array->length()));
      result = std::make_shared<arrow::ChunkedArray>(nulls);
    }
    if (name == "modulo-unsafe" && no_objects && IsZeroInteger(value)) {
      // pandas' remainder by an integer zero looks for NaN among the objects
      // first, which NumPy refuses for an object column without rows.
      return zelk::TypeError(
          "ufunc 'isnan' not supported for the input types, and the inputs could not be safely "
          "coerced to any supported types according to the casting rule ''safe''");
    }
    if (result == nullptr && !masked && id == arrow::Type::BOOL &&
        array->null_count() == array->length() && value.type() != nullptr &&
        arrow::is_string(value.type()->id()) && is_comparison_op(name)) {
      // NumPy booleans that are all missing (a shift's, a reindexing's) are
      // pandas' objects NaN: every comparison with a text is False (True for
      // "!="), ordered or not.
      ARROW_ASSIGN_OR_RAISE(
          auto constant,
          arrow::MakeArrayFromScalar(arrow::BooleanScalar(name == "not_equal"), array->length()));
      result = std::make_shared<arrow::ChunkedArray>(constant);
    }
    if (masked && result == nullptr) {
      ARROW_ASSIGN_OR_RAISE(result, KleeneLogical(name, arrow::Datum(array), operand));
    }
    if (result == nullptr) {
      ARROW_ASSIGN_OR_RAISE(result, binopDatum(name, arrow::Datum(array), operand));
    }
    if (masked) {
      ARROW_ASSIGN_OR_RAISE(
          result, KeepMissingCompared(name, std::move(result), arrow::Datum(array), value));
    }
    out[i] =
        ChunkedArrayColumn::Make(columns[i]->Name(), std::move(result), masked || na_of_intervals);
    // (a nullable column is a block of its own in pandas)
    if (!masked && !na_of_intervals) blocks[i] = columns[i]->Type()->ToString();
  }
  ARROW_RETURN_NOT_OK(UnifyBlockResults(blocks, &out));
  return ZelkTable::Make(out, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

arrow::Result<std::shared_ptr<Column>> FirstDataColumn(const std::shared_ptr<ZelkTable>& vector) {
  if (vector->NumDataColumns() == 0) {
    return zelk::ValueError("a Series operand has no data column");
  }
  return vector->DataColumn(0);
}

arrow::Result<std::shared_ptr<ZelkTable>> VectorVector(const std::shared_ptr<ZelkTable>& left,
                                                       const std::shared_ptr<ZelkTable>& right,
                                                       const std::string& name) {
  ARROW_RETURN_NOT_OK(FirstDataColumn(left).status());
  ARROW_RETURN_NOT_OK(FirstDataColumn(right).status());
  ARROW_RETURN_NOT_OK(
      CheckComparable(left, right, name, "Can only compare identically-labeled Series objects"));
  ARROW_ASSIGN_OR_RAISE(AlignedOperands aligned, alignRowIndex(left, right));
  ARROW_ASSIGN_OR_RAISE(auto column,
                        binopColumns(aligned.left.front(), aligned.right.front(), name, false));
  return ZelkTable::Make({column}, aligned.index, left->ColumnIndexNames(),
                         left->IsMultiLevelRowIndex(), -1);
}

// Rows are paired by position: the vector is not aligned to the table's
// index (pandas' df.op(values, axis=0) with an array), and the result keeps
// the table's index and row count.
arrow::Result<std::shared_ptr<ZelkTable>> TableVector(const std::shared_ptr<ZelkTable>& table,
                                                      const std::shared_ptr<ZelkTable>& vector,
                                                      const std::string& name) {
  ZELK_LOG(3) << "binopTableVector: func=" << name << "\n";
  ARROW_ASSIGN_OR_RAISE(auto v, FirstDataColumn(vector));
  if (v->Length() != table->NumRows()) {
    return zelk::ValueError("Unable to coerce to Series, length must be " +
                            std::to_string(table->NumRows()) + ": given " +
                            std::to_string(v->Length()));
  }
  ColumnVector out;
  out.reserve(table->DataColumns().size());
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto result, binopColumns(column, v, name, true));
    out.push_back(std::move(result));
  }
  return ZelkTable::Make(out, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

// The one-pass range test of RangeCompare: a plain column (no pandas
// nullable kind) of numbers or timestamps against two valid bounds of its own
// type (for floats neither one NaN). Null when the column or bounds are of
// another form.
arrow::Result<std::shared_ptr<Column>> FusedRange(const std::shared_ptr<Column>& column,
                                                  const std::shared_ptr<vondrel::Scalar>& lower,
                                                  const std::shared_ptr<vondrel::Scalar>& upper,
                                                  bool left_inclusive, bool right_inclusive) {
  if (column->HoldsMaskedValues()) return nullptr;
  const auto& type = column->Type();
  const auto id = type->id();
  if (!arrow::is_integer(id) && !arrow::is_floating(id) && id != arrow::Type::TIMESTAMP) {
    return nullptr;
  }
  using T = vondrel::Scalar::Type;
  for (const auto* bound : {&lower, &upper}) {
    if (*bound == nullptr || (*bound)->type() == T::Null) return nullptr;
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum lo, ScalarToDatum(lower));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum hi, ScalarToDatum(upper));
  for (const arrow::Datum* bound : {&lo, &hi}) {
    const auto& scalar = *bound->scalar();
    if (!scalar.is_valid || !scalar.type->Equals(*type)) return nullptr;
    const bool nan = (id == arrow::Type::DOUBLE &&
                      std::isnan(static_cast<const arrow::DoubleScalar&>(scalar).value)) ||
                     (id == arrow::Type::FLOAT &&
                      std::isnan(static_cast<const arrow::FloatScalar&>(scalar).value));
    if (nan) return nullptr;
  }
  // Lent values still to settle are tested raw: a NaN is in no range, and
  // NaT (the least int64) is below every valid lower bound.
  std::shared_ptr<arrow::ChunkedArray> values;
  if (const PendingMissing* pending = PendingOf(*column); pending != nullptr) {
    const bool below = id != arrow::Type::TIMESTAMP ||
                       static_cast<const arrow::TimestampScalar&>(*lo.scalar()).value !=
                           std::numeric_limits<int64_t>::min();
    if (below) values = pending->raw();
  }
  if (values == nullptr) {
    ARROW_ASSIGN_OR_RAISE(values, column->ToChunkedArray());
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum bits,
                        zelk::CallFunctionBetween({arrow::Datum(values), lo, hi}, left_inclusive,
                                                  right_inclusive, /*parallel=*/true));
  auto out = bits.is_array() ? std::make_shared<arrow::ChunkedArray>(bits.make_array())
                             : bits.chunked_array();
  return ChunkedArrayColumn::Make(column->Name(), std::move(out));
}

// Runs a table operation on the operands' tables and makes its result the
// kernel's: a new handle and a ready chain, or the error.
template <typename Operation, typename Right>
KernelResult RunShape(Operation operation, const TableHandle& left, const Right& right,
                      const std::string& name) {
  if (left.table == nullptr) return tfrt::MakeStringError("binary operator: no table operand");
  arrow::Result<std::shared_ptr<ZelkTable>> result;
  if constexpr (std::is_same_v<Right, TableHandle>) {
    if (right.table == nullptr) return tfrt::MakeStringError("binary operator: no table operand");
    result = operation(left.table, right.table, name);
  } else {
    result = operation(left.table, right, name);
  }
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

KernelResult binopTabSca(const TableHandle& table, const std::shared_ptr<vondrel::Scalar>& scalar,
                         const std::string& name) {
  return RunShape(TableScalar, table, scalar, name);
}

KernelResult binopVecVec(const TableHandle& left, const TableHandle& right,
                         const std::string& name) {
  return RunShape(VectorVector, left, right, name);
}

KernelResult binopTabVec(const TableHandle& table, const TableHandle& vector,
                         const std::string& name) {
  return RunShape(TableVector, table, vector, name);
}

KernelResult binopTabTab(const TableHandle& left, const TableHandle& right,
                         const std::string& name) {
  return RunShape(binopTableTable, left, right, name);
}

// ---------------------------------------------------------------------------
// Kernels and their registration

// One kernel per operator and shape; the scalar shapes share one body.
template <const char* kFunction>
KernelResult ScalarKernel(const TableHandle& table,
                          const std::shared_ptr<vondrel::Scalar>& scalar) {
  return binopTabSca(table, scalar, kFunction);
}
template <const char* kFunction>
KernelResult VectorVectorKernel(const TableHandle& left, const TableHandle& right) {
  return binopVecVec(left, right, kFunction);
}
template <const char* kFunction>
KernelResult TableVectorKernel(const TableHandle& table, const TableHandle& vector) {
  return binopTabVec(table, vector, kFunction);
}
template <const char* kFunction>
KernelResult TableTableKernel(const TableHandle& left, const TableHandle& right) {
  return binopTabTab(left, right, kFunction);
}

// The operators in registration order: verb of the kernel name, function
// name of the operator.
#define ZELKBE_BINOP_VERBS(X)                   \
  X(add, "add", "add")                          \
  X(floordiv, "floordiv", "floordiv-unsafe")    \
  X(mod, "mod", "modulo-unsafe")                \
  X(mul, "mul", "multiply")                     \
  X(pow, "pow", "power")                        \
  X(sub, "sub", "subtract")                     \
  X(truediv, "truediv", "divide")               \
  X(radd, "radd", "radd")                       \
  X(rfloordiv, "rfloordiv", "rfloordiv-unsafe") \
  X(rmod, "rmod", "rmodulo-unsafe")             \
  X(rmul, "rmul", "rmultiply")                  \
  X(rpow, "rpow", "rpower")                     \
  X(rsub, "rsub", "rsubtract")                  \
  X(rtruediv, "rtruediv", "rdivide")            \
  X(eq, "eq", "equal")                          \
  X(ge, "ge", "greater_equal")                  \
  X(gt, "gt", "greater")                        \
  X(le, "le", "less_equal")                     \
  X(lt, "lt", "less")                           \
  X(ne, "ne", "not_equal")                      \
  X(logical_and, "and", "and")                  \
  X(logical_or, "or", "or")                     \
  X(logical_xor, "xor", "xor")

#define ZELKBE_BINOP_FUNCTION_NAME(id, verb, function) constexpr char k_##id[] = function;
ZELKBE_BINOP_VERBS(ZELKBE_BINOP_FUNCTION_NAME)
#undef ZELKBE_BINOP_FUNCTION_NAME

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> RangeCompare(
    const std::shared_ptr<ZelkTable>& vector, const std::shared_ptr<vondrel::Scalar>& lower,
    const std::shared_ptr<vondrel::Scalar>& upper, bool left_inclusive, bool right_inclusive) {
  ARROW_ASSIGN_OR_RAISE(auto column, FirstDataColumn(vector));
  if (vector->NumDataColumns() == 1) {
    ARROW_ASSIGN_OR_RAISE(auto fused,
                          FusedRange(column, lower, upper, left_inclusive, right_inclusive));
    if (fused != nullptr) return vector->WithDataColumns({std::move(fused)});
  }
  // The operators one after the other, as the vector kernels run them.
  ARROW_ASSIGN_OR_RAISE(auto low,
                        TableScalar(vector, lower, left_inclusive ? "greater_equal" : "greater"));
  ARROW_ASSIGN_OR_RAISE(auto high,
                        TableScalar(vector, upper, right_inclusive ? "less_equal" : "less"));
  return VectorVector(low, high, "and");
}

namespace {

// One step of a conjunction of comparisons (CompareAllColumns).
struct CompareStep {
  enum Kind { kProject, kVectorVector, kVectorScalar, kBetween } kind = kProject;
  std::string function;  // the comparison's function name
  int left = 0;          // slots of projected series
  int right = 0;
  int lower = 0;  // scalars
  int upper = 0;
  bool left_inclusive = false;
  bool right_inclusive = false;
};

arrow::Result<int> ParseIndex(llvm::StringRef text, char prefix, size_t limit) {
  if (prefix != 0) {
    if (!text.consume_front(llvm::StringRef(&prefix, 1))) {
      return arrow::Status::Invalid("compare_all: bad operand '", text.str(), "'");
    }
  }
  unsigned value = 0;
  if (text.getAsInteger(10, value) || value >= limit) {
    return arrow::Status::Invalid("compare_all: bad operand '", text.str(), "'");
  }
  return static_cast<int>(value);
}

// The steps' text: blank-separated "p" (project the next name into the next
// slot), "<verb>:<slot>:<slot>", "<verb>:<slot>:s<scalar>" (verb eq, ne,
// lt, le, gt or ge) and "between.<inclusive>:<slot>:s<lower>:s<upper>".
arrow::Result<std::vector<CompareStep>> ParseCompareSteps(const std::string& text, size_t names,
                                                          size_t scalars) {
  static const std::pair<const char*, const char*> kVerbs[] = {
      {"eq", "equal"},      {"ne", "not_equal"}, {"lt", "less"},
      {"le", "less_equal"}, {"gt", "greater"},   {"ge", "greater_equal"}};
  std::vector<CompareStep> steps;
  llvm::SmallVector<llvm::StringRef, 8> tokens;
  llvm::StringRef(text).split(tokens, ' ', -1, false);
  size_t slots = 0;
  for (llvm::StringRef token : tokens) {
    CompareStep step;
    if (token == "p") {
      if (slots >= names) return arrow::Status::Invalid("compare_all: too few names");
      ++slots;
      steps.push_back(step);
      continue;
    }
    llvm::SmallVector<llvm::StringRef, 4> parts;
    token.split(parts, ':');
    if (parts.size() < 3)
      return arrow::Status::Invalid("compare_all: bad step '", token.str(), "'");
    ARROW_ASSIGN_OR_RAISE(step.left, ParseIndex(parts[1], 0, slots));
    if (parts[0].consume_front("between.")) {
      if (parts.size() != 4) {
        return arrow::Status::Invalid("compare_all: bad step '", token.str(), "'");
      }
      step.kind = CompareStep::kBetween;
      step.left_inclusive = parts[0] == "both" || parts[0] == "left";
      step.right_inclusive = parts[0] == "both" || parts[0] == "right";
      ARROW_ASSIGN_OR_RAISE(step.lower, ParseIndex(parts[2], 's', scalars));
      ARROW_ASSIGN_OR_RAISE(step.upper, ParseIndex(parts[3], 's', scalars));
      steps.push_back(step);
      continue;
    }
    for (const auto& [verb, function] : kVerbs) {
      if (parts[0] == verb) step.function = function;
    }
    if (step.function.empty() || parts.size() != 3) {
      return arrow::Status::Invalid("compare_all: bad step '", token.str(), "'");
    }
    if (parts[2].starts_with("s")) {
      step.kind = CompareStep::kVectorScalar;
      ARROW_ASSIGN_OR_RAISE(step.right, ParseIndex(parts[2], 's', scalars));
    } else {
      step.kind = CompareStep::kVectorVector;
      ARROW_ASSIGN_OR_RAISE(step.right, ParseIndex(parts[2], 0, slots));
    }
    steps.push_back(step);
  }
  return steps;
}

// The values of a plain series (one column, no pandas nullable kind) of
// numbers or times as the one-pass comparisons read them: lent floats raw
// (NaN compares as a missing value does), anything else settled. Null for
// another series.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PlainValues(const ZelkTable& series) {
  if (series.NumDataColumns() != 1) return nullptr;
  const auto& column = series.DataColumn(0);
  if (column->HoldsMaskedValues()) return nullptr;
  const auto id = column->Type()->id();
  const bool numeric = arrow::is_integer(id) || id == arrow::Type::FLOAT ||
                       id == arrow::Type::DOUBLE || id == arrow::Type::TIMESTAMP ||
                       id == arrow::Type::DURATION;
  if (!numeric) return nullptr;
  if (const PendingMissing* pending = PendingOf(*column);
      pending != nullptr && arrow::is_floating(id)) {
    return pending->raw();
  }
  return column->ToChunkedArray();
}

// The bound or operand `scalar` as the one-pass comparisons take it against a
// column of `type`: valid, of that very type (an integer within 2^53 of zero
// against float64 as that float64: NumPy compares them as float64, exactly),
// not NaN. Null otherwise.
arrow::Result<std::shared_ptr<arrow::Scalar>> PlainScalar(
    const std::shared_ptr<vondrel::Scalar>& scalar, const arrow::DataType& type) {
  if (scalar == nullptr || scalar->type() == vondrel::Scalar::Type::Null) return nullptr;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum datum, ScalarToDatum(scalar));
  std::shared_ptr<arrow::Scalar> value = datum.scalar();
  if (!value->is_valid) return nullptr;
  if (type.id() == arrow::Type::DOUBLE && value->type->id() == arrow::Type::INT64) {
    const int64_t v = static_cast<const arrow::Int64Scalar&>(*value).value;
    constexpr int64_t kExact = int64_t{1} << 53;
    if (v < -kExact || v > kExact) return nullptr;
    value = std::make_shared<arrow::DoubleScalar>(static_cast<double>(v));
  }
  if (!value->type->Equals(type)) return nullptr;
  const bool nan = (type.id() == arrow::Type::DOUBLE &&
                    std::isnan(static_cast<const arrow::DoubleScalar&>(*value).value)) ||
                   (type.id() == arrow::Type::FLOAT &&
                    std::isnan(static_cast<const arrow::FloatScalar&>(*value).value));
  if (nan) return nullptr;
  return value;
}

// The comparison of one step as its own operation runs it.
arrow::Result<std::shared_ptr<ZelkTable>> RunCompareStep(
    const CompareStep& step, const std::vector<std::shared_ptr<ZelkTable>>& slots,
    const std::vector<std::shared_ptr<vondrel::Scalar>>& scalars) {
  const auto& series = slots[step.left];
  switch (step.kind) {
    case CompareStep::kVectorVector:
      return VectorVector(series, slots[step.right], step.function);
    case CompareStep::kVectorScalar:
      return TableScalar(series, scalars[step.right], step.function);
    case CompareStep::kBetween:
      return SeriesBetween(series, scalars[step.lower], scalars[step.upper], step.left_inclusive,
                           step.right_inclusive);
    case CompareStep::kProject:
      break;
  }
  return arrow::Status::Invalid("compare_all: a projection is no comparison");
}

// The label the "and" of two operands labelled `left` and `right` gives (and
// a comparison of two series): the left one when both are equal, else none.
std::shared_ptr<ColumnName> JoinedLabel(const std::shared_ptr<ColumnName>& left,
                                        const std::shared_ptr<ColumnName>& right) {
  if (left->Equals(*right, -1)) return left;
  return ColumnName::MakeDefaultColumnNames(left->NumLevels(), !left->single);
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> CompareAllColumns(
    const std::shared_ptr<ZelkTable>& table, const std::vector<std::shared_ptr<ColumnName>>& names,
    const std::vector<std::shared_ptr<vondrel::Scalar>>& scalars, const std::string& text) {
  ARROW_ASSIGN_OR_RAISE(auto steps, ParseCompareSteps(text, names.size(), scalars.size()));
  std::vector<std::shared_ptr<ZelkTable>> slots;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> values;
  std::vector<const CompareStep*> compares;
  // The comparisons' results where they run as their own operations.
  std::vector<std::shared_ptr<ZelkTable>> results;
  std::vector<zelk::ComparisonTerm> terms;
  std::vector<std::shared_ptr<ColumnName>> labels;
  bool one_pass = true;
  // A comparison the pass takes raises nothing: the projections and the
  // other comparisons run (and fail) in the order of the steps.
  for (const CompareStep& step : steps) {
    if (step.kind == CompareStep::kProject) {
      ARROW_ASSIGN_OR_RAISE(
          auto series,
          ProjectColumns(
              table, vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>(names[slots.size()]),
              false));
      ARROW_ASSIGN_OR_RAISE(auto plain, PlainValues(*series));
      slots.push_back(std::move(series));
      values.push_back(std::move(plain));
      continue;
    }
    compares.push_back(&step);
    results.emplace_back();
    bool taken = values[step.left] != nullptr;
    const arrow::DataType* type = taken ? values[step.left]->type().get() : nullptr;
    std::shared_ptr<ColumnName> label = slots[step.left]->DataColumn(0)->Name();
    if (taken && step.kind == CompareStep::kVectorVector) {
      taken = values[step.right] != nullptr && values[step.right]->type()->Equals(*type);
      if (taken) {
        terms.push_back({step.function, step.left, step.right, nullptr});
        label = JoinedLabel(label, slots[step.right]->DataColumn(0)->Name());
      }
    } else if (taken && step.kind == CompareStep::kVectorScalar) {
      ARROW_ASSIGN_OR_RAISE(auto scalar, PlainScalar(scalars[step.right], *type));
      taken = scalar != nullptr;
      if (taken) terms.push_back({step.function, step.left, -1, std::move(scalar)});
    } else if (taken && step.kind == CompareStep::kBetween) {
      ARROW_ASSIGN_OR_RAISE(auto lower, PlainScalar(scalars[step.lower], *type));
      ARROW_ASSIGN_OR_RAISE(auto upper, PlainScalar(scalars[step.upper], *type));
      taken = lower != nullptr && upper != nullptr;
      if (taken) {
        terms.push_back(
            {step.left_inclusive ? "greater_equal" : "greater", step.left, -1, std::move(lower)});
        terms.push_back(
            {step.right_inclusive ? "less_equal" : "less", step.left, -1, std::move(upper)});
      }
    }
    if (!taken) {
      one_pass = false;
      ARROW_ASSIGN_OR_RAISE(results.back(), RunCompareStep(step, slots, scalars));
    }
    labels.push_back(std::move(label));
  }
  if (compares.empty()) return arrow::Status::Invalid("compare_all: no comparison");
  if (one_pass) {
    ARROW_ASSIGN_OR_RAISE(auto bits, zelk::CompareAll(values, terms));
    if (bits != nullptr) {
      std::shared_ptr<ColumnName> label = labels.front();
      for (size_t i = 1; i < labels.size(); ++i) label = JoinedLabel(label, labels[i]);
      const auto& first = slots[compares.front()->left];
      return ZelkTable::Make({ChunkedArrayColumn::Make(std::move(label), std::move(bits))},
                             first->IndexColumns(), first->ColumnIndexNames(),
                             first->IsMultiLevelRowIndex(), -1);
    }
  }
  // The comparisons one after the other and their "and"s, as the program
  // runs them.
  for (size_t i = 0; i < compares.size(); ++i) {
    if (results[i] == nullptr) {
      ARROW_ASSIGN_OR_RAISE(results[i], RunCompareStep(*compares[i], slots, scalars));
    }
  }
  std::shared_ptr<ZelkTable> all = results.front();
  for (size_t i = 1; i < results.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(all, VectorVector(all, results[i], "and"));
  }
  return all;
}

namespace {

KernelResult compare_all(const TableHandle& table,
                         const std::vector<std::shared_ptr<ColumnName>>& names,
                         const std::vector<std::shared_ptr<vondrel::Scalar>>& scalars,
                         const std::string& steps) {
  ZELKBE_KERNEL_TRACE() << "compare_all\n";
  if (table.table == nullptr) return tfrt::MakeStringError("compare_all: no table operand");
  auto result = CompareAllColumns(table.table, names, scalars, steps);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace

void RegisterZelkBinopKernels(tfrt::KernelRegistry& registry) {
#define ZELKBE_BINOP_REGISTER(id, verb, function)                                                \
  registry.AddKernel("vondrel." verb ".vector.scalar", TFRT_KERNEL(ScalarKernel<k_##id>));       \
  registry.AddKernel("vondrel." verb ".vector.vector", TFRT_KERNEL(VectorVectorKernel<k_##id>)); \
  registry.AddKernel("vondrel." verb ".table.scalar", TFRT_KERNEL(ScalarKernel<k_##id>));        \
  registry.AddKernel("vondrel." verb ".table.vector", TFRT_KERNEL(TableVectorKernel<k_##id>));   \
  registry.AddKernel("vondrel." verb ".table.table", TFRT_KERNEL(TableTableKernel<k_##id>));
  ZELKBE_BINOP_VERBS(ZELKBE_BINOP_REGISTER)
#undef ZELKBE_BINOP_REGISTER
  // The conjunctions of comparisons (the pattern rewrite's compare_all).
  registry.AddKernel("vondrel.compare_all", TFRT_KERNEL(compare_all));
}

}  // namespace zelkbe
