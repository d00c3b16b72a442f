// What the commands on the cartridge share: the cartridge, the link and the
// operations for one command, and the refusal before the cartridge is opened.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"
#include "cli/exit_codes.h"
#include "cli/terminal_host.h"
#include "link/cart_link.h"
#include "ops/cart_operations.h"
#include "ops/flash_record.h"
#include "ops/game_operations.h"
#include "ops/save_vault.h"

namespace quorvel::cli {

// A refusal before the cartridge is opened: the line on standard error.
int Refuse(const CommandRun& run, CommandReport& report, const std::string& line, const char* kind = "refused");

// The cartridge, the link and the operations for one command, and the game
// work over them, whose results fill the command's report.
class CartSession {
 public:
  // The log goes to the run's out.
  CartSession(const Arguments& args, const CommandRun& run, CommandReport& report)
      : CartSession(args, run, report, run.out) {}
  // The log goes to log: the run's err when the command's data goes to
  // standard output.
  CartSession(const Arguments& args, const CommandRun& run, CommandReport& report, std::FILE* log);
  ~CartSession() { host_.ClearProgress(); }
  CartSession(const CartSession&) = delete;
  CartSession& operator=(const CartSession&) = delete;

  // The cartridge the command uses (--device, or the first); false when
  // --device names none, and the command must stop.
  bool ChooseDevice(const Arguments& args);

  TerminalHost& host() { return host_; }
  ops::CartOperations& ops() { return ops_; }
  ops::GameOperations& game() { return game_; }

  // The work's outcome and bytes into the report; a stop (already named on
  // standard error) as its error, whose text is the line the operation
  // logged of what went wrong, when it logged one. False on a stop.
  bool Took(const ops::WorkResult& result);

  int status() const { return status_; }

 private:
  const CommandRun& run_;
  CommandReport& report_;
  // Declared before the link, which closes its pipes on the platform.
  std::unique_ptr<usb::PipePlatform> platform_;
  TerminalHost host_;
  link::CartLink link_;
  ops::CartOperations ops_;
  ops::SaveVault vault_;
  ops::FlashRecords records_;
  ops::GameOperations game_;
  int status_ = kExitOk;
};

void AddChecksums(CommandReport& report, const std::vector<ops::GameChecksums>& checksums);

}  // namespace quorvel::cli
