#pragma once
// A private system bus for one test, and a small client for the harness's own calls on it.
//   SystemBus     dbus-daemon of type system on a socket in a temp folder; while it lives
//                 DBUS_SYSTEM_BUS_ADDRESS points at it, so the code under test finds it
//   BusClient     the harness's own connection: calls with simple arguments, replies as text
//   render_value  a D-Bus value as text: "string", 42, true, [a, b], {key: value} with keys
//                 sorted, (struct, fields); variants show their content
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "process.hpp"

namespace harness {

struct ObjectPathArg {
    std::string value;
};
using Arg = std::variant<std::string, ObjectPathArg, std::int32_t, std::uint32_t, std::uint8_t, bool>;

struct CallFailure {
    std::string name;
    std::string message;
};

class BusClient {
public:
    explicit BusClient(const std::string& address);  // check ok()
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool ok() const { return connection_ != nullptr; }
    const std::string& error() const { return error_; }
    DBusConnection* get() const { return connection_; }

    struct MessageRelease {
        void operator()(DBusMessage* message) const { dbus_message_unref(message); }
    };
    using Message = std::unique_ptr<DBusMessage, MessageRelease>;

    // The reply message itself, or the error reply.
    std::expected<Message, CallFailure> call_message(
        const std::string& destination, const std::string& path, const std::string& interface,
        const std::string& member, const std::vector<Arg>& args = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Every reply value rendered with render_value, or the error reply.
    std::expected<std::vector<std::string>, CallFailure> call(
        const std::string& destination, const std::string& path, const std::string& interface,
        const std::string& member, const std::vector<Arg>& args = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    DBusConnection* connection_ = nullptr;
    std::string error_;
};

// A client of a bus daemon that was just started: waits up to `socket_wait`
// for its socket file and then for it to accept a client (the file appears
// at bind(), a moment before the daemon listens). Gives up as soon as
// `running` says the daemon has gone. The error is what went wrong.
std::expected<std::unique_ptr<BusClient>, std::string> connect_to_new_bus(const std::string& socket,
                                                                        const std::function<bool()>& running,
                                                                        std::chrono::milliseconds socket_wait);

std::string render_value(DBusMessageIter* iter);

class SystemBus {
public:
    // One at a time per process (see process_bus_dir).
    SystemBus();  // starts the daemon; check ok() / error()
    ~SystemBus();  // stops it by its pid, restores DBUS_SYSTEM_BUS_ADDRESS
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    bool ok() const { return client_ && client_->ok(); }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_.pid(); }
    BusClient& client() { return *client_; }
    // Stops the daemon now, by its pid: every connection to it is lost.
    void stop_daemon() { daemon_.stop(); }

    // Unique connection names (":x.y") on the bus now, the harness's own included.
    std::size_t unique_name_count();
    // Whether `name` has an owner on the bus now.
    bool has_owner(const std::string& name);
    // Waits up to `limit` for the unique-name count to come back to `count`: a
    // closed connection leaves the daemon's list only once the daemon has seen it go.
    bool wait_for_unique_name_count(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(3));

private:
    TempDir dir_;
    ChildProcess daemon_;
    std::string address_;
    std::unique_ptr<BusClient> client_;
    std::string error_;
    bool env_set_ = false;
    bool had_previous_ = false;
    std::string previous_address_;
};

// Unique connection names (":x.y") on the client's bus now, its own included.
std::size_t unique_name_count(BusClient& client);

// Path of the bus configuration that both the C++ and the Python harness use.
std::string system_bus_config();
// The folder of this process's private system bus socket. libdbus reads the
// system bus address once per process, so every bus a test process starts
// listens at the same place: one at a time.
std::string process_bus_dir();

}  // namespace harness
