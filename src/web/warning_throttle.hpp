#pragma once
// A warning that can repeat many times a second (a flood of failed accepts)
// is written at most once per interval, with the count of the occurrences it
// stands for: those since the last one written, itself included. Every
// occurrence is counted in exactly one written warning, so the counts add up.
//
//   WarningThrottle throttle;                                  // 1 s
//   if (auto n = note_occurrence(throttle, now)) write(*n);    // written now
//   else if (auto at = pending_due(throttle)) ...              // at *at:
//       if (auto n = flush_pending(throttle, now)) write(*n);
#include <chrono>
#include <cstdint>
#include <optional>

namespace web {

struct WarningThrottle {
    using Clock = std::chrono::steady_clock;
    Clock::duration interval = std::chrono::seconds(1);
    std::optional<Clock::time_point> last_written;
    std::uint64_t pending = 0;  // occurrences not yet written
};

// One more occurrence at `now`: the count to write with it now, or nothing
// while the interval since the last written warning has not passed.
std::optional<std::uint64_t> note_occurrence(WarningThrottle& throttle, WarningThrottle::Clock::time_point now);

// When the pending occurrences may be written; nothing when none is pending.
std::optional<WarningThrottle::Clock::time_point> pending_due(const WarningThrottle& throttle);

// The count to write at `now` for the pending occurrences, once they are due.
std::optional<std::uint64_t> flush_pending(WarningThrottle& throttle, WarningThrottle::Clock::time_point now);

}  // namespace web
