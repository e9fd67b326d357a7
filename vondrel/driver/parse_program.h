// The one entry that turns program text into a module. Every caller that
// parses text from outside (the Python `execute`, vondrel-run, vondrel-opt)
// goes through it, so that checks which keep malformed text away from the
// MLIR parser apply everywhere.
#pragma once

#include <string>

#include <llvm/ADT/StringRef.h>
#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/OwningOpRef.h>

namespace mlir {
class MLIRContext;
}

namespace vondrel {

// The prefix of every error ParseProgram reports; the reason follows after
// ": ".
inline constexpr const char* kParseFailedPrefix = "Failed to parse IR";

// Limits of the text check (see CheckProgramText).
inline constexpr int kMaxProgramNesting = 256;
inline constexpr uint64_t kMaxResultIndex = 1023;
inline constexpr size_t kMaxNumberLength = 256;

// A linear scan of `text` that refuses, before MLIR's parser sees it, forms
// our programs never contain and which the parser cannot take safely:
//  - brackets ( [ { < nested deeper than kMaxProgramNesting levels;
//  - a module that is not the only top-level operation (a nested module, or
//    a module beside other top-level operations, which the parser nests);
//  - a result index `%v#N` beyond kMaxResultIndex or beyond the result count
//    of every `%v:K` group in the text (only groups make indices above 0);
//  - affine maps and integer sets (their expressions recurse without
//    brackets);
//  - a number literal longer than kMaxNumberLength characters;
//  - a comment inside the body of a dialect symbol in verbose form
//    (`!dialect<...>`, `#dialect<...>`), which MLIR scans in two ways;
//  - a use of a value before its definition, or outside the region that
//    defines it, when the text defines that name (MLIR's parser resolves
//    such a use across regions and corrupts its heap when it cleans up after
//    a later error). Each value must be defined before its uses in their own
//    region: an operation result (`%v =`, `%v:K =`, `%a, %b =`), an argument
//    of a block (`^bb(%a: type)`) or of the function whose body follows
//    (`@f(%a: type) ... {`). Names never defined are left to the parser.
// Returns true when the text may be parsed; otherwise sets `reason` to
// "line L, column C: <what>" and returns false.
bool CheckProgramText(llvm::StringRef text, std::string* reason);

// Checks `text` with CheckProgramText, then parses it in `context` (on a
// thread with a large stack when the calling thread has little stack left,
// so a small-stack caller survives the deepest text the check lets
// through). On failure returns an empty reference and, when
// `error` is given, "Failed to parse IR: " followed by the reason: the
// check's reason, or the location and message of the parser's first error.
// The diagnostics are also reported to the context's handlers as usual (the
// check's refusal as an error at its location).
mlir::OwningOpRef<mlir::ModuleOp> ParseProgram(llvm::StringRef text, mlir::MLIRContext* context,
                                               std::string* error = nullptr);

}  // namespace vondrel
