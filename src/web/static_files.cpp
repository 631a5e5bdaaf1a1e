#include "web/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "web/log.hpp"
#include "web/mime.hpp"
#include "web/runtime.hpp"

namespace web {
namespace {

// The failure of the blocking pool itself, which has no system error.
class BackgroundCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "background"; }
    std::string message(int) const override { return "background task failed"; }
};
const BackgroundCategory background_category;

std::string_view error_kind(int err) {
    switch (err) {
        case ENOENT: return "not found";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "is a directory";
        case ENOTDIR: return "not a directory";
        case ELOOP: return "too many symbolic links";
        case ENAMETOOLONG: return "file name too long";
        case EMFILE:
        case ENFILE: return "too many open files";
        default: return "other";
    }
}

// The error's detailed form: its kind, and for a system error its number and
// message. The path is never part of it.
std::string detailed(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return std::string(error_kind(ec.value())) + " (os error " + std::to_string(ec.value()) + ": " +
               ec.message() + ")";
    return "other: " + ec.message();
}

// Opens `path` as a regular file for streaming; runs on a blocking thread.
// The open never waits: a FIFO without a writer would hold the thread for
// good, and with it every later file access. Only a regular file is kept.
std::error_code open_regular(const std::filesystem::path& path, FileBody& body) {
    // A terminal device opened here must not become the process's own.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {errno, std::system_category()};
    beast::file file;
    file.native_handle(fd);  // owned from here on
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {errno, std::system_category()};
    if (!S_ISREG(st.st_mode)) return {S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::system_category()};
    // Reads of the file block as usual; the file is read front to back.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {errno, std::system_category()};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    beast::error_code bec;
    body.reset(std::move(file), bec);
    if (bec) return {bec.value(), std::system_category()};
    return {};
}

Response file_response(std::filesystem::path const& path, FileBody body) {
    Response r;
    if (auto type = content_type_for(path)) r.headers.set(http::field::content_type, *type);
    r.body = std::move(body);
    return r;
}

[[noreturn]] void refuse(const std::filesystem::path& dir, std::string_view what, std::string_view stderr_message) {
    log::error("web::files", "Static file server path '" + log::printable(dir.string()) + "' " + std::string(what));
    log::warn("web::files_", "Aborting early to prevent inevitable handler failure.");
    log::fatal(stderr_message);
}

}  // namespace

std::optional<std::filesystem::path> relative_path(const std::vector<std::string>& segments) {
    std::vector<std::string_view> taken;
    for (const std::string& s : segments) {
        if (s == "..") {
            if (!taken.empty()) taken.pop_back();
            continue;
        }
        if (s.starts_with('.') || s.starts_with('*') || s.ends_with(':') || s.ends_with('<') || s.ends_with('>') ||
            s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
            return std::nullopt;
        taken.push_back(s);
    }
    std::filesystem::path out;
    for (std::string_view s : taken) out /= s;
    return out;
}

asio::awaitable<std::expected<Response, std::error_code>> open_file(std::filesystem::path file) {
    FileBody body;
    std::error_code ec;
    bool ran = co_await run_blocking([&] { ec = open_regular(file, body); });
    if (!ran) co_return std::unexpected(std::error_code(1, background_category));
    if (ec) co_return std::unexpected(ec);
    co_return file_response(file, std::move(body));
}

asio::awaitable<Outcome> serve_file(std::filesystem::path file) {
    auto opened = co_await open_file(std::move(file));
    if (!opened) {
        log::warn("web::files_", "I/O Error: " + detailed(opened.error()));
        co_return Failure{http::status::internal_server_error};
    }
    co_return std::move(*opened);
}

Route file_server(std::filesystem::path dir) {
    std::error_code ec;
    // The system reads a name only up to a NUL: one that holds a NUL would be
    // tested, and its files opened, under a shorter name than the one given.
    const bool holds_nul = dir.native().find('\0') != std::filesystem::path::string_type::npos;
    if (dir.empty() || holds_nul || !std::filesystem::is_directory(dir, ec))
        refuse(dir, "is not a directory.", "invalid directory: refusing to continue");
    if (!std::filesystem::exists(dir, ec)) refuse(dir, "is not a file.", "invalid file: refusing to continue");

    Route route;
    route.name = dir.string();
    route.method = http::verb::get;
    route.path = "/<path..>";
    route.rank = file_server_rank;
    route.handler = [dir](Request& req) -> asio::awaitable<Outcome> {
        auto relative = relative_path(req.rest);
        if (!relative) co_return Forward{};
        std::filesystem::path path = dir / *relative;
        FileBody body;
        std::error_code failed;
        bool ran = co_await run_blocking([&] {
            std::error_code ec;
            // A directory is answered with its index file; never listed, never redirected.
            if (std::filesystem::is_directory(path, ec)) path /= "index.html";
            failed = open_regular(path, body);
        });
        if (!ran || failed) co_return Forward{};
        co_return file_response(path, std::move(body));
    };
    return route;
}

}  // namespace web
