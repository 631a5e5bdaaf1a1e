/*
 * Turns the body of a connect request into a WifiClient, accepting either a JSON object keyed
 * "ssid", "psk" and "token" or a positional three-element array. One JsonReader walks the text, so
 * every JSON fault carries the reader's line and column, and the first fault ends parsing.
 * read_connect_body first reads the text through the web layer, then hands it to parse_wifi_client
 * and pairs any BodyError with the HTTP status that BodyError::status chooses.
 */
#include "connect_body.hpp"

#include <cstdint>

namespace {

using Category = JsonError::Category;
using Parsed = std::expected<WifiClient, BodyError>;

// 2^20, that is 1024 × 1024, passed with the "json" name to read_body_text as the bound on the
// body.
constexpr std::uint64_t default_json_limit = 1'048'576;
// Appears in the wrong-kind and wrong-length messages, e.g. "invalid type: integer, expected
// struct WifiClient".
constexpr std::string_view record_name = "struct WifiClient";

std::unexpected<BodyError> refuse(JsonError error) { return std::unexpected(BodyError{std::move(error)}); }

// The kind of the value at the cursor, read to be named, turned into the
// data fault; a malformed value gives its own fault instead.
std::unexpected<BodyError> wrong_kind(JsonReader& reader, std::string_view expected) {
    auto kind = reader.read_kind();
    if (!kind) return refuse(std::move(kind.error()));
    return refuse(reader.fail(Category::data,
                              "invalid type: " + std::string(*kind) + ", expected " + std::string(expected)));
}

std::expected<std::string, BodyError> read_string_field(JsonReader& reader) {
    // Anything but a string, the end of the text included, is for read_kind to name or refuse.
    if (reader.peek() != '"') return wrong_kind(reader, "a string");
    // The view may point into the reader's scratch buffer, which the next decoding read
    // overwrites, so it is copied into an owned string before returning.
    auto text = reader.read_string();
    if (!text) return refuse(std::move(text.error()));
    return std::string(*text);
}

// null stands for no token.
std::expected<std::optional<std::string>, BodyError> read_token_field(JsonReader& reader) {
    // Only a 'n' is tried as null; any other byte goes to the string reader, so a token of 5 is
    // refused as "invalid type: integer, expected a string".
    if (reader.peek() == 'n') {
        if (auto null = reader.read_null(); !null) return refuse(std::move(null.error()));
        return std::optional<std::string>{};
    }
    auto token = read_string_field(reader);
    if (!token) return std::unexpected(std::move(token.error()));
    return std::optional<std::string>(std::move(*token));
}

// Expects the cursor on a '{' the caller has peeked. Three flags record which known keys were met,
// so a repeat is refused at once and a missing ssid or psk only after the closing brace; a missing
// token leaves the optional empty.
Parsed parse_object(JsonReader& reader) {
    reader.bump();  // '{'
    WifiClient client;
    bool have_ssid = false, have_psk = false, have_token = false;
    for (bool first = true;; first = false) {
        auto c = reader.peek();
        if (!c) return refuse(reader.fail_eof("EOF while parsing an object"));
        if (*c == '}') {
            reader.bump();
            break;
        }
        // From the second entry on, a comma must come first; `{"ssid":"a",}` is refused as a
        // trailing comma pointing at the '}'.
        if (!first) {
            if (*c != ',') return refuse(reader.fail_syntax_here("expected `,` or `}`"));
            reader.bump();
            c = reader.peek();
            if (!c) return refuse(reader.fail_eof("EOF while parsing a value"));
            if (*c == '}') return refuse(reader.fail_syntax_here("trailing comma"));
        }
        if (*c != '"') return refuse(reader.fail_syntax_here("key must be a string"));

        auto key = reader.read_string();
        if (!key) return refuse(std::move(key.error()));
        // given points at the flag of a known key, or is null for any other key.
        bool* given = *key == "ssid" ? &have_ssid : *key == "psk" ? &have_psk : *key == "token" ? &have_token : nullptr;
        // The key is one of our own three names here, so naming it quotes nothing of the body.
        if (given && *given) return refuse(reader.fail(Category::data, "duplicate field `" + std::string(*key) + "`"));
        const bool is_ssid = given == &have_ssid, is_psk = given == &have_psk;

        c = reader.peek();
        if (!c) return refuse(reader.fail_eof("EOF while parsing an object"));
        if (*c != ':') return refuse(reader.fail_syntax_here("expected `:`"));
        reader.bump();

        // Unknown keys are allowed, but their values are still checked for syntax as they are
        // skipped, at any nesting depth.
        if (!given) {
            if (auto skipped = reader.skip_value(); !skipped) return refuse(std::move(skipped.error()));
            continue;
        }
        *given = true;
        if (is_ssid || is_psk) {
            auto value = read_string_field(reader);
            if (!value) return std::unexpected(std::move(value.error()));
            (is_ssid ? client.ssid : client.psk) = std::move(*value);
        } else {
            auto token = read_token_field(reader);
            if (!token) return std::unexpected(std::move(token.error()));
            client.token = std::move(*token);
        }
    }
    if (!have_ssid) return refuse(reader.fail(Category::data, "missing field `ssid`"));
    if (!have_psk) return refuse(reader.fail(Category::data, "missing field `psk`"));
    return client;
}

// Expects the cursor on a '['. Elements are positional: ssid, psk, then a token that may be null;
// exactly three are accepted.
Parsed parse_array(JsonReader& reader) {
    reader.bump();  // '['
    WifiClient client;
    for (int read = 0; read < 3; ++read) {
        auto c = reader.peek();
        if (!c) return refuse(reader.fail_eof("EOF while parsing a list"));
        // A list closed early is a data fault, so 422: `["a"]` gives "invalid length 1, expected
        // struct WifiClient with 3 elements" at column 5.
        if (*c == ']') {
            reader.bump();
            return refuse(reader.fail(Category::data, "invalid length " + std::to_string(read) +
                                                          ", expected " + std::string(record_name) +
                                                          " with 3 elements"));
        }
        if (read > 0) {
            if (*c != ',') return refuse(reader.fail_syntax_here("expected `,` or `]`"));
            reader.bump();
            c = reader.peek();
            if (!c) return refuse(reader.fail_eof("EOF while parsing a value"));
            if (*c == ']') return refuse(reader.fail_syntax_here("trailing comma"));
        }
        if (read < 2) {
            auto value = read_string_field(reader);
            if (!value) return std::unexpected(std::move(value.error()));
            (read == 0 ? client.ssid : client.psk) = std::move(*value);
        } else {
            auto token = read_token_field(reader);
            if (!token) return std::unexpected(std::move(token.error()));
            client.token = std::move(*token);
        }
    }
    auto c = reader.peek();
    if (!c) return refuse(reader.fail_eof("EOF while parsing a list"));
    if (*c == ']') {
        reader.bump();
        return client;
    }
    // A comma followed by ']' is named a trailing comma; a comma followed by a fourth value, or
    // any other byte, is refused as trailing characters at that byte.
    if (*c == ',') {
        reader.bump();
        if (reader.peek() == ']') return refuse(reader.fail_syntax_here("trailing comma"));
    }
    // a fourth element, or anything else before the closing bracket
    return refuse(reader.fail_syntax_here("trailing characters"));
}

}  // namespace

std::string BodyError::description() const {
    if (auto* read = std::get_if<web::BodyReadError>(&kind)) return read->message;
    const auto& json = std::get<JsonError>(kind);
    return json.message + " at line " + std::to_string(json.line) + " column " + std::to_string(json.column);
}

// 413 only for a body over the limit and 422 only for data faults; other read failures and all
// syntax and eof faults give 400.
web::http::status BodyError::status() const {
    if (auto* read = std::get_if<web::BodyReadError>(&kind))
        return read->reason == web::BodyReadError::Reason::too_long ? web::http::status::payload_too_large
                                                                    : web::http::status::bad_request;
    return std::get<JsonError>(kind).category == Category::data ? web::http::status::unprocessable_entity
                                                                : web::http::status::bad_request;
}

std::expected<WifiClient, BodyError> parse_wifi_client(std::string_view text) {
    JsonReader reader(text);
    auto c = reader.peek();
    if (!c) return refuse(reader.fail_eof("EOF while parsing a value"));
    if (*c != '{' && *c != '[') return wrong_kind(reader, record_name);
    Parsed parsed = *c == '{' ? parse_object(reader) : parse_array(reader);
    if (!parsed) return parsed;
    // Only whitespace may follow the record; `["a","b",null] x` is refused at the 'x'.
    if (reader.peek()) return refuse(reader.fail_syntax_here("trailing characters"));
    return parsed;
}

web::asio::awaitable<std::expected<WifiClient, std::pair<web::http::status, BodyError>>>
read_connect_body(web::Request& req) {
    using Result = std::expected<WifiClient, std::pair<web::http::status, BodyError>>;
    auto refused = [](BodyError error) -> Result {
        auto status = error.status();
        return std::unexpected(std::pair{status, std::move(error)});
    };
    auto text = co_await web::read_body_text(req, "json", default_json_limit);
    if (!text) co_return refused(BodyError{std::move(text.error())});
    auto client = parse_wifi_client(*text);
    if (!client) co_return refused(std::move(client.error()));
    co_return Result(std::move(*client));
}
