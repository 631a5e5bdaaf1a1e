#pragma once
// NetworkManager's connection-profile dictionary (D-Bus signature a{sa{sv}}):
// group name -> settings key -> value. A value is a string (s), a list of
// strings (as) or a byte string (ay); its alternative decides the variant's
// signature on the wire. The maps are unordered on purpose: NetworkManager
// does not depend on the order of groups or keys.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace nm {

using ByteString = std::vector<std::uint8_t>;
using StringList = std::vector<std::string>;

using SettingsValue = std::variant<std::string, StringList, ByteString>;
using SettingsGroup = std::unordered_map<std::string, SettingsValue>;
using SettingsDict = std::unordered_map<std::string, SettingsGroup>;

}  // namespace nm
