// The compile options as the host language holds them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "vondrel/options/compile_flags.h"

namespace vondrel::python {

// The Python `VondrelCompileOptions`. Pass settings are kept as shared entries
// so that a `PassOptions` view read from `pass_options` stays valid after the
// whole map has been replaced; the entries are copied into a plain
// `VondrelCompileOptions` for each request.
struct CompileOptionsObject {
  VondrelCompileOptions options;  // its pass_options stays empty here
  std::map<std::string, std::shared_ptr<PassOptions>> pass_options;

  // The options of one request: `options` with the pass settings filled in.
  VondrelCompileOptions Resolve() const;
};

}  // namespace vondrel::python
