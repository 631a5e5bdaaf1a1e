#pragma once
// Reading a request body as UTF-8 text under a named size limit.
//
//   read_body_text(req, "json", 1'048'576)
//
// Looks up the limit among the server's configured limits (name compared
// ignoring ASCII case; `default_limit` when absent), reads the body as it
// arrives up to the limit without trusting any declared length, tests it as
// UTF-8 before deciding completeness, and probes for one byte more when
// exactly the limit was read. The text is kept in `req.storage`; the view
// points there and stays valid until the request has been answered.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "web/asio.hpp"
#include "web/http.hpp"

namespace web {

struct BodyReadError {
    enum class Reason { too_long, not_utf8, transfer_failed } reason;
    // "data limit exceeded", "stream did not contain valid UTF-8", or the
    // HTTP layer's text for a failed transfer. Never holds body bytes.
    std::string message;
};

asio::awaitable<std::expected<std::string_view, BodyReadError>>
read_body_text(Request& req, std::string_view limit_name, std::uint64_t default_limit);

}  // namespace web
