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

// Takes one pending SIGPIPE, if there is one. The thread's own pending
// signals are taken before the process's, so while the call's SIGPIPE is
// pending it is the one taken: the kernel raises it as if the process had
// sent it to itself.
// Another may have been sent to the process (a shutdown request by `kill`)
// and, since this thread held it back, be waiting for another thread; taken
// here, it is sent on. It goes with sigqueue(3), which tells it apart from the
// kernel's should another thread in its own call take it in turn.
void take_own_sigpipe(const sigset_t& pipe) {
    siginfo_t info{};
    const timespec now{};
    int sig;
    while ((sig = ::sigtimedwait(&pipe, &info, &now)) < 0 && errno == EINTR) {
    }
    if (sig != SIGPIPE) return;
    if (info.si_code == SI_USER && info.si_pid == ::getpid()) return;
    ::sigqueue(::getpid(), SIGPIPE, sigval{});
}

// sendfile(2) to a peer that has left raises SIGPIPE, and no flag keeps it
// from doing so (writes elsewhere pass MSG_NOSIGNAL). SIGPIPE can be a
// shutdown signal, so it is held back on this thread for the call, and one
// that the call raised is taken away before it could be delivered. The call
// may raise it and still return the bytes it moved before the peer left, so
// one is looked for whatever it returned.
ssize_t sendfile_without_sigpipe(int socket, FileRange& range, std::size_t count) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    auto offset = static_cast<off_t>(range.offset);
    ssize_t sent = ::sendfile(socket, range.file, &offset, count);
    int err = errno;
    take_own_sigpipe(pipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return sent;
}

boost::system::error_code kernel_step(int socket, FileRange& range, std::size_t count) {
    ssize_t sent = sendfile_without_sigpipe(socket, range, count);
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
