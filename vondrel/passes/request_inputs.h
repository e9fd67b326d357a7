// A request's inputs written into the program, for IR-in/IR-out runs of the
// passes that look at the request (vondrel-opt). An argument of "main" may
// carry a description of the value the request would hand it:
//
//   func.func @main(%t: !vondrel.table {vondrel.input = {columns = ["a", 3]}},
//                   %m: !vondrel.metadata {vondrel.input = {columns = ["a", "b"],
//                                                           index = ["id"]}})
//
// `columns` lists the labels of the data columns and `index` those of the
// index levels (none when absent): a string, a 64-bit integer, or `unit` for
// the unnamed label. `column_names` names the levels of the column axis (two
// or more names make it multi-level). A table argument becomes a table whose
// metadata the description gives, a metadata argument that metadata; an
// argument without a description gets no value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <llvm/ADT/ArrayRef.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/Pass/Pass.h>

#include "tfrt/async_value.h"
#include "vondrel/passes/pass_backend.h"

namespace vondrel {

class FunctionPass;

// The attribute name of a description.
inline constexpr char kInputAttrName[] = "vondrel.input";

class RequestInputs {
 public:
  // The values described by the arguments of `function`, one per argument
  // (null where there is no description); false with `*error` set when a
  // description does not read.
  bool read(mlir::func::FuncOp function, std::string* error);

  // Valid while this object lives.
  llvm::ArrayRef<tsl::AsyncValue*> values() const { return pointers_; }
  // Gives the metadata of the tables made here.
  const PassBackendInterface& backend() const { return backend_; }

 private:
  class Backend final : public PassBackendInterface {
   public:
    std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue* value) const override;
  };

  std::vector<tsl::RCReference<tsl::AsyncValue>> values_;
  std::vector<tsl::AsyncValue*> pointers_;
  Backend backend_;
};

// A function pass made by `create` from its option text, run on every
// function with the inputs its arguments describe. `argument` and
// `description` are those of the pass made (its command-line name and help).
std::unique_ptr<mlir::Pass> CreateDescribedInputsPass(
    std::unique_ptr<FunctionPass> (*create)(const std::string&), llvm::StringRef argument,
    llvm::StringRef description);

}  // namespace vondrel
