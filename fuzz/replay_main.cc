// A fuzz target run without libFuzzer (the ordinary build's short check):
// every input file named on the command line (or found in a directory named
// there), then `--mutations N` deterministic mutations of each: bytes flipped,
// a little-endian word or a varint-sized byte made large, the input cut
// short, a run of bytes zeroed. The first two bytes (the target's options)
// are kept. A finding aborts the process as it does under libFuzzer;
// `--verbose` names each input on stderr before it runs, `--keep PREFIX`
// writes each mutation to PREFIX.<file>.<mutation>.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> Inputs(const std::string& path) {
  std::vector<std::string> out;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return out;
  if (!S_ISDIR(st.st_mode)) return {path};
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    out.push_back(path + "/" + entry->d_name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t Next(uint64_t* state) {
  uint64_t x = *state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return *state = x;
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> in, uint64_t seed) {
  if (in.size() <= 3) return in;
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  const size_t body = in.size() - 2;
  auto at = [&] { return 2 + static_cast<size_t>(Next(&state) % body); };
  const int edits = 1 + static_cast<int>(Next(&state) % 3);
  for (int e = 0; e < edits; ++e) {
    switch (Next(&state) % 5) {
      case 0:
        in[at()] ^= static_cast<uint8_t>(1u << (Next(&state) % 8));
        break;
      case 1: {
        const size_t p = at();
        const uint32_t big[] = {0xffffffffu, 0x7fffffffu, 0x80000000u, 0x10000u, 0};
        const uint32_t v = big[Next(&state) % 5];
        for (size_t k = 0; k < 4 && p + k < in.size(); ++k) in[p + k] = (v >> (8 * k)) & 0xff;
        break;
      }
      case 2:
        in[at()] = static_cast<uint8_t>(Next(&state) % 2 ? 0xff : 0x7f);
        break;
      case 3:
        in.resize(std::max<size_t>(3, at()));
        return in;
      default: {
        const size_t p = at();
        const size_t n = std::min<size_t>(1 + Next(&state) % 16, in.size() - p);
        std::memset(in.data() + p, 0, n);
        break;
      }
    }
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  int mutations = 0;
  bool verbose = false;
  std::string keep;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mutations") == 0 && i + 1 < argc) {
      mutations = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
      continue;
    }
    if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
      continue;
    }
    for (auto& path : Inputs(argv[i])) inputs.push_back(path);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  int64_t runs = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    std::ifstream f(inputs[k], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    if (verbose) std::fprintf(stderr, "input %s\n", inputs[k].c_str());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++runs;
    for (int m = 0; m < mutations; ++m) {
      if (verbose) std::fprintf(stderr, "input %s mutation %d\n", inputs[k].c_str(), m);
      std::vector<uint8_t> mutated = Mutate(data, k * 100003 + static_cast<uint64_t>(m));
      if (!keep.empty()) {
        std::ofstream out(keep + "." + std::to_string(k) + "." + std::to_string(m),
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(mutated.data()),
                  static_cast<std::streamsize>(mutated.size()));
      }
      LLVMFuzzerTestOneInput(mutated.data(), mutated.size());
      ++runs;
    }
  }
  std::printf("%lld inputs run from %zu files\n", static_cast<long long>(runs), inputs.size());
  return 0;
}
