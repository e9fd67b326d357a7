// Programs for the pushdown tests in a short notation, request inputs with
// a fake backend, and access to the analyses' facts.
//
// A program is a function "main" whose argument list is written with short
// type names (table, chain, meta, csvopts, i1, scalar) and whose body lines
// are either MLIR in generic form or one of the short forms below; results
// are typed from what the body says about them.
//
//   %a = name a              string label 'a' (the four constant operations)
//   %n = iname 7             integer label 7
//   %k = tuple %a %b         "vondrel.make_tuple.column_name"
//   %l = cols %a %b          "...make_vector_or_scalar_of_column_name.from_vector"
//   %l = col %a              "...from_scalar"
//   %s = scalar 5            "vondrel.make_scalar.i64" over a constant
//   %x = str text            "vond.get_string"
//   %f = funcs sum max,min   tuple of one-or-many strings (a,b: a list)
//   %o = nullopt / opt _x    optional strings
//   %p = project %t %l %c    table operations: %p#0 the table, %p#1 the chain
//   ...                      (see Expand in pushdown_test_util.cc)
//   return %p#0 %p#1
#pragma once

#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/OwningOpRef.h>

#include "tfrt/async_value.h"
#include "vondrel/driver/backend.h"
#include "vondrel/values/metadata.h"
#include "vondrel/driver/vondrel_context.h"

namespace pushdown::testing {

// The module text of `main(args)` with the body in the short notation.
std::string Program(const std::string& args, const std::string& body);

// Metadata with single-level labels: strings, "#<n>" for the integer n, ""
// for the unnamed label.
std::shared_ptr<vondrel::Metadata> Meta(const std::vector<std::string>& data,
                                        const std::vector<std::string>& index = {});

// Table inputs held by the fake backend: a payload type of its own.
struct FakeTable {
  std::shared_ptr<vondrel::Metadata> metadata;
};

class FakeBackend : public vondrel::PassBackendInterface {
 public:
  std::shared_ptr<vondrel::Metadata> GetMetadata(tsl::AsyncValue* value) const override;
  mutable int calls = 0;
};

// The request's inputs of one program: tables, metadata values, anything.
class Inputs {
 public:
  Inputs& table(std::shared_ptr<vondrel::Metadata> metadata);
  Inputs& metadata(std::shared_ptr<vondrel::Metadata> metadata);
  Inputs& other();  // an input the analyses do not read (a chain, options)
  std::vector<tsl::AsyncValue*> values() const;

 private:
  std::vector<tsl::RCReference<tsl::AsyncValue>> values_;
};

// A parsed program.
struct Parsed {
  mlir::OwningOpRef<mlir::ModuleOp> module;
  mlir::func::FuncOp main() const;
  // The n-th operation named `name` (walk order), or null.
  mlir::Operation* op(const std::string& name, int n = 0) const;
  // How many operations are named `name`.
  int count(const std::string& name) const;
  // Short text of the function (the IR printer's form).
  std::string text() const;
  // MLIR's text of the module.
  std::string ir() const;
  // Whether the module verifies.
  bool verifies() const;
};

Parsed Parse(vondrel::VondrelContext& context, const std::string& program);

// Tests over programs: a context, the fake backend and the parse of a
// program in the short notation.
class ProgramTest : public ::testing::Test {
 protected:
  // Parses `main(args)` with the body; expects that it parses and verifies.
  Parsed Parse(const std::string& args, const std::string& body);

  vondrel::VondrelContext context_;
  FakeBackend backend_;
};

// Runs the pass on `main` with the option text, the inputs and the backend;
// false when the pass cannot be made or the pipeline fails (the verifier
// runs after the pass).
bool RunPushdown(vondrel::VondrelContext& context, Parsed& parsed, const std::string& options,
                 const std::vector<tsl::AsyncValue*>& inputs,
                 const vondrel::PassBackendInterface& backend);

// Collects the runtime log while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;

 private:
  std::ostringstream stream_;
};

// Whether detail lines are written (VOND_LOG_LEVEL above 3).
bool DetailLogging();

}  // namespace pushdown::testing
