// Binary-operator fusion: two element-wise operators of one operand shape,
// the second reading the first's table and nothing else reading it, become
// one fused operation, so the intermediate table is never built.
//
// Only arithmetic operators fuse: a comparison or logical operator has no
// fusion code (its code is -1), and a fused operation holding -1 could not
// say which operator it was. The reflected floor division and modulo (codes
// 8 and 9) are not fused either.
#include <type_traits>

#include <mlir/Pass/Pass.h>

#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace vondrel {

#define GEN_PASS_DEF_BINOP2PASS
#include "vondrel/passes/vondrel_opt_passes.h.inc"

namespace {

using mlir::Operation;
using mlir::Value;

bool FusableCode(int32_t code) { return code >= 0 && code != 8 && code != 9; }

// Fuses the pair ending at `x` when both operators implement `Iface`;
// `FusedOp` is the fused operation's class.
template <typename Iface, typename FusedOp>
bool FusePair(Operation* x, llvm::StringRef report) {
  auto second = llvm::dyn_cast<Iface>(x);
  if (!second) return false;
  Operation* f = second.getTable().getDefiningOp();
  auto first = llvm::dyn_cast_or_null<Iface>(f);
  if (!first) return false;
  if (!first.getResult().hasOneUse()) return false;
  int32_t code1 = static_cast<int32_t>(second.getBinop2ID());
  int32_t code0 = static_cast<int32_t>(first.getBinop2ID());
  if (!FusableCode(code1) || !FusableCode(code0)) return false;
  if (first.getRhs().getType() != second.getRhs().getType()) return false;

  if (std::is_same_v<Iface, BinopVecVecInterface>) {
    VONDREL_CLOG(3) << "Binop2VecVec: 1\n";
  }
  // Readers of the first operator's chain wait for what it waited for.
  first.getOutChain().replaceAllUsesWith(first.getInChain());
  mlir::OpBuilder builder(x);
  auto fused = builder.create<FusedOp>(
      x->getLoc(), second.getResult().getType(), second.getOutChain().getType(), first.getTable(),
      first.getRhs(), second.getRhs(), static_cast<uint32_t>(code0), static_cast<uint32_t>(code1),
      second.getInChain());
  second.getResult().replaceAllUsesWith(fused->getResult(0));
  second.getOutChain().replaceAllUsesWith(fused->getResult(1));
  mlir::Location loc = x->getLoc();
  x->erase();
  f->erase();
  VONDREL_OPT_REPORT() << report << loc << "\n";
  return true;
}

class Binop2Pass : public impl::Binop2PassBase<Binop2Pass> {
 public:
  void runOnOperation() override {
    // Post-order with the next operation fixed before the visit: the visit
    // erases the visited operation and the one before it.
    getOperation()->walk<mlir::WalkOrder::PostOrder>([](Operation* x) {
      if (FusePair<BinopVecScalarInterface, Binop2ScalarScalar>(x,
                                                                "Optimize Binop2VecScalarPass: "))
        return;
      if (llvm::isa<BinopVecVecInterface>(x)) {
        FusePair<BinopVecVecInterface, Binop2Vector>(x, "Optimize Binop2VecVecPass: ");
      }
    });
  }
};

}  // namespace

std::unique_ptr<mlir::Pass> CreateBinop2Pass() { return std::make_unique<Binop2Pass>(); }

}  // namespace vondrel
