// Random programs over the operations that the rewrite passes touch, in the
// shapes the host layer records: projections, row filters, sorts, duplicate
// removal, drops, joins, group-by aggregations (with nested keys and the
// aggregate-join idiom), set-item, renames, index resets, binary-operator
// chains, formatted datetimes and printed tables, with chains threaded in
// the ways a host might thread them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vondrel/passes/tests/symbolic.h"

namespace vondrel::testing {

struct GeneratedProgram {
  std::string text;                        // a module with one function "main"
  std::vector<std::vector<Label>> inputs;  // columns of the table arguments
};

// `steps` operations of the generator's own (each a few IR operations).
// With `filters`, about a third of the steps are sorts and joins whose
// results are filtered by masks of their own columns (the shapes filter
// pushdown rewrites).
GeneratedProgram GenerateProgram(uint64_t seed, int steps, bool filters = false);

}  // namespace vondrel::testing
