// The settings-file fuzz target's check that an error never quotes the pass
// phrase, tried on errors planted as the reader would word them had the
// service not withheld them, and on the service's own errors.
#include "settings_file_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.hpp"

namespace {

struct Quoted {
    const char* name;
    std::string text;
    std::string error;
    std::optional<std::string> leaked;  // the quoted part that shows the pass phrase
};

// After the pass phrase's statement, a byte-order mark that the reader shows
// by its escape, while the pass phrase holds that escape as text.
const std::string mark_after_its_escape = "hotspot_psk = \"\\uFEFF\"\na\xEF\xBB\xBF = 1\n";

// A pass phrase holding the reader's own word, and an error beside it.
const std::string own_word_beside = "hotspot_psk = \"false\"\nport = f\n";

TEST(SettingsFileCheck, FindsThePassPhraseInWhatAnErrorQuotes) {
    const Quoted cases[] = {
        {"a letter beyond ASCII, by its escape", "hotspot_psk = \"\xC3\x91" "and\"\n",
         "line 1, column 16: Error while parsing key-value pair: expected space or tab, saw '\\u00D1'", "\\u00D1"},
        {"a character above U+FFFF, by its escape", "hotspot_psk = \"a\xF0\x9F\x98\x80\"\n",
         "line 1, column 17: Error while parsing key-value pair: expected space or tab, saw '\\U0001F600'",
         "\\U0001F600"},
        {"a control character, by its escape after a backslash", "hotspot_psk = \"a\\\x1B\"\n",
         "line 1, column 18: Error while parsing string: unknown escape sequence '\\\\u001B'", "\\\\u001B"},
        {"letters as they are", "hotspot_psk = falsZq7\n",
         "line 1, column 19: Error while parsing boolean: expected 'false', saw 'falsZ'", "falsZ"},
        {"a byte-order mark after the setting, its escape in the pass phrase", mark_after_its_escape,
         parse_config(mark_after_its_escape).error(), std::nullopt},
        {"the reader's own word", own_word_beside, parse_config(own_word_beside).error(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzz::settings_file::quoted_pass_phrase(c.text, c.error), c.leaked) << c.name << ": " << c.error;
}

}  // namespace
