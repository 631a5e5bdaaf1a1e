// Before the header fields: the empty lines passed over ahead of a request
// line, and the path of a target in origin or absolute form.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "web/request_line.hpp"

namespace {

using web::empty_line_prefix;
using web::target_path;

TEST(RequestLine, EmptyLinesAheadOfARequest) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"GET / HTTP/1.1\r\n", 0},
        {"\r\nGET / HTTP/1.1\r\n", 2},
        {"\r\n\r\n\r\nGET /", 6},
        {"\r\n", 2},
        {"\r\n\r", 2},       // the lone CR may still become a line
        {"\r", 0},
        {"\n", 0},           // a bare LF is no empty line
        {"\r\n\nGET /", 2},
        {"\r\rGET /", 0},
        {" \r\nGET /", 0},   // a blank line is not empty
    };
    for (const auto& [bytes, n] : cases) EXPECT_EQ(empty_line_prefix(bytes), n) << testing::PrintToString(bytes);
}

TEST(RequestLine, PathOfATargetInOriginOrAbsoluteForm) {
    const std::pair<const char*, const char*> cases[] = {
        // origin form: the path, its query left out
        {"/", "/"},
        {"/api/v1/wifi", "/api/v1/wifi"},
        {"/api/v1/wifi?x=1", "/api/v1/wifi"},
        {"/?u=http://h/x", "/"},
        {"/a/http://h/x", "/a/http://h/x"},
        {"", ""},
        // absolute form: the path after the authority
        {"http://127.0.0.1:8000/api/v1/wifi", "/api/v1/wifi"},
        {"http://127.0.0.1:8000/api/v1/wifi?x=1", "/api/v1/wifi"},
        {"https://device.local/index.html", "/index.html"},
        {"HTTP://Host/api/v1/wifi/", "/api/v1/wifi/"},
        {"hTtPs://host//api", "//api"},
        {"http://[::1]:8000/api/v1/wifi/%41", "/api/v1/wifi/%41"},
        {"http://user@host/x", "/x"},
        {"http://host", "/"},
        {"http://host:8000", "/"},
        {"http://host?x=1", "/"},
        {"http://host/", "/"},
        // no host, or another scheme: taken as a path as it stands
        {"http:///api/v1/wifi", "http:///api/v1/wifi"},
        {"http://", "http://"},
        {"http:/api", "http:/api"},
        {"ftp://host/api", "ftp://host/api"},
        {"httpx://host/api", "httpx://host/api"},
        {"*", "*"},
        {"host:8000", "host:8000"},
    };
    for (auto [target, path] : cases) EXPECT_EQ(target_path(target), path) << target;
}

}  // namespace
