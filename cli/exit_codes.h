// The exit statuses of quorvel-cli, as its help lists them.
#pragma once

namespace quorvel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // not found, transfer or file error, refusal, failed verify
inline constexpr int kExitUsage = 2;          // the words given are no command
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C: 128 + SIGINT, as shells report it

}  // namespace quorvel::cli
