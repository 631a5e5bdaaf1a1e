#pragma once
// Serving accepted TCP connections: HTTP/1.1 with keep-alive and pipelined
// requests answered in order, request bodies streamed to the handler, and
// each connection's grace once a shutdown has been requested.
//
//   auto set = std::make_shared<ConnectionSet>(connection_settings(config), on_drained, on_closed);
//   start_connection(std::move(socket), server, config, set);
//   set->request_shutdown();    // each connection gets `grace` from its next I/O
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "web/asio.hpp"

namespace web {

class Server;
struct ServerConfig;

struct ConnectionSettings {
    // Longest wait for the next request or the next bytes of a body; zero
    // switches keep-alive off (one request per connection, no idle limit).
    std::chrono::seconds keep_alive{5};
    // How long a connection is still served after a shutdown request,
    // counted from its first read or write after the request.
    std::chrono::seconds grace{2};
    std::size_t header_limit = 8 * 1024;
};

ConnectionSettings connection_settings(const ServerConfig& config);

// The open connections of one server.
class ConnectionSet {
public:
    // `on_drained` runs, on some worker thread, each time the last open
    // connection ends after a shutdown request (also when none was open);
    // `on_closed`, on the thread where it ended, each time a connection ends.
    ConnectionSet(ConnectionSettings settings, std::function<void()> on_drained,
                  std::function<void()> on_closed = {});

    const ConnectionSettings& settings() const { return settings_; }

    // Wakes every connection so that its grace starts; idempotent.
    void request_shutdown();
    bool shutdown_requested() const;
    std::size_t open() const;

    // For the connections themselves.
    std::size_t add(std::function<void()> wake);
    void remove(std::size_t id);

private:
    const ConnectionSettings settings_;
    std::function<void()> on_drained_;
    std::function<void()> on_closed_;
    mutable std::mutex mutex_;
    std::map<std::size_t, std::function<void()>> wakers_;
    std::size_t next_id_ = 0;
    bool shutdown_ = false;
};

// Serves the connection, on a strand of its own on the socket's executor,
// until the peer leaves, it is idle too long, or its grace has passed.
// `server` and `config` must outlive every connection.
void start_connection(asio::ip::tcp::socket socket, const Server& server, const ServerConfig& config,
                      std::shared_ptr<ConnectionSet> set);

}  // namespace web
