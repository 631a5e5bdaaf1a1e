// read_body_text over a scripted body stream: the named limit, the probe
// byte, UTF-8 before completeness, transfer failures and the stored text;
// and the UTF-8 test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "web/body.hpp"
#include "web/config.hpp"

namespace {

namespace asio = web::asio;
using Reason = web::BodyReadError::Reason;

// Hands out the body in chunks, yielding before each as a socket would;
// fails once `fail_at` bytes have been handed out, when given.
class ScriptedBody : public web::BodyStream {
public:
    ScriptedBody(std::string body, std::optional<std::size_t> fail_at, std::size_t chunk)
        : body_(std::move(body)), fail_at_(fail_at), chunk_(chunk) {}

    asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out, std::size_t max) override {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (fail_at_ && handed_out_ >= *fail_at_) co_return std::unexpected(std::string("end of stream"));
        std::size_t n = std::min({max, body_.size() - handed_out_, chunk_});
        if (fail_at_) n = std::min(n, *fail_at_ - handed_out_);
        out.append(body_, handed_out_, n);
        handed_out_ += n;
        co_return n;
    }

    std::size_t handed_out() const { return handed_out_; }

private:
    std::string body_;
    std::optional<std::size_t> fail_at_;
    std::size_t chunk_;
    std::size_t handed_out_ = 0;
};

using Result = std::expected<std::string_view, web::BodyReadError>;

Result read(web::Request& req, std::string_view name, std::uint64_t fallback) {
    asio::io_context io;
    std::optional<Result> result;
    asio::co_spawn(io, web::read_body_text(req, name, fallback), [&](std::exception_ptr e, Result r) {
        if (e) std::rethrow_exception(e);
        result = std::move(r);
    });
    io.run();
    return *result;
}

struct Case {
    const char* what;
    std::uint64_t limit;
    std::string body;
    std::optional<std::size_t> fail_at;
    std::optional<Reason> refused;  // none: accepted whole
};

TEST(ReadBodyText, DecidesOnTheBytesReceived) {
    const std::string euro = "\xE2\x82\xAC";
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
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64 * 1024}}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            web::ServerConfig config;
            config.limits["json"] = c.limit;
            ScriptedBody body(c.body, c.fail_at, chunk);
            web::Request req;
            req.config = &config;
            req.body = &body;
            auto result = read(req, "json", 1024);
            // Never more than the limit and the one probe byte.
            EXPECT_LE(body.handed_out(), c.limit + 1);
            if (!c.refused) {
                ASSERT_TRUE(result.has_value()) << result.error().message;
                EXPECT_EQ(*result, c.body);
                EXPECT_EQ(result->data(), req.storage.data());
                continue;
            }
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().reason, *c.refused);
            EXPECT_TRUE(req.storage.empty());
            switch (*c.refused) {
            case Reason::too_long: EXPECT_EQ(result.error().message, "data limit exceeded"); break;
            case Reason::not_utf8: EXPECT_EQ(result.error().message, "stream did not contain valid UTF-8"); break;
            case Reason::transfer_failed: EXPECT_EQ(result.error().message, "end of stream"); break;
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
    const Lookup lookups[] = {
        {{{"JSON", 4}}, true, false},
        {{{"json", 5}}, true, true},
        {{{"form", 4}}, true, true},  // another name: the default applies
        {{}, false, true},            // no configuration at all
    };
    for (const auto& l : lookups) {
        web::ServerConfig config;
        config.limits = l.limits;
        ScriptedBody body("12345", {}, 2);
        web::Request req;
        req.config = l.with_config ? &config : nullptr;
        req.body = &body;
        EXPECT_EQ(read(req, "Json", 8).has_value(), l.accepted);
    }
}

TEST(Utf8, RefusesMalformedSequences) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                 // U+00E9
        {"\xE2\x82\xAC", true},             // U+20AC
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {std::string("\0", 1), true},
        {"\x80", false},                    // lone continuation
        {"\xC3", false},                    // truncated at the end
        {"\xE2\x82", false},
        {"\xE2\x28\xA1", false},            // bad continuation
        {"\xC0\x80", false},                // overlong
        {"\xE0\x80\xAF", false},            // overlong
        {"\xF0\x8F\xBF\xBF", false},        // overlong
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(web::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

}  // namespace
