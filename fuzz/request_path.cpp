// A request through the service's route table: its target split into path
// segments, the routes tried in rank order as dispatch tries them, and for
// the file server the segments mapped to a path in the web UI directory.
// The input is "<method> <target>" on its first line and, when there is a
// second line, the Content-Type. No handler runs.
//
// Properties:
// - the route that answers is the one the table's rules give: GET (and HEAD,
//   answered as GET) of "/" is the index, of /api/v1/wifi the network list,
//   of any other path the file server; POST of /api/v1/wifi/scan is the scan,
//   of /api/v1/wifi/<one segment> the connect route or none (by media type);
//   anything else is none;
// - a mapped file path never leaves the web UI directory and holds no
//   hidden segment, and a request segment that begins with "." (other than
//   "..") maps to no path at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "web/log.hpp"
#include "web/router.hpp"
#include "web/server.hpp"
#include "web/static_files.hpp"
#include "web_setup.hpp"

namespace {

namespace fs = std::filesystem;
using web::http::verb;

// The web UI directory only has to exist for the file server to be built;
// nothing in it is ever opened.
// Never freed, so that the removal at exit can still name it.
const fs::path& webui_dir() {
    static const fs::path* const dir = [] {
        std::string name = (fs::temp_directory_path() / "quillon-fuzz-webui-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        return new fs::path(name);
    }();
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ec;
        fs::remove(*dir, ec);
    }) == 0;
    (void)removed_at_exit;
    return *dir;
}

const web::Server& service() {
    static const web::Server server = [] {
        web::log::set_output(std::fopen("/dev/null", "w"));
        return build_web_server("127.0.0.1", 8000, webui_dir());
    }();
    return server;
}

// The first route that matches, as dispatch tries them; null for none.
const web::MountedRoute* answering(const web::http::request_header<>& head, const std::vector<std::string>& segments,
                                   std::vector<std::string>& rest) {
    std::map<std::string, std::string> params;
    for (const web::MountedRoute& m : service().routes())
        if (web::Router::matches(m, head, segments, params, rest)) return &m;
    return nullptr;
}

bool is_wifi(const std::vector<std::string>& s, std::size_t size) {
    return s.size() == size && s[0] == "api" && s[1] == "v1" && s[2] == "wifi";
}

void check_route(verb method, const std::vector<std::string>& segments, std::string_view name, bool has_content_type) {
    const std::string files = webui_dir().string();
    if (method == verb::get) {
        const std::string_view expected = segments.empty()     ? "index"
                                          : is_wifi(segments, 3) ? "get_wifinets"
                                                                 : std::string_view(files);
        fuzz::check(name == expected, "GET reaches the index, the network list or the file server");
    } else if (method == verb::post && is_wifi(segments, 4) && segments[3] == "scan") {
        fuzz::check(name == "scan", "POST /api/v1/wifi/scan reaches the scan, whatever its media type");
    } else if (method == verb::post && is_wifi(segments, 4)) {
        fuzz::check(name.empty() || (name == "wifi_connect" && has_content_type),
                    "POST /api/v1/wifi/<id> reaches the connect route only with a media type");
    } else {
        fuzz::check(name.empty(), "no other request reaches a route");
    }
}

void check_mapping(const std::vector<std::string>& rest) {
    const auto relative = web::relative_path(rest);
    for (const std::string& segment : rest)
        if (segment.starts_with('.') && segment != "..")
            fuzz::check(!relative, "a hidden segment maps to no path");
    if (!relative) return;
    fuzz::check(relative->is_relative() && !relative->has_root_name(), "the mapped path is relative");
    for (const fs::path& part : *relative) {
        const std::string& p = part.native();
        fuzz::check(!p.empty() && !p.starts_with('.'), "the mapped path holds no hidden, dot or empty segment");
        fuzz::check(p.find('\0') == std::string::npos, "the mapped path holds no NUL");
    }
    const fs::path dir = webui_dir().lexically_normal();
    const fs::path full = (webui_dir() / *relative).lexically_normal();
    auto d = dir.begin(), f = full.begin();
    for (; d != dir.end() && !d->empty(); ++d, ++f)
        fuzz::check(f != full.end() && *f == *d, "the mapped path stays in the web UI directory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = fuzz::split(fuzz::as_text(data, size), '\n');
    const std::string_view request_line = lines[0];
    const auto space = request_line.find(' ');
    if (space == std::string_view::npos || space == 0) return 0;

    web::http::request_header<> head;
    // As the HTTP parser sets it: a method it has no verb for is kept as text.
    head.method_string(request_line.substr(0, space));
    head.target(request_line.substr(space + 1));
    const bool has_content_type = lines.size() > 1;
    if (has_content_type) head.set(web::http::field::content_type, lines[1]);

    const std::vector<std::string> segments = web::split_path(head.target());
    std::vector<std::string> rest;
    const web::MountedRoute* route = answering(head, segments, rest);
    verb method = head.method();
    if (!route && method == verb::head) {
        // Dispatch answers HEAD as GET when no route takes it.
        head.method(verb::get);
        route = answering(head, segments, rest);
        method = verb::get;
    }
    const std::string_view name = route ? std::string_view(route->route.name) : std::string_view();
    check_route(method, segments, name, has_content_type);
    if (route && route->route.name == webui_dir().string()) check_mapping(rest);
    return 0;
}
