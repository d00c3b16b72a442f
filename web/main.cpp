// The page's entry points, called by page.js through ccall. The core runs one
// call at a time: the script queues what the user does while a call is in
// the core (suspended in an await), and the view hands it over from Pump.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "convert/dat.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/usb/system_platform.h"
#include "ops/process_environment.h"
#include "ui/window_presenter.h"
#include "web/page_view.h"

namespace {

struct Page {
  quorvel::web::PageView view;
  quorvel::ui::WindowPresenter presenter{view, quorvel::usb::CreateSystemPipePlatform()};
};
std::unique_ptr<Page> page;

// Texts handed to the script stay valid until the next such call.
const char* Kept(const std::string& text) {
  static std::string kept;
  kept = text;
  return kept.c_str();
}

// A name of one file in a folder: no separator, not "." or "..".
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

extern "C" {

// Builds the page's controls and the presenter. The data folder /data is
// mounted and loaded by the script before this call.
EMSCRIPTEN_KEEPALIVE void quorvel_start() {
  if (page) return;
  setenv("XDG_DATA_HOME", "/data", 1);
  page = std::make_unique<Page>();
  page->view.SetPresenter(&page->presenter);
}

// One event of the page (PageView::Handle), then whatever was queued meanwhile.
EMSCRIPTEN_KEEPALIVE void quorvel_event(const char* event) {
  if (!page) return;
  page->view.Handle(event);
  page->view.HandleQueued();
}

// The folders the page lists: the kept saves and the kept DATs ("" when the
// data folder is unknown).
EMSCRIPTEN_KEEPALIVE const char* quorvel_vault_folder() {
  return Kept(quorvel::ops::TheSystemEnvironment().VaultFolder().value_or(""));
}
EMSCRIPTEN_KEEPALIVE const char* quorvel_dat_folder() {
  return Kept(quorvel::ops::TheSystemEnvironment().DatFolder().value_or(""));
}

// Keeps the DAT file at from (a copy in the page's memory) as name in the
// kept DATs' folder, whole or not at all, and stored before this returns.
// "" when kept; else why not.
EMSCRIPTEN_KEEPALIVE const char* quorvel_keep_dat(const char* from, const char* name) {
  if (!IsPlainName(name)) return Kept("not a file name");
  const std::optional<std::string> folder = quorvel::ops::TheSystemEnvironment().DatFolder();
  if (!folder) return Kept("no data folder");
  std::error_code error;
  std::filesystem::create_directories(quorvel::fileio::PathOf(*folder), error);
  if (error) return Kept(error.message());
  const std::optional<std::vector<std::uint8_t>> bytes =
      quorvel::fileio::ReadFileUpTo(from, quorvel::convert::kLargestDat + 1);
  if (!bytes) return Kept("cannot read the file");
  if (bytes->size() > quorvel::convert::kLargestDat) return Kept("larger than the largest DAT that is read (64 MiB)");
  if (!quorvel::fileio::WriteWholeFile(*folder + "/" + name, *bytes, quorvel::fileio::Replace::kExisting, &error))
    return Kept(error.message());
  return Kept("");
}

}  // extern "C"
