#pragma once
// The server's layered configuration and its validated form.
//
//   auto layered = LayeredConfig::from_sources();       // defaults, file, env
//   layered.merge("port", std::int64_t{8000}, "start-up settings");
//   auto cfg = layered.extract();                      // ServerConfig or every problem
//   if (!cfg) report_config_errors(cfg.error());
//
// Sources, each overriding the one before: built-in defaults; the TOML file
// `quillon-web.toml` in the working directory (or the path in
// QUILLON_WEB_CONFIG), whose `[default]` table is overridden by the table
// of the selected profile (QUILLON_WEB_PROFILE, default "release") and both
// by `[global]`; environment variables QUILLON_WEB_<KEY>; merged values.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/log.hpp"

namespace web {

struct ShutdownConfig {
    bool ctrlc = true;
    std::vector<int> signals;  // signal numbers, e.g. SIGTERM
    std::uint32_t grace = 2;
    std::uint32_t mercy = 3;
    bool force = true;
};

// "term" -> SIGTERM for the accepted names; "SIGTERM" for a number.
std::optional<int> signal_from_name(std::string_view name);
std::string signal_display_name(int signal);

struct ServerConfig {
    std::string profile = "release";
    std::string address = "127.0.0.1";
    std::uint16_t port = 8000;
    std::uint32_t workers = 1;  // extract() gives the CPU-based default
    std::uint32_t max_blocking = 512;
    std::optional<std::string> ident = "quillon";  // the Server header; none when absent
    std::uint32_t keep_alive = 5;                  // seconds; 0 switches keep-alive off
    LogLevel log_level = LogLevel::critical;
    bool cli_colors = true;
    std::map<std::string, std::uint64_t> limits;   // bytes, by name
    ShutdownConfig shutdown;

    // The limit of that name, compared ignoring ASCII case.
    std::optional<std::uint64_t> limit(std::string_view name) const;
};

// One configuration value as read from a source, with where it came from.
struct ConfigValue {
    struct Unsupported {
        std::string type;  // e.g. "date-time"
    };
    using Array = std::vector<ConfigValue>;
    using Table = std::map<std::string, ConfigValue>;
    std::variant<bool, std::int64_t, double, std::string, Array, Table, Unsupported> data;
    std::string source;  // "<file>:<line>", "environment variable ...", a merge's description
};

struct ConfigProblem {
    std::string line;                   // e.g. "invalid type: found string \"x\", expected u32"
    std::optional<std::string> key;     // e.g. "shutdown.grace"
    std::optional<std::string> source;  // e.g. "quillon-web.toml:4"
};
using ConfigErrors = std::vector<ConfigProblem>;

using Environment = std::map<std::string, std::string>;

class LayeredConfig {
public:
    // From the process's environment and working directory.
    static LayeredConfig from_sources();
    // From the given environment (tests inject one); the file is read from
    // the path it names, or `quillon-web.toml` in the working directory.
    static LayeredConfig from_sources(const Environment& env);
    // From a file's text already read (`file_label` names it in problems).
    static LayeredConfig from_toml(std::string_view text, std::string_view file_label,
                                   const Environment& env);

    // Sets `key` (dotted for nested keys, e.g. "shutdown.grace") above every
    // source. Never fails; extract() judges the value.
    void merge(std::string_view key, ConfigValue value, std::string source);
    void merge(std::string_view key, std::string value, std::string source);
    void merge(std::string_view key, std::int64_t value, std::string source);

    // Validates every key and gives every problem found.
    std::expected<ServerConfig, ConfigErrors> extract() const;

    const std::string& profile() const { return profile_; }
    // The value of a top-level key as the sources give it; null when absent.
    const ConfigValue* find(std::string_view key) const;

private:
    std::string profile_ = "release";
    ConfigValue::Table values_;
    ConfigErrors read_problems_;  // a file that could not be read or parsed
};

// The configuration report, through the log: the level is set to show
// informational records first, then an error record and, per problem, the
// indented problem line with "for key ..." and "in ..." where known.
void report_config_errors(const ConfigErrors& errors);

}  // namespace web
