#pragma once
// The body of a connect request.
//   WifiClient         what the client asked for: network, pass phrase, token
//   BodyError          why a body was refused; its description() is safe to
//                      log (never the body or a value from it) and status()
//                      is the answer: 413, 422 or 400
//   parse_wifi_client  the body text as a JSON object {"ssid","psk","token"}
//                      or an array [ssid, psk, token-or-null]; the first
//                      fault the reader meets decides
//   read_connect_body  reads the body under the "json" limit into the
//                      request's storage, then parses it from there
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json_reader.hpp"
#include "web/asio.hpp"
#include "web/body.hpp"
#include "web/http.hpp"

struct WifiClient {
    std::string ssid;
    std::string psk;
    std::optional<std::string> token;  // absent for a missing or null token
};

struct BodyError {
    // The body could not be read as text within the limit, or the JSON
    // reader refused the text.
    std::variant<web::BodyReadError, JsonError> kind;

    // A read failure's message; a JSON failure's message followed by
    // " at line <l> column <c>".
    std::string description() const;
    // 413 for a body over the limit, 422 for a data fault, else 400.
    web::http::status status() const;
};

std::expected<WifiClient, BodyError> parse_wifi_client(std::string_view text);

web::asio::awaitable<std::expected<WifiClient, std::pair<web::http::status, BodyError>>>
read_connect_body(web::Request& req);
