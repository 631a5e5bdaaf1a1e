#pragma once
// The route table: patterns, ranks and matching of one request.
//
//   Router r;
//   r.mount("/", routes);                    // checks patterns, sorts by rank
//   for (auto& m : r.candidates(verb)) if (matches(m, segments, head)) ...
//
// A pattern is a "/"-separated list of segments: static text, "<name>" (one
// segment) or "<name..>" (all remaining segments, also none; last only).
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.hpp"

namespace web {

struct PatternSegment {
    enum class Kind { fixed, one, rest } kind;
    std::string text;  // the static text, or the parameter's name
};

struct MountedRoute {
    Route route;                        // path is the full path after mounting
    std::vector<PatternSegment> pattern;
    int rank = 0;
};

// 3 - (4 * path class + query class): path class 3 all static, 2 mixed, 1
// all dynamic; no pattern here has a query part.
int default_rank(const std::vector<PatternSegment>& pattern);

std::expected<std::vector<PatternSegment>, std::string> parse_pattern(std::string_view path);

// The request target's path (origin or absolute form, see target_path)
// split at "/", empty segments left out, each percent-decoded; the query is
// ignored.
std::vector<std::string> split_path(std::string_view target);

// Whether the Content-Type's type and subtype equal `media_type`'s, ignoring
// ASCII case and parameters; "*" never matches.
bool media_type_matches(std::string_view content_type, std::string_view media_type);

class Router {
public:
    // Prefixes each route's path with `base`; a bad base or pattern is an
    // error naming it.
    std::expected<void, std::string> mount(std::string_view base, std::vector<Route> routes);

    // Every route in ascending rank, mount order among equal ranks.
    const std::vector<MountedRoute>& routes() const { return routes_; }

    // Two routes that could answer the same request at the same rank; the
    // text names both.
    std::expected<void, std::string> check_collisions() const;

    // Whether the route matches the request's method, segments and media
    // type; on success fills `params` and `rest` (the "<name..>" segments).
    static bool matches(const MountedRoute& route, const http::request_header<>& head,
                        const std::vector<std::string>& segments,
                        std::map<std::string, std::string>& params, std::vector<std::string>& rest);

private:
    std::vector<MountedRoute> routes_;
};

}  // namespace web
