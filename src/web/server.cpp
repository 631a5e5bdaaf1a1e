/*
 * Dispatches a request by splitting its target into segments and trying the mounted routes in
 * ascending rank until one returns a response or a failure. A HEAD request that nothing answered
 * is tried again as GET. No match, or a failure, becomes the default error page chosen from the
 * Accept header. Every response then gets the security headers and, when configured, the ident as
 * its Server header. Creating the server installs logging from the layered configuration's
 * cli_colors, and mounting a bad route ends the process.
 */
#include "web/server.hpp"

#include <exception>
#include <variant>

#include "web/byte_unit.hpp"
#include "web/error_pages.hpp"
#include "web/log.hpp"
#include "web/security_headers.hpp"

namespace web {
namespace {

constexpr std::string_view target = "web::dispatch";
// A second log target for the per-route records (matches, outcomes, handler failures), whose level
// is checked apart from `target`.
constexpr std::string_view indented = "web::dispatch_";

// Only these four methods get their Content-Type shown in request descriptions.
bool supports_payload(http::verb method) {
    return method == http::verb::post || method == http::verb::put || method == http::verb::delete_ ||
           method == http::verb::patch;
}

// "<method> <uri>", and the media type for a method with a body.
std::string describe_request(const http::request_header<>& head) {
    std::string out = std::string(head.method_string()) + " " + std::string(head.target());
    if (supports_payload(head.method())) {
        if (auto it = head.find(http::field::content_type); it != head.end()) {
            std::string_view type = it->value();
            // Keeps the media type before any parameters and trims trailing blanks:
            // "application/json; charset=utf-8" gives "application/json".
            type = type.substr(0, type.find(';'));
            while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
            if (!type.empty()) out += " " + std::string(type);
        }
    }
    return out;
}

// A route named hello, GET /hi/<name> with no media type, reads "(hello) GET /hi/<name> [rank]",
// with the route's rank number between the brackets.
std::string describe_route(const MountedRoute& m) {
    std::string out = "(" + m.route.name + ") " + std::string(http::to_string(m.route.method)) + " " + m.route.path;
    if (m.route.media_type) out += " " + *m.route.media_type;
    return out + " [" + std::to_string(m.rank) + "]";
}

using Answer = std::variant<Response, Failure>;

// Tries the candidates in ascending rank; none when every one forwarded or
// none matched.
asio::awaitable<std::optional<Answer>> route(const std::vector<MountedRoute>& routes, Request& req) {
    for (const MountedRoute& m : routes) {
        if (!Router::matches(m, req.head, req.segments, req.params, req.rest)) continue;
        if (log::enabled(log::Level::info, indented)) log::info(indented, "Matched: " + describe_route(m));
        // Starts as Forward; either catch replaces it with a 500 Failure and keeps the message for
        // the log.
        Outcome outcome = Forward{};
        // Set only inside a catch; when it is nonempty, the handler's failure is logged.
        std::string thrown;
        try {
            outcome = co_await m.route.handler(req);
        } catch (const std::exception& e) {
            thrown = e.what();
            outcome = Failure{http::status::internal_server_error};
        } catch (...) {
            thrown = "unknown exception";
            outcome = Failure{http::status::internal_server_error};
        }
        // A handler that throws fails its request, not the server.
        if (!thrown.empty()) log::error(indented, "Handler " + m.route.name + " failed: " + thrown);
        if (auto* r = std::get_if<Response>(&outcome)) {
            if (log::enabled(log::Level::info, indented)) log::info(indented, "Outcome: Success");
            co_return Answer{std::move(*r)};
        }
        if (auto* f = std::get_if<Failure>(&outcome)) {
            if (log::enabled(log::Level::info, indented))
                log::info(indented, "Outcome: Failure(" + std::to_string(static_cast<unsigned>(f->status)) + ")");
            co_return Answer{*f};
        }
        // Forward lets the next candidate, of equal or higher rank, try the same request.
        if (log::enabled(log::Level::info, indented)) log::info(indented, "Outcome: Forward");
    }
    co_return std::nullopt;
}

// Serves requests that carry no configuration of their own; it is built once, on first use.
const ServerConfig& default_config() {
    static const ServerConfig config;
    return config;
}

}  // namespace

Server Server::create(LayeredConfig config) {
    // Colors stay on when cli_colors is absent or not a boolean; the level stays normal until the
    // launch sets the configured one.
    bool colors = true;
    if (const ConfigValue* v = config.find("cli_colors"))
        if (auto* b = std::get_if<bool>(&v->data)) colors = *b;
    log::install(LogLevel::normal, colors);
    return Server(std::move(config));
}

void Server::mount(std::string_view base, std::vector<Route> routes) {
    // The error names the bad base or pattern; log::fatal then ends the process.
    if (auto mounted = router_.mount(base, std::move(routes)); !mounted) {
        log::error("web::router", "Invalid route: " + mounted.error() + ".");
        log::fatal("invalid route: refusing to continue");
    }
}

void Server::log_launch_summary(const ServerConfig& c) const {
    log::launch("Configured for " + c.profile + ".");
    auto item = [](std::string_view name, const std::string& value) {
        log::launch(std::string(name) + ": " + value, true);
    };
    item("address", c.address);
    item("port", std::to_string(c.port));
    item("workers", std::to_string(c.workers));
    item("max blocking threads", std::to_string(c.max_blocking));
    item("ident", c.ident ? *c.ident : "disabled");
    // A keep-alive of 0 shows as "disabled"; 5 shows as "5s".
    item("keep-alive", c.keep_alive ? std::to_string(c.keep_alive) + "s" : "disabled");
    // Indexed by the log level's numeric value, so the enum must keep the order off, debug,
    // normal, critical.
    constexpr std::string_view levels[] = {"off", "debug", "normal", "critical"};
    item("log level", std::string(levels[static_cast<int>(c.log_level)]));
    item("cli colors", c.cli_colors ? "true" : "false");
    std::string limits;
    for (const auto& [name, bytes] : c.limits) {
        if (!limits.empty()) limits += ", ";
        limits += name + " = " + format_byte_unit(bytes);
    }
    item("limits", limits.empty() ? "none" : limits);
    std::string signals;
    // Joins the signal names with ", ", so two signals read as "A, B" inside the brackets.
    for (int s : c.shutdown.signals) signals += (signals.empty() ? "" : ", ") + signal_display_name(s);
    item("shutdown", std::string("ctrlc = ") + (c.shutdown.ctrlc ? "true" : "false") + ", force = " +
                         (c.shutdown.force ? "true" : "false") + ", signals = [" + signals + "], grace = " +
                         std::to_string(c.shutdown.grace) + "s, mercy = " + std::to_string(c.shutdown.mercy) + "s");
    log::launch("Routes:");
    for (const MountedRoute& m : router_.routes()) log::launch(describe_route(m), true);
}

void Server::on_serving() const { log_security_headers(); }

asio::awaitable<Response> Server::dispatch(Request& req) const {
    // A request without its own configuration falls back to the defaults, which only affects the
    // ident check below.
    const ServerConfig& config = req.config ? *req.config : default_config();
    // Must come before routing, because Router::matches compares these segments.
    req.segments = split_path(req.head.target());
    if (log::enabled(log::Level::info, target)) log::info(target, describe_request(req.head) + ":");

    std::optional<Answer> answer = co_await route(router_.routes(), req);
    // Runs only when no route answered HEAD itself. The method is set back afterwards so that the
    // connection still sees HEAD and leaves out the body.
    if (!answer && req.head.method() == http::verb::head) {
        // HEAD is answered like GET; the connection leaves the body out.
        req.head.method(http::verb::get);
        answer = co_await route(router_.routes(), req);
        req.head.method(http::verb::head);
    }

    // Empty when the request has no Accept header; it picks the format of the default error page.
    std::string_view accept;
    if (auto it = req.head.find(http::field::accept); it != req.head.end()) accept = it->value();
    Response response;
    if (!answer) {
        log::error(indented, "No matching routes for " + describe_request(req.head) + ".");
        response = default_error_response(http::status::not_found, accept);
    } else if (auto* f = std::get_if<Failure>(&*answer)) {
        response = default_error_response(f->status, accept);
    } else {
        response = std::move(std::get<Response>(*answer));
    }

    // Applied to routed and error responses alike, after the handler has run, so a header the
    // handler set keeps its value.
    apply_security_headers(response);
    // The Server header is added only when an ident is configured and the response has none yet.
    if (config.ident && response.headers.find(http::field::server) == response.headers.end())
        response.headers.set(http::field::server, *config.ident);
    co_return response;
}

}  // namespace web
