#include "web/memory_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace web {
namespace {

constexpr auto release_delay = std::chrono::seconds(1);

void release_free_memory() {
#if defined(__GLIBC__)
    // Returns the free pages inside every arena too, not only those at the
    // top of a heap, which is all that glibc gives back by itself.
    ::malloc_trim(0);
#endif
}

}  // namespace

void MemoryRelease::after_free() {
    if (pending_.exchange(true)) return;
    asio::post(timer_.get_executor(), [this] {
        timer_.expires_after(release_delay);
        timer_.async_wait([this](boost::system::error_code ec) {
            pending_ = false;
            if (!ec) release_free_memory();
        });
    });
}

}  // namespace web
