// read_body_text over a scripted body stream: the named limit, the probe
// byte, UTF-8 before completeness, transfer failures and the stored text;
// and the UTF-8 test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "web/body.hpp"
#include "web/config.hpp"
#include "web_test_support.hpp"

namespace {

namespace asio = web::asio;
using Reason = web::BodyReadError::Reason;

using Result = std::expected<std::string_view, web::BodyReadError>;

// Every read in this file goes through here, with the limit's name and the fallback used when no
// limit is configured under that name. An accepted result views the request's storage.
Result read(web::Request& req, std::string_view name, std::uint64_t fallback) {
    return web_test::run(web::read_body_text(req, name, fallback));
}

// One scripted body. fail_at is the byte offset at which the stream reports a transfer failure.
// refused is the reason expected, or none when the whole body must come back.
struct Case {
    const char* what;
    std::uint64_t limit;
    std::string body;
    std::optional<std::size_t> fail_at;
    std::optional<Reason> refused;  // none: accepted whole
};

TEST(ReadBodyText, DecidesOnTheBytesReceived) {
    const std::string euro = "\xE2\x82\xAC";
    // The probe is the first byte past the limit. With limit 10 and a 10-byte body, fail_at 10
    // fails on the probe, so even a body that fits is refused. With limit 4, "abc" plus the first
    // byte of a three-byte character fails the UTF-8 check first, so the reason is not_utf8, not
    // too_long.
    const Case cases[] = {
        {"shorter than the limit", 10, "{\"a\": 1}", {}, {}},
        {"exactly the limit", 10, "0123456789", {}, {}},
        {"one byte over the limit", 10, "0123456789x", {}, Reason::too_long},
        {"far over the limit", 10, std::string(5000, 'x'), {}, Reason::too_long},
        {"multi-byte characters within the limit", 9, euro + euro + euro, {}, {}},
        {"cut by the limit inside a character", 4, "abc" + euro + "def", {}, Reason::not_utf8},
        {"not UTF-8 under the limit", 10, "ab\xFF", {}, Reason::not_utf8},
        {"limit 0, empty body", 0, "", {}, {}},
        {"limit 0, any byte", 0, " ", {}, Reason::too_long},
        {"transfer fails mid-body", 10, "0123456789", 5, Reason::transfer_failed},
        {"transfer fails on the probe", 10, "0123456789", 10, Reason::transfer_failed},
    };
    for (const auto& c : cases) {
        // Chunk 1 splits each multi-byte character across reads, and 3 lines up with the
        // three-byte characters. 64 KiB hands over the whole body in one read. The outcome must be
        // the same for every chunk size.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64 * 1024}}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            web::ServerConfig config;
            config.limits["json"] = c.limit;
            web_test::ScriptedBody body(c.body, c.fail_at, chunk);
            web::Request req;
            req.config = &config;
            req.body = &body;
            auto result = read(req, "json", 1024);
            // Never more than the limit and the one probe byte.
            EXPECT_LE(body.handed_out(), c.limit + 1);
            if (!c.refused) {
                ASSERT_TRUE(result.has_value()) << result.error().message;
                EXPECT_EQ(*result, c.body);
                // The accepted text views req.storage rather than being a copy, so it is valid
                // only while the request lives.
                EXPECT_EQ(result->data(), req.storage.data());
                continue;
            }
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().reason, *c.refused);
            // A refusal leaves no partial text stored in the request.
            EXPECT_TRUE(req.storage.empty());
            switch (*c.refused) {
            case Reason::too_long: EXPECT_EQ(result.error().message, "data limit exceeded"); break;
            case Reason::not_utf8: EXPECT_EQ(result.error().message, "stream did not contain valid UTF-8"); break;
            case Reason::transfer_failed: EXPECT_EQ(result.error().message, "connection reset by peer"); break;
            }
        }
    }
}

TEST(ReadBodyText, LooksUpTheLimitByNameIgnoringCase) {
    struct Lookup {
        std::map<std::string, std::uint64_t> limits;
        bool with_config;
        bool accepted;  // a body of 5 bytes, default limit 8
    };
    // Every lookup asks for "Json" with a 5-byte body. A configured "JSON" limit of 4 refuses it,
    // and "json" 5 accepts it exactly at the limit. A limit under another name, or a null config,
    // leaves the fallback of 8 in force.
    const Lookup lookups[] = {
        {{{"JSON", 4}}, true, false},
        {{{"json", 5}}, true, true},
        {{{"form", 4}}, true, true},  // another name: the default applies
        {{}, false, true},            // no configuration at all
    };
    for (const auto& l : lookups) {
        web::ServerConfig config;
        config.limits = l.limits;
        web_test::ScriptedBody body("12345", {}, 2);
        web::Request req;
        req.config = l.with_config ? &config : nullptr;
        req.body = &body;
        EXPECT_EQ(read(req, "Json", 8).has_value(), l.accepted);
    }
}

}  // namespace
