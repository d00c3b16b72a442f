// How soon a window reacts while it waits: a thread of its own hands the
// window an event every few tens of milliseconds, as input arrives from
// outside the window's thread, and the window's handler of each event says
// when it ran. The longest time from an event's posting to its handling is
// the figure.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace quorvel::bench {

class ReactionProbe {
 public:
  // Posts an event that, once handled, calls Handled(postedAt); called on the
  // probe's thread.
  using Post = std::function<void(double postedAt)>;

  ReactionProbe() = default;
  ~ReactionProbe();
  ReactionProbe(const ReactionProbe&) = delete;
  ReactionProbe& operator=(const ReactionProbe&) = delete;

  // Starts the thread: after a moment for the wait to begin, it posts events
  // for the given seconds, at intervals that do not line up with the wait's
  // seconds, then calls stop (which posts what ends the wait).
  void Start(Post post, std::function<void()> stop, double seconds);
  // Waits for the thread to end.
  void Join();

  // From the window's handler: the event posted at postedAt (bench::Now())
  // has been handled.
  void Handled(double postedAt);

  double LongestMs() const;
  int Reactions() const;

 private:
  mutable std::mutex mutex_;
  double longestSeconds_ = 0;
  int reactions_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::bench
