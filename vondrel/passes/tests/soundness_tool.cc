// vondrel-soundness <program file> [seed] [variant]
//
// Checks the program in the file over the inputs of generated seed `seed`
// (default 0) with one way of optimising it (default "alone pushdown"; the
// names are those of the randomised soundness test, e.g. "only join" or
// "pipeline") and prints "same", "differs: <what>" or "invalid". With
// VONDREL_SOUNDNESS_DESCRIBE set it also prints the optimised program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vondrel/passes/tests/soundness_check.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s <program file> [seed] [variant]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  const int seed = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::string variant = argc > 3 ? argv[3] : "alone pushdown";
  std::string optimised;
  const std::string verdict =
      vondrel::soundness::CheckProgramText(text.str(), seed, variant, &optimised);
  std::printf("%s\n", verdict.c_str());
  if (std::getenv("VONDREL_SOUNDNESS_DESCRIBE") && !optimised.empty())
    std::printf("%s\n", optimised.c_str());
  return 0;
}
