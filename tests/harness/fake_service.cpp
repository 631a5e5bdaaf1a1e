/*
 * A fake D-Bus service for tests. The constructor opens a private connection to the given bus,
 * registers, and takes the bus name without queueing; only on success does it start a thread
 * running run(). run() records each method call as "path interface.member" under the mutex that
 * calls() also takes, then sends whatever reply the handler builds. The destructor sets stop_ and
 * joins the thread before closing the connection, so the thread never touches a closed connection.
 * The free functions build replies for handlers.
 */
#include "fake_service.hpp"

namespace harness {

FakeService::FakeService(const std::string& address, const std::string& bus_name, Handler handler)
    : handler_(std::move(handler)) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection != nullptr && dbus_bus_register(connection, &error)) {
        // With DO_NOT_QUEUE, a name held elsewhere comes back as a non-primary result with no
        // error set, so one is set here for the failure path below.
        const int result = dbus_bus_request_name(connection, bus_name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER && !dbus_error_is_set(&error))
            dbus_set_error(&error, DBUS_ERROR_FAILED, "the name %s is taken", bus_name.c_str());
    }
    // On failure the message is kept in error_ and the constructor returns before any thread
    // starts.
    if (connection == nullptr || dbus_error_is_set(&error)) {
        error_ = std::string("fake service: ") + (error.message ? error.message : "cannot connect");
        dbus_error_free(&error);
        if (connection != nullptr) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        return;
    }
    // A disconnect then ends run() instead of the test process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    connection_ = connection;
    thread_ = std::thread([this] { run(); });
}

FakeService::~FakeService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
}

std::vector<std::string> FakeService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeService::run() {
    while (!stop_) {
        // Blocks at most 50 ms, so stop_ is seen within about that long after the destructor sets
        // it.
        if (!dbus_connection_read_write(connection_, 50)) return;  // disconnected
        while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                {
                    std::lock_guard lock(mutex_);
                    calls_.push_back(std::string(dbus_message_get_path(message)) + " " +
                                     (dbus_message_get_interface(message) ? dbus_message_get_interface(message) : "") +
                                     "." + dbus_message_get_member(message));
                }
                // A null reply sends nothing; the flush pushes a real one out at once.
                if (DBusMessage* reply = handler_(message)) {
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_message_unref(reply);
                    dbus_connection_flush(connection_);
                }
            }
            dbus_message_unref(message);
        }
    }
}

DBusMessage* empty_return(DBusMessage* call) { return dbus_message_new_method_return(call); }

DBusMessage* return_basic(DBusMessage* call, int type, const void* value) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter iter;
    dbus_message_iter_init_append(reply, &iter);
    dbus_message_iter_append_basic(&iter, type, value);
    return reply;
}

DBusMessage* error_without_message(DBusMessage* call, const char* error_name) {
    // A null message gives an error reply whose body has no message string.
    return dbus_message_new_error(call, error_name, nullptr);
}

DBusMessage* error_with_number(DBusMessage* call, const char* error_name, std::uint32_t value) {
    // The u32 sits where the message string would be.
    DBusMessage* reply = dbus_message_new_error(call, error_name, nullptr);
    DBusMessageIter iter;
    dbus_message_iter_init_append(reply, &iter);
    const dbus_uint32_t number = value;
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number);
    return reply;
}

}  // namespace harness
