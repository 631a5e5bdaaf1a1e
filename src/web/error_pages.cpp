/*
 * Builds the default error responses. status_description looks the numeric code up in a fixed
 * table and falls back to a sentence for its class; status_reason gives the reason phrase.
 * prefers_json looks at the Accept header's most preferred range. default_error_response combines
 * these into a JSON document or an HTML page with the framework name in its footer, and logs a
 * warning on each call.
 */
#include "web/error_pages.hpp"

#include <utility>

#include "web/log.hpp"
#include "web/media_type.hpp"

namespace web {
namespace {

// Searched front to back by code; a code absent here, such as 419, gets the generic sentence for
// its class.
constexpr std::pair<unsigned, std::string_view> descriptions[] = {
    {400, "The request could not be understood by the server due to malformed syntax."},
    {401, "The request requires user authentication."},
    {402, "The request could not be processed due to lack of payment."},
    {403, "The server refused to authorize the request."},
    {404, "The requested resource could not be found."},
    {405, "The request method is not supported for the requested resource."},
    {406, "The requested resource is capable of generating only content not acceptable according to the Accept headers sent in the request."},
    {407, "Authentication with the proxy is required."},
    {408, "The server timed out waiting for the request."},
    {409, "The request could not be processed because of a conflict in the request."},
    {410, "The resource requested is no longer available and will not be available again."},
    {411, "The request did not specify the length of its content, which is required by the requested resource."},
    {412, "The server does not meet one of the preconditions specified in the request."},
    {413, "The request is larger than the server is willing or able to process."},
    {414, "The URI provided was too long for the server to process."},
    {415, "The request entity has a media type which the server or resource does not support."},
    {416, "The portion of the requested file cannot be supplied by the server."},
    {417, "The server cannot meet the requirements of the Expect request-header field."},
    {418, "I was requested to brew coffee, and I am a teapot."},
    {421, "The server cannot produce a response for this request."},
    {422, "The request was well-formed but was unable to be followed due to semantic errors."},
    {423, "The resource that is being accessed is locked."},
    {424, "The request failed because it depended on another request and that request failed."},
    {425, "The server is unwilling to risk processing a request that might be replayed."},
    {426, "Switching to the protocol in the Upgrade header field is required."},
    {428, "The server requires the request to be conditional."},
    {429, "Too many requests have been received recently."},
    {431, "The server is unwilling to process the request because either an individual header field, or all the header fields collectively, are too large."},
    {451, "The requested resource is unavailable due to a legal demand to deny access to this resource."},
    {500, "The server encountered an internal error while processing this request."},
    {501, "The server either does not recognize the request method, or it lacks the ability to fulfill the request."},
    {502, "Received an invalid response from an inbound server it accessed while attempting to fulfill the request."},
    {503, "The server is currently unavailable."},
    {504, "The server did not receive a timely response from an upstream server."},
    {505, "The server does not support the HTTP protocol version used in the request."},
    {506, "The server has an internal configuration error."},
    {507, "The server is unable to store the representation needed to complete the request."},
    {508, "The server terminated an operation because it encountered an infinite loop."},
    {510, "Further extensions to the request are required for the server to fulfill it."},
    {511, "The client needs to authenticate to gain network access."},
};

}  // namespace

std::string_view status_description(http::status status) {
    // Example: 404 is found in the table; 499 is not, so it gets the client-error sentence; 302
    // gets the last, neutral one.
    unsigned code = static_cast<unsigned>(status);
    for (auto [c, text] : descriptions)
        if (c == code) return text;
    if (code >= 400 && code < 500) return "The request could not be processed because of an error in it.";
    if (code >= 500 && code < 600) return "The server could not complete the request because of an error.";
    return "The server answered the request with this status.";
}

std::string_view status_reason(http::status status) {
    // These two codes get their phrases here, before http::obsolete_reason is asked.
    switch (static_cast<unsigned>(status)) {
        case 418: return "I'm a teapot";
        case 425: return "Too Early";
        default: break;
    }
    std::string_view reason = http::obsolete_reason(status);
    // The library's placeholder for a code it has no phrase for is turned into "Unknown".
    return reason == "<unknown-status>" ? std::string_view("Unknown") : reason;
}

bool prefers_json(std::string_view accept) {
    // No preferred range, or any other type, means HTML; "text/html;q=0.5, application/json"
    // prefers JSON, while an equal or higher quality for text/html would not.
    auto preferred = preferred_media_range(accept);
    return preferred && preferred->type == "application" && preferred->subtype == "json";
}

Response default_error_response(http::status status, std::string_view accept) {
    std::string code = std::to_string(static_cast<unsigned>(status));
    std::string_view reason = status_reason(status);
    std::string_view description = status_description(status);
    // Warns on every call, before the body is built.
    log::warn("web::catcher_", "No error handler is registered for " + code + " " + std::string(reason) +
                                   "; the default error response is used.");

    // The reason phrases and descriptions are plain text without characters
    // that need escaping in JSON; in HTML only the apostrophe of 418, which
    // is harmless in element text.
    Response r;
    r.status = status;
    if (prefers_json(accept)) {
        r.headers.set(http::field::content_type, "application/json");
        // Example for 404: {"error":{"code":404,"reason":"Not Found","description":"The requested
        // resource could not be found."}}; the code is a JSON number, not a string.
        r.body = "{\"error\":{\"code\":" + code + ",\"reason\":\"" + std::string(reason) + "\",\"description\":\"" +
                 std::string(description) + "\"}}";
    } else {
        r.headers.set(http::field::content_type, "text/html; charset=utf-8");
        // The same "404 Not Found" text is used for both the title and the heading.
        std::string title = code + " " + std::string(reason);
        r.body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                 "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n<p>" + std::string(description) +
                 "</p>\n<hr>\n<footer>" + std::string(framework_identity) + "</footer>\n</body>\n</html>\n";
    }
    // Only the status, the content type and the body are set here.
    return r;
}

}  // namespace web
