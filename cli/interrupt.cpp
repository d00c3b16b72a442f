#include "cli/interrupt.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cli/exit_codes.h"

namespace quorvel::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

// The files a hard exit removes. The handler only reads them: a slot's path
// is written while the slot is unarmed, and armed after it.
struct QuitRemoval {
  volatile std::sig_atomic_t armed = 0;
  char path[4096] = {};
};
constexpr int kQuitRemovals = 64;
QuitRemoval quitRemovals[kQuitRemovals];
std::mutex quitRemovalsMutex;  // among the threads that arm and disarm; never taken by the handler

extern "C" void OnInterrupt(int) {
  // A second Ctrl-C: the user does not want to wait for the block under way.
  if (interrupted) {
#ifndef _WIN32
    for (const QuitRemoval& removal : quitRemovals)
      if (removal.armed) (void)unlink(removal.path);
#endif
    std::_Exit(kExitInterrupted);
  }
  interrupted = 1;
  // Windows resets the handler on delivery; put it back for the second one.
  std::signal(SIGINT, OnInterrupt);
}

}  // namespace

const volatile std::sig_atomic_t* InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  return &interrupted;
}

RemovedOnQuit::RemovedOnQuit(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(QuitRemoval::path)) return;
  const std::lock_guard lock(quitRemovalsMutex);
  for (int slot = 0; slot < kQuitRemovals; ++slot) {
    QuitRemoval& removal = quitRemovals[slot];
    if (removal.armed) continue;
    std::memcpy(removal.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_release);
    removal.armed = 1;
    slot_ = slot;
    return;
  }
}

RemovedOnQuit::~RemovedOnQuit() {
  if (slot_ < 0) return;
  const std::lock_guard lock(quitRemovalsMutex);
  quitRemovals[slot_].armed = 0;
}

}  // namespace quorvel::cli
