#pragma once
// The service's own settings: the record, its TOML file, and the process-wide
// settings cell.
//   read_config_file(path)  the file's whole text; fails with the system's
//                           error text, or when the text is not UTF-8
//   parse_config(text)      the six settings, or the first error (line,
//                           column and problem); nothing of a faulty file is kept
//   describe_config(c)      the diagnostic form; shows only whether the hotspot
//                           pass phrase is present, never its text
//   set_config(c)           fills the cell, once, before other threads start;
//                           a second call ends the process
//   config_cell()           the stored record, or null while the cell is empty
//   setting_*()             one setting: the stored field, else its default
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct Config {
    std::optional<std::uint16_t> port;
    std::optional<std::string> listenaddress;
    std::optional<std::string> hotspot_ssid;
    std::optional<std::string> hotspot_psk;
    std::optional<std::filesystem::path> token_file;
    std::optional<std::filesystem::path> webui_path;
    bool operator==(const Config&) const = default;
};

std::expected<std::string, std::string> read_config_file(const std::filesystem::path& path);

std::expected<Config, std::string> parse_config(std::string_view toml_text);

std::string describe_config(const Config& config);

void set_config(Config config);
const Config* config_cell();

std::uint16_t setting_port();                  // 8000
std::string setting_listenaddress();           // "127.0.0.1"
std::string setting_hotspot_ssid();            // "HotSpot"
std::string setting_hotspot_psk();             // the build's default pass phrase
std::filesystem::path setting_token_file();    // "/tmp/token"
std::filesystem::path setting_webui_path();    // "/usr/share/webui/"
