/*
 * Turns the typed profile into NetworkManager's a{sa{sv}} dictionary. The to_text overloads give
 * each enum its wire text, configure_wpa_psk fills the fields a WPA-PSK client needs, and
 * to_settings_dict copies each set optional into its group through put, skipping absent ones.
 */
#include "nm/connection_config/connection.hpp"

#include <utility>

namespace nm {

std::string_view to_text(WifiMode mode) {
    switch (mode) {
        case WifiMode::adhoc: return "adhoc";
        case WifiMode::infrastructure: return "infrastructure";
        case WifiMode::ap: return "ap";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; put
    // would then store an empty string.
    return {};
}

std::string_view to_text(KeyMgmt key_mgmt) {
    switch (key_mgmt) {
        case KeyMgmt::none: return "none";
        case KeyMgmt::wpa_psk: return "wpa-psk";
        case KeyMgmt::wpa_eap: return "wpa-eap";
    }
    return {};
}

std::string_view to_text(AuthAlg auth_alg) {
    switch (auth_alg) {
        case AuthAlg::open: return "open";
        case AuthAlg::shared: return "shared";
    }
    return {};
}

std::string_view to_text(IpMethod method) {
    switch (method) {
        case IpMethod::auto_: return "auto";
        case IpMethod::manual: return "manual";
        case IpMethod::shared: return "shared";
    }
    return {};
}

void configure_wpa_psk(ConnectionSettings& settings, std::string_view ssid, std::string_view psk) {
    settings.connection.id = std::string(ssid);
    // The SSID goes out as bytes (ay), while the id keeps it as text.
    settings.wireless.ssid = ByteString(ssid.begin(), ssid.end());
    settings.wireless.mode = WifiMode::infrastructure;
    settings.wireless.security = true;
    settings.wireless_security.psk = std::string(psk);
    settings.wireless_security.key_mgmt = KeyMgmt::wpa_psk;
    settings.wireless_security.auth_alg = AuthAlg::open;
    settings.connection.type = "802-11-wireless";
}

namespace {

template <class T>
void put(SettingsGroup& group, const char* key, const std::optional<T>& field) {
    if (!field) return;
    // Enums go out as their text (s); any other type becomes the variant alternative it matches,
    // so a ByteString is sent as ay and a StringList as as.
    if constexpr (std::is_enum_v<T>) group.emplace(key, std::string(to_text(*field)));
    else group.emplace(key, *field);
}

SettingsGroup ip_group(const IpGroup& ip) {
    SettingsGroup group;
    put(group, "dns-search", ip.dns_search);
    put(group, "method", ip.method);
    return group;
}

}  // namespace

SettingsDict to_settings_dict(const ConnectionSettings& settings) {
    SettingsDict dict;

    // operator[] creates the group, so it exists even when none of its fields is set.
    SettingsGroup& connection = dict["connection"];
    put(connection, "id", settings.connection.id);
    put(connection, "interface-name", settings.connection.interface_name);
    put(connection, "permissions", settings.connection.permissions);
    put(connection, "type", settings.connection.type);
    put(connection, "uuid", settings.connection.uuid);

    SettingsGroup& wireless = dict["802-11-wireless"];
    put(wireless, "ssid", settings.wireless.ssid);
    // security is a plain bool; when true, the key names the security group below by its group
    // name.
    if (settings.wireless.security) wireless.emplace("security", std::string("802-11-wireless-security"));
    put(wireless, "mode", settings.wireless.mode);

    SettingsGroup& security = dict["802-11-wireless-security"];
    put(security, "auth-alg", settings.wireless_security.auth_alg);
    put(security, "key-mgmt", settings.wireless_security.key_mgmt);
    put(security, "psk", settings.wireless_security.psk);

    // emplace inserts here because these keys are not yet in the dict.
    dict.emplace("ipv4", ip_group(settings.ipv4));
    dict.emplace("ipv6", ip_group(settings.ipv6));
    dict.emplace("proxy", SettingsGroup{});
    return dict;
}

}  // namespace nm
