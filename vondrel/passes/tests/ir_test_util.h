// Parsing programs in a VondrelContext and finding their operations, for the
// compiler tests and for IR-in/IR-out tests of passes.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <llvm/ADT/StringRef.h>
#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/OwningOpRef.h>
#include <mlir/Parser/Parser.h>

#include "vondrel/driver/vondrel_context.h"

namespace vondrel::testing {

// Parses and verifies `text`; fails the test (and returns null) otherwise.
inline mlir::OwningOpRef<mlir::ModuleOp> ParseModule(VondrelContext& context,
                                                     llvm::StringRef text) {
  auto module = mlir::parseSourceString<mlir::ModuleOp>(text, context.getContext());
  EXPECT_TRUE(module) << "program does not parse:\n" << text.str();
  return module;
}

// The n-th operation (in walk order) named `name`, or null.
inline mlir::Operation* FindOp(mlir::Operation* root, llvm::StringRef name, int n = 0) {
  mlir::Operation* found = nullptr;
  root->walk([&](mlir::Operation* op) {
    if (!found && op->getName().getStringRef() == name && n-- == 0) found = op;
  });
  return found;
}

// The module in MLIR's standard text.
inline std::string Print(mlir::Operation* op) {
  std::string text;
  llvm::raw_string_ostream os(text);
  op->print(os);
  return text;
}

}  // namespace vondrel::testing
