// The window program: one window, no settings. Its one option, --version,
// is answered before the application object exists, so that it needs no
// display; any other argument is the game to start with (the file a desktop
// opens with the program).
#include <cstdio>
#include <string_view>

#include "app/main_window.h"
#include "app/quorvel_application.h"
#include "fileio/program_start.h"

int main(int argc, char** argv) {
  if (!quorvel::fileio::StartProgram()) return 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::fputs("quorvel " QUORVEL_VERSION "\n", stdout);
      return 0;
    }
  }
  quorvel::app::QuorvelApplication application(argc, argv);
  quorvel::app::RunGuarded([&application, argc, argv] {
    quorvel::app::MainWindow window;
    window.show();
    // Qt has taken its own options out of argv: what is left names the game.
    window.TakeArguments(argc, argv);
    application.exec();
  });
  return 0;
}
