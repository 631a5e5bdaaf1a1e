// The one UTF-8 test that SSIDs, bus strings, request bodies and the
// settings file all pass through.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/utf8.hpp"

namespace {

TEST(Utf8, AcceptsWellFormedTextAndRefusesMalformedSequences) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9", true},                 // U+00E9
        {"\xE2\x82\xAC", true},             // U+20AC
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6", true},
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {std::string("\0", 1), true},
        {std::string("nul\0inside", 10), true},
        {"\x80", false},                    // lone continuation
        {"\xC3", false},                    // truncated at the end
        {"\xE2\x82", false},
        {"\xE2\x28\xA1", false},            // bad continuation
        {"\xC0\x80", false},                // overlong
        {"\xC0\xAF", false},                // overlong
        {"\xE0\x80\xAF", false},            // overlong
        {"\xF0\x8F\xBF\xBF", false},        // overlong
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(util::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

}  // namespace
