#pragma once
// The multi-threaded runtime the server runs on: an io_context driven by the
// worker threads, and a pool of threads for blocking work (file access) that
// grows on demand up to a limit and lets idle threads go.
//
//   run_blocking(work)    from any coroutine: runs `work` on the blocking pool
//                         and resumes the caller on its own executor.
//   Runtime::create(...)  builds the runtime; the checks and their messages
//                         are the ones start-up reports on standard error.
//   spawn_thread(body)    a detached thread of the runtime's kind, for
//                         another task of the framework's own.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "web/asio.hpp"

namespace web {

// Every runtime thread, worker or blocking, carries this name.
inline constexpr const char* runtime_thread_name = "quillon-worker";

// Runs `work` on the current blocking pool (the built runtime's, or a default
// one created on first use when no runtime exists, as in unit tests) and then
// resumes on the caller's executor. False when the pool is shutting down.
// When no thread can be started for it and no pool thread is there to take
// it, the process ends with "OS can't spawn worker thread: " and the system's
// error on standard error. `work` must not throw.
asio::awaitable<bool> run_blocking(std::function<void()> work);

// Starts a detached thread with the runtime's name and stack size; the
// system's error when it refuses. It starts with the caller's signal mask.
std::expected<void, std::error_code> spawn_thread(std::function<void()> body);

class BlockingPool;

class Runtime {
public:
    // Fails with the message for standard error: "Worker threads cannot be set
    // to 0", "Max blocking threads cannot be set to 0" (tested in this order,
    // before anything is created), or "OS can't spawn worker thread: " and the
    // system's error. The worker threads run from here on.
    static std::expected<std::unique_ptr<Runtime>, std::string>
    create(std::size_t workers, std::size_t max_blocking);

    ~Runtime();  // waits, without a limit, for every thread to end
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }

    // Tells every thread to stop and waits for all of them, at most `limit`
    // when one is given. True when all threads have ended; threads still
    // running after the limit are left to run (the runtime must then outlive
    // them: leave it undestroyed).
    bool shutdown(std::optional<std::chrono::milliseconds> limit);

private:
    Runtime(std::size_t workers, std::size_t max_blocking);

    asio::io_context io_;
    std::shared_ptr<BlockingPool> pool_;
    struct Threads;
    std::shared_ptr<Threads> threads_;
};

}  // namespace web
