// Compile options of one request, the compile-flag parser and the
// process-wide pandas-version switch.
//
// This header carries no MLIR or runtime dependency: backends and kernels
// that only need the options record or the pandas-version flag link the
// light `vondrel_compile_flags` library.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vondrel {

// Per-pass override of the pass pipeline.
struct PassOptions {
  bool enabled = false;  // whether the named pass runs
  std::string options;   // option text handed to the pass's factory
};

struct VondrelCompileOptions {
  bool do_opt = true;           // run the pass pipeline ("-O0" clears it)
  std::string target = "zelk";  // name of the backend to run on
  // backend name -> (option key -> value)
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>>
      backend_options;
  // pass name -> override
  std::unordered_map<std::string, PassOptions> pass_options;
  bool _pd_version_under2 = false;  // host pandas major version below 2
  // Whether `execute` may reuse an executable compiled for an equal request
  // ("--no-program-cache" clears it); not read by the compilation itself.
  bool program_cache = true;
};

// Parses the compact flag string into `options`: "-t"/"--target" <name>,
// "-O0", "--no-program-cache" and "-B<backend>[,key=value,...]". Tokens are separated by white
// space; double quotes group a token. Returns 0 when the whole string was
// understood and -1 otherwise; changes made by earlier tokens are kept.
int ParseVondrelFlags(const std::string& flags, VondrelCompileOptions& options);

namespace internal {

// Appends the tokens of `text` to `tokens` and returns the vector's size
// afterwards, or -1 when a double quote is not closed.
int Split(const std::string& text, std::vector<std::string>& tokens);

// Backend name and options from the text of a "-B" token after "-B".
std::optional<
    std::pair<std::string, std::unordered_map<std::string, std::string>>>
parseBackendOptions(const std::string& text);

}  // namespace internal

// The process-wide pandas-version switch: set by the host module at the
// start of every request, read by kernels and the metadata analysis.
void _SetPdVersionUnder2(int flag);
bool _GetPdVersionUnder2();

}  // namespace vondrel
