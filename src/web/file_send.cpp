#include "web/file_send.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace web {
namespace {

// Offsets and sizes of files past 2 GiB, also on the 32-bit device.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

// Most bytes moved by one send_file_some: against a fast reader the socket
// never fills, and a larger step would hold the thread, and every other
// connection waiting for it, for as long as the copy takes. A few times the
// socket's buffer keeps the system calls few.
constexpr std::uint64_t step_limit = 256 * 1024;
// The buffer of the reading and writing fallback, on the stack of the thread
// that sends, only for the time of one call.
constexpr std::size_t copy_buffer_size = 16 * 1024;

boost::system::error_code system_error(int err) { return {err, boost::system::system_category()}; }

// One step of the fallback: reads at the offset and writes what it read.
// Bytes read but not taken by the socket are read again next time.
boost::system::error_code copy_step(int socket, FileRange& range, std::size_t count) {
    std::array<char, copy_buffer_size> buffer;
    ssize_t got = ::pread(range.file, buffer.data(), std::min(count, buffer.size()), static_cast<off_t>(range.offset));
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

// sendfile(2) to a peer that has left raises SIGPIPE on this thread, and no
// flag keeps it from doing so (writes elsewhere pass MSG_NOSIGNAL); like any
// other write's, it stays held back (web/sigpipe.hpp).
boost::system::error_code kernel_step(int socket, FileRange& range, std::size_t count) {
    auto offset = static_cast<off_t>(range.offset);
    ssize_t sent = ::sendfile(socket, range.file, &offset, count);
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
    const std::uint64_t stop = range.offset + std::min(range.end - range.offset, step_limit);
    while (range.offset < stop) {
        const auto count = static_cast<std::size_t>(stop - range.offset);
        auto ec = range.kernel_copy ? kernel_step(socket, range, count) : copy_step(socket, range, count);
        if (ec) return ec;
    }
    return {};
}

}  // namespace web
