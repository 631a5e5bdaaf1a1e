#pragma once
// The default error responses: an HTML page, or a JSON document when the
// request's Accept header prefers JSON.
//
//   Response r = default_error_response(http::status::not_found, accept);
#include <string>
#include <string_view>

#include "web/http.hpp"

namespace web {

inline constexpr std::string_view framework_identity = "quillon";

// A one-sentence description of the status ("The requested resource could
// not be found." for 404).
std::string_view status_description(http::status status);
// "Not Found" for 404; "Unknown" for codes without a phrase.
std::string_view status_reason(http::status status);

// Whether the Accept header's most preferred media range is application/json;
// a range of quality 0 is refused, never preferred.
bool prefers_json(std::string_view accept);

// Also logs the indented warning that no error handler is registered.
Response default_error_response(http::status status, std::string_view accept);

}  // namespace web
