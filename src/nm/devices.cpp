/*
 * Finds NetworkManager's WiFi devices and asks them to rescan. get_wifi_devices fetches every
 * device path with GetDevices, then reads each device's DeviceType on the same connection and
 * keeps those equal to wifi_device_type. request_scan takes that list and sends RequestScan with
 * empty options to each device.
 */
#include "nm/devices.hpp"

#include <utility>

namespace nm {
namespace {
constexpr std::uint32_t wifi_device_type = 2;
}

Result<std::vector<std::string>> get_wifi_devices() {
    const Names& n = names();
    auto connection = open_system_bus();
    if (!connection) return std::unexpected(std::move(connection.error()));

    auto reply = call_method(*connection, n.manager_path, n.manager_interface, n.get_devices);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto devices = read_object_path_array(*reply);
    if (!devices) return std::unexpected(std::move(devices.error()));

    std::vector<std::string> wifi;
    for (const std::string& device : *devices) {
        auto type = get_property<std::uint32_t>(*connection, device, n.device_interface, n.device_type);
        // One unreadable type fails the whole listing instead of skipping that device.
        if (!type) return std::unexpected(std::move(type.error()));
        if (*type == wifi_device_type) wifi.push_back(device);
    }
    return wifi;
}

Result<void> request_scan() {
    const Names& n = names();
    auto devices = get_wifi_devices();
    if (!devices) return std::unexpected(std::move(devices.error()));

    // One connection per device, each closed before the next is opened.
    for (const std::string& device : *devices) {
        auto connection = open_system_bus();
        if (!connection) return std::unexpected(std::move(connection.error()));
        // The reply's contents are ignored; only a failed call stops the loop, which leaves later
        // devices unscanned.
        auto reply = call_method(*connection, device, n.wireless_interface, n.request_scan, {EmptyOptions{}});
        if (!reply) return std::unexpected(std::move(reply.error()));
    }
    return {};
}

OperationError no_wifi_device_error() {
    return OperationError::failure("no WiFi device found");
}

}  // namespace nm
