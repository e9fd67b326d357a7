// vondrel-opt: reads a program in our dialects, runs the passes named on the
// command line and prints the result, for IR-in/IR-out tests:
//
//   vondrel-opt --vondrel-pipeline input.mlir
//   vondrel-opt --vondrel-pipeline='enable=binop2 disable=groupby' input.mlir
//   vondrel-opt --vondrel-pretty input.mlir        (prints the short form)
#include <mlir/IR/DialectRegistry.h>
#include <mlir/Tools/mlir-opt/MlirOptMain.h>

#include "vondrel/lib/vondrel_context.h"
#include "vondrel/passes/vondrel_passes.h"

int main(int argc, char** argv) {
  mlir::DialectRegistry registry;
  vondrel::RegisterVondrelDialects(registry);
  vondrel::RegisterVondrelPasses();
  return mlir::asMainReturnCode(
      mlir::MlirOptMain(argc, argv, "vondrel optimizer driver\n", registry));
}
