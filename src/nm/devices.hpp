#pragma once
// NetworkManager's WiFi devices.
//   get_wifi_devices       object paths of the devices whose DeviceType is 2,
//                          in NetworkManager's order; the complete list or an error
//   request_scan           RequestScan on every WiFi device in turn, first failure ends it;
//                          no WiFi device is success
//   no_wifi_device_error   the failure of an operation that needs a WiFi device and finds none
#include <string>
#include <vector>

#include "nm/bus.hpp"

namespace nm {

Result<std::vector<std::string>> get_wifi_devices();

Result<void> request_scan();

OperationError no_wifi_device_error();

}  // namespace nm
