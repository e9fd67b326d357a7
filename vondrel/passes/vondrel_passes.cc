/*
 * Builds the pass pipeline of a request and registers it for command-line use. A table pairs each
 * pass name with a default flag and a factory; AddVondrelPassWithTable walks it in order, lets the
 * request's options override flag and text, and has the factory append its pass to the nested
 * function manager. The factories differ in what they use of a call: nothing but the manager,
 * option text that the pass parses, or option text with the inputs and the backend. The registered
 * pipeline takes the same path, with empty inputs and a backend that knows no metadata.
 */
#include "vondrel/passes/vondrel_passes.h"

#include <mlir/Pass/Pass.h>
#include <mlir/Pass/PassManager.h>
#include <mlir/Transforms/Passes.h>

#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/pass_backend.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/request_inputs.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace vondrel {

// The two where-selection patterns ("GroupbyAggOnWhereScalarPat",
// "GroupbySelectAggOnWhereScalarPat") are not in the default list: a
// condition with missing values or other row labels, or a key that is an
// index level, gives a different result once the selection is a filter, and
// nothing in the program tells whether that can happen. They stay available
// by name.
const char kDefaultPatOptions[] =
    "enable=FilterToDropnaPat,StrftimeCastPat,SortResetIndexPat,"
    "DropnaResetIndexPat,MeltResetIndexPat,"
    "ExplodeResetIndexPat,ConcatResetIndexPat,JoinWithMaskPat,"
    "GroupbyAggSortPat,GroupbySelectAggSortPat,SortGroupbyHeadPat,SortHeadPat,RangeComparePat";

PipelinePassFactory MakeOptionPassFactory(std::function<std::unique_ptr<mlir::Pass>()> create,
                                          std::string defaultOptions) {
  // The lambda owns `create` and the default text, so the factory can outlive this call. It makes
  // a new pass at every call, because a pass manager takes ownership of the pass it is given.
  return [create = std::move(create), defaultOptions = std::move(defaultOptions)](
             mlir::OpPassManager& manager, llvm::ArrayRef<tsl::AsyncValue*>,
             const PassBackendInterface&, const std::string& options) {
    std::unique_ptr<mlir::Pass> pass = create();
    if (!pass) return false;
    // A given text replaces the defaults as a whole: with "enable=SortHeadPat" no other default
    // pattern is named, while an empty text brings in the full default list.
    const std::string& text = options.empty() ? defaultOptions : options;
    auto onError = [](const llvm::Twine& message) {
      VONDREL_CLOG(3) << message << "\n";
      return mlir::failure();
    };
    // Parsing has to come before addPass, which gives the pointer away. When it fails, the pass
    // dies with the local pointer and the manager is unchanged.
    if (mlir::failed(pass->initializeOptions(text, onError))) return false;
    manager.addPass(std::move(pass));
    return true;
  };
}

PipelinePassFactory MakeCallStatePassFactory(
    std::function<std::unique_ptr<FunctionPass>(const std::string&)> create) {
  return [create = std::move(create)](
             mlir::OpPassManager& manager, llvm::ArrayRef<tsl::AsyncValue*> inputs,
             const PassBackendInterface& backend, const std::string& options) {
    std::unique_ptr<FunctionPass> pass = create(options);
    if (!pass) return false;
    // The call state is set while the pointer still has the FunctionPass type; after addPass the
    // manager owns the pass and `pass` is empty.
    pass->setCallState(inputs, backend);
    manager.addPass(std::move(pass));
    return true;
  };
}

namespace {

// Factory of a pass without options: the option text is not read.
PipelinePassFactory Plain(std::unique_ptr<mlir::Pass> (*create)()) {
  return [create](mlir::OpPassManager& manager, llvm::ArrayRef<tsl::AsyncValue*>,
                  const PassBackendInterface&, const std::string&) {
    // The created pass goes to the manager without a null test, so `create` must return a pass
    // every time; creators that can refuse go through the other two factories.
    manager.addPass(create());
    return true;
  };
}

}  // namespace

// The position in the table is the order of execution, and the name is the key looked up in
// `pass_options`. An entry that is renamed no longer answers to options stored under its old name.
std::vector<PipelinePassEntry> GetVondrelPipelineTable() {
  return {
      {"groupby", true, Plain(CreateMultiGroupbyPass)},
      {"join", true, Plain(CreateExchangeJoinPass)},
      {"mv_projection", true, Plain(CreateMoveProjectionPass)},
      {"add_projection_groupby_agg", true, Plain(CreateAddProjectionGroupbyAggPass)},
      {"add_projection_groupby_select_agg", true, Plain(CreateAddProjectionGroupbySelectAggPass)},
      {"binop2", false, Plain(CreateBinop2Pass)},
      {"pushdown", true, MakeCallStatePassFactory(CreatePushdownPass)},
      {"pat", true, MakeOptionPassFactory(CreatePatternRewritePass, kDefaultPatOptions)},
  };
}

bool AddVondrelPassWithTable(mlir::OpPassManager& manager, const VondrelCompileOptions& options,
                             llvm::ArrayRef<tsl::AsyncValue*> inputs,
                             const PassBackendInterface& backend,
                             const std::vector<PipelinePassEntry>& table) {
  // This loop only reports. The main loop looks up names from the table, so a misspelt option name
  // would otherwise go unnoticed; it is logged and does not fail the request.
  for (const auto& [name, passOptions] : options.pass_options) {
    VONDREL_CLOG(3) << "AddVondrelPass" << " pass=" << name
                    << " enabled=" << (passOptions.enabled ? 1 : 0)
                    << " options=" << passOptions.options << "\n";
    bool known = false;
    for (const auto& entry : table) known |= entry.name == name;
    if (!known) {
      VONDREL_CLOG(0) << "AddVondrelPass: ignoring pass_options entry '" << name
                      << "': no pass of that name\n";
    }
  }

  // The nested manager belongs to `manager`. Everything below is added to it, so a factory must
  // deliver a pass that can run on a "func.func".
  mlir::OpPassManager& fpm = manager.nest("func.func");
  fpm.addPass(mlir::createCanonicalizerPass());
  fpm.addPass(mlir::createCSEPass());
  for (const auto& entry : table) {
    bool enabled = entry.enabledByDefault;
    std::string text;
    auto it = options.pass_options.find(entry.name);
    // An entry replaces both the default flag and the text. "binop2" runs only with an entry that
    // enables it; an entry for "join" whose flag is false switches that pass off whatever its text
    // says.
    if (it != options.pass_options.end()) {
      enabled = it->second.enabled;
      text = it->second.options;
    }
    VONDREL_CLOG(3) << "AddVondrelPass" << " passName=" << entry.name
                    << " enabled=" << (enabled ? 1 : 0) << " options=" << text << "\n";
    if (!enabled) continue;
    // Calling an empty std::function would throw, so this test must precede the call. A pass that
    // is absent counts as skipped, not as failed.
    if (!entry.factory) {
      VONDREL_CLOG(3) << "AddVondrelPass: pass " << entry.name << " is not part of this build\n";
      continue;
    }
    // The first refusal ends the build. Passes added before it stay in the manager, so after a
    // false result the pipeline is incomplete.
    if (!entry.factory(fpm, inputs, backend, text)) {
      VONDREL_CLOG(0) << "Failed to create pass('" << entry.name << "')\n";
      return false;
    }
  }
  // The second round folds and removes what the rewrites leave behind, such as operations without
  // uses.
  fpm.addPass(mlir::createCanonicalizerPass());
  fpm.addPass(mlir::createCSEPass());
  return true;
}

bool AddVondrelPass(mlir::OpPassManager& manager, const VondrelCompileOptions& options,
                    llvm::ArrayRef<tsl::AsyncValue*> inputs, const PassBackendInterface& backend) {
  return AddVondrelPassWithTable(manager, options, inputs, backend, GetVondrelPipelineTable());
}

namespace {

class NoMetadataBackend final : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
};

// The options register themselves through `*this` under the quoted names; both take
// comma-separated lists, as in "disable=join,pat".
struct PipelineCLOptions : mlir::PassPipelineOptions<PipelineCLOptions> {
  ListOption<std::string> enable{*this, "enable", llvm::cl::desc("pipeline passes to switch on")};
  ListOption<std::string> disable{*this, "disable",
                                  llvm::cl::desc("pipeline passes to switch off")};
};

class PrettyPrintPass
    : public mlir::PassWrapper<PrettyPrintPass, mlir::OperationPass<mlir::ModuleOp>> {
 public:
  // The explicit type ID is needed because the class sits in an anonymous namespace, where MLIR's
  // name-based fallback does not work.
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(PrettyPrintPass)
  llvm::StringRef getArgument() const override { return "vondrel-pretty"; }
  llvm::StringRef getDescription() const override {
    return "Print the short program text to standard output";
  }
  void runOnOperation() override {
    llvm::outs() << ToString(getOperation()) << "\n";
    markAllAnalysesPreserved();
  }
};

}  // namespace

void RegisterVondrelPasses() {
  static bool registered = false;  // MLIR refuses a second registration
  if (registered) return;
  registered = true;
  mlir::registerCanonicalizerPass();
  mlir::registerCSEPass();
  mlir::PassRegistration<PrettyPrintPass>();
  // These creators share one signature, so they fit one list. "pushdown" needs its own wrapper
  // below, since its creator takes option text.
  for (auto create : {CreateMultiGroupbyPass, CreateExchangeJoinPass, CreateMoveProjectionPass,
                      CreateAddProjectionGroupbyAggPass, CreateAddProjectionGroupbySelectAggPass,
                      CreateBinop2Pass, CreatePatternRewritePass})
    mlir::registerPass(create);
  // Without a request, the inputs come from the arguments' descriptions
  // (request_inputs.h); "vondrel-opt --pushdown=proj=on".
  mlir::registerPass([]() -> std::unique_ptr<mlir::Pass> {
    return CreateDescribedInputsPass(CreatePushdownPass, "pushdown", "pushdown pass");
  });
  mlir::PassPipelineRegistration<PipelineCLOptions>(
      "vondrel-pipeline", "The optimisation pipeline of a request",
      [](mlir::OpPassManager& pm, const PipelineCLOptions& cl) {
        // The passes run after this callback has returned, so the backend handed to them must have
        // static lifetime.
        static const NoMetadataBackend kBackend;
        VondrelCompileOptions options;
        // Indexing creates the entry when it is missing. The `disable` list is applied second, so
        // a name in both lists ends up switched off.
        for (const std::string& name : cl.enable) options.pass_options[name].enabled = true;
        for (const std::string& name : cl.disable) options.pass_options[name].enabled = false;
        if (!AddVondrelPass(pm, options, {}, kBackend))
          llvm::errs() << "vondrel-pipeline: a pass could not be created\n";
      });
}

}  // namespace vondrel
