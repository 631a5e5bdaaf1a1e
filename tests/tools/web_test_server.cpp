// A server with a small route set for the serving tests, run as a child
// process so that tests can send it signals and read its exit status.
//
//   web_test_server ADDRESS PORT [FILES_DIR]
//
// ADDRESS and PORT are merged above the framework's own sources, as the
// service does with its settings. Routes:
//   GET  /             "hello"
//   POST /echo         the body read as text under the "json" limit (1 MiB by default)
//   POST /ignore       200 without reading the body
//   GET  /block/<ms>   holds its worker thread for <ms> milliseconds, then "done"
//   GET  /<path..>     files from FILES_DIR, when given
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "web/body.hpp"
#include "web/config.hpp"
#include "web/serve.hpp"
#include "web/server.hpp"
#include "web/static_files.hpp"

namespace {

using namespace web;

Response text(std::string body) {
    Response res;
    res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body = std::move(body);
    return res;
}

asio::awaitable<Outcome> hello(Request&) { co_return text("hello"); }

asio::awaitable<Outcome> echo(Request& req) {
    auto body = co_await read_body_text(req, "json", 1024 * 1024);
    if (!body) {
        auto status = body.error().reason == BodyReadError::Reason::too_long ? http::status::payload_too_large
                                                                              : http::status::bad_request;
        log::warn("web_test_server", "body refused: " + body.error().message);
        co_return Failure{status};
    }
    co_return text(std::string(*body));
}

asio::awaitable<Outcome> ignore(Request&) { co_return text("ignored"); }

asio::awaitable<Outcome> block(Request& req) {
    // Stands for a synchronous call that holds the worker thread.
    log::warn("web_test_server", "blocked handler started");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(req.params.at("ms"))));
    log::warn("web_test_server", "blocked handler returned");
    co_return text("done");
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT [FILES_DIR]\n", argv[0]);
        return 2;
    }
    auto layered = LayeredConfig::from_sources();
    layered.merge("address", std::string(argv[1]), "web_test_server argument ADDRESS");
    layered.merge("port", std::int64_t{std::atoll(argv[2])}, "web_test_server argument PORT");
    auto server = Server::create(std::move(layered));
    server.mount("/", {
                          Route{"hello", http::verb::get, "/", std::nullopt, hello, std::nullopt},
                          Route{"echo", http::verb::post, "/echo", std::nullopt, echo, std::nullopt},
                          Route{"ignore", http::verb::post, "/ignore", std::nullopt, ignore, std::nullopt},
                          Route{"block", http::verb::get, "/block/<ms>", std::nullopt, block, std::nullopt},
                      });
    if (argc > 3) server.mount("/", {file_server(argv[3])});
    serve_until_shutdown(std::move(server));
    return 0;
}
