#pragma once
// The web server as the service serves it: the web layer's own configuration
// with the service's listening address and port above every other source, the
// four routes, and the file server for the web UI directory below them.
// Ends the process when the web UI directory is missing.
#include <cstdint>
#include <filesystem>
#include <string>

#include "web/server.hpp"

web::Server build_web_server(const std::string& listenaddress, std::uint16_t port,
                             const std::filesystem::path& webui_path);
