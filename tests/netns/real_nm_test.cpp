// The bus layer against the real NetworkManager in a network namespace of the
// test's own: it has no WiFi device there, and it validates profiles for real.
#include <gtest/gtest.h>

#include <string>

#include "nm/bus.hpp"
#include "nm/connection_config.hpp"
#include "nm/connection_config/connection.hpp"
#include "nm/connection_config/watchdog.hpp"
#include "nm/devices.hpp"
#include "real_nm.hpp"

namespace {

// The profiles exactly as the connect and the hotspot build them.
nm::SettingsDict client_profile(const std::string& ssid, const std::string& psk) {
    return nm::to_settings_dict(nm::wlan0_wpa_psk_profile(ssid, psk, nm::IpMethod::auto_));
}

nm::SettingsDict hotspot_profile(const std::string& ssid, const std::string& psk) {
    return nm::to_settings_dict(nm::hotspot_profile(ssid, psk));
}

nm::Result<std::string> add_unsaved(const nm::SettingsDict& settings) {
    const nm::Names& n = nm::names();
    auto connection = nm::open_system_bus();
    if (!connection) return std::unexpected(connection.error());
    auto reply = nm::call_method(*connection, n.settings_path, n.settings_interface, n.add_connection_unsaved,
                                 {settings});
    if (!reply) return std::unexpected(reply.error());
    return nm::read_object_path(*reply);
}

class RealNetworkManagerTest : public ::testing::Test {
protected:
    harness::RealNetworkManager real;
};

TEST_F(RealNetworkManagerTest, OnlyLoopbackMeansNoWifiDeviceAndNothingToScan) {
    HARNESS_REQUIRE_REAL_NM(real);
    const auto before = harness::unique_name_count(real.client());

    auto devices = nm::get_wifi_devices();
    ASSERT_TRUE(devices) << devices.error().display();
    EXPECT_TRUE(devices->empty());
    auto scan = nm::request_scan();
    EXPECT_TRUE(scan) << scan.error().display();

    EXPECT_TRUE(harness::wait_until([&] { return harness::unique_name_count(real.client()) == before; },
                                    std::chrono::seconds(3)));
}

TEST_F(RealNetworkManagerTest, ClientAndHotspotProfilesAreAccepted) {
    HARNESS_REQUIRE_REAL_NM(real);
    for (const auto& [what, profile] : {std::pair{"client", client_profile("Office Net", "correct horse")},
                                        std::pair{"hotspot", hotspot_profile("HotSpot", "12345678")}}) {
        auto path = add_unsaved(profile);
        ASSERT_TRUE(path) << what << ": " << path.error().display();
        EXPECT_TRUE(path->starts_with("/org/freedesktop/NetworkManager/Settings/")) << *path;
    }
}

TEST_F(RealNetworkManagerTest, ShortHotspotPassPhraseIsRefusedWithNetworkManagersMessage) {
    HARNESS_REQUIRE_REAL_NM(real);
    auto path = add_unsaved(hotspot_profile("HotSpot", "12345"));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().name, "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty");
    EXPECT_EQ(path.error().display(), "802-11-wireless-security.psk: property is invalid");
}

}  // namespace
