// Column lookup by label, label texts, label padding, arrays from scalars and
// the column-index table.
#include "vondrel/backends/zelk/table/label_lookup.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Result;
using arrow::Status;
using vondrel::ColumnName;

// The text comes from the matched column's own label, not from `name`. A label that matches by
// prefix or in another form therefore still gives the first level as the table stores it.
Result<std::string> ResolveColumnName(std::shared_ptr<ZelkTable> table,
                                      std::shared_ptr<ColumnName> name) {
  const auto positions = FindColumnIndicesByName(table->DataColumns(), name);
  // Both count checks must come before positions[0] is read, since an empty result has no element
  // 0.
  if (positions.empty()) return zelk::KeyError("table has no such column");
  if (positions.size() > 1) return zelk::ValueError("multiple columns were selected");
  const auto& matched = table->DataColumns()[positions[0]]->Name();
  // Each test guards the next: a level must exist, then be a leaf, then be a non-null string
  // scalar, and only then is the static_cast valid. An integer label such as 0 fails the last test
  // and ends in the TypeError; it is not turned into "0".
  if (matched->NumLevels() > 0 && matched->levels[0].IsLeaf()) {
    const auto& leaf = matched->levels[0].leaf();
    if (leaf && leaf->type() == vondrel::Scalar::Type::String) {
      return static_cast<const vondrel::StringScalar&>(*leaf).value;
    }
  }
  return zelk::TypeError("column name is not a string: ", matched->ToString());
}

Result<std::shared_ptr<Column>> ResolveColumn(std::shared_ptr<ZelkTable> table,
                                              std::shared_ptr<ColumnName> name) {
  auto found = FindColumnsByName(table->DataColumns(), name, false);
  if (found.empty()) {
    return zelk::KeyError("table has no such column ", name->ToString());
  }
  if (found.size() > 1) return zelk::ValueError("multiple columns were selected");
  return found[0];
}

// The separator goes before every name but the first, so no names give "" and one name gives no
// separator. The texts are those of ToString, quotes included: 'a' and ['b', 'c'] joined by | give
// 'a'|['b', 'c'].
std::string JoinColumnNames(const std::vector<std::shared_ptr<ColumnName>>& names,
                            const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += names[i]->ToString();
  }
  return out;
}

// Only the first column's name is consulted, so the others are taken to have the same shape.
// Without columns, or when the first has no name, `name` comes back as the same pointer.
Result<std::shared_ptr<ColumnName>> AlignColumnName(const ColumnVector& columns,
                                                    std::shared_ptr<ColumnName> name,
                                                    std::shared_ptr<vondrel::Scalar> fill) {
  if (columns.empty() || !columns[0]->Name()) return name;
  const ColumnName& reference = *columns[0]->Name();
  const int reference_levels = reference.NumLevels();
  // Padding would add nothing here, as both sides have one level, and the name would stay single.
  // The flag has to be changed by building a new name.
  if (name->single && !reference.single && reference_levels == 1) {
    // A one-level multi-level axis: the same element as a multi-level name.
    return std::make_shared<ColumnName>(name->levels, /*single=*/false);
  }
  if (!name->single && reference.single) {
    return Status::NotImplemented(
        "Existing column name is single-level, but given name is multi-level: ", name->ToString());
  }
  int levels = name->NumLevels();
  // With three reference levels, 'z' starts at 1 and is appended to twice. A name of three levels
  // against two never enters the loop and is returned as it is.
  while (levels < reference_levels) {
    name = name->Append(fill);
    ++levels;
  }
  return name;
}

Result<std::shared_ptr<arrow::ChunkedArray>> MakeArrayFromScalarVector(
    const std::vector<std::shared_ptr<arrow::Scalar>>& scalars,
    std::shared_ptr<arrow::DataType> type) {
  // `type` matters only here; with at least one scalar the result type comes from the scalars. The
  // early return also protects the read of scalars[0] below.
  if (scalars.empty()) {
    return arrow::ChunkedArray::MakeEmpty(std::move(type), arrow::default_memory_pool());
  }
  std::shared_ptr<arrow::DataType> common = scalars[0]->type;
  bool same = true;
  // (times of two units share a type id but not a type)
  for (const auto& s : scalars) same = same && zelk::SameValueType(*s->type, *common);
  arrow::ScalarVector values = scalars;
  if (!same) {
    for (const auto& s : scalars) {
      // The common type is folded over the list, starting from the first scalar's type: int64 with
      // double gives double, and Arrow's null type with utf8 gives utf8.
      ARROW_ASSIGN_OR_RAISE(common, zelk::ReduceDataTypes({common, s->type}));
    }
    // Times go to the finer unit with their range checked, as pandas' do.
    const bool times =
        common->id() == arrow::Type::TIMESTAMP || common->id() == arrow::Type::DURATION;
    // A safe cast reports overflow as an error, where an unsafe one would wrap silently. For
    // example, 10^10 seconds does not fit in int64 nanoseconds, which end near 9.22 * 10^9
    // seconds.
    arrow::compute::CastOptions options = times ? arrow::compute::CastOptions::Safe(common)
                                                : arrow::compute::CastOptions::Unsafe(common);
    for (auto& s : values) {
      // Only scalars of another type are cast, including untyped nulls, which become nulls of the
      // common type. AppendScalars below needs every scalar to have the builder's type.
      if (zelk::SameValueType(*s->type, *common)) continue;
      ARROW_ASSIGN_OR_RAISE(auto cast,
                            arrow::compute::CallFunction("cast", {arrow::Datum(s)}, &options));
      s = cast.scalar();
    }
  }
  // Only nulls of no type: a column of Arrow's null type.
  if (common->id() == arrow::Type::NA) {
    return zelk::MakeChunkedArrayOfNull(static_cast<int64_t>(values.size()), common);
  }
  ARROW_ASSIGN_OR_RAISE(auto builder, arrow::MakeBuilder(common, arrow::default_memory_pool()));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(values));
  ARROW_ASSIGN_OR_RAISE(auto array, builder->Finish());
  return arrow::ChunkedArray::Make({array}, array->type());
}

// `names` alone sets how many index columns are built: null names give none, and label levels
// beyond that count are ignored. Each pass of the outer loop collects one level across all
// columns.
Result<std::shared_ptr<ZelkTable>> MakeColumnIndexTable(const ColumnVector& columns,
                                                        const std::shared_ptr<ColumnName>& names) {
  const int levels = names ? names->NumLevels() : 0;
  ColumnVector index;
  index.reserve(levels);
  std::vector<std::shared_ptr<arrow::Scalar>> scalars;
  for (int k = 0; k < levels; ++k) {
    scalars.clear();
    for (const auto& column : columns) {
      const ColumnName& label = *column->Name();
      std::shared_ptr<vondrel::Scalar> element;
      if (label.NumLevels() > k) {
        if (!label.levels[k].IsLeaf()) {
          return Status::NotImplemented("column name element is not a scalar");
        }
        element = label.levels[k].leaf();
      } else {
        // For labels ['a', 'x'] and ['b'], level 1 collects "x" and an untyped null, which the
        // array step turns into a string null.
        element = vondrel::Scalar::Null();
      }
      ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(element));
      scalars.push_back(std::move(scalar));
    }
    ARROW_ASSIGN_OR_RAISE(auto array, MakeArrayFromScalarVector(scalars, arrow::utf8()));
    index.push_back(
        ChunkedArrayColumn::Make(std::make_shared<ColumnName>(names->levels[k]), std::move(array)));
  }
  std::vector<std::shared_ptr<arrow::Scalar>> positions;
  positions.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    positions.push_back(arrow::MakeScalar(static_cast<int64_t>(i)));
  }
  // The positions are int64 scalars, so float64 is the data column's type only when there are no
  // columns.
  ARROW_ASSIGN_OR_RAISE(auto position_array,
                        MakeArrayFromScalarVector(positions, arrow::float64()));
  return ZelkTable::Make({ChunkedArrayColumn::Make(ColumnName::None(), position_array)}, index,
                         ColumnName::None(), false, -1);
}

Result<std::shared_ptr<ZelkTable>> MakeColumnIndexTable(std::shared_ptr<ZelkTable> table) {
  return MakeColumnIndexTable(table->DataColumns(), table->ColumnIndexNames());
}

}  // namespace zelkbe
