// What the window presenter owns behind its header: the link over the
// platform, the save vault, the operations over both, and the game chosen
// with Open Game. Included only by the presenter's own files
// (window_presenter.cpp, game_tab.cpp), so that a front end that includes
// ui/window_presenter.h does not take in the operations' headers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/cart_link.h"
#include "link/usb/pipe_platform.h"
#include "ops/cart_operations.h"
#include "ops/game_operations.h"
#include "ops/operation_request.h"
#include "ops/save_vault.h"
#include "ui/window_presenter.h"

namespace quorvel::ui {

struct WindowPresenter::Parts {
  // Over platform, or over owned when platform is null; host is the
  // operations' host and gives the vault its environment.
  Parts(WindowPresenter& host, std::unique_ptr<usb::PipePlatform> owned, usb::PipePlatform* platform);

  std::unique_ptr<usb::PipePlatform> ownedPlatform;
  link::CartLink link;
  // Every SRAM erase and write keeps the bank here first.
  ops::SaveVault vault;
  ops::CartOperations ops;

  // The game chosen with Open Game.
  struct ChosenGame {
    std::string path;
    ops::OpenedGame opened;
  };
  std::optional<ChosenGame> game;
};

}  // namespace quorvel::ui
