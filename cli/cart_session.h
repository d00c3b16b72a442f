// What the commands on the cartridge share: the cartridge, the link and the
// operations for one command, and the refusal before the cartridge is opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/cart_commands.h"
#include "cli/cli.h"
#include "cli/command_report.h"
#include "cli/device_choice.h"
#include "cli/json_report.h"
#include "cli/terminal_host.h"
#include "link/cart_link.h"
#include "ops/cart_operations.h"
#include "ops/game_operations.h"
#include "ops/save_vault.h"

namespace quorvel::cli {

// A refusal before the cartridge is opened: the line on standard error.
int Refuse(CliContext& context, CommandReport& report, const std::string& line, const char* kind = "refused");

// The cartridge, the link and the operations for one command, and the game
// work over them, whose results fill the command's report.
class CartSession {
 public:
  CartSession(const Arguments& args, const CliContext& context, CommandReport& report)
      : context_(context),
        report_(report),
        platform_(context.makePlatform()),
        host_(args, context_),
        link_(*platform_),
        ops_(host_, link_),
        vault_(VaultOf(args, context_)),
        game_(host_, ops_, host_) {
    ops_.SetVault(&vault_);
    host_.SetCancel([this] { ops_.Cancel(); });
    // A new process cannot know what an earlier run left the cartridge
    // waiting for: the first operation begins with the echo.
    link_.MarkMayBeOutOfStep();
  }
  ~CartSession() { host_.ClearProgress(); }

  // The cartridge the command uses (--device, or the first); false when
  // --device names none, and the command must stop.
  bool ChooseDevice(const Arguments& args) {
    if (cli::ChooseDevice(args, link_, context_, report_)) return true;
    status_ = kExitFailed;
    return false;
  }

  GameOperations& game() { return game_; }

  // The work's outcome and bytes into the report; a stop (already named on
  // standard error) as its error, whose text is the line the operation
  // logged of what went wrong, when it logged one. False on a stop.
  bool Took(const WorkResult& result) {
    report_.outcome = result.outcome;
    report_.bytes += result.bytes;
    if (!result.stop) return true;
    report_.errorKind = result.stop->interrupted ? "interrupted" : ErrorKindOf(result.outcome);
    report_.errorText = result.outcome.errorLine.empty() ? result.stop->line : result.outcome.errorLine;
    status_ = kExitFailed;
    return false;
  }

  int status() const { return status_; }

 private:
  CliContext context_;  // the host keeps a reference to it
  CommandReport& report_;
  // Declared before the link, which closes its pipes on the platform.
  std::unique_ptr<usb::PipePlatform> platform_;
  TerminalHost host_;
  CartLink link_;
  CartOperations ops_;
  SaveVault vault_;
  GameOperations game_;
  int status_ = kExitOk;
};

void AddChecksums(CommandReport& report, const std::vector<GameChecksums>& checksums);

}  // namespace quorvel::cli
