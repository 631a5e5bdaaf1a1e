#pragma once
// Content-Type by file extension.
//
//   content_type_for(".../app.JS")   // "text/javascript; charset=utf-8"
#include <filesystem>
#include <optional>
#include <string_view>

namespace web {

// The extension compared ignoring ASCII case; none for an unknown extension
// or a file without one.
std::optional<std::string_view> content_type_for_extension(std::string_view extension);
std::optional<std::string_view> content_type_for(const std::filesystem::path& file);

}  // namespace web
