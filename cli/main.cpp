// quorvel-cli: the cartridge operations and the converters from a terminal,
// on the cartridges the system's USB platform reaches.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "fileio/program_start.h"
#include "link/usb/system_platform.h"

#ifdef _WIN32
#include "fileio/file_io.h"
#endif

namespace {

int Run(const std::vector<std::string>& words) {
  if (!quorvel::fileio::StartProgram()) return quorvel::cli::kExitFailed;
  quorvel::cli::Environment env;
  env.makePlatform = [] { return quorvel::usb::CreateSystemPipePlatform(); };
  env.interrupted = quorvel::cli::InstallInterruptHandler();
  env.progress = quorvel::cli::IsTerminal(stderr);
  return quorvel::cli::RunCli(words, env);
}

}  // namespace

#ifdef _WIN32
// The words as UTF-16 (the program is linked with -municode), turned into the
// UTF-8 the core works in: the ANSI argv would have lost every character
// outside the system's code page ("Pokémon.nes" under a Japanese one, any
// Japanese name under a Western one).
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.push_back(quorvel::fileio::Utf8Of(argv[i]));
  quorvel::fileio::UseUtf8Console();
  return Run(words);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
