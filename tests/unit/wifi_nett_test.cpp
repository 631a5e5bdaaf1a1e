/*
 * Checks that WiFiNett values order by SSID bytes first and strength second, with equality needing
 * both fields to match. Also checks that nm::append_json writes one compact object with exact
 * escapes. Each ordering case is checked in both directions, and a sort of mixed entries must give
 * one fixed list.
 */
#include "nm/wifi_nett.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nm::WiFiNett;
using namespace std::string_literals;
using namespace std::string_view_literals;

// A single rule under test, where `lower` must sort strictly before `higher`.
struct OrderCase {
    const char* why;
    WiFiNett lower;
    WiFiNett higher;
};

TEST(WiFiNettOrder, TotalOrderByBytesThenStrength) {
    // For example, {"a",9} against {"ab",1}: the first bytes match and "a" ends first, so strength
    // 9 is never consulted.
    const OrderCase cases[] = {
        {"first differing byte decides", {"a", 9}, {"b", 1}},
        {"shorter prefix first", {"a", 9}, {"ab", 1}},
        {"first byte beats length", {"ab", 9}, {"b", 1}},
        {"no case folding", {"Z", 9}, {"a", 1}},
        {"bytes above 0x7f are unsigned", {"z", 9}, {"\xc3\xa9", 1}},
        {"NUL is a byte like any other", {"a"s, 9}, {"a\0"s, 1}},
        {"equal SSIDs: smaller strength first", {"net", 3}, {"net", 7}},
        {"strength only on identical SSIDs", {"net", 255}, {"net2", 0}},
    };
    // Checking both directions and inequality catches a comparator that says true both ways or
    // treats the pair as equal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(c.lower < c.higher);
        EXPECT_FALSE(c.higher < c.lower);
        EXPECT_FALSE(c.lower == c.higher);
    }
}

TEST(WiFiNettOrder, EqualOnlyWhenBothFieldsAre) {
    EXPECT_EQ((WiFiNett{"net", 5}), (WiFiNett{"net", 5}));
    EXPECT_NE((WiFiNett{"net", 5}), (WiFiNett{"net", 6}));
    EXPECT_NE((WiFiNett{"net", 5}), (WiFiNett{"Net", 5}));
    EXPECT_EQ((WiFiNett{"net", 5} <=> WiFiNett{"net", 5}), std::strong_ordering::equal);
}

TEST(WiFiNettOrder, SortsAsAList) {
    std::vector<WiFiNett> list{{"b", 1}, {"ab", 2}, {"a", 7}, {"a", 3}, {"\xc3\xa9", 0}, {"B", 9}};
    std::sort(list.begin(), list.end());
    // 'B' (0x42) comes before 'a' (0x61), and the two "a" entries fall back to strength 3 then 7.
    // "\xc3\xa9" comes last because 0xc3 is larger than every ASCII byte.
    const std::vector<WiFiNett> sorted{{"B", 9}, {"a", 3}, {"a", 7}, {"ab", 2}, {"b", 1}, {"\xc3\xa9", 0}};
    EXPECT_EQ(list, sorted);
}

std::string json(const WiFiNett& net) {
    std::string out;
    nm::append_json(out, net);
    return out;
}

TEST(WiFiNettJson, CompactObjectWithExactEscapes) {
    struct Case {
        std::string_view ssid;
        std::uint8_t strength;
        std::string_view expected;
    };
    const Case cases[] = {
        {"home", 42, R"({"ssid":"home","strength":42})"},
        {"a\tb", 1, R"({"ssid":"a\tb","strength":1})"},
        {"\x01", 1, R"({"ssid":"\u0001","strength":1})"},
        {"x\0y"sv, 1, R"({"ssid":"x\u0000y","strength":1})"},
        {"\x1f\x1b", 1, R"({"ssid":"\u001f\u001b","strength":1})"},
        {"\b\n\f\r", 1, R"({"ssid":"\b\n\f\r","strength":1})"},
        {"say \"hi\"", 1, R"({"ssid":"say \"hi\"","strength":1})"},
        {"back\\slash", 1, R"({"ssid":"back\\slash","strength":1})"},
        {"caf\xc3\xa9", 1, "{\"ssid\":\"caf\xc3\xa9\",\"strength\":1}"},
        {"del\x7f/slash", 1, "{\"ssid\":\"del\x7f/slash\",\"strength\":1}"},
        {"s", 0, R"({"ssid":"s","strength":0})"},
        {"s", 7, R"({"ssid":"s","strength":7})"},
        {"s", 255, R"({"ssid":"s","strength":255})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Building the SSID from the string_view keeps the embedded NUL in "x\0y".
        EXPECT_EQ(json({std::string(c.ssid), c.strength}), c.expected);
    }
}

// append_json only appends, so the caller adds the brackets and commas of an array.
TEST(WiFiNettJson, AppendsToWhatIsThere) {
    std::string out = "[";
    nm::append_json(out, {"a", 1});
    out += ',';
    nm::append_json(out, {"b", 2});
    out += ']';
    EXPECT_EQ(out, R"([{"ssid":"a","strength":1},{"ssid":"b","strength":2}])");
}

}  // namespace
