#include "web/body.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <limits>

#include "web/config.hpp"

namespace web {
namespace {

// Bytes asked of the stream per read: big enough for few wake-ups, small
// enough that a short body does not reserve much.
constexpr std::uint64_t read_chunk = 16 * 1024;

std::uint64_t body_limit(const Request& req, std::string_view name, std::uint64_t fallback) {
    if (req.config == nullptr) return fallback;
    return req.config->limit(name).value_or(fallback);
}

BodyReadError transfer_failed(std::string text) {
    return {BodyReadError::Reason::transfer_failed, std::move(text)};
}

}  // namespace


asio::awaitable<std::expected<std::string_view, BodyReadError>>
read_body_text(Request& req, std::string_view limit_name, std::uint64_t default_limit) {
    const std::uint64_t limit = body_limit(req, limit_name, default_limit);
    // On a 32-bit device no string holds more than this; a larger limit
    // then cannot be reached and the probe below decides.
    const std::uint64_t reachable = std::min<std::uint64_t>(limit, std::string().max_size() - 1);

    std::string text;
    bool ended = false;
    while (text.size() < reachable) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(reachable - text.size(), read_chunk));
        auto got = co_await req.body->read_some(text, want);
        if (!got) co_return std::unexpected(transfer_failed(std::move(got.error())));
        if (*got == 0) {
            ended = true;
            break;
        }
    }

    // Before completeness: a body cut by the limit inside a character is
    // not UTF-8, whatever follows it.
    if (!util::is_valid_utf8(text))
        co_return std::unexpected(BodyReadError{BodyReadError::Reason::not_utf8, "stream did not contain valid UTF-8"});

    if (!ended) {
        std::string probe;
        auto got = co_await req.body->read_some(probe, 1);
        if (!got) co_return std::unexpected(transfer_failed(std::move(got.error())));
        if (*got != 0) co_return std::unexpected(BodyReadError{BodyReadError::Reason::too_long, "data limit exceeded"});
    }

    req.storage = std::move(text);
    co_return std::string_view(req.storage);
}

}  // namespace web
