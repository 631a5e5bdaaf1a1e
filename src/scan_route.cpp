#include "scan_route.hpp"

#include "nm/devices.hpp"

namespace {

web::asio::awaitable<web::Outcome> scan(web::Request&) {
    // A failed rescan changes nothing for the client: the list it reads next
    // is simply the one NetworkManager already has.
    (void)nm::request_scan();
    co_return web::Response{};
}

}  // namespace

web::Route scan_route() {
    return {"scan", web::http::verb::post, "/api/v1/wifi/scan", std::nullopt, scan, std::nullopt};
}
