// The window program for Windows: one window, no settings. An argument on
// its command line is the game to start with (the file Explorer opens with
// the program).
#include <windows.h>

#include <exception>

#include "fileio/program_start.h"
#include "win32/file_dialog.h"
#include "win32/main_window.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Nothing to do on Windows; kept so that every program starts the same way.
  if (!quorvel::fileio::StartProgram()) return 1;
  // An exception that leaves start-up or the message loop is shown, and the
  // program then ends.
  using quorvel::win32::ProgramName;
  using quorvel::win32::Wide;
  try {
    quorvel::win32::MainWindow window;
    window.Show();
    window.TakeCommandLine(GetCommandLineW());
    window.RunMessageLoop();
  } catch (const std::exception& error) {
    MessageBoxW(nullptr, Wide(error.what()).c_str(), Wide(ProgramName()).c_str(), MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(nullptr, L"", Wide(ProgramName()).c_str(), MB_OK | MB_ICONERROR);
  }
  return 0;
}
