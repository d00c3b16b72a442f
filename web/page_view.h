// The page as the presenter's view: every call goes to the page's script
// (page.js) through small JavaScript functions; those that wait for the user
// or the browser (boxes, file choosers, the event loop) are awaited with
// Asyncify, so that the presenter stays synchronous.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/window_presenter.h"
#include "ui/window_view.h"

namespace quorvel::web {

class PageView final : public ui::WindowView {
 public:
  // Creates the page's controls and menu from the layout table.
  PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The presenter that the page's queued events go to; set once it exists.
  void SetPresenter(ui::WindowPresenter* presenter) { presenter_ = presenter; }

  // Hands one event of the page to the presenter: "a:NAME" a click on the
  // control or menu item NAME, "f" the frame timer, "c" a close of the page,
  // "e" the end of the page's session, "g:PATH" a game dropped on the page.
  void Handle(std::string_view event);
  // Hands every event the page queued while the core was busy.
  void HandleQueued();

  void SetText(std::string_view name, std::string_view text) override;
  void SetEnabled(std::string_view name, bool enabled) override;
  std::string Text(std::string_view name) override;
  bool IsChecked(std::string_view name) override;
  int CheckedItem(std::string_view name) override;

  void AppendToLog(std::string_view line, bool firstLine) override;
  void SetBarPosition(int percent) override;
  void PostBarColor(std::uint32_t color) override;

  void ShowBox(std::string_view caption, std::string_view text) override;
  bool AskQuestion(std::string_view caption, std::string_view text) override;
  void ShowTabSheet(std::string_view name) override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  void ReadEnded(bool whole) override;

  void Pump(bool mayDefer) override;
  void SleepOneSecond() override;

  bool StartFrameTimer(int milliseconds) override;
  void StopFrameTimer() override;

  void RememberFocus() override;
  void RestoreFocus() override;
  void HoldSessionEnd(bool hold) override;

  void Close() override;
  void CloseLater() override;

 private:
  ui::WindowPresenter* presenter_ = nullptr;
};

// "#RRGGBB" of a Windows colour value (0x00BBGGRR).
std::string CssColorOf(std::uint32_t windowsColor);

}  // namespace quorvel::web
