// Connections cut while whole requests wait in their buffer: by the grace
// while the one worker is held, or by the idle limit on a peer that reads
// nothing. None of the waiting requests is dispatched. A peer that did its
// part in time is not cut for the time its request waited for the worker;
// one that trickles bytes into a header it never ends is cut near the idle
// limit however long the worker is held. Real connections on loopback,
// served by one worker thread as on a one-CPU device.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "web/config.hpp"
#include "web/connection.hpp"
#include "web/server.hpp"
#include "web_test_support.hpp"

namespace {

using namespace web;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

const std::string count_request = "GET /count HTTP/1.1\r\nHost: t\r\n\r\n";
const std::string hold_request = "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n";
constexpr std::size_t big_size = 32 << 20;  // more than the socket buffers on both sides hold
constexpr auto hold_time = 1500ms;

Response text(std::string body) {
    Response r;
    r.body = std::move(body);
    return r;
}

void send_text(tcp::socket& s, const std::string& data) { asio::write(s, asio::buffer(data)); }

enum class Heard { more, closed, nothing };

// Waits up to `wait` for the server, and adds what it sent to `got`.
Heard hear(tcp::socket& s, std::chrono::milliseconds wait, std::string& got) {
    pollfd fd{s.native_handle(), POLLIN, 0};
    if (wait <= 0ms || ::poll(&fd, 1, static_cast<int>(wait.count())) == 0) return Heard::nothing;
    char buf[64 * 1024];
    boost::system::error_code ec;
    const std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) return Heard::closed;
    got.append(buf, n);
    return Heard::more;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point end) { return -since(end); }

// What the server sends until `text` is among it, it ends the connection,
// or `limit` has passed.
std::string until_seen(tcp::socket& s, const std::string& text, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.find(text) == std::string::npos && hear(s, until(end), got) == Heard::more) {
    }
    return got;
}

// Sends the bytes of `pattern` over and over, one every `pace`, until the
// server ends the connection: how long that took, or nothing when it is
// still open after `limit`. What the server sent meanwhile goes to `got`.
std::optional<std::chrono::milliseconds> trickle(tcp::socket& s, const std::string& pattern,
                                                 std::chrono::milliseconds pace, std::chrono::milliseconds limit,
                                                 std::string& got) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; since(start) < limit; ++i) {
        if (::send(s.native_handle(), &pattern[i % pattern.size()], 1, MSG_NOSIGNAL) != 1 ||
            hear(s, pace, got) == Heard::closed)
            return since(start);
    }
    return std::nullopt;
}

// What the server sends until it ends the connection; nothing when it is
// still open after `limit`.
std::optional<std::string> until_closed(tcp::socket& s, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        switch (hear(s, until(end), got)) {
            case Heard::more: break;
            case Heard::closed: return got;
            case Heard::nothing: return std::nullopt;
        }
    }
}

class Cut : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace(Server::create(LayeredConfig::from_toml("", "none", {})));
        server_->mount("/", {
            {"count", http::verb::get, "/count", std::nullopt,
             [this](Request&) -> asio::awaitable<Outcome> {
                 ++counted_;
                 co_return text("counted");
             },
             std::nullopt},
            {"big", http::verb::get, "/big", std::nullopt,
             [](Request&) -> asio::awaitable<Outcome> { co_return text(std::string(big_size, 'x')); }, std::nullopt},
            {"echo", http::verb::post, "/echo", std::nullopt,
             [](Request& req) -> asio::awaitable<Outcome> {
                 std::string body;
                 for (;;) {
                     auto got = co_await req.body->read_some(body, 64 * 1024);
                     if (!got) co_return Failure{http::status::bad_request};
                     if (*got == 0) co_return text("echoed " + body);
                 }
             },
             std::nullopt},
            // Stands for a NetworkManager call, which holds its worker.
            {"hold", http::verb::get, "/hold", std::nullopt,
             [this](Request&) -> asio::awaitable<Outcome> {
                 held_ = true;
                 std::this_thread::sleep_for(hold_time);
                 co_return text("held");
             },
             std::nullopt},
        });
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
    }

    void TearDown() override {
        holding_ = false;
        for (auto& t : holder_threads_) t.join();
        work_.reset();
        io_.stop();
        if (worker_.joinable()) worker_.join();
    }

    void serve(ConnectionSettings settings) {
        set_ = std::make_shared<ConnectionSet>(settings, [] {}, [this] { ++closed_; });
        worker_ = std::thread([this] { io_.run(); });
    }

    // Returns once the server serves the connection; others may end meanwhile.
    tcp::socket connect() {
        tcp::socket client(client_io_);
        client.connect(acceptor_.local_endpoint());
        const auto served = [this] { return set_->open() + closed_; };
        const auto before = served();
        start_connection(acceptor_.accept(), *server_, config_, set_);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (served() <= before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        EXPECT_GT(served(), before);
        return client;
    }

    void hold_the_worker(tcp::socket& other) {
        send_text(other, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!held_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(held_);
    }

    // Holds the worker until the test ends, as clients that post one
    // request after another do while NetworkManager is slow: each request
    // holds it for the idle limit and half again, and another is always
    // waiting for it.
    void keep_the_worker_held() {
        holding_ = true;
        for (auto& holder : holders_) {
            holder = connect();
            holder_threads_.emplace_back([this, &holder] {
                send_text(*holder, hold_request);
                while (holding_) {
                    if (until_seen(*holder, "held", 10s).find("held") == std::string::npos) return;
                    if (holding_) send_text(*holder, hold_request);
                }
            });
        }
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!held_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(held_);
    }

    web_test::CapturedLog log_;
    std::optional<Server> server_;
    ServerConfig config_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::thread worker_;
    asio::io_context client_io_;
    tcp::acceptor acceptor_{io_};
    std::shared_ptr<ConnectionSet> set_;
    std::atomic<int> counted_ = 0;
    std::atomic<std::size_t> closed_ = 0;
    std::atomic<bool> held_ = false;
    std::atomic<bool> holding_ = false;
    std::optional<tcp::socket> holders_[3];
    std::vector<std::thread> holder_threads_;
};

// The rest of the request comes within the grace, while another connection
// holds the worker until the grace has passed: when the worker reads it,
// the connection ends without dispatching it or the one after it.
TEST_F(Cut, ByTheGraceDispatchesNoneOfTheRequestsThatCameWhileTheWorkerWasHeld) {
    serve({.keep_alive = 5s, .grace = 1s});
    auto waiting = connect();
    auto holder = connect();
    send_text(waiting, "GET /count HTTP/1.1\r\nHost: t\r\n");
    std::this_thread::sleep_for(100ms);
    set_->request_shutdown();  // both connections are idle: their grace starts now
    std::this_thread::sleep_for(100ms);
    hold_the_worker(holder);
    send_text(waiting, "\r\n" + count_request);
    auto got = until_closed(waiting, 10s);
    ASSERT_TRUE(got) << "still open";
    EXPECT_EQ(*got, "");
    EXPECT_EQ(counted_, 0);
}

// The idle limit is the peer's time: a request that came within it is
// answered, however long the worker was held before it could be read.
TEST_F(Cut, NotByTheIdleLimitWhenTheRequestCameInTimeWhileTheWorkerWasHeld) {
    serve({.keep_alive = 1s, .grace = 2s});
    auto prompt = connect();
    auto holder = connect();
    hold_the_worker(holder);
    std::this_thread::sleep_for(300ms);
    send_text(prompt, count_request);
    prompt.shutdown(tcp::socket::shutdown_send);
    auto got = until_closed(prompt, 10s);
    ASSERT_TRUE(got) << "still open";
    EXPECT_NE(got->find("counted"), std::string::npos) << *got;
    EXPECT_EQ(counted_, 1);
}

// The first request's idle limit counts from the accept: a peer that has
// sent nothing by the time the worker, held past that limit, takes the
// connection up is cut at once, not given the limit again.
TEST_F(Cut, ByTheIdleLimitFromTheAcceptWhenTheWorkerTakesTheConnectionUpLate) {
    serve({.keep_alive = 1s, .grace = 2s});
    auto holder = connect();
    hold_the_worker(holder);
    auto late = connect();  // returns once the worker is free again
    auto got = until_closed(late, 700ms);
    ASSERT_TRUE(got) << "given the idle limit again";
    EXPECT_EQ(*got, "");
}

// A peer that pipelines requests and reads none of the answers is cut at the
// idle limit, whether the worker is free or held by another connection
// meanwhile; the requests behind the unread answer are never dispatched.
class CutIdle : public Cut, public ::testing::WithParamInterface<bool> {};

TEST_P(CutIdle, OnAPeerThatReadsNothingDispatchesNoneOfTheRequestsBehind) {
    const bool held = GetParam();
    serve({.keep_alive = 1s, .grace = 2s});
    auto silent = connect();
    std::optional<tcp::socket> holder;
    send_text(silent, "GET /big HTTP/1.1\r\nHost: t\r\n\r\n" + count_request + count_request);
    if (held) {
        holder = connect();
        std::this_thread::sleep_for(200ms);
        hold_the_worker(*holder);
    }
    // The peer reads only once the server has ended every connection, the
    // holder's too when it has its answer and then stays idle.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (set_->open() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(set_->open(), 0u) << "not cut";
    auto got = until_closed(silent, 10s);
    ASSERT_TRUE(got) << "still open";
    EXPECT_LT(got->size(), big_size);
    EXPECT_EQ(counted_, 0);
}

INSTANTIATE_TEST_SUITE_P(Worker, CutIdle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Held" : "Free"; });

// What came within the idle limit, while the worker was held past it, is
// read and answered as it would have been with the worker free: the whole
// header, or what makes its reading fail, or a body.
struct InTime {
    const char* name;
    std::string before_hold;  // read while the worker is free
    std::string in_hold;      // sent within the idle limit, while the worker is held past it
    std::string answer;       // a part of what the server sends back
};

void PrintTo(const InTime& c, std::ostream* os) { *os << c.name; }

class CutInTime : public Cut, public ::testing::WithParamInterface<InTime> {};

TEST_P(CutInTime, NotByTheIdleLimitWhenWhatCameInTimeEndsTheRead) {
    const InTime& c = GetParam();
    serve({.keep_alive = 1s, .grace = 2s});
    auto prompt = connect();
    auto holder = connect();
    send_text(prompt, c.before_hold);
    std::this_thread::sleep_for(100ms);
    hold_the_worker(holder);
    std::this_thread::sleep_for(300ms);
    send_text(prompt, c.in_hold);
    const std::string got = until_seen(prompt, c.answer, 10s);
    EXPECT_NE(got.find(c.answer), std::string::npos) << got;
}

INSTANTIATE_TEST_SUITE_P(
    Header, CutInTime,
    ::testing::Values(
        InTime{"a_header_of_6_KiB", "",
               "GET /count HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(6000, 'a') + "\r\n\r\n", "counted"},
        InTime{"empty_lines_then_a_request", "", "\r\n\r\n\r\n" + count_request, "counted"},
        InTime{"the_rest_after_a_request_line_the_server_has_taken", "GET /count HTTP/1.1\r\nHost: t\r\n",
               "X-Pad: a\r\n\r\n", "counted"},
        InTime{"lines_ending_in_LF_alone", "", "GET /count HTTP/1.1\nHost: t\n\n", "400 Bad Request"},
        InTime{"a_header_over_the_limit", "", "GET /count HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a'),
               "431 Request Header Fields Too Large"},
        InTime{"a_chunked_body", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
               "5;x=y\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", "echoed hello!"}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer that keeps trickling bytes into a header, or a chunk's size line,
// that never ends, faster than the server looks at it, is cut near the idle
// limit while the worker is held by one request after another; nothing it
// sent is answered.
struct Trickled {
    const char* name;
    std::string before;   // read while the worker is free
    std::string pattern;  // then sent a byte at a time, for ever
};

void PrintTo(const Trickled& c, std::ostream* os) { *os << c.name; }

class CutTrickled : public Cut, public ::testing::WithParamInterface<Trickled> {};

TEST_P(CutTrickled, ByTheIdleLimitWhileTheWorkerIsHeld) {
    const Trickled& c = GetParam();
    serve({.keep_alive = 1s, .grace = 2s});
    auto slow = connect();
    send_text(slow, c.before);
    std::this_thread::sleep_for(100ms);
    keep_the_worker_held();
    std::string got;
    // The idle limit, then a few holds of the worker: the connection's
    // steps wait for it behind the holder's requests. The header limit
    // would end the connection only after 80 s.
    const auto cut_after = trickle(slow, c.pattern, 10ms, 15s, got);
    ASSERT_TRUE(cut_after) << "still open";
    EXPECT_EQ(got, "");
    EXPECT_EQ(counted_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Header, CutTrickled,
    ::testing::Values(Trickled{"a_field", "GET /count HTTP/1.1\r\nHost: t\r\nX-Pad: ", "a"},
                      Trickled{"a_request_line", "GET /count?", "a"},
                      Trickled{"empty_lines", "", "\r\n"},
                      Trickled{"a_chunk_size_line",
                               "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1;x=", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
