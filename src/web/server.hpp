#pragma once
// The server object: built from the layered configuration, routes mounted,
// then handed to serving, which calls dispatch() for each parsed request.
//
//   auto server = Server::create(std::move(layered));  // installs the log (level info)
//   server.mount("/", {index, connect, list, scan});
//   server.mount("/", {file_server(dir)});
//   serve_until_shutdown(std::move(server));
//
// dispatch() leaves req.head.method() as the client sent it: for HEAD the
// connection sends the response's headers (Content-Length of the body
// included) without the body.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "web/asio.hpp"
#include "web/config.hpp"
#include "web/http.hpp"
#include "web/router.hpp"

namespace web {

class Server {
public:
    // Installs the log unless installed, sets the level to info and the
    // colour switch from the configuration's `cli_colors` (when it cannot be
    // read yet: on).
    static Server create(LayeredConfig config);

    // A bad base or pattern is logged and ends the process.
    void mount(std::string_view base, std::vector<Route> routes);

    const LayeredConfig& config() const { return config_; }
    const std::vector<MountedRoute>& routes() const { return router_.routes(); }

    // Colliding routes, for the launch to refuse.
    std::expected<void, std::string> check_routes() const { return router_.check_collisions(); }

    // The launch summary: the configuration in effect and the routes.
    void log_launch_summary(const ServerConfig& config) const;
    // The start-of-serving hooks (the security-header policy's summary).
    void on_serving() const;

    // Routes one request and gives its response with the security headers
    // and the Server header from `req.config->ident` (defaults when null).
    // Fills req.segments and req.params; req.body must be set.
    asio::awaitable<Response> dispatch(Request& req) const;

private:
    explicit Server(LayeredConfig config) : config_(std::move(config)) {}

    LayeredConfig config_;
    Router router_;
};

}  // namespace web
