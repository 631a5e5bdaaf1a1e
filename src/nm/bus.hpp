#pragma once
// The system-bus layer that every NetworkManager operation stands on.
//   OperationError, Result<T>   the failure value of every operation and its display text
//   names(), nm_bus_name()      NetworkManager's bus name, paths, interfaces, members, properties
//   SystemBusConnection         one private connection, closed and released when dropped
//   open_system_bus             opens one (libdbus thread support is switched on first, once)
//   call_method                 blocking call, 5000 ms reply timeout; arguments s, o, a{sv}, a{sa{sv}}
//   send_call, unless_error     the same call to any destination, its answer kept whatever its
//                               type; call_method is the two of them with NetworkManager's name
//   Reply, read_*               the reply's owner (its type and sender) and readers of its
//                               first value, type tested
//   get_property<T>             Properties.Get, the variant's content tested to be T
#include <dbus/dbus.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nm/settings_dict.hpp"

namespace nm {

struct OperationError {
    std::optional<std::string> name;
    std::optional<std::string> message;

    // The message alone; empty when there is none or it is not valid UTF-8.
    std::string display() const;

    // A reply value of the wrong type; codes are DBUS_TYPE_* (DBUS_TYPE_INVALID: no value).
    static OperationError type_mismatch(int position, int expected_type, int found_type);
    // A failure of this system's own (no WiFi device, the clock) with the given text.
    static OperationError failure(std::string message);
};

template <class T>
using Result = std::expected<T, OperationError>;

// The name that type-mismatch messages use for a D-Bus type code ("nothing" for no value).
std::string_view dbus_type_name(int type_code);

inline constexpr int call_timeout_ms = 5000;

// Every fixed name this system sends to NetworkManager. Each one is checked
// with libdbus's validators when the table is first built; an invalid one
// ends the process, since it can only be a programming error.
struct Names {
    const char* bus;  // "org.freedesktop.NetworkManager"

    const char* manager_path;   // "/org/freedesktop/NetworkManager"
    const char* settings_path;  // "/org/freedesktop/NetworkManager/Settings"
    const char* no_object_path; // "/", the "no specific object" argument

    const char* manager_interface;       // "org.freedesktop.NetworkManager"
    const char* settings_interface;      // "org.freedesktop.NetworkManager.Settings"
    const char* connection_interface;    // "org.freedesktop.NetworkManager.Settings.Connection"
    const char* device_interface;        // "org.freedesktop.NetworkManager.Device"
    const char* wireless_interface;      // "org.freedesktop.NetworkManager.Device.Wireless"
    const char* access_point_interface;  // "org.freedesktop.NetworkManager.AccessPoint"
    const char* properties_interface;    // "org.freedesktop.DBus.Properties"

    const char* get_devices;                  // "GetDevices"
    const char* get;                          // "Get"
    const char* request_scan;                 // "RequestScan"
    const char* get_all_access_points;        // "GetAllAccessPoints"
    const char* check_connectivity;           // "CheckConnectivity"
    const char* add_connection_unsaved;       // "AddConnectionUnsaved"
    const char* activate_connection;          // "ActivateConnection"
    const char* add_and_activate_connection;  // "AddAndActivateConnection"
    const char* delete_connection;            // "Delete"

    // Property names travel as string arguments, so they have no validator.
    const char* device_type;  // "DeviceType"
    const char* ssid;         // "Ssid"
    const char* strength;     // "Strength"
};
const Names& names();

const char* nm_bus_name();

// One private connection to the system bus, owned by one operation on one
// thread. Dropping it closes and releases the connection.
class SystemBusConnection {
public:
    SystemBusConnection(SystemBusConnection&& other) noexcept;
    SystemBusConnection& operator=(SystemBusConnection&& other) noexcept;
    SystemBusConnection(const SystemBusConnection&) = delete;
    SystemBusConnection& operator=(const SystemBusConnection&) = delete;
    ~SystemBusConnection();

    DBusConnection* get() const { return connection_; }

private:
    friend Result<SystemBusConnection> open_system_bus();
    explicit SystemBusConnection(DBusConnection* connection) : connection_(connection) {}
    DBusConnection* connection_;
};

Result<SystemBusConnection> open_system_bus();

// Owns one received message until its values have been read.
class Reply {
public:
    explicit Reply(DBusMessage* message) : message_(message) {}
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    DBusMessage* get() const { return message_; }

    bool is_error() const;
    // The name of the connection that sent it, as the bus stamped it: a peer's
    // unique name (":1.42"), or the bus's own name for an error the bus made.
    // None for an error that libdbus made itself (a time-out, a lost connection).
    std::optional<std::string> sender() const;

private:
    DBusMessage* message_;
};

// Argument kinds of call_method. They view the caller's data for the call's duration.
struct ObjectPath {
    std::string_view value;
};
struct EmptyOptions {};  // an a{sv} dictionary with no entries

class Argument {
public:
    Argument(std::string_view text) : value_(text) {}                  // s
    Argument(const char* text) : value_(std::string_view(text)) {}     // s
    Argument(const std::string& text) : value_(std::string_view(text)) {}  // s
    Argument(ObjectPath path) : value_(path) {}                        // o
    Argument(EmptyOptions options) : value_(options) {}                // a{sv}
    Argument(const SettingsDict& settings) : value_(&settings) {}      // a{sa{sv}}

    using Value = std::variant<std::string_view, ObjectPath, EmptyOptions, const SettingsDict*>;
    const Value& value() const { return value_; }

private:
    Value value_;
};

// Sends one method call to `destination`, a bus name, and waits up to
// call_timeout_ms for its answer. The answer is given whatever its type: a
// method return, an error reply from the peer or from the bus, or the error
// reply that libdbus makes itself for a time-out or a lost connection. It
// fails only where nothing was sent: an invalid destination, path or argument,
// a connection already closed, or no memory.
Result<Reply> send_call(SystemBusConnection& connection, std::string_view destination, std::string_view path,
                        std::string_view interface, std::string_view member,
                        std::initializer_list<Argument> args = {});

// An error reply becomes the failure it stands for: its name and, as the
// message, its first value when that is a string (otherwise none). Any other
// reply is given back unchanged.
Result<Reply> unless_error(Reply reply);

// send_call to NetworkManager's name, then unless_error: the method return or
// the failure. A time-out or a delivery failure so gives the name and message
// of the error that libdbus or the bus made.
Result<Reply> call_method(SystemBusConnection& connection, std::string_view path,
                          std::string_view interface, std::string_view member,
                          std::initializer_list<Argument> args = {});

// Readers of a reply's first value; every other value is ignored.
Result<std::uint32_t> read_u32(const Reply& reply);
Result<std::uint8_t> read_byte(const Reply& reply);
Result<std::string> read_object_path(const Reply& reply);
// Elements up to the end or the first one that is not an object path.
Result<std::vector<std::string>> read_object_path_array(const Reply& reply);

// Properties.Get of `name` on `interface` at `path`, its variant holding T:
//   std::uint32_t (u), std::uint8_t (y), or ByteString: an array whose
//   elements are taken as bytes for as long as they are bytes.
template <class T>
    requires std::same_as<T, std::uint32_t> || std::same_as<T, std::uint8_t> ||
             std::same_as<T, ByteString>
Result<T> get_property(SystemBusConnection& connection, std::string_view path,
                       std::string_view interface, std::string_view name);

}  // namespace nm
