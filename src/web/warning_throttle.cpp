/*
 * Occurrences add to pending; note_occurrence and flush_pending both release the whole count
 * through pending_due once the interval since the last write has passed.
 */
#include "web/warning_throttle.hpp"

namespace web {

std::optional<std::uint64_t> note_occurrence(WarningThrottle& throttle, WarningThrottle::Clock::time_point now) {
    ++throttle.pending;
    return flush_pending(throttle, now);
}

std::optional<WarningThrottle::Clock::time_point> pending_due(const WarningThrottle& throttle) {
    if (throttle.pending == 0) return std::nullopt;
    // Nothing written yet: the earliest time point makes the first occurrence due at once.
    if (!throttle.last_written) return WarningThrottle::Clock::time_point::min();
    return *throttle.last_written + throttle.interval;
}

std::optional<std::uint64_t> flush_pending(WarningThrottle& throttle, WarningThrottle::Clock::time_point now) {
    auto due = pending_due(throttle);
    if (!due || now < *due) return std::nullopt;
    throttle.last_written = now;
    auto count = throttle.pending;
    throttle.pending = 0;
    return count;
}

}  // namespace web
