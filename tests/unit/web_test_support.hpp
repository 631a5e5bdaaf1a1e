#pragma once
// Running the web layer's coroutines in a test, and a request body to read.
#include <exception>
#include <optional>
#include <string>

#include "web/asio.hpp"
#include "web/http.hpp"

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

inline std::string body_text(const web::Response& r) {
    auto* s = std::get_if<std::string>(&r.body);
    return s ? *s : std::string("<file body>");
}

}  // namespace web_test
