#include "web/serve.hpp"

#include <atomic>
#include <optional>
#include <functional>
#include <set>

#include "web/config.hpp"
#include "web/connection.hpp"
#include "web/listener.hpp"
#include "web/log.hpp"
#include "web/memory_release.hpp"
#include "web/runtime.hpp"
#include "web/server.hpp"
#include "web/sigpipe.hpp"

namespace web {
namespace {

constexpr std::string_view target = "web::launch";
constexpr auto forced_shutdown_limit = std::chrono::milliseconds(500);

struct LaunchError {
    enum class Kind { configuration, collision, bind, io, shutdown } kind;
    ConfigErrors problems;               // configuration
    std::optional<std::string> detail;   // the underlying error, where there is one
};

using LaunchOutcome = std::expected<void, LaunchError>;

// What serving needs and what may still be used by a runtime thread that
// outlived the runtime's shutdown. It is never destroyed: the shutdown
// signals stay caught for the rest of the process, and a left-over worker
// may still reach the server.
struct Serving {
    explicit Serving(Server s) : server(std::move(s)) {}
    Server server;
    std::optional<ServerConfig> config;
    std::unique_ptr<Runtime> runtime;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    // The launch runs here, on the main thread; events from the workers
    // reach it by cancelling `wake` through a post, and each wait re-tests
    // what it waits for.
    asio::io_context main{1};
    asio::steady_timer wake{main};
    // What ended connections freed goes back to the system from this thread.
    MemoryRelease release{main};
    std::optional<asio::signal_set> signals;
    std::function<void(int)> received;  // a shutdown signal's arrival, on `main`
    bool shutdown_requested = false;
    std::atomic<bool> accepting_done = false;

    void notify() {
        asio::post(main, [this] { wake.cancel(); });
    }
};
Serving* serving = nullptr;

std::string listen_url(const asio::ip::tcp::endpoint& endpoint) {
    auto ip = endpoint.address();
    std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    return "http://" + host + ":" + std::to_string(endpoint.port());
}

// Registers the shutdown signals and turns each arrival into the warning
// and, the first time, the shutdown request. SIGPIPE is not caught like the
// others: the kernel raises it for the service's own writes, so only one sent
// to the process may count, and the watcher hands those over here.
void register_signals(Serving& s, const ShutdownConfig& shutdown, std::function<void()> request) {
    std::set<int> wanted(shutdown.signals.begin(), shutdown.signals.end());
    if (shutdown.ctrlc) wanted.insert(SIGINT);
    s.received = [request = std::move(request), requested = false](int sig) mutable {
        if (requested) {
            log::warn(target, "Received " + signal_display_name(sig) + ". Shutdown already in progress.");
            return;
        }
        log::warn(target, "Received " + signal_display_name(sig) + ". Requesting shutdown.");
        requested = true;
        request();
    };
    s.signals.emplace(s.main);
    for (int sig : wanted) {
        boost::system::error_code ec;
        if (sig == SIGPIPE) {
            auto watched = watch_sent_sigpipe([&s] { asio::post(s.main, [&s] { s.received(SIGPIPE); }); });
            if (!watched) ec.assign(watched.error().value(), boost::system::system_category());
        } else {
            s.signals->add(sig, ec);
        }
        if (ec)
            log::warn(target, "Failed to enable `" + signal_display_name(sig) + "` shutdown signal: " + ec.message());
    }
    asio::co_spawn(
        s.main,
        [&s]() -> asio::awaitable<void> {
            for (;;) {
                boost::system::error_code ec;
                int sig = co_await s.signals->async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                s.received(sig);
            }
        },
        asio::detached);
}

// Steps of the launch, run on the main thread's context while the workers
// serve the connections.
asio::awaitable<LaunchOutcome> launch(Serving& s) {
    auto extracted = s.server.config().extract();
    if (!extracted) co_return std::unexpected(LaunchError{LaunchError::Kind::configuration, extracted.error(), {}});
    s.config = std::move(*extracted);
    const ServerConfig& config = *s.config;
    log::set_level(config.log_level);
    log::set_colors(config.cli_colors);

    if (auto routes = s.server.check_routes(); !routes)
        co_return std::unexpected(LaunchError{LaunchError::Kind::collision, {}, routes.error()});
    s.server.log_launch_summary(config);

    // Caught before the socket listens: once a client can connect, a
    // shutdown signal is always a graceful shutdown. One that arrives before
    // serving has begun waits on the main context, which takes it up at the
    // launch's first wait below.
    register_signals(s, config.shutdown, [&s] {
        s.shutdown_requested = true;
        s.wake.cancel();
    });

    auto& io = s.runtime->io();
    // Accepting runs on this thread, the connections on the workers: asio
    // keeps the record it allocates for each accepted socket for reuse, and
    // on a worker these records would lie among the connections' own memory
    // and keep it from going back to the system after a burst.
    auto acceptor = open_listener(s.main, config.address, config.port);
    if (!acceptor) {
        auto kind = acceptor.error().kind == ListenError::Kind::bind ? LaunchError::Kind::bind : LaunchError::Kind::io;
        co_return std::unexpected(LaunchError{kind, {}, acceptor.error().error.message()});
    }
    boost::system::error_code ec;
    const auto endpoint = acceptor->local_endpoint(ec);
    if (ec) co_return std::unexpected(LaunchError{LaunchError::Kind::bind, {}, ec.message()});
    s.server.on_serving();
    log::launch("Listening on " + listen_url(endpoint));

    auto connections = std::make_shared<ConnectionSet>(
        connection_settings(config), [&s] { s.notify(); }, [&s] { s.release.after_free(); });
    s.acceptor = std::move(*acceptor);
    asio::co_spawn(s.acceptor->get_executor(), accept_connections(*s.acceptor, io, s.server, config, connections),
                   [&s](std::exception_ptr) {
                       s.accepting_done = true;
                       s.notify();
                   });

    while (!s.shutdown_requested) {
        s.wake.expires_at(asio::steady_timer::time_point::max());
        co_await s.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    log::info(target, "Shutdown requested. Waiting for pending I/O...");
    asio::post(s.acceptor->get_executor(), [&s] {
        boost::system::error_code ignored;
        s.acceptor->close(ignored);
    });
    connections->request_shutdown();

    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::seconds(std::uint64_t{config.shutdown.grace} + config.shutdown.mercy + 1);
    auto finished = [&] { return s.accepting_done && connections->open() == 0; };
    while (!finished() && std::chrono::steady_clock::now() < give_up) {
        s.wake.expires_at(give_up);
        co_await s.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!finished()) {
        log::warn(target, "Shutdown failed: server executing after timeouts.");
        co_return std::unexpected(LaunchError{LaunchError::Kind::shutdown, {}, {}});
    }
    log::info(target, "Graceful shutdown completed successfully.");
    co_return LaunchOutcome{};
}

[[noreturn]] void report(const LaunchError& error, const Serving& s) {
    auto info_detail = [&] {
        if (error.detail) log::info(target, *error.detail);
    };
    switch (error.kind) {
    case LaunchError::Kind::configuration:
        report_config_errors(error.problems);
        log::fatal("aborting due to invalid configuration");
    case LaunchError::Kind::collision:
        log::error(target, "Route collisions detected: " + error.detail.value_or(""));
        log::fatal("aborting due to detected routing collisions");
    case LaunchError::Kind::bind:
        log::error(target, "Failed to bind the server socket to " + s.config->address + ":" +
                               std::to_string(s.config->port) + ".");
        info_detail();
        log::fatal("aborting due to socket bind error");
    case LaunchError::Kind::io:
        log::error(target, "The launch failed due to an I/O error.");
        info_detail();
        log::fatal("aborting due to i/o error");
    case LaunchError::Kind::shutdown:
        log::error(target, "The server failed to shut down gracefully.");
        info_detail();
        log::fatal("aborting due to failed shutdown");
    }
    log::fatal("aborting due to a launch error");
}

}  // namespace

void serve_until_shutdown(Server server) {
    // Before the runtime's threads start, so that they hold it back too.
    hold_back_sigpipe();
    // The framework's own sources alone, validated whole, for the runtime.
    ServerConfig own;
    {
        auto extracted = LayeredConfig::from_sources().extract();
        if (!extracted) {
            report_config_errors(extracted.error());
            log::fatal("aborting due to configuration error(s)");
        }
        own = std::move(*extracted);
    }

    serving = new Serving(std::move(server));
    auto runtime = Runtime::create(own.workers, own.max_blocking);
    if (!runtime) log::fatal(runtime.error());
    serving->runtime = std::move(*runtime);

    std::optional<LaunchOutcome> outcome;
    asio::co_spawn(serving->main, launch(*serving), [&](std::exception_ptr e, LaunchOutcome result) {
        if (e) result = std::unexpected(LaunchError{LaunchError::Kind::shutdown, {}, "the launch failed unexpectedly"});
        outcome = std::move(result);
        serving->main.stop();
    });
    serving->main.run();

    auto limit = own.shutdown.force ? std::optional(forced_shutdown_limit) : std::nullopt;
    // A worker still blocked after the limit (in a call that takes seconds)
    // keeps using the runtime, which is therefore never destroyed.
    serving->runtime->shutdown(limit);

    if (!outcome || !*outcome) {
        report(outcome ? outcome->error() : LaunchError{LaunchError::Kind::shutdown, {}, {}}, *serving);
    }
}

}  // namespace web
