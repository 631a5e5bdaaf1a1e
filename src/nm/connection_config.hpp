#pragma once
// Connecting the device to a WiFi network, and the connectivity watchdog.
//   connect_wifi       adds a WPA-PSK client profile and activates it on the first
//                      WiFi device, in one AddAndActivateConnection call
//   hotspot_watchdog   the watchdog thread's body (nm/connection_config/watchdog.hpp)
//   first_wifi_device, wlan0_wpa_psk_profile   shared by the connect and the hotspot
#include <string>
#include <string_view>

#include "nm/bus.hpp"
#include "nm/connection_config/connection.hpp"
#include "nm/connection_config/watchdog.hpp"

namespace nm {

Result<void> connect_wifi(std::string_view ssid, std::string_view psk);

// The first WiFi device in NetworkManager's order, or the no-device error.
// The listing runs on a connection of its own, beside the caller's.
Result<std::string> first_wifi_device();

// A WPA-PSK profile for the interface "wlan0", both IP methods set to `method`.
ConnectionSettings wlan0_wpa_psk_profile(std::string_view ssid, std::string_view psk, IpMethod method);

}  // namespace nm
