// Routing and dispatch: precedence of the service's route patterns, the
// media-type rule, handler outcomes, HEAD as GET, the default error
// responses and the headers every response carries.
#include <gtest/gtest.h>

#include <cstdio>

#include "web/error_pages.hpp"
#include "web/log.hpp"
#include "web/router.hpp"
#include "web/server.hpp"
#include "web_test_support.hpp"

namespace {

using namespace web;
using web_test::body_text;
using web_test::FakeBody;

// The handler answers with text, followed by ":" and the "_id" parameter when the matched pattern
// captured one, as "wifi_connect:abc" for POST /api/v1/wifi/abc. text is captured by value, so the
// handler keeps its own copy after answer_with returns.
Handler answer_with(std::string text) {
    return [text](Request& req) -> asio::awaitable<Outcome> {
        Response r;
        r.body = text;
        if (auto it = req.params.find("_id"); it != req.params.end()) r.body = text + ":" + it->second;
        co_return r;
    };
}

// The service's four routes and a catch-all for GET like its file server.
std::vector<Route> service_routes() {
    // Fields are name, method, pattern, required media type, handler and rank; a rank of nullopt
    // takes the pattern's default_rank. Only wifi_connect asks for a media type.
    return {
        {"index", http::verb::get, "/", std::nullopt, answer_with("index"), std::nullopt},
        {"wifi_connect", http::verb::post, "/api/v1/wifi/<_id>", "application/json", answer_with("wifi_connect"),
         std::nullopt},
        {"get_wifinets", http::verb::get, "/api/v1/wifi", std::nullopt, answer_with("get_wifinets"), std::nullopt},
        {"scan", http::verb::post, "/api/v1/wifi/scan", std::nullopt, answer_with("scan"), std::nullopt},
    };
}

// Rank 10 is above every default rank (-9 to -1), and lower ranks are tried first, so GET /
// reaches index although "/<path..>" also matches it.
Route catch_all() { return {"files", http::verb::get, "/<path..>", std::nullopt, answer_with("files"), 10}; }

// Each test sends the log to a file of its own and reads it back.
class Dispatch : public ::testing::Test {
protected:
    std::string log_text() { return log_.text(); }

    // Both mounts at "/" add to one router, so the catch-all competes with the service routes by
    // rank.
    static Server service_server() {
        Server s = Server::create(LayeredConfig::from_toml("", "none", {}));
        s.mount("/", service_routes());
        s.mount("/", {catch_all()});
        return s;
    }

    // Every request gets the same JSON body. body lives on this frame, so req.body stays valid
    // only because web_test::run drives dispatch to its end before send returns. The last check
    // makes sure that trying HEAD as GET never rewrites the request's method.
    Response send(const Server& server, http::verb method, std::string target,
                  std::vector<std::pair<http::field, std::string>> fields = {}, const ServerConfig* cfg = nullptr) {
        Request req;
        req.head.method(method);
        req.head.target(target);
        for (auto& [f, v] : fields) req.head.set(f, v);
        FakeBody body("{\"ssid\":\"x\",\"psk\":\"y\"}");
        req.body = &body;
        req.config = cfg ? cfg : &config_;
        Response r = web_test::run(server.dispatch(req));
        EXPECT_EQ(req.head.method(), method) << "the method is left as the client sent it";
        return r;
    }

    web_test::CapturedLog log_;
    ServerConfig config_;
};

// A null content type sends no header; a null answer expects 404. The rows show that wifi_connect
// wants application/json itself, with parameters allowed and case ignored, but no wildcard or
// lookalike. A captured segment is percent-decoded. Query, trailing slash, doubled slashes and an
// encoded letter do not change the route. An unrouted method gets 404, and an absolute target
// routes as its path unless it has no host.
TEST_F(Dispatch, PrecedenceOfTheServiceRoutes) {
    Server server = service_server();
    const struct {
        http::verb method;
        const char* target;
        const char* content_type;  // null: none
        const char* answer;        // null: 404
    } cases[] = {
        {http::verb::post, "/api/v1/wifi/scan", "application/json", "scan"},
        {http::verb::post, "/api/v1/wifi/scan", nullptr, "scan"},
        {http::verb::post, "/api/v1/wifi/abc", nullptr, nullptr},
        {http::verb::post, "/api/v1/wifi/abc", "text/plain", nullptr},
        {http::verb::post, "/api/v1/wifi/abc", "application/*", nullptr},
        {http::verb::post, "/api/v1/wifi/abc", "*/*", nullptr},
        {http::verb::post, "/api/v1/wifi/abc", "application/jsonp", nullptr},
        {http::verb::post, "/api/v1/wifi/abc", "application/json", "wifi_connect:abc"},
        {http::verb::post, "/api/v1/wifi/abc", "application/json; charset=utf-8", "wifi_connect:abc"},
        {http::verb::post, "/api/v1/wifi/abc", "APPLICATION/JSON", "wifi_connect:abc"},
        {http::verb::post, "/api/v1/wifi/a%2Fb%20c", "application/json", "wifi_connect:a/b c"},
        {http::verb::post, "/api/v1/wifi/", "application/json", nullptr},
        {http::verb::post, "/api/v1/wifi", nullptr, nullptr},
        {http::verb::get, "/", nullptr, "index"},
        {http::verb::get, "/?rescan=1", nullptr, "index"},
        {http::verb::get, "/api/v1/wifi", nullptr, "get_wifinets"},
        {http::verb::get, "/api/v1/wifi/", nullptr, "get_wifinets"},
        {http::verb::get, "//api/v1/wifi", nullptr, "get_wifinets"},
        {http::verb::get, "/api//v1/%77ifi?x=1", nullptr, "get_wifinets"},
        {http::verb::get, "/index.html", nullptr, "files"},
        {http::verb::get, "/api/v1/wifi/scan", nullptr, "files"},
        {http::verb::head, "/api/v1/wifi", nullptr, "get_wifinets"},
        {http::verb::head, "/", nullptr, "index"},
        {http::verb::put, "/api/v1/wifi", nullptr, nullptr},
        {http::verb::put, "/api/v1/wifi/abc", "application/json", nullptr},
        {http::verb::delete_, "/api/v1/wifi/abc", "application/json", nullptr},
        {http::verb::delete_, "/", nullptr, nullptr},
        {http::verb::options, "/", nullptr, nullptr},
        {http::verb::options, "/api/v1/wifi", nullptr, nullptr},
        // a target in absolute form routes as its path
        {http::verb::get, "http://127.0.0.1:8000/api/v1/wifi", nullptr, "get_wifinets"},
        {http::verb::get, "HTTPS://device/api/v1/wifi/?x=1", nullptr, "get_wifinets"},
        {http::verb::get, "http://127.0.0.1:8000", nullptr, "index"},
        {http::verb::get, "http://127.0.0.1:8000/?rescan=1", nullptr, "index"},
        {http::verb::get, "http://127.0.0.1:8000/index.html", nullptr, "files"},
        {http::verb::head, "http://127.0.0.1:8000/api/v1/wifi", nullptr, "get_wifinets"},
        {http::verb::post, "http://127.0.0.1:8000/api/v1/wifi/scan", "application/json", "scan"},
        {http::verb::post, "http://127.0.0.1:8000/api/v1/wifi/a%20b", "application/json", "wifi_connect:a b"},
        {http::verb::post, "http://127.0.0.1:8000/api/v1/wifi/abc", nullptr, nullptr},
        {http::verb::put, "http://127.0.0.1:8000/api/v1/wifi", nullptr, nullptr},
        {http::verb::post, "http:///api/v1/wifi/scan", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target + " " +
                     (c.content_type ? c.content_type : "-"));
        std::vector<std::pair<http::field, std::string>> fields;
        if (c.content_type) fields.emplace_back(http::field::content_type, c.content_type);
        Response r = send(server, c.method, c.target, fields);
        if (c.answer) {
            EXPECT_EQ(r.status, http::status::ok);
            EXPECT_EQ(body_text(r), c.answer);
        } else {
            EXPECT_EQ(r.status, http::status::not_found);
        }
    }
}

// The file server maps the segments that its "<path..>" matched: a target in
// absolute form must give it the same ones as its path alone.
TEST_F(Dispatch, AbsoluteFormGivesACatchAllTheSegmentsOfItsPath) {
    // The handler joins req.rest in brackets to show which segments the catch-all was given.
    Server server = Server::create(LayeredConfig::from_toml("", "none", {}));
    server.mount("/", {{"files", http::verb::get, "/<path..>", std::nullopt,
                        [](Request& req) -> asio::awaitable<Outcome> {
                            Response r;
                            std::string joined;
                            for (const auto& s : req.rest) joined += "[" + s + "]";
                            r.body = joined;
                            co_return r;
                        },
                        10}});
    // Per the rows, the query is dropped and ".." stays a segment. "%2F" is decoded inside its
    // segment without splitting it, empty segments vanish, and a target with no path gives no
    // segments.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:8000/sub/../index.html?x", "[sub][..][index.html]"},
        {"https://h/a%2Fb//c/", "[a/b][c]"},
        {"http://h", ""},
        {"http://h/.hidden", "[.hidden]"},
    };
    for (auto [target, rest] : cases) EXPECT_EQ(body_text(send(server, http::verb::get, target)), rest) << target;
}

// The 404 gets the default HTML page plus the security headers and the Server value "quillon". The
// log shows the target with its query and the media type without its parameters; with no
// Content-Type, nothing follows the target.
TEST_F(Dispatch, NoMatchingRouteIsLoggedAndAnswered404WithTheHeaders) {
    Server server = service_server();
    Response r = send(server, http::verb::post, "/api/v1/wifi/abc?q=1", {{http::field::content_type, "text/plain; a=b"}});
    EXPECT_EQ(r.status, http::status::not_found);
    EXPECT_EQ(r.headers[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.headers["X-Frame-Options"], "SAMEORIGIN");
    EXPECT_EQ(r.headers["Permissions-Policy"], "interest-cohort=()");
    EXPECT_EQ(r.headers[http::field::server], "quillon");
    std::string text = log_text();
    EXPECT_NE(text.find("   >> No matching routes for POST /api/v1/wifi/abc?q=1 text/plain.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("   >> No error handler is registered for 404 Not Found"), std::string::npos) << text;

    send(server, http::verb::options, "/");
    EXPECT_NE(log_text().find("   >> No matching routes for OPTIONS /.\n"), std::string::npos);
}

// Among matching routes, handlers run in rank order. Forward passes on to the next route, Failure
// answers at once with its status, and an exception becomes 500 with the route name and message
// logged.
TEST_F(Dispatch, HandlerOutcomes) {
    int forwarded = 0;
    Server server = Server::create(LayeredConfig::from_toml("", "none", {}));
    server.mount("/", {
        {"forwards", http::verb::get, "/f", std::nullopt,
         [&](Request&) -> asio::awaitable<Outcome> {
             ++forwarded;
             co_return Forward{};
         },
         1},
        {"after_forward", http::verb::get, "/<x>", std::nullopt, answer_with("after_forward"), 2},
        {"fails", http::verb::get, "/fail", std::nullopt,
         [](Request&) -> asio::awaitable<Outcome> { co_return Failure{http::status::unprocessable_entity}; }, 1},
        {"never_tried", http::verb::get, "/<x>", std::nullopt, answer_with("never_tried"), 3},
        {"throws", http::verb::get, "/throw", std::nullopt,
         [](Request&) -> asio::awaitable<Outcome> {
             // The unreachable co_return makes the lambda a coroutine; without a co_ keyword it
             // could not return an awaitable.
             throw std::runtime_error("out of luck");
             co_return Forward{};
         },
         1},
        {"only_forwards", http::verb::get, "/g", std::nullopt,
         [](Request&) -> asio::awaitable<Outcome> { co_return Forward{}; }, 1},
    });

    // /f matches forwards at rank 1 and both "/<x>" routes at ranks 2 and 3. forwards runs once,
    // then after_forward answers and never_tried is not reached.
    Response r = send(server, http::verb::get, "/f");
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(body_text(r), "after_forward");

    // A failure is answered at once; no later route is tried.
    r = send(server, http::verb::get, "/fail", {{http::field::accept, "application/json"}});
    EXPECT_EQ(r.status, http::status::unprocessable_entity);
    // Accept asks for JSON, so the failure page is the JSON form carrying code 422.
    EXPECT_EQ(r.headers[http::field::content_type], "application/json");
    EXPECT_NE(body_text(r).find("\"code\":422"), std::string::npos);

    // The handler's exception is caught: the answer is 500 and the log names the route and the
    // exception's message.
    r = send(server, http::verb::get, "/throw");
    EXPECT_EQ(r.status, http::status::internal_server_error);
    EXPECT_NE(log_text().find("Handler throws failed: out of luck"), std::string::npos);

    // HEAD is tried as GET only when no HEAD route answers, also after forwards.
    r = send(server, http::verb::head, "/g");
    // No route is for HEAD, so /g runs as GET: only_forwards passes it on and after_forward,
    // matching "/<x>", answers.
    EXPECT_EQ(body_text(r), "after_forward");
}

// Headers the handler already set stay as they are and a warning is logged; the missing security
// headers are still added.
TEST_F(Dispatch, SecurityHeadersAlreadySetAreKeptWithAWarning) {
    Server server = Server::create(LayeredConfig::from_toml("", "none", {}));
    server.mount("/", {{"framed", http::verb::get, "/", std::nullopt,
                        [](Request&) -> asio::awaitable<Outcome> {
                            Response r;
                            r.headers.set("X-Frame-Options", "DENY");
                            r.headers.set(http::field::server, "mine");
                            co_return r;
                        },
                        std::nullopt}});
    Response r = send(server, http::verb::get, "/");
    EXPECT_EQ(r.headers["X-Frame-Options"], "DENY");
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.headers[http::field::server], "mine");
    EXPECT_NE(log_text().find("Warning: The response already has a X-Frame-Options header; it is left unchanged.\n"),
              std::string::npos);

    ServerConfig no_ident;
    // Without an ident, even a default 404 carries no Server header.
    no_ident.ident.reset();
    r = send(server, http::verb::get, "/missing", {}, &no_ident);
    EXPECT_EQ(r.headers.find(http::field::server), r.headers.end());
}

// In these rows, a pattern of fixed segments ranks -9, fixed segments before a capture rank -5,
// and a pattern that begins with a capture ranks -1.
TEST(Router, DefaultRanks) {
    const std::pair<const char*, int> cases[] = {
        {"/", -9}, {"/api/v1/wifi", -9}, {"/api/v1/wifi/<_id>", -5}, {"/a/<rest..>", -5},
        {"/<path..>", -1}, {"/<a>/<b>", -1},
    };
    // Each pattern here is valid, so the optional from parse_pattern is dereferenced directly.
    for (auto [path, rank] : cases) EXPECT_EQ(default_rank(*parse_pattern(path)), rank) << path;
}

// Refused: no leading slash, a ".." capture before the end, an empty name, a capture sharing its
// segment with text, and a "?" in the pattern.
TEST(Router, PatternsAndMounting) {
    for (const char* bad : {"api", "/a/<x..>/b", "/<>", "/a<b>", "/a?<q>"})
        EXPECT_FALSE(parse_pattern(bad).has_value()) << bad;

    Router r;
    ASSERT_TRUE(r.mount("/api/", {{"x", http::verb::get, "/x", std::nullopt, answer_with("x"), std::nullopt},
                                  {"root", http::verb::get, "/", std::nullopt, answer_with("root"), std::nullopt}}));
    // Mounting under "/api/" joins prefix and path with one slash, and a route at "/" becomes
    // "/api" with no trailing slash.
    EXPECT_EQ(r.routes()[0].route.path, "/api/x");
    EXPECT_EQ(r.routes()[1].route.path, "/api");
    // A route path without a leading slash makes the whole mount fail.
    EXPECT_FALSE(r.mount("/", {{"x", http::verb::get, "x", std::nullopt, answer_with("x"), std::nullopt}}));
}

// Two POST routes collide when a request could match both at one rank. That happens with captures
// of any name, a ".." capture against a single one, or a media type against none. Different fixed
// segments, different media types or different ranks keep them apart.
TEST(Router, CollidingRoutes) {
    auto route = [](const char* name, const char* path, std::optional<std::string> media = std::nullopt) {
        return Route{name, http::verb::post, path, media, answer_with(name), std::nullopt};
    };
    const struct {
        std::vector<Route> routes;
        bool collide;
    } cases[] = {
        {{route("a", "/x/<id>"), route("b", "/x/<other>")}, true},
        {{route("a", "/x/y"), route("b", "/x/z")}, false},
        {{route("a", "/x/<id>", "application/json"), route("b", "/x/<id>", "text/plain")}, false},
        {{route("a", "/x/<id>", "application/json"), route("b", "/x/<id>")}, true},
        {{route("a", "/<p..>"), route("b", "/<q>")}, true},
        {{route("a", "/api/v1/wifi/<_id>"), route("b", "/api/v1/wifi/scan")}, false},  // ranks differ
    };
    for (const auto& c : cases) {
        Router r;
        ASSERT_TRUE(r.mount("/", c.routes));
        // check_collisions has a value only when no two routes collide.
        EXPECT_EQ(r.check_collisions().has_value(), !c.collide) << c.routes[0].path << " " << c.routes[1].path;
    }
}

TEST(ErrorPages, JsonWhenAcceptPrefersIt) {
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"Application/JSON; charset=utf-8", true},
        {"text/html;q=0.5, application/json", true},
        {"text/html, application/json", false},
        {"application/json;q=0.1, */*;q=0.2", false},
        {"*/*", false},
        {"", false},
        // quality 0 refuses a range: it is never the preferred one
        {"application/json;q=0", false},
        {"application/json; q=0.000", false},
        {"application/json;Q=0", false},
        {"application/json;q=0, text/html;q=0", false},
        {"text/html;q=0, application/json;q=0.001", true},
        {"text/html;q=0, application/json", true},
        {"*/*;q=0, application/json;q=0.5", true},
        {"application/json;q=0, */*;q=0.1", false},
        {"application/json;q=0, application/json", true},
    };
    for (auto [accept, json] : cases) EXPECT_EQ(prefers_json(accept), json) << accept;

    // The JSON form nests code, reason and description under "error".
    Response r = default_error_response(http::status::not_found, "application/json");
    EXPECT_EQ(body_text(r),
              R"({"error":{"code":404,"reason":"Not Found","description":"The requested resource could not be found."}})");
}

// Every code from 400 to 599, assigned or not, gets a page with "quillon" in it. Its title and
// heading are the code and reason, and its paragraph is the description.
TEST(ErrorPages, EveryErrorStatusHasAPage) {
    for (unsigned code = 400; code < 600; ++code) {
        auto status = static_cast<http::status>(code);
        Response r = default_error_response(status, "text/html");
        std::string title = std::to_string(code) + " " + std::string(status_reason(status));
        std::string html = body_text(r);
        EXPECT_EQ(r.status, status);
        EXPECT_NE(html.find("<title>" + title + "</title>"), std::string::npos) << code;
        EXPECT_NE(html.find("<h1>" + title + "</h1>"), std::string::npos) << code;
        EXPECT_NE(html.find("<p>" + std::string(status_description(status)) + "</p>"), std::string::npos) << code;
        EXPECT_NE(html.find("quillon"), std::string::npos);
    }
    EXPECT_EQ(status_reason(http::status::payload_too_large), "Payload Too Large");
    EXPECT_EQ(status_description(http::status::payload_too_large),
              "The request is larger than the server is willing or able to process.");
}

}  // namespace
