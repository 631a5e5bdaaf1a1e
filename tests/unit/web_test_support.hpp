#pragma once
// Running the web layer's coroutines in a test, and a request body to read.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "web/asio.hpp"
#include "web/http.hpp"
#include "web/log.hpp"

namespace web_test {

// Runs `task` to its end on an io_context of its own.
template <class T>
T run(web::asio::awaitable<T> task) {
    web::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failed;
    web::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        failed = e;
        if (!e) out.emplace(std::move(value));
    });
    io.run();
    if (failed) std::rethrow_exception(failed);
    return std::move(*out);
}

// Everything written to `f` so far.
inline std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// Sends the web log to a file of its own while it lives.
class CapturedLog {
public:
    CapturedLog() : out_(std::tmpfile()) { web::log::set_output(out_); }
    ~CapturedLog() {
        web::log::set_output(stdout);
        std::fclose(out_);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const { return read_all(out_); }

private:
    std::FILE* out_;
};

// A body that hands out its text in chunks of at most `max` bytes.
class FakeBody : public web::BodyStream {
public:
    explicit FakeBody(std::string text = {}) : text_(std::move(text)) {}
    web::asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out,
                                                                             std::size_t max) override {
        std::size_t n = std::min(max, text_.size() - at_);
        out.append(text_, at_, n);
        at_ += n;
        co_return n;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// A body that arrives in chunks of at most `chunk` bytes, yielding to the
// executor before each as a socket waiting for the peer would; the transfer
// fails with "connection reset by peer" once `fail_at` bytes have gone out.
class ScriptedBody : public web::BodyStream {
public:
    ScriptedBody(std::string body, std::optional<std::size_t> fail_at, std::size_t chunk)
        : body_(std::move(body)), fail_at_(fail_at), chunk_(chunk) {}

    web::asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out,
                                                                             std::size_t max) override {
        namespace asio = web::asio;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (fail_at_ && handed_out_ >= *fail_at_) co_return std::unexpected(std::string("connection reset by peer"));
        std::size_t n = std::min({max, body_.size() - handed_out_, chunk_});
        if (fail_at_) n = std::min(n, *fail_at_ - handed_out_);
        out.append(body_, handed_out_, n);
        handed_out_ += n;
        co_return n;
    }

    std::size_t handed_out() const { return handed_out_; }

private:
    std::string body_;
    std::optional<std::size_t> fail_at_;
    std::size_t chunk_;
    std::size_t handed_out_ = 0;
};

inline std::string body_text(const web::Response& r) {
    auto* s = std::get_if<std::string>(&r.body);
    return s ? *s : std::string("<file body>");
}

}  // namespace web_test
