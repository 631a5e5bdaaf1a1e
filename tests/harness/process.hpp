#pragma once
// Child processes and temporary folders that a test owns.
//   TempDir        a fresh folder under $TMPDIR (or /tmp), removed with its contents when dropped
//   temp_base      $TMPDIR, or /tmp
//   ChildProcess   a started program, stopped by its pid when dropped (SIGTERM, then SIGKILL)
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

class TempDir {
public:
    TempDir();
    // This very folder, made anew (anything left there before is removed first).
    explicit TempDir(const std::string& path);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string temp_base();

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        // Added to (or replacing in) this process's environment.
        std::vector<std::pair<std::string, std::string>> env;
        // Standard output and standard error go here when set, else to /dev/null.
        std::string output_file;
        // The child's own process group, so that stop() reaches its children too.
        bool own_process_group = false;
    };

    ChildProcess() = default;
    explicit ChildProcess(const Options& options);  // check running() / error()
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    bool running();
    // Waits until the child has ended by itself; its exit status (or 128 + signal).
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL after `grace`; gives the exit status. Idempotent.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<int> status_;
    std::string error_;
};

// Polls `done` every 20 ms until it holds or `limit` passes; whether it held.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit);

}  // namespace harness

#include <thread>

namespace harness {
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
}  // namespace harness
