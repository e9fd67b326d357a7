// Index alignment of tables.
#include "vondrel/backends/zelk/labels/table_align.h"

#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/join/join_index.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/labels/table_align_merge.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/utils.h"
#include "zelk/statistics/statistics.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/join/join.h"

namespace zelkbe {

using arrow::Status;

namespace {

// The first table's index levels; a level whose name differs in some other
// table is unnamed.
ColumnVector makeAlignedIndexColumns(const std::vector<std::shared_ptr<ZelkTable>>& tables) {
  ColumnVector out;
  const auto& first = tables[0]->IndexColumns();
  for (size_t i = 0; i < first.size(); ++i) {
    const auto& name = first[i]->Name();
    bool same = name->Equals(*vondrel::ColumnName::None(), -1);
    if (!same) {
      same = true;
      for (size_t t = 1; t < tables.size(); ++t) {
        const auto& other = tables[t]->IndexColumns();
        if (i >= other.size() || !other[i]->Name()->Equals(*name, -1)) {
          same = false;
          break;
        }
      }
    }
    out.push_back(same ? first[i] : first[i]->Rename(vondrel::ColumnName::None()));
  }
  return out;
}

// Whether an index holds a label twice (levels compared together).
arrow::Result<bool> HasRepeatedLabels(const ColumnVector& index) {
  if (index.empty()) return false;
  if (index.size() == 1 && std::dynamic_pointer_cast<RangeColumn>(index[0]) != nullptr) {
    return false;
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(index));
  const int64_t n = arrays[0]->length();
  arrow::Datum keys;
  if (arrays.size() == 1) {
    keys = arrays[0];
  } else {
    // One struct row per label over all levels.
    arrow::ArrayVector chunks;
    std::vector<std::string> names;
    for (size_t i = 0; i < arrays.size(); ++i) names.push_back("l" + std::to_string(i));
    for (auto& a : arrays) {
      std::shared_ptr<arrow::Array> one;
      if (a->num_chunks() == 0) {
        ARROW_ASSIGN_OR_RAISE(one, arrow::MakeEmptyArray(a->type()));
      } else {
        ARROW_ASSIGN_OR_RAISE(one, arrow::Concatenate(a->chunks()));
      }
      chunks.push_back(one);
    }
    ARROW_ASSIGN_OR_RAISE(auto structs, arrow::StructArray::Make(chunks, names));
    keys = structs;
  }
  ARROW_ASSIGN_OR_RAISE(auto unique, arrow::compute::Unique(keys));
  return unique->length() != n;
}

}  // namespace

namespace {

// The depth of a label: 1 for a single-level label (a scalar or a tuple).
int LabelDepth(const vondrel::ColumnName& label) { return label.single ? 1 : label.NumLevels(); }

// The depth of a table's column axis: that of its labels (-1 when they
// differ), or of its axis names without columns.
int ColumnAxisDepth(const ZelkTable& table) {
  const ColumnVector& columns = table.DataColumns();
  if (columns.empty()) {
    const auto& names = table.ColumnIndexNames();
    return names == nullptr ? 1 : LabelDepth(*names);
  }
  const int depth = LabelDepth(*columns[0]->Name());
  for (const auto& column : columns) {
    if (LabelDepth(*column->Name()) != depth) return -1;
  }
  return depth;
}

// The items of a label as one list of elements: the levels of a multi-level
// label, the items of a tuple, or the scalar itself.
std::vector<vondrel::ColumnNameElement> LabelItems(const vondrel::ColumnName& label) {
  if (!label.single) return label.levels;
  if (label.IsTuple()) return label.levels[0].list();
  return label.levels;
}

bool SameItems(const vondrel::ColumnName& a, const vondrel::ColumnName& b) {
  const auto x = LabelItems(a);
  const auto y = LabelItems(b);
  if (x.size() != y.size()) return false;
  // (compared as two one-level labels of the item, so that numbers compare
  // by value as the labels do)
  for (size_t i = 0; i < x.size(); ++i) {
    if (!vondrel::ColumnName(x[i]).Equals(vondrel::ColumnName(y[i]), -1)) return false;
  }
  return true;
}

}  // namespace

Status CheckColumnAxesMatch(const ZelkTable& left, const ZelkTable& right, bool* same_labels) {
  *same_labels = EqualColumnNames(left.DataColumns(), right.DataColumns());
  const int depth = ColumnAxisDepth(left);
  if (*same_labels || (depth >= 0 && depth == ColumnAxisDepth(right))) return Status::OK();
  const ColumnVector& a = left.DataColumns();
  const ColumnVector& b = right.DataColumns();
  bool same = a.size() == b.size() && !a.empty();
  for (size_t i = 0; same && i < a.size(); ++i) same = SameItems(*a[i]->Name(), *b[i]->Name());
  if (!same) return zelk::ValueError("cannot join with no overlapping index names");
  *same_labels = true;
  return Status::OK();
}

arrow::Result<ColumnVector> AlignColumns(const ColumnVector& index,
                                         const ColumnVector& source_index,
                                         const ColumnVector& source_columns) {
  ARROW_ASSIGN_OR_RAISE(auto keys, ToChunkedArrayVector(index));
  ARROW_ASSIGN_OR_RAISE(auto sourceKeys, ToChunkedArrayVector(source_index));
  ARROW_ASSIGN_OR_RAISE(auto values, ToChunkedArrayVector(source_columns));
  ARROW_ASSIGN_OR_RAISE(auto aligned, zelk::AlignArrays(keys, sourceKeys, values));
  return KeepPandasKinds(source_columns, ToColumnVector(aligned, source_columns));
}

namespace {

// pandas refuses to align period labels of two frequencies.
Status RefusePeriodsOfTwoFrequencies(const std::vector<std::shared_ptr<ZelkTable>>& tables) {
  const ColumnVector& first = tables.front()->IndexColumns();
  for (size_t t = 1; t < tables.size(); ++t) {
    const ColumnVector& other = tables[t]->IndexColumns();
    for (size_t level = 0; level < first.size() && level < other.size(); ++level) {
      const auto a = first[level]->Type();
      const auto b = other[level]->Type();
      if (zelk::IsExtensionOverIntegers(*a) && zelk::IsExtensionOverIntegers(*b) &&
          !zelk::SameValueType(*a, *b)) {
        return zelk::IncompatibleFrequency(
            "Input has different freq=", zelk::PeriodFrequencyText(*b),
            " from Period(freq=", zelk::PeriodFrequencyText(*a), ")");
      }
    }
  }
  return Status::OK();
}

}  // namespace

namespace {

// `empty`, a table without rows, with index levels of `like`'s types where
// the level counts agree and a type differs: it has no label to meet the
// other's (pandas aligns an empty Series whatever its index), and the join
// wants keys of one type. `empty` itself otherwise.
arrow::Result<std::shared_ptr<ZelkTable>> EmptyIndexLike(const std::shared_ptr<ZelkTable>& empty,
                                                         const ZelkTable& like) {
  if (empty->NumRows() != 0 || like.NumRows() == 0 ||
      empty->IndexColumns().size() != like.IndexColumns().size()) {
    return empty;
  }
  ColumnVector index = empty->IndexColumns();
  bool changed = false;
  for (size_t i = 0; i < index.size(); ++i) {
    const auto& type = like.IndexColumns()[i]->Type();
    if (index[i]->Type()->Equals(*type)) continue;
    ARROW_ASSIGN_OR_RAISE(index[i], ChunkedArrayColumn::MakeEmpty(index[i]->Name(), type));
    changed = true;
  }
  if (!changed) return empty;
  return ZelkTable::Make(empty->DataColumns(), index, empty->ColumnIndexNames(),
                         empty->IsMultiLevelRowIndex(), 0);
}

// pandas joins no zoned datetime labels with naive ones.
Status RefuseNaiveWithZoned(const std::vector<std::shared_ptr<ZelkTable>>& tables) {
  const size_t levels = tables.front()->IndexColumns().size();
  for (size_t level = 0; level < levels; ++level) {
    bool naive = false;
    bool zoned = false;
    for (const auto& t : tables) {
      if (t->IndexColumns().size() != levels) return Status::OK();
      const auto& type = t->IndexColumns()[level]->Type();
      if (type->id() != arrow::Type::TIMESTAMP) continue;
      const bool has_zone = !static_cast<const arrow::TimestampType&>(*type).timezone().empty();
      (has_zone ? zoned : naive) = true;
    }
    if (naive && zoned) {
      return zelk::TypeError("Cannot join tz-naive with tz-aware DatetimeIndex");
    }
  }
  return Status::OK();
}

// A datetime or timedelta label column that never decreases and holds no NaT
// (pandas' is_monotonic_increasing), read as its 64-bit counts.
arrow::Result<bool> Increasing(const Column& labels) {
  const auto id = labels.Type()->id();
  if (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) return false;
  ARROW_ASSIGN_OR_RAISE(auto values, labels.ToChunkedArray());
  if (values->null_count() > 0) return false;
  bool first = true;
  int64_t previous = 0;
  for (const auto& chunk : values->chunks()) {
    const auto* counts = chunk->data()->GetValues<int64_t>(1);
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (!first && counts[i] < previous) return false;
      previous = counts[i];
      first = false;
    }
  }
  return true;
}

// The frequency of aligned labels: a reindex onto the left keeps the left's;
// pandas' outer join of two increasing indexes keeps one only when both sides
// have it (`s + s[::2]` of a daily index has none), for the labels of a side;
// beside a side of no rows the other side's labels keep theirs.
Status KeepFreqOfAlignedLabels(const std::shared_ptr<ZelkTable>& left,
                               const std::shared_ptr<ZelkTable>& right, bool outer,
                               ColumnVector& index) {
  if (outer && left->NumRows() > 0 && right->NumRows() > 0) {
    const auto& l = left->IndexColumns();
    const auto& r = right->IndexColumns();
    if (l.size() != 1 || r.size() != 1) return Status::OK();
    if (l[0]->Freq() != r[0]->Freq()) {
      // Sides out of order are joined through their union, whose frequency
      // pandas infers: that of a side with all of its labels.
      ARROW_ASSIGN_OR_RAISE(bool left_increasing, Increasing(*l[0]));
      ARROW_ASSIGN_OR_RAISE(bool right_increasing, Increasing(*r[0]));
      if (left_increasing && right_increasing) return Status::OK();
    }
  }
  return KeepFreqOfEqualLabels(left, right, index);
}

}  // namespace

arrow::Result<AlignedTables> AlignTablesOnIndex(
    const std::vector<std::shared_ptr<ZelkTable>>& given, const AlignOptions* options) {
  std::vector<std::shared_ptr<ZelkTable>> tables = given;
  if (tables.size() == 2) {
    ARROW_ASSIGN_OR_RAISE(tables[0], EmptyIndexLike(tables[0], *tables[1]));
    ARROW_ASSIGN_OR_RAISE(tables[1], EmptyIndexLike(tables[1], *tables[0]));
  }
  if (tables.empty()) return Status::Invalid("tables is empty");
  ARROW_RETURN_NOT_OK(RefusePeriodsOfTwoFrequencies(tables));
  if (options == nullptr || options->mode != static_cast<int32_t>(AlignMode::Left)) {
    ARROW_RETURN_NOT_OK(RefuseNaiveWithZoned(tables));
    // (a table reindexed onto another's index keeps that index's zone)
    ARROW_ASSIGN_OR_RAISE(auto in_utc, IndexZonesInUtc(tables));
    if (in_utc.has_value()) {
      AlignOptions in_zones = options != nullptr ? *options : AlignOptions();
      in_zones.zones_differ = true;
      return AlignTablesOnIndex(*in_utc, &in_zones);
    }
  }
  static const AlignOptions kDefault;
  const AlignOptions& opts = options != nullptr ? *options : kDefault;
  const int32_t mode = opts.mode;
  if (tables.size() == 2 && (mode == 1 || mode == 2)) {
    const auto& left = tables[0];
    const auto& right = tables[1];
    bool equal = false;
    if (!opts.zones_differ) {
      ARROW_ASSIGN_OR_RAISE(equal, EqualColumnVectors(left->IndexColumns(), right->IndexColumns()));
    }
    if (equal) {
      return AlignedTables{left->IndexColumns(), {left->DataColumns(), right->DataColumns()}};
    }
    if (mode == 2 && !left->IsMultiLevelRowIndex() && !right->IsMultiLevelRowIndex()) {
      // Unique 64-bit labels: a merge of the sorted labels instead of a join.
      ARROW_ASSIGN_OR_RAISE(auto merged, internal::AlignUniqueLabelsByMerge(left, right));
      if (merged) {
        ARROW_RETURN_NOT_OK(KeepFreqOfAlignedLabels(left, right, true, merged->index_columns));
        return std::move(*merged);
      }
    }
    auto type = arrow::acero::JoinType::FULL_OUTER;
    auto order =
        opts.shared_levels_first ? JoinedIndexOrder::KeysFirst : JoinedIndexOrder::LeftLevels;
    const bool lm = left->IsMultiLevelRowIndex();
    const bool rm = right->IsMultiLevelRowIndex();
    if (mode == 1 || (lm && !rm)) {
      type = arrow::acero::JoinType::LEFT_OUTER;
      order = JoinedIndexOrder::LeftLevels;
    } else if (!lm && rm) {
      type = arrow::acero::JoinType::RIGHT_OUTER;
      order = JoinedIndexOrder::RightLevels;
    }
    ARROW_ASSIGN_OR_RAISE(auto joined, JoinOnIndex(left, right, type, true, order, true));
    ARROW_RETURN_NOT_OK(KeepFreqOfAlignedLabels(left, right, mode == 2, joined.index));
    return AlignedTables{joined.index,
                         {KeepPandasKinds(left->DataColumns(), std::move(joined.left_data)),
                          KeepPandasKinds(right->DataColumns(), std::move(joined.right_data))}};
  }
  if (mode != 0) {
    return Status::NotImplemented(
        "only AlignMode::All is implemented when aligning three or more tables. but mode is ",
        mode);
  }
  bool allEqual = false;
  if (!opts.zones_differ) {
    ARROW_ASSIGN_OR_RAISE(allEqual, CheckIndexByPosition(tables));
  }
  if (allEqual) {
    AlignedTables out;
    out.index_columns = makeAlignedIndexColumns(tables);
    for (const auto& t : tables) out.table_columns.push_back(t->DataColumns());
    return out;
  }
  const size_t levels = tables[0]->IndexColumns().size();
  for (const auto& t : tables) {
    if (t->IndexColumns().size() != levels) {
      return zelk::ValueError("mismatch of number of columns during UnionColumns");
    }
  }
  for (const auto& t : tables) {
    ARROW_ASSIGN_OR_RAISE(bool repeated, HasRepeatedLabels(t->IndexColumns()));
    if (repeated) {
      return zelk::ValueError("cannot reindex on an axis with duplicate labels");
    }
  }
  // The sorted union, one full outer join per further table; the columns
  // gathered so far travel as the left side.
  std::shared_ptr<ZelkTable> acc = tables[0];
  std::vector<size_t> counts = {tables[0]->DataColumns().size()};
  for (size_t i = 1; i < tables.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto joined,
                          JoinOnIndex(acc, tables[i], arrow::acero::JoinType::FULL_OUTER, true,
                                      JoinedIndexOrder::LeftLevels, true));
    ColumnVector data = joined.left_data;
    data.insert(data.end(), joined.right_data.begin(), joined.right_data.end());
    counts.push_back(joined.right_data.size());
    acc = ZelkTable::Make(data, joined.index, tables[0]->ColumnIndexNames(),
                          tables[0]->IsMultiLevelRowIndex(), -1);
  }
  AlignedTables out;
  out.index_columns = acc->IndexColumns();
  size_t at = 0;
  for (size_t t = 0; t < counts.size(); ++t) {
    const size_t c = counts[t];
    out.table_columns.push_back(KeepPandasKinds(
        tables[t]->DataColumns(),
        ColumnVector(acc->DataColumns().begin() + at, acc->DataColumns().begin() + at + c)));
    at += c;
  }
  return out;
}

arrow::Result<std::shared_ptr<ZelkTable>> CreateTableFromColumns(
    const std::vector<std::shared_ptr<ZelkTable>>& tables,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names, bool range_index) {
  if (tables.empty()) return ZelkTable::MakeEmpty(range_index, 1);
  if (!names.empty() && names.size() != tables.size()) {
    return zelk::ValueError(names.size(), " column names were given for ", tables.size(),
                            " columns");
  }
  for (const auto& t : tables) {
    if (t == nullptr || t->NumDataColumns() == 0) {
      return zelk::ValueError("a column to build a frame from has no values");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex(tables, nullptr));
  ColumnVector data;
  for (size_t i = 0; i < tables.size(); ++i) {
    auto name = names.empty() ? vondrel::ColumnName::Single(
                                    std::make_shared<vondrel::I64Scalar>(static_cast<int64_t>(i)))
                              : names[i];
    data.push_back(aligned.table_columns[i].front()->Rename(name));
  }
  // Labels a series lacks are missing: NumPy integers become float64.
  ARROW_ASSIGN_OR_RAISE(data, WithMissingAsPandas(std::move(data)));
  const auto& first = data.front()->Name();
  auto axis =
      vondrel::ColumnName::MakeDefaultColumnNames(std::max(1, first->NumLevels()), !first->single);
  return ZelkTable::Make(data, aligned.index_columns, axis, false, -1);
}

arrow::Result<std::shared_ptr<vondrel::Scalar>> CorrVecVec(const std::shared_ptr<ZelkTable>& left,
                                                           const std::shared_ptr<ZelkTable>& right,
                                                           const std::string& method,
                                                           unsigned int min_periods) {
  if (method != "pearson") {
    return Status::NotImplemented("corr: supports only calculation of pearson correlation!");
  }
  if (left->NumDataColumns() != 1 || right->NumDataColumns() != 1) {
    return zelk::ValueError("corr needs two Series of one column each");
  }
  AlignOptions options;
  options.mode = static_cast<int32_t>(AlignMode::Outer);
  options.shared_levels_first = vondrel::GetPdVersionUnder2();
  ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex({left, right}, &options));
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(ConcatColumnVectors(
                                         aligned.table_columns[0], aligned.table_columns[1])));
  ARROW_ASSIGN_OR_RAISE(auto r,
                        zelk::ComputeCorrelation(arrays[0], arrays[1], min_periods, nullptr));
  return ToVondrel(r);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> create_table_from_columns(
    const std::vector<TableHandle>& tables,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names) {
  ZELKBE_KERNEL_TRACE() << "create_table_from_columns\n";
  std::vector<std::shared_ptr<ZelkTable>> list;
  for (const auto& t : tables) {
    if (t.table == nullptr) return tfrt::MakeStringError("create_table.from_columns: no table");
    list.push_back(t.table);
  }
  auto result = CreateTableFromColumns(list, names, !vondrel::GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::shared_ptr<vondrel::Scalar>> series_corr(
    const TableHandle& table, const TableHandle& other, const std::string& method,
    tfrt::Attribute<uint32_t> min_periods) {
  ZELKBE_KERNEL_TRACE() << "series_corr\n";
  if (table.table == nullptr || other.table == nullptr) {
    return tfrt::MakeStringError("series_corr: no table");
  }
  auto result = CorrVecVec(table.table, other.table, method, *min_periods);
  if (!result.ok()) return TranslateError(result.status());
  return *result;
}

// The general kernel set's aligned tables: the correlation of two series, a table from columns
// (kernels.cc).
void RegisterAlignKernels(KernelList& kernels) {
  kernels.Add("vondrel.series_corr", TFRT_KERNEL(series_corr));
  kernels.Add("vondrel.create_table.from_columns", TFRT_KERNEL(create_table_from_columns));
}

}  // namespace zelkbe
