#include "web/runtime.hpp"

#include "web/serve.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

namespace web {
namespace {

constexpr std::size_t thread_stack_size = 2 * 1024 * 1024;
// A blocking thread that found no work for this long leaves; file access
// comes in bursts, and an idle thread costs its stack.
constexpr auto blocking_idle_time = std::chrono::seconds(10);
// Without a runtime (unit tests driving a plain io_context) blocking work
// still needs threads; this bound matches the runtime's default.
constexpr std::size_t default_max_blocking = 512;

// How many threads of one runtime are still running, so that shutdown can
// wait for them.
struct ThreadCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;

    void started() {
        std::lock_guard lock(mutex);
        ++running;
    }
    void ended() {
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    }
    bool wait_all(std::optional<std::chrono::milliseconds> limit) {
        std::unique_lock lock(mutex);
        auto none = [this] { return running == 0; };
        if (!limit) {
            changed.wait(lock, none);
            return true;
        }
        return changed.wait_for(lock, *limit, none);
    }
};

void* thread_entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    pthread_setname_np(pthread_self(), runtime_thread_name);
    (*body)();
    return nullptr;
}

}  // namespace

std::expected<void, std::error_code> spawn_thread(std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
    pthread_attr_setstacksize(&attr, thread_stack_size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new std::function<void()>(std::move(body));
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_entry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        return std::unexpected(std::error_code(rc, std::generic_category()));
    }
    return {};
}

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
public:
    BlockingPool(std::size_t max_threads, std::shared_ptr<ThreadCount> count)
        : max_threads_(max_threads), count_(std::move(count)) {}

    // False when the task cannot run: the pool is stopping, or no thread
    // could be started and none is there to take it.
    bool submit(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
        if (idle_ >= queue_.size()) {
            wake_.notify_one();
            return true;
        }
        if (threads_ < max_threads_) {
            ++threads_;
            count_->started();
            auto started = spawn_thread([self = shared_from_this()] { self->run(); });
            if (!started) {
                --threads_;
                count_->ended();
                if (threads_ == 0) {
                    // Nothing else can ever take this work: the runtime is
                    // broken, and the process ends as when a worker cannot start.
                    std::string message = "OS can't spawn worker thread: " + started.error().message() + "\n";
                    std::fwrite(message.data(), 1, message.size(), stderr);
                    std::fflush(stderr);
                    std::_Exit(serve_failure_status);
                }
            }
        }
        return true;
    }

    // Idle threads leave at once; busy ones finish the queue and leave.
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queue_.empty() && !stopping_) {
                ++idle_;
                bool timed_out = wake_.wait_for(lock, blocking_idle_time) == std::cv_status::timeout;
                --idle_;
                if (timed_out && queue_.empty()) break;
            }
            if (queue_.empty()) break;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // the caller's handler goes before the count drops
            lock.lock();
        }
        --threads_;
        lock.unlock();
        count_->ended();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    const std::size_t max_threads_;
    std::shared_ptr<ThreadCount> count_;
};

namespace {

std::mutex current_pool_mutex;
std::shared_ptr<BlockingPool> current_pool_ptr;

std::shared_ptr<BlockingPool> current_pool() {
    std::lock_guard lock(current_pool_mutex);
    if (!current_pool_ptr)
        current_pool_ptr = std::make_shared<BlockingPool>(default_max_blocking, std::make_shared<ThreadCount>());
    return current_pool_ptr;
}

void set_current_pool(std::shared_ptr<BlockingPool> pool) {
    std::lock_guard lock(current_pool_mutex);
    current_pool_ptr = std::move(pool);
}

void clear_current_pool(const std::shared_ptr<BlockingPool>& pool) {
    std::lock_guard lock(current_pool_mutex);
    if (current_pool_ptr == pool) current_pool_ptr.reset();
}

}  // namespace

asio::awaitable<bool> run_blocking(std::function<void()> work) {
    auto pool = current_pool();
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [&pool, &work](auto handler) {
            using HandlerT = decltype(handler);
            // The tracked executor keeps the caller's io_context from running
            // out of work while the task is away on the pool.
            struct Pending {
                HandlerT handler;
                decltype(asio::prefer(asio::get_associated_executor(std::declval<HandlerT&>()),
                                      asio::execution::outstanding_work.tracked)) keep;
                std::function<void()> work;
            };
            auto ex = asio::get_associated_executor(handler);
            auto pending = std::make_shared<Pending>(
                Pending{std::move(handler), asio::prefer(ex, asio::execution::outstanding_work.tracked),
                        std::move(work)});
            auto complete = [](std::shared_ptr<Pending> p, bool ran) {
                auto ex = asio::get_associated_executor(p->handler);
                asio::post(ex, [p = std::move(p), ran]() mutable { std::move(p->handler)(ran); });
            };
            bool queued = pool->submit([pending, complete] {
                pending->work();
                pending->work = nullptr;
                complete(pending, true);
            });
            if (!queued) complete(pending, false);
        },
        asio::use_awaitable);
}

struct Runtime::Threads {
    std::shared_ptr<ThreadCount> count = std::make_shared<ThreadCount>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    // Only a hint to the scheduler; large values are kept clear of the
    // special hint values.
    : io_(static_cast<int>(std::min<std::size_t>(workers, 4096))), threads_(std::make_shared<Threads>()) {
    pool_ = std::make_shared<BlockingPool>(max_blocking, threads_->count);
}

std::expected<std::unique_ptr<Runtime>, std::string>
Runtime::create(std::size_t workers, std::size_t max_blocking) {
    if (workers == 0) return std::unexpected(std::string("Worker threads cannot be set to 0"));
    if (max_blocking == 0) return std::unexpected(std::string("Max blocking threads cannot be set to 0"));
    std::unique_ptr<Runtime> runtime;
    try {
        runtime.reset(new Runtime(workers, max_blocking));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Failed to create the runtime: ") + e.what());
    }
    auto& io = runtime->io_;
    runtime->threads_->keep_running.emplace(io.get_executor());
    for (std::size_t i = 0; i < workers; ++i) {
        auto count = runtime->threads_->count;
        count->started();
        auto started = spawn_thread([&io, count] {
            for (;;) {
                try {
                    io.run();
                    break;
                } catch (const std::exception& e) {
                    // A handler that throws must not take a worker with it.
                    std::fprintf(stderr, "worker: uncaught exception: %s\n", e.what());
                }
            }
            count->ended();
        });
        if (!started) {
            count->ended();
            runtime->shutdown(std::nullopt);
            return std::unexpected("OS can't spawn worker thread: " + started.error().message());
        }
    }
    set_current_pool(runtime->pool_);
    return runtime;
}

bool Runtime::shutdown(std::optional<std::chrono::milliseconds> limit) {
    threads_->keep_running.reset();
    io_.stop();
    pool_->stop();
    clear_current_pool(pool_);
    return threads_->count->wait_all(limit);
}

Runtime::~Runtime() { shutdown(std::nullopt); }

}  // namespace web
