#pragma once
// Whether an error of the settings file quotes the pass phrase: whether a
// text that the error quotes (between single quotes, as the TOML reader
// quotes what it saw) is found in the file only inside the value of
// `hotspot_psk` (the rest of the line that sets it, and every line that the
// value runs on to), unless it is one of the reader's own words ('false',
// '=' ...). The reader shows some characters that it saw by an escape: a
// control character ('\r', '\u001B', '\u007F') and, in some of its words, a
// character beyond ASCII ('\uFEFF', '\U0001F600'); wherever such an escape
// stands in a quote, the character is looked for as itself.
// Apart from the fuzz target (settings_file.cpp), so that a unit test can
// plant leaks and see them caught.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "util/toml.hpp"
#include "util/utf8.hpp"

namespace fuzz::settings_file {

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Whether a statement of the top-level table may begin right after `before`:
// the reader, given a setting there, takes it as the file's setting, and not
// because `before` set it already (the one given then went into a table).
inline bool starts_top_level_statement(std::string_view before) {
    const auto parsed = toml::parse(std::string(before) + "hotspot_psk = 0\n");
    const toml::node* setting = parsed ? parsed.table().get("hotspot_psk") : nullptr;
    if (setting == nullptr || !setting->is_integer()) return false;
    const auto alone = toml::parse(before);
    return !alone || !alone.table().contains("hotspot_psk");
}

// The raw values written for the pass phrase: the rest of each line that sets
// `hotspot_psk` (a line that only looks so, inside a string or a table, sets
// nothing), without its quotes, and each line after it while the text before
// that line is no whole document, since the value runs on over it.
inline std::vector<std::string_view> pass_phrases_written(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t line_start = 0;
    bool in_value = false;
    for (std::string_view line : split(text, '\n')) {
        const std::string_view before = text.substr(0, line_start);
        line_start += line.size() + 1;
        in_value = in_value && !toml::parse(before);
        if (in_value) {
            found.push_back(line);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        if (key != "hotspot_psk" && key != "\"hotspot_psk\"" && key != "'hotspot_psk'") continue;
        if (!starts_top_level_statement(before)) continue;
        std::string_view value = trim(line.substr(eq + 1));
        for (std::string_view quotes : {"\"\"\"", "'''", "\"", "'"}) {
            if (value.starts_with(quotes)) {
                value.remove_prefix(quotes.size());
                if (value.ends_with(quotes)) value.remove_suffix(quotes.size());
                break;
            }
        }
        found.push_back(value);
        in_value = true;
    }
    return found;
}

// The parts of an error between single quotes.
inline std::vector<std::string_view> quoted_parts(std::string_view error) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto open = error.find('\'');
        if (open == std::string_view::npos) return parts;
        const auto close = error.find('\'', open + 1);
        if (close == std::string_view::npos) return parts;
        parts.push_back(error.substr(open + 1, close - open - 1));
        error.remove_prefix(close + 1);
    }
}

// What the reader says it expected: its own words, not the file's.
inline bool is_reader_word(std::string_view part) {
    for (std::string_view word : {"true", "false", "inf", "nan", "0x", "0o", "0b", ":", "]", "}", "\\n", "0", "-", "x",
                                  "X", "T", "t", "=", "."})
        if (part == word) return true;
    return false;
}

// The bytes of the character that an escape of the reader's at the start of
// `rest` stands for, and the escape's length: '\t' and the others of
// control_char_escapes, '\u' with four and '\U' with eight uppercase hex
// digits.
struct Escape {
    std::string bytes;
    std::size_t length;
};

inline std::optional<Escape> reader_escape(std::string_view rest) {
    for (std::size_t c = 0; c < std::size(toml::impl::control_char_escapes); ++c)
        if (rest.starts_with(toml::impl::control_char_escapes[c]))
            return Escape{std::string(1, static_cast<char>(c)), toml::impl::control_char_escapes[c].size()};
    for (const auto& [letter, digits] : {std::pair{'u', std::size_t{4}}, std::pair{'U', std::size_t{8}}}) {
        if (rest.size() < 2 + digits || rest[1] != letter) continue;
        const std::string_view hex = rest.substr(2, digits);
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) continue;
        std::uint32_t code_point = 0;
        std::from_chars(hex.data(), hex.data() + hex.size(), code_point, 16);
        if (code_point > 0x10FFFF) continue;
        Escape escape{"", 2 + digits};
        util::append_utf8(escape.bytes, code_point);
        return escape;
    }
    return std::nullopt;
}

// The text in the file that a quoted part stands for: each escape of the
// reader's in it is the character it shows; everything else, a backslash
// that begins no such escape included ('\q' from "unknown escape sequence"),
// is the file's own text.
inline std::string text_seen(std::string_view part) {
    std::string seen;
    for (std::size_t at = 0; at < part.size();) {
        if (part[at] == '\\') {
            if (const auto escape = reader_escape(part.substr(at))) {
                seen += escape->bytes;
                at += escape->length;
                continue;
            }
        }
        seen += part[at++];
    }
    return seen;
}

inline std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The first part of `error` that quotes the pass phrase written in `text`, if
// any.
inline std::optional<std::string_view> quoted_pass_phrase(std::string_view text, std::string_view error) {
    const auto phrases = pass_phrases_written(text);
    for (std::string_view quoted : quoted_parts(error)) {
        if (quoted.empty() || is_reader_word(quoted)) continue;
        const std::string part = text_seen(quoted);
        std::size_t inside = 0;
        for (std::string_view psk : phrases) inside += occurrences(psk, part);
        if (inside > 0 && inside >= occurrences(text, part)) return quoted;
    }
    return std::nullopt;
}

}  // namespace fuzz::settings_file
