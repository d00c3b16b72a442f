// quorvel-cli: the cartridge operations and the converters from a terminal,
// on the cartridges the system's USB platform reaches.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "link/usb/system_platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  quorvel::cli::CliContext context;
  context.makePlatform = [] { return quorvel::usb::CreateSystemPipePlatform(); };
  context.interrupted = quorvel::cli::InstallInterruptHandler();
  context.progress = quorvel::cli::IsTerminal(stderr);
  return quorvel::cli::RunCli(words, context);
}
