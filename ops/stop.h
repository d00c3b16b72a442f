// The one stop of the work under way: asked for by a click on Cancel, a
// Ctrl-C or the end of the user's session, and read by every block loop,
// every erase wait and every step of the game work.
#pragma once

#include <optional>

namespace quorvel::ops {

// Why the work was asked to stop.
enum class StopReason {
  kCancel,      // the window's Cancel
  kInterrupt,   // Ctrl-C in the terminal
  kSessionEnd,  // the user's session ends (log-off, shutdown) while the work runs
};

class StopToken {
 public:
  // Asks for the stop. The first reason asked for stays until Clear.
  void Request(StopReason why) {
    if (!asked_) asked_ = why;
  }
  // The next work begins: what was asked for here is forgotten.
  void Clear() { asked_.reset(); }

  bool requested() const { return asked_.has_value(); }
  std::optional<StopReason> reason() const { return asked_; }

 private:
  std::optional<StopReason> asked_;
};

}  // namespace quorvel::ops
