#pragma once
// The listening socket and the loop that accepts connections on it.
//
//   auto acceptor = open_listener(io, "127.0.0.1", 0);   // port 0: any free port
//   co_spawn(acceptor->get_executor(), accept_connections(*acceptor, io, ...), detached);
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "web/asio.hpp"

namespace web {

class Server;
struct ServerConfig;
class ConnectionSet;

struct ListenError {
    // bind: the socket could not be opened, bound or put to listening;
    // address: the address and port do not form a socket address.
    enum class Kind { bind, address } kind;
    std::error_code error;
};

// A TCP socket of the address's family, non-blocking and closed on exec,
// with SO_REUSEADDR, bound and listening with a backlog of 1024. The
// acceptor runs on a strand of `io`, so that it can be closed from elsewhere
// by posting to its executor.
std::expected<asio::ip::tcp::acceptor, ListenError>
open_listener(asio::io_context& io, std::string_view address, std::uint16_t port);

// Accepts until the acceptor is closed, on the acceptor's executor; each
// connection is served on a strand of `io`. A failed accept (descriptors used
// up) is retried every 100 ms; its warning is written at most once a second,
// with the count of the failures since the one before.
asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor, asio::io_context& io,
                                         const Server& server, const ServerConfig& config,
                                         std::shared_ptr<ConnectionSet> connections);

}  // namespace web
