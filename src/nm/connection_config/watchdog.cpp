#include "nm/connection_config/watchdog.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "nm/connection_config.hpp"
#include "nm/devices.hpp"

namespace nm {

namespace {

constexpr std::uint32_t full_connectivity = 4;
constexpr std::int64_t rescan_after_seconds = 30;
constexpr std::int64_t hotspot_after_seconds = 60;

// The connection is dropped before the caller looks at the value.
Result<std::uint32_t> check_connectivity() {
    const Names& n = names();
    auto connection = open_system_bus();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto reply = call_method(*connection, n.manager_path, n.manager_interface, n.check_connectivity);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return read_u32(*reply);
}

// Everything of a cycle but its line of failure and its sleep.
Result<void> run_checks(Watchdog& w) {
    auto state = check_connectivity();
    if (!state) return std::unexpected(std::move(state.error()));
    if (*state == full_connectivity) {
        w.last_full_connectivity = w.env.now();
        return {};
    }

    auto elapsed = whole_seconds_between(w.last_full_connectivity, w.env.now());
    if (!elapsed) return std::unexpected(std::move(elapsed.error()));
    if (*elapsed > rescan_after_seconds && !w.rescan_requested) {
        // Set first: a rescan that fails is not asked for again either.
        w.rescan_requested = true;
        return request_scan();
    }

    // The hotspot test takes a clock reading of its own.
    elapsed = whole_seconds_between(w.last_full_connectivity, w.env.now());
    if (!elapsed) return std::unexpected(std::move(elapsed.error()));
    if (*elapsed > hotspot_after_seconds && !w.hotspot_created) {
        if (auto made = create_hotspot(w.hotspot_ssid, w.hotspot_psk); !made) return made;
        w.hotspot_created = true;
        w.env.write_line("Hotspot created: " + w.hotspot_ssid + "\n");
    }
    return {};
}

}  // namespace

WallTime real_time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec)};
}

void sleep_one_second() {
    timespec left{1, 0};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

void write_stdout_line(std::string_view line) {
    // One call for the whole line, so that it never interleaves with the log's
    // lines; a line that cannot be written is dropped.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Result<std::int64_t> whole_seconds_between(WallTime since, WallTime now) {
    if (now.seconds < since.seconds ||
        (now.seconds == since.seconds && now.nanoseconds < since.nanoseconds))
        return std::unexpected(OperationError::failure("second time provided was later than self"));
    std::int64_t seconds = now.seconds - since.seconds;
    if (now.nanoseconds < since.nanoseconds) --seconds;
    return seconds;
}

Watchdog start_watchdog(std::string hotspot_ssid, std::string hotspot_psk, WatchdogEnv env) {
    const WallTime started = env.now();
    return Watchdog{std::move(hotspot_ssid), std::move(hotspot_psk), std::move(env), started};
}

void cycle(Watchdog& watchdog) {
    if (auto done = run_checks(watchdog); !done)
        watchdog.env.write_line("Error: " + done.error().display() + "\n");
    watchdog.env.sleep();
}

ConnectionSettings hotspot_profile(std::string_view ssid, std::string_view psk) {
    ConnectionSettings hotspot = wlan0_wpa_psk_profile(ssid, psk, IpMethod::shared);
    hotspot.wireless.mode = WifiMode::ap;
    return hotspot;
}

Result<void> create_hotspot(std::string_view ssid, std::string_view psk) {
    auto connection = open_system_bus();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto device = first_wifi_device();
    if (!device) return std::unexpected(std::move(device.error()));

    auto profile = add_profile_unsaved(*connection, to_settings_dict(hotspot_profile(ssid, psk)));
    if (!profile) return std::unexpected(std::move(profile.error()));

    return activate_hotspot_profile(*connection, *profile, *device);
}

Result<AddedProfile> add_profile_unsaved(SystemBusConnection& connection, const SettingsDict& settings) {
    const Names& n = names();
    auto reply = call_method(connection, n.settings_path, n.settings_interface, n.add_connection_unsaved,
                             {settings});
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto path = read_object_path(*reply);
    if (!path) return std::unexpected(std::move(path.error()));
    // A method return always comes through the bus, which names its sender.
    return AddedProfile{std::move(*path), reply->sender().value_or(std::string())};
}

Result<void> activate_hotspot_profile(SystemBusConnection& connection, const AddedProfile& profile,
                                      std::string_view device) {
    const Names& n = names();
    // The path names this profile only to the instance that added it; the
    // well-known name may by now be a restarted NetworkManager's, which would
    // bring up whatever profile of its own sits at the same path.
    auto answer = send_call(connection, profile.owner, n.manager_path, n.manager_interface, n.activate_connection,
                            {ObjectPath{profile.path}, ObjectPath{device}, ObjectPath{n.no_object_path}});
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Only the instance that added the profile can say that it will not bring
    // it up. An answer that came too late, an error of the bus or of libdbus (a
    // NetworkManager gone or restarted) or a reply of another type says
    // nothing of the kind, and a restarted NetworkManager may hold another
    // profile, the user's own, at the same path.
    const bool refused = answer->is_error() && answer->sender() == profile.owner;
    auto activated = [&]() -> Result<void> {
        auto reply = unless_error(std::move(*answer));
        if (!reply) return std::unexpected(std::move(reply.error()));
        // The active connection's path is not used, but the reply must start with one.
        if (auto active = read_object_path(*reply); !active) return std::unexpected(std::move(active.error()));
        return {};
    }();
    // The next cycle adds a profile of its own; one left behind by each refused
    // attempt would pile up in NetworkManager, one each cycle. The failure to
    // report stays the activation's, whatever becomes of the delete.
    if (refused) (void)send_call(connection, profile.owner, profile.path, n.connection_interface, n.delete_connection);
    return activated;
}

void hotspot_watchdog(std::string hotspot_ssid, std::string hotspot_psk) {
    Watchdog watchdog = start_watchdog(std::move(hotspot_ssid), std::move(hotspot_psk));
    for (;;) cycle(watchdog);
}

}  // namespace nm
