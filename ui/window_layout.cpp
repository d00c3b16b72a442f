/*
 * Answers questions about the layout tables and a phase's look without keeping any state. Lookups
 * by name scan the constant tables and return pointers into them. Access keys are worked out on
 * each call from the order of the captions, so reordering a menu can change its marks.
 */
#include "ui/window_layout.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>

namespace quorvel::ui {

using ops::Phase;
using ops::Progress;

std::uint32_t BarColorOf(Phase phase) {
  switch (phase) {
    case Phase::kWriting: return kWriteBarColor;
    case Phase::kErasing: return kEraseBarColor;
    case Phase::kReading:
    case Phase::kVerifying: break;
  }
  return kReadBarColor;
}

std::optional<std::string> StatusTextOf(const Progress& progress) {
  // With no text returned, the presenter's ReportProgress leaves its pending status as it was.
  if (progress.phase == Phase::kErasing) return std::nullopt;
  return std::to_string(progress.done) + " bytes";
}

namespace {

// The cast matters: std::tolower is undefined for a negative char other than EOF.
char Folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The position of the access key in caption, given the keys already taken.
std::string_view::size_type AccessKeyAt(std::string_view caption, std::string_view taken) {
  for (std::string_view::size_type i = 0; i < caption.size(); ++i) {
    if (IsLetter(caption[i]) && taken.find(Folded(caption[i])) == std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

}  // namespace

const Control* FindControl(std::string_view name) {
  const auto* row = std::find_if(std::begin(kControls), std::end(kControls),
                                 [name](const Control& control) { return control.name == name; });
  return row == std::end(kControls) ? nullptr : row;
}

const MenuItem* FindMenuItem(std::string_view name) {
  const auto* row = std::find_if(std::begin(kMenuItems), std::end(kMenuItems),
                                 [name](const MenuItem& item) { return item.name == name; });
  return row == std::end(kMenuItems) ? nullptr : row;
}

// Earlier captions win: "Detect", "Delete" become "&Detect", "D&elete", as the first takes 'd'. An
// empty caption, such as a separator's, passes through and takes no letter.
std::vector<std::string> WithAccessKeys(const std::vector<std::string_view>& captions) {
  std::string taken;
  std::vector<std::string> texts;
  for (const std::string_view caption : captions) {
    std::string text(caption);
    const auto key = AccessKeyAt(caption, taken);
    if (key != std::string_view::npos) {
      taken += Folded(caption[key]);
      text.insert(key, 1, '&');
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string MenuTextWithAccessKey(const MenuItem& item) {
  std::vector<std::string_view> captions;
  for (const MenuItem& sibling : kMenuItems) {
    if (sibling.parent != item.parent) continue;
    captions.push_back(sibling.caption);
    // Compares addresses, so item must be a row of kMenuItems itself; with a copy the loop would
    // run on and return the last sibling's text.
    if (&sibling == &item) break;
  }
  return WithAccessKeys(captions).back();
}

}  // namespace quorvel::ui
