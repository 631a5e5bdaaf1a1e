#include "network_list_route.hpp"

#include "network_list.hpp"

namespace {

web::asio::awaitable<web::Outcome> get_wifinets(web::Request&) {
    // A listing that failed part-way is never shown: the client gets nothing
    // rather than a list that silently misses networks.
    auto nets = nm::list_wifi_networks().value_or(std::vector<nm::WiFiNett>{});
    order_network_list(nets);
    web::Response response;
    response.headers.set(web::http::field::content_type, "application/json");
    response.body = network_list_json(nets);
    co_return response;
}

}  // namespace

web::Route network_list_route() {
    return {"get_wifinets", web::http::verb::get, "/api/v1/wifi", std::nullopt, get_wifinets,
            std::nullopt};
}
