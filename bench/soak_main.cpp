// quorvel-soak: a long random sequence of operations with faults injected,
// on the in-memory simulated cartridge and then through the emulated USB
// cartridge and the shipped quorvel-cli, each checked against a shadow of
// the cartridge's memory. Seeded: a failure prints the seed and the step
// that reproduce it.
//
// Usage: quorvel-soak [--seed N] [--operations N] [--emulated-operations N] [--trace] [--no-power-cycle]
// (defaults: a seed from the clock, 100000 and 1000; --trace prints every
// operation with its faults and outcome on standard error; --no-power-cycle
// leaves a cartridge that waits for a payload as it is, instead of
// power-cycling it after the operation). Exit status 0 when
// every check held and nothing was left behind, 1 otherwise, 2 for wrong
// arguments. (--part, which the program gives itself when it runs the
// emulated part in a second process, leaves the opening and closing lines to
// the first.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/soak_memory.h"
#ifdef QUORVEL_SOAK_EMULATED
#include "bench/soak_emulated.h"
#endif

namespace {

bool ParseCount(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::uint64_t operations = 100000;
  std::uint64_t emulatedOperations = 1000;
  bool trace = false;
  bool part = false;
  bool powerCycle = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--trace") {
      trace = true;
      continue;
    }
    if (argument == "--part") {
      part = true;
      continue;
    }
    if (argument == "--no-power-cycle") {
      powerCycle = false;
      continue;
    }
    std::uint64_t* target = argument == "--seed"                  ? &seed
                            : argument == "--operations"          ? &operations
                            : argument == "--emulated-operations" ? &emulatedOperations
                                                                  : nullptr;
    if (target == nullptr || i + 1 >= argc || !ParseCount(argv[++i], *target)) {
      std::fprintf(stderr,
                   "Usage: quorvel-soak [--seed N] [--operations N] [--emulated-operations N] [--trace] "
                   "[--no-power-cycle]\n");
      return 2;
    }
  }
  if (!part)
    std::printf("quorvel-soak --seed %llu --operations %llu --emulated-operations %llu%s\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(operations),
                static_cast<unsigned long long>(emulatedOperations), powerCycle ? "" : " --no-power-cycle");
  std::fflush(stdout);
  bool ok = true;
  if (operations > 0) {
    const quorvel::soak::Tally memory = quorvel::soak::RunMemorySoak(seed, static_cast<std::int64_t>(operations),
                                                                     operations >= 10000, trace, powerCycle);
    memory.Print(stdout, "in memory");
    ok &= memory.problems.empty() && memory.falseSuccesses == 0 && memory.leaks == 0;
  }
#ifdef QUORVEL_SOAK_EMULATED
  if (emulatedOperations > 0 && !quorvel::soak::UnderPreload()) {
    // The emulated cartridge needs umockdev's preload library, which also
    // takes over the opens of /dev: the in-memory part ran without it, the
    // emulated part runs in a second process under the wrapper.
    std::vector<std::string> args = {"--seed", std::to_string(seed),    "--operations",
                                     "0",      "--emulated-operations", std::to_string(emulatedOperations),
                                     "--part"};
    if (trace) args.push_back("--trace");
    if (!powerCycle) args.push_back("--no-power-cycle");
    std::fflush(stdout);
    ok &= quorvel::soak::RunUnderWrapper(args) == 0;
  } else if (emulatedOperations > 0) {
    const quorvel::soak::Tally emulated = quorvel::soak::RunEmulatedSoak(
        seed, static_cast<std::int64_t>(emulatedOperations), QUORVEL_CLI, trace, powerCycle);
    emulated.Print(stdout, "through the emulated USB cartridge and quorvel-cli");
    ok &= emulated.problems.empty() && emulated.falseSuccesses == 0 && emulated.leaks == 0;
  }
#else
  if (emulatedOperations > 0)
    std::printf("no emulated cartridge in this build (umockdev missing): that part is skipped\n");
#endif
  if (!part) std::printf("soak: %s\n", ok ? "every check held" : "FAILED");
  return ok ? 0 : 1;
}
