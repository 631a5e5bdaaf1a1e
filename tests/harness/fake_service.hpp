#pragma once
// A service of the test's own on libdbus, for replies that dbusmock cannot
// shape (an error reply without any message, an error whose first value is
// not a string, replies of hand-made types). It owns a bus name on the given
// bus and answers every method call on its own thread until it is dropped.
//
//   FakeService(address, name, handler)   handler builds the reply (or nullptr: no reply)
//   calls()                               "path interface.member" of each call so far
//   reply builders                        method_return_with / error_without_message / ...
#include <dbus/dbus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

class FakeService {
public:
    // Gets the call; gives a new message to send (the service releases it) or nullptr.
    using Handler = std::function<DBusMessage*(DBusMessage* call)>;

    FakeService(const std::string& address, const std::string& bus_name, Handler handler);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::vector<std::string> calls() const;

private:
    void run();

    DBusConnection* connection_ = nullptr;
    Handler handler_;
    std::string error_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::thread thread_;
};

// A method return holding nothing.
DBusMessage* empty_return(DBusMessage* call);
// A method return holding one value of a basic type (DBUS_TYPE_*; value points at it).
DBusMessage* return_basic(DBusMessage* call, int type, const void* value);
// An error reply with no body at all.
DBusMessage* error_without_message(DBusMessage* call, const char* error_name);
// An error reply whose first value is a u32 instead of a message string.
DBusMessage* error_with_number(DBusMessage* call, const char* error_name, std::uint32_t value);

}  // namespace harness
