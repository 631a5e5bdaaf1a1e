// Sending a stretch of a file to a non-blocking socket, by the kernel and by
// the reading and writing fallback alike: the bytes arrive exactly, offsets
// past 4 GiB work (also on the 32-bit device), a full socket says where to go
// on, a step stays bounded however fast the peer reads, a file that shrank is
// an error rather than other bytes, and a peer that left is an error whose
// SIGPIPE stays held back as the server holds it, while a SIGPIPE sent by
// another process still arrives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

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

// A connected TCP pair on the loopback: [0] connects, [1] is accepted.
void tcp_pair(Fd& client, Fd& server) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    server.fd = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(server.fd, 0);
}

// SIGPIPE counted by a handler while the test runs, as when it is a shutdown
// signal; its action before is restored after.
std::atomic<int> sigpipes{0};

class CountSigpipe {
public:
    CountSigpipe() {
        struct sigaction act {};
        act.sa_handler = [](int) { sigpipes.fetch_add(1); };
        sigemptyset(&act.sa_mask);
        ::sigaction(SIGPIPE, &act, &old_);
        sigpipes = 0;
    }
    ~CountSigpipe() { ::sigaction(SIGPIPE, &old_, nullptr); }
    CountSigpipe(const CountSigpipe&) = delete;
    CountSigpipe& operator=(const CountSigpipe&) = delete;

private:
    struct sigaction old_ {};
};

// SIGPIPE held back on this thread while the test runs, as every thread of
// the server holds it; what the kernel left pending is dropped after, so
// that it does not arrive once the mask is restored.
class HeldBackSigpipe {
public:
    HeldBackSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~HeldBackSigpipe() {
        const timespec now{};
        while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    HeldBackSigpipe(const HeldBackSigpipe&) = delete;
    HeldBackSigpipe& operator=(const HeldBackSigpipe&) = delete;

private:
    sigset_t pipe_, previous_;
};

bool is_peer_gone(const boost::system::error_code& ec) {
    return ec == boost::system::error_code(EPIPE, boost::system::system_category()) ||
           ec == boost::system::error_code(ECONNRESET, boost::system::system_category());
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

    // Sends the whole range, reading the peer after every step; gives the
    // first error other than would_block (none when all was sent).
    boost::system::error_code send_all(FileRange& r, std::string& got) {
        for (;;) {
            auto ec = send_file_some(sender_.fd, r);
            drain(receiver_.fd, got);
            if (ec != asio::error::would_block && (ec || r.offset == r.end)) return ec;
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
    boost::system::error_code ec;
    while (!ec) ec = send_file_some(sender_.fd, r);
    EXPECT_EQ(ec, asio::error::would_block);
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

// SIGPIPE keeps its default action here: one delivered would end the test.
TEST_P(FileSend, APeerThatLeftIsAnError) {
    HeldBackSigpipe held;
    write_at(file_.fd, pattern(1000), 0);
    ::close(receiver_.fd);
    receiver_.fd = -1;
    FileRange r = range(0, 1000);
    auto ec = send_file_some(sender_.fd, r);
    EXPECT_TRUE(is_peer_gone(ec)) << ec.message();
}

TEST_P(FileSend, AStepIsBoundedAgainstAFastReader) {
    const std::string bytes = pattern(3 * 1024 * 1024);
    write_at(file_.fd, bytes, 0);
    // A peer reading all the while: the socket never fills, and each call
    // still comes back after a bounded step, a 100 KiB file in one.
    std::atomic<bool> sending{true};
    std::string got;
    std::thread reader([&] {
        char buf[64 * 1024];
        while (got.size() < bytes.size()) {
            ssize_t n = ::recv(receiver_.fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        sending = false;
    });
    ASSERT_EQ(::fcntl(sender_.fd, F_SETFL, ::fcntl(sender_.fd, F_GETFL) & ~O_NONBLOCK), 0);
    FileRange r = range(0, bytes.size());
    std::uint64_t largest = 0;
    boost::system::error_code ec;
    while (!ec && r.offset < r.end) {
        const std::uint64_t before = r.offset;
        ec = send_file_some(sender_.fd, r);
        largest = std::max(largest, r.offset - before);
    }
    reader.join();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(got == bytes);
    EXPECT_LE(largest, 256u * 1024);

    ASSERT_EQ(::fcntl(sender_.fd, F_SETFL, ::fcntl(sender_.fd, F_GETFL) | O_NONBLOCK), 0);
    FileRange small = range(0, 100 * 1024);
    EXPECT_FALSE(send_file_some(sender_.fd, small));
    EXPECT_EQ(small.offset, small.end);
}

// The kernel raises SIGPIPE when the peer leaves inside a call that has
// already moved bytes, and the call still returns their count. A blocking
// socket with a small buffer keeps the sender inside the call while the peer
// reads a little and leaves, by a close or a reset; over many peers some
// leave between the kernel's internal writes, where that happens. Every
// SIGPIPE stays held back: none reaches the handler.
TEST_P(FileSend, APeerLeavingMidSendDeliversNoSigpipe) {
    const std::string bytes = pattern(2 * 1024 * 1024);
    write_at(file_.fd, bytes, 0);
    CountSigpipe counting;
    HeldBackSigpipe held;
    for (int peer = 0; peer < 60; ++peer) {
        SCOPED_TRACE("peer " + std::to_string(peer));
        Fd sender(-1), receiver(-1);
        tcp_pair(receiver, sender);
        const int small = 4096;
        ASSERT_EQ(::setsockopt(sender.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        const std::size_t leave_after = static_cast<std::size_t>(peer) * 7919 % (512 * 1024) + 1;
        std::thread leaving([&, reset = peer % 2 == 1] {
            char buf[16 * 1024];
            std::size_t got = 0;
            while (got < leave_after) {
                ssize_t n = ::recv(receiver.fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (reset) {
                const linger abort{1, 0};
                ::setsockopt(receiver.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            ::close(receiver.fd);
            receiver.fd = -1;
        });
        FileRange r = range(0, bytes.size());
        boost::system::error_code ec;
        while (!ec && r.offset < r.end) ec = send_file_some(sender.fd, r);
        leaving.join();
        EXPECT_TRUE(is_peer_gone(ec)) << ec.message();
        EXPECT_GT(r.offset, 0u);
    }
    EXPECT_EQ(sigpipes.load(), 0);
}

// A SIGPIPE sent to the process while a thread sends (a shutdown request)
// may wait, held back by that thread, for the thread to take it: it is
// delivered all the same.
TEST_P(FileSend, ASigpipeFromAnotherProcessStillArrives) {
    write_at(file_.fd, pattern(1000), 0);
    CountSigpipe counting;
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe, &previous), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::kill(::getppid(), SIGPIPE);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    FileRange r = range(0, 1000);
    std::string got;
    EXPECT_FALSE(send_all(r, got));
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_EQ(sigpipes.load(), 0);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(sigpipes.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(KernelAndFallback, FileSend, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "kernel" : "fallback"; });

}  // namespace
