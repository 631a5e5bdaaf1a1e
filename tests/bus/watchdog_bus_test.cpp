// The watchdog's cycles against the NetworkManager mock, on a clock of the
// test's own: the thresholds, the two once-only flags, the clock error and the
// hotspot profile.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "nm/connection_config/watchdog.hpp"
#include "nm_fixture.hpp"
#include "sent_settings.hpp"

namespace {

using harness::nm_manager_interface;
using harness::nm_manager_path;
using harness::nm_settings_path;
using nm::WallTime;

constexpr std::int64_t start = 1'700'000'000;

class Watchdog : public harness::NmMockTest {
protected:
    void SetUp() override {
        NmMockTest::SetUp();
        nm.add_ethernet_device("eth0");
        wifi = nm.add_wifi_device("wlan0");
        second_wifi = nm.add_wifi_device("wlan1", "wlan1");
        set_connectivity(1);  // none
        watchdog = nm::start_watchdog("Hotspot", "hotspot-pass",
                                      {.now = [this] { return now; },
                                       .sleep = [this] { ++sleeps; },
                                       .write_line = [this](std::string_view line) { lines.emplace_back(line); }});
    }

    void set_connectivity(std::uint32_t state) {
        nm.set_property(nm_manager_path, nm_manager_interface, "Connectivity",
                        "dbus.UInt32(" + std::to_string(state) + ")");
    }
    // One cycle at `seconds` + `nanoseconds` after the start; the lines it wrote.
    std::vector<std::string> cycle_at(std::int64_t seconds, std::int32_t nanoseconds = 0) {
        now = {start + seconds, nanoseconds};
        lines.clear();
        const int sleeps_before = sleeps;
        nm::cycle(watchdog);
        EXPECT_EQ(sleeps, sleeps_before + 1) << "every cycle ends with its sleep";
        return lines;
    }
    std::size_t rescans() { return nm.calls(wifi, "RequestScan").size(); }
    std::size_t profiles_added() { return nm.calls(nm_settings_path, "AddConnectionUnsaved").size(); }
    // NetworkManager's list of profiles (ListConnections), rendered: ["/path", ...].
    std::string listed_profiles() {
        auto listed = bus.client().call(nm::nm_bus_name(), nm_settings_path, harness::nm_settings_interface,
                                        "ListConnections");
        return listed && listed->size() == 1 ? listed->front() : "ListConnections failed";
    }

    std::string wifi, second_wifi;
    WallTime now{start, 0};
    int sleeps = 0;
    std::vector<std::string> lines;
    nm::Watchdog watchdog;
};

using Lines = std::vector<std::string>;

TEST_F(Watchdog, RescanPast30SecondsHotspotPast60ThenNeverAgain) {
    EXPECT_EQ(cycle_at(30, 900'000'000), Lines{});
    EXPECT_EQ(rescans(), 0u);
    EXPECT_EQ(cycle_at(31), Lines{});
    EXPECT_EQ(rescans(), 1u);
    EXPECT_EQ(profiles_added(), 0u);
    EXPECT_EQ(cycle_at(60, 900'000'000), Lines{});
    EXPECT_EQ(profiles_added(), 0u);
    EXPECT_EQ(cycle_at(61), Lines{"Hotspot created: Hotspot\n"});
    EXPECT_EQ(profiles_added(), 1u);

    // Connectivity comes back and goes again: neither a rescan nor a hotspot follows.
    set_connectivity(4);
    EXPECT_EQ(cycle_at(100), Lines{});
    set_connectivity(2);
    EXPECT_EQ(cycle_at(200), Lines{});
    EXPECT_EQ(cycle_at(300), Lines{});
    EXPECT_EQ(rescans(), 1u);
    EXPECT_EQ(profiles_added(), 1u);
    EXPECT_TRUE(no_connection_left());
}

TEST_F(Watchdog, HotspotProfileIsActivatedOnTheFirstWifiDevice) {
    cycle_at(31);
    ASSERT_EQ(cycle_at(61), Lines{"Hotspot created: Hotspot\n"});

    const auto added = harness::sent_settings(bus, nm_settings_path, "AddConnectionUnsaved");
    ASSERT_EQ(added.size(), 1u);
    const harness::SentSettings expected{
        {"connection",
         {{"id", "s \"Hotspot\""}, {"interface-name", "s \"wlan0\""}, {"type", "s \"802-11-wireless\""}}},
        {"802-11-wireless",
         {{"ssid", "ay [72, 111, 116, 115, 112, 111, 116]"},
          {"security", "s \"802-11-wireless-security\""},
          {"mode", "s \"ap\""}}},
        {"802-11-wireless-security",
         {{"auth-alg", "s \"open\""}, {"key-mgmt", "s \"wpa-psk\""}, {"psk", "s \"hotspot-pass\""}}},
        {"ipv4", {{"method", "s \"shared\""}}},
        {"ipv6", {{"method", "s \"shared\""}}},
        {"proxy", {}},
    };
    EXPECT_EQ(added[0], expected);

    // The profile that AddConnectionUnsaved gave, on the first WiFi device.
    const auto activations = nm.calls(nm_manager_path, "ActivateConnection");
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0], (harness::MockCall{"\"/org/freedesktop/NetworkManager/Settings/0\"",
                                                 "\"" + wifi + "\"", "\"/\""}));
    EXPECT_TRUE(no_connection_left());
}

TEST_F(Watchdog, FullConnectivityPrintsNothingAndRestartsTheCount) {
    set_connectivity(4);
    for (const std::int64_t t : {10, 40, 70, 100}) EXPECT_EQ(cycle_at(t), Lines{});
    set_connectivity(3);
    EXPECT_EQ(cycle_at(130), Lines{});  // 30 s after the last full reply
    EXPECT_EQ(rescans(), 0u);
    EXPECT_EQ(cycle_at(131), Lines{});
    EXPECT_EQ(rescans(), 1u);
    EXPECT_EQ(profiles_added(), 0u);
}

TEST_F(Watchdog, AFailedRescanIsPrintedAndNeverRepeated) {
    nm.fail_method(wifi, harness::nm_wireless_interface, "RequestScan", "a{sv}",
                   "org.freedesktop.NetworkManager.Device.NotAllowed", "scanning not allowed");
    EXPECT_EQ(cycle_at(31), Lines{"Error: scanning not allowed\n"});
    EXPECT_EQ(cycle_at(45), Lines{});
    set_connectivity(4);
    cycle_at(50);
    set_connectivity(1);
    EXPECT_EQ(cycle_at(90), Lines{});  // 40 s since the last full reply
    EXPECT_EQ(rescans(), 1u);
    EXPECT_EQ(profiles_added(), 0u);
}

TEST_F(Watchdog, FailingChecksCountFromTheLastFullReply) {
    nm.fail_method(nm_manager_path, nm_manager_interface, "CheckConnectivity", "",
                   "org.freedesktop.DBus.Error.ServiceUnknown", "NetworkManager is gone");
    for (const std::int64_t t : {10, 40, 65, 70})
        EXPECT_EQ(cycle_at(t), Lines{"Error: NetworkManager is gone\n"});
    EXPECT_EQ(rescans(), 0u);

    nm.add_method(nm_manager_path, nm_manager_interface, "CheckConnectivity", "", "u", "ret = dbus.UInt32(2)");
    EXPECT_EQ(cycle_at(71), Lines{});
    EXPECT_EQ(rescans(), 1u);
    EXPECT_EQ(profiles_added(), 0u);
    EXPECT_EQ(cycle_at(72), Lines{"Hotspot created: Hotspot\n"});
}

TEST_F(Watchdog, AClockSetBackIsAnErrorUntilItPassesTheLastFullReply) {
    set_connectivity(4);
    cycle_at(100);
    set_connectivity(1);
    const Lines clock_error{"Error: second time provided was later than self\n"};
    EXPECT_EQ(cycle_at(50), clock_error);
    EXPECT_EQ(cycle_at(99, 999'999'999), clock_error);
    EXPECT_EQ(cycle_at(100), Lines{});
    EXPECT_EQ(cycle_at(50), clock_error);

    // A full reply at the earlier time resets the count and ends the errors.
    set_connectivity(4);
    EXPECT_EQ(cycle_at(40), Lines{});
    set_connectivity(1);
    EXPECT_EQ(cycle_at(41), Lines{});
    EXPECT_EQ(cycle_at(71), Lines{});
    EXPECT_EQ(rescans(), 1u);
}

TEST_F(Watchdog, AClockJumpForwardAfterTheRescanMakesTheHotspotAtOnce) {
    cycle_at(31);
    ASSERT_EQ(rescans(), 1u);
    set_connectivity(4);
    cycle_at(32);
    set_connectivity(1);
    EXPECT_EQ(cycle_at(32 + 3600), Lines{"Hotspot created: Hotspot\n"});
}

TEST_F(Watchdog, AFailedActivationAddsANewProfileEachCycleUntilOneSucceeds) {
    nm.fail_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo",
                   "org.freedesktop.NetworkManager.UnknownDevice", "device busy");
    cycle_at(31);
    EXPECT_EQ(cycle_at(61), Lines{"Error: device busy\n"});
    EXPECT_EQ(cycle_at(62), Lines{"Error: device busy\n"});
    EXPECT_EQ(profiles_added(), 2u);

    nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", "o",
                  "ret = dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/9')");
    EXPECT_EQ(cycle_at(63), Lines{"Hotspot created: Hotspot\n"});
    EXPECT_EQ(cycle_at(64), Lines{});
    EXPECT_EQ(profiles_added(), 3u);
    EXPECT_TRUE(no_connection_left());
}

// Each attempt adds a profile; one whose activation fails is deleted before
// its cycle ends, so that the profiles of failed attempts do not pile up.
TEST_F(Watchdog, AFailedActivationDeletesTheProfileItAdded) {
    struct Case {
        const char* name;
        const char* out_sig;
        const char* code;
        const char* line;
    };
    // The error names how many profiles NetworkManager holds while it activates.
    const Case cases[] = {
        {"ErrorReply", "",
         "raise dbus.exceptions.DBusException('device busy, profiles: %d' % "
         "len(get_object('/org/freedesktop/NetworkManager/Settings').ListConnections()), "
         "name='org.freedesktop.NetworkManager.UnknownDevice')",
         "Error: device busy, profiles: 1\n"},
        {"ReplyWithoutPath", "", "", "Error: D-Bus argument type mismatch at position 0: expected Path, found nothing\n"},
    };
    cycle_at(31);
    std::int64_t t = 61;
    std::size_t attempts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", c.out_sig, c.code);
        for (int i = 0; i < 3; ++i, ++t, ++attempts) {
            EXPECT_EQ(cycle_at(t), Lines{c.line});
            EXPECT_EQ(listed_profiles(), "[]");
        }
    }
    EXPECT_EQ(profiles_added(), attempts);
    EXPECT_EQ(nm.calls(nm_manager_path, "ActivateConnection").size(), attempts);

    // A successful activation keeps its profile.
    nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", "o",
                  "ret = dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/9')");
    EXPECT_EQ(cycle_at(t), Lines{"Hotspot created: Hotspot\n"});
    EXPECT_EQ(listed_profiles(), "[\"/org/freedesktop/NetworkManager/Settings/0\"]");
    EXPECT_TRUE(no_connection_left());
}

TEST_F(Watchdog, AFailingDeleteChangesNeitherTheLineNorTheOutcome) {
    // Every profile added refuses to be deleted.
    nm.add_method(nm_settings_path, harness::nm_settings_interface, "AddConnectionUnsaved", "a{sa{sv}}", "o",
                  "ret = self.SettingsAddConnection(args[0])\n"
                  "get_object(ret).AddMethod('org.freedesktop.NetworkManager.Settings.Connection', 'Delete', "
                  "'', '', \"raise dbus.exceptions.DBusException('not deleting', "
                  "name='org.freedesktop.NetworkManager.Settings.Connection.Failed')\")");
    nm.fail_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo",
                   "org.freedesktop.NetworkManager.UnknownDevice", "device busy");
    const std::string profile = "/org/freedesktop/NetworkManager/Settings/";
    cycle_at(31);
    EXPECT_EQ(cycle_at(61), Lines{"Error: device busy\n"});
    EXPECT_EQ(nm.calls(profile + "0", "Delete"), std::vector<harness::MockCall>{{}});
    EXPECT_EQ(cycle_at(62), Lines{"Error: device busy\n"});
    EXPECT_EQ(nm.calls(profile + "1", "Delete"), std::vector<harness::MockCall>{{}});
    EXPECT_EQ(profiles_added(), 2u);

    nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", "o",
                  "ret = dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/9')");
    EXPECT_EQ(cycle_at(63), Lines{"Hotspot created: Hotspot\n"});
    EXPECT_TRUE(nm.calls(profile + "2", "Delete").empty());
    EXPECT_EQ(listed_profiles(), "[\"" + profile + "0\", \"" + profile + "1\", \"" + profile + "2\"]");
    EXPECT_TRUE(no_connection_left());
}

TEST_F(Watchdog, NoWifiDeviceWhenTheHotspotIsDueIsAnErrorEachCycle) {
    for (const auto& device : {wifi, second_wifi})
        nm.set_property(device, harness::nm_device_interface, "DeviceType", "dbus.UInt32(1)");
    cycle_at(31);
    for (const std::int64_t t : {61, 62, 63}) EXPECT_EQ(cycle_at(t), Lines{"Error: no WiFi device found\n"});
    EXPECT_EQ(profiles_added(), 0u);
    EXPECT_TRUE(no_connection_left());
}

// A NetworkManager of the test's own whose CheckConnectivity fails with an
// error reply that carries no message string: the line is "Error: " alone,
// never the error's name nor a text that libdbus would fill in.
TEST(WatchdogErrorLine, AnErrorWithoutMessageStringPrintsErrorAlone) {
    struct Case {
        const char* error_name;
        bool number_body;  // a u32 first, in place of the message
    };
    static const Case cases[] = {
        {"org.freedesktop.NetworkManager.Quiet", false},
        {"org.freedesktop.DBus.Error.Failed", false},
        {"org.freedesktop.NetworkManager.Quiet", true},
        {"org.freedesktop.DBus.Error.Failed", true},
    };
    harness::SystemBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    std::atomic<std::size_t> answered = 0;
    harness::FakeService service(bus.address(), "org.freedesktop.NetworkManager", [&](DBusMessage* call) {
        const Case& c = cases[answered++ % std::size(cases)];
        return c.number_body ? harness::error_with_number(call, c.error_name, 4)
                             : harness::error_without_message(call, c.error_name);
    });
    ASSERT_TRUE(service.ok()) << service.error();

    Lines lines;
    auto watchdog = nm::start_watchdog("Hotspot", "hotspot-pass",
                                       {.now = [] { return WallTime{start, 0}; },
                                        .sleep = [] {},
                                        .write_line = [&](std::string_view line) { lines.emplace_back(line); }});
    for (std::size_t i = 0; i < std::size(cases); ++i) nm::cycle(watchdog);
    EXPECT_EQ(lines, Lines(std::size(cases), "Error: \n"));
    EXPECT_EQ(service.calls(), std::vector<std::string>(std::size(cases), "/org/freedesktop/NetworkManager "
                                                                          "org.freedesktop.NetworkManager.CheckConnectivity"));
}

}  // namespace
