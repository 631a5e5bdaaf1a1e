// list_wifi_networks against the NetworkManager mock: the raw list in
// NetworkManager's order, the access points it leaves out, and its failures.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "nm/wifi_nett.hpp"
#include "nm_fixture.hpp"

namespace {

using harness::nm_access_point_interface;
using nm::WiFiNett;

class NetworkList : public harness::NmMockTest {
protected:
    // Whether the access point's Strength was read (its reads must be logged).
    bool strength_read(const std::string& ap) {
        // True on the first Get of AccessPoint.Strength. Reads are recorded only after
        // log_property_reads(ap), so otherwise this is always false.
        for (const auto& call : nm.calls(ap, "Get"))
            if (call == harness::MockCall{"\"org.freedesktop.NetworkManager.AccessPoint\"", "\"Strength\""})
                return true;
        return false;
    }
};

// Entries follow device order, then each device's access point order. Duplicate SSIDs (beta twice)
// are kept, nothing is sorted by strength, and quotes, tabs and backslashes pass unchanged;
// Ethernet and the empty wlan2 add nothing.
TEST_F(NetworkList, EveryAccessPointOfEveryWifiDeviceInNetworkManagersOrder) {
    nm.add_ethernet_device("eth0");
    const auto first = nm.add_wifi_device("wlan0");
    const auto second = nm.add_wifi_device("wlan1", "wlan1");
    nm.add_wifi_device("wlan2", "wlan2");  // sees nothing
    nm.add_access_point(first, "ap1", "beta", 40);
    nm.add_access_point(first, "ap2", "alpha", 70);
    nm.add_access_point(first, "ap3", "beta", 20);
    nm.add_access_point(second, "ap4", "alpha", 90);
    nm.add_access_point(second, "ap5", "say \"hi\"\t\\", 0);

    const auto list = nm::list_wifi_networks();
    ASSERT_TRUE(list.has_value()) << list.error().display();
    const std::vector<WiFiNett> expected{
        {"beta", 40}, {"alpha", 70}, {"beta", 20}, {"alpha", 90}, {"say \"hi\"\t\\", 0}};
    EXPECT_EQ(*list, expected);
    EXPECT_TRUE(no_connection_left());
}

TEST_F(NetworkList, NoWifiDeviceIsAnEmptyList) {
    nm.add_ethernet_device("eth0");
    const auto list = nm::list_wifi_networks();
    ASSERT_TRUE(list.has_value()) << list.error().display();
    EXPECT_TRUE(list->empty());
    EXPECT_TRUE(no_connection_left());
}

// Access points whose Ssid is empty, is not valid UTF-8 or is not a byte array are left out
// without failing the listing, but each one's Strength is still read.
TEST_F(NetworkList, UnusableSsidsAreLeftOutAfterTheirStrengthWasRead) {
    const auto device = nm.add_wifi_device("wlan0");
    nm.add_access_point(device, "kept1", "caf\xc3\xa9", 10);
    struct Dropped {
        const char* name;
        const char* ssid;  // a Python value for the Ssid property
    };
    const Dropped dropped[] = {
        {"hidden", "dbus.ByteArray(b'')"},
        {"notutf8", "dbus.ByteArray(b'\\xff')"},
        {"overlong", "dbus.ByteArray(b'\\xc0\\xaf')"},
        {"truncated", "dbus.ByteArray(b'ab\\xc3')"},
        {"surrogate", "dbus.ByteArray(b'\\xed\\xa0\\x80')"},
        {"notbytes", "dbus.Array([dbus.UInt32(65)], signature='u')"},
    };
    // Filled in the same order as dropped, so paths[i] pairs with dropped[i].name in the failure
    // message.
    std::vector<std::string> paths;
    for (const auto& d : dropped) {
        // The placeholder SSID is replaced at once by the Ssid value under test.
        const auto ap = nm.add_access_point(device, d.name, "placeholder", 33);
        nm.set_property(ap, nm_access_point_interface, "Ssid", d.ssid);
        nm.log_property_reads(ap);
        paths.push_back(ap);
    }
    // A control byte is still valid UTF-8, so this entry is kept.
    nm.add_access_point(device, "kept2", "x\x01y", 20);

    const auto list = nm::list_wifi_networks();
    ASSERT_TRUE(list.has_value()) << list.error().display();
    EXPECT_EQ(*list, (std::vector<WiFiNett>{{"caf\xc3\xa9", 10}, {"x\x01y", 20}}));
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(strength_read(paths[i])) << dropped[i].name;
    EXPECT_TRUE(no_connection_left());
}

// The spoil callback gets both device paths and all four access point paths, two per device, in
// creation order.
struct FailureCase {
    const char* name;
    // Spoils the listing over two WiFi devices with two access points each.
    std::function<void(harness::NmMock&, const std::vector<std::string>& devices,
                       const std::vector<std::string>& aps)>
        spoil;
    std::string message;

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class NetworkListFailure : public NetworkList, public testing::WithParamInterface<FailureCase> {};

// Any failed read or bad reply, wherever it occurs, fails the whole listing; entries already read
// are discarded.
TEST_P(NetworkListFailure, EndsTheListingWithNoPartialResult) {
    const std::vector<std::string> devices{nm.add_wifi_device("wlan0"), nm.add_wifi_device("wlan1", "wlan1")};
    const std::vector<std::string> aps{
        nm.add_access_point(devices[0], "ap1", "one", 10), nm.add_access_point(devices[0], "ap2", "two", 20),
        nm.add_access_point(devices[1], "ap3", "three", 30), nm.add_access_point(devices[1], "ap4", "four", 40)};
    GetParam().spoil(nm, devices, aps);

    const auto list = nm::list_wifi_networks();
    // If the listing unexpectedly succeeds, its entry count is printed.
    ASSERT_FALSE(list.has_value()) << list->size() << " entries";
    EXPECT_EQ(list.error().display(), GetParam().message);
    EXPECT_TRUE(no_connection_left());
}

// The error name used for every refused read here; only the message text is checked.
const char* const refused = "org.freedesktop.DBus.Error.AccessDenied";

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkListFailure,
    testing::Values(
        FailureCase{"LastAccessPointOfLastDevice",
                    [](auto& nm, const auto&, const auto& aps) {
                        // Even the very last read failing discards the three entries read before
                        // it.
                        nm.fail_property(aps[3], nm_access_point_interface, "Ssid", refused, "gone");
                    },
                    "gone"},
        FailureCase{"HiddenNetworksStrength",
                    [](auto& nm, const auto&, const auto& aps) {
                        // The Strength of an access point that would be left out for its empty
                        // SSID is still read, so its failure fails the listing.
                        nm.set_property(aps[1], nm_access_point_interface, "Ssid", "dbus.ByteArray(b'')");
                        nm.fail_property(aps[1], nm_access_point_interface, "Strength", refused, "no strength");
                    },
                    "no strength"},
        FailureCase{"StrengthAsU32",
                    [](auto& nm, const auto&, const auto& aps) {
                        // Strength carries a UInt32 instead of the type the client reads, giving a
                        // type mismatch.
                        nm.set_property(aps[2], nm_access_point_interface, "Strength", "dbus.UInt32(30)");
                    },
                    "D-Bus argument type mismatch at position 0: expected Variant, found same but still "
                    "different somehow"},
        FailureCase{"SsidNotAnArray",
                    [](auto& nm, const auto&, const auto& aps) {
                        nm.set_property(aps[0], nm_access_point_interface, "Ssid", "dbus.String('one')");
                    },
                    "D-Bus argument type mismatch at position 0: expected Variant, found same but still "
                    "different somehow"},
        FailureCase{"AccessPointsOfSecondDevice",
                    [](auto& nm, const auto& devices, const auto&) {
                        // The second device's access point list is refused after the first
                        // device's two entries were read.
                        nm.fail_method(devices[1], harness::nm_wireless_interface, "GetAllAccessPoints", "",
                                       refused, "no list");
                    },
                    "no list"},
        FailureCase{"AccessPointsNotAnArray",
                    [](auto& nm, const auto& devices, const auto&) {
                        // The access point list comes back as a string instead of an array.
                        nm.add_method(devices[0], harness::nm_wireless_interface, "GetAllAccessPoints", "", "s",
                                      "ret = 'none'");
                    },
                    "D-Bus argument type mismatch at position 0: expected Array/Dict, found String"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
