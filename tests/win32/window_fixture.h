// The real Win32 window over the simulated cartridge, with its file dialogs
// answered from a script and every message box recorded and closed.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"
#include "win32/main_window.h"

namespace quorvel::win32 {

// What a message box showed before it was closed.
struct SeenBox {
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;  // the buttons' texts, without access-key marks
};

// Closes every message box of this thread through its first button as soon
// as it opens (a thread timer runs inside the box's own modal loop). Lives as
// long as a test, so that no box can hang it.
class BoxCloser {
 public:
  BoxCloser();
  ~BoxCloser();
  std::vector<SeenBox> seen;

 private:
  static void CALLBACK Poll(HWND, UINT, UINT_PTR, DWORD);
  UINT_PTR timer_;
};

// The enabled state of every control of the layout and every menu item, by
// name.
// By the names of the layout table, which live as long as the program.
using ControlStates = std::map<std::string_view, bool>;
ControlStates EnabledStates(const MainWindow& form);

// The text of a window, as UTF-8.
std::string TextOf(HWND window);

class WindowTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  // A new window over a new cartridge, with empty scripts and records.
  void Restart();

  // The log as its lines; a log that ends with an empty line ends with "".
  std::vector<std::string> LogLines() const;
  bool LogHas(const std::string& line) const;
  std::string PathOf(const std::string& name) const { return temp.PathOf(name); }
  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  int ProgressPosition() const;
  std::string StatusText() const;
  // Queues a menu command, as a click on the item does; the next pump
  // handles it.
  void ChooseMenuItem(std::string_view name) const;
  // Queues a click on a control; the next pump handles it.
  void QueueClick(std::string_view name) const;

  std::unique_ptr<testing::SimulatedCartridge> cart;
  // Its data folder is the test's own: the vault and the flash records go
  // there.
  testing::FakeEnvironment environment;
  std::unique_ptr<MainWindow> form;
  BoxCloser boxes;
  testing::TempFolder temp{"quorvel-win32-test"};

  // Dialog answers, taken from the front; an empty queue cancels. Every
  // dialog shown records the file name it was offered.
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::optional<std::string>> openAnswers;
  std::vector<std::string> savePresets;
  std::vector<std::string> openPresets;
  std::function<void()> inSaveDialog;

 private:
  void StartWindow();
};

}  // namespace quorvel::win32
