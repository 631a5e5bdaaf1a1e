#pragma once
// The network list as the API shows it.
//   order_network_list  one entry per SSID, the strongest, SSIDs in descending
//                       byte order (changes the list in place)
//   network_list_json   the compact JSON array of the entries, in their order
#include <string>
#include <vector>

#include "nm/wifi_nett.hpp"

void order_network_list(std::vector<nm::WiFiNett>& nets);

std::string network_list_json(const std::vector<nm::WiFiNett>& nets);
