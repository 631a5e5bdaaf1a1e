// The throttle of a repeated warning, on an injected clock: at most one
// warning per interval, each with the count it stands for, and every
// occurrence counted exactly once.
#include <gtest/gtest.h>

#include <vector>

#include "web/warning_throttle.hpp"

namespace {

using namespace web;
using namespace std::chrono_literals;
using Clock = WarningThrottle::Clock;

const Clock::time_point t0 = Clock::time_point() + 1000h;

TEST(WarningThrottle, FirstIsWrittenAtOnceTheRestOncePerSecond) {
    WarningThrottle t;
    EXPECT_EQ(pending_due(t), std::nullopt);
    EXPECT_EQ(note_occurrence(t, t0), 1u);
    EXPECT_EQ(pending_due(t), std::nullopt);

    EXPECT_EQ(note_occurrence(t, t0 + 100ms), std::nullopt);
    EXPECT_EQ(note_occurrence(t, t0 + 999ms), std::nullopt);
    EXPECT_EQ(pending_due(t), t0 + 1s);
    EXPECT_EQ(flush_pending(t, t0 + 999ms), std::nullopt);
    // The third within the second is written with the two held back.
    EXPECT_EQ(note_occurrence(t, t0 + 1s), 3u);
    EXPECT_EQ(pending_due(t), std::nullopt);

    // The last ones of a flood are written when their second has passed.
    EXPECT_EQ(note_occurrence(t, t0 + 1500ms), std::nullopt);
    EXPECT_EQ(flush_pending(t, t0 + 1900ms), std::nullopt);
    EXPECT_EQ(flush_pending(t, t0 + 2100ms), 1u);
    EXPECT_EQ(flush_pending(t, t0 + 5s), std::nullopt);

    // After a quiet spell the next one goes out at once.
    EXPECT_EQ(note_occurrence(t, t0 + 10s), 1u);
}

TEST(WarningThrottle, AFloodAddsUpAndIsWrittenOncePerIntervalAtMost) {
    for (auto interval : {1s, 3s}) {
        SCOPED_TRACE(interval.count());
        WarningThrottle t;
        t.interval = interval;
        std::vector<Clock::time_point> written;
        std::uint64_t total = 0;
        const int occurrences = 743;
        auto now = t0;
        for (int i = 0; i < occurrences; ++i) {
            now += 37ms;
            if (auto n = note_occurrence(t, now)) {
                written.push_back(now);
                total += *n;
            }
        }
        auto due = pending_due(t);
        ASSERT_TRUE(due);
        auto n = flush_pending(t, *due);
        ASSERT_TRUE(n);
        written.push_back(*due);
        total += *n;

        EXPECT_EQ(total, std::uint64_t{occurrences});
        for (std::size_t i = 1; i < written.size(); ++i) EXPECT_GE(written[i] - written[i - 1], interval);
        auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - t0);
        EXPECT_LE(written.size(), static_cast<std::size_t>(span / interval) + 2);
    }
}

}  // namespace
