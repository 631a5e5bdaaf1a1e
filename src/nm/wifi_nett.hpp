#pragma once
// One WiFi network as clients see it, and the listing of every access point
// that NetworkManager's WiFi devices report.
//   WiFiNett            ssid + strength; ordered by the ssid's bytes, then strength
//   append_json         its compact JSON object, appended to a buffer
//   list_wifi_networks  one entry per access point with a usable SSID, in
//                       NetworkManager's order (not sorted, not reduced)
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "nm/bus.hpp"

namespace nm {

struct WiFiNett {
    std::string ssid;
    std::uint8_t strength = 0;

    // std::string compares through char_traits<char>, which compares bytes as
    // unsigned values with a shorter prefix first; strength breaks ties only.
    friend auto operator<=>(const WiFiNett&, const WiFiNett&) = default;
    friend bool operator==(const WiFiNett&, const WiFiNett&) = default;
};

void append_json(std::string& out, const WiFiNett& net);

Result<std::vector<WiFiNett>> list_wifi_networks();

}  // namespace nm
