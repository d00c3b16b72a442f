// What the window presenter needs of a window: its controls by their roles
// (their names in the layout table, ui::kLog and the like), the log, the bar,
// the boxes and dialogs, the event pump and the keyboard focus. Each window
// front end implements it in its own toolkit; tests implement it with a view
// that records what it is told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ui {

// All calls come from the window's one thread.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // --- Controls and menu items by their role: their name in the layout table.
  // Sets the text a control shows; for the status bar, its one panel.
  virtual void SetText(std::string_view name, std::string_view text) = 0;
  // Enables or disables a control or a menu item.
  virtual void SetEnabled(std::string_view name, bool enabled) = 0;
  // The text a control shows (the SRAM bank list: its selected item).
  virtual std::string Text(std::string_view name) = 0;
  // Whether a check box is ticked.
  virtual bool IsChecked(std::string_view name) = 0;
  // The index of the checked item of a radio group; -1 when none is.
  virtual int CheckedItem(std::string_view name) = 0;

  // Appends one line to the log and scrolls it into view; the first line of
  // an empty log fills the line an empty box shows.
  virtual void AppendToLog(std::string_view line, bool firstLine) = 0;
  // Moves the progress bar (0 to 100).
  virtual void SetBarPosition(int percent) = 0;
  // Posts the bar's colour (a Windows colour value, 0x00BBGGRR): it shows
  // with the next pass of the event loop, not at once.
  virtual void PostBarColor(std::uint32_t color) = 0;

  // A modal box with an OK button.
  virtual void ShowBox(std::string_view caption, std::string_view text) = 0;
  // A modal question with the buttons Yes and No: true for Yes; No, and a
  // box closed without an answer, give false.
  virtual bool AskQuestion(std::string_view caption, std::string_view text) = 0;
  // Brings the tab sheet of that name to the front of its tab control.
  virtual void ShowTabSheet(std::string_view name) = 0;
  // Modal file dialogs: the chosen full path (UTF-8, or the local encoding
  // where that is the system's), or nothing when cancelled.
  virtual std::optional<std::string> RunSaveDialog(const std::string& presetFileName) = 0;
  virtual std::optional<std::string> RunOpenDialog() = 0;
  // A Read has ended: its dump (at the path RunSaveDialog gave) is whole, or
  // it was cut short or never made. A window keeps the blocks read either
  // way; a view that hands the file on elsewhere gives up one cut short.
  virtual void ReadEnded(bool whole) { (void)whole; }

  // Handles the pending user events. With mayDefer the view may return at
  // once when it looked at its queue only a moment ago (a look that costs
  // more than a block of a fast cartridge); without it, it always looks.
  virtual void Pump(bool mayDefer) = 0;
  // Waits one second, handling the user's events as they come in meanwhile
  // (handlers may re-enter the presenter, as from Pump).
  virtual void SleepOneSecond() = 0;

  // A single-shot timer after which the view calls
  // WindowPresenter::OnFrameTimer; false when it could not be set.
  virtual bool StartFrameTimer(int milliseconds) = 0;
  virtual void StopFrameTimer() = 0;

  // The window turns busy: the view keeps which control has the keyboard
  // focus (the busy state may disable it) and, where the system offers
  // that, asks it to hold up a log-off. RestoreFocus, as the window turns
  // idle, gives the focus back where it can take it.
  virtual void RememberFocus() = 0;
  virtual void RestoreFocus() = 0;
  virtual void HoldSessionEnd(bool hold) = 0;

  // Closes the window now (it asks the presenter's MayClose first), or once
  // the current event has been handled.
  virtual void Close() = 0;
  virtual void CloseLater() = 0;
};

}  // namespace quorvel::ui
