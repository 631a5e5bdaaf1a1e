// The watchdog's elapsed-time arithmetic on real-time clock readings.
#include "nm/connection_config/watchdog.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>

namespace {

using nm::WallTime;

TEST(WatchdogClock, WholeSecondsDropTheFraction) {
    struct Case {
        WallTime since, now;
        std::int64_t seconds;
    };
    // The last case uses seconds above 2147483647, so the subtraction must not be done in 32 bits.
    const Case cases[] = {
        {{100, 0}, {100, 0}, 0},
        {{100, 500'000'000}, {130, 400'000'000}, 29},   // 29.9 s
        {{100, 500'000'000}, {131, 400'000'000}, 30},   // 30.9 s
        {{100, 500'000'000}, {131, 500'000'000}, 31},   // 31.0 s
        {{100, 999'999'999}, {161, 999'999'998}, 60},   // just under 61 s
        {{100, 999'999'999}, {162, 0}, 61},             // 61.000000001 s
        // Past 2038, where a 32-bit time_t would have wrapped.
        {{2'147'483'600, 0}, {2'147'483'700, 0}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now.seconds << "." << c.now.nanoseconds);
        const auto elapsed = nm::whole_seconds_between(c.since, c.now);
        ASSERT_TRUE(elapsed.has_value());
        EXPECT_EQ(*elapsed, c.seconds);
    }
}

// A "now" earlier than "since", even by one nanosecond (100.499999999 against 100.5), is an error,
// not a negative or zero count.
TEST(WatchdogClock, AClockSetBackIsTheClockError) {
    for (const WallTime now : {WallTime{99, 999'999'999}, WallTime{100, 499'999'999}, WallTime{0, 0}}) {
        const auto elapsed = nm::whole_seconds_between({100, 500'000'000}, now);
        ASSERT_FALSE(elapsed.has_value());
        EXPECT_EQ(elapsed.error().display(), "second time provided was later than self");
    }
}

// volatile sig_atomic_t because the signal handler writes it while the test thread reads it.
volatile sig_atomic_t alarms = 0;

TEST(WatchdogSleep, AnInterruptedSleepGoesOnForTheTimeLeft) {
    // A handler without SA_RESTART: each alarm cuts the sleep short with EINTR.
    struct sigaction action {};
    struct sigaction previous {};
    // A lambda that captures nothing converts to the plain function pointer that sa_handler needs.
    // sa_flags stays zero, so SA_RESTART is not set.
    action.sa_handler = [](int) { alarms = alarms + 1; };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    alarms = 0;
    const itimerval every_150ms{{0, 150'000}, {0, 150'000}};
    // A one-second sleep with a timer every 150 ms is interrupted about six times. At least 3
    // alarms and at least 990 ms slept show that each EINTR resumed with the time left, and did
    // not end the sleep or start it again.
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_150ms, nullptr), 0);

    const auto begin = std::chrono::steady_clock::now();
    nm::sleep_one_second();
    const auto slept = std::chrono::steady_clock::now() - begin;

    // The timer and the earlier handler are restored before the checks, so an alarm cannot reach
    // later tests.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(alarms, 3);
    EXPECT_GE(slept, std::chrono::milliseconds(990));
}

}  // namespace
