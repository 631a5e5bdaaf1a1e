// Runs the watchdog thread's body on the real clock until it is stopped:
//   watchdog_runner HOTSPOT_SSID HOTSPOT_PSK
#include <cstdio>
#include <string>

#include "nm/connection_config.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: watchdog_runner HOTSPOT_SSID HOTSPOT_PSK\n");
        return 2;
    }
    nm::hotspot_watchdog(argv[1], argv[2]);
}
