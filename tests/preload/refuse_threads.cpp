// Loaded with LD_PRELOAD into the service under test: the system then
// refuses every new thread, as it does for a process at its thread limit.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) noexcept {
    return EAGAIN;
}
