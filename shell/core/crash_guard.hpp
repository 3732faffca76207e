#pragma once
// How often a page whose web process died is loaded again. A page that takes
// its process down each time it loads would otherwise reload for ever.

#include <chrono>
#include <deque>

namespace shell {

class CrashGuard {
public:
    using Clock = std::chrono::steady_clock;

    CrashGuard(std::size_t reloads, Clock::duration window) : reloads_(reloads), window_(window) {}

    // Whether a reload at `now` stays within the allowance; a reload allowed is
    // counted. Once refused, every later reload is refused as well.
    bool allow_reload(Clock::time_point now) {
        if (given_up_) return false;
        while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
        if (recent_.size() >= reloads_) {
            given_up_ = true;
            return false;
        }
        recent_.push_back(now);
        return true;
    }

    bool given_up() const { return given_up_; }

private:
    std::size_t reloads_;
    Clock::duration window_;
    std::deque<Clock::time_point> recent_;
    bool given_up_ = false;
};

}  // namespace shell
