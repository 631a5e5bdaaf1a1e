// get_wifi_devices and request_scan against the NetworkManager mock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nm/devices.hpp"
#include "nm_fixture.hpp"

namespace {

using harness::nm_device_interface;
using harness::nm_manager_interface;
using harness::nm_manager_path;
using harness::nm_wireless_interface;
using Paths = std::vector<std::string>;

// Every operation, whatever its outcome, leaves no connection of its own behind.
class DevicesTest : public harness::NmMockTest {
protected:
    // Runs after every test body, including tests whose operation failed, so each error path is
    // also checked for a leftover connection.
    void TearDown() override { EXPECT_TRUE(no_connection_left()); }
};

// One RequestScan call whose only argument is an empty options dictionary.
const std::vector<harness::MockCall> one_empty_options_call = {{"{}"}};

// With no devices, listing is an empty success, and request_scan succeeds because there is no
// device to ask.
TEST_F(DevicesTest, NoDevicesGivesEmptyListAndScanNeedsNoCall) {
    auto devices = nm::get_wifi_devices();
    ASSERT_TRUE(devices) << devices.error().display();
    EXPECT_EQ(*devices, Paths{});
    EXPECT_TRUE(nm::request_scan());
}

TEST_F(DevicesTest, KeepsOnlyWifiDevicesInNetworkManagersOrderAndAsksEveryDevice) {
    const Paths all = {nm.add_ethernet_device("eth0"), nm.add_wifi_device("wlan0"),
                       nm.add_ethernet_device("eth1", "eth1"), nm.add_wifi_device("wlan1", "wlan1")};
    // Property reads are recorded only after this, which the Get checks below depend on.
    for (const auto& device : all) nm.log_property_reads(device);

    auto devices = nm::get_wifi_devices();

    ASSERT_TRUE(devices) << devices.error().display();
    EXPECT_EQ(*devices, (Paths{all[1], all[3]}));
    for (const auto& device : all)
        EXPECT_EQ(nm.calls(device, "Get"),
                  (std::vector<harness::MockCall>{{"\"org.freedesktop.NetworkManager.Device\"", "\"DeviceType\""}}))
            << device;
}

TEST_F(DevicesTest, DevicesOfOtherTypesOnlyGiveEmptyList) {
    nm.add_ethernet_device("eth0");
    // The second device gets DeviceType 8, which get_wifi_devices does not take as WiFi, so
    // neither device is listed and no error results.
    nm.set_property(nm.add_ethernet_device("modem0", "ttyUSB0"), nm_device_interface, "DeviceType",
                    "dbus.UInt32(8)");
    auto devices = nm::get_wifi_devices();
    ASSERT_TRUE(devices) << devices.error().display();
    EXPECT_EQ(*devices, Paths{});
}

// The second of three DeviceType reads fails: listing stops there, returns that D-Bus error name
// and message unchanged, and never queries the third device.
TEST_F(DevicesTest, FailedDeviceTypeReadEndsListingBeforeLaterDevices) {
    const Paths all = {nm.add_wifi_device("wlan0"), nm.add_wifi_device("wlan1", "wlan1"),
                       nm.add_wifi_device("wlan2", "wlan2")};
    // Logging the third device's reads lets the empty Get list below show that it was never asked.
    nm.log_property_reads(all[2]);
    nm.fail_property(all[1], nm_device_interface, "DeviceType", "org.freedesktop.NetworkManager.Failed",
                     "device went away");

    auto devices = nm::get_wifi_devices();

    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().name, "org.freedesktop.NetworkManager.Failed");
    EXPECT_EQ(devices.error().display(), "device went away");
    EXPECT_EQ(nm.calls(all[1], "Get").size(), 1u);
    EXPECT_TRUE(nm.calls(all[2], "Get").empty());
}

// out_sig and code shape the replacement GetDevices reply; message is the expected display text.
struct BadReply {
    const char* name;
    const char* out_sig;
    const char* code;
    const char* message;
    friend void PrintTo(const BadReply& reply, std::ostream* out) { *out << reply.name; }
};

class GetDevicesReplyTest : public DevicesTest, public ::testing::WithParamInterface<BadReply> {};

// request_scan lists devices through the same GetDevices reply, so both operations fail with the
// same text; the error name is the generic Failed rather than one sent by the mock.
TEST_P(GetDevicesReplyTest, WrongReplyShapeIsTypeMismatch) {
    nm.add_wifi_device("wlan0");
    nm.add_method(nm_manager_path, nm_manager_interface, "GetDevices", "", GetParam().out_sig, GetParam().code);

    auto devices = nm::get_wifi_devices();
    auto scan = nm::request_scan();

    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().name, "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(devices.error().display(), GetParam().message);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().display(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GetDevicesReplyTest,
    ::testing::Values(
        BadReply{"NotAnArray", "u", "ret = dbus.UInt32(2)",
                 "D-Bus argument type mismatch at position 0: expected Array/Dict, found u32"},
        BadReply{"Path", "o", "ret = '/org/freedesktop/NetworkManager/Devices/wlan0'",
                 "D-Bus argument type mismatch at position 0: expected Array/Dict, found Path"},
        BadReply{"NoValue", "", "",
                 "D-Bus argument type mismatch at position 0: expected Array/Dict, found nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// An array of strings instead of object paths is not an error; since no element is a path, no
// device is listed.
TEST_F(DevicesTest, ArrayOfOtherElementsListsNoDevice) {
    nm.add_wifi_device("wlan0");
    nm.add_method(nm_manager_path, nm_manager_interface, "GetDevices", "", "as",
                  "ret = ['/org/freedesktop/NetworkManager/Devices/wlan0']");
    auto devices = nm::get_wifi_devices();
    ASSERT_TRUE(devices) << devices.error().display();
    EXPECT_EQ(*devices, Paths{});
}

// DeviceType carries a string instead of a number; the read fails as a type mismatch with the
// library's own wording.
TEST_F(DevicesTest, DeviceTypeHoldingStringIsTypeMismatch) {
    const auto first = nm.add_wifi_device("wlan0");
    nm.set_property(first, nm_device_interface, "DeviceType", "dbus.String('wifi')");
    auto devices = nm::get_wifi_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().display(),
              "D-Bus argument type mismatch at position 0: expected Variant, "
              "found same but still different somehow");
}

// Ethernet is never asked. Each WiFi device gets exactly one RequestScan with empty options, and
// the second device's string reply does not make the scan fail.
TEST_F(DevicesTest, ScanAsksEveryWifiDeviceOnceWithEmptyOptions) {
    const auto ethernet = nm.add_ethernet_device("eth0");
    const Paths wifi = {nm.add_wifi_device("wlan0"), nm.add_wifi_device("wlan1", "wlan1")};
    // A reply that carries values is not read.
    nm.add_method(wifi[1], nm_wireless_interface, "RequestScan", "a{sv}", "s", "ret = 'scanning'");

    auto scan = nm::request_scan();

    ASSERT_TRUE(scan) << scan.error().display();
    for (const auto& device : wifi) EXPECT_EQ(nm.calls(device, "RequestScan"), one_empty_options_call);
}

// Scanning stops at the first refusal and returns its name and message; the second device is never
// asked.
TEST_F(DevicesTest, ScanFailingOnFirstDeviceDoesNotAskSecond) {
    const Paths wifi = {nm.add_wifi_device("wlan0"), nm.add_wifi_device("wlan1", "wlan1")};
    nm.fail_method(wifi[0], nm_wireless_interface, "RequestScan", "a{sv}",
                   "org.freedesktop.NetworkManager.Device.NotAllowed", "Scanning not allowed while unavailable");

    auto scan = nm::request_scan();

    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().name, "org.freedesktop.NetworkManager.Device.NotAllowed");
    EXPECT_EQ(scan.error().display(), "Scanning not allowed while unavailable");
    EXPECT_EQ(nm.calls(wifi[0], "RequestScan").size(), 1u);
    EXPECT_TRUE(nm.calls(wifi[1], "RequestScan").empty());
}

// A failure on the second device is returned, and the first device's request is not undone.
TEST_F(DevicesTest, ScanFailingOnSecondDeviceKeepsFirstScan) {
    const Paths wifi = {nm.add_wifi_device("wlan0"), nm.add_wifi_device("wlan1", "wlan1")};
    nm.fail_method(wifi[1], nm_wireless_interface, "RequestScan", "a{sv}",
                   "org.freedesktop.NetworkManager.Device.NotAllowed", "second refused");

    auto scan = nm::request_scan();

    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().display(), "second refused");
    EXPECT_EQ(nm.calls(wifi[0], "RequestScan"), one_empty_options_call);
    EXPECT_EQ(nm.calls(wifi[1], "RequestScan").size(), 1u);
}

// A listing failure is returned with its name and message, and no scan is requested.
TEST_F(DevicesTest, ScanGivesListingErrorUnchangedAndScansNothing) {
    const auto wifi = nm.add_wifi_device("wlan0");
    nm.fail_property(wifi, nm_device_interface, "DeviceType", "org.freedesktop.DBus.Error.AccessDenied",
                     "not yours");
    auto scan = nm::request_scan();
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().name, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(scan.error().display(), "not yours");
    EXPECT_TRUE(nm.calls(wifi, "RequestScan").empty());
}

TEST_F(DevicesTest, SlowReplyFailsAtTheTimeout) {
    // GetDevices answers only after 8 seconds, well past the client's timeout.
    nm.slow_method(nm_manager_path, nm_manager_interface, "GetDevices", "", "ao", 8.0, "ret = []");
    const auto start = std::chrono::steady_clock::now();

    auto devices = nm::get_wifi_devices();

    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().name, "org.freedesktop.DBus.Error.NoReply");
    EXPECT_FALSE(devices.error().display().empty());
    // The call gives up at its own 5000 ms timeout, not when the reply comes.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    // The upper bound shows the client did not wait for the 8-second reply; the lower bound allows
    // for a little timer slack.
    EXPECT_LT(waited, std::chrono::milliseconds(7500));
}

// Without the mock nobody owns NetworkManager's name; the bus answers.
class NoNetworkManagerTest : public ::testing::Test {
protected:
    // This test's own connection, used only to check that the system bus is reachable and to count
    // connected unique names.
    harness::SystemBus bus;
};

// With no owner of NetworkManager's name, the bus replies ServiceUnknown. The display text is the
// bus's message, which names the service, and request_scan gives the same text.
TEST_F(NoNetworkManagerTest, EveryOperationFailsWithTheBusMessage) {
    ASSERT_TRUE(bus.ok()) << bus.error();
    // Connected unique names are counted before the calls; returning to this count afterwards
    // shows that both operations closed their connections.
    const auto before = bus.unique_name_count();

    auto devices = nm::get_wifi_devices();
    auto scan = nm::request_scan();

    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
    // value_or keeps the comparison defined, and failing, if the error has no message.
    EXPECT_EQ(devices.error().display(), devices.error().message.value_or("?"));
    EXPECT_NE(devices.error().display().find("org.freedesktop.NetworkManager"), std::string::npos);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().display(), devices.error().display());
    EXPECT_TRUE(bus.wait_for_unique_name_count(before));
}

}  // namespace
