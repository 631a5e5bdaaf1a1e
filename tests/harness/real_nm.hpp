#pragma once
// The real NetworkManager daemon for one test, kept off the machine's state:
// a network namespace of the test's own (only loopback in it), a private
// system bus, and NetworkManager --no-daemon with a keyfile configuration in
// a temp folder, with tmpfs over /run/NetworkManager and /var/lib/NetworkManager
// in a mount namespace of its own. DBUS_SYSTEM_BUS_ADDRESS points at that bus
// while the object lives. Everything is stopped by pid and the namespace is
// deleted when it is dropped.
//
//   RealNetworkManager nm;  if (!nm.ok()) { skip_or_fail(nm.error()) }
//   QUILLON_REQUIRE_NETNS=1 turns "cannot make a namespace" into a failure.
#include <memory>
#include <string>

#include "process.hpp"
#include "system_bus.hpp"

namespace harness {

class RealNetworkManager {
public:
    RealNetworkManager();  // check ok() / unavailable() / error()
    ~RealNetworkManager();
    RealNetworkManager(const RealNetworkManager&) = delete;
    RealNetworkManager& operator=(const RealNetworkManager&) = delete;

    bool ok() const { return error_.empty(); }
    // True when the failure was that no namespace can be made here (not root, no netns support).
    bool unavailable() const { return unavailable_; }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    BusClient& client() { return *client_; }

private:
    TempDir dir_;
    TempDir bus_dir_;
    std::string namespace_;
    bool namespace_made_ = false;
    ChildProcess daemons_;
    std::string address_;
    std::unique_ptr<BusClient> client_;
    std::string error_;
    bool unavailable_ = false;
    bool env_set_ = false;
    bool had_previous_ = false;
    std::string previous_address_;
};

// Whether CI asked for the namespace tests to fail rather than skip.
bool netns_required();

}  // namespace harness

// In a test body: skips (or, with QUILLON_REQUIRE_NETNS=1, fails) when no
// namespace can be made, and fails on any other start-up error.
#define HARNESS_REQUIRE_REAL_NM(nm)                                                     \
    do {                                                                                \
        if (!(nm).ok()) {                                                               \
            if ((nm).unavailable() && !::harness::netns_required())                     \
                GTEST_SKIP() << "no network namespace here: " << (nm).error();          \
            FAIL() << "real NetworkManager did not start: " << (nm).error();            \
        }                                                                               \
    } while (0)
