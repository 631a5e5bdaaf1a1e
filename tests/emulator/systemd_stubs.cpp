// The armhf tests run under qemu-user, whose 7.2 release crashes dynamically
// linked guests as soon as they start a thread or fork. So the emulated test
// programs are linked statically, and Debian ships no static libsystemd.
// libdbus only calls these two when a server takes sockets from systemd,
// which a bus client never does; they report that no socket was passed.
#include <cerrno>

extern "C" int sd_listen_fds(int /*unset_environment*/) { return 0; }
extern "C" int sd_is_socket(int /*fd*/, int /*family*/, int /*type*/, int /*listening*/) {
    return -ENOSYS;
}
