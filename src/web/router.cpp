/*
 * Parses route paths into patterns of fixed, single-parameter and rest segments, mounts routes
 * under a base and keeps them sorted by rank. It matches a request's decoded path segments against
 * one mounted route at a time. check_collisions() inspects the routes mount() has stored. A
 * request target is reduced by target_path(), split on '/', then percent-decoded. matches() checks
 * method, segment count, fixed texts and media type, in that order.
 */
#include "web/router.hpp"

#include <algorithm>
#include <charconv>

#include "web/media_type.hpp"
#include "web/request_line.hpp"

namespace web {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the '%': "a%2Fb" gives "a/b", while a trailing "%4" is copied
        // as it stands.
        if (s[i] == '%' && s.size() - i >= 3) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Empty segments are dropped, so "/" gives none and "//a//b/" gives "a" and "b".
std::vector<std::string_view> raw_segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

bool supports_payload(http::verb method) {
    return method == http::verb::post || method == http::verb::put || method == http::verb::delete_ ||
           method == http::verb::patch;
}

bool media_matches(const MountedRoute& route, const http::request_header<>& head) {
    if (!route.route.media_type) return true;
    const std::string& wanted = *route.route.media_type;
    // A method that carries a body must send a Content-Type naming exactly the route's type; a
    // missing header fails the route.
    if (supports_payload(head.method())) {
        auto it = head.find(http::field::content_type);
        return it != head.end() && media_type_matches(it->value(), wanted);
    }
    // Without a body, what the client accepts decides; no Accept accepts all.
    auto it = head.find(http::field::accept);
    if (it == head.end()) return true;
    auto preferred = preferred_media_range(it->value());
    // An Accept with no usable range, or with only ranges of quality 0, does not restrict the
    // route.
    if (!preferred) return true;
    auto route_type = parse_media_type(wanted);
    // A route type that does not parse never matches a request that carries Accept.
    return route_type && media_ranges_overlap(*preferred, *route_type);
}

std::string describe(const MountedRoute& m) {
    std::string out = "`" + m.route.name + "` (" + std::string(http::to_string(m.route.method)) + " " + m.route.path;
    if (m.route.media_type) out += " " + *m.route.media_type;
    return out + ")";
}

// Walks both patterns in step. A rest segment on either side from here on can take the remaining
// segments, even none, so the patterns collide. Otherwise they collide only if they end together
// with no differing fixed pair: "/a/<x>" and "/a/b" collide, "/a/b" and "/a/c" do not.
bool patterns_collide(const std::vector<PatternSegment>& a, const std::vector<PatternSegment>& b) {
    using K = PatternSegment::Kind;
    for (std::size_t i = 0;; ++i) {
        bool a_end = i == a.size(), b_end = i == b.size();
        if (!a_end && a[i].kind == K::rest) return true;
        if (!b_end && b[i].kind == K::rest) return true;
        if (a_end || b_end) return a_end && b_end;
        if (a[i].kind == K::fixed && b[i].kind == K::fixed && a[i].text != b[i].text) return false;
    }
}

// A route without a media type, or with one that does not parse, counts as colliding with any
// other.
bool media_types_collide(const Route& a, const Route& b) {
    if (!a.media_type || !b.media_type) return true;
    auto x = parse_media_type(*a.media_type), y = parse_media_type(*b.media_type);
    return !x || !y || media_ranges_overlap(*x, *y);
}

}  // namespace

// A wholly fixed pattern (or an empty one) gets -9, a mixed one -5 and one made only of parameters
// -1. mount() sorts ascending, so fixed paths are tried first.
int default_rank(const std::vector<PatternSegment>& pattern) {
    bool any_static = false, any_dynamic = false;
    for (const auto& s : pattern) (s.kind == PatternSegment::Kind::fixed ? any_static : any_dynamic) = true;
    int path_class = !any_dynamic ? 3 : any_static ? 2 : 1;
    constexpr int query_class = 0;
    return 3 - (4 * path_class + query_class);
}

std::expected<std::vector<PatternSegment>, std::string> parse_pattern(std::string_view path) {
    if (!path.starts_with('/')) return std::unexpected("route path `" + std::string(path) + "` must begin with \"/\"");
    if (path.find('?') != std::string_view::npos)
        return std::unexpected("route path `" + std::string(path) + "` has a query part, which is not supported");
    std::vector<PatternSegment> out;
    for (std::string_view seg : raw_segments(path)) {
        // Checked before each next segment is added, so anything after a rest segment is refused.
        if (!out.empty() && out.back().kind == PatternSegment::Kind::rest)
            return std::unexpected("route path `" + std::string(path) + "`: a \"<name..>\" segment must be last");
        // "<id>" is a single parameter and "<path..>" a rest parameter. "<>" fails the size check
        // and is rejected by the next branch; "<..>" leaves an empty name and is rejected too.
        if (seg.starts_with('<') && seg.ends_with('>') && seg.size() > 2) {
            std::string_view name = seg.substr(1, seg.size() - 2);
            auto kind = PatternSegment::Kind::one;
            if (name.ends_with("..")) {
                name.remove_suffix(2);
                kind = PatternSegment::Kind::rest;
            }
            if (name.empty() || name.find_first_of("<>") != std::string_view::npos)
                return std::unexpected("route path `" + std::string(path) + "`: bad parameter `" + std::string(seg) + "`");
            out.push_back({kind, std::string(name)});
        } else if (seg.find_first_of("<>") != std::string_view::npos) {
            return std::unexpected("route path `" + std::string(path) + "`: bad segment `" + std::string(seg) + "`");
        } else {
            out.push_back({PatternSegment::Kind::fixed, std::string(seg)});
        }
    }
    return out;
}

std::vector<std::string> split_path(std::string_view target) {
    std::vector<std::string> out;
    // Split before decoding, so "%2F" becomes a '/' inside one segment rather than a new segment.
    for (std::string_view seg : raw_segments(target_path(target))) out.push_back(percent_decode(seg));
    return out;
}

bool media_type_matches(std::string_view content_type, std::string_view media_type) {
    auto given = parse_media_type(content_type);
    auto wanted = parse_media_type(media_type);
    // The request's own type may not be a wildcard. Parameters are ignored and case is folded, so
    // "Application/JSON; charset=utf-8" matches "application/json".
    if (!given || !wanted || given->type == "*" || given->subtype == "*") return false;
    return given->type == wanted->type && given->subtype == wanted->subtype;
}

std::expected<void, std::string> Router::mount(std::string_view base, std::vector<Route> routes) {
    // The base is parsed only to check it.
    auto base_pattern = parse_pattern(base);
    if (!base_pattern) return std::unexpected("mount base: " + base_pattern.error());
    std::string prefix(base);
    while (prefix.ends_with('/')) prefix.pop_back();
    for (Route& r : routes) {
        if (!r.path.starts_with('/'))
            return std::unexpected("route path `" + r.path + "` must begin with \"/\"");
        // With base "/api", route "/" becomes "/api" and "/x" becomes "/api/x"; base "/" strips to
        // empty and leaves route paths unchanged.
        std::string full = prefix.empty() ? r.path : r.path == "/" ? prefix : prefix + r.path;
        auto pattern = parse_pattern(full);
        if (!pattern) return std::unexpected(pattern.error());
        if (!r.handler) return std::unexpected("route `" + r.name + "` has no handler");
        r.path = full;
        // An explicit rank overrides the one derived from the pattern.
        int rank = r.rank.value_or(default_rank(*pattern));
        routes_.push_back({std::move(r), std::move(*pattern), rank});
    }
    // Stable, so routes of equal rank keep their mount order across all mounts so far.
    std::stable_sort(routes_.begin(), routes_.end(),
                     [](const MountedRoute& a, const MountedRoute& b) { return a.rank < b.rank; });
    return {};
}

std::expected<void, std::string> Router::check_collisions() const {
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        for (std::size_t j = i + 1; j < routes_.size(); ++j) {
            const MountedRoute &a = routes_[i], &b = routes_[j];
            // Only routes of the same rank and method are compared; the first colliding pair found
            // is reported.
            if (a.rank != b.rank || a.route.method != b.route.method) continue;
            if (patterns_collide(a.pattern, b.pattern) && media_types_collide(a.route, b.route))
                return std::unexpected("routes " + describe(a) + " and " + describe(b) + " collide at rank " +
                                       std::to_string(a.rank));
        }
    }
    return {};
}

bool Router::matches(const MountedRoute& m, const http::request_header<>& head, const std::vector<std::string>& segments,
                     std::map<std::string, std::string>& params, std::vector<std::string>& rest) {
    if (m.route.method != head.method()) return false;
    using K = PatternSegment::Kind;
    const auto& p = m.pattern;
    bool has_rest = !p.empty() && p.back().kind == K::rest;
    std::size_t fixed_count = has_rest ? p.size() - 1 : p.size();
    // Without a rest segment the counts must be equal. With one, only the segments before it are
    // required, so "/files/<p..>" also matches "/files", with p empty.
    if (has_rest ? segments.size() < fixed_count : segments.size() != fixed_count) return false;
    for (std::size_t i = 0; i < fixed_count; ++i)
        if (p[i].kind == K::fixed && p[i].text != segments[i]) return false;
    if (!media_matches(m, head)) return false;

    // The outputs are cleared and filled only after every check passes, so a failed match leaves
    // them as they were.
    params.clear();
    rest.clear();
    for (std::size_t i = 0; i < fixed_count; ++i)
        if (p[i].kind == K::one) params[p[i].text] = segments[i];
    if (has_rest) {
        rest.assign(segments.begin() + static_cast<std::ptrdiff_t>(fixed_count), segments.end());
        std::string joined;
        for (const auto& s : rest) {
            if (!joined.empty()) joined += '/';
            joined += s;
        }
        // The rest segments are rejoined with '/': "/files/a/b" against "/files/<p..>" gives p =
        // "a/b", built from the decoded segments.
        params[p.back().text] = std::move(joined);
    }
    return true;
}

}  // namespace web
