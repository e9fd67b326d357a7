// Python's regular expressions beside the engine's (python_regex.h).
#include "vondrel/backends/zelk/frames/python_regex.h"

#include <cctype>
#include <map>
#include <string>

#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "zelk/errors.h"

namespace zelkbe {

namespace py = pybind11;

namespace {

// The capturing groups of a Python pattern: their count and the numbers of
// the named ones, in the order their opening brackets stand.
struct Groups {
  int count = 0;
  std::map<std::string, int> named;
};

Groups GroupsOf(const std::string& pattern) {
  Groups g;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;  // the escaped character
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A ']' right after the opening bracket (or after '^') is a member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
      continue;
    }
    if (c != '(') continue;
    if (i + 1 >= pattern.size() || pattern[i + 1] != '?') {
      ++g.count;
      continue;
    }
    // (?P<name>...) is named; (?<name>...) too (not a look-behind).
    size_t name_at = std::string::npos;
    if (pattern.compare(i + 1, 3, "?P<") == 0) {
      name_at = i + 4;
    } else if (pattern.compare(i + 1, 2, "?<") == 0 && i + 3 < pattern.size() &&
               pattern[i + 3] != '=' && pattern[i + 3] != '!') {
      name_at = i + 3;
    }
    if (name_at == std::string::npos) continue;
    const size_t end = pattern.find('>', name_at);
    if (end == std::string::npos) continue;
    ++g.count;
    g.named.emplace(pattern.substr(name_at, end - name_at), g.count);
  }
  return g;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A literal character of the template as the rewrite writes it.
void AppendLiteral(std::string* out, char c) {
  if (c == '\\') {
    out->append("\\\\");
  } else {
    out->push_back(c);
  }
}

arrow::Status AppendGroup(std::string* out, int group, const Groups& groups, size_t position) {
  if (group > groups.count) {
    return zelk::RegexError("invalid group reference ", group, " at position ", position);
  }
  if (group > 9) {
    return zelk::NotImplementedError(
        "str.replace: the regular expression engine names only the groups 0 to 9 in a "
        "replacement; the replacement refers to group ",
        group);
  }
  out->push_back('\\');
  out->push_back(static_cast<char>('0' + group));
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<std::string> PythonTemplateAsRewrite(const std::string& pattern,
                                                   const std::string& repl) {
  const Groups groups = GroupsOf(pattern);
  std::string out;
  out.reserve(repl.size());
  const size_t n = repl.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = repl[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    const size_t at = i;
    if (i + 1 >= n) return zelk::RegexError("bad escape (end of pattern) at position ", at);
    const char e = repl[++i];
    if (e == 'g') {
      if (i + 1 >= n || repl[i + 1] != '<') {
        return zelk::RegexError("missing <, at position ", i + 1);
      }
      const size_t end = repl.find('>', i + 2);
      if (end == std::string::npos) {
        return zelk::RegexError("missing >, unterminated name at position ", i + 2);
      }
      const std::string name = repl.substr(i + 2, end - i - 2);
      if (name.empty()) return zelk::RegexError("missing group name at position ", i + 2);
      int group = -1;
      bool digits = true;
      for (char d : name) digits = digits && IsDigit(d);
      if (digits) {
        group = name.size() > 9 ? groups.count + 1 : std::stoi(name);
      } else {
        auto found = groups.named.find(name);
        if (found == groups.named.end()) {
          bool identifier = !std::isdigit(static_cast<unsigned char>(name[0]));
          for (char d : name) {
            identifier = identifier && (std::isalnum(static_cast<unsigned char>(d)) || d == '_' ||
                                        static_cast<unsigned char>(d) >= 0x80);
          }
          if (!identifier) {
            return zelk::RegexError("bad character in group name '", name, "' at position ",
                                    i + 2);
          }
          return zelk::IndexError("unknown group name '", name, "'");
        }
        group = found->second;
      }
      ARROW_RETURN_NOT_OK(AppendGroup(&out, group, groups, i + 2));
      i = end;
      continue;
    }
    if (e == '0') {
      // An octal escape of up to three digits.
      int value = 0;
      size_t k = i;
      for (int d = 0; d < 2 && k + 1 < n && IsOctal(repl[k + 1]); ++d) value = value * 8 + (repl[++k] - '0');
      i = k;
      AppendLiteral(&out, static_cast<char>(value));
      continue;
    }
    if (IsDigit(e)) {
      std::string number(1, e);
      if (i + 1 < n && IsDigit(repl[i + 1])) {
        number.push_back(repl[++i]);
        if (IsOctal(number[0]) && IsOctal(number[1]) && i + 1 < n && IsOctal(repl[i + 1])) {
          number.push_back(repl[++i]);
          const int value = std::stoi(number, nullptr, 8);
          if (value > 0377) {
            return zelk::RegexError("octal escape value \\", number,
                                    " outside of range 0-0o377 at position ", at);
          }
          if (value >= 0x80) {
            return zelk::NotImplementedError(
                "str.replace: an octal escape of a character beyond ASCII in a replacement "
                "is not supported");
          }
          AppendLiteral(&out, static_cast<char>(value));
          continue;
        }
      }
      ARROW_RETURN_NOT_OK(AppendGroup(&out, std::stoi(number), groups, at + 1));
      continue;
    }
    switch (e) {
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case '\\': out.append("\\\\"); continue;
      default:
        break;
    }
    if (std::isalpha(static_cast<unsigned char>(e)) && static_cast<unsigned char>(e) < 0x80) {
      return zelk::RegexError("bad escape \\", std::string(1, e), " at position ", at);
    }
    // Any other escape stands for itself, backslash and all.
    out.append("\\\\");
    out.push_back(e);
  }
  return out;
}

arrow::Status PatternStatus(const arrow::Status& status, const std::string& pattern) {
  if (status.ok()) return status;
  const std::string& message = status.message();
  if (message.rfind("Invalid regular expression", 0) != 0) return status;
  // What the engine refused: Python's answer for the same pattern decides
  // whose refusal it is.
  if (Py_IsInitialized() != 0) {
    python::InterpreterLock lock;
    try {
      py::module_::import("re").attr("compile")(pattern);
    } catch (const py::error_already_set& error) {
      py::object value = error.value();
      std::string text = py::str(value).cast<std::string>();
      if (error.matches(py::module_::import("re").attr("error"))) {
        return zelk::RegexError(text);
      }
      return python::UnexpectedError(error);
    }
  }
  std::string reason = message.substr(message.find(':') == std::string::npos
                                          ? message.size()
                                          : message.find(':') + 1);
  while (!reason.empty() && reason.front() == ' ') reason.erase(reason.begin());
  return zelk::NotImplementedError(
      "the regular expression engine cannot run this pattern, which Python's regular "
      "expressions take (it has no look-around and no back-references inside a pattern): ",
      reason);
}

}  // namespace zelkbe
