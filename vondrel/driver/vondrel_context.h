// The compile context: the MLIR context in which every program is parsed
// and compiled, with the dialects "tfrt", "func", "vond" and "vondrel".
//
// Loading the dialects costs far more than most programs take to parse and
// compile, and a context is usually made per request: a context given up is
// therefore kept (a few at most) and handed to the next one made, until it
// has served a bounded number of requests (its uniqued attributes and types,
// such as a program's strings, are only released with it). A context serves
// one owner at a time.
#pragma once

#include <memory>
#include <mutex>

#include <mlir/IR/MLIRContext.h>

namespace vondrel {

class VondrelContext {
 public:
  VondrelContext();
  ~VondrelContext();
  VondrelContext(const VondrelContext&) = delete;
  VondrelContext& operator=(const VondrelContext&) = delete;

  mlir::MLIRContext* getContext() { return context_.get(); }

  // Held while a program is parsed and compiled in the context: calls on
  // several threads may share one context, and the diagnostics one of them
  // collects must be its own. Taken without the interpreter lock.
  std::mutex& compile_mutex() { return compile_mu_; }

 private:
  std::unique_ptr<mlir::MLIRContext> context_;
  int uses_ = 0;  // owners the MLIR context has had before this one
  std::mutex compile_mu_;
};

// Registers the four program dialects into `registry`, in the order tfrt,
// func, vond, vondrel (shared with the vondrel-opt tool).
void RegisterVondrelDialects(mlir::DialectRegistry& registry);

}  // namespace vondrel
