#include "config.hpp"

#include "file_descriptor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "util/toml.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::uint16_t default_port = 8000;
constexpr std::string_view default_listenaddress = "127.0.0.1";
constexpr std::string_view default_hotspot_ssid = "HotSpot";
constexpr std::string_view default_hotspot_psk = QUILLON_DEFAULT_HOTSPOT_PSK;
constexpr std::string_view default_token_file = "/tmp/token";
constexpr std::string_view default_webui_path = "/usr/share/webui/";

static_assert(default_hotspot_psk.size() == 8 &&
                  std::all_of(default_hotspot_psk.begin(), default_hotspot_psk.end(),
                              [](char c) { return c >= '0' && c <= '9'; }),
              "QUILLON_DEFAULT_HOTSPOT_PSK must be exactly 8 digits");

std::string system_error_text(int error) { return std::generic_category().message(error); }

// --- reading the record -----------------------------------------------------

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string place(const toml::source_position& at) {
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

// toml++ 3.3 names a repeated key by the raw text it recorded, which comes out
// garbled when the key was written in quotes ("''a'a' '"); such a name is
// left out rather than shown wrong.
std::string readable_description(std::string_view description) {
    constexpr std::string_view redefine = "cannot redefine existing ";
    const auto at = description.find(redefine);
    if (at == std::string_view::npos || !description.ends_with('\'')) return std::string(description);
    const auto name_start = description.find('\'', at);
    const std::string_view name = description.substr(name_start + 1, description.size() - name_start - 2);
    if (name.find_first_of("'\"") == std::string_view::npos) return std::string(description);
    std::string_view head = description.substr(0, name_start);
    while (head.ends_with(' ')) head.remove_suffix(1);
    return std::string(head) + ": the key is defined twice";
}

// --- a syntax error in the pass phrase --------------------------------------

// The reader quotes the text it stumbled on ("expected 'false', saw
// 'falsZ'"); in the value of `hotspot_psk` that text is the pass phrase.

// What the key of a statement, its text up to the '=', names in the table
// that holds the statement: the reader, given that key alone, decides, so
// every spelling of a key counts (quoted, escaped, dotted).
enum class KeyNames { nothing, other, pass_phrase, below_pass_phrase };

KeyNames what_key_names(std::string_view key) {
    const toml::parse_result parsed = toml::parse(std::string(key) + "= 0");
    if (!parsed) return KeyNames::nothing;
    const toml::node* node = parsed.table().get("hotspot_psk");
    if (node == nullptr) return KeyNames::other;
    return node->is_integer() ? KeyNames::pass_phrase : KeyNames::below_pass_phrase;
}

// The index just past the string that begins at `at` (any of TOML's four
// forms), or npos when the text ends first. A multi-line string's closing
// quotes may follow up to two quotes of its own.
std::size_t string_end(std::string_view text, std::size_t at) {
    const char quote = text[at];
    const bool multi_line = text.substr(at, 3) == std::string(3, quote);
    for (std::size_t i = at + (multi_line ? 3 : 1); i < text.size();) {
        if (quote == '"' && text[i] == '\\') {
            i += 2;
        } else if (text[i] != quote) {
            ++i;
        } else if (!multi_line) {
            return i + 1;
        } else {
            const std::size_t run = std::min(text.find_first_not_of(quote, i), text.size()) - i;
            if (run >= 3) return i + run;
            i += run;
        }
    }
    return std::string_view::npos;
}

// Where the key of the statement that begins at `at` ends: the index of its
// '=', or npos when the line holds none outside quotes.
std::size_t key_end(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] != '=' && text[at] != '\n')
        at = text[at] == '"' || text[at] == '\'' ? string_end(text, at) : at + 1;
    return at < text.size() && text[at] == '=' ? at : std::string_view::npos;
}

// Where the statement whose value begins at `at` ends: the index of the
// newline after its value, or npos when the text ends first. Within a valid
// value only strings, comments and brackets need telling apart for that.
std::size_t statement_end(std::string_view text, std::size_t at) {
    std::size_t depth = 0;  // of open arrays and inline tables
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            at = string_end(text, at);
            continue;
        }
        if (c == '#') {
            at = text.find('\n', at);
            continue;
        }
        if (c == '\n' && depth == 0) return at;
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && depth > 0) --depth;
        ++at;
    }
    return std::string_view::npos;
}

// The index of the code point at `column` (counted from 1, as the reader
// counts) of the line that begins at `line_start`, or the end of the line or
// text when it is shorter.
std::size_t column_index(std::string_view text, std::size_t line_start, std::size_t column) {
    std::size_t at = line_start;
    for (std::size_t passed = 1; passed < column && at < text.size() && text[at] != '\n'; ++passed) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// Whether the error at `at` lies in the value of `hotspot_psk` (after the '='
// of the top-level statement that sets it, up to the end of the line where
// that statement ends) or in the key of that statement after the text that
// names the setting: what the reader saw there ("expected '=', saw 'S'") is
// the start of a pass phrase whose '=' was left out. One pass over the
// statements of the top-level table before the error finds it: a statement
// begins a line, and the text before the error's line is a valid document as
// far as it goes, so telling strings, comments and brackets apart is enough
// to find where each ends.
bool in_pass_phrase(std::string_view text, const toml::source_position& at) {
    constexpr auto npos = std::string_view::npos;
    std::size_t line_start = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    for (std::size_t line = 1; line <= at.line;) {
        const std::size_t start = text.find_first_not_of(" \t", line_start);
        if (start == npos) return false;
        if (text[start] == '[') return false;  // a table header: the top-level table ends
        if (text[start] == '\n' || text[start] == '#' || text.substr(start, 2) == "\r\n") {
            line_start = text.find('\n', start);
            if (line_start == npos) return false;
            ++line_start;
            ++line;
            continue;
        }
        const std::size_t equals = key_end(text, start);
        const std::size_t error = at.line == line ? column_index(text, line_start, at.column) : npos;
        if (error < equals) {
            const std::string_view key_before_error = text.substr(start, std::max(error, start) - start);
            return what_key_names(key_before_error) == KeyNames::pass_phrase;
        }
        if (equals == npos) return false;
        const KeyNames names = what_key_names(text.substr(start, equals - start));
        if (names == KeyNames::nothing || names == KeyNames::below_pass_phrase) return false;
        const std::size_t end = statement_end(text, equals + 1);
        const std::string_view value = text.substr(equals, end == npos ? npos : end - equals);
        const std::size_t last_line = line + static_cast<std::size_t>(std::count(value.begin(), value.end(), '\n'));
        if (names == KeyNames::pass_phrase) return at.line > line ? at.line <= last_line : error > equals;
        if (end == npos) return false;
        line_start = end + 1;
        line = last_line + 1;
    }
    return false;
}

// The kind of fault without a word of the text: the reader's description
// begins with what it was reading ("Error while parsing boolean: ...").
std::string pass_phrase_error(const toml::parse_error& error) {
    constexpr std::string_view head = "Error while parsing ";
    const std::string_view description = error.description();
    const auto colon = description.find(':');
    const std::string kind = description.starts_with(head) && colon != std::string_view::npos
                                 ? std::string(description.substr(0, colon))
                                 : std::string("a syntax error");
    return place(error.source().begin) + ": invalid value for key `hotspot_psk`: " + kind +
           " (the pass phrase is not shown)";
}

std::string kind_of(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a floating-point number";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a local date";
        case toml::node_type::time: return "a local time";
        case toml::node_type::date_time: return "a date-time";
        case toml::node_type::none: break;
    }
    return "nothing";
}

std::string value_error(const toml::node& node, std::string_view key, std::string_view problem) {
    return place(node.source().begin) + ": invalid value for key `" + std::string(key) + "`: " +
           std::string(problem);
}

std::string wrong_kind(const toml::node& node, std::string_view key, std::string_view expected) {
    return value_error(node, key, "expected " + std::string(expected) + ", found " + kind_of(node));
}

std::expected<std::string, std::string> string_setting(const toml::node& node, std::string_view key) {
    if (const auto* text = node.as_string()) return text->get();
    return std::unexpected(wrong_kind(node, key, "a string"));
}

std::expected<std::uint16_t, std::string> port_setting(const toml::node& node, std::string_view key) {
    constexpr std::string_view expected = "an integer from 0 to 65535";
    const auto* number = node.as_integer();
    if (number == nullptr) return std::unexpected(wrong_kind(node, key, expected));
    const std::int64_t value = number->get();
    if (value < 0 || value > 65535)
        return std::unexpected(
            value_error(node, key, "expected " + std::string(expected) + ", found " + std::to_string(value)));
    return static_cast<std::uint16_t>(value);
}

// Stores one setting into the record, or gives its error.
std::expected<void, std::string> take_setting(Config& config, std::string_view key, const toml::node& node) {
    auto store = [](auto& field, auto value) -> std::expected<void, std::string> {
        if (!value) return std::unexpected(std::move(value.error()));
        field = std::move(*value);
        return {};
    };
    if (key == "port") return store(config.port, port_setting(node, key));
    if (key == "listenaddress") return store(config.listenaddress, string_setting(node, key));
    if (key == "hotspot_ssid") return store(config.hotspot_ssid, string_setting(node, key));
    if (key == "hotspot_psk") return store(config.hotspot_psk, string_setting(node, key));
    if (key == "token_file") return store(config.token_file, string_setting(node, key));
    return store(config.webui_path, string_setting(node, key));
}

constexpr std::array<std::string_view, 6> setting_keys = {"port",         "listenaddress", "hotspot_ssid",
                                                          "hotspot_psk", "token_file",    "webui_path"};

// --- the diagnostic form ----------------------------------------------------

std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

template <typename T, typename Show>
std::string field(std::string_view name, const std::optional<T>& value, Show show) {
    return std::string(name) + ": " + (value ? show(*value) : std::string("absent"));
}

// --- the cell ----------------------------------------------------------------

// Filled once and never freed, so that what a reader holds stays valid until
// the process ends.
std::atomic<const Config*> cell{nullptr};

}  // namespace

std::expected<std::string, std::string> read_config_file(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(system_error_text(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!util::is_valid_utf8(text)) return std::unexpected(std::string("the file's content is not valid UTF-8"));
    return text;
}

std::expected<Config, std::string> parse_config(std::string_view toml_text) {
    // The reader skips one byte-order mark at the very start, and only one: a
    // second is a character like any other there, and a syntax error.
    toml::parse_result parsed = toml::parse(toml_text);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        if (in_pass_phrase(toml_text, error.source().begin)) return std::unexpected(pass_phrase_error(error));
        return std::unexpected(place(error.source().begin) + ": " + readable_description(error.description()));
    }
    const toml::table& document = parsed.table();

    // The table is ordered by key; the first faulty setting is the first in
    // the file, so the settings are taken in the order of their places.
    struct Found {
        std::string_view key;
        const toml::node* node;
    };
    std::vector<Found> found;
    for (const std::string_view key : setting_keys) {
        if (const toml::node* node = document.get(key)) found.push_back({key, node});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        const auto& x = a.node->source().begin;
        const auto& y = b.node->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });

    Config config;
    for (const Found& setting : found) {
        if (auto taken = take_setting(config, setting.key, *setting.node); !taken)
            return std::unexpected(std::move(taken.error()));
    }
    return config;
}

std::string describe_config(const Config& config) {
    auto number = [](std::uint16_t v) { return std::to_string(v); };
    auto text = [](const std::string& v) { return in_quotes(v); };
    auto path = [](const std::filesystem::path& v) { return in_quotes(v.native()); };
    auto hidden = [](const std::string&) { return std::string("present"); };
    return "Config { " + field("port", config.port, number) + ", " +
           field("listenaddress", config.listenaddress, text) + ", " +
           field("hotspot_ssid", config.hotspot_ssid, text) + ", " +
           field("hotspot_psk", config.hotspot_psk, hidden) + ", " +
           field("token_file", config.token_file, path) + ", " + field("webui_path", config.webui_path, path) +
           " }";
}

void set_config(Config config) {
    const auto* record = new Config(std::move(config));
    const Config* empty = nullptr;
    if (cell.compare_exchange_strong(empty, record, std::memory_order_release, std::memory_order_relaxed)) return;
    // Start-up fills the cell once; a second filling is a fault in the program.
    const std::string message = "Unable to set config: " + describe_config(*record) + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

const Config* config_cell() { return cell.load(std::memory_order_acquire); }

std::uint16_t setting_port() {
    const Config* c = config_cell();
    return c && c->port ? *c->port : default_port;
}

std::string setting_listenaddress() {
    const Config* c = config_cell();
    return c && c->listenaddress ? *c->listenaddress : std::string(default_listenaddress);
}

std::string setting_hotspot_ssid() {
    const Config* c = config_cell();
    return c && c->hotspot_ssid ? *c->hotspot_ssid : std::string(default_hotspot_ssid);
}

std::string setting_hotspot_psk() {
    const Config* c = config_cell();
    return c && c->hotspot_psk ? *c->hotspot_psk : std::string(default_hotspot_psk);
}

std::filesystem::path setting_token_file() {
    const Config* c = config_cell();
    return c && c->token_file ? *c->token_file : std::filesystem::path(default_token_file);
}

std::filesystem::path setting_webui_path() {
    const Config* c = config_cell();
    return c && c->webui_path ? *c->webui_path : std::filesystem::path(default_webui_path);
}
