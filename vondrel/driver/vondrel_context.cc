#include "vondrel/driver/vondrel_context.h"

#include <mutex>
#include <utility>
#include <vector>

#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/DialectRegistry.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "runtime/vond_dialect.h"
#include "vondrel/dialect/vondrel_dialect.h"

namespace vondrel {

namespace {

// Contexts kept for reuse, at most kKept; one that has had kMaxUses owners
// is destroyed instead.
constexpr size_t kKept = 2;
constexpr int kMaxUses = 256;

struct Spare {
  std::unique_ptr<mlir::MLIRContext> context;
  int uses = 0;
};

struct SparePool {
  std::mutex mutex;
  std::vector<Spare> spares;
};

// Never destroyed: contexts may be given up while the process exits.
SparePool& Spares() {
  static SparePool* pool = new SparePool();
  return *pool;
}

std::unique_ptr<mlir::MLIRContext> NewContext() {
  auto context = std::make_unique<mlir::MLIRContext>(mlir::MLIRContext::Threading::ENABLED);
  mlir::DialectRegistry registry;
  RegisterVondrelDialects(registry);
  context->appendDialectRegistry(registry);
  // Loaded eagerly: a pass that creates an op of a dialect not yet loaded
  // would otherwise abort the process.
  context->loadAllAvailableDialects();
  return context;
}

}  // namespace

void RegisterVondrelDialects(mlir::DialectRegistry& registry) {
  registry.insert<tfrt::compiler::TFRTDialect>();
  registry.insert<mlir::func::FuncDialect>();
  registry.insert<vond::VondDialect>();
  registry.insert<vondrel::VondrelDialect>();
}

VondrelContext::VondrelContext() {
  {
    SparePool& pool = Spares();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.spares.empty()) {
      context_ = std::move(pool.spares.back().context);
      uses_ = pool.spares.back().uses;
      pool.spares.pop_back();
    }
  }
  if (!context_) context_ = NewContext();
}

VondrelContext::~VondrelContext() {
  if (!context_ || uses_ + 1 >= kMaxUses || !context_->isMultithreadingEnabled()) return;
  // The next owner gets the settings of a new context.
  context_->allowUnregisteredDialects(false);
  context_->printOpOnDiagnostic(true);
  context_->printStackTraceOnDiagnostic(false);
  SparePool& pool = Spares();
  std::unique_lock<std::mutex> lock(pool.mutex);
  if (pool.spares.size() >= kKept) return;
  pool.spares.push_back(Spare{std::move(context_), uses_ + 1});
}

}  // namespace vondrel
