#include "web_setup.hpp"

#include "connect_route.hpp"
#include "index_route.hpp"
#include "network_list_route.hpp"
#include "scan_route.hpp"
#include "web/static_files.hpp"

web::Server build_web_server(const std::string& listenaddress, std::uint16_t port,
                             const std::filesystem::path& webui_path) {
    auto config = web::LayeredConfig::from_sources();
    // The settings file decides where the service listens; the web layer's own
    // file and variables cannot move it.
    config.merge("address", listenaddress, "quillon start-up: settings `listenaddress`");
    config.merge("port", std::int64_t{port}, "quillon start-up: settings `port`");

    auto server = web::Server::create(std::move(config));
    server.mount("/", {index_route(), connect_route(), network_list_route(), scan_route()});
    server.mount("/", {web::file_server(webui_path)});
    return server;
}
