#include "web/sigpipe.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "web/runtime.hpp"

namespace web {
namespace {

sigset_t only_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

void set_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

// Never runs while SIGPIPE is blocked everywhere. It is there because an
// ignored signal may be dropped when it is sent, before the watcher could
// take it.
void caught(int) {}

// The watcher's thread takes its own pending signals along with the
// process's, so it must raise none: it writes nothing, and with every signal
// blocked no handler that could write runs on it.
void watch(const std::function<void()>& arrived) {
    const sigset_t pipe = only_sigpipe();
    for (;;) {
        if (::sigwaitinfo(&pipe, nullptr) == SIGPIPE) arrived();
    }
}

}  // namespace

void hold_back_sigpipe() {
    const sigset_t pipe = only_sigpipe();
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

std::expected<void, std::error_code> watch_sent_sigpipe(std::function<void()> arrived) {
    hold_back_sigpipe();
    // Ignoring drops what is pending: one sent while SIGPIPE was no shutdown
    // signal, and those the kernel left on the threads that wrote.
    set_action(SIG_IGN);
    set_action(caught);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    auto started = spawn_thread([arrived = std::move(arrived)] { watch(arrived); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) set_action(SIG_IGN);
    return started;
}

}  // namespace web
