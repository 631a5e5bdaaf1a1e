#include "sent_settings.hpp"

#include "nm_mock.hpp"

#include <gtest/gtest.h>

namespace harness {
namespace {

std::string first_string(DBusMessageIter* iter) {
    const char* text = "";
    if (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(iter, &text);
    return text;
}

std::string typed_value(DBusMessageIter* variant) {
    DBusMessageIter content;
    dbus_message_iter_recurse(variant, &content);
    char* signature = dbus_message_iter_get_signature(&content);
    std::string out = signature ? signature : "?";
    dbus_free(signature);
    return out + " " + render_value(&content);
}

// An a{sa{sv}} held in a variant (the mock logs every argument as one).
SentSettings read_settings(DBusMessageIter* argument) {
    SentSettings settings;
    DBusMessageIter dict, groups;
    dbus_message_iter_recurse(argument, &dict);
    if (dbus_message_iter_get_arg_type(&dict) != DBUS_TYPE_ARRAY) return settings;
    dbus_message_iter_recurse(&dict, &groups);
    while (dbus_message_iter_get_arg_type(&groups) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter group, keys;
        dbus_message_iter_recurse(&groups, &group);
        auto& entries = settings[first_string(&group)];
        dbus_message_iter_next(&group);
        dbus_message_iter_recurse(&group, &keys);
        while (dbus_message_iter_get_arg_type(&keys) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&keys, &entry);
            const std::string key = first_string(&entry);
            dbus_message_iter_next(&entry);
            entries[key] = typed_value(&entry);
            dbus_message_iter_next(&keys);
        }
        dbus_message_iter_next(&groups);
    }
    return settings;
}

}  // namespace

std::vector<SentSettings> sent_settings(SystemBus& bus, const std::string& path, const std::string& member) {
    std::vector<SentSettings> result;
    for_each_logged_call(bus, path, member, [&](DBusMessageIter* args) { result.push_back(read_settings(args)); });
    return result;
}

}  // namespace harness
