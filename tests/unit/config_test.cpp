#include "config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "fork_probe.hpp"
#include "process.hpp"

void PrintTo(const Config& c, std::ostream* os) { *os << describe_config(c); }

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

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
             c.port = 80;
             c.listenaddress = "0.0.0.0";
             c.hotspot_ssid = "Caf\xC3\xA9 \"Net\"";
             c.hotspot_psk = "secret words";
             c.token_file = "/var/t\\n";
             c.webui_path = " /srv/ui ";
         })},
    };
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
    std::string place;
    std::string kind;
};

// A multi-line pass phrase of `lines` lines whose last holds an unknown escape.
std::string long_pass_phrase(int lines) {
    std::string text = "hotspot_psk = \"\"\"\n";
    for (int n = 1; n < lines; ++n) text += "q7secret line " + std::to_string(n) + "\n";
    return text + "q7 \\secret\"\"\"\n";
}

TEST(SettingsFile, SyntaxErrorInThePassPhraseDoesNotQuoteIt) {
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
        {"byte-order mark and blanks", "\xEF\xBB\xBF  hotspot_psk\t=  falsZq7secret\n", "line 1, column 22",
         "Error while parsing boolean"},
        {"line ends in CR LF", "port = 80\r\nhotspot_psk = falsZq7secret\r\n", "line 2, column 19",
         "Error while parsing boolean"},
        {"non-ASCII pass phrase", "hotspot_psk = \xC3\x91" "and\xC3\xBAq7secret\n", "line 1, column 15",
         "Error while parsing value"},
        {"unknown escape at the end of a long pass phrase", long_pass_phrase(16000), "line 16001, column 5",
         "Error while parsing string"},
        // Whether a line truly begins the setting is not asked: every error
        // from a line that names it on goes unquoted.
        {"in the next setting", "hotspot_psk = \"s\"\nport = falsZ\n", "line 2, column 12",
         "Error while parsing boolean"},
        {"in a string that holds a line like the setting", "hotspot_ssid = \"\"\"\nhotspot_psk = x\n\\q\"\"\"\n",
         "line 3, column 2", "Error while parsing string"},
        {"the setting defined twice", "hotspot_psk = \"a\"\nhotspot_psk = \"b\"\n", "line 2, column 15",
         "Error while parsing key-value pair"},
    };
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.place + ": invalid value for key `hotspot_psk`: " + c.kind +
                                      " (the pass phrase is not shown)")
            << c.name;
        EXPECT_THAT(result.error(), AllOf(Not(HasSubstr("q7")), Not(HasSubstr("secret")))) << c.name;
    }
}

TEST(SettingsFile, SyntaxErrorsBesideThePassPhraseKeepTheReadersText) {
    const Refused cases[] = {
        {"in the setting before", "port = falsZ\nhotspot_psk = \"s\"\n", "line 1, column 12", "saw 'falsZ'"},
        {"in the key", "hotspot_psk.! = 1\n", "line 1, column 13", "saw '!'"},
        {"in a string, before a line like the setting",
         "hotspot_ssid = \"\"\"\n\\q\nhotspot_psk = x\"\"\"\n", "line 2, column 2", "'\\q'"},
    };
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.place)) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.problem)) << c.name;
        EXPECT_THAT(result.error(), Not(HasSubstr("not shown"))) << c.name;
    }
}

TEST(SettingsFile, DiagnosticFormNeverShowsThePassPhrase) {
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
    const auto file = std::filesystem::path(dir.path()) / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST(SettingsFile, ReadingTheFile) {
    const harness::TempDir dir;
    EXPECT_EQ(read_config_file(write_file(dir, "a.toml", "\xEF\xBB\xBFport = 1\n")), "\xEF\xBB\xBFport = 1\n");
    EXPECT_EQ(read_config_file(write_file(dir, "empty.toml", "")), "");

    const auto missing = read_config_file(std::filesystem::path(dir.path()) / "missing.toml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");

    const auto folder = read_config_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Is a directory");

    const auto latin1 = read_config_file(write_file(dir, "latin1.toml", "hotspot_ssid = \"Caf\xE9\"\n"));
    ASSERT_FALSE(latin1.has_value());
    EXPECT_THAT(latin1.error(), HasSubstr("not valid UTF-8"));

    if (::geteuid() != 0) {  // root reads any file
        const auto locked = write_file(dir, "locked.toml", "port = 1\n");
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        const auto refused = read_config_file(locked);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Permission denied");
    }
}

// The cell is filled once per process, so every test that fills it does so
// in a child process of its own; this process keeps an empty cell.

TEST(SettingsCell, EmptyCellGivesEveryDefault) {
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
    EXPECT_EXIT(
        {
            set_config(with([](Config& c) {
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
