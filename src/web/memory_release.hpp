#pragma once
// Gives the memory that ended connections freed back to the system. The C
// library keeps freed memory for reuse, and after a burst of connections that
// is megabytes which a quiet server never needs again.
//
//   MemoryRelease release(main_io);   // releases on the thread that runs main_io
//   release.after_free();             // from any thread: released about a second later
#include <atomic>
#include <chrono>

#include "web/asio.hpp"

namespace web {

class MemoryRelease {
public:
    explicit MemoryRelease(asio::io_context& io) : timer_(io) {}

    // Memory was freed: a release follows a second later unless one is
    // already waiting, so releases come at most about once a second and
    // a whole burst of frees is covered by one.
    void after_free();

private:
    asio::steady_timer timer_;  // used on its io_context's thread only
    std::atomic<bool> pending_ = false;
};

}  // namespace web
