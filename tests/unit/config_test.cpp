/*
 * Tests the settings-file reader. parse_config turns TOML text into a Config of six optional
 * top-level fields, or into an error string with line and column; read_config_file loads the bytes
 * and checks them for UTF-8; describe_config prints a record with the pass phrase replaced by a
 * mark. A once-only process cell, filled by set_config, feeds the setting_* getters, which fall
 * back to defaults. Much of the file checks that an error located inside the hotspot_psk value is
 * reported without quoting the text there. Random faulty documents are compared against an exact,
 * quadratic reference rule in namespace earlier.
 */
#include "config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "fork_probe.hpp"
#include "process.hpp"
#include "util/toml.hpp"
#include "util/utf8.hpp"

// gtest prints a Config through describe_config, so failure output shows the pass phrase only as
// present.
void PrintTo(const Config& c, std::ostream* os) { *os << describe_config(c); }

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Starts from a default Config, in which every field is absent as describe_config shows, and
// applies a single edit.
Config with(std::function<void(Config&)> change) {
    Config config;
    change(config);
    return config;
}

struct Accepted {
    const char* name;
    std::string text;
    Config expected;
};

TEST(SettingsFile, AcceptedTexts) {
    // Only the six keys at the top level count. Other keys, a key under a table header, a dotted
    // key and a key in an inline table are ignored, and key case matters. A quoted key counts like
    // the bare one. Integers in any TOML base, with a sign or underscores, become ports up to
    // 65535.
    const Accepted cases[] = {
        {"only port", "port = 8080\n", with([](Config& c) { c.port = 8080; })},
        {"empty file", "", {}},
        {"only other keys",
         "other = 1\nlisten = \"x\"\n[server]\nport = 1\n[[list]]\nport = 2\n[deep.er]\nhotspot_ssid = 3\n", {}},
        {"largest port", "port = 65535", with([](Config& c) { c.port = 65535; })},
        {"hexadecimal port", "port = 0x1F40", with([](Config& c) { c.port = 8000; })},
        {"octal port", "port = 0o17500", with([](Config& c) { c.port = 8000; })},
        {"binary port", "port = 0b1111101000000", with([](Config& c) { c.port = 8000; })},
        {"port with underscore and sign", "port = +8_000", with([](Config& c) { c.port = 8000; })},
        {"port 0", "port = 0", with([](Config& c) { c.port = 0; })},
        {"key spelled Port", "Port = 1", {}},
        {"port under a table header", "[web]\nport = 9000\n", {}},
        {"port as a dotted key", "web.port = 9000\n", {}},
        {"port in an inline table", "web = { port = 9000 }\n", {}},
        {"port key in quotes", "\"port\" = 9000\n", with([](Config& c) { c.port = 9000; })},
        {"empty hotspot_ssid", "hotspot_ssid = \"\"", with([](Config& c) { c.hotspot_ssid = ""; })},
        {"byte-order mark", "\xEF\xBB\xBFport = 9000\n", with([](Config& c) { c.port = 9000; })},
        {"line-ending backslash, then a non-ASCII letter", "hotspot_ssid = \"\"\"Caf\\\n  \xC3\xA9\"\"\"\n",
         with([](Config& c) { c.hotspot_ssid = "Caf\xC3\xA9"; })},
        {"all six, every string form",
         "port = 80\n"
         "listenaddress = '0.0.0.0'\n"
         "hotspot_ssid = \"Caf\\u00e9 \\\"Net\\\"\"\n"
         "hotspot_psk = \"\"\"\nsecret words\"\"\"\n"
         "token_file = '''/var/t\\n'''\n"
         "webui_path = \" /srv/ui \"\n",
         with([](Config& c) {
             // Expected values after decoding: the unicode escape becomes its UTF-8 bytes, and the
             // newline right after the opening triple quotes is dropped. The multi-line literal
             // string keeps the backslash and the n as two characters, and the blanks around the
             // web UI path are kept.
             c.port = 80;
             c.listenaddress = "0.0.0.0";
             c.hotspot_ssid = "Caf\xC3\xA9 \"Net\"";
             c.hotspot_psk = "secret words";
             c.token_file = "/var/t\\n";
             c.webui_path = " /srv/ui ";
         })},
    };
    // On refusal the reader's error is printed, so the failure names the place where it stopped.
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

struct Refused {
    const char* name;
    std::string text;
    std::string place;    // where the error must say it is
    std::string problem;  // a part of what it must say is wrong
};

TEST(SettingsFile, FaultyTextsFailAsAWhole) {
    const Refused cases[] = {
        {"port too large", "listenaddress = \"0.0.0.0\"\nport = 65536\n", "line 2, column 8", "65536"},
        {"negative port", "port = -1", "line 1, column 8", "-1"},
        {"whole float", "port = 8000.0", "line 1, column 8", "floating-point"},
        {"digits in a string", "port = \"8000\"", "line 1, column 8", "found a string"},
        {"boolean port", "port = true", "line 1, column 8", "boolean"},
        {"date port", "port = 1979-05-27", "line 1, column 8", "date"},
        {"array port", "port = [8000]", "line 1, column 8", "array"},
        {"table port", "[port]\nx = 1\n", "line 1, column 1", "table"},
        {"integer SSID", "hotspot_ssid = 42", "line 1, column 16", "expected a string, found an integer"},
        {"array path", "webui_path = [\"/a\"]", "line 1, column 14", "array"},
        {"float address", "listenaddress = 1.5", "line 1, column 17", "floating-point"},
        {"repeated key", "port = 1\nport = 2\n", "line 2", "port"},
        {"repeated key, once quoted", "hotspot_ssid = \"a\"\n'hotspot_ssid' = \"b\"\n", "line 2, column 18",
         "cannot redefine existing string: the key is defined twice"},
        {"repeated key in quotes", "\"port\" = 1\n\"port\" = 2\n", "line 2", "the key is defined twice"},
        {"repeated dotted key", "web.x = 1\nweb.x = 2\n", "line 2", "redefine existing integer 'web.x'"},
        {"table header defined again", "[web]\nx = 1\n[web]\n", "line 3", "redefine"},
        {"dotted key defined again", "web.x = 1\n[web]\nx = 2\n", "line 2", "redefine"},
        {"syntax error after valid settings", "port = 80\nhotspot_ssid = \n", "line 2", "expected"},
        {"the first fault in the file is reported", "webui_path = 1\nport = \"x\"\n", "line 1, column 14",
         "webui_path"},
        {"non-ASCII letter at the start of a line", "\xC3\xA9 = 1\n", "line 1, column 1", "saw '\xC3\xA9'"},
        {"non-ASCII letter after '='", "hotspot_ssid = \xC3\x91" "and\xC3\xBA\n", "line 1, column 16",
         "could not determine value type"},
        {"non-ASCII letter after a value", "port = 1\xC3\xA9\n", "line 1, column 9", "saw '\xC3\xA9'"},
        {"non-ASCII letter in a table header", "[web]\n[\xE3\x80\xB0]\n", "line 2, column 2",
         "expected bare key starting character"},
        {"table header that cannot begin a key", "[!\n", "line 1, column 2", "expected bare key starting character"},
        {"backslash before a non-ASCII letter", "hotspot_ssid = \"\"\"Caf\\\xC3\xA9\"\"\"\n", "line 1",
         "unknown escape sequence"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBFport = 9000\n", "line 1, column 1", "\\uFEFF"},
        {"byte-order mark after the start", "port = 9000\n\xEF\xBB\xBFwebui_path = \"/srv\"\n", "line 2, column 1",
         "\\uFEFF"},
    };
    // Place and problem are matched as substrings, so the cases fix the location and a key phrase
    // but not the whole wording.
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.place)) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.problem)) << c.name;
    }
}

// The reader quotes the text where it stopped; in the value of `hotspot_psk`
// that would be part of the pass phrase.
struct PassPhraseFault {
    const char* name;
    std::string text;
    // place and kind, joined with the fixed text in the test loop, must make up the entire error
    // message.
    std::string place;
    std::string kind;
};

// A multi-line pass phrase of `lines` lines whose last holds an unknown escape.
std::string long_pass_phrase(int lines) {
    std::string text = "hotspot_psk = \"\"\"\n";
    for (int n = 1; n < lines; ++n) text += "q7secret line " + std::to_string(n) + "\n";
    return text + "q7 \\secret\"\"\"\n";
}

// A multi-line string of `lines` lines that each look like the pass phrase's
// setting, then a line that the reader cannot take.
std::string long_look_alike(int lines) {
    std::string text = "hotspot_ssid = \"\"\"\n";
    for (int n = 0; n < lines; ++n) text += "hotspot_psk = falsZ\n";
    return text + "\"\"\"\n!\n";
}

TEST(SettingsFile, SyntaxErrorInThePassPhraseDoesNotQuoteIt) {
    // Each stop lies in the value of the top-level hotspot_psk. The key may be bare, quoted,
    // escaped, single-quoted or indented, it may follow a byte-order mark or CR LF line ends, or
    // it may lack its '='. The value may be a multi-line string, an array or an inline table.
    const PassPhraseFault cases[] = {
        {"unquoted", "hotspot_psk = falsZq7secret\n", "line 1, column 19", "Error while parsing boolean"},
        {"after other settings", "port = 80\nhotspot_ssid = \"x\"\nhotspot_psk = 12q7secret\n", "line 3, column 17",
         "Error while parsing floating-point"},
        {"text after the quoted value", "hotspot_psk = \"q7\" secret\n", "line 1, column 20",
         "Error while parsing key-value pair"},
        {"digits the reader names unquoted", "hotspot_psk = 2024-13-01\n", "line 1, column 22",
         "Error while parsing date"},
        {"unknown escape on a later line", "hotspot_psk = \"\"\"q7\n\\secret\"\"\"\n", "line 2, column 2",
         "Error while parsing string"},
        {"key in quotes, escaped", "\"hotspot\\u005Fpsk\" = tru7secret\n", "line 1, column 25",
         "Error while parsing boolean"},
        {"key in single quotes", "'hotspot_psk' = falsZq7secret\n", "line 1, column 21",
         "Error while parsing boolean"},
        {"byte-order mark and blanks", "\xEF\xBB\xBF  hotspot_psk\t=  falsZq7secret\n", "line 1, column 22",
         "Error while parsing boolean"},
        {"line ends in CR LF", "port = 80\r\nhotspot_psk = falsZq7secret\r\n", "line 2, column 19",
         "Error while parsing boolean"},
        {"non-ASCII pass phrase", "hotspot_psk = \xC3\x91" "and\xC3\xBAq7secret\n", "line 1, column 15",
         "Error while parsing value"},
        {"unknown escape at the end of a long pass phrase", long_pass_phrase(16000), "line 16001, column 5",
         "Error while parsing string"},
        {"on the line where a multi-line value ends, after it", "hotspot_psk = \"\"\"q7\nsecret\"\"\" q7x\n",
         "line 2, column 11", "Error while parsing key-value pair"},
        {"in an array, after a comment line", "hotspot_psk = [\n# c\n  falsZq7secret]\n", "line 3, column 7",
         "Error while parsing boolean"},
        {"in an inline table", "hotspot_psk = { a = falsZq7secret }\n", "line 1, column 25",
         "Error while parsing boolean"},
        {"in a multi-line string that holds a line like the setting",
         "hotspot_psk = \"\"\"\nhotspot_psk = x\n\\q7secret\"\"\"\n", "line 3, column 2", "Error while parsing string"},
        {"after values whose strings hold brackets, quotes and '#'",
         "x = ['''a''''', \"]\\\"#\"]\nhotspot_ssid = \"\"\"\n[t]\n\"\"\"\"\nhotspot_psk = falsZq7secret\n",
         "line 5, column 19", "Error while parsing boolean"},
        {"the key without '='", "hotspot_psk q7secret\n", "line 1, column 13", "Error while parsing key-value pair"},
        {"the key in quotes without '=', a tab after it", "port = 80\n\"hotspot_psk\"\tq7secret\n",
         "line 2, column 15", "Error while parsing key-value pair"},
        {"the key escaped, without '='", "\"hotspot\\u005Fpsk\" q7secret\n", "line 1, column 20",
         "Error while parsing key-value pair"},
        {"the key in single quotes, indented, without '='", "  'hotspot_psk' q7secret\n", "line 1, column 17",
         "Error while parsing key-value pair"},
        {"byte-order mark, then the key without '='", "\xEF\xBB\xBFhotspot_psk\tq7secret\n", "line 1, column 13",
         "Error while parsing key-value pair"},
        {"the key, then text before the '='", "hotspot_psk  q7secret = 1\n", "line 1, column 14",
         "Error while parsing key-value pair"},
    };
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        // The message keeps only the reader's headline, such as Error while parsing boolean, and
        // drops the detail that would quote the text; place and kind must match exactly.
        EXPECT_EQ(result.error(), c.place + ": invalid value for key `hotspot_psk`: " + c.kind +
                                      " (the pass phrase is not shown)")
            << c.name;
        // Most values carry q7 and secret as markers, and their absence shows that no piece of the
        // value leaked into the message.
        EXPECT_THAT(result.error(), AllOf(Not(HasSubstr("q7")), Not(HasSubstr("secret")))) << c.name;
    }
}

TEST(SettingsFile, SyntaxErrorsBesideThePassPhraseKeepTheReadersText) {
    // Faults beside the setting keep the reader's full text. This covers faults in another setting
    // or in the key path, and in a string whose lines only look like the setting. It also covers a
    // key under a table header, which is not top-level, a redefinition, and a key without '=' that
    // would not begin the top-level setting.
    const Refused cases[] = {
        {"in the setting before", "port = falsZ\nhotspot_psk = \"s\"\n", "line 1, column 12", "saw 'falsZ'"},
        {"in the key", "hotspot_psk.! = 1\n", "line 1, column 13", "saw '!'"},
        {"in a string, before a line like the setting",
         "hotspot_ssid = \"\"\"\n\\q\nhotspot_psk = x\"\"\"\n", "line 2, column 2", "'\\q'"},
        {"in the next setting", "hotspot_psk = \"s\"\nport = falsZ\n", "line 2, column 12", "saw 'falsZ'"},
        {"two lines further down",
         "port = 8080\nhotspot_psk = \"a-long-pass-phrase\"\ntoken_file = /run/quillon/token\n", "line 3, column 14",
         "Error while parsing value: could not determine value type"},
        {"after a comment on the setting's line", "hotspot_psk = 1 # q7\nport = falsZ\n", "line 2, column 12",
         "saw 'falsZ'"},
        {"after a multi-line string", "hotspot_psk = \"\"\"\ns\n\"\"\"\nport = falsZ\n", "line 4, column 12",
         "saw 'falsZ'"},
        {"after an array over several lines", "hotspot_psk = [\"]\", \"\"\"\n\"\"\", # [\n]\nport = falsZ\n",
         "line 4, column 12", "saw 'falsZ'"},
        {"in a string that holds a line like the setting", "hotspot_ssid = \"\"\"\nhotspot_psk = x\n\\q\"\"\"\n",
         "line 3, column 2", "'\\q'"},
        {"in a literal string that holds a line like the setting", "x = '''\nhotspot_psk = falsZ\n''' junk\n",
         "line 3, column 5", "saw 'j'"},
        {"the setting defined twice", "hotspot_psk = \"a\"\nhotspot_psk = \"b\"\n", "line 2",
         "redefine existing string 'hotspot_psk'"},
        {"the setting after a table below its name", "hotspot_psk.a = 1\nhotspot_psk = falsZ\n", "line 2, column 15",
         "redefine existing table 'hotspot_psk'"},
        {"after a table header", "[web]\nhotspot_psk = falsZ\n", "line 2, column 19", "saw 'falsZ'"},
        {"after a table header, the key quoted", "[web]\n\"hotspot_psk\" = falsZ\n", "line 2, column 21",
         "saw 'falsZ'"},
        {"after an array-of-tables header", "[[list]]\nhotspot_psk = falsZ\n", "line 2, column 19", "saw 'falsZ'"},
        {"after a long string of lines like the setting", long_look_alike(16000), "line 16003, column 1",
         "saw '!'"},
        {"another setting's key without '='", "port S3CRET\n", "line 1, column 6", "saw 'S'"},
        {"the network name's key without '='", "hotspot_ssid S3CRET\n", "line 1, column 14", "saw 'S'"},
        {"a key below the setting without '='", "hotspot_psk.a S3CRET\n", "line 1, column 15", "saw 'S'"},
        {"the setting's key without '=' after the setting", "hotspot_psk = \"a\"\nhotspot_psk S3CRET\n",
         "line 2, column 13", "saw 'S'"},
        {"the setting's key without '=' after a table header", "[web]\nhotspot_psk S3CRET\n", "line 2, column 13",
         "saw 'S'"},
    };
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.place)) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.problem)) << c.name;
        // The withheld-phrase note must be absent whenever the fault is not in the pass phrase.
        EXPECT_THAT(result.error(), Not(HasSubstr("not shown"))) << c.name;
    }
}

// The decision as it was made before it was made in one pass: for each line
// back from the error's, whether it truly begins the top-level setting, by a
// parse of all the text before it; on the error's own line the text before
// the error counts too, as the key of a setting whose '=' was left out.
// Exact, and quadratic in the file.
namespace earlier {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Tells whether key_part names the top-level hotspot_psk alone. With '= 0' appended, it must parse
// to a one-entry table whose hotspot_psk is an integer. The quoted, single-quoted and escaped
// spellings pass, while a dotted key such as hotspot_psk.a fails because its entry is a table.
bool names_pass_phrase(std::string_view key_part) {
    const toml::parse_result parsed = toml::parse(std::string(key_part) + "= 0");
    if (!parsed) return false;
    const toml::node* node = parsed.table().get("hotspot_psk");
    return parsed.table().size() == 1 && node != nullptr && node->is_integer();
}

// Decides from the reader's error position whether the stop lies in the top-level pass phrase's
// value. It first treats the text before the error on its own line as a key missing its '='. It
// then walks back line by line to the nearest line whose text before its first '=' sets the pass
// phrase.
bool in_pass_phrase(std::string_view text, const toml::source_position& at) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size() && starts.size() < at.line; ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    if (at.line == 0 || starts.size() < at.line) return false;
    // line(n) is the 1-based n-th line without its newline, and before(n) is all the text that
    // precedes it.
    auto line = [&](std::size_t n) {
        const std::string_view rest = text.substr(starts[n - 1]);
        return rest.substr(0, rest.find('\n'));
    };
    auto before = [&](std::size_t n) { return text.substr(0, starts[n - 1]); };
    // A line sets the pass phrase only when its key names it, and when the text before the line
    // plus this key parses to an integer hotspot_psk that begins on this very line. Look-alike
    // lines inside an open string, keys under a table header, and repeated keys all fail here.
    auto sets_pass_phrase = [&](std::size_t n, std::string_view key_part) {
        if (!names_pass_phrase(key_part)) return false;
        const toml::parse_result up_to =
            toml::parse(std::string(before(n)) + std::string(key_part) + "= 0\n");
        const toml::node* setting = up_to ? up_to.table().get("hotspot_psk") : nullptr;
        return setting != nullptr && setting->is_integer() && setting->source().begin.line == n;
    };
    // A byte begins a code point unless its top two bits are 10, which marks a UTF-8 continuation
    // byte, so counting such bytes gives columns in code points.
    auto is_code_point_start = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };

    std::string_view before_error = line(at.line);
    if (at.line == 1 && before_error.starts_with(byte_order_mark)) before_error.remove_prefix(byte_order_mark.size());
    for (std::size_t i = 0, columns = 1; i < before_error.size(); ++i) {
        if (is_code_point_start(before_error[i]) && columns++ == at.column) {
            before_error = before_error.substr(0, i);
            break;
        }
    }
    // A key written without its '=' is caught only by this check, because the walk below needs an
    // '=' on the line.
    if (sets_pass_phrase(at.line, before_error)) return true;

    for (std::size_t n = at.line; n > 0; --n) {
        std::string_view key_part = line(n);
        const auto equals = key_part.find('=');
        if (equals == std::string_view::npos) continue;
        key_part = key_part.substr(0, equals);
        if (!sets_pass_phrase(n, key_part)) continue;

        // On the error's own line the stop must lie past the key and its '='. With the key
        // 'hotspot_psk ' of 12 code points, the '=' is at column 13, so only a column above 13 is
        // in the value.
        if (n == at.line) {
            if (n == 1 && key_part.starts_with(byte_order_mark)) key_part.remove_prefix(byte_order_mark.size());
            const auto key_columns = std::count_if(key_part.begin(), key_part.end(), is_code_point_start);
            return at.column > static_cast<std::size_t>(key_columns) + 1;
        }
        // The value is still open at an error on a later line only when no line start in between
        // ends a document that parses; if one does, the value closed before that line.
        for (std::size_t m = n + 1; m <= at.line; ++m)
            if (toml::parse(before(m))) return false;
        return true;
    }
    return false;
}

}  // namespace earlier

// Faulty documents of two sorts, only those that the reader refuses kept:
// pieces of settings, values, strings, brackets, comments and headers glued
// by newlines or not; and well-formed statements (strings of the four forms
// that hold quotes, brackets, '#' and lines like the setting, arrays over
// several lines with comments, inline tables, headers) with one character
// changed, inserted or taken out, or a faulty line after them.
class FaultyDocuments {
public:
    // Keeps drawing until count documents are kept. One in eight begins with a byte-order mark,
    // half are soup and half statements, and two in three get one random change. Only valid UTF-8
    // that the reader refuses is kept, so every document has an error position.
    std::vector<std::string> make(std::size_t count) {
        std::vector<std::string> documents;
        while (documents.size() < count) {
            std::string text = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
            text += pick(2) == 0 ? soup() : statements();
            // Skipping empty text keeps change from calling pick(0), whose range would end at n -
            // 1 and wrap around.
            if (pick(3) != 0 && !text.empty()) change(text);
            if (util::is_valid_utf8(text) && !toml::parse(text)) documents.push_back(std::move(text));
        }
        return documents;
    }

private:
    // A fixed seed makes the same documents on every run, so any failure repeats.
    std::mt19937 random{20260115};

    // Uniform over 0 to n - 1, so n must be at least 1.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
    // Picks one entry of a fixed array with equal chances, taking the count from the array's type.
    template <std::size_t N>
    std::string any(const char* const (&choices)[N]) {
        return choices[pick(N)];
    }

    std::string soup() {
        static const char* const pieces[] = {
            "hotspot_psk = ", "\"hotspot_psk\" =", "'hotspot_psk'=", "\"hotspot\\u005fpsk\" = ", "  hotspot_psk\t= ",
            "hotspot_psk.a = ", "a.hotspot_psk = ", "port = 8080", "token_file = /run/quillon/token", "port = ",
            "x = ", "\"q7\"", "'q7'", "\"\"\"", "'''", "\"\"\"q7\\", "\"", "'", "\\\"", "falsZq7", "true", "12q7",
            "2024-13-01", "1979-05-27 07:32:00", "[", "]", "[1, 2", "{ a = 1", "}", "{", ",", "# c", "# ]\"\"\"",
            "[web]", "[[list]]", "\\q", "\\", "=", ".", "  ", "\xEF\xBB\xBF"};
        // Newlines are three of the six glue entries, so about half the joins start a new line.
        static const char* const glue[] = {"\n", "\n", "\n", "\r\n", " ", ""};
        std::string text;
        // Glues one to ten random pieces, each followed by one glue entry.
        for (std::size_t n = 1 + pick(10); n > 0; --n) text += any(pieces) + any(glue);
        return text;
    }

    // Writes one to five lines. One in five is a comment, an empty line or a header; the rest are
    // a key, indented one time in four, then '=' after a space or a tab, then a value nested at
    // most two levels.
    std::string statements() {
        static const char* const keys[] = {"hotspot_psk", "hotspot_psk", "\"hotspot_psk\"", "'hotspot_psk'",
                                           "\"hotspot\\u005Fpsk\"", "port", "x", "a.b", "hotspot_psk.a",
                                           "\"a=b#[\"", "'q\"'"};
        static const char* const others[] = {"# c \"\"\" [", "", "[web]", "[[list]]", "  # ]"};
        static const char* const ends[] = {"\n", "\n", "\r\n", " # c '''\n"};
        std::string text;
        for (std::size_t n = 1 + pick(5); n > 0; --n) {
            if (pick(5) == 0)
                text += any(others);
            else
                text += std::string(pick(4) == 0 ? "  " : "") + any(keys) + (pick(2) ? " = " : "\t=") + value(2);
            text += any(ends);
        }
        return text;
    }

    // depth limits nesting. At depth 0 only the five scalar and string forms are drawn; at a
    // positive depth, arrays and inline tables whose elements use depth - 1 are drawn as well.
    std::string value(int depth) {
        static const char* const simple[] = {"1", "true", "-0.5", "1979-05-27 07:32:00", "0x1F"};
        static const char* const basic[] = {"a", "#", "[", "]", "{", "'", "\\\"", "\\\\", "=", " "};
        static const char* const literal[] = {"a", "#", "[", "]", "}", "\"", "\\", "=", " "};
        static const char* const multi[] = {"a", "\n", "\"", "\"\"", "'", "''", "#", "[", "]",
                                            "\nhotspot_psk = x\n", "\\\n", "\\\"\"\""};
        switch (pick(depth > 0 ? 7 : 5)) {
            case 0: return any(simple);
            case 1: return "\"" + several(basic) + "\"";
            case 2: return "'" + several(literal) + "'";
            // Up to two quotes before the closing triple are legal in TOML and become part of the
            // content.
            case 3: return "\"\"\"" + several(multi) + std::string(pick(3), '"') + "\"\"\"";
            case 4: {
                std::string text = "'''" + several(multi) + std::string(pick(3), '\'') + "'''";
                // Every backslash in the multi-line literal form is turned into b, so that form
                // never holds a backslash.
                for (auto at = text.find('\\'); at != std::string::npos; at = text.find('\\')) text[at] = 'b';
                return text;
            }
            case 5: {
                std::string text = "[";
                for (std::size_t n = pick(4); n > 0; --n)
                    text += value(depth - 1) + "," + (pick(2) ? "\n" : " ") + (pick(3) == 0 ? "# ] \"\n" : "");
                return text + "]";
            }
            default: {
                std::string text = "{";
                for (std::size_t n = pick(3); n > 0; --n)
                    text += " k" + std::to_string(n) + " = " + value(depth - 1) + (n > 1 ? "," : "");
                return text + " }";
            }
        }
    }

    // Concatenates zero to four random picks.
    template <std::size_t N>
    std::string several(const char* const (&choices)[N]) {
        std::string text;
        for (std::size_t n = pick(5); n > 0; --n) text += any(choices);
        return text;
    }

    // Applies one of four edits: replace, insert or delete one byte at a random place, or append a
    // faulty line. A byte edit can split a multi-byte character, and make then drops the document
    // as invalid UTF-8.
    void change(std::string& text) {
        static const char changes[] = "\"'[]{}=#\\\n. a1";
        static const char* const faulty_lines[] = {"port = falsZ\n", "x = /run\n", "!\n", "hotspot_psk = q7\n"};
        const std::size_t at = pick(text.size());
        // std::size(changes) - 1 leaves out the literal's closing null character.
        const char c = changes[pick(std::size(changes) - 1)];
        switch (pick(4)) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            case 2: text.erase(at, 1); break;
            default: text += any(faulty_lines);
        }
    }
};

TEST(SettingsFile, PassPhraseWithheldExactlyWhereTheEarlierExactRuleWithheldIt) {
    // For each document the reader's own error position goes to the reference rule. parse_config's
    // error must end in the withheld-phrase note exactly when the rule puts that position in the
    // pass phrase.
    const auto documents = FaultyDocuments().make(40000);
    std::size_t withheld = 0;
    std::size_t differ = 0;
    for (const std::string& text : documents) {
        // Every kept document fails to parse, so error() is always available here.
        const toml::source_position at = toml::parse(text).error().source().begin;
        const bool expected = earlier::in_pass_phrase(text, at);
        const std::string error = parse_config(text).error();
        const bool hidden = error.ends_with("(the pass phrase is not shown)");
        withheld += hidden;
        if (hidden == expected) continue;
        // Shows at most five differences. The label tells what the reader did: 'quoted' when the
        // rule expected the phrase to be withheld.
        if (++differ <= 5)
            ADD_FAILURE() << (expected ? "quoted: " : "withheld: ") << testing::PrintToString(text) << "\n  " << error;
    }
    EXPECT_EQ(differ, 0u) << "of " << documents.size() << " documents";
    // Both sides are tried, each often.
    EXPECT_GT(withheld, documents.size() / 20);
    // With 40000 documents, more than 2000 and fewer than 38000 must be withheld.
    EXPECT_LT(withheld, documents.size() - documents.size() / 20);
}

TEST(SettingsFile, DiagnosticFormNeverShowsThePassPhrase) {
    // Absent fields print as absent, strings are quoted with quotes and newlines escaped, and the
    // pass phrase prints only as present.
    EXPECT_EQ(describe_config({}),
              "Config { port: absent, listenaddress: absent, hotspot_ssid: absent, hotspot_psk: absent, "
              "token_file: absent, webui_path: absent }");
    const Config full = with([](Config& c) {
        c.port = 0;
        c.listenaddress = "::1";
        c.hotspot_ssid = "Say \"hi\"\n";
        c.hotspot_psk = "pass-phrase-text";
        c.token_file = "/tmp/t";
        c.webui_path = "";
    });
    EXPECT_EQ(describe_config(full),
              "Config { port: 0, listenaddress: \"::1\", hotspot_ssid: \"Say \\\"hi\\\"\\n\", hotspot_psk: present, "
              "token_file: \"/tmp/t\", webui_path: \"\" }");
}

std::filesystem::path write_file(const harness::TempDir& dir, const std::string& name, const std::string& bytes) {
    // Writes in binary mode so no bytes are translated; the temporary stream closes at the end of
    // the statement, before the path is returned.
    const auto file = std::filesystem::path(dir.path()) / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST(SettingsFile, ReadingTheFile) {
    const harness::TempDir dir;
    // The byte-order mark stays in the returned text, and parse_config accepts it.
    EXPECT_EQ(read_config_file(write_file(dir, "a.toml", "\xEF\xBB\xBFport = 1\n")), "\xEF\xBB\xBFport = 1\n");
    EXPECT_EQ(read_config_file(write_file(dir, "empty.toml", "")), "");

    const auto missing = read_config_file(std::filesystem::path(dir.path()) / "missing.toml");
    ASSERT_FALSE(missing.has_value());
    // Errors carry the system's plain message for the failed call, with no path or prefix.
    EXPECT_EQ(missing.error(), "No such file or directory");

    const auto folder = read_config_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Is a directory");

    // Bytes that are not UTF-8 are refused while reading, before any parsing.
    const auto latin1 = read_config_file(write_file(dir, "latin1.toml", "hotspot_ssid = \"Caf\xE9\"\n"));
    ASSERT_FALSE(latin1.has_value());
    EXPECT_THAT(latin1.error(), HasSubstr("not valid UTF-8"));

    if (::geteuid() != 0) {  // root reads any file
        const auto locked = write_file(dir, "locked.toml", "port = 1\n");
        // perms::none removes every permission, so opening the file fails for a user other than
        // root.
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        const auto refused = read_config_file(locked);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Permission denied");
    }
}

// The cell is filled once per process, so every test that fills it does so
// in a child process of its own; this process keeps an empty cell.

TEST(SettingsCell, EmptyCellGivesEveryDefault) {
    // With no set_config in this process the cell is null and every getter returns its default.
    EXPECT_EQ(config_cell(), nullptr);
    EXPECT_EQ(setting_port(), 8000);
    EXPECT_EQ(setting_listenaddress(), "127.0.0.1");
    EXPECT_EQ(setting_hotspot_ssid(), "HotSpot");
    EXPECT_EQ(setting_hotspot_psk(), QUILLON_DEFAULT_HOTSPOT_PSK);
    EXPECT_EQ(setting_token_file(), "/tmp/token");
    EXPECT_EQ(setting_webui_path(), "/usr/share/webui/");
}

TEST(SettingsCell, FilledCellGivesItsFieldsAndDefaultsForTheAbsentOnes) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    // EXPECT_EXIT runs the block in a child process, so the filled cell never reaches this
    // process. std::_Exit ends the child without running destructors, and its status carries the
    // outcome.
    EXPECT_EXIT(
        {
            set_config(with([](Config& c) {
                // A port of 0 and an empty SSID are present values and are returned as they are,
                // not replaced by defaults.
                c.port = 0;
                c.hotspot_ssid = "";
                c.token_file = "/run/token";
            }));
            const bool fine = config_cell() != nullptr && config_cell()->token_file == "/run/token" &&
                              setting_port() == 0 && setting_hotspot_ssid().empty() &&
                              setting_token_file() == "/run/token" && setting_listenaddress() == "127.0.0.1" &&
                              setting_hotspot_psk() == QUILLON_DEFAULT_HOTSPOT_PSK &&
                              setting_webui_path() == "/usr/share/webui/";
            std::_Exit(fine ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SettingsCell, RecordWithEveryFieldAbsentReadsLikeAnEmptyCell) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    // A record parsed from text without any known key fills the cell yet leaves every field
    // absent, so each getter still gives its default.
    EXPECT_EXIT(
        {
            set_config(*parse_config("other = 1\n"));
            const bool fine = config_cell() != nullptr && setting_port() == 8000 &&
                              setting_hotspot_ssid() == "HotSpot" && setting_webui_path() == "/usr/share/webui/";
            std::_Exit(fine ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SettingsCell, SecondFillingStopsTheProcess) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    // A second set_config ends the process with EXIT_FAILURE and prints the new record in its
    // diagnostic form, so the pass phrase appears only as present.
    EXPECT_EXIT(
        {
            set_config(with([](Config& c) { c.port = 1; }));
            set_config(with([](Config& c) {
                c.port = 2;
                c.hotspot_psk = "pass-phrase-text";
            }));
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        AllOf(HasSubstr("Unable to set config: Config { port: 2,"), HasSubstr("hotspot_psk: present"),
              Not(HasSubstr("pass-phrase-text"))));
}

}  // namespace
