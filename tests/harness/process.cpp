/*
 * Creates temporary folders and starts, watches and stops child programs for tests. TempDir makes
 * its folder on construction and removes it recursively when destroyed, leaving path() empty when
 * creation failed. ChildProcess spawns with posix_spawnp, reads stdin from /dev/null, sends both
 * output streams into one file, and records the exit status once running() or stop() has reaped
 * the child; a failed start leaves pid -1 and an error text. wait_for_exit and stop poll through
 * wait_until.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

extern char** environ;

namespace harness {

std::string temp_base() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return base && *base ? base : "/tmp";
}

TempDir::TempDir() {
    std::string pattern = temp_base() + "/quillon-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::TempDir(const std::string& path) {
    std::error_code ignored;
    // Errors are swallowed; if the folder cannot be made again, path_ stays empty.
    std::filesystem::remove_all(path, ignored);
    if (std::filesystem::create_directories(path, ignored)) path_ = path;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

int exit_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // A child killed by a signal gives 128 plus its number, as shells report it: SIGKILL (9) gives
    // 137; any other state gives -1.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Entries without = are dropped; a name repeated in environ keeps its last value.
        if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // extra overrides inherited entries of the same name; the map also sorts the result by name.
    for (const auto& [name, value] : extra) values[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : values) result.push_back(name + "=" + value);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const Options& options) : own_group_(options.own_process_group) {
    if (options.argv.empty()) {
        error_ = "no program given";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = options.output_file.empty() ? "/dev/null" : options.output_file;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_CREAT and O_APPEND let several children share one output file without overwriting each
    // other's text.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // fd 2 duplicates fd 1, so standard error lands in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An empty mask gives the child no blocked signals whatever this thread blocks, and SIGPIPE,
    // SIGTERM and SIGINT return to their default actions, so the SIGTERM from stop() ends the
    // child even if this process ignores it.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group_) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group id 0 makes the child lead a new group whose id is its own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> env = merged_environment(options.env);
    std::vector<char*> envp;
    // The pointers point into env and args, which must outlive posix_spawnp; both arrays end with
    // the null pointer it needs.
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0], so a bare name such as ip works; it returns an error
    // number instead of setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        error_ = "cannot start " + options.argv[0] + ": " + std::strerror(rc);
        return;
    }
    // pid_ is set only on success, so a failed start leaves running() false and stop() returning
    // nullopt.
    pid_ = pid;
}

ChildProcess::~ChildProcess() { stop(); }

// The source is left with pid -1 and no status, so its destructor stops nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child this object held is stopped before it takes over the other's.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        own_group_ = other.own_group_;
        status_ = std::exchange(other.status_, std::nullopt);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int wait_status = 0;
    // WNOHANG gives 0 while the child runs and its pid once it has ended, which also reaps it, so
    // the status must be kept here; -1 counts as not running.
    const pid_t done = waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_) {
        status_ = exit_status(wait_status);
        return false;
    }
    return done == 0;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    // A timeout leaves the child running and gives nullopt; the caller decides whether to stop it.
    wait_until([this] { return !running(); }, limit);
    return status_;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    // After a stop or a failed start this only returns what was recorded.
    if (pid_ <= 0) return status_;
    if (running()) {
        // A negative pid addresses the child's own process group, which holds
        // only what it started itself.
        const pid_t target = own_group_ ? -pid_ : pid_;
        kill(target, SIGTERM);
        if (!wait_until([this] { return !running(); }, grace)) {
            kill(target, SIGKILL);
            int wait_status = 0;
            // Blocks until the killed child is reaped, so no zombie remains.
            if (waitpid(pid_, &wait_status, 0) == pid_) status_ = exit_status(wait_status);
        }
    }
    // Cleared even when the child had ended by itself, so later calls return status_ at once.
    pid_ = -1;
    return status_;
}

}  // namespace harness
