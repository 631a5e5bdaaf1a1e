#pragma once
// Sending a stretch of an open file to a non-blocking socket without a buffer
// of the connection's own: the kernel copies from the page cache
// (sendfile(2)); a file whose file system cannot do that is sent by reading
// and writing through a buffer on the stack. Each call moves a bounded step,
// so that the caller can let other work run between steps.
//
//   FileRange range{file_fd, 0, size};
//   auto ec = send_file_some(socket_fd, range);
//   // would_block: wait until the socket is writable and call again
//   // no error and range.offset < range.end: call again
#include <cstdint>

#include "web/asio.hpp"

namespace web {

struct FileRange {
    int file = -1;             // open for reading; not owned
    std::uint64_t offset = 0;  // the next byte to send
    std::uint64_t end = 0;     // one past the last byte to send
    bool kernel_copy = true;   // false once sendfile(2) refused this file
};

// Sends from `range` until a step of at most 256 KiB is sent or the range
// is (no error; `range.offset` says whether any is left), the socket would
// block (asio::error::would_block; `range` says where to go on), the file
// ends before `end` because it shrank (http::error::short_read), or the
// system refuses (its error). A peer that has left is EPIPE or ECONNRESET;
// the kernel may raise SIGPIPE on the calling thread for it, which must hold
// SIGPIPE back as every thread of the server does (web/sigpipe.hpp).
boost::system::error_code send_file_some(int socket, FileRange& range);

}  // namespace web
