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
//   AddedProfile       the new profile's path and the NetworkManager instance that added it
//   add_profile_unsaved        AddConnectionUnsaved, giving the AddedProfile
//   activate_hotspot_profile   the activation, deleting the new profile again when
//                      that instance refuses it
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

// A profile that AddConnectionUnsaved added: its path, and the unique bus name
// of the NetworkManager instance that added it (the sender of the reply). A
// NetworkManager that restarts numbers its profiles afresh, so the path means
// this profile only to that instance.
struct AddedProfile {
    std::string path;
    std::string owner;
};

// AddConnectionUnsaved of `settings` over `connection`.
Result<AddedProfile> add_profile_unsaved(SystemBusConnection& connection, const SettingsDict& settings);

// ActivateConnection of the new `profile` on `device` over the hotspot
// connection, sent to the unique name of the instance that added the profile:
// a NetworkManager restarted since holds none of it, and the bus then answers
// that the name is gone. When that instance refuses the activation
// with an error reply of its own, the profile is deleted (Delete, sent to that
// instance's unique name over the same connection) and the refusal is the
// result, the delete's own outcome ignored. Every other failure (a time-out, a
// lost connection, an error the bus made, a reply without the active
// connection's path) leaves the profile, as NetworkManager may be bringing it
// up, and is the result.
Result<void> activate_hotspot_profile(SystemBusConnection& connection, const AddedProfile& profile,
                                      std::string_view device);

[[noreturn]] void hotspot_watchdog(std::string hotspot_ssid, std::string hotspot_psk);

}  // namespace nm
