#include "system_bus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "paths.hpp"

namespace harness {
namespace {

void quote(std::string& out, const char* text) {
    out += '"';
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    out += '"';
}

void render(std::string& out, DBusMessageIter* iter);

void render_elements(std::string& out, DBusMessageIter* iter, char open, char close) {
    out += open;
    bool first = true;
    while (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INVALID) {
        if (!first) out += ", ";
        first = false;
        render(out, iter);
        dbus_message_iter_next(iter);
    }
    out += close;
}

void render_dict(std::string& out, DBusMessageIter* iter) {
    // The wire order of a dictionary is not meaningful; sorted keys make the
    // text comparable.
    std::vector<std::pair<std::string, std::string>> entries;
    while (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(iter, &entry);
        std::string key, value;
        render(key, &entry);
        dbus_message_iter_next(&entry);
        render(value, &entry);
        entries.emplace_back(std::move(key), std::move(value));
        dbus_message_iter_next(iter);
    }
    std::sort(entries.begin(), entries.end());
    out += '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += entries[i].first + ": " + entries[i].second;
    }
    out += '}';
}

void render(std::string& out, DBusMessageIter* iter) {
    DBusBasicValue value;
    switch (dbus_message_iter_get_arg_type(iter)) {
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH:
        case DBUS_TYPE_SIGNATURE:
            dbus_message_iter_get_basic(iter, &value);
            quote(out, value.str);
            return;
        case DBUS_TYPE_BOOLEAN:
            dbus_message_iter_get_basic(iter, &value);
            out += value.bool_val ? "true" : "false";
            return;
        case DBUS_TYPE_BYTE:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.byt);
            return;
        case DBUS_TYPE_INT16:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.i16);
            return;
        case DBUS_TYPE_UINT16:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.u16);
            return;
        case DBUS_TYPE_INT32:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.i32);
            return;
        case DBUS_TYPE_UINT32:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.u32);
            return;
        case DBUS_TYPE_INT64:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.i64);
            return;
        case DBUS_TYPE_UINT64:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.u64);
            return;
        case DBUS_TYPE_DOUBLE:
            dbus_message_iter_get_basic(iter, &value);
            out += std::to_string(value.dbl);
            return;
        case DBUS_TYPE_VARIANT: {
            DBusMessageIter content;
            dbus_message_iter_recurse(iter, &content);
            render(out, &content);
            return;
        }
        case DBUS_TYPE_ARRAY: {
            DBusMessageIter elements;
            dbus_message_iter_recurse(iter, &elements);
            if (dbus_message_iter_get_element_type(iter) == DBUS_TYPE_DICT_ENTRY)
                render_dict(out, &elements);
            else
                render_elements(out, &elements, '[', ']');
            return;
        }
        case DBUS_TYPE_STRUCT: {
            DBusMessageIter fields;
            dbus_message_iter_recurse(iter, &fields);
            render_elements(out, &fields, '(', ')');
            return;
        }
        default:
            out += "?";
    }
}

void append_arg(DBusMessageIter* iter, const Arg& arg) {
    std::visit(
        [iter](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::string>) {
                const char* text = value.c_str();
                dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &text);
            } else if constexpr (std::is_same_v<V, ObjectPathArg>) {
                const char* text = value.value.c_str();
                dbus_message_iter_append_basic(iter, DBUS_TYPE_OBJECT_PATH, &text);
            } else if constexpr (std::is_same_v<V, std::int32_t>) {
                const dbus_int32_t number = value;
                dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &number);
            } else if constexpr (std::is_same_v<V, std::uint32_t>) {
                const dbus_uint32_t number = value;
                dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &number);
            } else if constexpr (std::is_same_v<V, std::uint8_t>) {
                const unsigned char number = value;
                dbus_message_iter_append_basic(iter, DBUS_TYPE_BYTE, &number);
            } else {
                const dbus_bool_t flag = value ? TRUE : FALSE;
                dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &flag);
            }
        },
        arg);
}

}  // namespace

std::string render_value(DBusMessageIter* iter) {
    std::string out;
    render(out, iter);
    return out;
}

std::string process_bus_dir() { return temp_base() + "/quillon-bus-" + std::to_string(getpid()); }

std::string system_bus_config() { return std::string(source_dir) + "/tests/harness/system-bus.conf"; }

BusClient::BusClient(const std::string& address) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection != nullptr && !dbus_bus_register(connection, &error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    if (connection == nullptr) {
        error_ = std::string("cannot connect to ") + address + ": " +
                 (error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    connection_ = connection;
}

BusClient::~BusClient() {
    if (connection_ == nullptr) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

std::expected<BusClient::Message, CallFailure> BusClient::call_message(
    const std::string& destination, const std::string& path, const std::string& interface,
    const std::string& member, const std::vector<Arg>& args, std::chrono::milliseconds timeout) {
    if (connection_ == nullptr) return std::unexpected(CallFailure{"harness.NotConnected", error_});
    Message request(
        dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), member.c_str()));
    DBusMessageIter iter;
    dbus_message_iter_init_append(request.get(), &iter);
    for (const Arg& arg : args) append_arg(&iter, arg);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection_, request.get(), static_cast<int>(timeout.count()), &error);
    if (reply == nullptr) {
        CallFailure failure{error.name ? error.name : "", error.message ? error.message : ""};
        dbus_error_free(&error);
        return std::unexpected(std::move(failure));
    }
    return Message(reply);
}

std::expected<std::vector<std::string>, CallFailure> BusClient::call(
    const std::string& destination, const std::string& path, const std::string& interface,
    const std::string& member, const std::vector<Arg>& args, std::chrono::milliseconds timeout) {
    auto reply = call_message(destination, path, interface, member, args, timeout);
    if (!reply) return std::unexpected(std::move(reply.error()));
    std::vector<std::string> values;
    DBusMessageIter reading;
    if (dbus_message_iter_init(reply->get(), &reading)) {
        do {
            values.push_back(render_value(&reading));
        } while (dbus_message_iter_next(&reading));
    }
    return values;
}

std::expected<std::unique_ptr<BusClient>, std::string> connect_to_new_bus(const std::string& socket,
                                                                        const std::function<bool()>& running,
                                                                        std::chrono::milliseconds socket_wait) {
    struct stat info;
    if (!wait_until([&] { return stat(socket.c_str(), &info) == 0 || !running(); }, socket_wait) || !running())
        return std::unexpected(std::string("no bus socket at ") + socket);
    std::unique_ptr<BusClient> client;
    wait_until(
        [&] {
            client = std::make_unique<BusClient>("unix:path=" + socket);
            return client->ok() || !running();
        },
        std::chrono::seconds(10));
    if (!client->ok()) return std::unexpected(client->error());
    return client;
}

SystemBus::SystemBus() : dir_(process_bus_dir()) {
    if (dir_.path().empty()) {
        error_ = "cannot make a temp folder";
        return;
    }
    const std::string socket = dir_.path() + "/system_bus_socket";
    address_ = "unix:path=" + socket;
    daemon_ = ChildProcess({.argv = {"dbus-daemon", "--config-file=" + system_bus_config(),
                                     "--address=" + address_, "--nofork", "--nopidfile", "--nosyslog"},
                            .env = {},
                            .output_file = dir_.path() + "/dbus-daemon.log"});
    if (!daemon_.error().empty()) {
        error_ = daemon_.error();
        return;
    }
    auto client = connect_to_new_bus(socket, [&] { return daemon_.running(); }, std::chrono::seconds(10));
    if (!client) {
        std::ifstream log(dir_.path() + "/dbus-daemon.log");
        std::stringstream text;
        text << log.rdbuf();
        error_ = "dbus-daemon did not start: " + client.error() + "\n" + text.str();
        return;
    }
    client_ = std::move(*client);
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        had_previous_ = true;
        previous_address_ = previous;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    env_set_ = true;
}

SystemBus::~SystemBus() {
    client_.reset();
    daemon_.stop();
    if (env_set_) {
        if (had_previous_)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address_.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

std::size_t SystemBus::unique_name_count() { return harness::unique_name_count(*client_); }

std::size_t unique_name_count(BusClient& client) {
    auto names = client.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListNames");
    if (!names || names->empty()) return 0;
    // The single value renders as ["name", "name", ...]; unique names start with ':'.
    std::size_t count = 0;
    const std::string& list = names->front();
    for (std::size_t at = list.find("\":"); at != std::string::npos; at = list.find("\":", at + 2)) ++count;
    return count;
}

bool SystemBus::has_owner(const std::string& name) {
    auto answer = client_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", {name});
    return answer && !answer->empty() && answer->front() == "true";
}

bool SystemBus::wait_for_unique_name_count(std::size_t count, std::chrono::milliseconds limit) {
    return wait_until([&] { return unique_name_count() == count; }, limit);
}

}  // namespace harness
