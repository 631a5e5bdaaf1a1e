/*
 * Builds the WPA-PSK profile shared by client and hotspot and joins a network with one
 * AddAndActivateConnection call. connect_wifi opens its own system-bus connection,
 * first_wifi_device lists devices over a separate one, and the profile is sent as a settings
 * dictionary together with the device path and the no-object path.
 */
#include "nm/connection_config.hpp"

#include "nm/devices.hpp"

namespace nm {

Result<std::string> first_wifi_device() {
    auto devices = get_wifi_devices();
    if (!devices) return std::unexpected(std::move(devices.error()));
    // An empty list is success for get_wifi_devices, so the no-device failure is made here.
    if (devices->empty()) return std::unexpected(no_wifi_device_error());
    return std::move(devices->front());
}

ConnectionSettings wlan0_wpa_psk_profile(std::string_view ssid, std::string_view psk, IpMethod method) {
    ConnectionSettings settings;
    settings.connection.interface_name = "wlan0";
    configure_wpa_psk(settings, ssid, psk);
    settings.ipv4.method = method;
    settings.ipv6.method = method;
    return settings;
}

Result<void> connect_wifi(std::string_view ssid, std::string_view psk) {
    const Names& n = names();
    auto connection = open_system_bus();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto device = first_wifi_device();
    if (!device) return std::unexpected(std::move(device.error()));

    // Both address families use auto here; the hotspot builds the same profile with shared
    // instead.
    const SettingsDict settings = to_settings_dict(wlan0_wpa_psk_profile(ssid, psk, IpMethod::auto_));
    auto reply = call_method(*connection, n.manager_path, n.manager_interface, n.add_and_activate_connection,
                             {settings, ObjectPath{*device}, ObjectPath{n.no_object_path}});
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The new profile's path is of no further use, but the reply must start with one.
    if (auto profile = read_object_path(*reply); !profile) return std::unexpected(std::move(profile.error()));
    return {};
}

}  // namespace nm
