#!/usr/bin/env bash
# The layer check itself, over small trees of a file or two: an include that
# keeps to the layer order passes, one that runs against it fails with a line
# that names the file, the include and the rule it breaks.
#   check_layers_test.sh CHECKER
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# source TREE FILE INCLUDE-LINE: writes FILE into TREE with the include on
# its line 2.
source_in() {
  mkdir -p "$1/$(dirname "$2")"
  printf '// a file of the tree\n%s\n\nint x = 0;\n' "$3" >"$1/$2"
}

# check TREE FILE INCLUDE-LINE EXPECTED: runs the check over TREE; EXPECTED
# is "pass", or the text that the failure's line must hold after
# "FILE:LINE: #include ...: ".
check() {
  local tree=$1 file=$2 include=$3 expected=$4 out status target
  out=$("$checker" "$tree" 2>&1)
  status=$?
  target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$include")
  if [[ $expected == pass ]]; then
    if ((status != 0)); then
      echo "FAILED: $file with $include should pass; the check said (status $status):"$'\n'"$out"
      failed=1
    fi
  elif ((status != 1)) || ! grep -qxF "$file:2: #include $target: $expected" <<<"$out"; then
    echo "FAILED: $file with $include should fail with \"$file:2: #include $target: $expected\"; the check said (status $status):"$'\n'"$out"
    failed=1
  fi
}

# case_of FILE INCLUDE-LINE EXPECTED: a tree of that one file, outside git.
case_of() {
  local tree
  tree=$(mktemp -d "$work/tree.XXXX")
  source_in "$tree" "$1" "$2"
  check "$tree" "$@"
}

# git_case HOW FILE INCLUDE-LINE EXPECTED: a git checkout whose one tracked
# file keeps to the order, beside FILE, which git holds as HOW says: added,
# untracked (not yet added, still checked) or ignored (by .gitignore, never
# checked).
git_case() {
  local how=$1 tree
  shift
  tree=$(mktemp -d "$work/tree.XXXX")
  git -C "$tree" init -q
  source_in "$tree" link/cart_link.cpp '#include "link/usb/pipe_platform.h"'
  source_in "$tree" "$1" "$2"
  [[ $how == ignored ]] && printf '/%s\n' "$1" >"$tree/.gitignore"
  git -C "$tree" add link/cart_link.cpp
  [[ $how == added ]] && git -C "$tree" add "$1"
  check "$tree" "$@"
}

# Project includes: down the order passes, up or across it fails.
case_of link/cart_link.cpp '#include "ops/outcome.h"' 'link/ may include only link/, link/usb/, fileio/'
case_of link/cart_link.cpp '#  include  "ops/outcome.h"' 'link/ may include only link/, link/usb/, fileio/'
case_of link/cart_link.cpp '#include "link/usb/pipe_platform.h"' pass
case_of link/usb/pipe_platform.cpp '#include "fileio/file_io.h"' 'link/usb/ may include only link/usb/'
case_of link/usb/pipe_platform.cpp '#include "link/cart_link.h"' 'link/usb/ may include only link/usb/'
case_of fileio/file_io.cpp '#include "convert/rom_image.h"' 'fileio/ may include only fileio/'
case_of convert/rom_image.cpp '#include "fileio/file_io.h"' pass
case_of convert/rom_image.cpp '#include "ops/outcome.h"' 'convert/ may include only convert/, fileio/'
case_of ops/cart_operations.cpp '#include "link/cart_link.h"' pass
case_of ops/cart_operations.cpp '#include "ui/window_presenter.h"' 'ops/ may include only ops/, link/, convert/, fileio/'
case_of ops/cart_operations.cpp '#include "cli/cli.h"' 'ops/ may include only ops/, link/, convert/, fileio/'
case_of ui/window_presenter.h '#include "app/main_window.h"' \
  'ui/ may include only ui/, ops/, convert/, link/, link/usb/, fileio/'
case_of cli/cli.cpp '#include "ui/window_presenter.h"' 'cli/ may include only cli/, ops/, convert/, link/, link/usb/, fileio/'
case_of app/main_window.cpp '#include "ui/window_presenter.h"' pass
case_of app/main_window.cpp '#include "win32/main_window.h"' \
  'app/ may include only app/, ui/, ops/, convert/, link/, link/usb/, fileio/'
case_of win32/main_window.cpp '#include "testing/simulated_cartridge.h"' \
  'win32/ may include only win32/, ui/, ops/, convert/, link/, link/usb/, fileio/'
case_of web/page_view.cpp '#include "ui/window_presenter.h"' pass
case_of web/page_view.cpp '#include "app/main_window.h"' \
  'web/ may include only web/, ui/, ops/, convert/, link/, link/usb/, fileio/'
case_of ui/window_presenter.cpp '#include "web/page_view.h"' \
  'ui/ may include only ui/, ops/, convert/, link/, link/usb/, fileio/'
case_of testing/recording_host.cpp '#include "ops/outcome.h"' pass
case_of testing/recording_host.cpp '#include "app/main_window.h"' \
  'testing/ may include only testing/, cli/, ui/, ops/, convert/, link/, link/usb/, fileio/'
case_of tests/app/window_test.cpp '#include "app/main_window.h"' pass
case_of bench/soak.cpp '#include "testing/simulated_cartridge.h"' pass
case_of link/cart_link.cpp '#include "cart_link.h"' pass
case_of link/cart_link.cpp '// #include "ops/outcome.h"' pass

# System headers that belong to one layer.
case_of app/main_window.cpp '#include <QTabWidget>' pass
case_of ui/window_layout.cpp '#include <QString>' 'Qt headers belong to the Qt window (app/)'
case_of ops/progress.cpp '#include <QtCore/QString>' 'Qt headers belong to the Qt window (app/)'
case_of win32/main_window.cpp '#include <commctrl.h>' pass
case_of ops/time_of_day.cpp '#include <windows.h>' pass
case_of ops/progress.cpp '#include <windows.h>' \
  'Windows API headers belong to win32/ and the files that do one thing the Windows way'
case_of app/main_window.cpp '#include <Windows.h>' \
  'Windows API headers belong to win32/ and the files that do one thing the Windows way'
case_of link/usb/libusb_platform.cpp '#include <libusb.h>' pass
case_of link/cart_link.cpp '#include <libusb.h>' 'libusb belongs to its backend (link/usb/libusb_platform)'
case_of cli/main.cpp '#include <libusb-1.0/libusb.h>' 'libusb belongs to its backend (link/usb/libusb_platform)'
case_of ops/progress.cpp '#include <io.h>' \
  'Windows API headers belong to win32/ and the files that do one thing the Windows way'
case_of tests/usb/libusb_platform_test.cpp '#include <libusb.h>' pass
case_of tests/ops/read_test.cpp '#include <libusb.h>' 'libusb belongs to its backend (link/usb/libusb_platform)'
case_of ops/progress.cpp '#include <string>' pass
# emscripten: the page and the few files that do one thing in the browser.
case_of web/main.cpp '#include <emscripten.h>' pass
case_of fileio/atomic_file.cpp '#include <emscripten.h>' pass
case_of link/usb/webusb_platform.cpp '#include <emscripten/emscripten.h>' pass
case_of fileio/file_io.cpp '#include <emscripten.h>' \
  'emscripten belongs to the page (web/) and the files that do one thing in the browser'
case_of ui/window_presenter.cpp '#include <emscripten/html5.h>' \
  'emscripten belongs to the page (web/) and the files that do one thing in the browser'

# In a git checkout: the files git tracks and those it would add, never those
# it ignores.
git_case added ops/progress.cpp '#include "ui/window_presenter.h"' 'ops/ may include only ops/, link/, convert/, fileio/'
git_case untracked ops/progress.cpp '#include "ui/window_presenter.h"' \
  'ops/ may include only ops/, link/, convert/, fileio/'
git_case ignored ops/progress.cpp '#include "ui/window_presenter.h"' pass

((failed == 0)) && echo "check_layers_test: every case as expected"
exit "$failed"
