/*
 * Builds, reshapes and prints column labels, each held as a vector of levels plus a flag that
 * tells a single label from a multi-level one. The reshaping methods return a new label or null
 * and leave the one they are called on unchanged. An element is either a leaf holding a scalar or
 * a list of further elements, so the text functions recurse through nested lists. Those functions
 * differ on purpose-visible points: how a null reads, whether strings are quoted, and whether a
 * one-level multi label looks different from a single one.
 */
#include "vondrel/values/column_name.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vondrel {

std::shared_ptr<ColumnName> ColumnName::Single(const std::shared_ptr<Scalar>& scalar) {
  return std::make_shared<ColumnName>(Element(scalar));
}

// The scalar is marked valid, so an empty text gives an empty-string label, which is distinct from
// the null label of None().
std::shared_ptr<ColumnName> ColumnName::Single(const std::string& text) {
  return Single(std::make_shared<StringScalar>(text, true));
}

std::shared_ptr<ColumnName> ColumnName::None() { return Single(Scalar::Null()); }

std::shared_ptr<ColumnName> ColumnName::MultiFromScalars(
    const std::vector<std::shared_ptr<Scalar>>& scalars) {
  std::vector<Element> levels;
  levels.reserve(scalars.size());
  for (const auto& s : scalars) levels.emplace_back(s);
  return std::make_shared<ColumnName>(std::move(levels));
}

std::shared_ptr<ColumnName> ColumnName::MultiFromStrings(const std::vector<std::string>& texts) {
  std::vector<std::shared_ptr<Scalar>> scalars;
  scalars.reserve(texts.size());
  for (const auto& t : texts) scalars.push_back(std::make_shared<StringScalar>(t, true));
  return MultiFromScalars(scalars);
}

// One column without multi gives a single null label; any other count gives a multi-level label of
// that many nulls, so a count of 0 yields one with no levels.
std::shared_ptr<ColumnName> ColumnName::MakeDefaultColumnNames(int count, bool multi) {
  if (count == 1 && !multi) return Single(Scalar::Null());
  // Checked before reserve, where a negative int would turn into a huge unsigned size.
  if (count < 0) throw std::length_error("vector::reserve");
  std::vector<std::shared_ptr<Scalar>> scalars;
  scalars.reserve(count);
  for (int i = 0; i < count; ++i) scalars.push_back(Scalar::Null());
  return MultiFromScalars(scalars);
}

// The result is multi-level even when this label is single: appending b to a gives [a, b].
std::shared_ptr<ColumnName> ColumnName::Append(const std::shared_ptr<Scalar>& scalar) const {
  std::vector<Element> out = levels;
  out.emplace_back(scalar);
  return std::make_shared<ColumnName>(std::move(out));
}

std::shared_ptr<ColumnName> ColumnName::Append(const std::string& text) const {
  return Append(std::make_shared<StringScalar>(text, true));
}

// Removes the first n levels. When exactly one remains the result collapses to a single label: [a,
// b, c] without 2 levels is c, not [c]. Dropping all of them leaves a label with no levels.
std::shared_ptr<ColumnName> ColumnName::DropLevels(int n) const {
  if (n < 0 || n > NumLevels()) throw std::out_of_range("ColumnName::DropLevels");
  std::vector<Element> rest(levels.begin() + n, levels.end());
  if (rest.size() == 1) return std::make_shared<ColumnName>(std::move(rest[0]));
  return std::make_shared<ColumnName>(std::move(rest));
}

// Packs all levels into one list element, so [a, b] becomes the single label (a, b). Lists are not
// nested further: a level that is itself a list makes the result null, which callers must check
// for. A label that is already single is copied.
std::shared_ptr<ColumnName> ColumnName::ToSingleLevel() const {
  if (single) return std::make_shared<ColumnName>(levels.at(0));
  Element::Vector items;
  items.reserve(levels.size());
  for (const auto& l : levels) {
    if (!l.IsLeaf()) return nullptr;
    items.push_back(l);
  }
  return std::make_shared<ColumnName>(Element(std::move(items)));
}

// The reverse of ToSingleLevel: the items of the list in the first level become the levels, so (a,
// b) turns into [a, b].
std::shared_ptr<ColumnName> ColumnName::ToMultiLevel() const {
  if (levels.empty()) throw std::bad_variant_access();
  const Element::Vector& items = levels[0].list();
  return std::make_shared<ColumnName>(std::vector<Element>(items.begin(), items.end()));
}

// True when every level from index `from` on is a string leaf with empty text. With `from` equal
// to the number of levels nothing is left to test and the answer is true; beyond that it is false.
// A null leaf does not count as empty.
bool ColumnName::EndsWithEmptyString(int from) const {
  if (from < 0) from = 0;
  if (NumLevels() < from) return false;
  for (size_t i = from; i < levels.size(); ++i) {
    const Element& e = levels[i];
    if (!e.IsLeaf()) return false;
    const Scalar* s = e.leaf().get();
    if (s == nullptr || s->type() != Scalar::Type::String) return false;
    if (!static_cast<const StringScalar*>(s)->value.empty()) return false;
  }
  return true;
}

namespace {
void AppendElement(std::string& out, const ColumnNameElement& e) {
  if (e.IsLeaf()) {
    const auto& s = e.leaf();
    out += s ? s->ToString() : std::string("<null>");
    return;
  }
  out += "(";
  bool first = true;
  for (const auto& item : e.list()) {
    if (!first) out += ", ";
    first = false;
    AppendElement(out, item);
  }
  out += ")";
}
}  // namespace

std::string ToString(const ColumnNameElement& element) {
  std::string out;
  AppendElement(out, element);
  return out;
}

// The brackets keep a one-level multi label, [a], distinct from the single label a.
std::string ColumnName::ToString() const {
  std::string out;
  if (single) {
    if (!levels.empty()) AppendElement(out, levels[0]);
    return out;
  }
  out += "[";
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i) out += ", ";
    AppendElement(out, levels[i]);
  }
  out += "]";
  return out;
}

namespace {

// Python's repr of a float: the shortest digits that read back as the same
// value, in fixed notation for decimal exponents from -4 to 15 (with ".0"
// when integral), else in scientific notation ("1e-05", "1.5e+16").
template <typename T>
std::string PythonFloatRepr(T v) {
  // NaN compares unequal even to itself, so the search for digits below could not match it, and
  // neither NaN nor infinity prints with the exponent that is parsed later.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  int precision = 1;
  // Tries 1 to 16 significant digits and stops at the first that reads back equal. A float is read
  // back with strtof, so 0.1f stops at one digit; compared as a double it would need many more.
  for (; precision < 17; ++precision) {
    std::snprintf(buf, sizeof(buf), "%.*e", precision - 1, static_cast<double>(v));
    const bool same =
        std::is_same_v<T, float> ? std::strtof(buf, nullptr) == v : std::strtod(buf, nullptr) == v;
    if (same) break;
  }
  // Formats again because a loop that ran out leaves the 16-digit text in the buffer, while 17
  // digits are needed then.
  std::snprintf(buf, sizeof(buf), "%.*e", precision - 1, static_cast<double>(v));
  std::string text(buf);
  std::string out;
  size_t i = 0;
  if (text[0] == '-') {
    out = "-";
    i = 1;
  }
  // Splits text such as "-1.25e+01" into the digits 125 and the exponent 1. Trailing zeros go, but
  // one digit stays, so zero keeps its "0".
  const size_t e = text.find('e');
  std::string digits;
  for (size_t j = i; j < e; ++j)
    if (text[j] != '.') digits += text[j];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(text.c_str() + e + 1);
  if (exponent >= -4 && exponent < 16) {
    // For 0.00015 the digits are 15 and the exponent is -4: three zeros follow the point before
    // the digits.
    if (exponent < 0) return out + "0." + std::string(-exponent - 1, '0') + digits;
    // For 1500 the digits 15 with exponent 3 are padded to "1500" and the fraction becomes "0";
    // for 12.5 the digits 125 with exponent 1 split into "12" and "5".
    std::string whole = digits.substr(0, std::min<size_t>(digits.size(), exponent + 1));
    whole += std::string(exponent + 1 - whole.size(), '0');
    std::string frac = digits.size() > static_cast<size_t>(exponent + 1)
                           ? digits.substr(exponent + 1)
                           : std::string("0");
    return out + whole + "." + frac;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  const int mag = exponent < 0 ? -exponent : exponent;
  out += exponent < 0 ? "e-" : "e+";
  if (mag < 10) out += "0";
  return out + std::to_string(mag);
}

// Python's repr of a str, or of a bytes object when `bytes` is set.
std::string PythonQuoted(const std::string& text, bool bytes) {
  const bool single = text.find('\'') != std::string::npos;
  const bool dbl = text.find('"') != std::string::npos;
  // Double quotes are used only when the text has a single quote and no double one; with both
  // present, single quotes are used and the inner ones escaped.
  const char quote = single && !dbl ? '"' : '\'';
  static const char kHex[] = "0123456789abcdef";
  std::string out = bytes ? "b" : "";
  out += quote;
  // The byte must be unsigned: a negative char would fail the 0x80 test and give a bad index into
  // kHex.
  for (unsigned char c : text) {
    if (c == quote || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f || (bytes && c >= 0x80)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // In a str, bytes from 0x80 up pass through unchanged, which keeps UTF-8 sequences whole.
      out += static_cast<char>(c);
    }
  }
  return out + quote;
}

std::string ScalarRepr(const Scalar& s) {
  // Validity comes before the type, so an invalid scalar of any type reads None and its value is
  // not looked at.
  if (!s.is_valid) return "None";
  switch (s.type()) {
    case Scalar::Type::Null:
      return "None";
    case Scalar::Type::String:
      return PythonQuoted(static_cast<const StringScalar&>(s).value, false);
    case Scalar::Type::Binary:
      return PythonQuoted(static_cast<const BinaryScalar&>(s).value, true);
    case Scalar::Type::Bool:
      return static_cast<const BoolScalar&>(s).value ? "True" : "False";
    case Scalar::Type::F32:
      return PythonFloatRepr(static_cast<const F32Scalar&>(s).value);
    case Scalar::Type::F64:
      return PythonFloatRepr(static_cast<const F64Scalar&>(s).value);
    default:
      return s.ToString();
  }
}

// Declared ahead because TupleRepr and ElementRepr call each other for nested lists.
std::string ElementRepr(const ColumnNameElement& e);

std::string TupleRepr(const std::vector<ColumnNameElement>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += ElementRepr(items[i]);
  }
  // A one-item tuple needs its trailing comma, as in ('a',); an empty one is "()".
  return out + (items.size() == 1 ? ",)" : ")");
}

std::string ElementRepr(const ColumnNameElement& e) {
  if (e.IsList()) return TupleRepr(e.list());
  return e.leaf() ? ScalarRepr(*e.leaf()) : std::string("None");
}

}  // namespace

std::string LabelRepr(const ColumnName& name) {
  if (!name.single) return TupleRepr(name.levels);
  return name.levels.empty() ? std::string("None") : ElementRepr(name.levels[0]);
}

// A single valid string is wrapped in quotes as it stands, without escaping. Any other label gets
// quotes around its repr, so the multi-level label a, b reads '('a', 'b')'.
std::string QuotedLabel(const ColumnName& name) {
  if (name.single && name.NumLevels() == 1 && name.levels[0].IsLeaf()) {
    const auto& s = name.levels[0].leaf();
    if (s && s->is_valid && s->type() == Scalar::Type::String)
      return "'" + static_cast<const StringScalar&>(*s).value + "'";
  }
  return "'" + LabelRepr(name) + "'";
}

namespace {

// A report's text of one level: a null as None, a string as it is.
std::string PrintedLevel(const ColumnNameElement& level) {
  if (level.IsLeaf() && level.leaf()) {
    const Scalar& s = *level.leaf();
    if (s.type() == Scalar::Type::Null) return "None";
    if (s.type() == Scalar::Type::String) return static_cast<const StringScalar&>(s).value;
  }
  return ToString(level);
}

// A field name's text of one scalar: a string as it is, a null as empty.
std::string FieldScalarText(const std::shared_ptr<Scalar>& scalar) {
  if (scalar == nullptr || !scalar->is_valid) return "";
  if (scalar->type() == Scalar::Type::String) {
    return static_cast<const StringScalar&>(*scalar).value;
  }
  return scalar->ToString();
}

// Strings are quoted here and nulls read None, whereas a null outside a tuple gives empty text: a,
// null, 1 becomes ('a', None, 1). Nested lists come back here through FieldNameText.
std::string FieldTupleText(const std::vector<ColumnNameElement>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    if (items[i].IsLeaf() && items[i].leaf() != nullptr && items[i].leaf()->is_valid &&
        items[i].leaf()->type() == Scalar::Type::String) {
      out += "'" + FieldScalarText(items[i].leaf()) + "'";
    } else if (items[i].IsLeaf() && (items[i].leaf() == nullptr || !items[i].leaf()->is_valid)) {
      out += "None";
    } else {
      out += FieldNameText(items[i]);
    }
  }
  if (items.size() == 1) out += ",";
  return out + ")";
}

}  // namespace

std::string PrintedLabel(const ColumnName& name) {
  // A one-level multi label takes the bracketed form, [a]; the parentheses below serve the other
  // level counts.
  if (name.NumLevels() == 1) return name.single ? PrintedLevel(name.levels[0]) : name.ToString();
  std::string out = "(";
  for (int i = 0; i < name.NumLevels(); ++i) {
    if (i) out += ", ";
    out += PrintedLevel(name.levels[i]);
  }
  return out + ")";
}

std::string FieldNameText(const ColumnNameElement& element) {
  if (element.IsLeaf()) return FieldScalarText(element.leaf());
  return FieldTupleText(element.list());
}

std::string FieldNameText(const ColumnName* name) {
  if (name == nullptr || name->levels.empty()) return "";
  if (name->single) return FieldNameText(name->levels[0]);
  return FieldTupleText(name->levels);
}

// Looks at the number of levels and not at the single flag, so a one-level multi label with a
// valid scalar prints without brackets. Nulls, lists and longer labels fall back to ToString.
std::string PlainLabelText(const ColumnName* name) {
  if (name != nullptr && name->levels.size() == 1 && name->levels[0].IsLeaf()) {
    const auto& scalar = name->levels[0].leaf();
    if (scalar != nullptr && scalar->is_valid && scalar->type() == Scalar::Type::String) {
      return static_cast<const StringScalar&>(*scalar).value;
    }
    if (scalar != nullptr && scalar->is_valid) return scalar->ToString();
  }
  return name == nullptr ? std::string() : name->ToString();
}

// The pointer refers to text inside the label's own scalar, so it must not be used after that
// scalar is gone. Null means there is no first level or it is not a string.
const std::string* FirstLevelString(const ColumnName& name) {
  if (name.levels.empty() || !name.levels[0].IsLeaf()) return nullptr;
  const auto& scalar = name.levels[0].leaf();
  if (scalar == nullptr || scalar->type() != Scalar::Type::String) return nullptr;
  return &static_cast<const StringScalar&>(*scalar).value;
}

std::string ToString(const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ",";
    out += names[i] ? names[i]->ToString() : std::string("<null>");
  }
  return out;
}

// Goes by the flag, not the level count: a one-level multi label counts, and null entries are
// skipped.
bool HasMultiLevelColumnName(const std::vector<std::shared_ptr<ColumnName>>& names) {
  for (const auto& n : names)
    if (n && !n->single) return true;
  return false;
}

// Takes `count` levels from `start`: from [a, b, c], start 1 and count 2 give [b, c], while start
// 2 and count 1 give the single label c unless `multi` is set. The name must not be null.
std::shared_ptr<ColumnName> SliceColumnName(const std::shared_ptr<ColumnName>& name, int start,
                                            int count, bool multi) {
  std::vector<std::shared_ptr<Scalar>> scalars;
  scalars.reserve(name->levels.size());
  // Reads every level as a leaf, including those outside the requested range.
  for (const auto& e : name->levels) scalars.push_back(e.leaf());
  // An empty slice is allowed only with `multi`, since the single form below needs part[0].
  if (start < 0 || count < 0 || start + count > static_cast<int>(scalars.size()) ||
      (count == 0 && !multi)) {
    throw std::out_of_range("SliceColumnName");
  }
  std::vector<std::shared_ptr<Scalar>> part(scalars.begin() + start,
                                            scalars.begin() + start + count);
  if (multi || count > 1) return ColumnName::MultiFromScalars(part);
  return ColumnName::Single(part[0]);
}

}  // namespace vondrel
