/*
 * Turns the descriptions on a function's arguments into the async values a request would pass, and
 * runs a request-dependent pass with them. RequestInputs::read checks each description, builds its
 * Metadata and wraps it according to the argument's type. DescribedInputsPass calls read for each
 * function, hands the values and the backend to a newly created pass, and runs that pass in a
 * nested pipeline. The values are owned by the RequestInputs object, which therefore has to live
 * until the nested pipeline has finished.
 */
#include "vondrel/passes/request_inputs.h"

#include <mlir/IR/BuiltinAttributes.h>
#include <mlir/Pass/PassManager.h>

#include "vondrel/dialect/vondrel_dialect.h"
#include "vondrel/values/metadata.h"
#include "vondrel/values/scalar.h"
#include "vondrel/passes/function_pass.h"

namespace vondrel {

namespace {

// A table of the inputs: only its metadata.
struct DescribedTable {
  std::shared_ptr<Metadata> metadata;
};

// Returns false so that bool functions can set the message and leave in one statement; Describe
// calls it for the message alone and returns null itself.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// One label: a string, an integer or unit (the unnamed label).
std::shared_ptr<ColumnName> Label(mlir::Attribute attr) {
  if (auto text = llvm::dyn_cast<mlir::StringAttr>(attr)) return ColumnName::Single(text.str());
  if (auto number = llvm::dyn_cast<mlir::IntegerAttr>(attr))
    return ColumnName::Single(std::make_shared<I64Scalar>(number.getInt(), true));
  if (llvm::isa<mlir::UnitAttr>(attr)) return ColumnName::None();
  // Null marks an attribute of another kind. It differs from the unnamed label, which is a
  // ColumnName of its own.
  return nullptr;
}

bool Columns(mlir::DictionaryAttr description, llvm::StringRef key,
             std::vector<std::shared_ptr<ColumnMetadata>>& out, std::string* error) {
  mlir::Attribute entry = description.get(key);
  // An absent key is a success that leaves `out` empty, so a description may leave out "index" or
  // "columns".
  if (!entry) return true;
  auto list = llvm::dyn_cast<mlir::ArrayAttr>(entry);
  if (!list) return Fail(error, "'" + key.str() + "' is not a list");
  for (mlir::Attribute item : list) {
    auto name = Label(item);
    if (!name) return Fail(error, "a label of '" + key.str() + "' is no string, integer or unit");
    out.push_back(std::make_shared<ColumnMetadata>(std::move(name)));
  }
  return true;
}

std::shared_ptr<Metadata> Describe(mlir::DictionaryAttr description, std::string* error) {
  // Keys are checked before anything is read, so a misspelt entry such as "colums" is an error and
  // not silently taken as an absent list.
  for (mlir::NamedAttribute entry : description) {
    llvm::StringRef key = entry.getName().strref();
    if (key != "columns" && key != "index" && key != "column_names") {
      Fail(error, "unknown entry '" + key.str() + "'");
      return nullptr;
    }
  }
  std::vector<std::shared_ptr<ColumnMetadata>> data, index;
  if (!Columns(description, "columns", data, error) || !Columns(description, "index", index, error))
    return nullptr;
  std::shared_ptr<ColumnName> axisNames = ColumnName::None();
  if (mlir::Attribute entry = description.get("column_names")) {
    auto list = llvm::dyn_cast<mlir::ArrayAttr>(entry);
    std::vector<std::string> texts;
    for (mlir::Attribute item : list ? list.getValue() : llvm::ArrayRef<mlir::Attribute>()) {
      auto text = llvm::dyn_cast<mlir::StringAttr>(item);
      // Stopping early leaves `texts` shorter than the list, and the size comparison below turns
      // that into the error. An empty list is refused as well.
      if (!text) break;
      texts.push_back(text.str());
    }
    if (!list || texts.size() != list.size() || texts.empty()) {
      Fail(error, "'column_names' is not a list of strings");
      return nullptr;
    }
    axisNames =
        texts.size() == 1 ? ColumnName::Single(texts[0]) : ColumnName::MultiFromStrings(texts);
  }
  // Has to be read before `index` is moved from in the next statement. index = ["id"] gives false,
  // index = ["a", "b"] gives true.
  const bool multiIndex = index.size() > 1;
  return std::make_shared<Metadata>(std::move(data), std::move(index), std::move(axisNames),
                                    multiIndex);
}

class DescribedInputsPass
    : public mlir::PassWrapper<DescribedInputsPass, mlir::OperationPass<mlir::func::FuncOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(DescribedInputsPass)

  using Create = std::unique_ptr<FunctionPass> (*)(const std::string&);

  DescribedInputsPass(Create create, llvm::StringRef argument, llvm::StringRef description)
      : create_(create), argument_(argument.str()), description_(description.str()) {}
  // PassWrapper clones a pass through its copy constructor, and the copy takes the accepted option
  // text in `options_` with it.
  DescribedInputsPass(const DescribedInputsPass&) = default;

  llvm::StringRef getArgument() const override { return argument_; }
  llvm::StringRef getDescription() const override { return description_; }

  // The pass made from the text decides whether it takes it.
  mlir::LogicalResult initializeOptions(
      llvm::StringRef options,
      llvm::function_ref<mlir::LogicalResult(const llvm::Twine&)> errorHandler) override {
    // This pass serves only to check the text and is then dropped. The text is kept, because each
    // run makes a pass of its own.
    std::unique_ptr<FunctionPass> pass = create_("");
    if (!pass || mlir::failed(pass->initializeOptions(options, errorHandler)))
      return mlir::failure();
    options_ = options.str();
    return mlir::success();
  }

  void runOnOperation() override {
    RequestInputs inputs;
    std::string error;
    if (!inputs.read(getOperation(), &error)) {
      getOperation().emitError() << error;
      return signalPassFailure();
    }
    // A new pass for each function, since the call state set below points to the inputs of this
    // one function.
    std::unique_ptr<FunctionPass> pass = create_("");
    // The text was already accepted in initializeOptions, where errors were reported through the
    // caller's handler.
    auto ignore = [](const llvm::Twine&) { return mlir::failure(); };
    if (!pass || mlir::failed(pass->initializeOptions(options_, ignore)))
      return signalPassFailure();
    // Has to come before the pass is moved into the pipeline. The pointers handed over belong to
    // `inputs`, which outlives the runPipeline call below.
    pass->setCallState(inputs.values(), inputs.backend());
    mlir::OpPassManager pipeline(mlir::func::FuncOp::getOperationName());
    pipeline.addPass(std::move(pass));
    if (mlir::failed(runPipeline(pipeline, getOperation()))) signalPassFailure();
  }

 private:
  Create create_;
  std::string argument_;
  std::string description_;
  std::string options_;
};

}  // namespace

std::shared_ptr<Metadata> RequestInputs::Backend::GetMetadata(tsl::AsyncValue* value) const {
  // GetIfType gives null for a value of another type, so a metadata argument, which holds a
  // Metadata pointer directly, has no table metadata here.
  const DescribedTable* table = value ? value->GetIfType<DescribedTable>() : nullptr;
  return table ? table->metadata : nullptr;
}

bool RequestInputs::read(mlir::func::FuncOp function, std::string* error) {
  // Clearing first lets one object be read into again; pointers from an earlier values() call are
  // then no longer valid.
  values_.clear();
  pointers_.clear();
  // A declaration has no entry block and so gives no values, which counts as success.
  if (function.getBody().empty()) return true;
  mlir::Block& entry = function.getBody().front();
  for (mlir::BlockArgument arg : entry.getArguments()) {
    const unsigned i = arg.getArgNumber();
    mlir::Attribute attr = function.getArgAttr(i, kInputAttrName);
    tsl::RCReference<tsl::AsyncValue> value;
    if (attr) {
      auto description = llvm::dyn_cast<mlir::DictionaryAttr>(attr);
      // This text stands only when the attribute is no dictionary; otherwise Describe replaces it
      // with its own reason before returning null.
      std::string why = "not a dictionary";
      std::shared_ptr<Metadata> metadata = description ? Describe(description, &why) : nullptr;
      if (!metadata)
        return Fail(error,
                    std::string(kInputAttrName) + " of argument " + std::to_string(i) + ": " + why);
      if (llvm::isa<TableType>(arg.getType())) {
        value = tsl::MakeAvailableAsyncValue<DescribedTable>(DescribedTable{std::move(metadata)});
      } else if (llvm::isa<MetadataType>(arg.getType())) {
        value = tsl::MakeAvailableAsyncValue<std::shared_ptr<Metadata>>(std::move(metadata));
      } else {
        return Fail(error, std::string(kInputAttrName) + " of argument " + std::to_string(i) +
                               ": only a table or a metadata argument is described");
      }
    }
    // The raw pointer is taken before the move, which would leave `value` null. An argument
    // without a description adds null to both lists, so entry i still belongs to argument i.
    pointers_.push_back(value.get());
    values_.push_back(std::move(value));
  }
  return true;
}

std::unique_ptr<mlir::Pass> CreateDescribedInputsPass(
    std::unique_ptr<FunctionPass> (*create)(const std::string&), llvm::StringRef argument,
    llvm::StringRef description) {
  return std::make_unique<DescribedInputsPass>(create, argument, description);
}

}  // namespace vondrel
