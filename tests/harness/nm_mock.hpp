#pragma once
// python-dbusmock's networkmanager template on a private system bus, driven
// over its D-Bus control interface (org.freedesktop.DBus.Mock).
//
// Helpers report a failed control call as a non-fatal GoogleTest failure and
// return an empty value, so a test reads like its setup.
//
// Python code given to add_method runs inside the mock with `self` (the mock
// object), `args` (the call's arguments), `objects`, `dbus` and `time` in
// scope; a value assigned to `ret` is the reply.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "system_bus.hpp"

namespace harness {

inline constexpr const char* nm_manager_path = "/org/freedesktop/NetworkManager";
inline constexpr const char* nm_settings_path = "/org/freedesktop/NetworkManager/Settings";
inline constexpr const char* nm_manager_interface = "org.freedesktop.NetworkManager";
inline constexpr const char* nm_settings_interface = "org.freedesktop.NetworkManager.Settings";
inline constexpr const char* nm_device_interface = "org.freedesktop.NetworkManager.Device";
inline constexpr const char* nm_wireless_interface = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* nm_access_point_interface = "org.freedesktop.NetworkManager.AccessPoint";
inline constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// One logged call: its arguments, each rendered with render_value.
using MockCall = std::vector<std::string>;

// Calls `each` with the arguments of every logged call of `member` on `path`
// since the last clear, oldest first, as the mock at `destination` logged them.
void for_each_logged_call(SystemBus& bus, const std::string& path, const std::string& member,
                          const std::function<void(DBusMessageIter* args)>& each,
                          const std::string& destination = "org.freedesktop.NetworkManager");

class NmMock {
public:
    // Starts the mock and waits until NetworkManager's name is its own; check
    // ok(). Every call below goes to this instance by its unique name.
    explicit NmMock(SystemBus& bus);
    ~NmMock();  // stops it by its pid
    NmMock(const NmMock&) = delete;
    NmMock& operator=(const NmMock&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    pid_t pid() const { return process_.pid(); }
    const std::string& unique_name() const { return unique_name_; }

    // The template's own helpers; each gives the new object's path.
    std::string add_wifi_device(const std::string& name, const std::string& interface = "wlan0");
    std::string add_ethernet_device(const std::string& name, const std::string& interface = "eth0");
    std::string add_access_point(const std::string& device_path, const std::string& ap_name,
                                 const std::string& ssid, std::uint8_t strength);

    // Adds or replaces `member` on `path`; in_sig/out_sig are its D-Bus signatures
    // (out_sig "" gives a reply without any value).
    void add_method(const std::string& path, const std::string& interface, const std::string& member,
                    const std::string& in_sig, const std::string& out_sig, const std::string& code);
    // `member` answers with an error reply; without a message the error carries none.
    void fail_method(const std::string& path, const std::string& interface, const std::string& member,
                     const std::string& in_sig, const std::string& error_name,
                     const std::optional<std::string>& message);
    // `member` answers after `seconds` with nothing (or fails with the error of `code`).
    void slow_method(const std::string& path, const std::string& interface, const std::string& member,
                     const std::string& in_sig, const std::string& out_sig, double seconds,
                     const std::string& code = "");

    // Sets a property to a Python value expression, any D-Bus type
    // (e.g. "dbus.String('wifi')", "dbus.UInt32(7)", "dbus.Array([dbus.UInt32(1)], signature='u')").
    void set_property(const std::string& path, const std::string& interface, const std::string& name,
                      const std::string& python_value);
    // Properties.Get on `path` keeps answering as before but is logged, so that
    // calls(path, "Get") shows each read as ["interface", "name"].
    void log_property_reads(const std::string& path);
    // Properties.Get of `name` on `path` fails with this error; other reads answer
    // as before; every read is logged as with log_property_reads.
    void fail_property(const std::string& path, const std::string& interface, const std::string& name,
                       const std::string& error_name, const std::optional<std::string>& message);

    // Logged calls of `member` on `path` since the last clear_calls(path), in order.
    std::vector<MockCall> calls(const std::string& path, const std::string& member);
    void clear_calls(const std::string& path);

private:
    std::vector<std::string> control(const std::string& path, const std::string& member,
                                     const std::vector<Arg>& args);
    // This process's unique name when it holds NetworkManager's name, else "".
    std::string own_name();

    SystemBus& bus_;
    ChildProcess process_;
    TempDir dir_;
    std::string error_;
    std::string unique_name_;
};

// A Python string literal holding `text` (for building add_method code).
std::string python_string(const std::string& text);

}  // namespace harness
