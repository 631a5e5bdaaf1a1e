#pragma once
// GoogleTest fixture: a private system bus with the NetworkManager mock on it.
//   bus, nm                the bus and the mock, started before each test
//   no_connection_left()   passes when the bus's unique names are back to the
//                          count taken when the test's own setup ended (call
//                          mark_connections() after extra setup that connects)
#include <gtest/gtest.h>

#include <cstddef>

#include "nm_mock.hpp"
#include "system_bus.hpp"

namespace harness {

class NmMockTest : public ::testing::Test {
protected:
    void SetUp() override;

    void mark_connections();
    ::testing::AssertionResult no_connection_left();

    SystemBus bus;
    NmMock nm{bus};

private:
    std::size_t baseline_ = 0;
};

}  // namespace harness
