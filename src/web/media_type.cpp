/*
 * Parses "type/subtype" text into a lower-cased MediaType. It also picks the Accept header's
 * highest-quality range from its comma-separated items, and compares ranges, with "*" as a
 * wildcard.
 */
#include "web/media_type.hpp"

#include <algorithm>
#include <charconv>

#include "util/ascii.hpp"

namespace web {
namespace {

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), util::to_lower_ascii);
    return out;
}

}  // namespace

std::optional<MediaType> parse_media_type(std::string_view text) {
    // Cut at the first ';' before splitting, so "Text/HTML; q=1" gives {"text", "html"}. The split
    // is at the first '/', so "a/b/c" keeps "b/c" as its subtype.
    text = trim(text.substr(0, text.find(';')));
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto type = trim(text.substr(0, slash)), subtype = trim(text.substr(slash + 1));
    if (type.empty() || subtype.empty()) return std::nullopt;
    return MediaType{lower(type), lower(subtype)};
}

std::optional<MediaType> preferred_media_range(std::string_view accept) {
    std::optional<MediaType> best;
    // A range of quality 0 is one the client refuses: it is never preferred.
    double best_q = 0;
    while (!accept.empty()) {
        auto comma = accept.find(',');
        std::string_view item = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
        auto range = parse_media_type(item);
        if (!range) continue;
        double q = 1;
        // Parameters begin at the item's first ';'. Each pass drops that ';' and leaves the next
        // one in place, so "a/b;x=1;q=0.4" is read as "x=1", then "q=0.4".
        std::string_view params = item.substr(std::min(item.size(), item.find(';')));
        while (!params.empty()) {
            params.remove_prefix(1);  // the ';'
            auto next = params.find(';');
            std::string_view param = trim(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view{} : params.substr(next);
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                double v = 0;
                auto value = param.substr(2);
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                // A q that is not wholly a number in 0..1 is ignored, and the range keeps quality
                // 1.
                if (ec == std::errc{} && end == value.data() + value.size() && v >= 0 && v <= 1) q = v;
            }
        }
        // Strictly greater, so equal qualities keep the earlier range. In "text/html;q=0.5,
        // application/json" the second range wins, with 1 over 0.5.
        if (q > best_q) {
            best = std::move(range);
            best_q = q;
        }
    }
    return best;
}

bool media_ranges_overlap(const MediaType& a, const MediaType& b) {
    auto part = [](const std::string& x, const std::string& y) { return x == "*" || y == "*" || x == y; };
    return part(a.type, b.type) && part(a.subtype, b.subtype);
}

}  // namespace web
