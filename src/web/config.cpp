/*
 * Builds the web server's settings in layers and checks them. A TOML file, named by
 * QUILLON_WEB_CONFIG or else quillon-web.toml, holds one table per profile; from_toml merges the
 * default, selected and global tables in that order, then overlays QUILLON_WEB_ variables, and
 * merge() adds values given in code. Each value carries a source text, file and line or the
 * variable's name, for problem lines. extract() walks the merged keys through Extractor,
 * collecting a problem per bad value instead of stopping, and returns a ServerConfig or the whole
 * list for report_config_errors to log.
 */
#include "web/config.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "util/ascii.hpp"
#include "util/toml.hpp"
#include "web/asio.hpp"
#include "web/byte_unit.hpp"
#include "web/cpu_count.hpp"

// The process environment, walked by from_sources() to collect the prefixed variables.
extern char** environ;

namespace web {
namespace {

// Only variables with this prefix are read; the CONFIG and PROFILE ones choose the file and
// profile and are never merged as settings.
constexpr std::string_view env_prefix = "QUILLON_WEB_";
constexpr std::string_view env_config = "QUILLON_WEB_CONFIG";
constexpr std::string_view env_profile = "QUILLON_WEB_PROFILE";
constexpr std::string_view default_file = "quillon-web.toml";

// Names as shutdown.signals accepts them, lowercase without "SIG"; signal_display_name turns
// "term" into "SIGTERM".
constexpr std::pair<std::string_view, int> signal_names[] = {
    {"alrm", SIGALRM}, {"chld", SIGCHLD}, {"hup", SIGHUP},   {"int", SIGINT},   {"io", SIGIO},
    {"pipe", SIGPIPE}, {"quit", SIGQUIT}, {"term", SIGTERM}, {"usr1", SIGUSR1}, {"usr2", SIGUSR2},
};

// Matched exactly, so "Debug" is an unknown variant.
constexpr std::pair<std::string_view, LogLevel> log_levels[] = {
    {"off", LogLevel::off},
    {"debug", LogLevel::debug},
    {"normal", LogLevel::normal},
    {"critical", LogLevel::critical},
};

// Used only in the unknown-field message; it has to list the same keys that Extractor::shutdown
// recognises.
constexpr std::string_view shutdown_keys[] = {"ctrlc", "signals", "grace", "mercy", "force"};

// ---- reading sources ------------------------------------------------------

ConfigValue from_node(const toml::node& node, const std::string& label) {
    ConfigValue v;
    // A file value reads as "quillon-web.toml:12"; environment values get an empty label here and
    // are relabelled by set_source.
    v.source = label + ":" + std::to_string(node.source().begin.line);
    switch (node.type()) {
        case toml::node_type::table: {
            ConfigValue::Table t;
            for (auto&& [key, child] : *node.as_table()) t.emplace(std::string(key.str()), from_node(child, label));
            v.data = std::move(t);
            break;
        }
        case toml::node_type::array: {
            ConfigValue::Array a;
            for (const toml::node& child : *node.as_array()) a.push_back(from_node(child, label));
            v.data = std::move(a);
            break;
        }
        case toml::node_type::string: v.data = std::string(node.as_string()->get()); break;
        case toml::node_type::integer: v.data = node.as_integer()->get(); break;
        case toml::node_type::floating_point: v.data = node.as_floating_point()->get(); break;
        case toml::node_type::boolean: v.data = node.as_boolean()->get(); break;
        // Dates, times and date-times become Unsupported, so extraction reports "unsupported type"
        // naming the type instead of a plain type mismatch.
        case toml::node_type::date: v.data = ConfigValue::Unsupported{"date"}; break;
        case toml::node_type::time: v.data = ConfigValue::Unsupported{"time"}; break;
        default: v.data = ConfigValue::Unsupported{"date-time"}; break;
    }
    return v;
}

// Applied to a whole subtree, so an inline table from a variable names that variable on every
// nested value.
void set_source(ConfigValue& v, const std::string& source) {
    v.source = source;
    if (auto* t = std::get_if<ConfigValue::Table>(&v.data))
        for (auto& [_, child] : *t) set_source(child, source);
    if (auto* a = std::get_if<ConfigValue::Array>(&v.data))
        for (auto& child : *a) set_source(child, source);
}

// An environment value is a TOML value when it reads as exactly one, else
// the text itself.
ConfigValue from_env_value(const std::string& text, const std::string& source) {
    // QUILLON_WEB_PORT=8080 becomes the integer 8080, while "off" is not a TOML value and stays
    // the string "off". The one-key test keeps text that sneaks in extra keys through a newline as
    // plain text.
    ConfigValue v{.data = text, .source = source};
    toml::parse_result parsed = toml::parse("v = " + text);
    if (parsed && parsed.table().size() == 1 && parsed.table().contains("v")) {
        v = from_node(*parsed.table().get("v"), "");
        set_source(v, source);
    }
    return v;
}

// Tables merge key by key; anything else replaces what was there.
void merge_into(ConfigValue::Table& into, const std::string& key, ConfigValue value) {
    // Merging {json = 2} over limits {form = 1} keeps both; an integer over a table drops the
    // table entirely.
    auto it = into.find(key);
    if (it != into.end()) {
        auto* old_table = std::get_if<ConfigValue::Table>(&it->second.data);
        auto* new_table = std::get_if<ConfigValue::Table>(&value.data);
        if (old_table && new_table) {
            for (auto& [k, child] : *new_table) merge_into(*old_table, k, std::move(child));
            return;
        }
        it->second = std::move(value);
        return;
    }
    into.emplace(key, std::move(value));
}

void merge_table(ConfigValue::Table& into, const ConfigValue::Table& from) {
    for (const auto& [k, v] : from) merge_into(into, k, v);
}

// ---- describing values for problem lines -------------------------------

std::string quote_text(std::string_view s) {
    // Quotes and backslashes are escaped, and each byte goes through log::printable on its own.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += log::printable({&c, 1});
    }
    return out + "\"";
}

std::string format_double(double d) {
    std::ostringstream s;
    s << d;
    return s.str();
}

// Produces the "found ..." part of problem lines, such as "integer `5`" or "string \"x\"".
std::string describe(const ConfigValue& v) {
    struct {
        std::string operator()(bool b) const { return std::string("boolean `") + (b ? "true" : "false") + "`"; }
        std::string operator()(std::int64_t i) const { return "integer `" + std::to_string(i) + "`"; }
        std::string operator()(double d) const { return "floating point `" + format_double(d) + "`"; }
        std::string operator()(const std::string& s) const { return "string " + quote_text(s); }
        std::string operator()(const ConfigValue::Array&) const { return "sequence"; }
        std::string operator()(const ConfigValue::Table&) const { return "map"; }
        std::string operator()(const ConfigValue::Unsupported& u) const { return u.type; }
    } visitor;
    return std::visit(visitor, v.data);
}

// Joins names as "`off`, `debug`", for the expected lists of unknown-variant messages.
std::string graved_list(auto const& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += "`";
        out += std::string_view(n);
        out += "`";
    }
    return out;
}

// What a key takes: the phrase of "expected ..." and the short type name of
// "must be `...`".
struct Expect {
    std::string_view phrase;
    std::string_view type;
};
constexpr Expect expect_u16{"u16", "u16"};
constexpr Expect expect_u32{"u32", "u32"};
constexpr Expect expect_bool{"a boolean", "bool"};
constexpr Expect expect_string{"a string", "string"};
constexpr Expect expect_map{"a map", "map"};
constexpr Expect expect_seq{"a sequence", "sequence"};
// Both integers and unit strings are accepted for limits, so the phrase names both forms.
constexpr Expect expect_bytes{"a byte count or a string with a unit such as \"64 KiB\"", "byte unit"};
constexpr Expect expect_ident{"a string or `false`", "string"};

// Collects problems while copying valid values into ServerConfig fields; a bad value leaves its
// field unchanged, and extract discards the result when any problem was recorded.
class Extractor {
public:
    ConfigErrors problems;

    // The source is left out of the problem when the value has none.
    void problem(std::string line, const std::string& key, const ConfigValue& v) {
        problems.push_back({std::move(line), key,
                            v.source.empty() ? std::nullopt : std::optional<std::string>(v.source)});
    }

    void wrong_type(const std::string& key, const ConfigValue& v, Expect e) {
        if (auto* u = std::get_if<ConfigValue::Unsupported>(&v.data)) {
            problem("unsupported type `" + u->type + "` for key: must be `" + std::string(e.type) + "`", key, v);
            return;
        }
        problem("invalid type: found " + describe(v) + ", expected " + std::string(e.phrase), key, v);
    }

    void invalid_value(const std::string& key, const ConfigValue& v, std::string_view expected) {
        problem("invalid value " + describe(v) + ", expected " + std::string(expected), key, v);
    }

    std::optional<bool> boolean(const std::string& key, const ConfigValue& v) {
        if (auto* b = std::get_if<bool>(&v.data)) return *b;
        wrong_type(key, v, expect_bool);
        return std::nullopt;
    }

    const std::string* string(const std::string& key, const ConfigValue& v, Expect e = expect_string) {
        if (auto* s = std::get_if<std::string>(&v.data)) return s;
        wrong_type(key, v, e);
        return nullptr;
    }

    // Negative and too large get separate messages: port = 70000 gives "unsigned integer `70000`
    // is out of range".
    std::optional<std::uint64_t> unsigned_int(const std::string& key, const ConfigValue& v, std::uint64_t max,
                                              Expect e) {
        auto* i = std::get_if<std::int64_t>(&v.data);
        if (!i) {
            wrong_type(key, v, e);
            return std::nullopt;
        }
        if (*i < 0) {
            problem("signed integer `" + std::to_string(*i) + "` is out of range", key, v);
            return std::nullopt;
        }
        if (static_cast<std::uint64_t>(*i) > max) {
            problem("unsigned integer `" + std::to_string(*i) + "` is out of range", key, v);
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*i);
    }

    void u16(const std::string& key, const ConfigValue& v, std::uint16_t& out) {
        if (auto n = unsigned_int(key, v, UINT16_MAX, expect_u16)) out = static_cast<std::uint16_t>(*n);
    }
    void u32(const std::string& key, const ConfigValue& v, std::uint32_t& out) {
        if (auto n = unsigned_int(key, v, UINT32_MAX, expect_u32)) out = static_cast<std::uint32_t>(*n);
    }
    void flag(const std::string& key, const ConfigValue& v, bool& out) {
        if (auto b = boolean(key, v)) out = *b;
    }

    // make_address only validates; the text is stored exactly as written.
    void address(const ConfigValue& v, std::string& out) {
        const std::string* s = string("address", v);
        if (!s) return;
        boost::system::error_code ec;
        asio::ip::make_address(*s, ec);
        if (ec) {
            invalid_value("address", v, "an IPv4 or IPv6 address");
            return;
        }
        out = *s;
    }

    void ident(const ConfigValue& v, std::optional<std::string>& out) {
        // `ident = false` clears the identity; `true` falls through to the string test and is
        // reported as a wrong type.
        if (auto* b = std::get_if<bool>(&v.data); b && !*b) {
            out.reset();
            return;
        }
        const std::string* s = string("ident", v, expect_ident);
        if (!s) return;
        // It becomes a header value: no control characters, not empty.
        bool valid = !s->empty() && std::none_of(s->begin(), s->end(), [](char c) {
            // Tab is allowed; any other byte below 0x20 and DEL are not.
            return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        });
        if (!valid) {
            invalid_value("ident", v, "a non-empty identity without control characters");
            return;
        }
        out = *s;
    }

    void log_level(const ConfigValue& v, LogLevel& out) {
        const std::string* s = string("log_level", v);
        if (!s) return;
        for (auto [name, level] : log_levels) {
            if (*s == name) {
                out = level;
                return;
            }
        }
        std::vector<std::string_view> names;
        for (auto [name, _] : log_levels) names.push_back(name);
        problem("unknown variant: found `" + *s + "`, expected " + graved_list(names), "log_level", v);
    }

    // Limit names are stored as written; ServerConfig::limit finds them case-blind. "json" = "1
    // MiB" stores 1048576, and a negative integer is out of range.
    void limits(const ConfigValue& v, std::map<std::string, std::uint64_t>& out) {
        auto* t = std::get_if<ConfigValue::Table>(&v.data);
        if (!t) {
            wrong_type("limits", v, expect_map);
            return;
        }
        for (const auto& [name, value] : *t) {
            std::string key = "limits." + name;
            if (std::holds_alternative<std::int64_t>(value.data)) {
                if (auto n = unsigned_int(key, value, UINT64_MAX, expect_bytes)) out[name] = *n;
            } else if (auto* s = std::get_if<std::string>(&value.data)) {
                if (auto n = parse_byte_unit(*s))
                    out[name] = *n;
                else
                    invalid_value(key, value, "a byte unit such as \"64 KiB\"");
            } else {
                wrong_type(key, value, expect_bytes);
            }
        }
    }

    // Each known key updates its own field, so keys not given keep their defaults.
    void shutdown(const ConfigValue& v, ShutdownConfig& out) {
        auto* t = std::get_if<ConfigValue::Table>(&v.data);
        if (!t) {
            wrong_type("shutdown", v, expect_map);
            return;
        }
        for (const auto& [name, value] : *t) {
            std::string key = "shutdown." + name;
            if (name == "ctrlc") {
                flag(key, value, out.ctrlc);
            } else if (name == "force") {
                flag(key, value, out.force);
            } else if (name == "grace") {
                u32(key, value, out.grace);
            } else if (name == "mercy") {
                u32(key, value, out.mercy);
            } else if (name == "signals") {
                signals(key, value, out.signals);
            } else {
                problem("unknown field: found `" + name + "`, expected " + graved_list(shutdown_keys), key, value);
            }
        }
    }

    // The list replaces the configured signals only when every item is valid; duplicates are
    // dropped keeping first order, so ["term", "hup", "term"] gives SIGTERM, SIGHUP.
    void signals(const std::string& key, const ConfigValue& v, std::vector<int>& out) {
        auto* a = std::get_if<ConfigValue::Array>(&v.data);
        if (!a) {
            wrong_type(key, v, expect_seq);
            return;
        }
        std::vector<int> found;
        bool ok = true;
        for (const ConfigValue& item : *a) {
            const std::string* s = string(key, item);
            if (!s) {
                ok = false;
                continue;
            }
            auto sig = signal_from_name(*s);
            if (!sig) {
                std::vector<std::string_view> names;
                for (auto [n, _] : signal_names) names.push_back(n);
                problem("unknown variant: found `" + *s + "`, expected " + graved_list(names), key, item);
                ok = false;
                continue;
            }
            if (std::find(found.begin(), found.end(), *sig) == found.end()) found.push_back(*sig);
        }
        if (ok) out = std::move(found);
    }
};

// No file is no problem; a file that cannot be read is one.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // A failed existence check counts as no file, like a missing one.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    if (std::filesystem::is_directory(path, ec)) {
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
    // Cleared so a stale errno is not reported; EIO stands in when the stream failed without
    // setting one.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        error = std::strerror(errno ? errno : EIO);
        return std::nullopt;
    }
    return text.str();
}

}  // namespace

// Exact, lowercase match only; "TERM" and "sigterm" are unknown.
std::optional<int> signal_from_name(std::string_view name) {
    for (auto [n, sig] : signal_names)
        if (n == name) return sig;
    return std::nullopt;
}

std::string signal_display_name(int signal) {
    for (auto [n, sig] : signal_names) {
        if (sig == signal) {
            std::string out = "SIG";
            for (char c : n) out += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
            return out;
        }
    }
    // A signal outside the table still gets a readable name, such as "signal 40".
    return "signal " + std::to_string(signal);
}

// An exact name wins; otherwise the first name in map order that matches ignoring ASCII case.
std::optional<std::uint64_t> ServerConfig::limit(std::string_view name) const {
    if (auto it = limits.find(std::string(name)); it != limits.end()) return it->second;
    for (const auto& [n, bytes] : limits)
        if (util::iequals_ascii(n, name)) return bytes;
    return std::nullopt;
}

// Entries without '=' and variables without the prefix are skipped before the environment is
// handed on.
LayeredConfig LayeredConfig::from_sources() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || !entry.starts_with(env_prefix)) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return from_sources(env);
}

// A relative default path is resolved against the working directory.
LayeredConfig LayeredConfig::from_sources(const Environment& env) {
    std::string path(default_file);
    if (auto it = env.find(std::string(env_config)); it != env.end()) path = it->second;
    std::string error;
    auto text = read_file(path, error);
    // An unreadable file still yields a config built from the environment, with the read problem
    // first, so extract reports it along with any others.
    if (!text && !error.empty()) {
        LayeredConfig config = from_toml("", path, env);
        config.read_problems_.insert(config.read_problems_.begin(), ConfigProblem{error, std::nullopt, path});
        return config;
    }
    return from_toml(text.value_or(""), path, env);
}

LayeredConfig LayeredConfig::from_toml(std::string_view text, std::string_view file_label, const Environment& env) {
    LayeredConfig config;
    // An empty QUILLON_WEB_PROFILE counts as unset.
    if (auto it = env.find(std::string(env_profile)); it != env.end() && !it->second.empty())
        config.profile_ = it->second;
    std::string label(file_label);

    ConfigValue::Table file;
    if (toml::parse_result parsed = toml::parse(text, label)) {
        for (auto&& [key, node] : parsed.table()) file.emplace(std::string(key.str()), from_node(node, label));
    } else {
        const toml::parse_error& e = parsed.error();
        // A syntax error leaves the file table empty and is reported with line and column.
        config.read_problems_.push_back(
            {std::string(e.description()), std::nullopt,
             label + ":" + std::to_string(e.source().begin.line) + ":" + std::to_string(e.source().begin.column)});
    }
    // Top-level keys name profiles; each holds a table of settings.
    for (const auto& [name, value] : file) {
        // Top-level non-tables are reported but otherwise ignored, since only profile tables are
        // merged.
        if (!std::holds_alternative<ConfigValue::Table>(value.data))
            config.read_problems_.push_back(
                {"invalid type: found " + describe(value) + ", expected a map (a profile's table)", name,
                 value.source});
    }
    // Later tables win: port 80 under default and 8080 under global gives 8080.
    for (std::string_view profile : {std::string_view("default"), std::string_view(config.profile_),
                                     std::string_view("global")}) {
        auto it = file.find(std::string(profile));
        if (it == file.end()) continue;
        if (auto* t = std::get_if<ConfigValue::Table>(&it->second.data)) merge_table(config.values_, *t);
    }

    // Variables overlay the profiles. The rest of the name is lowercased, so QUILLON_WEB_PORT sets
    // "port"; it is not split at dots, so nested keys need an inline table value.
    for (const auto& [name, value] : env) {
        if (!name.starts_with(env_prefix) || name == env_config || name == env_profile) continue;
        std::string key = name.substr(env_prefix.size());
        // Empty only for a variable named exactly the prefix.
        if (key.empty()) continue;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        merge_into(config.values_, key, from_env_value(value, "environment variable " + name));
    }
    return config;
}

void LayeredConfig::merge(std::string_view key, ConfigValue value, std::string source) {
    set_source(value, source);
    // "a.b.c" becomes nested tables, merged like any other table.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = key.find('.', start);
        // A key without dots yields a single part, so parts is never empty.
        parts.emplace_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Wraps from the innermost part out: "limits.json" with 5 becomes {limits: {json: 5}}, each
    // wrapper carrying the given source.
    for (std::size_t i = parts.size() - 1; i > 0; --i) {
        ConfigValue::Table t;
        t.emplace(parts[i], std::move(value));
        value = ConfigValue{.data = std::move(t), .source = source};
    }
    merge_into(values_, parts[0], std::move(value));
}

void LayeredConfig::merge(std::string_view key, std::string value, std::string source) {
    merge(key, ConfigValue{.data = std::move(value), .source = {}}, std::move(source));
}

void LayeredConfig::merge(std::string_view key, std::int64_t value, std::string source) {
    merge(key, ConfigValue{.data = value, .source = {}}, std::move(source));
}

const ConfigValue* LayeredConfig::find(std::string_view key) const {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? nullptr : &it->second;
}

std::expected<ServerConfig, ConfigErrors> LayeredConfig::extract() const {
    Extractor x;
    x.problems = read_problems_;
    ServerConfig c;
    c.profile = profile_;
    // Set before the loop so a configured list can replace it.
    c.shutdown.signals = {SIGTERM};
    bool workers_set = false;
    // Keys the server does not know are skipped without a problem.
    for (const auto& [key, v] : values_) {
        if (key == "address") x.address(v, c.address);
        else if (key == "port") x.u16(key, v, c.port);
        else if (key == "workers") x.u32(key, v, c.workers), workers_set = true;
        else if (key == "max_blocking") x.u32(key, v, c.max_blocking);
        else if (key == "ident") x.ident(v, c.ident);
        else if (key == "keep_alive") x.u32(key, v, c.keep_alive);
        else if (key == "log_level") x.log_level(v, c.log_level);
        else if (key == "cli_colors") x.flag(key, v, c.cli_colors);
        else if (key == "limits") x.limits(v, c.limits);
        else if (key == "shutdown") x.shutdown(v, c.shutdown);
        // Any other key belongs to someone else, or to nobody: ignored.
    }
    if (!x.problems.empty()) return std::unexpected(std::move(x.problems));
    // The default applies only when no workers key was given; any problem has already returned.
    if (!workers_set) c.workers = default_worker_count();
    return c;
}

void report_config_errors(const ConfigErrors& errors) {
    // Problems can be reported before the server has set up logging.
    if (!log::installed()) log::install(LogLevel::normal, true);
    // Set to normal even if a logger was already installed, so the level chosen before does not
    // decide whether these lines are written.
    log::set_level(LogLevel::normal);
    log::error("web::config", "Extracting the configuration from its sources failed.");
    for (const ConfigProblem& p : errors) {
        log::error("web::config_", p.line);
        if (p.key) log::info("web::config_", "for key " + *p.key);
        if (p.source) log::info("web::config_", "in " + *p.source);
    }
}

}  // namespace web
