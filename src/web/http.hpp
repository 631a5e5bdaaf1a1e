#pragma once
// What a route handler sees and gives back: the request with its unread body,
// the response, and the three outcomes of a handler.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/asio.hpp"

namespace web {

struct ServerConfig;

// The unread body of one request. Reading waits for the peer without holding
// a thread. The stream is consumed by reading; it cannot be read twice.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // Appends at most `max` bytes (max > 0) to `out`. Gives the number of
    // bytes appended; 0 means the body has ended. A failure while receiving
    // gives the HTTP layer's error text.
    virtual asio::awaitable<std::expected<std::size_t, std::string>>
    read_some(std::string& out, std::size_t max) = 0;
};

// One request as it reaches a handler.
struct Request {
    http::request_header<> head;          // method, target, version, header fields
    std::vector<std::string> segments;    // path segments, empty ones left out, percent-decoded
    std::map<std::string, std::string> params;  // dynamic segments by name ("<name..>" joined with "/")
    std::vector<std::string> rest;        // the segments that a "<name..>" parameter matched
    BodyStream* body = nullptr;           // never null while a handler runs
    const ServerConfig* config = nullptr; // the server's final configuration
    std::string storage;                  // belongs to the request until it has been answered
};

// A file sent as a body, streamed from disk while it is written.
using FileBody = http::file_body::value_type;

struct Response {
    http::status status = http::status::ok;
    http::fields headers;
    std::variant<std::string, FileBody> body;
};

struct Failure {
    http::status status;
};
struct Forward {};

// Success with a response, failure with a status (answered with the default
// error response, no further route tried), or forward to the next route.
using Outcome = std::variant<Response, Failure, Forward>;

using Handler = std::function<asio::awaitable<Outcome>(Request&)>;

struct Route {
    std::string name;
    http::verb method;
    std::string path;                       // pattern: static, "<name>" and "<name..>" segments
    std::optional<std::string> media_type;  // e.g. "application/json"
    Handler handler;
    std::optional<int> rank;                // absent: the default rank from the pattern
};

}  // namespace web
