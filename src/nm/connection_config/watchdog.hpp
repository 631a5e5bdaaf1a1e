#pragma once
// The connectivity watchdog: once a second it asks NetworkManager whether the
// device has full connectivity; after more than 30 s without it, one rescan
// for the life of the process; after more than 60 s, the hotspot (an access
// point on the first WiFi device), created once.
//   hotspot_watchdog   the thread's body, on the real clock, sleep and stdout; never returns
//   Watchdog, cycle    the same, one cycle at a time, with the clock, the sleep
//                      and the line output replaceable (tests run the thresholds
//                      without waiting for them)
//   hotspot_profile    the access-point profile that the hotspot adds
//   create_hotspot     one hotspot attempt: AddConnectionUnsaved, then ActivateConnection
//   activate_hotspot_profile   the activation, deleting the new profile again when it fails
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nm/bus.hpp"
#include "nm/connection_config/connection.hpp"

namespace nm {

// A reading of the real-time clock. Seconds are 64-bit even where time_t is not.
struct WallTime {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;  // 0 to 999'999'999
};

WallTime real_time_now();
// Sleeps one second; an interrupted sleep goes on for the time that is left.
void sleep_one_second();
// Writes the line (its line end included) to stdout in one call and flushes it.
void write_stdout_line(std::string_view line);

// The whole seconds from `since` to `now` (the fraction dropped), or the clock
// error "second time provided was later than self" when `now` is earlier.
Result<std::int64_t> whole_seconds_between(WallTime since, WallTime now);

struct WatchdogEnv {
    std::function<WallTime()> now = real_time_now;
    std::function<void()> sleep = sleep_one_second;
    std::function<void(std::string_view)> write_line = write_stdout_line;
};

struct Watchdog {
    std::string hotspot_ssid;
    std::string hotspot_psk;
    WatchdogEnv env;
    WallTime last_full_connectivity;
    bool rescan_requested = false;
    bool hotspot_created = false;
};

// The watchdog as its thread starts: the clock is read before anything else.
Watchdog start_watchdog(std::string hotspot_ssid, std::string hotspot_psk, WatchdogEnv env = {});

// One cycle: the connectivity check and what follows from it, an "Error: "
// line for a failure or "Hotspot created: " for a hotspot, then the sleep.
void cycle(Watchdog& watchdog);

// The access-point profile: WPA-PSK on "wlan0", mode ap, both IP methods shared.
ConnectionSettings hotspot_profile(std::string_view ssid, std::string_view psk);

Result<void> create_hotspot(std::string_view ssid, std::string_view psk);

// ActivateConnection of the new `profile` on `device` over the hotspot
// connection. When it fails, the profile is deleted (Delete over the same
// connection) and the activation's failure is the result, the delete's own
// outcome ignored.
Result<void> activate_hotspot_profile(SystemBusConnection& connection, std::string_view profile,
                                      std::string_view device);

[[noreturn]] void hotspot_watchdog(std::string hotspot_ssid, std::string hotspot_psk);

}  // namespace nm
