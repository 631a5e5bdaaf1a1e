#pragma once
// Serving files from a directory, and opening one file as a response.
//
//   server.mount("/", {file_server("/usr/share/webui/")});   // GET "/<path..>", rank 10
//   co_return co_await serve_file(dir / "index.html");       // 200 or 500 with a warning
//
// file_server() tests the directory once: when it is missing or not a
// directory (a name holding a NUL is none) it logs the error and ends the
// process ("invalid directory: refusing to continue" on standard error).
// Requests naming a directory get its "index.html"; hidden and forbidden
// segments and files that cannot be opened forward (so the answer is 404).
// File access runs on the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "web/http.hpp"

namespace web {

inline constexpr int file_server_rank = 10;

Route file_server(std::filesystem::path dir);

// The relative path for request segments: ".." removes the last segment
// taken (never above the root); a segment that begins with "." or "*", ends
// with ":", "<" or ">", or holds "/" or a NUL gives none.
std::optional<std::filesystem::path> relative_path(const std::vector<std::string>& segments);

// Opens a regular file on the blocking pool: 200 with the file streamed as
// the body and its Content-Type. A blocking pool that cannot run the open
// gives an I/O error ("background task failed", errc::io_error).
asio::awaitable<std::expected<Response, std::error_code>> open_file(std::filesystem::path file);

// open_file() as a handler outcome: on failure the indented warning
// "I/O Error: " with the error's detailed form (not the path), and 500.
asio::awaitable<Outcome> serve_file(std::filesystem::path file);

}  // namespace web
