/*
 * Lists the networks every WiFi device sees and writes each one as a JSON object.
 * list_wifi_networks walks the list from get_wifi_devices. For each device, append_device_networks
 * opens a bus connection, fetches the access points with GetAllAccessPoints, and reads each
 * point's Ssid and Strength into the shared output vector. Any failure ends the listing, and the
 * networks gathered so far are dropped.
 */
#include "nm/wifi_nett.hpp"

#include "util/utf8.hpp"

#include <charconv>

#include "nm/devices.hpp"

namespace nm {

void append_json(std::string& out, const WiFiNett& net) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "{\"ssid\":\"";
    for (const char ch : net.ssid) {
        // Compared as unsigned so that bytes at 0x80 and above, such as UTF-8 continuation bytes,
        // reach the default branch and are copied unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0f];
            } else {
                out += ch;
            }
        }
    }
    out += "\",\"strength\":";
    char digits[3];
    // The strength is widened to unsigned so that to_chars writes digits rather than a character;
    // 255 fills all three places.
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, unsigned{net.strength});
    (void)ec;  // three digits always fit a byte's value
    out.append(digits, end);
    out += '}';
}

namespace {

// The access points one WiFi device sees, on a connection of the device's own.
Result<void> append_device_networks(const std::string& device, std::vector<WiFiNett>& out) {
    const Names& n = names();
    auto connection = open_system_bus();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto access_points = [&]() -> Result<std::vector<std::string>> {
        auto reply = call_method(*connection, device, n.wireless_interface, n.get_all_access_points);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return read_object_path_array(*reply);
    }();
    if (!access_points) return std::unexpected(std::move(access_points.error()));

    for (const auto& ap : *access_points) {
        auto bytes = get_property<ByteString>(*connection, ap, n.access_point_interface, n.ssid);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        std::string ssid(bytes->begin(), bytes->end());
        // An SSID that is not valid UTF-8 is emptied, so it is dropped below like a hidden
        // network's.
        if (!util::is_valid_utf8(ssid)) ssid.clear();
        // Read before the SSID test: a hidden network whose strength cannot be
        // read fails the listing like any other access point.
        auto strength = get_property<std::uint8_t>(*connection, ap, n.access_point_interface, n.strength);
        if (!strength) return std::unexpected(std::move(strength.error()));
        if (!ssid.empty()) out.push_back({std::move(ssid), *strength});
    }
    return {};
}

}  // namespace

Result<std::vector<WiFiNett>> list_wifi_networks() {
    auto devices = get_wifi_devices();
    if (!devices) return std::unexpected(std::move(devices.error()));
    std::vector<WiFiNett> networks;
    for (const auto& device : *devices) {
        if (auto done = append_device_networks(device, networks); !done)
            return std::unexpected(std::move(done.error()));
    }
    return networks;
}

}  // namespace nm
