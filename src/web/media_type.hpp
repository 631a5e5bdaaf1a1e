#pragma once
// Media types and the Accept header's media ranges.
//
//   parse_media_type("Application/JSON; charset=utf-8")   // {"application", "json"}
//   preferred_media_range("text/html;q=0.5, application/json")
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct MediaType {
    std::string type, subtype;  // lower case; "*" for a wildcard
};

// "type/subtype" with parameters ignored; none when either part is missing.
std::optional<MediaType> parse_media_type(std::string_view text);

// The Accept header's range with the highest quality (the first of equals);
// none when it names none, or none of quality above 0.
std::optional<MediaType> preferred_media_range(std::string_view accept);

// Whether two ranges could name the same media type ("*" matches any part).
bool media_ranges_overlap(const MediaType& a, const MediaType& b);

}  // namespace web
