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

// A pass phrase holding the reader's own word, and an error beside it.
const std::string own_word_beside = "hotspot_psk = \"false\"\nport = f\n";

TEST(SettingsFileCheck, FindsThePassPhraseInWhatAnErrorQuotes) {
    const Quoted cases[] = {
        {"letters as they are", "hotspot_psk = falsZq7\n",
         "line 1, column 19: Error while parsing boolean: expected 'false', saw 'falsZ'", "falsZ"},
        {"the reader's own word", own_word_beside, parse_config(own_word_beside).error(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzz::settings_file::quoted_pass_phrase(c.text, c.error), c.leaked) << c.name << ": " << c.error;
}

}  // namespace
