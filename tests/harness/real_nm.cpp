/*
 * Runs a real NetworkManager with its own system bus inside a fresh network namespace, for tests
 * run as root. The constructor goes step by step: add the namespace, write a config into a temp
 * folder, start the bus and daemon through a shell script in a private mount namespace, connect,
 * wait until the settings object answers, and only then point DBUS_SYSTEM_BUS_ADDRESS at the
 * private bus. A failing step stores error_ and returns; unavailable_ is set only for missing root
 * or a failing ip netns add. The destructor undoes the steps in reverse order.
 */
#include "real_nm.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "paths.hpp"

namespace harness {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a short command to its end; its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::string& log) {
    // Output goes to log and is read back whole as the second value; a run longer than 30 s is
    // stopped and reports -1.
    ChildProcess child({.argv = argv, .env = {}, .output_file = log});
    if (!child.error().empty()) return {-1, child.error()};
    const auto status = child.wait_for_exit(std::chrono::seconds(30));
    if (!status) child.stop();
    return {status.value_or(-1), read_file(log)};
}

// @DIR@ is replaced by the temp folder, so keyfile profiles stay inside it.
constexpr const char* nm_config = R"([main]
auth-polkit=false
no-auto-default=*
dns=none
rc-manager=unmanaged
plugins=keyfile

[keyfile]
path=@DIR@/system-connections

[connectivity]
enabled=false

[logging]
level=INFO
)";

}  // namespace

bool netns_required() {
    const char* value = std::getenv("QUILLON_REQUIRE_NETNS");
    // Only the exact value 1 counts; unset or any other text is false.
    return value != nullptr && std::string(value) == "1";
}

RealNetworkManager::RealNetworkManager() : bus_dir_(process_bus_dir()) {
    if (geteuid() != 0) {
        unavailable_ = true;
        error_ = "network namespaces need root";
        return;
    }
    if (dir_.path().empty() || bus_dir_.path().empty()) {
        error_ = "cannot make temp folders";
        return;
    }
    // The pid in the name keeps test processes that run at once apart.
    namespace_ = "quillon-test-" + std::to_string(getpid());
    auto [status, output] = run({"ip", "netns", "add", namespace_}, dir_.path() + "/netns-add.log");
    if (status != 0) {
        unavailable_ = true;
        error_ = "ip netns add failed: " + output;
        return;
    }
    namespace_made_ = true;

    std::string config = nm_config;
    // 5 is the length of @DIR@; only its first place, the one under [keyfile], is replaced.
    config.replace(config.find("@DIR@"), 5, dir_.path());
    std::filesystem::create_directories(dir_.path() + "/conf.d");
    std::filesystem::create_directories(dir_.path() + "/system-connections");
    // The temporary stream is flushed and closed at the end of this statement, before the daemons
    // start.
    std::ofstream(dir_.path() + "/NetworkManager.conf") << config;

    const std::string socket = bus_dir_.path() + "/system_bus_socket";
    address_ = "unix:path=" + socket;
    const std::string log = dir_.path() + "/NetworkManager.log";
    // own_process_group lets stop() signal everything the script started; unshare -m with private
    // propagation keeps mounts made by the script out of the host's mount table.
    daemons_ = ChildProcess({.argv = {"ip", "netns", "exec", namespace_, "unshare", "-m", "--propagation",
                                      "private", "sh", std::string(source_dir) + "/tests/harness/real_nm_start.sh",
                                      dir_.path(), socket, system_bus_config()},
                             .env = {},
                             .output_file = log,
                             .own_process_group = true});
    if (!daemons_.error().empty()) {
        error_ = daemons_.error();
        return;
    }
    auto client = connect_to_new_bus(socket, [&] { return daemons_.running(); }, std::chrono::seconds(20));
    if (!client) {
        error_ = "private bus in the namespace did not start: " + client.error() + "\n" + read_file(log);
        return;
    }
    client_ = std::move(*client);
    const auto owned = [&] {
        auto answer = client_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", {std::string("org.freedesktop.NetworkManager")});
        // NameHasOwner's boolean reply renders as the text true.
        return answer && !answer->empty() && answer->front() == "true";
    };
    // NetworkManager takes its name before it has exported everything; it is
    // ready for profiles once its settings object answers.
    const auto ready = [&] {
        return owned() && client_->call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings",
                                        "org.freedesktop.NetworkManager.Settings", "ListConnections");
    };
    if (!wait_until([&] { return ready() || !daemons_.running(); }, std::chrono::seconds(60)) ||
        !daemons_.running()) {
        error_ = "NetworkManager did not get ready: " + read_file(log);
        return;
    }
    // The old value is kept so that the destructor can restore it, or unset the variable if there
    // was none.
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        had_previous_ = true;
        previous_address_ = previous;
    }
    // Set only after readiness, so a failed start never leaves this process pointed at a dead bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    env_set_ = true;
}

RealNetworkManager::~RealNetworkManager() {
    // env_set_ guards this, so a constructor that failed early leaves the variable as it found it.
    if (env_set_) {
        if (had_previous_)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address_.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // The bus connection closes before the daemons get SIGTERM, then 10 s to end before SIGKILL.
    client_.reset();
    daemons_.stop(std::chrono::seconds(10));
    // Deleted last, once nothing runs inside; its log goes to dir_, which still exists because
    // members are destroyed after this body.
    if (namespace_made_) run({"ip", "netns", "delete", namespace_}, dir_.path() + "/netns-delete.log");
}

}  // namespace harness
