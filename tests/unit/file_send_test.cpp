// Sending a stretch of a file to a non-blocking socket, by the kernel and by
// the reading and writing fallback alike: the bytes arrive exactly, offsets
// past 4 GiB work (also on the 32-bit device), a full socket says where to go
// on, a file that shrank is an error rather than other bytes, and a peer that
// left is an error without a SIGPIPE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "process.hpp"
#include "web/file_send.hpp"

namespace {

using namespace web;

// One owned descriptor.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

void write_at(int fd, const std::string& bytes, std::uint64_t offset) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

// Everything the peer can read now, without waiting.
void drain(int fd, std::string& into) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        into.append(buf, static_cast<std::size_t>(n));
    }
}

class FileSend : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        sender_.fd = pair[0];
        receiver_.fd = pair[1];
        ASSERT_EQ(::fcntl(sender_.fd, F_SETFL, ::fcntl(sender_.fd, F_GETFL) | O_NONBLOCK), 0);
        file_.fd = ::open((dir_.path() + "/file").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file_.fd, 0);
    }

    FileRange range(std::uint64_t offset, std::uint64_t end) const { return {file_.fd, offset, end, GetParam()}; }

    // Sends the whole range, reading the peer whenever the socket is full;
    // gives the first error other than would_block (none when all was sent).
    boost::system::error_code send_all(FileRange& r, std::string& got) {
        for (;;) {
            auto ec = send_file_some(sender_.fd, r);
            drain(receiver_.fd, got);
            if (ec != asio::error::would_block) return ec;
        }
    }

    harness::TempDir dir_;
    Fd sender_{-1}, receiver_{-1}, file_{-1};
};

TEST_P(FileSend, SendsExactlyTheRange) {
    const std::string bytes = pattern(3 * 1024 * 1024 + 17);
    write_at(file_.fd, bytes, 0);
    const struct {
        std::uint64_t offset, end;
    } cases[] = {
        {0, 0}, {0, 1}, {5, 6}, {0, 100 * 1024}, {4095, 4097}, {1000, bytes.size()}, {0, bytes.size()},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + ".." + std::to_string(c.end));
        FileRange r = range(c.offset, c.end);
        std::string got;
        EXPECT_FALSE(send_all(r, got));
        EXPECT_EQ(r.offset, c.end);
        EXPECT_TRUE(got == bytes.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.end - c.offset)));
    }
}

TEST_P(FileSend, AFullSocketSaysWhereToGoOn) {
    const std::string bytes = pattern(4 * 1024 * 1024);
    write_at(file_.fd, bytes, 0);
    FileRange r = range(0, bytes.size());
    // Nobody reads: the socket fills and the range stops partway.
    EXPECT_EQ(send_file_some(sender_.fd, r), asio::error::would_block);
    EXPECT_GT(r.offset, 0u);
    EXPECT_LT(r.offset, bytes.size());
    std::string got;
    EXPECT_FALSE(send_all(r, got));
    EXPECT_TRUE(got == bytes);
}

TEST_P(FileSend, OffsetsPastFourGibibytes) {
    const std::uint64_t far = (std::uint64_t{4} << 30) + 4093;
    const std::string tail = pattern(10000);
    // A sparse file: only its last bytes take room.
    if (::ftruncate(file_.fd, static_cast<off_t>(far)) != 0) GTEST_SKIP() << "no large files here: " << errno;
    write_at(file_.fd, tail, far);
    FileRange r = range(far + 3, far + tail.size());
    std::string got;
    EXPECT_FALSE(send_all(r, got));
    EXPECT_EQ(got, tail.substr(3));
}

TEST_P(FileSend, AFileShorterThanTheRangeIsAnError) {
    const std::string bytes = pattern(300 * 1024);
    write_at(file_.fd, bytes, 0);
    // As when the file shrank after its size was taken: what is there goes
    // out, and then the send fails instead of ending short as if complete.
    FileRange r = range(0, bytes.size() + 1);
    std::string got;
    EXPECT_EQ(send_all(r, got), http::error::short_read);
    EXPECT_TRUE(got == bytes);

    ASSERT_EQ(::ftruncate(file_.fd, 0), 0);
    r = range(0, 10);
    got.clear();
    EXPECT_EQ(send_all(r, got), http::error::short_read);
    EXPECT_EQ(got, "");
}

// SIGPIPE keeps its default action here: a signal would end the test.
TEST_P(FileSend, APeerThatLeftIsAnError) {
    write_at(file_.fd, pattern(1000), 0);
    ::close(receiver_.fd);
    receiver_.fd = -1;
    FileRange r = range(0, 1000);
    auto ec = send_file_some(sender_.fd, r);
    EXPECT_TRUE(ec == boost::system::error_code(EPIPE, boost::system::system_category()) ||
                ec == boost::system::error_code(ECONNRESET, boost::system::system_category()))
        << ec.message();
}

INSTANTIATE_TEST_SUITE_P(KernelAndFallback, FileSend, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "kernel" : "fallback"; });

}  // namespace
