#include "network_list.hpp"

#include <algorithm>

void order_network_list(std::vector<nm::WiFiNett>& nets) {
    // Descending order puts the strongest entry of each SSID first, so keeping
    // the first of each run of equal SSIDs keeps the strongest.
    std::sort(nets.begin(), nets.end());
    std::reverse(nets.begin(), nets.end());
    const auto last = std::unique(nets.begin(), nets.end(),
                                  [](const nm::WiFiNett& kept, const nm::WiFiNett& next) {
                                      return kept.ssid == next.ssid;
                                  });
    nets.erase(last, nets.end());
}

std::string network_list_json(const std::vector<nm::WiFiNett>& nets) {
    std::string out = "[";
    for (const auto& net : nets) {
        if (out.size() > 1) out += ',';
        nm::append_json(out, net);
    }
    out += ']';
    return out;
}
