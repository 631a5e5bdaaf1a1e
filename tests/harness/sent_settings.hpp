#pragma once
// The connection-profile dictionaries (a{sa{sv}}) that the NetworkManager mock
// received, with the D-Bus type of every value, for checking what was sent.
//   sent_settings(bus, path, member)   one entry per logged call of `member` on `path`:
//                                      group -> key -> "<signature> <value>", e.g.
//                                      {"802-11-wireless": {"ssid": "ay [104, 105]"}}
#include <map>
#include <string>
#include <vector>

#include "system_bus.hpp"

namespace harness {

using SentSettings = std::map<std::string, std::map<std::string, std::string>>;

// The dictionary is taken from the call's first argument.
std::vector<SentSettings> sent_settings(SystemBus& bus, const std::string& path, const std::string& member);

}  // namespace harness
