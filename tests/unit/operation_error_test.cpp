// OperationError's display text, the type-mismatch messages and the UTF-8 test.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nm/bus.hpp"

namespace {

// display() shows only the message, never the name. A missing message, an empty one, or the Latin1
// case's message, which fails the UTF-8 test, all display as an empty string, even when a name is
// present.
TEST(OperationErrorTest, DisplayIsTheMessageAloneOrEmpty) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> message;
        std::string display;
    };
    const Case cases[] = {
        {"org.freedesktop.DBus.Error.NoReply", "Did not receive a reply", "Did not receive a reply"},
        {std::nullopt, "only a message", "only a message"},
        {"org.example.NoMessage", std::nullopt, ""},
        {"org.example.Latin1", std::string("caf\xE9"), ""},
        {"org.example.Empty", std::string(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ((nm::OperationError{c.name, c.message}.display()), c.display);
}

// type_mismatch always names the error org.freedesktop.DBus.Error.Failed. Its text gives the
// position, the expected type and the found type, using the names from dbus_type_name. When both
// codes are equal, the found part is a fixed phrase instead of a type name, and DBUS_TYPE_INVALID
// reads as "nothing".
TEST(OperationErrorTest, TypeMismatchNamesBothTypes) {
    struct Case {
        int expected;
        int found;
        const char* message;
    };
    const Case cases[] = {
        {DBUS_TYPE_UINT32, DBUS_TYPE_INVALID, "D-Bus argument type mismatch at position 0: expected u32, found nothing"},
        {DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, "D-Bus argument type mismatch at position 0: expected Array/Dict, found u32"},
        {DBUS_TYPE_OBJECT_PATH, DBUS_TYPE_STRING, "D-Bus argument type mismatch at position 0: expected Path, found String"},
        {DBUS_TYPE_VARIANT, DBUS_TYPE_VARIANT,
         "D-Bus argument type mismatch at position 0: expected Variant, found same but still different somehow"},
        {DBUS_TYPE_BYTE, DBUS_TYPE_BYTE,
         "D-Bus argument type mismatch at position 0: expected u8, found same but still different somehow"},
    };
    for (const Case& c : cases) {
        const auto error = nm::OperationError::type_mismatch(0, c.expected, c.found);
        EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.Failed");
        EXPECT_EQ(error.display(), c.message);
    }
    // The position is printed as given: 12 appears as "position 12".
    EXPECT_EQ(nm::OperationError::type_mismatch(12, DBUS_TYPE_UINT32, DBUS_TYPE_INT32).display(),
              "D-Bus argument type mismatch at position 12: expected u32, found i32");
}

// Every listed code maps to a fixed name. Container and special types get words such as
// "Array/Dict" or "File", while numeric types get a sign letter and bit width, for example i32,
// u64 and f64.
TEST(OperationErrorTest, TypeNameTable) {
    const std::pair<int, const char*> table[] = {
        {DBUS_TYPE_VARIANT, "Variant"}, {DBUS_TYPE_ARRAY, "Array/Dict"}, {DBUS_TYPE_STRUCT, "Struct"},
        {DBUS_TYPE_STRING, "String"},   {DBUS_TYPE_DICT_ENTRY, "Dict entry"}, {DBUS_TYPE_OBJECT_PATH, "Path"},
        {DBUS_TYPE_SIGNATURE, "Signature"}, {DBUS_TYPE_UNIX_FD, "File"}, {DBUS_TYPE_BOOLEAN, "bool"},
        {DBUS_TYPE_BYTE, "u8"},         {DBUS_TYPE_INT16, "i16"},     {DBUS_TYPE_DOUBLE, "f64"},
        {DBUS_TYPE_INT32, "i32"},       {DBUS_TYPE_INT64, "i64"},     {DBUS_TYPE_UINT16, "u16"},
        {DBUS_TYPE_UINT32, "u32"},      {DBUS_TYPE_UINT64, "u64"},    {DBUS_TYPE_INVALID, "nothing"},
    };
    for (const auto& [code, name] : table) EXPECT_EQ(nm::dbus_type_name(code), name) << code;
}

// failure wraps free text, and display returns that text unchanged.
TEST(OperationErrorTest, FailureCarriesItsText) {
    EXPECT_EQ(nm::OperationError::failure("second time provided was later than self").display(),
              "second time provided was later than self");
}

}  // namespace
