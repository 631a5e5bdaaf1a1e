#include "token_file.hpp"

#include "file_descriptor.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Two requests writing at once would otherwise interleave their bytes or
// truncate each other's half-written token.
std::mutex token_file_mutex;

std::string system_error_text(int error) { return std::system_category().message(error); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::string TokenFileError::message() const {
    switch (step) {
        case Step::create: return "unable to create file for token: " + text;
        case Step::write: return "Error writing token: " + text;
    }
    return text;
}

std::expected<void, TokenFileError> write_token_file(const std::filesystem::path& path,
                                                     std::string_view token) {
    const std::string& native = path.native();
    // The C interface would silently cut the name at the first NUL and write
    // to another file than the one configured.
    if (native.find('\0') != std::string::npos) {
        return std::unexpected(TokenFileError{TokenFileError::Step::create,
                                              "file name contained an unexpected NUL byte"});
    }

    std::lock_guard lock(token_file_mutex);
    // The service runs as root and the file's folder (by default /tmp) may be
    // writable by anyone: a symbolic link planted in the file's place would
    // have the token truncate and overwrite whatever it points at. A link as
    // the last component fails the open; folders above it are followed.
    // Nor may the open or the write ever wait: the request holds the lock and
    // its worker thread, so a FIFO planted there that nobody reads would stall
    // every later request with a token, and then the whole service. Opened
    // non-blocking, a FIFO without a reader fails the open, and one whose
    // reader does not take the bytes fails the write, also after part of the
    // token went in; regular files and devices such as /dev/null ignore the flag.
    int fd;
    do {
        fd = ::open(native.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(TokenFileError{TokenFileError::Step::create, system_error_text(errno)});
    }
    FileDescriptor file(fd);
    if (auto written = write_all(file.get(), token); !written) {
        return std::unexpected(TokenFileError{TokenFileError::Step::write, std::move(written.error())});
    }
    return {};
}
