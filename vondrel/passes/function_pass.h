// Base of function passes that look at the request itself: the pipeline
// hands them the request's input values and backend before they run.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/Pass/Pass.h>

namespace tsl {
class AsyncValue;
}

namespace vondrel {

class PassBackendInterface;

class FunctionPass : public mlir::OperationPass<mlir::func::FuncOp> {
 public:
  using mlir::OperationPass<mlir::func::FuncOp>::OperationPass;
  // Stores both references for the next run; nothing is copied, so both
  // must outlive the run.
  virtual void setCallState(llvm::ArrayRef<tsl::AsyncValue*> inputs,
                            const PassBackendInterface& backend) = 0;
};

}  // namespace vondrel
