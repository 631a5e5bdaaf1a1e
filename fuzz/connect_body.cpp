// The body of a connect request, as a client sends it: read under the "json"
// limit, then parsed into a WifiClient.
//
// Each input is read three times: with no limit configured, under a limit of
// exactly its size, and under half its size. Properties:
// - a refusal's description is one of the reader's own messages (with its
//   place for a JSON fault), so it never quotes the body or a value from it;
// - its status follows its kind: 413 too long, 422 a data fault, else 400;
// - a body of exactly the limit reads as with no limit; one over it is
//   refused as too long, or as not UTF-8 when its bytes up to the limit are not.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "connect_body.hpp"
#include "fuzz_support.hpp"
#include "util/utf8.hpp"
#include "web/config.hpp"
#include "web_test_support.hpp"

namespace {

using Category = JsonError::Category;
using Read = std::expected<WifiClient, std::pair<web::http::status, BodyError>>;

// Every message a JSON fault can carry, with its category.
const std::map<std::string, Category>& json_messages() {
    static const std::map<std::string, Category> messages = [] {
        std::map<std::string, Category> m;
        for (const char* eof : {"EOF while parsing a value", "EOF while parsing a list", "EOF while parsing an object",
                                "EOF while parsing a string"})
            m[eof] = Category::eof;
        for (const char* syntax :
             {"expected `:`", "expected `,` or `]`", "expected `,` or `}`", "key must be a string", "trailing comma",
              "trailing characters", "expected value", "expected ident", "invalid number", "number out of range",
              "invalid escape", "invalid unicode code point", "lone leading surrogate in hex escape",
              "unexpected end of hex escape", "control character (\\u0000-\\u001F) found while parsing a string"})
            m[syntax] = Category::syntax;
        for (const char* kind : {"null", "boolean", "integer", "floating point", "string", "sequence", "map"})
            for (const char* expected : {"struct WifiClient", "a string"})
                m[std::string("invalid type: ") + kind + ", expected " + expected] = Category::data;
        for (int n = 0; n < 3; ++n)
            m["invalid length " + std::to_string(n) + ", expected struct WifiClient with 3 elements"] = Category::data;
        for (const char* field : {"ssid", "psk", "token"}) m[std::string("duplicate field `") + field + "`"] = Category::data;
        for (const char* field : {"ssid", "psk"}) m[std::string("missing field `") + field + "`"] = Category::data;
        return m;
    }();
    return messages;
}

// "<message> at line <l> column <c>", the message one of the reader's own.
void check_json_description(const JsonError& error, std::string_view description) {
    const auto& messages = json_messages();
    const auto known = messages.find(error.message);
    fuzz::check(known != messages.end(), "a JSON fault carries one of the reader's own messages");
    fuzz::check(known->second == error.category, "a JSON fault's category fits its message");
    const std::string place = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
    fuzz::check(description == error.message + place, "a JSON fault is described by its message and place");
    fuzz::check(error.line >= 1, "lines count from 1");
}

void check_refusal(const std::pair<web::http::status, BodyError>& refused) {
    const auto& [status, error] = refused;
    fuzz::check(status == error.status(), "the answer is the refusal's own status");
    const std::string description = error.description();
    if (const auto* read = std::get_if<web::BodyReadError>(&error.kind)) {
        using Reason = web::BodyReadError::Reason;
        fuzz::check(read->reason != Reason::transfer_failed, "the body in memory never fails to arrive");
        const bool too_long = read->reason == Reason::too_long;
        fuzz::check(description == (too_long ? "data limit exceeded" : "stream did not contain valid UTF-8"),
                    "a read failure is described by its own text");
        fuzz::check(status == (too_long ? web::http::status::payload_too_large : web::http::status::bad_request),
                    "413 for a body over the limit, 400 for one that is not UTF-8");
        return;
    }
    const auto& json = std::get<JsonError>(error.kind);
    check_json_description(json, description);
    fuzz::check(status == (json.category == Category::data ? web::http::status::unprocessable_entity
                                                           : web::http::status::bad_request),
                "422 for a data fault, 400 for syntax and end of input");
}

Read read_body(std::string_view body, const web::ServerConfig& config) {
    web_test::ScriptedBody stream{std::string(body), std::nullopt, 1 + body.size() % 13};
    web::Request req;
    req.body = &stream;
    req.config = &config;
    return web_test::run(read_connect_body(req));
}

bool same(const Read& a, const Read& b) {
    if (a.has_value() != b.has_value()) return false;
    if (a) return a->ssid == b->ssid && a->psk == b->psk && a->token == b->token;
    return a.error().first == b.error().first && a.error().second.description() == b.error().second.description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);

    const web::ServerConfig no_limit;
    const Read unlimited = read_body(body, no_limit);
    if (!unlimited) check_refusal(unlimited.error());
    else fuzz::check(util::is_valid_utf8(body), "an accepted body is UTF-8");

    web::ServerConfig exact;
    exact.limits["JSON"] = size;
    const Read at_limit = read_body(body, exact);
    if (!at_limit) check_refusal(at_limit.error());
    fuzz::check(same(unlimited, at_limit), "a body of exactly the limit reads as with no limit");

    if (size == 0) return 0;
    web::ServerConfig half;
    half.limits["json"] = size / 2;
    const Read over = read_body(body, half);
    fuzz::check(!over, "a body over the limit is refused");
    check_refusal(over.error());
    const auto* read = std::get_if<web::BodyReadError>(&over.error().second.kind);
    fuzz::check(read != nullptr, "a body over the limit is refused before it is parsed");
    const bool prefix_is_text = util::is_valid_utf8(body.substr(0, size / 2));
    fuzz::check(read->reason == (prefix_is_text ? web::BodyReadError::Reason::too_long
                                                : web::BodyReadError::Reason::not_utf8),
                "too long, unless the bytes up to the limit are not UTF-8");
    return 0;
}
