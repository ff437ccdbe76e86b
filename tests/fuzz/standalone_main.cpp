// The driver of a fuzz target where libFuzzer is not available (GCC builds, and ctest's short
// runs): it feeds the target its seeds and any inputs named on the command line, then mutations
// of them, from a fixed random seed so a run can be repeated. Found crashes abort the process;
// the input that caused it is first saved as crash-<run>.
//
//   <target> [-runs=N] [-seed=S] [-max_len=B] [file ...]
//   <target> --write-seeds <folder>      writes the seeds as a libFuzzer corpus

#include "fuzz_target.h"
#include "support/files.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The input under test, written out when the target aborts.
std::string g_current;
unsigned long g_run = 0;

void save_crash(int sig) {
  const std::string name = "crash-" + std::to_string(g_run);
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "input saved as %s\n", name.c_str());
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// One random change: flip a bit, set a byte to a value that often matters, insert or remove
// bytes, copy a piece within, or splice with another input.
void mutate(std::string& s, const std::vector<std::string>& pool, std::mt19937_64& rng,
            std::size_t max_len) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static constexpr unsigned char kInteresting[] = {0x00, 0x01, 0x2F, 0x2E, 0x7F,
                                                   0x80, 0xFF, '0',  '7',  'x'};
  switch (rng() % 6) {
    case 0:
      if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
      break;
    case 1:
      if (!s.empty())
        s[pick(s.size())] = static_cast<char>(kInteresting[pick(sizeof kInteresting)]);
      break;
    case 2:
      s.insert(pick(s.size() + 1), 1 + pick(8), static_cast<char>(rng()));
      break;
    case 3:
      if (!s.empty()) {
        std::size_t at = pick(s.size());
        s.erase(at, 1 + pick(std::min<std::size_t>(64, s.size() - at)));
      }
      break;
    case 4:
      if (!s.empty()) {
        std::size_t from = pick(s.size());
        std::size_t len = 1 + pick(std::min<std::size_t>(128, s.size() - from));
        s.insert(pick(s.size() + 1), s.substr(from, len));
      }
      break;
    default: {
      const std::string& other = pool[pick(pool.size())];
      std::size_t cut = pick(s.size() + 1);
      std::size_t from = pick(other.size() + 1);
      s = s.substr(0, cut) + other.substr(from);
      break;
    }
  }
  if (s.size() > max_len) s.resize(max_len);
}

void run(const std::string& input) {
  g_current = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long runs = 0;
  unsigned long long seed = 1;
  std::size_t max_len = 64 * 1024;
  std::vector<std::string> pool = qiro_fuzz_seeds();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--write-seeds" && i + 1 < argc) {
      fs::path dir = argv[++i];
      fs::create_directories(dir);
      for (std::size_t k = 0; k < pool.size(); ++k) {
        std::ofstream(dir / ("seed-" + std::to_string(k)), std::ios::binary) << pool[k];
      }
      return 0;
    }
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::strtoul(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-max_len=", 0) == 0) {
      max_len = std::strtoul(arg.c_str() + 9, nullptr, 10);
    } else if (fs::is_directory(arg)) {
      for (const auto& e : fs::directory_iterator(arg)) pool.push_back(qiro::test::slurp(e.path()));
    } else {
      pool.push_back(qiro::test::slurp(arg));
    }
  }
  std::signal(SIGABRT, save_crash);
  std::signal(SIGSEGV, save_crash);
  for (const auto& input : pool) run(input);
  std::mt19937_64 rng(seed);
  for (g_run = 1; g_run <= runs; ++g_run) {
    std::string input = pool[rng() % pool.size()];
    const unsigned changes = 1 + static_cast<unsigned>(rng() % 4);
    for (unsigned c = 0; c < changes; ++c) mutate(input, pool, rng, max_len);
    run(input);
  }
  std::printf("%zu inputs, %lu mutated runs, seed %llu: no finding\n", pool.size(), runs, seed);
  return 0;
}
