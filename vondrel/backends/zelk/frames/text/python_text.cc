// Python's replacement templates and digits for the text of object columns
// (python_text.h).
#include "vondrel/backends/zelk/frames/text/python_text.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"

namespace zelkbe {

namespace {

using arrow::Result;
using arrow::Status;

// The capturing groups of a pattern: their number and the names of the
// named ones with their numbers. A group opens at "(" outside a character
// class, unless "(?" follows, which opens a named group only as "(?P<" or
// "(?<" (not the look-behinds "(?<=" and "(?<!").
struct PatternGroups {
  int count = 0;
  std::vector<std::pair<std::string, int>> names;
};

PatternGroups GroupsOf(const std::string& p) {
  PatternGroups g;
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      in_class = c != ']';
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A "]" first in the class (after a "^") is one of its characters.
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') i = j;
      continue;
    }
    if (c != '(') continue;
    if (i + 1 < p.size() && p[i + 1] == '?') {
      size_t start = std::string::npos;
      if (p.compare(i + 2, 2, "P<") == 0) {
        start = i + 4;
      } else if (i + 3 < p.size() && p[i + 2] == '<' && p[i + 3] != '=' && p[i + 3] != '!') {
        start = i + 3;
      }
      if (start != std::string::npos) {
        const size_t end = p.find('>', start);
        ++g.count;
        g.names.emplace_back(p.substr(start, end == std::string::npos ? end : end - start),
                             g.count);
      }
      continue;
    }
    ++g.count;
  }
  return g;
}

// The code points of UTF-8 text (a byte that starts no sequence stands for
// itself).
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    size_t k = 1;
    for (; k <= static_cast<size_t>(extra) && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += k;
  }
  return out;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsOctal(uint32_t c) { return c >= '0' && c <= '7'; }
bool IsAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Python's str.isidentifier for the names a template gives (letters, digits
// and "_", not starting with a digit; other characters than ASCII count as
// letters).
bool IsIdentifier(const std::vector<uint32_t>& name) {
  if (name.empty() || IsDigit(name[0])) return false;
  for (uint32_t c : name) {
    if (!(IsAsciiLetter(c) || IsDigit(c) || c == '_' || c >= 0x80)) return false;
  }
  return true;
}

// Python's `re` template walker over the replacement's code points.
class TemplateReader {
 public:
  TemplateReader(const std::string& replacement, const PatternGroups& groups)
      : text_(CodePoints(replacement)), groups_(groups) {}

  Result<std::string> Rewrite() {
    const size_t n = text_.size();
    size_t k = 0;
    while (k < n) {
      if (text_[k] != '\\') {
        Literal(text_[k++]);
        continue;
      }
      if (k + 1 >= n) return Error("bad escape (end of pattern)", k);
      const uint32_t c = text_[k + 1];
      k += 2;
      if (c == 'g') {
        ARROW_RETURN_NOT_OK(NamedReference(&k));
      } else if (c == '0') {
        uint32_t value = 0;
        for (int d = 0; d < 2 && k < n && IsOctal(text_[k]); ++d)
          value = value * 8 + (text_[k++] - '0');
        Literal(value & 0xFF);
      } else if (IsDigit(c)) {
        const size_t start = k - 1;
        uint32_t index = c - '0';
        if (k < n && IsDigit(text_[k])) {
          const uint32_t second = text_[k++];
          if (IsOctal(c) && IsOctal(second) && k < n && IsOctal(text_[k])) {
            const uint32_t value = (c - '0') * 64 + (second - '0') * 8 + (text_[k++] - '0');
            if (value > 0377) {
              return Error("octal escape value \\" + Text(start, k) + " outside of range 0-0o377",
                           start - 1);
            }
            Literal(value);
            continue;
          }
          index = index * 10 + (second - '0');
        }
        ARROW_RETURN_NOT_OK(Group(index, start));
      } else {
        switch (c) {
          case 'a':
            Literal('\a');
            break;
          case 'b':
            Literal('\b');
            break;
          case 'f':
            Literal('\f');
            break;
          case 'n':
            Literal('\n');
            break;
          case 'r':
            Literal('\r');
            break;
          case 't':
            Literal('\t');
            break;
          case 'v':
            Literal('\v');
            break;
          case '\\':
            Literal('\\');
            break;
          default:
            if (IsAsciiLetter(c)) return Error("bad escape \\" + Text(k - 1, k), k - 2);
            // Any other escape is kept as it is, backslash and all.
            Literal('\\');
            Literal(c);
        }
      }
    }
    return out_;
  }

 private:
  // \g<name> or \g<number>, after the "\g" (at *k).
  Status NamedReference(size_t* k) {
    const size_t n = text_.size();
    if (*k >= n || text_[*k] != '<') return Error("missing <", *k);
    const size_t start = ++*k;
    while (*k < n && text_[*k] != '>') ++*k;
    if (*k >= n) {
      if (*k == start) return Error("missing group name", n);
      return Error("missing >, unterminated name", start);
    }
    if (*k == start) return Error("missing group name", start);
    const std::vector<uint32_t> name(text_.begin() + start, text_.begin() + *k);
    ++*k;
    const std::string spelled = Text(start, start + name.size());
    if (IsIdentifier(name)) {
      for (const auto& [group, index] : groups_.names) {
        if (group == spelled) return Group(index, start);
      }
      return zelk::IndexError("unknown group name '", spelled, "'");
    }
    uint64_t index = 0;
    bool digits = true;
    for (uint32_t c : name) {
      digits = digits && IsDigit(c);
      if (digits && index < 1000000) index = index * 10 + (c - '0');
    }
    if (!digits) return Error("bad character in group name '" + spelled + "'", start);
    return Group(index, start);
  }

  Status Group(uint64_t index, size_t position) {
    if (index > static_cast<uint64_t>(groups_.count)) {
      return Error("invalid group reference " + std::to_string(index), position);
    }
    if (index > 9) {
      return zelk::NotImplementedError("a replacement naming group ", index,
                                       " (beyond the ninth) is not supported");
    }
    out_ += '\\';
    out_ += static_cast<char>('0' + index);
    return Status::OK();
  }

  void Literal(uint32_t cp) {
    if (cp == '\\') {
      out_ += "\\\\";
    } else {
      AppendUtf8(&out_, cp);
    }
  }

  std::string Text(size_t from, size_t to) const {
    std::string s;
    for (size_t i = from; i < to && i < text_.size(); ++i) AppendUtf8(&s, text_[i]);
    return s;
  }

  // re.error's text: the message at a position, with its line and column
  // when the template spans lines.
  Status Error(const std::string& message, size_t position) const {
    std::string text = message + " at position " + std::to_string(position);
    size_t line = 1, last_newline = std::string::npos;
    bool newline = false;
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] != '\n') continue;
      newline = true;
      if (i < position) {
        ++line;
        last_newline = i;
      }
    }
    if (newline) {
      const size_t column =
          last_newline == std::string::npos ? position + 1 : position - last_newline;
      text += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    }
    return zelk::RegexError(text);
  }

  std::vector<uint32_t> text_;
  const PatternGroups& groups_;
  std::string out_;
};

// The digits of Unicode that are not decimal digits (Python's isdigit is
// true for them, isdecimal false): superscripts, subscripts, circled,
// parenthesized and full-stop digits, and the like.
constexpr const char* kOtherDigits =
    "[\\x{B2}\\x{B3}\\x{B9}\\x{1369}-\\x{1371}\\x{19DA}\\x{2070}\\x{2074}-\\x{2079}"
    "\\x{2080}-\\x{2089}\\x{2460}-\\x{2468}\\x{2474}-\\x{247C}\\x{2488}-\\x{2490}\\x{24EA}"
    "\\x{24F5}-\\x{24FD}\\x{24FF}\\x{2776}-\\x{277E}\\x{2780}-\\x{2788}\\x{278A}-\\x{2792}"
    "\\x{10A40}-\\x{10A43}\\x{10E60}-\\x{10E68}\\x{11052}-\\x{1105A}\\x{1F100}-\\x{1F10A}]";

}  // namespace

Result<std::string> PythonTemplateRewrite(const std::string& pattern,
                                          const std::string& replacement) {
  const PatternGroups groups = GroupsOf(pattern);
  return TemplateReader(replacement, groups).Rewrite();
}

Result<std::shared_ptr<arrow::ChunkedArray>> PythonIsDigit(
    const std::shared_ptr<arrow::ChunkedArray>& text) {
  // A text is Python's digits when it is decimal digits once its other
  // digits count as decimal ones.
  arrow::compute::ReplaceSubstringOptions options(kOtherDigits, "0", -1);
  ARROW_ASSIGN_OR_RAISE(
      auto decimal, zelk::CallFunction("replace_substring_regex", {arrow::Datum(text)}, &options));
  ARROW_ASSIGN_OR_RAISE(auto digits, zelk::CallFunction("utf8_is_decimal", {decimal}, nullptr));
  if (digits.is_chunked_array()) return digits.chunked_array();
  return std::make_shared<arrow::ChunkedArray>(digits.make_array());
}

}  // namespace zelkbe
