#include "connect_route.hpp"

#include "config.hpp"
#include "connect_body.hpp"
#include "nm/connection_config.hpp"
#include "token_file.hpp"
#include "web/log.hpp"

namespace {

web::asio::awaitable<web::Outcome> wifi_connect(web::Request& req) {
    auto body = co_await read_connect_body(req);
    if (!body) {
        // The description names the fault and its place, never the body's
        // text: the body holds the pass phrase.
        const auto& [status, error] = body.error();
        web::log::warn("quillon::_",
                       "Data guard `Json < WifiClient >` failed: " + error.description() + ".");
        co_return web::Failure{status};
    }
    const WifiClient& client = *body;

    if (auto connected = nm::connect_wifi(client.ssid, client.psk); !connected) {
        web::log::error("quillon", "Error: " + connected.error().display());
    }
    // The token goes to the file whatever became of the connection: other
    // software on the device waits for it.
    if (client.token) {
        if (auto written = write_token_file(setting_token_file(), *client.token); !written) {
            web::log::error("quillon", written.error().message());
        }
    }
    co_return web::Response{};
}

}  // namespace

web::Route connect_route() {
    return {"wifi_connect", web::http::verb::post, "/api/v1/wifi/<_id>",
            std::string("application/json"), wifi_connect, std::nullopt};
}
