/*
 * Forks one child that exits at once and caches whether it ended normally with status 0.
 */
#include "fork_probe.hpp"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

bool fork_is_usable() {
    static const bool usable = [] {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) ::_exit(0);
        int status = 0;
        // Retry waitpid when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return usable;
}

}  // namespace harness
