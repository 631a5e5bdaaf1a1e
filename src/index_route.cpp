/*
 * Serves the web UI's index page at "/" after requesting a WiFi rescan whose result is ignored.
 */
#include "index_route.hpp"

#include "config.hpp"
#include "nm/devices.hpp"
#include "web/static_files.hpp"

namespace {

web::asio::awaitable<web::Outcome> index_handler(web::Request&) {
    (void)nm::request_scan();  // a failed rescan still shows the page
    co_return co_await web::serve_file(index_page_path(setting_webui_path()));
}

}  // namespace

std::filesystem::path index_page_path(const std::filesystem::path& dir) {
    std::string joined = dir.native();
    // "/srv/ui" becomes "/srv/ui/index.html"; an empty dir gives "/index.html".
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += "index.html";
    return joined;
}

web::Route index_route() {
    return {"index", web::http::verb::get, "/", std::nullopt, index_handler, std::nullopt};
}
