/*
 * Wraps libdbus so NetworkManager calls can be made and their replies read without libdbus
 * aborting on bad input. A call is checked first (destination, path, every argument), then built
 * by the append helpers, sent on a private system-bus connection and waited for up to
 * call_timeout_ms; the answer comes back as a Reply whatever its type. unless_error turns an error
 * reply into an OperationError, and the read_* functions and get_property test the first value's
 * type before taking it out. The Names table is built and validated once, on first use, and
 * libdbus thread support is switched on before any connection or table exists.
 */
#include "nm/bus.hpp"

#include "util/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace nm {
namespace {

constexpr const char* failed_error_name = "org.freedesktop.DBus.Error.Failed";
constexpr const char* invalid_args_error_name = "org.freedesktop.DBus.Error.InvalidArgs";

// libdbus fails to build a message or append to one only when memory runs
// out; nothing sensible can go on from there.
[[noreturn]] void die(const char* libdbus_function) {
    // The name of the libdbus function goes to stderr before abort, so the log says which call ran
    // out of memory.
    std::fprintf(stderr, "quillon: %s failed: out of memory\n", libdbus_function);
    std::fflush(stderr);
    std::abort();
}

void ensure_threads_initialised() {
    // A function-local static runs its initialiser once; threads that arrive
    // meanwhile wait for it to finish.
    static const bool initialised = [] {
        // dbus_threads_init_default returns false only when it cannot allocate; it must succeed
        // before any connection is opened from several threads.
        if (!dbus_threads_init_default()) die("dbus_threads_init_default");
        return true;
    }();
    (void)initialised;
}

// A null pointer becomes no value rather than an empty string, so an OperationError can tell a
// missing name or message from an empty one.
std::optional<std::string> owned(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

OperationError from_dbus_error(const DBusError& error) {
    // Copies the name and message out of the DBusError, so the caller can free the error right
    // after.
    return OperationError{owned(error.name), owned(error.message)};
}

[[noreturn]] void invalid_constant(const char* kind, const char* value) {
    std::fprintf(stderr, "quillon: invalid D-Bus %s constant \"%s\"\n", kind, value);
    std::fflush(stderr);
    std::abort();
}

// These four checks end the process with the offending constant in the log; they run only on the
// fixed strings of build_names, never on data from a reply.
const char* bus_name(const char* value) {
    if (!dbus_validate_bus_name(value, nullptr)) invalid_constant("bus name", value);
    return value;
}
const char* path(const char* value) {
    if (!dbus_validate_path(value, nullptr)) invalid_constant("object path", value);
    return value;
}
const char* interface(const char* value) {
    if (!dbus_validate_interface(value, nullptr)) invalid_constant("interface", value);
    return value;
}
const char* member(const char* value) {
    if (!dbus_validate_member(value, nullptr)) invalid_constant("member", value);
    return value;
}

// Threads are switched on here too, because names() may be called before any connection is opened.
Names build_names() {
    ensure_threads_initialised();
    return Names{
        .bus = bus_name("org.freedesktop.NetworkManager"),
        .manager_path = path("/org/freedesktop/NetworkManager"),
        .settings_path = path("/org/freedesktop/NetworkManager/Settings"),
        .no_object_path = path("/"),
        .manager_interface = interface("org.freedesktop.NetworkManager"),
        .settings_interface = interface("org.freedesktop.NetworkManager.Settings"),
        .connection_interface = interface("org.freedesktop.NetworkManager.Settings.Connection"),
        .device_interface = interface("org.freedesktop.NetworkManager.Device"),
        .wireless_interface = interface("org.freedesktop.NetworkManager.Device.Wireless"),
        .access_point_interface = interface("org.freedesktop.NetworkManager.AccessPoint"),
        .properties_interface = interface("org.freedesktop.DBus.Properties"),
        .get_devices = member("GetDevices"),
        .get = member("Get"),
        .request_scan = member("RequestScan"),
        .get_all_access_points = member("GetAllAccessPoints"),
        .check_connectivity = member("CheckConnectivity"),
        .add_connection_unsaved = member("AddConnectionUnsaved"),
        .activate_connection = member("ActivateConnection"),
        .add_and_activate_connection = member("AddAndActivateConnection"),
        .delete_connection = member("Delete"),
        .device_type = "DeviceType",
        .ssid = "Ssid",
        .strength = "Strength",
    };
}

// libdbus strings are NUL-terminated UTF-8: a string that holds a NUL would be
// cut short on the wire, and one that is not UTF-8 makes libdbus abort.
bool sendable(std::string_view text) {
    // The NUL test comes first because libdbus reads a C string and would stop at an embedded NUL
    // rather than reject it.
    return text.find('\0') == std::string_view::npos && util::is_valid_utf8(text);
}

// A name or path from a reply or from the caller, checked as libdbus would
// check it before aborting on an invalid one.
bool valid(std::string_view value, dbus_bool_t (*validate)(const char*, DBusError*)) {
    // The copy gives the validator a NUL-terminated string; the NUL test matters because the
    // validator sees only the text before the first NUL, so "/a\0b" would pass as "/a".
    const std::string text(value);
    return text.find('\0') == std::string::npos && validate(text.c_str(), nullptr);
}

bool valid_path(std::string_view path) { return valid(path, dbus_validate_path); }

// ByteString values are not tested: they travel as a byte array, where any byte, NUL included, is
// allowed.
bool all_sendable(const SettingsDict& settings) {
    for (const auto& [group, entries] : settings) {
        if (!sendable(group)) return false;
        for (const auto& [key, value] : entries) {
            if (!sendable(key)) return false;
            if (const auto* text = std::get_if<std::string>(&value); text && !sendable(*text)) return false;
            if (const auto* list = std::get_if<StringList>(&value)) {
                for (const auto& item : *list)
                    if (!sendable(item)) return false;
            }
        }
    }
    return true;
}

bool sendable(const Argument& arg) {
    return std::visit(
        [](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            // The last branch is the const SettingsDict* kind, so it is dereferenced before its
            // strings are tested.
            if constexpr (std::is_same_v<V, std::string_view>) return sendable(value);
            else if constexpr (std::is_same_v<V, ObjectPath>) return valid_path(value.value);
            else if constexpr (std::is_same_v<V, EmptyOptions>) return true;
            else return all_sendable(*value);
        },
        arg.value());
}

void open_container(DBusMessageIter* parent, int type, const char* signature, DBusMessageIter* child) {
    // libdbus returns false here only when it cannot allocate, so failure ends the process through
    // die.
    if (!dbus_message_iter_open_container(parent, type, signature, child))
        die("dbus_message_iter_open_container");
}
void close_container(DBusMessageIter* parent, DBusMessageIter* child) {
    if (!dbus_message_iter_close_container(parent, child)) die("dbus_message_iter_close_container");
}
void append_string(DBusMessageIter* iter, int type, const std::string& text) {
    const char* data = text.c_str();
    // append_basic takes the address of the char pointer and copies the text into the message, so
    // the string only has to live through this call.
    if (!dbus_message_iter_append_basic(iter, type, &data)) die("dbus_message_iter_append_basic");
}

// Each value is wrapped in a variant whose signature ("s", "as" or "ay") matches its alternative,
// which is what the v in a{sv} requires.
void append_value(DBusMessageIter* iter, const SettingsValue& value) {
    DBusMessageIter variant;
    if (const auto* text = std::get_if<std::string>(&value)) {
        open_container(iter, DBUS_TYPE_VARIANT, "s", &variant);
        append_string(&variant, DBUS_TYPE_STRING, *text);
    } else if (const auto* list = std::get_if<StringList>(&value)) {
        open_container(iter, DBUS_TYPE_VARIANT, "as", &variant);
        DBusMessageIter array;
        open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
        for (const auto& item : *list) append_string(&array, DBUS_TYPE_STRING, item);
        close_container(&variant, &array);
    } else {
        const auto& bytes = std::get<ByteString>(value);
        open_container(iter, DBUS_TYPE_VARIANT, "ay", &variant);
        DBusMessageIter array;
        open_container(&variant, DBUS_TYPE_ARRAY, "y", &array);
        static const unsigned char nothing = 0;
        // For an empty ByteString a pointer to a static byte is passed with a count of 0, so no
        // byte is written and the array stays empty.
        const unsigned char* data = bytes.empty() ? &nothing : bytes.data();
        if (!dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data,
                                                  static_cast<int>(bytes.size())))
            die("dbus_message_iter_append_fixed_array");
        close_container(&variant, &array);
    }
    close_container(iter, &variant);
}

// Builds a{sa{sv}}: an array of group entries, each a string and an inner array of key/variant
// entries; every container is closed in the reverse order it was opened.
void append_settings(DBusMessageIter* iter, const SettingsDict& settings) {
    DBusMessageIter groups;
    open_container(iter, DBUS_TYPE_ARRAY, "{sa{sv}}", &groups);
    for (const auto& [group, entries] : settings) {
        DBusMessageIter group_entry;
        // Dict entries are opened with a null signature; their key and value types come from the
        // enclosing array's signature.
        open_container(&groups, DBUS_TYPE_DICT_ENTRY, nullptr, &group_entry);
        append_string(&group_entry, DBUS_TYPE_STRING, group);
        DBusMessageIter keys;
        open_container(&group_entry, DBUS_TYPE_ARRAY, "{sv}", &keys);
        for (const auto& [key, value] : entries) {
            DBusMessageIter key_entry;
            open_container(&keys, DBUS_TYPE_DICT_ENTRY, nullptr, &key_entry);
            append_string(&key_entry, DBUS_TYPE_STRING, key);
            append_value(&key_entry, value);
            close_container(&keys, &key_entry);
        }
        close_container(&group_entry, &keys);
        close_container(&groups, &group_entry);
    }
    close_container(iter, &groups);
}

void append(DBusMessageIter* iter, const Argument& arg) {
    std::visit(
        [iter](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::string_view>) {
                // A std::string copy is made because the view may not end in a NUL, and
                // append_string needs a C string.
                append_string(iter, DBUS_TYPE_STRING, std::string(value));
            } else if constexpr (std::is_same_v<V, ObjectPath>) {
                append_string(iter, DBUS_TYPE_OBJECT_PATH, std::string(value.value));
            } else if constexpr (std::is_same_v<V, EmptyOptions>) {
                DBusMessageIter options;
                // An a{sv} with no entries is an opened and at once closed array, which puts only
                // an empty array on the wire.
                open_container(iter, DBUS_TYPE_ARRAY, "{sv}", &options);
                close_container(iter, &options);
            } else {
                append_settings(iter, *value);
            }
        },
        arg.value());
}

// Holds the single reference to an outgoing request and drops it on every return path of
// send_call; copying is deleted so the message is never unreferenced twice.
class MessageOwner {
public:
    explicit MessageOwner(DBusMessage* message) : message_(message) {}
    ~MessageOwner() { dbus_message_unref(message_); }
    MessageOwner(const MessageOwner&) = delete;
    MessageOwner& operator=(const MessageOwner&) = delete;
    DBusMessage* get() const { return message_; }

private:
    DBusMessage* message_;
};

// Sends the call and waits up to call_timeout_ms for its answer, an error
// reply included. libdbus's blocking call would turn an error reply into a
// DBusError itself, filling in the error's name or a stock text where the
// reply carries no message; waiting on the pending call keeps the reply as
// the peer sent it. A call that gets no answer in time, or whose connection
// is lost, still ends in the error reply that libdbus makes itself, with its
// own message.
Result<Reply> send_and_wait(DBusConnection* connection, DBusMessage* request) {
    DBusPendingCall* pending = nullptr;
    // Where nothing could be sent, the name and text that libdbus's blocking
    // call reports for the same case.
    if (!dbus_connection_send_with_reply(connection, request, &pending, call_timeout_ms))
        return std::unexpected(OperationError{std::string(DBUS_ERROR_NO_MEMORY), "Not enough memory"});
    if (pending == nullptr)
        return std::unexpected(OperationError{std::string(DBUS_ERROR_DISCONNECTED), "Connection is closed"});
    // Blocks this thread until the answer arrives or libdbus gives up after call_timeout_ms and
    // stores its own error reply.
    dbus_pending_call_block(pending);
    // Stealing moves the reply's reference to this code, so the Reply built from it is its only
    // owner; the pending call's own reference is dropped next.
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    return Reply(reply);
}

// The error's name, and its message when the reply's first value is a string.
OperationError error_from_reply(DBusMessage* reply) {
    // Both fields come from the message, so the error name is present whenever the reply is an
    // error message; the message stays empty when the first value is not a string.
    OperationError error{owned(dbus_message_get_error_name(reply)), std::nullopt};
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&iter, &text);
        error.message = owned(text);
    }
    return error;
}

// The first value of a reply, or DBUS_TYPE_INVALID at the iterator when there is none.
DBusMessageIter first_value(const Reply& reply) {
    DBusMessageIter iter;
    dbus_message_iter_init(reply.get(), &iter);
    return iter;
}

template <class T>
Result<T> read_basic(DBusMessageIter* iter, int type) {
    const int found = dbus_message_iter_get_arg_type(iter);
    // The position is always 0 because only first values are read; for example read_u32 on a reply
    // that starts with a string gives "expected u32, found String".
    if (found != type) return std::unexpected(OperationError::type_mismatch(0, type, found));
    T value{};
    // For a string or path, get_basic stores a pointer into the reply's own memory, valid only
    // while the Reply lives; read_object_path copies it for that reason.
    dbus_message_iter_get_basic(iter, &value);
    return value;
}

template <class T>
constexpr int content_type() {
    // ByteString maps to the array code; whether its elements are bytes is decided later, element
    // by element.
    if constexpr (std::is_same_v<T, std::uint32_t>) return DBUS_TYPE_UINT32;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return DBUS_TYPE_BYTE;
    else return DBUS_TYPE_ARRAY;
}

}  // namespace


std::string OperationError::display() const {
    // Invalid UTF-8 is dropped rather than passed on, so display() always returns text fit to
    // show, or nothing.
    if (!message || !util::is_valid_utf8(*message)) return {};
    return *message;
}

OperationError OperationError::type_mismatch(int position, int expected_type, int found_type) {
    std::string text = "D-Bus argument type mismatch at position ";
    text += std::to_string(position);
    text += ": expected ";
    text += dbus_type_name(expected_type);
    text += ", found ";
    // A property whose variant holds the wrong type is reported against the
    // variant itself, so both codes are "Variant".
    text += expected_type == found_type ? std::string_view("same but still different somehow")
                                        : dbus_type_name(found_type);
    return OperationError{std::string(failed_error_name), std::move(text)};
}

// Carries the generic Failed error name, so such a failure looks like any other D-Bus failure to
// callers that test the name.
OperationError OperationError::failure(std::string message) {
    return OperationError{std::string(failed_error_name), std::move(message)};
}

// Any code not listed, including a container code such as DICT_ENTRY's open form, reads as
// "unknown".
std::string_view dbus_type_name(int type_code) {
    switch (type_code) {
        case DBUS_TYPE_VARIANT: return "Variant";
        case DBUS_TYPE_ARRAY: return "Array/Dict";
        case DBUS_TYPE_STRUCT: return "Struct";
        case DBUS_TYPE_STRING: return "String";
        case DBUS_TYPE_DICT_ENTRY: return "Dict entry";
        case DBUS_TYPE_OBJECT_PATH: return "Path";
        case DBUS_TYPE_SIGNATURE: return "Signature";
        case DBUS_TYPE_UNIX_FD: return "File";
        case DBUS_TYPE_BOOLEAN: return "bool";
        case DBUS_TYPE_BYTE: return "u8";
        case DBUS_TYPE_INT16: return "i16";
        case DBUS_TYPE_DOUBLE: return "f64";
        case DBUS_TYPE_INT32: return "i32";
        case DBUS_TYPE_INT64: return "i64";
        case DBUS_TYPE_UINT16: return "u16";
        case DBUS_TYPE_UINT32: return "u32";
        case DBUS_TYPE_UINT64: return "u64";
        case DBUS_TYPE_INVALID: return "nothing";
        default: return "unknown";
    }
}

const Names& names() {
    // The function-local static builds and validates the table on the first call only; a bad
    // constant therefore aborts at first use.
    static const Names table = build_names();
    return table;
}

const char* nm_bus_name() { return names().bus; }

SystemBusConnection::SystemBusConnection(SystemBusConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

// Moving the old value into `dropped` makes its destructor close the previous connection when this
// block ends; the self-check keeps a self-move from closing the connection it keeps.
SystemBusConnection& SystemBusConnection::operator=(SystemBusConnection&& other) noexcept {
    if (this != &other) {
        SystemBusConnection dropped(std::move(*this));
        connection_ = std::exchange(other.connection_, nullptr);
    }
    return *this;
}

SystemBusConnection::~SystemBusConnection() {
    // A moved-from connection holds null and owns nothing.
    if (connection_ == nullptr) return;
    // A private connection must be closed before its last reference is dropped; closing also ends
    // any call still waiting on it.
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

Result<SystemBusConnection> open_system_bus() {
    ensure_threads_initialised();
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other code in the process, so one operation on one
    // thread can close it without affecting others.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (connection == nullptr) {
        OperationError failure = from_dbus_error(error);
        dbus_error_free(&error);
        return std::unexpected(std::move(failure));
    }
    // Without this, losing the system bus would make libdbus call exit and end the whole service.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    dbus_error_free(&error);
    return SystemBusConnection(connection);
}

Reply::Reply(Reply&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // Same scheme as SystemBusConnection: the old message is released through the temporary's
        // destructor.
        Reply dropped(std::move(*this));
        message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    // Moved-from replies hold null, and unref must not see null.
    if (message_ != nullptr) dbus_message_unref(message_);
}

bool Reply::is_error() const { return dbus_message_get_type(message_) == DBUS_MESSAGE_TYPE_ERROR; }

std::optional<std::string> Reply::sender() const { return owned(dbus_message_get_sender(message_)); }

Result<Reply> send_call(SystemBusConnection& connection, std::string_view destination, std::string_view path,
                        std::string_view interface, std::string_view member,
                        std::initializer_list<Argument> args) {
    // The destination may be a unique name taken from an earlier reply.
    if (!valid(destination, dbus_validate_bus_name))
        return std::unexpected(OperationError{std::string(invalid_args_error_name), "invalid D-Bus bus name"});
    // Paths come from NetworkManager's replies or from the caller; libdbus
    // would abort on an invalid one, so it is refused here instead.
    if (!valid_path(path))
        return std::unexpected(OperationError{std::string(invalid_args_error_name),
                                              "invalid D-Bus object path"});
    // Every argument is tested before the message is built, so a bad one never reaches the append
    // helpers, which cannot fail gracefully.
    for (const Argument& arg : args) {
        if (!sendable(arg))
            return std::unexpected(OperationError{
                std::string(invalid_args_error_name),
                "D-Bus argument is not valid UTF-8 or holds a NUL character"});
    }

    // Each std::string temporary lives until the end of this statement, giving libdbus
    // NUL-terminated copies of the views.
    DBusMessage* created = dbus_message_new_method_call(
        std::string(destination).c_str(), std::string(path).c_str(), std::string(interface).c_str(),
        std::string(member).c_str());
    if (created == nullptr) die("dbus_message_new_method_call");
    const MessageOwner request(created);

    DBusMessageIter iter;
    dbus_message_iter_init_append(request.get(), &iter);
    // Arguments go into the message in the order the caller listed them, which must match the
    // method's signature.
    for (const Argument& arg : args) append(&iter, arg);

    return send_and_wait(connection.get(), request.get());
}

Result<Reply> unless_error(Reply reply) {
    // The Reply is consumed here: on error only the extracted name and message survive.
    if (reply.is_error()) return std::unexpected(error_from_reply(reply.get()));
    return reply;
}

Result<Reply> call_method(SystemBusConnection& connection, std::string_view path,
                          std::string_view interface, std::string_view member,
                          std::initializer_list<Argument> args) {
    auto reply = send_call(connection, nm_bus_name(), path, interface, member, args);
    // A send failure is passed on as it is; only a reply that did arrive is tested for being an
    // error.
    if (!reply) return reply;
    return unless_error(std::move(*reply));
}

Result<std::uint32_t> read_u32(const Reply& reply) {
    DBusMessageIter iter = first_value(reply);
    // dbus_uint32_t is the type libdbus writes for a u32; the Result converts it to std::uint32_t.
    return read_basic<dbus_uint32_t>(&iter, DBUS_TYPE_UINT32);
}

Result<std::uint8_t> read_byte(const Reply& reply) {
    DBusMessageIter iter = first_value(reply);
    return read_basic<unsigned char>(&iter, DBUS_TYPE_BYTE);
}

Result<std::string> read_object_path(const Reply& reply) {
    DBusMessageIter iter = first_value(reply);
    auto text = read_basic<const char*>(&iter, DBUS_TYPE_OBJECT_PATH);
    if (!text) return std::unexpected(std::move(text.error()));
    // The string is copied before `reply` can be destroyed, since the pointer reads into its
    // memory.
    return std::string(*text);
}

Result<std::vector<std::string>> read_object_path_array(const Reply& reply) {
    DBusMessageIter iter = first_value(reply);
    const int found = dbus_message_iter_get_arg_type(&iter);
    if (found != DBUS_TYPE_ARRAY)
        return std::unexpected(OperationError::type_mismatch(0, DBUS_TYPE_ARRAY, found));
    DBusMessageIter element;
    dbus_message_iter_recurse(&iter, &element);
    std::vector<std::string> paths;
    // The loop ends at the array's end (the INVALID code) or at the first element that is not a
    // path; an empty array yields an empty list.
    while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_OBJECT_PATH) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&element, &text);
        // Each path is copied, as the pointer lives only as long as the reply.
        paths.emplace_back(text);
        dbus_message_iter_next(&element);
    }
    return paths;
}

template <class T>
    requires std::same_as<T, std::uint32_t> || std::same_as<T, std::uint8_t> ||
             std::same_as<T, ByteString>
Result<T> get_property(SystemBusConnection& connection, std::string_view path,
                       std::string_view interface, std::string_view name) {
    const Names& n = names();
    // Properties.Get takes the interface name and the property name as two strings and answers
    // with one variant.
    auto reply = call_method(connection, path, n.properties_interface, n.get, {interface, name});
    if (!reply) return std::unexpected(std::move(reply.error()));

    DBusMessageIter iter = first_value(*reply);
    const int found = dbus_message_iter_get_arg_type(&iter);
    if (found != DBUS_TYPE_VARIANT)
        return std::unexpected(OperationError::type_mismatch(0, DBUS_TYPE_VARIANT, found));
    DBusMessageIter content;
    dbus_message_iter_recurse(&iter, &content);
    // The content test means asking for std::uint8_t where the variant holds a u32 fails with a
    // mismatch instead of reading the wrong width.
    if (dbus_message_iter_get_arg_type(&content) != content_type<T>())
        return std::unexpected(OperationError::type_mismatch(0, DBUS_TYPE_VARIANT, DBUS_TYPE_VARIANT));

    if constexpr (std::is_same_v<T, ByteString>) {
        DBusMessageIter element;
        dbus_message_iter_recurse(&content, &element);
        ByteString bytes;
        // Bytes are collected one at a time until the array ends or a non-byte element appears.
        while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_BYTE) {
            unsigned char byte = 0;
            dbus_message_iter_get_basic(&element, &byte);
            bytes.push_back(byte);
            dbus_message_iter_next(&element);
        }
        return bytes;
    } else {
        using Wire = std::conditional_t<std::is_same_v<T, std::uint32_t>, dbus_uint32_t, unsigned char>;
        Wire value{};
        dbus_message_iter_get_basic(&content, &value);
        return static_cast<T>(value);
    }
}

// The template body exists only in this file, so the three allowed types are instantiated here for
// other files to link against.
template Result<std::uint32_t> get_property<std::uint32_t>(SystemBusConnection&, std::string_view,
                                                           std::string_view, std::string_view);
template Result<std::uint8_t> get_property<std::uint8_t>(SystemBusConnection&, std::string_view,
                                                         std::string_view, std::string_view);
template Result<ByteString> get_property<ByteString>(SystemBusConnection&, std::string_view,
                                                     std::string_view, std::string_view);

}  // namespace nm
