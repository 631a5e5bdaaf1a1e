// The one case-blind compare of the project: header names, request targets,
// configuration keys. Each text is copied into a heap block of exactly its
// size, so that a read past either end fails the sanitizer build.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "util/ascii.hpp"

namespace {

struct Case {
    std::string_view a, b;
    bool equal;
};

class ExactBlock {
public:
    explicit ExactBlock(std::string_view text) : bytes_(new char[text.size()]), size_(text.size()) {
        if (size_ > 0) std::memcpy(bytes_.get(), text.data(), size_);
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

TEST(Ascii, ComparesLettersWithoutRegardToCase) {
    const Case cases[] = {
        {"", "", true},
        {"http://", "http://", true},
        {"Http://", "http://", true},            // differs in case at the first byte
        {"100-continuE", "100-continue", true},  // ... at the last byte
        {"H", "h", true},
        {"HTTPS://", "https://", true},
        {"100-CONTINUE", "100-continue", true},
        {"http:/", "http://", false},             // lengths differ
        {"http://", "http:/", false},
        {"", "a", false},
        {"a", "", false},
        {"http:/X", "http://", false},
        {"Xttp://", "http://", false},
        {"@", "`", false},                        // neighbours of the letters are no letters
        {"[", "{", false},
        {"\xC3\xA9", "\xC3\x89", false},          // only ASCII letters fold
    };
    for (const auto& [a, b, equal] : cases) {
        const ExactBlock x(a), y(b);
        EXPECT_EQ(util::iequals_ascii(x.view(), y.view()), equal) << a << " / " << b;
        EXPECT_EQ(util::iequals_ascii(y.view(), x.view()), equal) << b << " / " << a;
    }
}

}  // namespace
