// The watchdog on the real clock and sleep, in a child process, with
// NetworkManager absent from the bus: one "Error: " line per cycle, about one
// cycle a second.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "paths.hpp"
#include "process.hpp"
#include "system_bus.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

TEST(WatchdogWiring, ChecksAboutOnceASecondAndPrintsEachFailure) {
    harness::SystemBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    harness::TempDir dir;
    const std::string output = dir.path() + "/stdout";
    harness::ChildProcess watchdog(
        {.argv = {std::string(harness::build_dir) + "/tests/watchdog_runner", "Hotspot", "hotspot-pass"},
         .env = {},
         .output_file = output});
    ASSERT_TRUE(watchdog.error().empty()) << watchdog.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_TRUE(watchdog.running());
    watchdog.stop();

    const auto lines = lines_of(output);
    // Cycles start at 0, 1, 2 and 3 s; a loaded machine may lose one at either end.
    EXPECT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 5u);
    for (const auto& line : lines) {
        EXPECT_EQ(line, lines.front());
        EXPECT_TRUE(line.starts_with("Error: ") && line.size() > 7) << line;
        EXPECT_NE(line.find("org.freedesktop.NetworkManager"), std::string::npos) << line;
    }
}

}  // namespace
