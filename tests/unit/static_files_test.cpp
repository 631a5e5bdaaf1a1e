// The static file server on a real directory: index files, hidden and
// forbidden segments, "..", symbolic links, Content-Type by extension, files
// that are no regular files (a FIFO), and the check of the directory at creation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "process.hpp"
#include "web/log.hpp"
#include "web/mime.hpp"
#include "web/server.hpp"
#include "web/static_files.hpp"
#include "web_test_support.hpp"

namespace {

using namespace web;
namespace fs = std::filesystem;

// Copies a file body into a string so cases can compare it with plain text. The buffer is sized to
// the file's reported size, filled by one read, then cut to the byte count that read returned. A
// response whose body is not a FileBody yields a marker string, so the comparison fails and prints
// something readable.
std::string contents(Response& r) {
    auto* f = std::get_if<FileBody>(&r.body);
    if (!f) return "<not a file body>";
    std::string out(static_cast<std::size_t>(f->size()), '\0');
    beast::error_code ec;
    std::size_t n = f->file().read(out.data(), out.size(), ec);
    out.resize(n);
    return out;
}

// Lets a temporary such as contents(get(server, "/static")) be passed directly, without first
// naming the Response.
std::string contents(Response&& r) { return contents(r); }

// Parent directories are created first because std::ofstream only opens a file and never creates
// the folders leading to it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class StaticFiles : public ::testing::Test {
protected:
    // Builds root_ as dir/ui. outside.txt sits beside ui, not in it, so out.txt is a link that
    // leaves the root. etc/passwd lies inside the root, so the ".." cases that stop at the root
    // find the text "inside".
    void SetUp() override {
        root_ = fs::path(dir_.path()) / "ui";
        write(root_ / "index.html", "root index");
        write(root_ / "style.CSS", "body{}");
        write(root_ / "app.js", "js");
        write(root_ / "data.unknownext", "?");
        write(root_ / "README", "no extension");
        write(root_ / ".hidden", "secret");
        write(root_ / "sub" / ".hidden", "secret");
        write(root_ / "sub" / "index.html", "sub index");
        write(root_ / "sub" / "page.txt", "page");
        write(root_ / "etc" / "passwd", "inside");
        fs::create_directories(root_ / "empty");
        // A request for /index.html.d looks for an index there and finds only a directory with
        // that name, so the expected answer is 404, not a directory.
        fs::create_directories(root_ / "index.html.d" / "index.html");  // a directory named like the index
        write(fs::path(dir_.path()) / "outside.txt", "outside");
        fs::create_symlink(root_ / "sub" / "page.txt", root_ / "link.txt");
        fs::create_symlink(root_ / "sub", root_ / "dirlink");
        // This link leads out of the root, and the cases expect it to be followed all the same.
        fs::create_symlink(fs::path(dir_.path()) / "outside.txt", root_ / "out.txt");
        // No writer ever opens it: opening it for reading must not wait.
        ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
        // A directory whose index.html is a FIFO: the index lookup has to reject a file that is
        // not a regular file, so /fifodir gives 404.
        fs::create_directories(root_ / "fifodir");
        ASSERT_EQ(::mkfifo((root_ / "fifodir" / "index.html").c_str(), 0600), 0);

        log::install(LogLevel::normal, false);
    }

    std::string log_text() { return log_.text(); }

    // Builds a bare request with only a method, a target, a body and the fixture's config, then
    // sends it through the server's routing. The request points at a local FakeBody, and that body
    // is only valid until get returns.
    Response get(const Server& server, std::string target, http::verb method = http::verb::get) {
        Request req;
        req.head.method(method);
        req.head.target(target);
        web_test::FakeBody body;
        req.body = &body;
        req.config = &config_;
        return web_test::run(server.dispatch(req));
    }

    harness::TempDir dir_;
    fs::path root_;
    web_test::CapturedLog log_;
    ServerConfig config_;
};

TEST_F(StaticFiles, AnswersByPath) {
    Server server = Server::create(LayeredConfig::from_toml("", "none", {}));
    server.mount("/", {file_server(root_)});
    ASSERT_EQ(server.routes().size(), 1u);
    // A file_server mounted this way shows up as one route of rank 10, named after the directory
    // it serves.
    EXPECT_EQ(server.routes()[0].rank, 10);
    EXPECT_EQ(server.routes()[0].route.name, root_.string());

    const struct {
        const char* target;
        const char* body;          // null: 404
        const char* content_type;  // null: none
    } cases[] = {
        {"/", "root index", "text/html; charset=utf-8"},
        {"/index.html", "root index", "text/html; charset=utf-8"},
        {"/sub", "sub index", "text/html; charset=utf-8"},
        {"/sub/", "sub index", "text/html; charset=utf-8"},
        {"//sub//page.txt", "page", "text/plain; charset=utf-8"},
        {"/sub/page.txt?x=1", "page", "text/plain; charset=utf-8"},
        {"/%73ub/page.txt", "page", "text/plain; charset=utf-8"},
        {"/style.CSS", "body{}", "text/css; charset=utf-8"},
        {"/app.js", "js", "text/javascript; charset=utf-8"},
        {"/data.unknownext", "?", nullptr},
        {"/README", "no extension", nullptr},
        {"/link.txt", "page", "text/plain; charset=utf-8"},
        {"/dirlink/page.txt", "page", "text/plain; charset=utf-8"},
        {"/dirlink", "sub index", "text/html; charset=utf-8"},
        {"/out.txt", "outside", "text/plain; charset=utf-8"},  // links are followed
        {"/../etc/passwd", "inside", nullptr},
        {"/sub/../../../etc/passwd", "inside", nullptr},
        {"/%2e%2e/etc/passwd", "inside", nullptr},
        {"/empty", nullptr, nullptr},
        {"/index.html.d", nullptr, nullptr},
        {"/.hidden", nullptr, nullptr},
        {"/sub/.hidden", nullptr, nullptr},
        {"/sub/./page.txt", nullptr, nullptr},
        {"/sub%2fpage.txt", nullptr, nullptr},
        {"/page.txt%00.html", nullptr, nullptr},
        {"/*page.txt", nullptr, nullptr},
        {"/sub/page.txt:", nullptr, nullptr},
        {"/missing.html", nullptr, nullptr},
        {"/pipe", nullptr, nullptr},
        {"/fifodir", nullptr, nullptr},
    };
    // Read the table this way. "/" and "/sub" serve index.html. Repeated slashes collapse and the
    // query is dropped, so "//sub//page.txt" and "/sub/page.txt?x=1" both serve sub/page.txt.
    // "%73" decodes as an ordinary character. Each "..", written plainly or as %2e%2e, stops at
    // the root, so "/sub/../../../etc/passwd" serves root/etc/passwd. Hidden names, ".", an
    // encoded slash, an encoded NUL, '*' and a trailing ':' all give 404.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Response r = get(server, c.target);
        // These three headers are expected on every answer, including each 404.
        EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(r.headers["X-Frame-Options"], "SAMEORIGIN");
        EXPECT_EQ(r.headers["Permissions-Policy"], "interest-cohort=()");
        if (!c.body) {
            EXPECT_EQ(r.status, http::status::not_found);
            continue;
        }
        EXPECT_EQ(r.status, http::status::ok);
        EXPECT_EQ(contents(r), c.body);
        // "/style.CSS" must come back as text/css, so the extension is matched without regard to
        // case. An unknown extension or no extension means the response has no Content-Type header
        // at all.
        if (c.content_type)
            EXPECT_EQ(r.headers[http::field::content_type], c.content_type);
        else
            EXPECT_EQ(r.headers.find(http::field::content_type), r.headers.end());
    }

    // HEAD returns the same file body as GET. POST to the same file gives 404, not 405.
    Response head = get(server, "/sub/page.txt", http::verb::head);
    EXPECT_EQ(head.status, http::status::ok);
    EXPECT_EQ(contents(head), "page");
    EXPECT_EQ(get(server, "/sub/page.txt", http::verb::post).status, http::status::not_found);
}

// Under "/static" the prefix is removed before the file lookup, "/static" alone serves the root
// index, and a path without the prefix matches nothing.
TEST_F(StaticFiles, MountedBelowABase) {
    Server server = Server::create(LayeredConfig::from_toml("", "none", {}));
    server.mount("/static", {file_server(root_)});
    Response r = get(server, "/static/sub/page.txt");
    EXPECT_EQ(contents(r), "page");
    EXPECT_EQ(contents(get(server, "/static")), "root index");
    EXPECT_EQ(get(server, "/sub/page.txt").status, http::status::not_found);
}

TEST_F(StaticFiles, ServeFileAnswersOr500WithAWarning) {
    Outcome ok = web_test::run(serve_file(root_ / "index.html"));
    ASSERT_TRUE(std::holds_alternative<Response>(ok));
    EXPECT_EQ(contents(std::get<Response>(ok)), "root index");
    EXPECT_EQ(std::get<Response>(ok).headers[http::field::content_type], "text/html; charset=utf-8");

    // Each of the three (a missing file, a directory, a FIFO) must give a 500 Failure, not a
    // Response.
    for (const char* name : {"nothing.html", "empty", "pipe"}) {
        Outcome failed = web_test::run(serve_file(root_ / name));
        ASSERT_TRUE(std::holds_alternative<Failure>(failed)) << name;
        EXPECT_EQ(std::get<Failure>(failed).status, http::status::internal_server_error);
    }
    // Each failure logs its error kind with the OS error number and text. According to the
    // expected lines, a FIFO reports "Invalid argument". The last check makes sure the served path
    // never appears in the log.
    std::string text = log_text();
    EXPECT_NE(text.find("   >> I/O Error: not found (os error 2: No such file or directory)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("   >> I/O Error: is a directory (os error 21: Is a directory)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("   >> I/O Error: other (os error 22: Invalid argument)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(root_.string()), std::string::npos) << "the path is not logged";
}

TEST_F(StaticFiles, RefusesAMissingDirectoryAtCreation) {
    // The "fast" style forks and runs the statement directly in the child, so file_server runs
    // there and the test process survives the exit.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Cut at its NUL the last name would be the directory itself.
    const fs::path holding_nul = root_.string() + std::string("\0x", 2);
    // Four invalid inputs: a missing name, a regular file, an empty path, and a path with a NUL in
    // it. Each must end the process with code 1, and stderr must hold exactly the anchored
    // message.
    for (fs::path bad : {root_ / "nowhere", root_ / "index.html", fs::path(), holding_nul}) {
        SCOPED_TRACE(bad.string());
        EXPECT_EXIT(file_server(bad), ::testing::ExitedWithCode(1), "^invalid directory: refusing to continue\n$");
    }
}

TEST_F(StaticFiles, RefusalIsLogged) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child sends the log to this file before calling file_server. The parent reads the file
    // after the child exits, so the refusal is checked as it was actually written.
    std::string log_path = dir_.path() + "/refusal.log";
    const std::pair<fs::path, std::string> cases[] = {
        {root_ / "nowhere", (root_ / "nowhere").string()},
        {root_.string() + std::string("\0x", 2), root_.string() + "\\u{0}x"},  // no raw NUL in the log
    };
    for (const auto& [dir, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EXIT(
            {
                log::set_output(std::fopen(log_path.c_str(), "w"));
                file_server(dir);
            },
            ::testing::ExitedWithCode(1), "invalid directory");
        std::ifstream in(log_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "Error: Static file server path '" + shown +
                            "' is not a directory.\n   >> Aborting early to prevent inevitable handler failure.\n");
    }
}

TEST(Mime, ByExtensionIgnoringCase) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"a.html", "text/html; charset=utf-8"},
        {"a.HTML", "text/html; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"favicon.ico", "image/x-icon"},
        {"a.wasm", "application/wasm"},
        {"a.woff2", "font/woff2"},
        {"a.tar.gz", "application/gzip"},
        {"a.", std::nullopt},
        {"a", std::nullopt},
        {"a.xyz", std::nullopt},
    };
    // Only the last extension counts, so "a.tar.gz" is gzip. A trailing dot, no dot, or an unknown
    // extension gives nullopt. The charset suffix appears only on text types.
    for (auto [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
