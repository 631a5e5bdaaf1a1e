// The order and reduction of the network list, and its JSON array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network_list.hpp"

namespace {

using nm::WiFiNett;

// One table row: name becomes the test's suffix, listed is the input in its given order, and shown
// is the list expected after order_network_list reorders it in place.
struct OrderCase {
    const char* name;
    std::vector<WiFiNett> listed;
    std::vector<WiFiNett> shown;
};

class NetworkListOrder : public testing::TestWithParam<OrderCase> {};

// The cases fix the rule. For each exact SSID only the entry with the highest strength stays, and
// the survivors sort by SSID bytes in descending order, so "abd", "abc", "ab" (a prefix after its
// extensions) and "home" above "Home". Strength never affects the order.
TEST_P(NetworkListOrder, KeepsTheStrongestOfEachSsidInDescendingByteOrder) {
    auto nets = GetParam().listed;
    order_network_list(nets);
    EXPECT_EQ(nets, GetParam().shown);
}

// Equal entries collapse to one, and strengths 0 and 255 compare like any others.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkListOrder,
    testing::Values(
        OrderCase{"empty", {}, {}},
        OrderCase{"one", {{"Cafe", 7}}, {{"Cafe", 7}}},
        OrderCase{"prefixes_and_case",
                  {{"ab", 10}, {"B", 20}, {"abd", 30}, {"abc", 40}},
                  {{"abd", 30}, {"abc", 40}, {"ab", 10}, {"B", 20}}},
        OrderCase{"case_sensitive_ssids_stay_apart", {{"Home", 50}, {"home", 10}},
                  {{"home", 10}, {"Home", 50}}},
        OrderCase{"strongest_wins_whatever_the_order",
                  {{"Home", 40}, {"Work", 5}, {"Home", 70}, {"Home", 55}},
                  {{"Work", 5}, {"Home", 70}}},
        OrderCase{"identical_entries_give_one", {{"Home", 40}, {"Home", 40}}, {{"Home", 40}}},
        // Bytes compare unsigned: a non-ASCII SSID sorts above every ASCII one.
        OrderCase{"non_ascii_above_ascii", {{"zz", 1}, {"\xc3\xa9t\xc3\xa9", 2}, {"\x7f", 3}},
                  {{"\xc3\xa9t\xc3\xa9", 2}, {"\x7f", 3}, {"zz", 1}}},
        OrderCase{"strength_extremes", {{"a", 0}, {"a", 255}, {"b", 0}},
                  {{"b", 0}, {"a", 255}}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// An empty list gives "[]". Objects keep the list's order with no spaces, and a quote inside an
// SSID is escaped with a backslash.
TEST(NetworkListJson, IsACompactArray) {
    EXPECT_EQ(network_list_json({}), "[]");
    EXPECT_EQ(network_list_json({{"abd", 30}, {"a\"b", 7}}),
              R"([{"ssid":"abd","strength":30},{"ssid":"a\"b","strength":7}])");
}

}  // namespace
