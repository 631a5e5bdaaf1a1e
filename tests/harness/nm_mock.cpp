/*
 * Drives python-dbusmock's networkmanager template as a child process. The constructor starts it
 * with the private bus's address, then polls until NetworkManager's name is owned by that very
 * process, and keeps that process's unique name. Most helpers send control calls to that unique
 * name, report a failed call as a non-fatal test failure, return an empty value, and turn rendered
 * reply values back into plain strings. Behaviour changes are Python snippets built with
 * python_string and raise_code and installed through AddMethod; logged calls are read back with
 * GetMethodCalls.
 */
#include "nm_mock.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace harness {
namespace {

constexpr const char* nm_bus = "org.freedesktop.NetworkManager";
constexpr const char* mock_interface = "org.freedesktop.DBus.Mock";
constexpr const char* dbus_name = "org.freedesktop.DBus";
constexpr const char* dbus_path = "/org/freedesktop/DBus";
// Helper methods of the harness's own live on this interface, apart from the
// template's methods.
constexpr const char* harness_interface = "quillon.Harness";
constexpr std::int32_t device_state_activated = 100;
constexpr std::uint32_t access_point_security_psk = 0x100;

// Strips one pair of surrounding double quotes from a rendered value, so a rendered /org/x in
// quotes becomes /org/x; a lone quote character or an unquoted value comes back unchanged.
std::string unquoted(const std::string& rendered) {
    if (rendered.size() >= 2 && rendered.front() == '"' && rendered.back() == '"')
        return rendered.substr(1, rendered.size() - 2);
    return rendered;
}

// Builds the Python line that raises the D-Bus error; name org.x.Failed without a message gives
// raise dbus.exceptions.DBusException(name='org.x.Failed'), so the reply carries no text, while a
// message is passed first as the exception's text.
std::string raise_code(const std::string& error_name, const std::optional<std::string>& message) {
    if (message)
        return "raise dbus.exceptions.DBusException(" + python_string(*message) +
               ", name=" + python_string(error_name) + ")";
    return "raise dbus.exceptions.DBusException(name=" + python_string(error_name) + ")";
}

// Reads a whole file; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// Escapes backslash and single quote with a backslash and control bytes as \xNN, and copies every
// other byte as is; a'b followed by a newline becomes 'a\'b\x0a'.
std::string python_string(const std::string& text) {
    std::string out = "'";
    for (const unsigned char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

NmMock::NmMock(SystemBus& bus) : bus_(bus) {
    // Without a bus nothing is started, and pid() stays -1.
    if (!bus.ok()) {
        error_ = "no bus: " + bus.error();
        return;
    }
    // The log and the captured output both live in dir_, which is removed when the mock is
    // dropped.
    const std::string log = dir_.path() + "/dbusmock.log";
    // DBUS_SYSTEM_BUS_ADDRESS makes dbusmock's --system connection go to the private bus.
    process_ = ChildProcess({.argv = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                      "networkmanager", "-l", log},
                             .env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}},
                             .output_file = dir_.path() + "/dbusmock.out"});
    if (!process_.error().empty()) {
        error_ = process_.error();
        return;
    }
    // Another instance may hold the name already: this one counts as started
    // once the name is its own, and is addressed by its unique name from then
    // on, whoever holds the name later.
    if (!wait_until([&] { return !(unique_name_ = own_name()).empty() || !process_.running(); },
                    std::chrono::seconds(20)) ||
        !process_.running()) {
        // Reached on the 20 s timeout or when the process has ended; its captured output is the
        // explanation, and stop() reaps it.
        error_ = "dbusmock did not take its name: " + read_file(dir_.path() + "/dbusmock.out");
        process_.stop();
    }
}

// Stopped here in the body because dir_ is destroyed before process_, and the mock must end before
// its folder goes.
NmMock::~NmMock() { process_.stop(); }

// Asks the bus daemon for the owner of NetworkManager's name, then for that owner's process id;
// the name counts only when the id matches the started child, so another instance holding the name
// gives an empty result.
std::string NmMock::own_name() {
    auto owner = bus_.client().call(dbus_name, dbus_path, dbus_name, "GetNameOwner", {std::string(nm_bus)});
    if (!owner || owner->size() != 1) return {};
    const std::string name = unquoted(owner->front());
    auto pid = bus_.client().call(dbus_name, dbus_path, dbus_name, "GetConnectionUnixProcessID", {name});
    // Relies on the pid reply rendering as plain decimal digits, the same text std::to_string
    // gives.
    return pid && pid->size() == 1 && pid->front() == std::to_string(process_.pid()) ? name : std::string();
}

std::vector<std::string> NmMock::control(const std::string& path, const std::string& member,
                                         const std::vector<Arg>& args) {
    // Goes to the unique name, not the well-known one, so a later owner of the name never receives
    // the control call.
    auto reply = bus_.client().call(unique_name_, path, mock_interface, member, args);
    if (!reply) {
        ADD_FAILURE() << "dbusmock " << member << " on " << path << " failed: " << reply.error().name
                      << ": " << reply.error().message;
        return {};
    }
    return *reply;
}

std::string NmMock::add_wifi_device(const std::string& name, const std::string& interface) {
    // The reply's first value is the new device's object path, rendered in quotes.
    auto reply = control(nm_manager_path, "AddWiFiDevice", {name, interface, device_state_activated});
    return reply.empty() ? std::string() : unquoted(reply.front());
}

std::string NmMock::add_ethernet_device(const std::string& name, const std::string& interface) {
    auto reply = control(nm_manager_path, "AddEthernetDevice", {name, interface, device_state_activated});
    return reply.empty() ? std::string() : unquoted(reply.front());
}

std::string NmMock::add_access_point(const std::string& device_path, const std::string& ap_name,
                                     const std::string& ssid, std::uint8_t strength) {
    // The address string and the three u32 values are fixed; only the device, object name, SSID
    // and strength vary.
    auto reply = control(nm_manager_path, "AddAccessPoint",
                         {device_path, ap_name, ssid, std::string("00:11:22:33:44:55"),
                          std::uint32_t{2}, std::uint32_t{2412}, std::uint32_t{54000}, strength,
                          access_point_security_psk});
    return reply.empty() ? std::string() : unquoted(reply.front());
}

void NmMock::add_method(const std::string& path, const std::string& interface, const std::string& member,
                        const std::string& in_sig, const std::string& out_sig, const std::string& code) {
    control(path, "AddMethod", {interface, member, in_sig, out_sig, code});
}

void NmMock::fail_method(const std::string& path, const std::string& interface, const std::string& member,
                         const std::string& in_sig, const std::string& error_name,
                         const std::optional<std::string>& message) {
    // An empty out signature, so the method never returns a value; the raise line is its whole
    // body.
    add_method(path, interface, member, in_sig, "", raise_code(error_name, message));
}

void NmMock::slow_method(const std::string& path, const std::string& interface, const std::string& member,
                         const std::string& in_sig, const std::string& out_sig, double seconds,
                         const std::string& code) {
    // std::to_string of a double gives six decimals, so 0.5 seconds becomes time.sleep(0.500000)
    // with code on the next line.
    add_method(path, interface, member, in_sig, out_sig,
               "time.sleep(" + std::to_string(seconds) + ")\n" + code);
}

void NmMock::set_property(const std::string& path, const std::string& interface, const std::string& name,
                          const std::string& python_value) {
    // Installs or replaces the setter on path each time, because added methods belong to one
    // object; its code stores eval of the third argument under props[interface][name].
    add_method(path, harness_interface, "SetPropertyValue", "sss", "",
               "self.props.setdefault(args[0], {})[args[1]] = eval(args[2])");
    // This call goes to NetworkManager's well-known name, and the failure report uses only the
    // error message.
    auto reply = bus_.client().call(nm_bus, path, harness_interface, "SetPropertyValue",
                                    {interface, name, python_value});
    if (!reply)
        ADD_FAILURE() << "setting " << name << " on " << path << " failed: " << reply.error().message;
}

void NmMock::log_property_reads(const std::string& path) {
    // Replacing Get with an added method makes the mock log each read, while the body forwards to
    // self.Get with the same two arguments.
    add_method(path, properties_interface, "Get", "ss", "v", "ret = self.Get(args[0], args[1])");
}

void NmMock::fail_property(const std::string& path, const std::string& interface, const std::string& name,
                           const std::string& error_name, const std::optional<std::string>& message) {
    // For interface a.B, name X and error e.F without a message this gives: if args[0] == 'a.B'
    // and args[1] == 'X': then, indented four spaces on the next line, raise
    // dbus.exceptions.DBusException(name='e.F'), then ret = self.Get(args[0], args[1]) for every
    // other read.
    add_method(path, properties_interface, "Get", "ss", "v",
               "if args[0] == " + python_string(interface) + " and args[1] == " + python_string(name) +
                   ":\n    " + raise_code(error_name, message) + "\nret = self.Get(args[0], args[1])");
}

void for_each_logged_call(SystemBus& bus, const std::string& path, const std::string& member,
                          const std::function<void(DBusMessageIter* args)>& each, const std::string& destination) {
    // call_message keeps the raw reply, so its nested a(tav) can be walked with iterators.
    auto reply = bus.client().call_message(destination, path, mock_interface, "GetMethodCalls", {member});
    if (!reply) {
        ADD_FAILURE() << "reading the calls of " << member << " on " << path
                      << " failed: " << reply.error().message;
        return;
    }
    // a(tav): (timestamp, arguments) per call.
    DBusMessageIter iter, rows;
    // A reply without any value gives no calls.
    if (!dbus_message_iter_init(reply->get(), &iter)) return;
    // rows walks the array; the loop stops at its end, where the type is DBUS_TYPE_INVALID, so an
    // empty log never calls each.
    dbus_message_iter_recurse(&iter, &rows);
    while (dbus_message_iter_get_arg_type(&rows) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields, args;
        dbus_message_iter_recurse(&rows, &fields);
        // Skips the timestamp field to reach the av of arguments; each gets an iterator on the
        // first variant and may advance it freely.
        dbus_message_iter_next(&fields);
        dbus_message_iter_recurse(&fields, &args);
        each(&args);
        dbus_message_iter_next(&rows);
    }
}

std::vector<MockCall> NmMock::calls(const std::string& path, const std::string& member) {
    std::vector<MockCall> result;
    // Renders each variant in order until the iterator passes the last one; a call without
    // arguments still adds an empty MockCall.
    const auto add = [&](DBusMessageIter* args) {
        MockCall call;
        while (dbus_message_iter_get_arg_type(args) != DBUS_TYPE_INVALID) {
            call.push_back(render_value(args));
            dbus_message_iter_next(args);
        }
        result.push_back(std::move(call));
    };
    // Read from this mock's unique name, as control does.
    for_each_logged_call(bus_, path, member, add, unique_name_);
    return result;
}

// ClearCalls takes no arguments and drops the log of path only.
void NmMock::clear_calls(const std::string& path) { control(path, "ClearCalls", {}); }

}  // namespace harness
