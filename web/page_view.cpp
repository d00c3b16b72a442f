#include "web/page_view.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/window_layout.h"

// The page's script keeps its side in Module.page (page.js): the elements,
// the queue of the events that came while the core was busy, the boxes and
// the file choosers. Texts cross as UTF-8 with their lengths; a text handed
// back is malloc'd by the script and freed here.

// clang-format off
EM_JS(void, JsAddControl, (const char* name, const char* kind, const char* parent, const char* caption, int captionSize,
                           const char* hint, int left, int top, int width, int height, int tabOrder, int textRgb,
                           int fitsText, int checked, const char* firstItem, int bankItems, const char* storageItems), {
  Module.page.addControl({
    name: UTF8ToString(name), kind: UTF8ToString(kind), parent: UTF8ToString(parent),
    caption: UTF8ToString(caption, captionSize), hint: UTF8ToString(hint), left: left, top: top, width: width,
    height: height, tabOrder: tabOrder, textRgb: textRgb, fitsText: fitsText !== 0, checked: checked !== 0,
    firstItem: UTF8ToString(firstItem), bankItems: bankItems, storageItems: UTF8ToString(storageItems).split("\n")
  });
});
EM_JS(void, JsAddMenuItem, (const char* name, const char* parent, const char* caption, int separator, int enabled,
                            int opensMenu), {
  Module.page.addMenuItem({name: UTF8ToString(name), parent: UTF8ToString(parent), caption: UTF8ToString(caption),
                           separator: separator !== 0, enabled: enabled !== 0, opensMenu: opensMenu !== 0});
});
EM_JS(void, JsControlsBuilt, (const char* shownTabSheet, int clientWidth, int clientHeight), {
  Module.page.controlsBuilt(UTF8ToString(shownTabSheet), clientWidth, clientHeight);
});
EM_JS(void, JsSetText, (const char* name, int nameSize, const char* text, int textSize), {
  Module.page.setText(UTF8ToString(name, nameSize), UTF8ToString(text, textSize));
});
EM_JS(void, JsSetEnabled, (const char* name, int nameSize, int enabled), {
  Module.page.setEnabled(UTF8ToString(name, nameSize), enabled !== 0);
});
EM_JS(char*, JsText, (const char* name, int nameSize), {
  const text = Module.page.text(UTF8ToString(name, nameSize));
  const size = lengthBytesUTF8(text) + 1;
  const copy = _malloc(size);
  stringToUTF8(text, copy, size);
  return copy;
});
EM_JS(int, JsIsChecked, (const char* name, int nameSize), {
  return Module.page.isChecked(UTF8ToString(name, nameSize)) ? 1 : 0;
});
EM_JS(int, JsCheckedItem, (const char* name, int nameSize), {
  return Module.page.checkedItem(UTF8ToString(name, nameSize));
});
EM_JS(void, JsAppendToLog, (const char* line, int lineSize, int firstLine), {
  Module.page.appendToLog(UTF8ToString(line, lineSize), firstLine !== 0);
});
EM_JS(void, JsSetBarPosition, (int percent), { Module.page.setBarPosition(percent); });
EM_JS(void, JsPostBarColor, (const char* color), { Module.page.postBarColor(UTF8ToString(color)); });
EM_ASYNC_JS(int, JsShowBox, (const char* caption, int captionSize, const char* text, int textSize, int question), {
  const yes = await Module.page.showBox(UTF8ToString(caption, captionSize), UTF8ToString(text, textSize),
                                        question !== 0);
  return yes ? 1 : 0;
});
EM_JS(void, JsShowTabSheet, (const char* name, int nameSize), {
  Module.page.showTabSheet(UTF8ToString(name, nameSize));
});
EM_ASYNC_JS(char*, JsChooseFile, (const char* presetFileName, int save), {
  const path = save !== 0 ? await Module.page.chooseSaveFile(UTF8ToString(presetFileName))
                          : await Module.page.chooseOpenFile();
  if (path === null) return 0;
  const size = lengthBytesUTF8(path) + 1;
  const copy = _malloc(size);
  stringToUTF8(path, copy, size);
  return copy;
});
EM_JS(void, JsReadEnded, (int whole), { Module.page.readEnded(whole !== 0); });
EM_JS(int, JsYieldDue, (int mayDefer), { return Module.page.yieldDue(mayDefer !== 0) ? 1 : 0; });
EM_ASYNC_JS(void, JsYield, (double untilMs), { await Module.page.yieldUntil(untilMs); });
EM_JS(char*, JsTakeEvent, (), {
  const event = Module.page.takeEvent();
  if (event === null) return 0;
  const size = lengthBytesUTF8(event) + 1;
  const copy = _malloc(size);
  stringToUTF8(event, copy, size);
  return copy;
});
EM_JS(double, JsNowMs, (), { return performance.now(); });
EM_JS(void, JsStartFrameTimer, (int milliseconds), { Module.page.startFrameTimer(milliseconds); });
EM_JS(void, JsStopFrameTimer, (), { Module.page.stopFrameTimer(); });
EM_JS(void, JsRememberFocus, (), { Module.page.rememberFocus(); });
EM_JS(void, JsRestoreFocus, (), { Module.page.restoreFocus(); });
EM_JS(void, JsHoldSessionEnd, (int hold), { Module.page.holdSessionEnd(hold !== 0); });
EM_JS(void, JsEnd, (int later), { Module.page.end(later !== 0); });
// clang-format on

namespace quorvel::web {

namespace {

const char* KindName(ui::Kind kind) {
  switch (kind) {
    case ui::Kind::kTabControl: return "tabs";
    case ui::Kind::kTabSheet: return "tab";
    case ui::Kind::kStatusBar: return "status";
    case ui::Kind::kPushButton: return "button";
    case ui::Kind::kBitButton: return "bitbutton";
    case ui::Kind::kRadioGroup: return "radiogroup";
    case ui::Kind::kDropDownList: return "list";
    case ui::Kind::kCheckBox: return "checkbox";
    case ui::Kind::kLabel: return "label";
    case ui::Kind::kMemo: return "memo";
    case ui::Kind::kProgressBar: return "progressbar";
    case ui::Kind::kImage: return "image";
  }
  return "label";
}

int Size(std::string_view text) { return static_cast<int>(text.size()); }

// A text the script handed over, freed once taken.
std::optional<std::string> Taken(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  std::free(text);
  return copy;
}

bool OpensMenu(const ui::MenuItem& item) {
  return std::any_of(std::begin(ui::kMenuItems), std::end(ui::kMenuItems),
                     [&item](const ui::MenuItem& other) { return other.parent == item.name; });
}

std::string StorageItems() {
  std::string items;
  for (const std::string_view item : ui::kStorageItems) {
    if (!items.empty()) items += '\n';
    items += item;
  }
  return items;
}

}  // namespace

std::string CssColorOf(std::uint32_t windowsColor) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", windowsColor & 0xFFU, (windowsColor >> 8) & 0xFFU,
                (windowsColor >> 16) & 0xFFU);
  return text;
}

PageView::PageView() {
  const std::string storageItems = StorageItems();
  // The table lists parents before their children, in tab order.
  for (const ui::Control& control : ui::kControls) {
    const std::string name(control.name);
    const std::string parent(control.parent);
    const std::string hint(control.hint);
    const std::string firstItem(control.firstItem);
    JsAddControl(name.c_str(), KindName(control.kind), parent.c_str(), control.caption.data(), Size(control.caption),
                 hint.c_str(), control.left, control.top, control.width, control.height, control.tabOrder,
                 static_cast<int>(control.textRgb), control.fit == ui::Fit::kText ? 1 : 0,
                 control.checkedAtStart ? 1 : 0, firstItem.c_str(), ui::kSramBankItems, storageItems.c_str());
  }
  for (const ui::MenuItem& item : ui::kMenuItems) {
    const std::string name(item.name);
    const std::string parent(item.parent);
    const std::string caption(item.caption);
    JsAddMenuItem(name.c_str(), parent.c_str(), caption.c_str(), item.separator ? 1 : 0, item.enabledAtStart ? 1 : 0,
                  OpensMenu(item) ? 1 : 0);
  }
  const std::string shown(ui::kShownTabSheet);
  JsControlsBuilt(shown.c_str(), ui::kClientWidth, ui::kClientHeight);
}

void PageView::Handle(std::string_view event) {
  if (presenter_ == nullptr || event.empty()) return;
  const std::string_view argument = event.size() > 2 ? event.substr(2) : std::string_view{};
  switch (event.front()) {
    case 'a': presenter_->Activate(argument); return;
    case 'f': presenter_->OnFrameTimer(); return;
    case 'c':
      if (presenter_->MayClose()) JsEnd(0);
      return;
    case 'e': presenter_->EndSession(); return;
    case 'g': presenter_->OpenGivenGame(std::string(argument)); return;
    default: return;
  }
}

void PageView::HandleQueued() {
  while (const std::optional<std::string> event = Taken(JsTakeEvent())) Handle(*event);
}

void PageView::SetText(std::string_view name, std::string_view text) {
  JsSetText(name.data(), Size(name), text.data(), Size(text));
}

void PageView::SetEnabled(std::string_view name, bool enabled) { JsSetEnabled(name.data(), Size(name), enabled); }

std::string PageView::Text(std::string_view name) { return Taken(JsText(name.data(), Size(name))).value_or(""); }

bool PageView::IsChecked(std::string_view name) { return JsIsChecked(name.data(), Size(name)) != 0; }

int PageView::CheckedItem(std::string_view name) { return JsCheckedItem(name.data(), Size(name)); }

void PageView::AppendToLog(std::string_view line, bool firstLine) {
  JsAppendToLog(line.data(), Size(line), firstLine ? 1 : 0);
}

void PageView::SetBarPosition(int percent) { JsSetBarPosition(percent); }

// The script applies it with the next turn of the browser's event loop.
void PageView::PostBarColor(std::uint32_t color) { JsPostBarColor(CssColorOf(color).c_str()); }

void PageView::ShowBox(std::string_view caption, std::string_view text) {
  (void)JsShowBox(caption.data(), Size(caption), text.data(), Size(text), 0);
}

bool PageView::AskQuestion(std::string_view caption, std::string_view text) {
  return JsShowBox(caption.data(), Size(caption), text.data(), Size(text), 1) != 0;
}

void PageView::ShowTabSheet(std::string_view name) { JsShowTabSheet(name.data(), Size(name)); }

// The path in the page's memory file system where the core writes the file;
// the script hands it to the chosen target once the command has returned.
std::optional<std::string> PageView::RunSaveDialog(const std::string& presetFileName) {
  return Taken(JsChooseFile(presetFileName.c_str(), 1));
}

// The chosen file, copied into the page's memory file system.
std::optional<std::string> PageView::RunOpenDialog() { return Taken(JsChooseFile("", 0)); }

// A dump cut short is not handed on: what the page saves appears whole.
void PageView::ReadEnded(bool whole) { JsReadEnded(whole ? 1 : 0); }

// The browser delivers clicks only while the core waits: the pump lets the
// event loop turn when it is due (at once without mayDefer; else once the
// last turn is a frame old), then hands over what it queued.
void PageView::Pump(bool mayDefer) {
  if (JsYieldDue(mayDefer ? 1 : 0) != 0) JsYield(0);
  HandleQueued();
}

// The event loop turns until the second is over; each event queued meanwhile
// is handed over as it comes.
void PageView::SleepOneSecond() {
  const double end = JsNowMs() + 1000.0;
  while (JsNowMs() < end) {
    JsYield(end);
    HandleQueued();
  }
}

bool PageView::StartFrameTimer(int milliseconds) {
  JsStartFrameTimer(milliseconds);
  return true;
}

void PageView::StopFrameTimer() { JsStopFrameTimer(); }

void PageView::RememberFocus() { JsRememberFocus(); }

void PageView::RestoreFocus() { JsRestoreFocus(); }

// A guard on leaving the page while an operation runs.
void PageView::HoldSessionEnd(bool hold) { JsHoldSessionEnd(hold ? 1 : 0); }

void PageView::Close() {
  if (presenter_ == nullptr || presenter_->MayClose()) JsEnd(0);
}

void PageView::CloseLater() { JsEnd(1); }

}  // namespace quorvel::web
