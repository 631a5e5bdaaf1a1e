// toml++ as the program builds it (util/toml.hpp, the CMake target
// tomlplusplus): texts that drive the installed headers into undefined
// behaviour or an abort are plain syntax errors here, in every build type.
// The sanitizer build stops at the first unreachable point or failed
// assertion, so a test that passes there shows the corrected copy in use.
#include "util/toml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
