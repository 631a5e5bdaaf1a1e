/*
 * Starts each test on a fresh bus and mock, stops setup early if either failed to start, and
 * records the bus's unique-name count as the baseline.
 */
#include "nm_fixture.hpp"

namespace harness {

void NmMockTest::SetUp() {
    // ASSERT_TRUE returns from SetUp on failure, so mark_connections runs only when both started.
    ASSERT_TRUE(bus.ok()) << bus.error();
    ASSERT_TRUE(nm.ok()) << nm.error();
    mark_connections();
}

void NmMockTest::mark_connections() { baseline_ = bus.unique_name_count(); }

::testing::AssertionResult NmMockTest::no_connection_left() {
    if (bus.wait_for_unique_name_count(baseline_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bus.unique_name_count() << " unique names on the bus, "
                                         << baseline_ << " before the operation";
}

}  // namespace harness
