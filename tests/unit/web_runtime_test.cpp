// The runtime's checks and its blocking pool, with and without a built runtime.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "web/runtime.hpp"

namespace {

namespace asio = web::asio;
using namespace std::chrono_literals;

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Runtime, RefusesZeroCountsWorkersFirst) {
    const struct {
        std::size_t workers, max_blocking;
        const char* message;
    } cases[] = {
        {0, 4, "Worker threads cannot be set to 0"},
        {0, 0, "Worker threads cannot be set to 0"},
        {2, 0, "Max blocking threads cannot be set to 0"},
    };
    for (const auto& c : cases) {
        auto rt = web::Runtime::create(c.workers, c.max_blocking);
        ASSERT_FALSE(rt.has_value());
        EXPECT_EQ(rt.error(), c.message);
    }
}

// Blocking work runs on a named pool thread and the caller resumes on its
// own strand; several pieces beyond the pool's limit wait for a free thread.
TEST(Runtime, RunsBlockingWorkAndResumesOnTheCaller) {
    auto rt = web::Runtime::create(2, 1);
    ASSERT_TRUE(rt.has_value()) << rt.error();
    auto& io = (*rt)->io();
    constexpr int pieces = 3;
    std::atomic<int> done = 0, resumed_on_strand = 0;
    std::promise<void> all;
    std::string pool_name;
    for (int i = 0; i < pieces; ++i) {
        auto strand = asio::make_strand(io);
        asio::co_spawn(
            strand,
            [&, strand]() -> asio::awaitable<void> {
                bool ran = co_await web::run_blocking([&] {
                    std::this_thread::sleep_for(20ms);
                    pool_name = thread_name();
                });
                EXPECT_TRUE(ran);
                if (strand.running_in_this_thread()) ++resumed_on_strand;
                if (++done == pieces) all.set_value();
            },
            asio::detached);
    }
    all.get_future().wait();
    EXPECT_EQ(resumed_on_strand, pieces);
    EXPECT_EQ(pool_name, web::runtime_thread_name);
    EXPECT_TRUE((*rt)->shutdown(std::nullopt));
}

// Without a runtime (a plain io_context) blocking work still runs.
TEST(Runtime, RunsBlockingWorkWithoutARuntime) {
    asio::io_context io;
    std::thread::id caller, worker;
    bool ran = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            caller = std::this_thread::get_id();
            ran = co_await web::run_blocking([&] { worker = std::this_thread::get_id(); });
            EXPECT_EQ(std::this_thread::get_id(), caller);
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(ran);
    EXPECT_NE(worker, caller);
}

// A worker that is stuck outlives a limited shutdown; without a limit the
// shutdown waits for it.
TEST(Runtime, ShutdownWithAndWithoutLimit) {
    for (bool limited : {true, false}) {
        // Declared before the runtime: a worker left stuck by the limited
        // shutdown still writes them while the runtime is being destroyed.
        std::promise<void> blocking;
        std::atomic<bool> finished = false;
        auto rt = web::Runtime::create(2, 4);
        ASSERT_TRUE(rt.has_value());
        asio::post((*rt)->io(), [&] {
            blocking.set_value();
            std::this_thread::sleep_for(600ms);
            finished = true;
        });
        blocking.get_future().wait();
        if (limited) {
            EXPECT_FALSE((*rt)->shutdown(50ms));
            EXPECT_FALSE(finished);
        } else {
            EXPECT_TRUE((*rt)->shutdown(std::nullopt));
            EXPECT_TRUE(finished);
        }
    }
}

}  // namespace
