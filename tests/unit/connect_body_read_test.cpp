// read_connect_body over a fake body stream: the "json" limit, the probe
// byte, UTF-8 before completeness, transfer failures, and the stored text.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "connect_body.hpp"
#include "web/config.hpp"
#include "web_test_support.hpp"

namespace {

namespace asio = web::asio;

using Result = std::expected<WifiClient, std::pair<web::http::status, BodyError>>;

// Drives read_connect_body(req) through web_test::run and hands back its finished result, so every
// test below can inspect it directly.
Result read(web::Request& req) { return web_test::run(read_connect_body(req)); }

// One scenario for the fake body stream: the bytes it delivers, the limit placed in the server
// config and under which key, where the transfer fails, and how many bytes arrive at a time.
struct Reading {
    std::string body;
    std::optional<std::uint64_t> limit;  // configured under `limit_name`; none: no limit configured
    std::string limit_name = "json";
    // Byte offset at which the scripted body fails the transfer; nullopt lets every byte arrive.
    std::optional<std::size_t> fail_at = std::nullopt;
    std::size_t chunk = 7;  // bytes per arrival
};

// What a scenario produced: the read's result, the text left in req.storage, and how many bytes
// the fake body gave out, which shows whether the reader stopped early.
struct Read {
    Result result;
    std::string storage;
    std::size_t handed_out;
};

Read run(const Reading& r) {
    web::ServerConfig config;
    // The limit is entered only when one is given, so nullopt exercises the built-in default; the
    // first test expects "JSON" and "Json" to work like "json".
    if (r.limit) config.limits[r.limit_name] = *r.limit;
    web_test::ScriptedBody body(r.body, r.fail_at, r.chunk);
    web::Request req;
    // Both pointers refer to locals of this function; that holds because read finishes before run
    // returns.
    req.body = &body;
    req.config = &config;
    auto result = read(req);
    return {std::move(result), req.storage, body.handed_out()};
}

// 31 bytes long, so padded(64) appends 33 spaces, which the JSON parser skips as trailing
// whitespace.
const std::string valid = R"({"ssid":"net","psk":"secret12"})";

// size must be at least valid.size(), or the unsigned subtraction wraps around.
std::string padded(std::size_t size) { return valid + std::string(size - valid.size(), ' '); }

// Both the status paired in the result and the one BodyError reports must match, and a refused
// read must leave req.storage empty.
void expect_refused(const Read& read, int status, const std::string& description) {
    ASSERT_FALSE(read.result.has_value());
    EXPECT_EQ(static_cast<int>(read.result.error().first), status);
    EXPECT_EQ(static_cast<int>(read.result.error().second.status()), status);
    EXPECT_EQ(read.result.error().second.description(), description);
    EXPECT_TRUE(read.storage.empty()) << "a refused read stores nothing";
}

TEST(ReadConnectBody, AcceptsABodyOfExactlyTheLimitAndStoresIt) {
    for (const char* name : {"json", "JSON", "Json"}) {
        SCOPED_TRACE(name);
        const auto body = padded(64);
        auto read = run({body, 64, name});
        ASSERT_TRUE(read.result.has_value()) << read.result.error().second.description();
        EXPECT_EQ(read.result->ssid, "net");
        EXPECT_EQ(read.result->psk, "secret12");
        EXPECT_FALSE(read.result->token.has_value());
        EXPECT_EQ(read.storage, body);
    }
}

// A 65th byte of any value, even a NUL, is refused. handed_out of 65 shows the reader takes one
// probe byte past the limit and then stops, leaving the 1000 following spaces unread.
TEST(ReadConnectBody, RefusesOneByteOverTheLimitWithoutReadingFurther) {
    for (char extra : {' ', 'x', '\0'}) {
        auto read = run({padded(64) + extra + std::string(1000, ' '), 64});
        expect_refused(read, 413, "data limit exceeded");
        EXPECT_EQ(read.handed_out, 65u);
    }
}

// A limit stored under "form" does not apply, so this 65-byte body falls under the default limit
// and is accepted.
TEST(ReadConnectBody, OtherLimitNamesAreNotConsulted) {
    auto read = run({padded(64) + " ", 64, "form"});
    EXPECT_TRUE(read.result.has_value());
}

TEST(ReadConnectBody, DefaultLimitIsOneMebibyte) {
    const std::size_t mebibyte = 1'048'576;
    // Chunks of 65536 bytes bring the 1 MiB body in 16 arrivals instead of about 150,000 with the
    // default of 7.
    EXPECT_TRUE(run({padded(mebibyte), std::nullopt, "json", std::nullopt, 65536}).result.has_value());
    expect_refused(run({padded(mebibyte + 1), std::nullopt, "json", std::nullopt, 65536}), 413,
                   "data limit exceeded");
}

TEST(ReadConnectBody, UTF8IsTestedBeforeCompleteness) {
    // The limit falls between the two bytes of the "é".
    const std::string body = "{\"ssid\":\"caf\xc3\xa9\",\"psk\":\"b\"}";
    // The prefix {"ssid":"caf is 12 bytes, so the 0xC3 lead byte sits at index 12 and cut is 13:
    // the limit keeps the lead byte and drops its continuation byte.
    const auto cut = body.find('\xc3') + 1;
    // The body exceeds the limit, yet the expected error is the UTF-8 one with 400 rather than
    // 413, because the bytes kept within the limit are checked first.
    expect_refused(run({body, cut}), 400, "stream did not contain valid UTF-8");
    EXPECT_TRUE(run({body, body.size()}).result.has_value());
    expect_refused(run({"{\"ssid\":\"\xff\",\"psk\":\"b\"}", 64}), 400, "stream did not contain valid UTF-8");
}

// With a limit of 0 an empty body reaches the parser and fails as EOF, while any single byte, even
// a space, is refused as too long.
TEST(ReadConnectBody, ZeroLimit) {
    expect_refused(run({"", 0}), 400, "EOF while parsing a value at line 1 column 0");
    expect_refused(run({" ", 0}), 413, "data limit exceeded");
    expect_refused(run({valid, 0}), 413, "data limit exceeded");
}

TEST(ReadConnectBody, TransferFailureCarriesTheHttpLayersText) {
    // while reading, and during the probe for one byte more
    expect_refused(run({valid, 64, "json", 10}), 400, "connection reset by peer");
    // A 64-byte body with a limit of 64 and a failure at offset 64: the failure strikes the probe
    // for a 65th byte and is still reported.
    expect_refused(run({padded(64) + " ", 64, "json", 64}), 400, "connection reset by peer");
}

// Parse errors keep their own status: a missing field gives 422, and malformed JSON gives 400.
TEST(ReadConnectBody, ParseFailuresKeepTheirStatus) {
    auto missing = run({R"({"ssid":"a"})", 64});
    ASSERT_FALSE(missing.result.has_value());
    EXPECT_EQ(static_cast<int>(missing.result.error().first), 422);
    EXPECT_EQ(missing.result.error().second.description(), "missing field `psk` at line 1 column 12");

    auto malformed = run({R"(["a","b","c","d"])", 64});
    ASSERT_FALSE(malformed.result.has_value());
    EXPECT_EQ(static_cast<int>(malformed.result.error().first), 400);
    EXPECT_EQ(malformed.result.error().second.description(), "trailing characters at line 1 column 14");
}

}  // namespace
