// The bus layer against the real NetworkManager in a network namespace of the
// test's own: it has no WiFi device there, and it validates profiles for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

nm::Result<nm::AddedProfile> add_unsaved(const nm::SettingsDict& settings) {
    auto connection = nm::open_system_bus();
    if (!connection) return std::unexpected(connection.error());
    return nm::add_profile_unsaved(*connection, settings);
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
        EXPECT_TRUE(path->path.starts_with("/org/freedesktop/NetworkManager/Settings/")) << path->path;
    }
}

TEST_F(RealNetworkManagerTest, ShortHotspotPassPhraseIsRefusedWithNetworkManagersMessage) {
    HARNESS_REQUIRE_REAL_NM(real);
    auto path = add_unsaved(hotspot_profile("HotSpot", "12345"));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().name, "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty");
    EXPECT_EQ(path.error().display(), "802-11-wireless-security.psk: property is invalid");
}

// NetworkManager refuses the hotspot's activation here, as there is no WiFi
// device; the profile it added must not stay behind in NetworkManager.
TEST_F(RealNetworkManagerTest, AHotspotProfileThatFailsToActivateIsDeleted) {
    HARNESS_REQUIRE_REAL_NM(real);
    const nm::Names& n = nm::names();
    auto listed = [&n]() -> nm::Result<std::vector<std::string>> {
        auto connection = nm::open_system_bus();
        if (!connection) return std::unexpected(connection.error());
        auto reply = nm::call_method(*connection, n.settings_path, n.settings_interface, "ListConnections");
        if (!reply) return std::unexpected(reply.error());
        return nm::read_object_path_array(*reply);
    };
    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection) << connection.error().display();
    auto devices_reply = nm::call_method(*connection, n.manager_path, n.manager_interface, n.get_devices);
    ASSERT_TRUE(devices_reply) << devices_reply.error().display();
    auto devices = nm::read_object_path_array(*devices_reply);
    ASSERT_TRUE(devices && !devices->empty());  // loopback

    auto profile = add_unsaved(hotspot_profile("HotSpot", "12345678"));
    ASSERT_TRUE(profile) << profile.error().display();
    auto before = listed();
    ASSERT_TRUE(before) << before.error().display();
    EXPECT_NE(std::ranges::find(*before, profile->path), before->end());

    auto activated = nm::activate_hotspot_profile(*connection, *profile, devices->front());
    ASSERT_FALSE(activated);
    EXPECT_FALSE(activated.error().display().empty());
    auto after = listed();
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(std::ranges::find(*after, profile->path), after->end()) << profile->path;
}

}  // namespace
