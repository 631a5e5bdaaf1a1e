#pragma once
// The service from its entry to its exit:
//   run_service(argc, argv)   command line, settings file and cell, watchdog
//                             thread, web server, serving; gives 0 after a
//                             normal shutdown (every failure ends the process
//                             itself with a message on standard error).
//   start_watchdog_thread     the detached watchdog thread with its 2 MiB
//                             stack, or the system's reason it did not start.
#include <expected>
#include <string>

int run_service(int argc, char** argv);

std::expected<void, std::string> start_watchdog_thread(std::string hotspot_ssid,
                                                       std::string hotspot_psk);
