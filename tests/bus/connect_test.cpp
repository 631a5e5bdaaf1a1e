// connect_wifi against the NetworkManager mock: the profile it sends, the
// device it picks, and its failures.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>

#include "nm/connection_config.hpp"
#include "nm_fixture.hpp"
#include "sent_settings.hpp"

namespace {

using harness::nm_manager_interface;
using harness::nm_manager_path;

constexpr const char* add_and_activate = "AddAndActivateConnection";

// As the harness renders a string.
std::string quoted(const std::string& text) {
    // Wraps the text in double quotes and puts a backslash before each quote or backslash, e.g.
    // say "hi" becomes "say \"hi\"". Empty text gives a pair of quotes.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Renders each byte as 0–255 through unsigned char, so UTF-8 bytes above 0x7f do not print as
// negative numbers; "hi" gives "ay [104, 105]" and empty text gives "ay []".
std::string bytes_of(const std::string& text) {
    std::string out = "ay [";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(static_cast<unsigned char>(text[i]));
    }
    return out + "]";
}

// Expected settings for connect_wifi. The SSID appears twice: as quoted text in connection.id and
// as raw bytes in 802-11-wireless.ssid. The interface name, WPA-PSK key management, automatic IPv4
// and IPv6, and an empty proxy group are fixed, whatever the input.
harness::SentSettings client_profile(const std::string& ssid, const std::string& psk) {
    return {
        {"connection",
         {{"id", "s " + quoted(ssid)}, {"interface-name", "s \"wlan0\""}, {"type", "s \"802-11-wireless\""}}},
        {"802-11-wireless",
         {{"ssid", bytes_of(ssid)},
          {"security", "s \"802-11-wireless-security\""},
          {"mode", "s \"infrastructure\""}}},
        {"802-11-wireless-security",
         {{"auth-alg", "s \"open\""}, {"key-mgmt", "s \"wpa-psk\""}, {"psk", "s " + quoted(psk)}}},
        {"ipv4", {{"method", "s \"auto\""}}},
        {"ipv6", {{"method", "s \"auto\""}}},
        {"proxy", {}},
    };
}

// Every test in this fixture runs against a mock whose AddAndActivateConnection accepts any
// profile and always answers with the same two object paths.
class ConnectWifi : public harness::NmMockTest {
protected:
    void SetUp() override {
        NmMockTest::SetUp();
        // The template's own handler wants a specific access point; a fixed
        // answer of the method's signature is all the operation reads.
        nm.add_method(nm_manager_path, nm_manager_interface, add_and_activate, "a{sa{sv}}oo", "oo",
                      "ret = (dbus.ObjectPath('/org/freedesktop/NetworkManager/Settings/7'), "
                      "dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/7'))");
    }

    // Each recorded call is the list of its arguments as the harness renders them: settings,
    // device path, specific object.
    std::vector<harness::MockCall> sent() { return nm.calls(nm_manager_path, add_and_activate); }
};

// The Ethernet device is added first, so the test shows that non-WiFi devices are skipped and that
// the first WiFi device is chosen, not merely the first device; wlan1 must receive nothing.
TEST_F(ConnectWifi, SendsTheProfileToTheFirstWifiDeviceOnly) {
    nm.add_ethernet_device("eth0");
    const std::string first = nm.add_wifi_device("wlan0");
    nm.add_wifi_device("wlan1", "wlan1");

    const auto result = nm::connect_wifi("home", "secret-pass");
    ASSERT_TRUE(result.has_value()) << result.error().display();

    const auto calls = sent();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][1], quoted(first));
    // The specific-object argument is the root path "/", so no particular access point is named.
    EXPECT_EQ(calls[0][2], "\"/\"");
    // Decodes the settings argument of each recorded call so whole profiles can be compared group
    // by group.
    const auto profiles = harness::sent_settings(bus, nm_manager_path, add_and_activate);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0], client_profile("home", "secret-pass"));
    // connect_wifi must have closed its own bus connection even after a successful call.
    EXPECT_TRUE(no_connection_left());
}

// Neither value is rewritten or rejected: non-ASCII UTF-8, an embedded quote and empty strings all
// go out exactly as given.
TEST_F(ConnectWifi, SendsSsidAndPassPhraseUnchanged) {
    nm.add_wifi_device("wlan0");
    const std::string cases[][2] = {
        {"Caf\xc3\xa9 \xe2\x98\x95", "p\xc3\xa4ss w\"rd"},  // UTF-8 bytes in "ssid", the text in "id"
        {"", ""},
    };
    for (const auto& [ssid, psk] : cases) {
        SCOPED_TRACE(ssid);
        // Earlier iterations' calls are dropped, so the size check of 1 and profiles[0] refer only
        // to this iteration's call.
        nm.clear_calls(nm_manager_path);
        const auto result = nm::connect_wifi(ssid, psk);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        const auto profiles = harness::sent_settings(bus, nm_manager_path, add_and_activate);
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0], client_profile(ssid, psk));
    }
    EXPECT_TRUE(no_connection_left());
}

// A named failure scenario; PrintTo makes gtest print only the name instead of the bytes of the
// std::function.
struct FailureCase {
    const char* name;
    // Shapes the mock; gives whether AddAndActivateConnection is still reached.
    std::function<bool(harness::NmMock&)> setup;
    std::string message;

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectWifiFailure : public ConnectWifi, public testing::WithParamInterface<FailureCase> {};

// For each case the operation fails with exactly the given display text, the mock receives
// AddAndActivateConnection once only when setup reports it is reached, and no connection is left
// open.
TEST_P(ConnectWifiFailure, GivesTheErrorAndLeavesNoConnection) {
    const bool reaches_call = GetParam().setup(nm);
    const auto result = nm::connect_wifi("home", "secret-pass");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), GetParam().message);
    EXPECT_EQ(sent().size(), reaches_call ? 1u : 0u);
    EXPECT_TRUE(no_connection_left());
}

// Adds one WiFi device so device selection succeeds, then replaces the handler with one of the
// given reply signature and body; it always returns true because the call is then reached.
bool refuse(harness::NmMock& nm, const std::string& out_sig, const std::string& code) {
    nm.add_wifi_device("wlan0");
    nm.add_method(nm_manager_path, nm_manager_interface, add_and_activate, "a{sa{sv}}oo", out_sig, code);
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectWifiFailure,
    testing::Values(
        FailureCase{"NoWifiDevice",
                    [](harness::NmMock& nm) {
                        // With only Ethernet present, connect_wifi stops before sending anything.
                        nm.add_ethernet_device("eth0");
                        return false;
                    },
                    "no WiFi device found"},
        FailureCase{"DeviceListingFails",
                    [](harness::NmMock& nm) {
                        const auto device = nm.add_wifi_device("wlan0");
                        // The DeviceType read of the only WiFi device fails, so device selection
                        // fails; display shows the D-Bus error's message, not its name.
                        nm.fail_property(device, harness::nm_device_interface, "DeviceType",
                                         "org.freedesktop.DBus.Error.AccessDenied", "not for you");
                        return false;
                    },
                    "not for you"},
        FailureCase{"NetworkManagerRefuses",
                    [](harness::NmMock& nm) {
                        // NetworkManager rejects the profile; the error's message text is passed
                        // through as the display text.
                        return refuse(nm, "",
                                      "raise dbus.exceptions.DBusException("
                                      "'802-11-wireless-security.psk: property is invalid', "
                                      "name='org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty')");
                    },
                    "802-11-wireless-security.psk: property is invalid"},
        FailureCase{"ReplyStartsWithAString",
                    [](harness::NmMock& nm) { return refuse(nm, "so", "ret = ('x', dbus.ObjectPath('/a'))"); },
                    "D-Bus argument type mismatch at position 0: expected Path, found String"},
        FailureCase{"ReplyWithoutValues", [](harness::NmMock& nm) { return refuse(nm, "", "pass"); },
                    "D-Bus argument type mismatch at position 0: expected Path, found nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
