#include "web/file_send.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace web {
namespace {

// Offsets and sizes of files past 2 GiB, also on the 32-bit device.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

// Most bytes asked of one call: sendfile(2) takes no more than about 2 GiB,
// and a socket holds far less anyway.
constexpr std::uint64_t call_limit = std::uint64_t{1} << 30;
// The buffer of the reading and writing fallback, on the stack of the thread
// that sends, only for the time of one call.
constexpr std::size_t copy_buffer_size = 16 * 1024;

boost::system::error_code system_error(int err) { return {err, boost::system::system_category()}; }

std::size_t next_count(const FileRange& range, std::uint64_t limit) {
    return static_cast<std::size_t>(std::min(range.end - range.offset, limit));
}

// One step of the fallback: reads at the offset and writes what it read.
// Bytes read but not taken by the socket are read again next time.
boost::system::error_code copy_step(int socket, FileRange& range) {
    std::array<char, copy_buffer_size> buffer;
    ssize_t got = ::pread(range.file, buffer.data(), next_count(range, buffer.size()),
                          static_cast<off_t>(range.offset));
    if (got < 0) return errno == EINTR ? boost::system::error_code{} : system_error(errno);
    if (got == 0) return http::error::short_read;
    ssize_t sent = ::send(socket, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EINTR) return {};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
        return system_error(errno);
    }
    range.offset += static_cast<std::uint64_t>(sent);
    return {};
}

// sendfile(2) to a peer that has left raises SIGPIPE, and no flag keeps it
// from doing so (writes elsewhere pass MSG_NOSIGNAL). SIGPIPE can be a
// shutdown signal, so it is held back on this thread for the call, and one
// that the call raised is taken away before it could be delivered.
ssize_t sendfile_without_sigpipe(int socket, FileRange& range) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    auto offset = static_cast<off_t>(range.offset);
    ssize_t sent = ::sendfile(socket, range.file, &offset, next_count(range, call_limit));
    int err = errno;
    if (sent < 0 && err == EPIPE) {
        const timespec now{};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return sent;
}

boost::system::error_code kernel_step(int socket, FileRange& range) {
    ssize_t sent = sendfile_without_sigpipe(socket, range);
    if (sent < 0) {
        int err = errno;
        if (err == EINTR) return {};
        if (err == EAGAIN || err == EWOULDBLOCK) return asio::error::would_block;
        // The file's system cannot hand its pages to a socket.
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            range.kernel_copy = false;
            return {};
        }
        return system_error(err);
    }
    if (sent == 0) return http::error::short_read;
    range.offset += static_cast<std::uint64_t>(sent);
    return {};
}

}  // namespace

boost::system::error_code send_file_some(int socket, FileRange& range) {
    while (range.offset < range.end) {
        auto ec = range.kernel_copy ? kernel_step(socket, range) : copy_step(socket, range);
        if (ec) return ec;
    }
    return {};
}

}  // namespace web
