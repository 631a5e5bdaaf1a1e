#pragma once
// What comes before a request's header fields: the empty lines a client may
// send ahead of the request line, and the path that its target names.
//
//   empty_line_prefix("\r\n\r\nGET / ...")          // 4
//   target_path("/api/v1/wifi?x=1")                 // "/api/v1/wifi"
//   target_path("http://host:8000/api/v1/wifi")     // "/api/v1/wifi"
#include <cstddef>
#include <string_view>

namespace web {

// The bytes of the complete empty lines (CRLF) at the start of `bytes`.
std::size_t empty_line_prefix(std::string_view bytes);

// The path of a request target, its query left out. A target in absolute
// form ("http://" or "https://" in any case, then a host) gives the path
// after its authority, "/" when there is none; any other target is taken as
// a path as it stands.
std::string_view target_path(std::string_view target);

}  // namespace web
