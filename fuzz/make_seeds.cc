// make_fuzz_seeds <bef dir> <program dir> <program.mlir>...: the seed corpora
// of the fuzz targets. Each program's text goes to the program directory;
// each program that compiles goes, as its executable image, to the image
// directory.
#include <cstdio>
#include <fstream>
#include <string>

#include <llvm/Support/FileSystem.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Path.h>
#include <mlir/IR/Diagnostics.h>

#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/driver/vondrel_context.h"

// Writes every input's text out under its file stem, then parses it and compiles it twice, with
// and without optimisation, storing each image that results. One context serves all the programs.
// An unreadable input ends the run at once, while one that does not parse or compile is passed
// over.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <bef dir> <program dir> <program.mlir>...\n");
    return 2;
  }
  const std::string bef_dir = argv[1], program_dir = argv[2];
  // A true value here is an error code; a directory that already exists is not an error.
  if (llvm::sys::fs::create_directories(bef_dir) ||
      llvm::sys::fs::create_directories(program_dir)) {
    std::fprintf(stderr, "cannot create the seed directories\n");
    return 1;
  }
  vondrel::VondrelContext context;
  // Returning success marks a diagnostic as handled, so rejected programs print nothing.
  mlir::ScopedDiagnosticHandler quiet(context.getContext(),
                                      [](mlir::Diagnostic&) { return mlir::success(); });
  int images = 0;
  for (int i = 3; i < argc; ++i) {
    auto file = llvm::MemoryBuffer::getFile(argv[i]);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    // Inputs need distinct stems: a/x.mlir and b/x.mlir both write x.mlir, and the later one
    // replaces the earlier.
    const std::string name = llvm::sys::path::stem(argv[i]).str();
    const llvm::StringRef text = (*file)->getBuffer();
    // Written before the parse, so text that ParseProgram rejects is still a seed.
    std::ofstream(program_dir + "/" + name + ".mlir", std::ios::binary)
        .write(text.data(), text.size());
    auto module = vondrel::ParseProgram(text, context.getContext());
    if (!module) continue;
    // For add.mlir this gives add.bef, then add-O0.bef.
    for (bool optimise : {true, false}) {
      vondrel::VondrelCompileOptions options;
      options.do_opt = optimise;
      auto executable = vondrel::VondrelCompiler().Compile(*module, options, {}, nullptr);
      if (!executable) continue;
      const auto& bef = executable->bef();
      std::ofstream(bef_dir + "/" + name + (optimise ? "" : "-O0") + ".bef", std::ios::binary)
          .write(reinterpret_cast<const char*>(bef.data()), bef.size());
      ++images;
    }
  }
  std::printf("%d programs, %d images\n", argc - 3, images);
  // No image at all is a failure, as when no programs are given.
  return images > 0 ? 0 : 1;
}
