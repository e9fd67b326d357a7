// Column and axis labels: single-level, tuple and multi-level names.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vondrel/values/scalar.h"

namespace vondrel {

// A leaf T or a nested list of RecursiveVector<T>.
template <typename T>
class RecursiveVector {
 public:
  using Vector = std::vector<RecursiveVector<T>>;

  RecursiveVector(T leaf) : value(std::move(leaf)) {}       // NOLINT
  RecursiveVector(Vector list) : value(std::move(list)) {}  // NOLINT

  bool IsLeaf() const { return value.index() == 0; }
  bool IsList() const { return value.index() == 1; }
  // Throw std::bad_variant_access on the other alternative.
  const T& leaf() const { return std::get<0>(value); }
  const Vector& list() const { return std::get<1>(value); }

  std::variant<T, Vector> value;
};

using ColumnNameElement = RecursiveVector<std::shared_ptr<Scalar>>;

// A label: one element for a single-level name (a scalar or a tuple), one
// element per level for a multi-level name. Immutable once built.
class ColumnName {
 public:
  using Element = ColumnNameElement;

  // A single-level name holding `element`.
  explicit ColumnName(Element element) : single(true) { levels.push_back(std::move(element)); }
  // A multi-level name with these levels (possibly none or one). With
  // `single` set, `levels` must hold exactly one element.
  explicit ColumnName(std::vector<Element> levels, bool single = false)
      : levels(std::move(levels)), single(single) {}

  static std::shared_ptr<ColumnName> Single(const std::shared_ptr<Scalar>& scalar);
  static std::shared_ptr<ColumnName> Single(const std::string& text);
  // The unnamed label: a single-level name holding a new null scalar.
  static std::shared_ptr<ColumnName> None();
  static std::shared_ptr<ColumnName> MultiFromScalars(
      const std::vector<std::shared_ptr<Scalar>>& scalars);
  // One valid string level per text.
  static std::shared_ptr<ColumnName> MultiFromStrings(const std::vector<std::string>& texts);
  // count == 1 && !multi: single-level null; otherwise `count` null levels.
  // A negative count throws std::length_error.
  static std::shared_ptr<ColumnName> MakeDefaultColumnNames(int count, bool multi);

  // Always multi-level: these levels followed by a leaf level.
  std::shared_ptr<ColumnName> Append(const std::shared_ptr<Scalar>& scalar) const;
  std::shared_ptr<ColumnName> Append(const std::string& text) const;
  // Levels from n on: one left gives a single-level name. Throws
  // std::out_of_range outside 0 <= n <= levels.size().
  std::shared_ptr<ColumnName> DropLevels(int n) const;
  // Tuple label of the levels; empty pointer when some level is a list.
  std::shared_ptr<ColumnName> ToSingleLevel() const;
  // Levels from the items of the first element, which must be a list
  // (std::bad_variant_access otherwise).
  std::shared_ptr<ColumnName> ToMultiLevel() const;
  // True when every level from `from` on is an empty string leaf; false when
  // there are fewer than `from` levels.
  bool EndsWithEmptyString(int from) const;
  std::string ToString() const;

  // First `n` levels equal (n < 0: all levels, counts equal).
  bool Equals(const ColumnName& other, int n) const;
  bool operator<(const ColumnName& other) const;

  int NumLevels() const { return static_cast<int>(levels.size()); }
  bool IsTuple() const { return single && !levels.empty() && levels[0].IsList(); }

  std::vector<Element> levels;
  bool single;
};

// One value or a list of values, telling which it was made from.
template <typename T>
class VectorOrScalarOf {
 public:
  VectorOrScalarOf() : isScalar(false) {}
  VectorOrScalarOf(T value) : isScalar(true) { values.push_back(std::move(value)); }  // NOLINT
  VectorOrScalarOf(std::vector<T> values)                                             // NOLINT
      : values(std::move(values)), isScalar(false) {}

  std::vector<T> values;
  bool isScalar;
};

std::string ToString(const ColumnNameElement& element);

// The texts of a label, one per way pandas spells it (the CSV header, which
// depends on the whole axis, is the writer's own).
//
// A label as pandas shows it in its error messages, Python's repr of the
// label: 'a' (quoted as Python quotes), 2, 0.25, 2.0, True, None, a tuple as
// ('a', 1) or ('a',), a multi-level name as the tuple of its levels.
std::string LabelRepr(const ColumnName& name);
// Python's str of the label in single quotes, as pandas writes "'{key}' ...":
// 'a', '2', '0.25', '('a', 'x')'.
std::string QuotedLabel(const ColumnName& name);
// A label as pandas prints it as a row label of a report (memory_usage): a
// string as it is, the null label as None, another value in its text form, a
// multi-level name as (a, x) of its levels' texts.
std::string PrintedLabel(const ColumnName& name);
// The label as a stored field name (Python's str of it): a string as it is,
// the null label as the empty text, another value in its text form, a tuple
// (or a multi-level name) as ('a', 1), its strings quoted and nulls None; the
// empty text for no label.
std::string FieldNameText(const ColumnName* name);
std::string FieldNameText(const ColumnNameElement& element);
// The plain text of a one-level scalar label: a valid string as it is,
// another valid value in its text form; any other label as ToString(), no
// label as the empty text.
std::string PlainLabelText(const ColumnName* name);
// The string of the label's first level when that level is a string leaf,
// else null.
const std::string* FirstLevelString(const ColumnName& name);
// Names joined by "," without brackets.
std::string ToString(const std::vector<std::shared_ptr<ColumnName>>& names);
bool HasMultiLevelColumnName(const std::vector<std::shared_ptr<ColumnName>>& names);
// `count` leaf levels from `start`; multi-level when `multi` or count > 1.
// Throws std::bad_variant_access for a list level and std::out_of_range for a
// range beyond the name.
std::shared_ptr<ColumnName> SliceColumnName(const std::shared_ptr<ColumnName>& name, int start,
                                            int count, bool multi);

// Shared names compare by the names they point to, never by address.
bool operator==(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);
bool operator!=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);
bool operator<(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);
bool operator>(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);
bool operator<=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);
bool operator>=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);

}  // namespace vondrel

namespace std {
// Ordered sets, maps and sorts of shared names follow the labels.
template <>
struct less<shared_ptr<vondrel::ColumnName>> {
  bool operator()(const shared_ptr<vondrel::ColumnName>& a,
                  const shared_ptr<vondrel::ColumnName>& b) const {
    return *a < *b;
  }
};
}  // namespace std
