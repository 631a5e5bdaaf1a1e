// quillon: puts the device on a WiFi network through NetworkManager.
#include <cstdio>
#include <cstdlib>

#include "startup.hpp"

int main(int argc, char** argv) {
    const int status = run_service(argc, argv);
    // The watchdog thread never stops and may be inside a NetworkManager call:
    // ending without running static destructors keeps it from touching
    // objects that exit() would already have destroyed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
