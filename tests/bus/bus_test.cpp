// The bus layer against the NetworkManager mock and a fake service of our own:
// argument encoding, reply type tests, property reads and error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "nm/bus.hpp"
#include "nm/connection_config/connection.hpp"
#include "nm_fixture.hpp"

namespace {

using harness::nm_manager_interface;
using harness::nm_manager_path;

// The one member name used for the mock method that answer() installs, for call_probe()'s call,
// and for the property PropertyTest sets and reads.
constexpr const char* probe = "Probe";

class BusTest : public harness::NmMockTest {
protected:
    // Each test built on this fixture, parameterized ones included, ends by checking the fixture's
    // no_connection_left(), so every connection a test body opens must be gone once the body
    // returns.
    void TearDown() override { EXPECT_TRUE(no_connection_left()); }

    // Makes Probe on the manager answer with `out_sig` and the Python `code`.
    void answer(const std::string& out_sig, const std::string& code) {
        // No input signature, so call_probe() sends no arguments; an empty out_sig with empty code
        // yields a reply with no values at all, which the readers report as "found nothing".
        nm.add_method(nm_manager_path, nm_manager_interface, probe, "", out_sig, code);
    }

    // A fresh connection per probe; an opening failure is passed on as the result's error, so a
    // failing ASSERT_TRUE on the reply prints the bus error as well.
    nm::Result<nm::Reply> call_probe() {
        auto connection = nm::open_system_bus();
        if (!connection) return std::unexpected(connection.error());
        return nm::call_method(*connection, nm_manager_path, nm_manager_interface, probe);
    }
};

const std::string mismatch = "D-Bus argument type mismatch at position 0: expected ";

TEST_F(BusTest, ArgumentsAreSentInOrderWithTheirTypes) {
    // The declared input signature s, o, a{sv}, a{sa{sv}} lists the D-Bus types the four arguments
    // below are meant to encode to, in order: plain text as a string, ObjectPath as a path,
    // EmptyOptions as an empty dictionary.
    nm.add_method(nm_manager_path, nm_manager_interface, "Take", "soa{sv}a{sa{sv}}", "", "");
    nm::SettingsDict settings = {
        {"connection", {{"id", std::string("Café")}, {"permissions", nm::StringList{"user:a", "user:b"}}}},
        {"802-11-wireless", {{"ssid", nm::ByteString{0x43, 0xC3, 0xA9, 0x00}}}},
        {"ipv4", {{"dns-search", nm::StringList{}}}},
        {"proxy", {}},
    };

    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection) << connection.error().display();
    auto reply = nm::call_method(*connection, nm_manager_path, nm_manager_interface, "Take",
                                 {"text", nm::ObjectPath{"/a/b"}, nm::EmptyOptions{}, settings});
    ASSERT_TRUE(reply) << reply.error().display();

    // The mock records each argument as text: the byte string as its byte numbers with the
    // trailing NUL kept (0x43, 0xC3, 0xA9, 0x00 as 67, 195, 169, 0), an empty list as [], an empty
    // group as {}, and the groups in key order rather than the order given.
    EXPECT_EQ(nm.calls(nm_manager_path, "Take"),
              (std::vector<harness::MockCall>{{
                  "\"text\"",
                  "\"/a/b\"",
                  "{}",
                  "{\"802-11-wireless\": {\"ssid\": [67, 195, 169, 0]}, "
                  "\"connection\": {\"id\": \"Café\", \"permissions\": [\"user:a\", \"user:b\"]}, "
                  "\"ipv4\": {\"dns-search\": []}, \"proxy\": {}}",
              }}));
}

TEST_F(BusTest, SettingsDictionaryOfWpaPskProfileReachesTheBus) {
    nm.add_method(nm_manager_path, nm_manager_interface, "Take", "a{sa{sv}}", "", "");
    nm::ConnectionSettings settings;
    // The expected dictionary shows what configure_wpa_psk and to_settings_dict produce together:
    // the SSID "Hi" as its byte values 72, 105, the PSK as plain text, and empty ipv4, ipv6 and
    // proxy groups that are still sent.
    nm::configure_wpa_psk(settings, "Hi", "secret12");

    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(nm::call_method(*connection, nm_manager_path, nm_manager_interface, "Take",
                                {nm::to_settings_dict(settings)}));

    EXPECT_EQ(nm.calls(nm_manager_path, "Take"),
              (std::vector<harness::MockCall>{{
                  "{\"802-11-wireless\": {\"mode\": \"infrastructure\", \"security\": "
                  "\"802-11-wireless-security\", \"ssid\": [72, 105]}, "
                  "\"802-11-wireless-security\": {\"auth-alg\": \"open\", \"key-mgmt\": \"wpa-psk\", "
                  "\"psk\": \"secret12\"}, "
                  "\"connection\": {\"id\": \"Hi\", \"type\": \"802-11-wireless\"}, "
                  "\"ipv4\": {}, \"ipv6\": {}, \"proxy\": {}}",
              }}));
}

// Strings that libdbus cannot carry are refused before anything is sent,
// instead of being cut at a NUL or ending the process.
TEST_F(BusTest, UnsendableArgumentsAreRefusedWithoutCall) {
    nm.add_method(nm_manager_path, nm_manager_interface, "Take", "s", "", "");
    nm.add_method(nm_manager_path, nm_manager_interface, "TakeSettings", "a{sa{sv}}", "", "");
    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection);

    // An explicit length of 5 keeps the NUL and "cd"; built from the literal alone the string
    // would stop at "ab".
    const std::string with_nul("ab\0cd", 5);
    EXPECT_FALSE(nm::call_method(*connection, nm_manager_path, nm_manager_interface, "Take", {with_nul}));
    // A lone 0xFF byte is not valid UTF-8, which D-Bus requires of every string.
    EXPECT_FALSE(nm::call_method(*connection, nm_manager_path, nm_manager_interface, "Take", {"\xFF"}));
    const nm::SettingsDict settings = {{"802-11-wireless-security", {{"psk", with_nul}}}};
    // A NUL nested inside a settings dictionary's variant is refused just as a top-level one is,
    // and the refusal carries the standard InvalidArgs error name.
    auto refused = nm::call_method(*connection, nm_manager_path, nm_manager_interface, "TakeSettings", {settings});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name, "org.freedesktop.DBus.Error.InvalidArgs");
    // An object path must begin with "/", so this destination is refused like the unsendable
    // strings.
    EXPECT_FALSE(nm::call_method(*connection, "not/a/path", nm_manager_interface, "Take", {"x"}));

    // Neither method saw a single call, which is what shows the refusals happened before anything
    // was sent.
    EXPECT_TRUE(nm.calls(nm_manager_path, "Take").empty());
    EXPECT_TRUE(nm.calls(nm_manager_path, "TakeSettings").empty());
}

// One row of a reply test: name is the test's name suffix and what PrintTo shows in place of the
// raw fields; out_sig and code set up the probe's answer.
struct ReplyCase {
    const char* name;
    const char* out_sig;
    const char* code;
    const char* expected;  // what the reader gives, or the type-mismatch message
    friend void PrintTo(const ReplyCase& reply, std::ostream* out) { *out << reply.name; }
};

class ReadU32Test : public BusTest, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(ReadU32Test, FirstValueMustBeU32) {
    answer(GetParam().out_sig, GetParam().code);
    auto reply = call_probe();
    ASSERT_TRUE(reply) << reply.error().display();
    auto value = nm::read_u32(*reply);
    // Folding both outcomes into one string lets a single comparison check values and errors
    // alike: a value becomes decimal text, an error its display text, so a wrong outcome shows as
    // a readable difference.
    EXPECT_EQ(value ? std::to_string(*value) : value.error().display(), GetParam().expected);
}
// Only the first value of the reply counts (70 of "us"), and no type is converted: an i32 or a
// variant holding a u32 is a mismatch named by the type found.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadU32Test,
    ::testing::Values(ReplyCase{"U32", "u", "ret = 4", "4"},
                      ReplyCase{"FirstOfSeveral", "us", "ret = (70, 'more')", "70"},
                      ReplyCase{"NoValue", "", "", "D-Bus argument type mismatch at position 0: expected u32, found nothing"},
                      ReplyCase{"I32", "i", "ret = 4", "D-Bus argument type mismatch at position 0: expected u32, found i32"},
                      ReplyCase{"Variant", "v", "ret = dbus.UInt32(4)",
                                "D-Bus argument type mismatch at position 0: expected u32, found Variant"}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadByteTest : public BusTest, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(ReadByteTest, FirstValueMustBeByte) {
    answer(GetParam().out_sig, GetParam().code);
    auto reply = call_probe();
    ASSERT_TRUE(reply) << reply.error().display();
    auto value = nm::read_byte(*reply);
    EXPECT_EQ(value ? std::to_string(*value) : value.error().display(), GetParam().expected);
}
// 255 fits a byte, yet as a u16 it is refused: the reader checks the D-Bus type, not the value.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadByteTest,
    ::testing::Values(ReplyCase{"Byte", "y", "ret = 255", "255"},
                      ReplyCase{"U16", "q", "ret = 255", "D-Bus argument type mismatch at position 0: expected u8, found u16"}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadObjectPathTest : public BusTest, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(ReadObjectPathTest, FirstValueMustBeObjectPath) {
    answer(GetParam().out_sig, GetParam().code);
    auto reply = call_probe();
    ASSERT_TRUE(reply) << reply.error().display();
    auto value = nm::read_object_path(*reply);
    EXPECT_EQ(value ? *value : value.error().display(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadObjectPathTest,
    ::testing::Values(
        ReplyCase{"Path", "o", "ret = '/org/freedesktop/NetworkManager/Settings/7'",
                  "/org/freedesktop/NetworkManager/Settings/7"},
        // AddAndActivateConnection answers (oo); only the first counts.
        ReplyCase{"FirstOfTwo", "oo", "ret = ('/a', '/b')", "/a"},
        ReplyCase{"String", "s", "ret = '/a'", "D-Bus argument type mismatch at position 0: expected Path, found String"},
        ReplyCase{"NoValue", "", "", "D-Bus argument type mismatch at position 0: expected Path, found nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Items are separated by single spaces inside brackets; the space is added only once out holds
// more than "[", so {"/a", "/b/c"} gives "[/a /b/c]" and no items give "[]".
std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? " " : "") + item;
    return out + "]";
}

class ReadObjectPathArrayTest : public BusTest, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(ReadObjectPathArrayTest, FirstValueMustBeArrayOfPaths) {
    answer(GetParam().out_sig, GetParam().code);
    auto reply = call_probe();
    ASSERT_TRUE(reply) << reply.error().display();
    auto value = nm::read_object_path_array(*reply);
    EXPECT_EQ(value ? joined(*value) : value.error().display(), GetParam().expected);
}
// An array not of paths reads as empty instead of failing: in "av" each item is a variant, so even
// the wrapped first path ends the read at once, and "as" gives nothing; only a first value that is
// no array at all is a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadObjectPathArrayTest,
    ::testing::Values(
        ReplyCase{"Paths", "ao", "ret = ['/a', '/b/c']", "[/a /b/c]"},
        ReplyCase{"Empty", "ao", "ret = []", "[]"},
        ReplyCase{"UpToFirstNonPath", "av", "ret = [dbus.ObjectPath('/a'), 'x', dbus.ObjectPath('/b')]",
                  "[]"},
        ReplyCase{"Strings", "as", "ret = ['/a']", "[]"},
        ReplyCase{"U32", "u", "ret = 2", "D-Bus argument type mismatch at position 0: expected Array/Dict, found u32"},
        ReplyCase{"Struct", "(ao)", "ret = (['/a'],)",
                  "D-Bus argument type mismatch at position 0: expected Array/Dict, found Struct"},
        ReplyCase{"NoValue", "", "", "D-Bus argument type mismatch at position 0: expected Array/Dict, found nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Properties: the value is set on the mock's manager object as a Python
// expression, then read with get_property<T>.
struct PropertyCase {
    const char* name;
    // Evaluated as Python by the mock, so the dbus.* wrapper fixes the D-Bus type the property's
    // variant holds.
    const char* python_value;
    const char* expected;
    friend void PrintTo(const PropertyCase& property, std::ostream* out) { *out << property.name; }
};

template <class T>
std::string shown(const nm::Result<T>& value) {
    if (!value) return value.error().display();
    // Byte strings print as "bytes:" then each byte followed by a comma, e.g. 72, 255, 105 as
    // "bytes:72,255,105,", so an empty one is "bytes:" and still differs from any error text;
    // other types print as decimal.
    if constexpr (std::is_same_v<T, nm::ByteString>) {
        std::string out;
        for (auto byte : *value) out += std::to_string(byte) + ",";
        return "bytes:" + out;
    } else {
        return std::to_string(*value);
    }
}

class PropertyTest : public BusTest, public ::testing::WithParamInterface<PropertyCase> {
protected:
    template <class T>
    std::string read() {
        // The property is set before connecting and read over a fresh connection, which goes out
        // of scope when read() returns.
        nm.set_property(nm_manager_path, nm_manager_interface, probe, GetParam().python_value);
        auto connection = nm::open_system_bus();
        if (!connection) return connection.error().display();
        return shown(nm::get_property<T>(*connection, nm_manager_path, nm_manager_interface, probe));
    }
};

// Any wrong type inside the variant gives this one text, unlike the plain replies above, which
// name the type found.
const std::string variant_mismatch = "D-Bus argument type mismatch at position 0: expected Variant, "
                                     "found same but still different somehow";

class U32PropertyTest : public PropertyTest {};
TEST_P(U32PropertyTest, VariantMustHoldU32) { EXPECT_EQ(read<std::uint32_t>(), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Values, U32PropertyTest,
                         ::testing::Values(PropertyCase{"U32", "dbus.UInt32(2)", "2"},
                                           PropertyCase{"String", "dbus.String('2')", variant_mismatch.c_str()},
                                           PropertyCase{"I32", "dbus.Int32(2)", variant_mismatch.c_str()}),
                         [](const auto& info) { return std::string(info.param.name); });

class BytePropertyTest : public PropertyTest {};
TEST_P(BytePropertyTest, VariantMustHoldByte) { EXPECT_EQ(read<std::uint8_t>(), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Values, BytePropertyTest,
                         ::testing::Values(PropertyCase{"Byte", "dbus.Byte(7)", "7"},
                                           PropertyCase{"U32", "dbus.UInt32(7)", variant_mismatch.c_str()}),
                         [](const auto& info) { return std::string(info.param.name); });

class BytesPropertyTest : public PropertyTest {};
TEST_P(BytesPropertyTest, VariantMustHoldArrayReadAsBytes) { EXPECT_EQ(read<nm::ByteString>(), GetParam().expected); }
// A byte array reads byte for byte, 0xff included; an array of another element type reads as empty
// bytes rather than failing, while a non-array in the variant is the mismatch.
INSTANTIATE_TEST_SUITE_P(
    Values, BytesPropertyTest,
    ::testing::Values(PropertyCase{"Bytes", "dbus.ByteArray(b'H\\xffi')", "bytes:72,255,105,"},
                      PropertyCase{"Empty", "dbus.Array([], signature='y')", "bytes:"},
                      PropertyCase{"NotBytes", "dbus.Array([dbus.UInt32(72)], signature='u')", "bytes:"},
                      PropertyCase{"String", "dbus.String('Hi')", variant_mismatch.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusTest, PropertyReplyThatIsNoVariantNamesWhatCame) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"u", mismatch + "Variant, found u32"},
        {"", mismatch + "Variant, found nothing"},
    };
    for (const auto& [out_sig, message] : cases) {
        // A plain Get method on the properties interface replaces the mock's own, so the reply is
        // a bare u32 or no value instead of a variant; code is given only when there is an output
        // to return.
        nm.add_method(nm_manager_path, harness::properties_interface, "Get", "ss", out_sig,
                      out_sig.empty() ? "" : "ret = 2");
        auto connection = nm::open_system_bus();
        ASSERT_TRUE(connection);
        auto value = nm::get_property<std::uint32_t>(*connection, nm_manager_path, nm_manager_interface, probe);
        ASSERT_FALSE(value) << out_sig;
        EXPECT_EQ(value.error().display(), message);
    }
}

TEST_F(BusTest, PropertyReadSendsInterfaceAndName) {
    nm.log_property_reads(nm_manager_path);
    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(nm::get_property<std::uint32_t>(*connection, nm_manager_path, nm_manager_interface, "Connectivity"));
    // The property read is a Get call whose two string arguments are the interface name and the
    // property name, in that order.
    EXPECT_EQ(nm.calls(nm_manager_path, "Get"),
              (std::vector<harness::MockCall>{{"\"org.freedesktop.NetworkManager\"", "\"Connectivity\""}}));
}

TEST_F(BusTest, ErrorReplyGivesNameAndMessageUnchanged) {
    // The error name and message come back exactly as the mock sent them; display() gives the
    // message alone, without the name.
    nm.fail_method(nm_manager_path, nm_manager_interface, probe, "", "org.freedesktop.NetworkManager.PermissionDenied",
                   "Not authorized to control networking.");
    auto reply = call_probe();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().name, "org.freedesktop.NetworkManager.PermissionDenied");
    EXPECT_EQ(reply.error().display(), "Not authorized to control networking.");
}

TEST_F(BusTest, ManyOperationsLeaveNoConnection) {
    nm.add_wifi_device("wlan0");
    // Twenty rounds of open, call and drop; the TearDown check fails if any of them leaves a
    // connection behind.
    for (int i = 0; i < 20; ++i) {
        auto connection = nm::open_system_bus();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(nm::call_method(*connection, nm_manager_path, nm_manager_interface, "GetDevices"));
    }
}

// Replies that no dbusmock method can give come from a service of our own.
class FakeServiceTest : public ::testing::Test {
protected:
    // The harness's own bus, which open_system_bus() reaches in these tests; each test checks
    // bus.ok() before relying on it.
    harness::SystemBus bus;
};

// An error reply is shown by its own message alone. Where it carries none,
// libdbus's blocking call would fill in the error's name, or a stock text
// such as "Unknown error" for Failed; that text never came from the peer.
TEST_F(FakeServiceTest, ErrorReplyWithoutMessageStringHasNoMessage) {
    struct Case {
        const char* member;
        const char* error_name;
        bool number_body;  // a u32 first, in place of the message
    };
    static const Case cases[] = {
        {"NoBody", "org.freedesktop.NetworkManager.Quiet", false},
        {"NoBodyFailed", "org.freedesktop.DBus.Error.Failed", false},
        {"NumberBody", "org.freedesktop.NetworkManager.Numeric", true},
        {"NumberBodyFailed", "org.freedesktop.DBus.Error.Failed", true},
    };
    ASSERT_TRUE(bus.ok()) << bus.error();
    // The service answers by member name: the four listed members get error replies, anything else
    // an empty method return.
    harness::FakeService service(bus.address(), nm::nm_bus_name(), [](DBusMessage* call) {
        const std::string member = dbus_message_get_member(call);
        for (const Case& c : cases) {
            if (member == c.member)
                return c.number_body ? harness::error_with_number(call, c.error_name, 7)
                                     : harness::error_without_message(call, c.error_name);
        }
        return harness::empty_return(call);
    });
    ASSERT_TRUE(service.ok()) << service.error();

    for (const Case& c : cases) {
        auto connection = nm::open_system_bus();
        ASSERT_TRUE(connection);
        auto reply = nm::call_method(*connection, nm_manager_path, nm_manager_interface, c.member);
        ASSERT_FALSE(reply) << c.member;
        EXPECT_EQ(reply.error().name, c.error_name) << c.member;
        // No message at all rather than a filled-in one, so display() is empty even for Failed.
        EXPECT_EQ(reply.error().message, std::nullopt) << c.member;
        EXPECT_EQ(reply.error().display(), "") << c.member;
    }
    EXPECT_EQ(service.calls().size(), std::size(cases));
}

// What libdbus's own blocking call reports for the same call on `connection`.
nm::OperationError blocking_call_error(DBusConnection* connection, const char* member) {
    // Sent as a plain blocking libdbus call, this gives the reference name and text that our own
    // call has to match.
    DBusMessage* request =
        dbus_message_new_method_call(nm::nm_bus_name(), nm_manager_path, nm_manager_interface, member);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, request, nm::call_timeout_ms, &error);
    dbus_message_unref(request);
    // A call that succeeds leaves the error unset, giving "no error" and an empty message, so
    // expect_same then fails on the name.
    nm::OperationError result{std::string(error.name ? error.name : "no error"),
                              std::string(error.message ? error.message : "")};
    // The reply matters only for its error, so it is released here, and the error is freed only
    // after its name and message are copied.
    if (reply != nullptr) dbus_message_unref(reply);
    dbus_error_free(&error);
    return result;
}

// The name is checked against the expected constant as well as libdbus's, so the test also fails
// when both sides agree on an unexpected error; the display must not be empty.
void expect_same(const nm::Result<nm::Reply>& ours, const nm::OperationError& libdbus, const char* name) {
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().name, name);
    EXPECT_EQ(ours.error().name, libdbus.name);
    EXPECT_EQ(ours.error().message, libdbus.message);
    EXPECT_FALSE(ours.error().display().empty());
}

// Errors that the bus or libdbus make themselves keep their texts: the same
// name and message as libdbus's blocking call reports.
TEST_F(FakeServiceTest, NameWithoutOwnerGivesTheBusMessage) {
    ASSERT_TRUE(bus.ok()) << bus.error();
    auto ours = nm::open_system_bus();
    auto reference = nm::open_system_bus();
    ASSERT_TRUE(ours && reference);
    // No service owns the manager's bus name here, so both calls are answered by the bus itself
    // with ServiceUnknown.
    expect_same(nm::call_method(*ours, nm_manager_path, nm_manager_interface, "GetDevices"),
                blocking_call_error(reference->get(), "GetDevices"), "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(FakeServiceTest, NoAnswerGivesLibdbusTimeoutMessage) {
    ASSERT_TRUE(bus.ok()) << bus.error();
    // Returning nullptr sends no reply, so each call waits out its time-out before NoReply.
    harness::FakeService service(bus.address(), nm::nm_bus_name(), [](DBusMessage*) { return nullptr; });
    ASSERT_TRUE(service.ok()) << service.error();
    auto ours = nm::open_system_bus();
    auto reference = nm::open_system_bus();
    ASSERT_TRUE(ours && reference);
    // Both wait out the time-out at once.
    auto libdbus = std::async(std::launch::async, [&] { return blocking_call_error(reference->get(), "Silent"); });
    // Our call runs on this thread while the reference runs on another, so the two time-outs
    // overlap and the test waits about one time-out, not two.
    auto reply = nm::call_method(*ours, nm_manager_path, nm_manager_interface, "Silent");
    expect_same(reply, libdbus.get(), "org.freedesktop.DBus.Error.NoReply");
}

TEST_F(FakeServiceTest, ClosedConnectionGivesLibdbusMessage) {
    ASSERT_TRUE(bus.ok()) << bus.error();
    auto ours = nm::open_system_bus();
    auto reference = nm::open_system_bus();
    ASSERT_TRUE(ours && reference);
    bus.stop_daemon();
    // A first call may still send and learn only then that the bus is gone;
    // after it libdbus holds the connection closed and sends nothing more.
    (void)nm::call_method(*ours, nm_manager_path, nm_manager_interface, "GetDevices");
    (void)blocking_call_error(reference->get(), "GetDevices");
    // Only this second round is compared, when both connections are known to be closed and neither
    // can still send.
    expect_same(nm::call_method(*ours, nm_manager_path, nm_manager_interface, "GetDevices"),
                blocking_call_error(reference->get(), "GetDevices"), "org.freedesktop.DBus.Error.Disconnected");
}

TEST_F(FakeServiceTest, ReplyWithoutValueIsNothing) {
    ASSERT_TRUE(bus.ok()) << bus.error();
    harness::FakeService service(bus.address(), nm::nm_bus_name(),
                                 [](DBusMessage* call) { return harness::empty_return(call); });
    ASSERT_TRUE(service.ok()) << service.error();
    auto connection = nm::open_system_bus();
    ASSERT_TRUE(connection);
    // The empty method return is a success; the missing value shows up only when the reply is
    // read.
    auto reply = nm::call_method(*connection, nm_manager_path, nm_manager_interface, "CheckConnectivity");
    ASSERT_TRUE(reply);
    auto value = nm::read_u32(*reply);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().display(), mismatch + "u32, found nothing");
}

TEST(UnreachableBusTest, OpeningFailsWithLibdbusMessage) {
    // A socket path under a directory this test does not create, so opening finds no bus to
    // connect to.
    const std::string socket = harness::temp_base() + "/quillon-no-bus-here/socket";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    auto connection = nm::open_system_bus();
    // Unset straight after opening and before any assertion, so a failed assertion cannot leave
    // the address set for later tests.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_FALSE(connection);
    EXPECT_TRUE(connection.error().name.has_value());
    // The display is the libdbus message itself, and it names the socket path that could not be
    // reached.
    EXPECT_EQ(connection.error().display(), connection.error().message.value_or("?"));
    EXPECT_NE(connection.error().display().find(socket), std::string::npos);
}

}  // namespace
