#pragma once
// GET "/": asks every WiFi device to rescan, then answers the web UI's
// index.html, streamed from disk; 500 (and a logged warning) when it cannot
// be opened.
#include <filesystem>
#include <string>

#include "web/http.hpp"

web::Route index_route();

// `dir` joined with "index.html", with exactly one "/" added when `dir` does
// not end in one.
std::filesystem::path index_page_path(const std::filesystem::path& dir);
