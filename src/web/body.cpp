#include "web/body.hpp"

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

bool is_valid_utf8(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char second_min = 0x80, second_max = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) second_min = 0xA0;       // overlong
            if (lead == 0xED) second_max = 0x9F;       // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) second_min = 0x90;       // overlong
            if (lead == 0xF4) second_max = 0x8F;       // above U+10FFFF
        } else {
            return false;
        }
        if (i + 1 >= bytes.size() || byte(i + 1) < second_min || byte(i + 1) > second_max) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!continuation(i + k)) return false;
        i += length;
    }
    return true;
}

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
    if (!is_valid_utf8(text))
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
