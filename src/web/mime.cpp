/*
 * Maps a file's extension to a Content-Type through a fixed table scanned in order, comparing
 * without ASCII case; the text types carry a UTF-8 charset. The returned views refer to static
 * literals.
 */
#include "web/mime.hpp"

#include <string>
#include <utility>

#include "util/ascii.hpp"

namespace web {

std::optional<std::string_view> content_type_for_extension(std::string_view extension) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"xml", "text/xml; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"wasm", "application/wasm"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
    };
    for (auto [ext, type] : table)
        if (util::iequals_ascii(ext, extension)) return type;
    return std::nullopt;
}

std::optional<std::string_view> content_type_for(const std::filesystem::path& file) {
    // extension() keeps the leading dot, so "app.JS" yields ".JS" and "JS" is looked up. A name
    // such as ".profile" has no extension and gives none.
    std::string ext = file.extension().string();
    if (ext.size() < 2) return std::nullopt;  // none, or a name ending in "."
    return content_type_for_extension(std::string_view(ext).substr(1));
}

}  // namespace web
