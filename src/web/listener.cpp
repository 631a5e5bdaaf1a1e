#include "web/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "web/connection.hpp"
#include "web/log.hpp"
#include "web/warning_throttle.hpp"

namespace web {
namespace {

constexpr int listen_backlog = 1024;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Failed accepts come back every retry for as long as the descriptors are
// used up: the warning is written at most once a second with the count of
// the failures it stands for, and the last ones of a flood are written once
// their second has passed. Lives on the acceptor's executor.
class AcceptWarnings : public std::enable_shared_from_this<AcceptWarnings> {
public:
    explicit AcceptWarnings(const asio::any_io_executor& ex) : timer_(ex) {}

    void failed(std::string message) {
        message_ = std::move(message);
        if (auto count = note_occurrence(throttle_, WarningThrottle::Clock::now())) write(*count);
        else if (!flush_armed_) arm_flush();
    }

private:
    void write(std::uint64_t count) const {
        log::warn("web::listener", "failed to accept a connection: " + message_ + " (" + std::to_string(count) +
                                       (count == 1 ? " failure)" : " failures)"));
    }

    void arm_flush() {
        auto due = pending_due(throttle_);
        if (!due) return;
        flush_armed_ = true;
        timer_.expires_at(*due);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
            self->flush_armed_ = false;
            if (auto count = flush_pending(self->throttle_, WarningThrottle::Clock::now())) self->write(*count);
            else self->arm_flush();
        });
    }

    WarningThrottle throttle_;
    std::string message_;
    asio::steady_timer timer_;
    bool flush_armed_ = false;
};

// Owns the descriptor until the acceptor takes it.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::expected<asio::ip::tcp::acceptor, ListenError>
open_listener(asio::io_context& io, std::string_view address, std::uint16_t port) {
    boost::system::error_code parse_error;
    auto ip = asio::ip::make_address(std::string(address), parse_error);
    if (parse_error) return std::unexpected(ListenError{ListenError::Kind::address, std::error_code(EINVAL, std::generic_category())});
    asio::ip::tcp::endpoint endpoint(ip, port);
    auto fail = [](std::error_code ec) { return std::unexpected(ListenError{ListenError::Kind::bind, ec}); };

    Fd sock{::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return fail(last_error());
    int on = 1;
    if (::setsockopt(sock.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(last_error());
    if (::bind(sock.fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) return fail(last_error());
    if (::listen(sock.fd, listen_backlog) != 0) return fail(last_error());

    boost::system::error_code ec;
    asio::ip::tcp::acceptor acceptor(asio::make_strand(io));
    acceptor.assign(endpoint.protocol(), sock.fd, ec);
    if (ec) return fail(std::error_code(ec.value(), std::generic_category()));
    sock.release();
    return acceptor;
}

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor, asio::io_context& io,
                                         const Server& server, const ServerConfig& config,
                                         std::shared_ptr<ConnectionSet> connections) {
    auto warnings = std::make_shared<AcceptWarnings>(acceptor.get_executor());
    asio::steady_timer pause(acceptor.get_executor());
    while (acceptor.is_open()) {
        boost::system::error_code ec;
        // Each connection makes its own strand on `io` (start_connection).
        auto socket = co_await acceptor.async_accept(io, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            start_connection(std::move(socket), server, config, connections);
            continue;
        }
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        // Out of descriptors or memory: the pending peers wait in the
        // backlog; retrying at once would only spin.
        warnings->failed(ec.message());
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace web
