// The log's record forms, its level filter, records kept until the logger
// is installed, and colours only on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "process.hpp"

#include "web/log.hpp"
#include "web_test_support.hpp"

namespace {

namespace log = web::log;
using log::Level;
using log::LogLevel;

// Joins the two parts so a record compares as one string; how format splits it between prefix and
// text is checked on its own at the end of RecordForms.
std::string whole(const log::Formatted& f) { return f.prefix + f.text; }

TEST(WebLog, RecordForms) {
    // One source location serves every call, so place, built as "file:line" from it, is exactly
    // what the debug form prints after its arrow.
    auto here = std::source_location::current();
    std::string place = std::string(here.file_name()) + ":" + std::to_string(here.line());
    // Each row gives the plain and coloured form of "boom". Error and warn carry a word label,
    // info and trace none. A target ending in "_" turns error, warn and info into an indented "
    // >> " line coloured by level. Debug prints the place on a line of its own and tabs the
    // message under it.
    const struct {
        Level level;
        const char* target;
        std::string plain, colored;
    } cases[] = {
        {Level::error, "quillon", "Error: boom\n", "\x1b[1;31mError:\x1b[0m \x1b[31mboom\x1b[0m\n"},
        {Level::warn, "web::x", "Warning: boom\n", "\x1b[1;33mWarning:\x1b[0m \x1b[33mboom\x1b[0m\n"},
        {Level::info, "web::x", "boom\n", "\x1b[34mboom\x1b[0m\n"},
        {Level::trace, "web::x", "boom\n", "\x1b[35mboom\x1b[0m\n"},
        {Level::error, "quillon::_", "   >> boom\n", "   \x1b[1m>>\x1b[0m \x1b[31mboom\x1b[0m\n"},
        {Level::warn, "web::files_", "   >> boom\n", "   \x1b[1m>>\x1b[0m \x1b[33mboom\x1b[0m\n"},
        {Level::info, "web::x_", "   >> boom\n", "   \x1b[1m>>\x1b[0m \x1b[34mboom\x1b[0m\n"},
        {Level::debug, "web::x", "\n--> " + place + "\n\tboom\n",
         "\n\x1b[34m-->\x1b[0m \x1b[34m" + place + "\x1b[0m\n\tboom\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(whole(log::format(c.level, c.target, "boom", here, false)), c.plain);
        EXPECT_EQ(whole(log::format(c.level, c.target, "boom", here, true)), c.colored);
    }
    // The indentation is a write of its own.
    EXPECT_EQ(log::format(Level::warn, "a_", "m", here, false).prefix, "   >> ");
}

TEST(WebLog, PrintableShowsControlCharactersAsEscapes) {
    // The explicit length 6 keeps the embedded NUL, where the const char* constructor would stop
    // at it.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/share/webui/", "/usr/share/webui/"},
        {std::string("/tmp\0x", 6), "/tmp\\u{0}x"},
        {"a\tb\nc\x1b[1m\x7f", "a\\u{9}b\\u{a}c\\u{1b}[1m\\u{7f}"},
        {"caf\xc3\xa9 \"q\" \\", "caf\xc3\xa9 \"q\" \\"},  // only control characters change
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(log::printable(text), shown);
}

// The logger is process-wide and installed once, so each of these runs in a
// child process of its own with fresh state.
class WebLogProcess : public ::testing::Test {
protected:
    // The fast style forks and runs each statement straight in the child, so what the child does
    // to the process-wide logger never reaches the parent or later tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};


// Ends the child with 0 on a match. Otherwise it prints both strings to stderr and ends with 1, so
// EXPECT_EXIT fails and shows them. std::_Exit skips exit handlers and stream flushing, so the
// forked child runs none of the parent's cleanup.
[[noreturn]] void finish(const std::string& got, const std::string& expected) {
    if (got == expected) std::_Exit(0);
    std::fprintf(stderr, "got:\n%s\nexpected:\n%s\n", got.c_str(), expected.c_str());
    std::_Exit(1);
}

// Before install nothing is written, so before is empty and the two early records come out first
// once install runs. At normal, an info record under web::http::conn stays hidden. At critical
// only warnings and launch records pass. A second install only moves the level to debug, and at
// off even errors and launch records are dropped.
TEST_F(WebLogProcess, RecordsBeforeInstallAreKeptAndTheLevelFilters) {
    EXPECT_EXIT(
        {
            std::FILE* out = std::tmpfile();
            log::set_output(out);
            log::error("quillon", "Unable to parse configfile: E: missing");
            log::info("web::x", "early info");
            std::string before = web_test::read_all(out);
            log::install(LogLevel::normal, true);  // a file: no colours
            log::info("web::x", "building");
            log::record(Level::info, "web::http::conn", "protocol detail");
            log::set_level(LogLevel::critical);
            log::info("web::x", "hidden info");
            log::warn("web::x", "shown warning");
            log::launch("Launch record.");
            log::launch("item", true);
            log::install(LogLevel::debug, true);  // installed already: only the level changes
            log::record(Level::trace, "web::http", "protocol at debug");
            log::set_level(LogLevel::off);
            log::error("web::x", "nothing at off");
            log::launch("nor launch records");
            finish(before + "|" + web_test::read_all(out),
                   "|Error: Unable to parse configfile: E: missing\nearly info\nbuilding\n"
                   "Warning: shown warning\nLaunch record.\n   >> item\nprotocol at debug\n");
        },
        ::testing::ExitedWithCode(0), "");
}

// A pseudo-terminal makes the output a terminal. Install with false gives a plain record, then
// set_colors(true) turns colours on. Exit codes 2 and 3 mark a pty that could not be set up, kept
// apart from the 1 of a mismatch.
TEST_F(WebLogProcess, ColoursOnlyOnATerminalWithTheSwitchOn) {
    EXPECT_EXIT(
        {
            int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::_Exit(2);
            std::FILE* tty = std::fopen(ptsname(master), "w");
            if (!tty) std::_Exit(3);
            log::set_output(tty);
            log::install(LogLevel::normal, false);
            log::error("web::x", "plain");
            log::set_colors(true);
            log::error("web::x", "red");
            // The terminal turns "\n" into "\r\n".
            const std::string expected = "Error: plain\r\n\x1b[1;31mError:\x1b[0m \x1b[31mred\x1b[0m\r\n";
            std::string got;
            char buf[256];
            ssize_t n;
            while (got.size() < expected.size() && (n = ::read(master, buf, sizeof buf)) > 0)
                got.append(buf, static_cast<std::size_t>(n));
            finish(got, expected);
        },
        ::testing::ExitedWithCode(0), "");
}

// /dev/full fails every write with ENOSPC. Its message must reach stderr, and the process still
// exits 0, so a lost record does not end it.
TEST_F(WebLogProcess, FailedWriteIsToldOnStandardError) {
    EXPECT_EXIT(
        {
            std::FILE* full = std::fopen("/dev/full", "w");
            if (!full) std::_Exit(2);
            log::set_output(full);
            log::install(LogLevel::normal, false);
            log::error("web::x", "lost");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "No space left on device");
}

// Fatal writes the records kept before install to the output, prints its own message alone on
// stderr (the anchored pattern allows nothing else) and exits with 1. The file shows the fatal
// message is not written there.
TEST_F(WebLogProcess, FatalWritesWaitingRecordsAndEndsTheProcess) {
    // Made in the parent, so the path is known both to the child that writes the file and to the
    // parent that reads it after the child has ended.
    harness::TempDir dir;
    std::string path = dir.path() + "/out.log";
    EXPECT_EXIT(
        {
            log::set_output(std::fopen(path.c_str(), "w"));
            log::error("quillon", "Unable to parse configfile: E: gone");
            log::fatal("invalid directory: refusing to continue");
        },
        ::testing::ExitedWithCode(1), "^invalid directory: refusing to continue\n$");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Error: Unable to parse configfile: E: gone\n");
}

}  // namespace
