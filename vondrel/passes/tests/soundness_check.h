// The soundness check of the rewrite passes, shared by the randomised test
// and the vondrel-soundness tool that a reducer of a failing program runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/OwningOpRef.h>

#include "tfrt/async_value.h"
#include "vondrel/driver/backend.h"
#include "vondrel/options/compile_flags.h"
#include "vondrel/values/metadata.h"
#include "vondrel/passes/tests/program_gen.h"
#include "vondrel/passes/tests/symbolic.h"

namespace vondrel {
namespace soundness {

using testing::Engine;
using testing::Evaluation;
using testing::GeneratedProgram;

// A backend that knows no table's metadata.
class NullBackend : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
};

// A generated label as a column name.
std::shared_ptr<ColumnName> ToColumnName(const testing::Label& label);

// The passes that run alone in a variant, by name.
extern const std::vector<std::string> kNamedPasses;

class InputTables {
 public:
  explicit InputTables(const std::vector<std::vector<testing::Label>>& inputs) {
    for (const auto& columns : inputs) {
      std::vector<std::shared_ptr<ColumnMetadata>> data;
      for (const auto& label : columns)
        data.push_back(std::make_shared<ColumnMetadata>(ToColumnName(label)));
      auto metadata = std::make_shared<Metadata>(
          data, std::vector<std::shared_ptr<ColumnMetadata>>{}, ColumnName::None(), false);
      values_.push_back(tsl::MakeAvailableAsyncValue<std::shared_ptr<Metadata>>(metadata));
    }
  }
  std::vector<tsl::AsyncValue*> values() const {
    std::vector<tsl::AsyncValue*> out;
    for (const auto& v : values_) out.push_back(v.get());
    return out;
  }

 private:
  std::vector<tsl::RCReference<tsl::AsyncValue>> values_;
};

// One way of optimising a program.
struct Variant {
  std::string name;
  // Pipeline options, or a single pass run alone (no canonicalisation or
  // common-subexpression elimination around it) when `alone` is set.
  VondrelCompileOptions options;
  std::string alone;
};

// Single passes first: the first variant that fails names the culprit.
std::vector<Variant> Variants();

// Optimises a copy of `module`; the verifier runs after every pass.
mlir::OwningOpRef<mlir::ModuleOp> RunVariant(mlir::ModuleOp module, const Variant& variant,
                                             const InputTables& inputs, std::string* error);

// "" when `optimised` means what `base` means, else the first difference.
std::string CompareWithBaseline(const Engine& engine, const Evaluation& base,
                                const Evaluation& optimised);

std::string Text(mlir::Operation* op);

// Operands of sorts and joins that a filter gives.
int FilteredSortAndJoinInputs(mlir::Operation* root);

// Checks one program over the inputs of generated seed `seed` with the
// variant of that name ("alone pushdown" when none has it): "same",
// "differs: <what>" or "invalid" (the program does not parse or verify, or
// the model cannot evaluate it).
std::string CheckProgramText(const std::string& text, int seed, const std::string& variantName,
                             std::string* optimisedText);

}  // namespace soundness
}  // namespace vondrel
