// toml++ as the program builds it (util/toml.hpp, the CMake target
// tomlplusplus): texts that drive the installed headers into undefined
// behaviour or an abort are plain syntax errors here, in every build type.
// The sanitizer build stops at the first unreachable point or failed
// assertion, so a test that passes there shows the corrected copy in use.
#include "util/toml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// `part` `count` times, joined by dots.
std::string dotted(const std::string& part, std::size_t count) {
    std::string key = part;
    for (std::size_t i = 1; i < count; ++i) key += "." + part;
    return key;
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(TomlReader, NoNonAsciiCharacterBeginsALine) {
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (is_surrogate(c)) continue;
        EXPECT_FALSE(toml::parse(utf8(c) + " = 1\n")) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

// Wherever the reader tests for whitespace: the first and last code point of
// each stretch that the installed headers do not handle, and the non-ASCII
// whitespace between them that they do.
TEST(TomlReader, NonAsciiCharactersWhereWhitespaceMayStandAreSyntaxErrors) {
    const char32_t samples[] = {0x00A0, 0x00A1, 0x00E9, 0x0499, 0x1482, 0x1680, 0x187B, 0x1C76, 0x2000, 0x206F,
                                0x2C5E, 0x3000, 0x3057, 0xFB26, 0xFEFE, 0xFEFF, 0x1F600};
    for (const char32_t c : samples) {
        const std::string ch = utf8(c);
        for (const std::string& text : {"k = " + ch, "k = 1" + ch, "k = 1 " + ch, "[" + ch + "]", "[t" + ch + "]",
                                        "k = [" + ch + "1]", "k = { " + ch + "a = 1 }"}) {
            EXPECT_FALSE(toml::parse(text)) << "U+" << std::hex << static_cast<unsigned>(c) << " in " << text;
        }
    }
}

TEST(TomlReader, TableHeaderThatCannotBeginAKeyIsASyntaxError) {
    for (char c = 0x21; c < 0x7F; ++c) {
        const std::string text = std::string("[") + c;
        const auto parsed = toml::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().source().begin.line, 1u) << text;
    }
    const auto parsed = toml::parse("[!");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().source().begin.column, 2u);
    EXPECT_NE(std::string(parsed.error().description()).find("expected bare key starting character"),
              std::string::npos)
        << parsed.error().description();
}

TEST(TomlReader, LineEndingBackslashBeforeANonAsciiCharacter) {
    const auto parsed = toml::parse("k = \"\"\"Caf\\\n  \xC3\xA9 \\\n\xC3\x91" "and\xC3\xBA\"\"\"");
    ASSERT_TRUE(parsed) << parsed.error().description();
    EXPECT_EQ(parsed.table()["k"].value<std::string>(), "Caf\xC3\xA9 \xC3\x91" "and\xC3\xBA");

    EXPECT_FALSE(toml::parse("k = \"\"\"Caf\\\xC3\xA9\"\"\""));  // not an escape
}

// A dotted key makes a table per part, and a document is read and destroyed
// by recursion, so depth is bounded: 100 parts to a key, and 128 levels of
// arrays and inline tables, the tables of dotted keys inside them counted as
// levels (a scalar is a level too). Beyond a bound the text is a syntax error with its place, however
// deep it goes on (a million parts would overflow the stack).
TEST(TomlReader, KeysAndValuesNestOnlySoDeep) {
    struct Case {
        const char* name;
        std::string text;
        bool read;
        std::size_t line = 0, column = 0;
        std::string problem = "";
    };
    const std::string key_100 = dotted("a", 100);
    const std::string dotted_limit =
        "Error while parsing key: exceeded maximum dotted keys depth of 100 (TOML_MAX_DOTTED_KEYS_DEPTH)";
    const std::string nested_limit =
        "Error while parsing value: exceeded maximum nested value depth of 128 (TOML_MAX_NESTED_VALUES)";
    const Case cases[] = {
        {"key of 100 parts", key_100 + " = 1", true},
        {"key of 101 parts", key_100 + ".b = 1", false, 1, 201, dotted_limit},
        {"key of a million parts", dotted("a", 1'000'000) + " = 1", false, 1, 201, dotted_limit},
        {"quoted parts count as parts", dotted("\"a\"", 101) + " = 1", false, 1, 401, dotted_limit},
        {"table header of 100 parts", "[" + key_100 + "]\nk = 1", true},
        {"table header of 101 parts", "x = 1\n[" + key_100 + ".b]", false, 2, 202, dotted_limit},
        {"array of tables of 101 parts", "[[" + key_100 + ".b]]", false, 1, 203, dotted_limit},
        {"inside an inline table", "k = {" + key_100 + ".b = 1}", false, 1, 206, dotted_limit},
        {"127 nested arrays", "k = " + repeated("[", 127) + "1" + repeated("]", 127), true},
        {"128 nested arrays", "k = " + repeated("[", 128) + "1" + repeated("]", 128), false, 1, 133, nested_limit},
        {"127 nested inline tables", "k = " + repeated("{a = ", 127) + "1" + repeated("}", 127), true},
        {"128 levels by dotted keys", "k = {" + dotted("a", 64) + " = {" + dotted("a", 63) + " = 1}}", true},
        {"129 levels by dotted keys", "k = {" + dotted("a", 64) + " = {" + dotted("a", 64) + " = 1}}", false, 1, 267,
         nested_limit},
        {"a dotted key at the top counts too", dotted("a", 100) + " = " + repeated("[", 29) + "1" + repeated("]", 29),
         false, 1, 232, nested_limit},
        {"a table header does not", "[" + key_100 + "]\nk = " + repeated("[", 127) + "1" + repeated("]", 127), true},
        {"inline tables each with a key of 100 parts",
         "k = " + repeated("{" + key_100 + " = ", 127) + "1" + repeated("}", 127), false, 1, 411,
         nested_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = toml::parse(c.text);
        ASSERT_EQ(static_cast<bool>(parsed), c.read) << (parsed ? "" : parsed.error().description());
        if (c.read) continue;
        EXPECT_EQ(std::string(parsed.error().description()), c.problem);
        EXPECT_EQ(parsed.error().source().begin.line, c.line);
        EXPECT_EQ(parsed.error().source().begin.column, c.column);
    }
}

}  // namespace
