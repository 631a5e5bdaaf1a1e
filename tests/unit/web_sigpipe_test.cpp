// SIGPIPE held back on every thread and watched for: the kernel's, raised for
// a write whose reader has left, never arrives, from whichever thread wrote;
// each one sent to the process arrives once, also while threads hold the
// kernel's pending; one sent before the watch began is dropped.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "web/runtime.hpp"
#include "web/sigpipe.hpp"

namespace {

using namespace std::chrono_literals;

// The errno of one write to a pipe, or to a socket, whose reader is gone.
int write_to_departed(bool socket) {
    int fds[2];
    if (socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds)) return -1;
    ::close(fds[0]);
    const ssize_t written = socket ? ::send(fds[1], "x", 1, 0) : ::write(fds[1], "x", 1);
    const int err = written < 0 ? errno : 0;
    ::close(fds[1]);
    return err;
}

bool sigpipe_pending_here() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Arrivals counted as the watcher reports them.
class Arrivals {
public:
    std::function<void()> counter() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // The count once it passes `seen`, or `seen` when it has not within `wait`.
    int after(int seen, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return count_ > seen; });
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(Sigpipe, OnlyOnesSentToTheProcessArriveEachOnce) {
    web::hold_back_sigpipe();
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::kill(::getpid(), SIGPIPE), 0);  // before the watch: no shutdown signal yet
    Arrivals arrivals;
    ASSERT_TRUE(web::watch_sent_sigpipe(arrivals.counter()));
    EXPECT_EQ(arrivals.after(0, 200ms), 0);

    // The main thread, a thread of its own and one of the runtime's kind, to
    // a pipe and to a socket: each write fails, and its SIGPIPE stays with
    // the thread that wrote.
    const struct {
        const char* thread;
        std::function<void(std::function<void()>)> run;
    } writers[] = {
        {"main", [](std::function<void()> body) { body(); }},
        {"own", [](std::function<void()> body) { std::thread(std::move(body)).join(); }},
        {"runtime",
         [](std::function<void()> body) {
             std::promise<void> done;
             ASSERT_TRUE(web::spawn_thread([&] {
                 body();
                 done.set_value();
             }));
             done.get_future().wait();
         }},
    };
    for (const auto& writer : writers) {
        for (bool socket : {false, true}) {
            SCOPED_TRACE(std::string(writer.thread) + (socket ? " socket" : " pipe"));
            int err = 0;
            bool pending = false;
            writer.run([&] {
                err = write_to_departed(socket);
                pending = sigpipe_pending_here();
            });
            EXPECT_EQ(err, EPIPE);
            EXPECT_TRUE(pending);
        }
    }
    EXPECT_EQ(arrivals.after(0, 200ms), 0);

    // The main thread still holds the kernel's: each sent one arrives all the same.
    for (int sent = 1; sent <= 3; ++sent) {
        ASSERT_EQ(::kill(::getpid(), SIGPIPE), 0);
        EXPECT_EQ(arrivals.after(sent - 1, 10s), sent);
    }
    EXPECT_EQ(arrivals.after(3, 200ms), 3);
}

}  // namespace
