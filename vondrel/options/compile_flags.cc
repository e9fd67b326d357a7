#include "vondrel/options/compile_flags.h"

#include <cctype>

#include "runtime/logging.h"
#include "vondrel/values/key_value_options.h"

namespace vondrel {

namespace {

// The flag of the request this thread runs.
thread_local bool _pd_version_under2 = false;

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

void SetPdVersionUnder2(int flag) { _pd_version_under2 = flag != 0; }
bool GetPdVersionUnder2() { return _pd_version_under2; }

PandasVersionScope::PandasVersionScope(bool under2) : previous_(_pd_version_under2) {
  _pd_version_under2 = under2;
}

PandasVersionScope::~PandasVersionScope() { _pd_version_under2 = previous_; }

namespace internal {

int Split(const std::string& text, std::vector<std::string>& tokens) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    while (pos < n && IsSpace(text[pos])) ++pos;
    if (pos >= n) break;
    if (text[pos] == '"') {
      size_t close = text.find('"', pos + 1);
      if (close == std::string::npos) return -1;
      if (close > pos + 1) tokens.push_back(text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      continue;
    }
    size_t end = pos;
    while (end < n && !IsSpace(text[end])) ++end;
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return static_cast<int>(tokens.size());
}

std::optional<std::pair<std::string, std::unordered_map<std::string, std::string>>>
parseBackendOptions(const std::string& text) {
  if (text.empty()) {
    VOND_LOG(3) << "Usage -B<backend>,<options>, but no backend: " << text << "\n";
    return std::nullopt;
  }
  size_t comma = text.find(',');
  if (comma == std::string::npos)
    return std::make_pair(text, std::unordered_map<std::string, std::string>{});
  std::string name = text.substr(0, comma);
  auto parsed = ParseKeyValueOptions(text.substr(comma + 1));
  if (!parsed) {
    VOND_LOG(3) << "Illegal options: " << text << "\n";
    return std::nullopt;
  }
  return std::make_pair(std::move(name), std::move(*parsed));
}

}  // namespace internal

int ParseVondrelFlags(const std::string& flags, VondrelCompileOptions& options) {
  VOND_LOG(3) << "vondrel::ParseVondrelFlags: flags=" << flags << "\n";
  std::vector<std::string> tokens;
  if (internal::Split(flags, tokens) < 0) return -1;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token == "-t" || token == "--target") {
      if (i + 1 >= tokens.size()) return -1;
      options.target = tokens[++i];
      VOND_LOG(3) << "vondrel::ParseVondrelFlags: target=" << options.target << "\n";
    } else if (token == "-O0") {
      options.do_opt = false;
    } else if (token == "--no-program-cache") {
      options.program_cache = false;
    } else {
      if (token.size() < 2 || token.compare(0, 2, "-B") != 0) return -1;
      auto parsed = internal::parseBackendOptions(token.substr(2));
      if (!parsed) return -1;
      if (parsed->second.empty()) continue;  // no pairs: no entry
      auto& entry = options.backend_options[parsed->first];
      for (auto& [key, value] : parsed->second) entry[key] = value;
    }
  }
  return 0;
}

}  // namespace vondrel
