// Compile options of one request, the compile-flag parser and the
// pandas-version flag of the request a thread runs.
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
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> backend_options;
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
std::optional<std::pair<std::string, std::unordered_map<std::string, std::string>>>
parseBackendOptions(const std::string& text);

}  // namespace internal

// The pandas-version flag of the request that this thread runs: the host
// module sets it for the length of each request (PandasVersionScope); the
// metadata analysis and the kernels read it on that thread, before any work
// they hand to the CPU pool (a pool thread serves many requests and sees
// false). Requests on other threads each see their own.
void SetPdVersionUnder2(int flag);
bool GetPdVersionUnder2();

// Sets this thread's flag while it lives and restores the one before.
class PandasVersionScope {
 public:
  explicit PandasVersionScope(bool under2);
  ~PandasVersionScope();
  PandasVersionScope(const PandasVersionScope&) = delete;
  PandasVersionScope& operator=(const PandasVersionScope&) = delete;

 private:
  bool previous_;
};

}  // namespace vondrel
