#include "web/connection.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include <poll.h>

#include "util/ascii.hpp"
#include "web/config.hpp"
#include "web/error_pages.hpp"
#include "web/file_send.hpp"
#include "web/log.hpp"
#include "web/request_line.hpp"
#include "web/security_headers.hpp"
#include "web/server.hpp"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// A body the handler left unread is read away so that the connection can
// take the next request, but only this much of it; a longer rest closes
// the connection instead.
constexpr std::size_t drain_limit = 64 * 1024;
// When closing with a request still arriving, the server stops sending and
// reads for this long, so that the peer gets the response rather than a reset.
constexpr auto linger_time = std::chrono::seconds(1);
constexpr std::size_t linger_limit = 1024 * 1024;
// Bytes handed to the parser per body read.
constexpr std::size_t body_chunk = 16 * 1024;
// Bytes read at a time while only empty lines have come before a request.
constexpr std::size_t empty_line_chunk = 1024;
// How often an operation past its deadline is looked at again until it has
// come back: its peer may have done its part, and only a worker thread be
// missing to finish it.
constexpr auto worker_wait_recheck = std::chrono::milliseconds(100);

const auto use_ec = [](boost::system::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

class Connection;

// The unread body of the current request, read from the connection's socket
// through its parser.
class SocketBody final : public BodyStream {
public:
    SocketBody(Connection& conn, http::request_parser<http::buffer_body>& parser, beast::flat_buffer& buffer);
    asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out, std::size_t max) override;

    // The client waits for "100 Continue" that was never sent: it will not
    // send the body unasked.
    bool continue_pending() const { return expects_continue_ && !continue_sent_; }

private:
    Connection& conn_;
    http::request_parser<http::buffer_body>& parser_;
    beast::flat_buffer& buffer_;
    bool expects_continue_;
    bool continue_sent_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Clock::time_point accepted, const Server& server, const ServerConfig& config,
               std::shared_ptr<ConnectionSet> set)
        : socket_(std::move(socket)), strand_(asio::make_strand(socket_.get_executor())), timer_(strand_),
          server_(server), config_(config), set_(std::move(set)), accepted_(accepted) {}

    asio::awaitable<void> run();
    asio::awaitable<void> watch();

    tcp::socket& socket() { return socket_; }

    // The socket as a request's reads see it, its header's and its body's: a
    // step of a read that starts past the idle deadline is a look at the
    // peer, as the watchdog's would be.
    class Reader {
    public:
        using executor_type = tcp::socket::executor_type;
        explicit Reader(Connection& conn) : conn_(conn) {}
        executor_type get_executor() { return conn_.socket_.get_executor(); }
        template <class Buffers, class Token>
        auto async_read_some(const Buffers& buffers, Token&& token) {
            return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
                [this](auto handler, const Buffers& buffers) { conn_.start_read(buffers, std::move(handler)); },
                token, buffers);
        }

    private:
        Connection& conn_;
    };
    Reader& reader() { return reader_; }
    // Every step of the connection runs here, one at a time.
    const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

    // What an operation waits for from the peer: a body's bytes, room for
    // ours, or the rest of a request's header.
    enum class Wait { read, write, header };

    // Every read and write of the connection is framed by these: they bound
    // it by the idle limit and, after a shutdown request, by the grace; an
    // I/O that starts after the grace has passed, or once the connection has
    // been cut, ends the connection. `ec` is the operation's outcome: aborted
    // by a passed deadline, it cuts the connection.
    bool begin_io(Wait wait);
    void end_io(const boost::system::error_code& ec);

    // A shutdown was requested: an idle connection's grace starts now; a
    // busy one's starts at its next I/O.
    void wake();

private:
    void track_io(Clock::time_point deadline, std::optional<Wait> wait);
    void rearm();
    Clock::time_point deadline() const;
    void expire();
    bool peer_ready();
    bool header_in_hand();
    bool body_in_hand();
    short poll_peer(short events);
    template <class Buffers, class Handler>
    void start_read(const Buffers& buffers, Handler handler);
    bool past_grace() const;
    bool serving();
    void cut();
    asio::awaitable<boost::system::error_code> read_header(beast::flat_buffer& buffer,
                                                           http::request_parser<http::buffer_body>& parser);
    asio::awaitable<boost::system::error_code> skip_empty_lines(beast::flat_buffer& buffer);
    asio::awaitable<bool> drain(SocketBody& body, http::request_parser<http::buffer_body>& parser);
    asio::awaitable<void> linger();
    asio::awaitable<boost::system::error_code> send(Response res, unsigned version, bool header_only, bool keep);
    asio::awaitable<boost::system::error_code> send_file(FileBody& file);
    template <class Body>
    asio::awaitable<boost::system::error_code> write(http::response<Body>& msg, bool header_only);
    Response error_response(http::status status) const;

    // The request header being read, for a look at what the peer has sent.
    struct HeaderRead {
        const beast::flat_buffer* buffer = nullptr;
        const http::request_parser<http::buffer_body>* parser = nullptr;
        // What the header limit leaves after the empty lines before the request.
        std::size_t room = 0;
    };

    tcp::socket socket_;
    Reader reader_{*this};
    HeaderRead header_;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    const Server& server_;
    const ServerConfig& config_;
    std::shared_ptr<ConnectionSet> set_;
    Clock::time_point io_deadline_ = Clock::time_point::max();
    // What the current operation waits for from the peer; none for a limit
    // that holds whatever the peer does.
    std::optional<Wait> io_wait_;
    // A passed deadline is looked at again no sooner than this.
    Clock::time_point recheck_at_ = Clock::time_point::min();
    // Once a body read has been looked at past its idle deadline: how many
    // of the bytes unread then it may still take.
    std::optional<std::size_t> allowance_;
    Clock::time_point armed_ = Clock::time_point::max();
    std::optional<Clock::time_point> grace_deadline_;
    // The peer has waited for the first request since it was accepted, not
    // since a worker took the connection up.
    std::optional<Clock::time_point> accepted_;
    bool in_io_ = false;
    // The watchdog cancelled the current operation: its abort is the cut.
    bool cancelled_ = false;
    bool cut_ = false;
    bool done_ = false;
};

SocketBody::SocketBody(Connection& conn, http::request_parser<http::buffer_body>& parser, beast::flat_buffer& buffer)
    : conn_(conn), parser_(parser), buffer_(buffer) {
    const auto& head = parser.get();
    expects_continue_ = head.version() >= 11 && util::iequals_ascii(head[http::field::expect], "100-continue");
}

asio::awaitable<std::expected<std::size_t, std::string>> SocketBody::read_some(std::string& out, std::size_t max) {
    if (parser_.is_done() || max == 0) co_return 0;
    boost::system::error_code ec;
    if (continue_pending()) {
        continue_sent_ = true;
        static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!conn_.begin_io(Connection::Wait::write))
            co_return std::unexpected(std::string("connection closed by the server"));
        co_await asio::async_write(conn_.socket(), asio::buffer(interim.data(), interim.size()), use_ec(ec));
        conn_.end_io(ec);
        if (ec) co_return std::unexpected(ec.message());
    }
    const std::size_t want = std::min(max, body_chunk);
    const std::size_t old = out.size();
    out.resize(old + want);
    for (;;) {
        auto& body = parser_.get().body();
        body.data = out.data() + old;
        body.size = want;
        body.more = true;
        if (!conn_.begin_io(Connection::Wait::read)) {
            out.resize(old);
            co_return std::unexpected(std::string("connection closed by the server"));
        }
        co_await http::async_read_some(conn_.reader(), buffer_, parser_, use_ec(ec));
        conn_.end_io(ec);
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = want - parser_.get().body().size;
        parser_.get().body().data = nullptr;
        if (ec) {
            out.resize(old);
            co_return std::unexpected(ec.message());
        }
        if (got > 0 || parser_.is_done()) {
            out.resize(old + got);
            co_return got;
        }
    }
}

bool Connection::begin_io(Wait wait) {
    if (!serving()) return false;
    auto now = Clock::now();
    if (!grace_deadline_ && set_->shutdown_requested()) grace_deadline_ = now + set_->settings().grace;
    const auto since = accepted_.value_or(now);
    accepted_.reset();
    auto keep_alive = set_->settings().keep_alive;
    track_io(keep_alive.count() > 0 ? since + keep_alive : Clock::time_point::max(), wait);
    return true;
}

void Connection::track_io(Clock::time_point deadline, std::optional<Wait> wait) {
    io_deadline_ = deadline;
    io_wait_ = wait;
    recheck_at_ = Clock::time_point::min();
    allowance_.reset();
    in_io_ = true;
    rearm();
}

// An operation that completed stays a success even when the watchdog
// cancelled it too late to stop it.
void Connection::end_io(const boost::system::error_code& ec) {
    if (cancelled_ && ec == asio::error::operation_aborted) cut();
    cancelled_ = false;
    in_io_ = false;
    io_deadline_ = Clock::time_point::max();
    rearm();
}

void Connection::wake() {
    if (done_ || grace_deadline_ || !in_io_) return;
    grace_deadline_ = Clock::now() + set_->settings().grace;
    rearm();
}

// The watchdog sleeps until `armed_`; it is woken only when the deadline
// moves earlier. A later deadline is found when it wakes, which spares a
// wake-up per read and write.
void Connection::rearm() {
    if (deadline() < armed_) timer_.cancel();
}

Clock::time_point Connection::deadline() const {
    return std::max(recheck_at_, std::min(io_deadline_, grace_deadline_.value_or(Clock::time_point::max())));
}

// A deadline has passed. The pending operation is cancelled rather than the
// socket closed: the operation may have completed already, its completion
// only waiting for a worker thread that other connections hold, and then its
// outcome stands. The idle limit is the peer's time: while the peer has done
// its part (the whole header of a request has come, or the bytes a body read
// needs, or there is room for ours), the operation is only waiting for a
// worker and is left to finish. The grace holds whatever the peer does.
// Either way the operation is looked at again shortly: a composed one goes
// on with another wait once a step of it has completed.
void Connection::expire() {
    if (!in_io_) {
        // The grace passed between operations: nothing is pending to cancel,
        // and nothing is to be done on the connection any more.
        cut();
        return;
    }
    recheck_at_ = Clock::now() + worker_wait_recheck;
    if (!past_grace() && peer_ready()) return;
    cancelled_ = true;
    boost::system::error_code ec;
    socket_.cancel(ec);
}

bool Connection::peer_ready() {
    if (!io_wait_) return false;
    switch (*io_wait_) {
        case Wait::read: return body_in_hand();
        case Wait::write: return poll_peer(POLLOUT) != 0;
        case Wait::header: return header_in_hand();
    }
    return false;
}

// A hang-up or an error is among the events returned: the operation ends
// without waiting.
short Connection::poll_peer(short events) {
    pollfd fd{socket_.native_handle(), events, 0};
    return ::poll(&fd, 1, 0) > 0 ? fd.revents : 0;
}

// Whether what the peer has sent, in the buffer and unread in the socket,
// ends the header read: the whole header, or what makes the read fail (the
// header limit, a request that cannot be read, a hang-up). Any unread byte
// would not do: a peer that goes on trickling bytes into a header it never
// ends has one there at every look, and would be waited for without end
// whenever the workers are busy. A parser of the look's own reads the bytes
// from where the connection's parser stands, which has taken the request
// line once the fields after it have begun to come: a request line of its
// own stands for that one, and the limit then counts the fields alone, as
// the connection's parser does.
bool Connection::header_in_hand() {
    if (poll_peer(POLLRDHUP) != 0) return true;
    constexpr std::string_view request_line_taken = "X / HTTP/1.1\r\n";
    const bool past_request_line = !header_.parser->get().target().empty();
    std::string bytes(past_request_line ? request_line_taken : "");
    const auto buffered = header_.buffer->data();
    bytes.append(static_cast<const char*>(buffered.data()), buffered.size());
    // More than the limit leaves, whatever empty lines come first.
    const std::size_t peek = set_->settings().header_limit + 4;
    const std::size_t old = bytes.size();
    bytes.resize(old + peek);
    const ssize_t got = ::recv(socket_.native_handle(), bytes.data() + old, peek, MSG_PEEK | MSG_DONTWAIT);
    bytes.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));

    std::string_view rest = bytes;
    std::size_t room = header_.room;
    if (!past_request_line) {
        const std::size_t n = empty_line_prefix(rest);
        if (n >= room) return true;
        room -= n;
        rest.remove_prefix(n);
        if (rest.empty() || rest == "\r") return false;
    }
    http::request_parser<http::empty_body> look;
    look.header_limit(static_cast<std::uint32_t>(room));
    boost::system::error_code ec;
    look.put(asio::buffer(rest.data(), rest.size()), ec);
    return look.is_header_done() || ec != http::error::need_more;
}

// Whether a body read is owed more of what the peer had sent when it was
// first looked at past its deadline. Bytes alone would not do: a step of a
// body read can take several reads (a chunk's size line that comes a byte
// at a time), and a peer trickling it has one unread at every look. A
// hang-up also counts: the read ends without waiting.
bool Connection::body_in_hand() {
    if (!allowance_) {
        boost::system::error_code ec;
        allowance_ = socket_.available(ec);
        if (ec) allowance_ = 0;
    }
    return *allowance_ > 0 || poll_peer(POLLRDHUP) != 0;
}

// A step of a read that would wait for the peer past the idle deadline,
// though what had come does not end the read, is not started: the
// connection is cut at once, as at the watchdog's look, which may come only
// after the worker has served other connections' requests. Nothing of the
// read is in flight here, so nothing that has come is lost to the cut.
template <class Buffers, class Handler>
void Connection::start_read(const Buffers& buffers, Handler handler) {
    const auto ex = asio::get_associated_executor(handler, socket_.get_executor());
    if (Clock::now() < io_deadline_ || peer_ready()) {
        socket_.async_read_some(buffers, asio::bind_executor(ex, [this, handler = std::move(handler)](
                                                                      boost::system::error_code ec,
                                                                      std::size_t n) mutable {
            if (allowance_) *allowance_ -= std::min(n, *allowance_);
            std::move(handler)(ec, n);
        }));
        return;
    }
    cut();
    asio::post(ex, [handler = std::move(handler)]() mutable {
        std::move(handler)(boost::system::error_code(asio::error::operation_aborted), std::size_t{0});
    });
}

bool Connection::past_grace() const { return grace_deadline_ && Clock::now() >= *grace_deadline_; }

// False once the connection has been cut, or its grace has passed (which
// cuts it): no request is read or dispatched on it from then on, even one
// that is whole in the buffer.
bool Connection::serving() {
    if (!cut_ && past_grace()) cut();
    return !cut_;
}

void Connection::cut() {
    cut_ = true;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
}

asio::awaitable<void> Connection::watch() {
    auto self = shared_from_this();
    while (!done_ && !cut_) {
        armed_ = deadline();
        timer_.expires_at(armed_);
        boost::system::error_code ec;
        co_await timer_.async_wait(use_ec(ec));
        if (done_) break;
        if (Clock::now() >= deadline()) expire();
    }
}

Response Connection::error_response(http::status status) const {
    Response res = default_error_response(status, "");
    if (config_.ident) res.headers.set(http::field::server, *config_.ident);
    apply_security_headers(res);
    return res;
}

template <class Body>
asio::awaitable<boost::system::error_code> Connection::write(http::response<Body>& msg, bool header_only) {
    http::response_serializer<Body> sr{msg};
    sr.split(header_only);
    boost::system::error_code ec;
    while (header_only ? !sr.is_header_done() : !sr.is_done()) {
        if (!begin_io(Wait::write)) co_return asio::error::operation_aborted;
        co_await http::async_write_some(socket_, sr, use_ec(ec));
        end_io(ec);
        if (ec) break;
    }
    co_return ec;
}

asio::awaitable<boost::system::error_code>
Connection::send(Response res, unsigned version, bool header_only, bool keep) {
    auto fill = [&](auto& msg) {
        static_cast<http::fields&>(msg) = std::move(res.headers);
        msg.result(res.status);
        msg.version(version);
    };
    if (auto* text = std::get_if<std::string>(&res.body)) {
        http::response<http::string_body> msg;
        fill(msg);
        msg.body() = std::move(*text);
        msg.prepare_payload();
        msg.keep_alive(keep);
        co_return co_await write(msg, header_only);
    }
    // A file body goes from the file to the socket by the kernel, past the
    // serializer, so that the connection keeps no buffer for it.
    auto& file = std::get<FileBody>(res.body);
    http::response<http::empty_body> msg;
    fill(msg);
    msg.content_length(file.size());
    msg.keep_alive(keep);
    if (auto ec = co_await write(msg, true); ec || header_only) co_return ec;
    co_return co_await send_file(file);
}

// Never more bytes than the Content-Length go out, and any failure, a file
// that shrank included, ends the connection. The socket is handed the file's
// pages rather than a copy of them, so a file truncated while it is sent may
// give zeros for its truncated part before the connection ends.
//
// Between steps the connection gives up its worker even when the socket
// could take more: the idle limit, the grace and the other connections on
// the worker get their turn while a fast reader downloads.
asio::awaitable<boost::system::error_code> Connection::send_file(FileBody& file) {
    boost::system::error_code ec;
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
    if (ec) co_return ec;
    FileRange range{file.file().native_handle(), 0, file.size()};
    for (;;) {
        if (!begin_io(Wait::write)) co_return asio::error::operation_aborted;
        ec = send_file_some(socket_.native_handle(), range);
        const bool full = ec == asio::error::would_block;
        if (full) co_await socket_.async_wait(tcp::socket::wait_write, use_ec(ec));
        end_io(ec);
        if (ec || (!full && range.offset == range.end)) co_return ec;
        if (!full) co_await asio::post(strand_, asio::use_awaitable);
    }
}

// The request's header. Clients may send empty lines ahead of a request
// line, most often one after a body. They are passed over, but they take
// from the header limit, so that a peer sending nothing else still ends at
// it; the idle limit of the caller's I/O bounds the wait for them too.
asio::awaitable<boost::system::error_code>
Connection::read_header(beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser) {
    header_ = {&buffer, &parser, set_->settings().header_limit};
    boost::system::error_code ec = co_await skip_empty_lines(buffer);
    if (!ec) {
        parser.header_limit(static_cast<std::uint32_t>(header_.room));
        co_await http::async_read_header(reader_, buffer, parser, use_ec(ec));
    }
    header_ = {};
    co_return ec;
}

asio::awaitable<boost::system::error_code> Connection::skip_empty_lines(beast::flat_buffer& buffer) {
    for (;;) {
        auto data = buffer.data();
        std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        const std::size_t n = empty_line_prefix(bytes);
        buffer.consume(n);
        bytes.remove_prefix(n);
        if (n >= header_.room) co_return http::error::header_limit;
        header_.room -= n;
        // A lone CR may still become an empty line; anything else starts the request.
        if (!bytes.empty() && bytes != "\r") break;
        boost::system::error_code ec;
        const std::size_t got = co_await reader_.async_read_some(buffer.prepare(empty_line_chunk), use_ec(ec));
        if (ec) co_return ec;
        buffer.commit(got);
    }
    co_return boost::system::error_code{};
}

asio::awaitable<bool> Connection::drain(SocketBody& body, http::request_parser<http::buffer_body>& parser) {
    if (body.continue_pending()) co_return false;
    std::string scratch;
    std::size_t drained = 0;
    while (!parser.is_done()) {
        if (drained >= drain_limit) co_return false;
        scratch.clear();
        auto got = co_await body.read_some(scratch, drain_limit - drained);
        if (!got) co_return false;
        drained += *got;
    }
    co_return true;
}

asio::awaitable<void> Connection::linger() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    auto until = Clock::now() + linger_time;
    std::array<char, 4096> scratch;
    std::size_t read = 0;
    while (read < linger_limit && socket_.is_open()) {
        track_io(until, std::nullopt);
        auto n = co_await socket_.async_read_some(asio::buffer(scratch), use_ec(ec));
        end_io(ec);
        if (ec) break;
        read += n;
    }
}

asio::awaitable<void> Connection::run() {
    auto self = shared_from_this();
    const auto& settings = set_->settings();
    auto id = set_->add([weak = weak_from_this(), ex = strand_] {
        asio::post(ex, [weak] {
            if (auto conn = weak.lock()) conn->wake();
        });
    });
    asio::co_spawn(strand_, watch(), asio::detached);

    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());

        if (!begin_io(Wait::header)) break;
        boost::system::error_code ec = co_await read_header(buffer, parser);
        end_io(ec);
        if (ec) {
            // A peer that leaves between requests, or mid-header, gets no
            // answer; one that sent something unreadable gets a 4xx.
            std::optional<http::status> status;
            if (ec == http::error::header_limit) status = http::status::request_header_fields_too_large;
            else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
                     ec != http::error::partial_message)
                status = http::status::bad_request;
            if (status && socket_.is_open()) {
                if (!co_await send(error_response(*status), 11, false, false)) co_await linger();
            }
            break;
        }
        if (!serving()) break;

        const bool wants_keep_alive = parser.get().keep_alive();
        Request req;
        req.head = parser.get().base();
        req.config = &config_;
        SocketBody body(*this, parser, buffer);
        req.body = &body;

        std::optional<Response> res;
        try {
            res = co_await server_.dispatch(req);
        } catch (const std::exception& e) {
            log::error("web::connection", std::string("request handling failed: ") + e.what());
        }
        if (!res) res = error_response(http::status::internal_server_error);

        // A body left unread is read away after the response when it can be
        // (bounded), so that the connection stays usable; a client waiting
        // for "100 Continue", or a rest declared longer than the bound,
        // closes the connection instead.
        bool keep = settings.keep_alive.count() > 0 && wants_keep_alive;
        const bool body_left = !parser.is_done();
        if (body_left) {
            auto rest = parser.content_length_remaining();
            if (body.continue_pending() || (rest && *rest > drain_limit)) keep = false;
        }
        const bool header_only = req.head.method() == http::verb::head;
        const unsigned version = req.head.version() == 10 ? 10 : 11;
        ec = co_await send(std::move(*res), version, header_only, keep);
        if (ec) break;
        if (!keep) {
            if (body_left) co_await linger();
            break;
        }
        if (body_left && !co_await drain(body, parser)) break;
    }

    done_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    set_->remove(id);
}

}  // namespace

ConnectionSettings connection_settings(const ServerConfig& config) {
    ConnectionSettings s;
    s.keep_alive = std::chrono::seconds(config.keep_alive);
    s.grace = std::chrono::seconds(config.shutdown.grace);
    return s;
}

ConnectionSet::ConnectionSet(ConnectionSettings settings, std::function<void()> on_drained,
                             std::function<void()> on_closed)
    : settings_(settings), on_drained_(std::move(on_drained)), on_closed_(std::move(on_closed)) {}

void ConnectionSet::request_shutdown() {
    std::vector<std::function<void()>> wake;
    bool drained;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) return;
        shutdown_ = true;
        for (auto& [id, waker] : wakers_) wake.push_back(waker);
        drained = wakers_.empty();
    }
    for (auto& w : wake) w();
    if (drained && on_drained_) on_drained_();
}

bool ConnectionSet::shutdown_requested() const {
    std::lock_guard lock(mutex_);
    return shutdown_;
}

std::size_t ConnectionSet::open() const {
    std::lock_guard lock(mutex_);
    return wakers_.size();
}

std::size_t ConnectionSet::add(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    wakers_.emplace(id, std::move(wake));
    return id;
}

void ConnectionSet::remove(std::size_t id) {
    bool drained;
    {
        std::lock_guard lock(mutex_);
        wakers_.erase(id);
        drained = shutdown_ && wakers_.empty();
    }
    if (on_closed_) on_closed_();
    if (drained && on_drained_) on_drained_();
}

void start_connection(tcp::socket socket, const Server& server, const ServerConfig& config,
                      std::shared_ptr<ConnectionSet> set) {
    // Responses go out as a header and body chunks in separate writes;
    // with Nagle's algorithm each would wait for the peer's delayed ACK.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The connection is made by the worker that takes it up, not by the
    // accepting thread: the record that asio keeps of every socket for reuse
    // is allocated where the socket was accepted, and the connection's own
    // memory allocated beside it would keep those pages from going back to
    // the system once the connection has ended.
    auto ex = socket.get_executor();
    const auto accepted = Clock::now();
    asio::post(ex, [socket = std::move(socket), accepted, &server, &config, set = std::move(set)]() mutable {
        auto conn = std::make_shared<Connection>(std::move(socket), accepted, server, config, std::move(set));
        asio::co_spawn(conn->strand(), [conn]() { return conn->run(); }, asio::detached);
    });
}

}  // namespace web
