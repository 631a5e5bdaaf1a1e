#pragma once
// A NetworkManager connection profile as plain optional fields, and its
// settings dictionary.
//   ConnectionSettings   every field absent by default; `security` adds the
//                        wireless "security" key when true
//   configure_wpa_psk    fills in a WPA-PSK infrastructure profile for an SSID and pass phrase
//   to_settings_dict     the a{sa{sv}} dictionary: always the groups "connection",
//                        "802-11-wireless", "802-11-wireless-security", "ipv4", "ipv6", "proxy"
#include <optional>
#include <string>
#include <string_view>

#include "nm/settings_dict.hpp"

namespace nm {

enum class WifiMode { adhoc, infrastructure, ap };
enum class KeyMgmt { none, wpa_psk, wpa_eap };
enum class AuthAlg { open, shared };
enum class IpMethod { auto_, manual, shared };

std::string_view to_text(WifiMode mode);
std::string_view to_text(KeyMgmt key_mgmt);
std::string_view to_text(AuthAlg auth_alg);
std::string_view to_text(IpMethod method);

struct ConnectionGroup {  // "connection"
    std::optional<std::string> id;
    std::optional<std::string> interface_name;
    std::optional<StringList> permissions;
    std::optional<std::string> type;
    std::optional<std::string> uuid;
};

struct WirelessGroup {  // "802-11-wireless"
    std::optional<ByteString> ssid;
    std::optional<WifiMode> mode;
    bool security = false;
};

struct WirelessSecurityGroup {  // "802-11-wireless-security"
    std::optional<AuthAlg> auth_alg;
    std::optional<KeyMgmt> key_mgmt;
    std::optional<std::string> psk;
};

// "address-data" and "route-data" are left out: nothing sets them, and the
// string lists they would hold do not fit NetworkManager's aa{sv} for them.
struct IpGroup {  // "ipv4", "ipv6"
    std::optional<StringList> dns_search;
    std::optional<IpMethod> method;
};

struct ConnectionSettings {
    ConnectionGroup connection;
    WirelessGroup wireless;
    WirelessSecurityGroup wireless_security;
    IpGroup ipv4;
    IpGroup ipv6;
};

void configure_wpa_psk(ConnectionSettings& settings, std::string_view ssid, std::string_view psk);

SettingsDict to_settings_dict(const ConnectionSettings& settings);

}  // namespace nm
