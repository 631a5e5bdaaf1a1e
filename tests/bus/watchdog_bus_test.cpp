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

// Mock code that takes NetworkManager's bus name, as dbusmock takes it, so
// that either of two instances can take it over from the other.
std::string take_name_code() {
    return "self.connection.request_name(" + harness::python_string(nm::nm_bus_name()) +
           ", dbus.bus.NAME_FLAG_ALLOW_REPLACEMENT | dbus.bus.NAME_FLAG_REPLACE_EXISTING"
           " | dbus.bus.NAME_FLAG_DO_NOT_QUEUE)";
}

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

// Each attempt adds a profile. One whose activation NetworkManager refuses
// with an error reply is deleted before its cycle ends, so that the profiles
// of refused attempts do not pile up; any other failed activation leaves it,
// as NetworkManager may be bringing it up. The line is the failure's either way.
TEST_F(Watchdog, OnlyARefusedActivationDeletesTheProfileItAdded) {
    struct Case {
        const char* name;
        const char* out_sig;
        const char* code;
        const char* line;
        bool deleted;
        int cycles;
    };
    // The error names how many profiles NetworkManager holds while it activates.
    const Case cases[] = {
        {"ErrorReply", "",
         "raise dbus.exceptions.DBusException('device busy, profiles: %d' % "
         "len(get_object('/org/freedesktop/NetworkManager/Settings').ListConnections()), "
         "name='org.freedesktop.NetworkManager.UnknownDevice')",
         "Error: device busy, profiles: 1\n", true, 3},
        {"ReplyWithoutPath", "", "", "Error: D-Bus argument type mismatch at position 0: expected Path, found nothing\n",
         false, 3},
        // NetworkManager has started the activation but answers after the time-out.
        {"ReplyAfterTheTimeOut", "o",
         "time.sleep(6)\nret = dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/9')",
         "Error: Did not receive a reply. Possible causes include: the remote application did not send a reply, "
         "the message bus security policy blocked the reply, the reply timeout expired, or the network connection "
         "was broken.\n",
         false, 1},
    };
    // The mock gives a new profile the lowest free number, so those left are 0 to left - 1.
    const auto profiles = [](std::size_t left) {
        std::string listed = "[";
        for (std::size_t i = 0; i < left; ++i)
            listed += (i ? ", \"" : "\"") + std::string(nm_settings_path) + "/" + std::to_string(i) + "\"";
        return listed + "]";
    };
    cycle_at(31);
    std::int64_t t = 61;
    std::size_t attempts = 0, left = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", c.out_sig, c.code);
        for (int i = 0; i < c.cycles; ++i, ++t, ++attempts) {
            EXPECT_EQ(cycle_at(t), Lines{c.line});
            if (!c.deleted) ++left;
            EXPECT_EQ(listed_profiles(), profiles(left));
        }
    }
    EXPECT_EQ(profiles_added(), attempts);
    EXPECT_EQ(nm.calls(nm_manager_path, "ActivateConnection").size(), attempts);

    // A successful activation keeps its profile.
    nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", "o",
                  "ret = dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/9')");
    EXPECT_EQ(cycle_at(t), Lines{"Hotspot created: Hotspot\n"});
    EXPECT_EQ(listed_profiles(), profiles(left + 1));
    EXPECT_TRUE(no_connection_left());
}

// A NetworkManager that restarts numbers its profiles afresh: the profile the
// hotspot added and one of the user's can have the same path, each in its own
// instance. A second mock plays the restarted one: it takes the bus name over,
// and either instance can hand it to the other ("TakeName") from inside a call.
TEST_F(Watchdog, ARestartedNetworkManagersProfileAtTheSamePathIsNeverDeleted) {
    const std::string bus_name = nm::nm_bus_name();
    const auto name_owner = [&] {
        auto owner = bus.client().call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetNameOwner", {bus_name});
        return owner && owner->size() == 1 ? owner->front() : "no owner";
    };
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    const auto listed_at = [&](const std::string& owner) {
        auto listed = bus.client().call(owner, nm_settings_path, harness::nm_settings_interface, "ListConnections");
        return listed && listed->size() == 1 ? listed->front() : "ListConnections failed";
    };
    const std::string take_name = take_name_code();
    const std::string refusal = "raise dbus.exceptions.DBusException('device busy', "
                                "name='org.freedesktop.NetworkManager.UnknownDevice')";

    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection) << connection.error().display();
    const nm::SettingsDict settings = nm::to_settings_dict(nm::hotspot_profile("Hotspot", "hotspot-pass"));
    auto ours = nm::add_profile_unsaved(*connection, settings);
    ASSERT_TRUE(ours) << ours.error().display();
    const std::string first = ours->owner;
    ASSERT_EQ(quoted(first), name_owner());

    harness::NmMock restarted(bus);
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    ASSERT_TRUE(harness::wait_until([&] { return name_owner() != quoted(first); }, std::chrono::seconds(20)));
    auto users = nm::add_profile_unsaved(*connection, settings);
    ASSERT_TRUE(users) << users.error().display();
    ASSERT_EQ(users->path, ours->path);
    const std::string second = users->owner;
    const std::string both_hold = "[" + quoted(ours->path) + "]";
    restarted.add_method(nm_manager_path, "quillon.Harness", "TakeName", "", "", take_name);
    nm.add_method(nm_manager_path, "quillon.Harness", "TakeName", "", "", take_name);
    const std::string hand_over = "self.connection.call_blocking(" + harness::python_string(second) + ", " +
                                  harness::python_string(nm_manager_path) + ", 'quillon.Harness', 'TakeName', '', [])\n";

    {
        SCOPED_TRACE("restarted before the activation: the activation goes to the instance that added the profile");
        restarted.fail_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo",
                              "org.freedesktop.NetworkManager.UnknownDevice", "device busy");
        auto activated = nm::activate_hotspot_profile(*connection, *ours, wifi);
        EXPECT_TRUE(activated) << activated.error().display();
        EXPECT_EQ(nm.calls(nm_manager_path, "ActivateConnection"),
                  (std::vector<harness::MockCall>{{quoted(ours->path), quoted(wifi), quoted("/")}}));
        EXPECT_TRUE(restarted.calls(nm_manager_path, "ActivateConnection").empty());
        EXPECT_EQ(listed_at(first), both_hold);
        EXPECT_EQ(listed_at(second), both_hold);
    }
    {
        SCOPED_TRACE("restarted between the refusal and the delete: the delete goes to the old instance");
        nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", "", hand_over + refusal);
        ASSERT_TRUE(bus.client().call(first, nm_manager_path, "quillon.Harness", "TakeName"));
        ASSERT_EQ(name_owner(), quoted(first));
        auto activated = nm::activate_hotspot_profile(*connection, *ours, wifi);
        ASSERT_FALSE(activated);
        EXPECT_EQ(activated.error().display(), "device busy");
        EXPECT_EQ(name_owner(), quoted(second));
        EXPECT_EQ(listed_at(first), "[]");
        EXPECT_EQ(listed_at(second), both_hold);
    }
    {
        SCOPED_TRACE("the old instance goes without replying: the bus's error");
        ASSERT_TRUE(bus.client().call(first, nm_manager_path, "quillon.Harness", "TakeName"));
        auto again = nm::add_profile_unsaved(*connection, settings);
        ASSERT_TRUE(again) << again.error().display();
        ASSERT_EQ(again->owner, first);
        nm.add_method(nm_manager_path, nm_manager_interface, "ActivateConnection", "ooo", "", hand_over + "os._exit(0)");
        auto activated = nm::activate_hotspot_profile(*connection, *again, wifi);
        ASSERT_FALSE(activated);
        EXPECT_EQ(activated.error().display(), "Message recipient disconnected from message bus without replying");
        EXPECT_EQ(listed_at(second), both_hold);
        EXPECT_TRUE(restarted.calls(users->path, "Delete").empty());
    }
}

// NetworkManager restarts between the hotspot's AddConnectionUnsaved and its
// ActivateConnection: the new instance holds none of the new profile, but one
// of the user's at the same path. The activation goes to the instance that
// added the profile, which is gone, so the cycle fails with the bus's error;
// the next one adds and activates a profile of the new instance's own.
TEST_F(Watchdog, ARestartBetweenTheAddAndTheActivationFailsTheCycleAndTheNextStartsAfresh) {
    cycle_at(31);
    harness::NmMock restarted(bus);
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    const std::string restarted_wifi = restarted.add_wifi_device("wlan0");
    restarted.set_property(nm_manager_path, nm_manager_interface, "Connectivity", "dbus.UInt32(1)");
    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection) << connection.error().display();
    auto users = nm::add_profile_unsaved(*connection, nm::to_settings_dict(nm::hotspot_profile("Home", "home-pass")));
    ASSERT_TRUE(users) << users.error().display();
    ASSERT_EQ(users->owner, restarted.unique_name());
    const std::string profile = std::string(nm_settings_path) + "/0";
    ASSERT_EQ(users->path, profile);

    // The name goes back to the old instance, whose add hands it over again
    // and ends the process once its answer is out, before it takes another call.
    const std::string take_name = take_name_code();
    nm.add_method(nm_manager_path, "quillon.Harness", "TakeName", "", "", take_name);
    restarted.add_method(nm_manager_path, "quillon.Harness", "TakeName", "", "", take_name);
    ASSERT_TRUE(bus.client().call(nm.unique_name(), nm_manager_path, "quillon.Harness", "TakeName"));
    nm.add_method(nm_settings_path, harness::nm_settings_interface, "AddConnectionUnsaved", "a{sa{sv}}", "o",
                  "ret = self.SettingsAddConnection(args[0])\n"
                  "self.connection.call_blocking(" + harness::python_string(restarted.unique_name()) + ", " +
                      harness::python_string(nm_manager_path) + ", 'quillon.Harness', 'TakeName', '', [])\n"
                  "from gi.repository import GLib\n"
                  "GLib.idle_add(lambda c=self.connection, end=os._exit: c.flush() or end(0),"
                  " priority=GLib.PRIORITY_HIGH)");

    // Which of the bus's two errors comes depends on whether the old instance
    // had left the bus when the activation reached it.
    const std::string gone = "Error: The name " + nm.unique_name() + " was not provided by any .service files\n";
    const std::string left = "Error: Message recipient disconnected from message bus without replying\n";
    const Lines failed = cycle_at(61);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0] == gone || failed[0] == left) << failed[0];
    EXPECT_TRUE(restarted.calls(nm_manager_path, "ActivateConnection").empty());
    EXPECT_EQ(listed_profiles(), "[\"" + profile + "\"]");

    EXPECT_EQ(cycle_at(62), Lines{"Hotspot created: Hotspot\n"});
    const std::string ours = std::string(nm_settings_path) + "/1";
    EXPECT_EQ(restarted.calls(nm_manager_path, "ActivateConnection"),
              (std::vector<harness::MockCall>{{"\"" + ours + "\"", "\"" + restarted_wifi + "\"", "\"/\""}}));
    EXPECT_EQ(listed_profiles(), "[\"" + profile + "\", \"" + ours + "\"]");
    EXPECT_EQ(cycle_at(63), Lines{});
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
