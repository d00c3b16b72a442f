#include "bench/reaction_probe.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "bench/link_loop.h"

namespace quorvel::bench {

ReactionProbe::~ReactionProbe() { Join(); }

void ReactionProbe::Start(Post post, std::function<void()> stop, double seconds) {
  thread_ = std::thread([post = std::move(post), stop = std::move(stop), seconds] {
    using std::chrono::milliseconds;
    std::this_thread::sleep_for(milliseconds(100));
    // 7 to 43 ms apart, in a cycle of 10: the events fall at every point of
    // the wait's seconds, not only at their ends.
    const double end = Now() + seconds;
    for (int i = 0; Now() < end; ++i) {
      post(Now());
      std::this_thread::sleep_for(milliseconds(7 + (i * 37) % 10 * 4));
    }
    stop();
  });
}

void ReactionProbe::Join() {
  if (thread_.joinable()) thread_.join();
}

void ReactionProbe::Handled(double postedAt) {
  const double took = Now() - postedAt;
  const std::lock_guard lock(mutex_);
  longestSeconds_ = std::max(longestSeconds_, took);
  ++reactions_;
}

double ReactionProbe::LongestMs() const {
  const std::lock_guard lock(mutex_);
  return longestSeconds_ * 1e3;
}

int ReactionProbe::Reactions() const {
  const std::lock_guard lock(mutex_);
  return reactions_;
}

}  // namespace quorvel::bench
