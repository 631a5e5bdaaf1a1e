// ConnectionSettings, configure_wpa_psk and the settings dictionary.
#include <gtest/gtest.h>

#include <string>

#include "nm/connection_config/connection.hpp"

namespace {

using nm::ByteString;
using nm::SettingsDict;
using nm::SettingsGroup;
using nm::StringList;
using std::string;

// Each dictionary that to_settings_dict gives, as these tests expect it, holds all six groups even
// when a group has no keys; this is that baseline, with every group empty.
SettingsDict empty_groups() {
    return {{"connection", {}}, {"802-11-wireless", {}}, {"802-11-wireless-security", {}},
            {"ipv4", {}},       {"ipv6", {}},            {"proxy", {}}};
}

// The dictionary expected after configure_wpa_psk on a default record. The connection id is the
// SSID as text, the SSID goes under 802-11-wireless as raw bytes, and the security group carries
// open auth, wpa-psk key management and the pass phrase. Tests add or overwrite keys on top of it.
SettingsDict wpa_psk_dict(const string& ssid, const string& psk) {
    SettingsDict dict = empty_groups();
    dict["connection"] = {{"id", ssid}, {"type", string("802-11-wireless")}};
    // The ssid is a ByteString built from the string's bytes, so a non-ASCII name keeps its exact
    // byte sequence instead of becoming a text value.
    dict["802-11-wireless"] = {{"ssid", ByteString(ssid.begin(), ssid.end())},
                               {"security", string("802-11-wireless-security")},
                               {"mode", string("infrastructure")}};
    dict["802-11-wireless-security"] = {
        {"auth-alg", string("open")}, {"key-mgmt", string("wpa-psk")}, {"psk", psk}};
    return dict;
}

// A record with nothing set still yields every group, each empty: fields that were never set are
// left out rather than written with default values.
TEST(ConnectionSettingsTest, DefaultRecordGivesSixEmptyGroups) {
    EXPECT_EQ(nm::to_settings_dict(nm::ConnectionSettings{}), empty_groups());
}

// The cases cover a plain name, an empty SSID and pass phrase (still written as keys, not
// skipped), and a name with multibyte characters. The SSID is streamed into the failure message to
// tell cases apart.
TEST(ConnectionSettingsTest, WpaPskAloneFillsWirelessGroups) {
    const struct {
        string ssid, psk;
    } cases[] = {{"Home", "secret123"}, {"", ""}, {"Caf\xC3\xA9 \xE2\x98\x95", "p\xC3\xA4ss"}};
    for (const auto& c : cases) {
        nm::ConnectionSettings settings;
        nm::configure_wpa_psk(settings, c.ssid, c.psk);
        EXPECT_EQ(nm::to_settings_dict(settings), wpa_psk_dict(c.ssid, c.psk)) << c.ssid;
    }
}

// The same bytes appear twice in different forms: as a byte list under ssid and as a string under
// id.
TEST(ConnectionSettingsTest, NonAsciiSsidIsSentAsItsUtf8Bytes) {
    nm::ConnectionSettings settings;
    nm::configure_wpa_psk(settings, "\xC3\xA9t\xC3\xA9", "x");
    const auto dict = nm::to_settings_dict(settings);
    EXPECT_EQ(dict.at("802-11-wireless").at("ssid"), nm::SettingsValue(ByteString{0xC3, 0xA9, 't', 0xC3, 0xA9}));
    EXPECT_EQ(dict.at("connection").at("id"), nm::SettingsValue(string("\xC3\xA9t\xC3\xA9")));
}

// The hotspot is a copy of the client, so everything configure_wpa_psk set carries over. Only mode
// and the two IP methods change, and the expected dictionary is edited in place to match.
TEST(ConnectionSettingsTest, ClientAndHotspotProfiles) {
    nm::ConnectionSettings client;
    client.connection.interface_name = "wlan0";
    nm::configure_wpa_psk(client, "Net", "pass1234");
    client.ipv4.method = nm::IpMethod::auto_;
    client.ipv6.method = nm::IpMethod::auto_;
    SettingsDict expected = wpa_psk_dict("Net", "pass1234");
    expected["connection"]["interface-name"] = string("wlan0");
    expected["ipv4"] = {{"method", string("auto")}};
    expected["ipv6"] = {{"method", string("auto")}};
    EXPECT_EQ(nm::to_settings_dict(client), expected);

    nm::ConnectionSettings hotspot = client;
    hotspot.wireless.mode = nm::WifiMode::ap;
    hotspot.ipv4.method = nm::IpMethod::shared;
    hotspot.ipv6.method = nm::IpMethod::shared;
    expected["802-11-wireless"]["mode"] = string("ap");
    expected["ipv4"] = {{"method", string("shared")}};
    expected["ipv6"] = {{"method", string("shared")}};
    EXPECT_EQ(nm::to_settings_dict(hotspot), expected);
}

// The second configure_wpa_psk call replaces id, ssid and psk from the first, while
// interface-name, uuid, permissions and the IP fields set beforehand survive. ipv6 gets only
// dns-search and no method key, since its method was never set.
TEST(ConnectionSettingsTest, ConfigureKeepsOtherFieldsAndReplacesItsOwn) {
    nm::ConnectionSettings settings;
    settings.connection.interface_name = "wlan0";
    settings.connection.uuid = "0a1b";
    settings.connection.permissions = StringList{"user:root"};
    settings.ipv4.method = nm::IpMethod::manual;
    settings.ipv6.dns_search = StringList{"lan"};
    nm::configure_wpa_psk(settings, "First", "first-psk");
    nm::configure_wpa_psk(settings, "Second", "second-psk");

    SettingsDict expected = wpa_psk_dict("Second", "second-psk");
    expected["connection"]["interface-name"] = string("wlan0");
    expected["connection"]["uuid"] = string("0a1b");
    expected["connection"]["permissions"] = StringList{"user:root"};
    expected["ipv4"] = {{"method", string("manual")}};
    expected["ipv6"] = {{"dns-search", StringList{"lan"}}};
    EXPECT_EQ(nm::to_settings_dict(settings), expected);
}

// A list that is set but empty is still written, as an empty list, which keeps it apart from an
// unset list. Every other key in those two groups stays absent.
TEST(ConnectionSettingsTest, EmptyListsAreSentAsEmptyArrays) {
    nm::ConnectionSettings settings;
    settings.connection.permissions = StringList{};
    settings.ipv4.dns_search = StringList{};
    const auto dict = nm::to_settings_dict(settings);
    EXPECT_EQ(dict.at("connection"), (SettingsGroup{{"permissions", StringList{}}}));
    EXPECT_EQ(dict.at("ipv4"), (SettingsGroup{{"dns-search", StringList{}}}));
}

// Clearing the flag removes only the security key from the wireless group. The security group
// keeps its three keys (auth-alg, key-mgmt and psk), so the flag does not gate that group.
TEST(ConnectionSettingsTest, SecurityKeyOnlyWithTheFlag) {
    nm::ConnectionSettings settings;
    nm::configure_wpa_psk(settings, "Net", "pass1234");
    settings.wireless.security = false;
    const auto dict = nm::to_settings_dict(settings);
    EXPECT_FALSE(dict.at("802-11-wireless").contains("security"));
    EXPECT_EQ(dict.at("802-11-wireless-security").size(), 3u);
}

// IpMethod::auto_ carries a trailing underscore, but its text is plain "auto". "shared" is the
// text of both AuthAlg::shared and IpMethod::shared.
TEST(ConnectionSettingsTest, EveryEnumerationValueHasItsText) {
    EXPECT_EQ(nm::to_text(nm::WifiMode::adhoc), "adhoc");
    EXPECT_EQ(nm::to_text(nm::WifiMode::infrastructure), "infrastructure");
    EXPECT_EQ(nm::to_text(nm::WifiMode::ap), "ap");
    EXPECT_EQ(nm::to_text(nm::KeyMgmt::none), "none");
    EXPECT_EQ(nm::to_text(nm::KeyMgmt::wpa_psk), "wpa-psk");
    EXPECT_EQ(nm::to_text(nm::KeyMgmt::wpa_eap), "wpa-eap");
    EXPECT_EQ(nm::to_text(nm::AuthAlg::open), "open");
    EXPECT_EQ(nm::to_text(nm::AuthAlg::shared), "shared");
    EXPECT_EQ(nm::to_text(nm::IpMethod::auto_), "auto");
    EXPECT_EQ(nm::to_text(nm::IpMethod::manual), "manual");
    EXPECT_EQ(nm::to_text(nm::IpMethod::shared), "shared");
}

// Conversion reads the record without altering it: two calls give equal dictionaries, and id and
// psk keep their values.
TEST(ConnectionSettingsTest, ConversionLeavesRecordUnchangedAndRepeats) {
    nm::ConnectionSettings settings;
    nm::configure_wpa_psk(settings, "Net", "pass1234");
    const auto first = nm::to_settings_dict(settings);
    const auto second = nm::to_settings_dict(settings);
    EXPECT_EQ(first, second);
    EXPECT_EQ(settings.connection.id, "Net");
    EXPECT_EQ(settings.wireless_security.psk, "pass1234");
}

}  // namespace
