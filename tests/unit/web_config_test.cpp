// The layered configuration: which source wins, and the problem lines of
// invalid values with their key and source.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "process.hpp"
#include "web/byte_unit.hpp"
#include "web/config.hpp"
#include "web/cpu_count.hpp"

namespace {

using web::ConfigErrors;
using web::Environment;
using web::LayeredConfig;
using web::ServerConfig;

// File problems name their source as this label followed by the line, and by the column for syntax
// errors, as "quillon-web.toml:2".
constexpr const char* file_label = "quillon-web.toml";

// Reports each problem line as its own test failure. It then returns a default ServerConfig so the
// caller's remaining checks still run.
ServerConfig extract_ok(const LayeredConfig& layered) {
    auto cfg = layered.extract();
    EXPECT_TRUE(cfg.has_value());
    if (!cfg) {
        for (const auto& p : cfg.error()) ADD_FAILURE() << p.line;
        return {};
    }
    return *cfg;
}

// With empty TOML text and no environment, every field keeps its default. workers follows
// default_worker_count, which ControlGroupQuotaCapsTheWorkers bounds by the affinity count.
TEST(WebConfig, DefaultsWithoutAnySource) {
    ServerConfig c = extract_ok(LayeredConfig::from_toml("", file_label, {}));
    EXPECT_EQ(c.profile, "release");
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.port, 8000);
    EXPECT_EQ(c.workers, web::default_worker_count());
    EXPECT_GE(c.workers, 1u);
    EXPECT_EQ(c.max_blocking, 512u);
    EXPECT_EQ(c.ident, "quillon");
    EXPECT_EQ(c.keep_alive, 5u);
    EXPECT_EQ(c.log_level, web::LogLevel::critical);
    EXPECT_TRUE(c.cli_colors);
    EXPECT_TRUE(c.limits.empty());
    EXPECT_TRUE(c.shutdown.ctrlc);
    EXPECT_EQ(c.shutdown.signals, std::vector<int>{SIGTERM});
    EXPECT_EQ(c.shutdown.grace, 2u);
    EXPECT_EQ(c.shutdown.mercy, 3u);
    EXPECT_TRUE(c.shutdown.force);
}

// Each profile table sets its own port, so the chosen profile shows in the result. [release] sets
// ident = false, which extracts as no ident. [global] overrides [default]'s keep_alive of 11 with
// 12 and sets the shutdown grace to 20.
constexpr const char* layered_file = R"(
[default]
port = 1001
workers = 7
keep_alive = 11
ident = "from-default"

[release]
port = 1002
ident = false

[debug]
port = 1003
max_blocking = 33

[staging]
port = 1004

[global]
keep_alive = 12
shutdown = { grace = 20 }
)";

// merged holds dotted keys and integers applied in order through merge. The remaining fields are
// the values the extracted config must have.
struct PrecedenceCase {
    const char* name;
    Environment env;
    std::vector<std::pair<std::string, std::int64_t>> merged;
    std::uint16_t port;
    std::uint32_t keep_alive, max_blocking, workers;
    std::optional<std::string> ident;
    std::uint32_t grace;
};

// Precedence from low to high runs [default], the selected profile, [global], the environment,
// then merge calls. Tracing the first case: port 1001 from [default] becomes 1002 from [release],
// keep_alive 11 becomes 12 from [global], and ident "from-default" becomes false, so no ident.
TEST(WebConfig, EachSourceOverridesTheOneBefore) {
    const PrecedenceCase cases[] = {
        {"release profile by default, over [default]; [global] over both", {}, {}, 1002, 12, 512, 7, std::nullopt, 20},
        {"debug profile", {{"QUILLON_WEB_PROFILE", "debug"}}, {}, 1003, 12, 33, 7, "from-default", 20},
        {"any table is a profile", {{"QUILLON_WEB_PROFILE", "staging"}}, {}, 1004, 12, 512, 7, "from-default", 20},
        {"environment over every profile and [global]",
         {{"QUILLON_WEB_PORT", "2000"}, {"QUILLON_WEB_KEEP_ALIVE", "0"}, {"QUILLON_WEB_IDENT", "env-ident"}},
         {}, 2000, 0, 512, 7, "env-ident", 20},
        {"environment inline table merges into [global]'s table",
         {{"QUILLON_WEB_SHUTDOWN", "{ mercy = 9 }"}}, {}, 1002, 12, 512, 7, std::nullopt, 20},
        {"merged values over the environment",
         {{"QUILLON_WEB_PORT", "2000"}},
         {{"port", 3000}, {"shutdown.grace", 30}}, 3000, 12, 512, 7, std::nullopt, 30},
        {"the last merge wins", {}, {{"port", 3000}, {"port", 3001}}, 3001, 12, 512, 7, std::nullopt, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayeredConfig layered = LayeredConfig::from_toml(layered_file, file_label, c.env);
        // A dotted key such as "shutdown.grace" reaches into the nested table. Each merged value
        // is credited to the label given here.
        for (const auto& [key, value] : c.merged) layered.merge(key, value, "test merge");
        ServerConfig cfg = extract_ok(layered);
        EXPECT_EQ(cfg.port, c.port);
        EXPECT_EQ(cfg.keep_alive, c.keep_alive);
        EXPECT_EQ(cfg.max_blocking, c.max_blocking);
        EXPECT_EQ(cfg.workers, c.workers);
        EXPECT_EQ(cfg.ident, c.ident);
        EXPECT_EQ(cfg.shutdown.grace, c.grace);
        // Neither the file nor any merge sets mercy. It is 9 only when the environment's shutdown
        // table sets it, and stays at the default of 3 otherwise. Grace stays 20 because the
        // environment table merges into [global]'s table rather than replacing it.
        EXPECT_EQ(cfg.shutdown.mercy, c.env.contains("QUILLON_WEB_SHUTDOWN") ? 9u : 3u);
    }
}

// An environment value is parsed as a TOML value where possible; otherwise its raw text is used,
// as "::1" shows. Names without the QUILLON_WEB_ prefix, or unknown names after it, cause no
// problem.
TEST(WebConfig, EnvironmentValuesAreTomlOrText) {
    Environment env = {
        {"QUILLON_WEB_ADDRESS", "::1"},                               // not TOML: the text
        {"QUILLON_WEB_CLI_COLORS", "false"},                          // boolean
        {"QUILLON_WEB_LOG_LEVEL", "\"normal\""},                     // TOML string
        {"QUILLON_WEB_LIMITS", "{ json = \"2 MiB\", form = 4096 }"},  // inline table
        {"QUILLON_WEB_SHUTDOWN", "{ signals = [\"term\", \"hup\"], force = false }"},
        {"QUILLON_WEB_SOMETHING_ELSE", "whatever"},                   // unknown key: ignored
        {"OTHER_PORT", "1"},                                          // no prefix: not ours
    };
    ServerConfig c = extract_ok(LayeredConfig::from_toml("", file_label, env));
    EXPECT_EQ(c.address, "::1");
    EXPECT_FALSE(c.cli_colors);
    EXPECT_EQ(c.log_level, web::LogLevel::normal);
    // A byte-unit string gives 2 MiB = 2 * 1024 * 1024 = 2097152. A bare integer is taken as
    // bytes.
    EXPECT_EQ(c.limit("json"), 2u * 1024 * 1024);
    EXPECT_EQ(c.limit("form"), 4096u);
    // Signal names are lower case without the SIG prefix, and the resulting list keeps their given
    // order.
    EXPECT_EQ(c.shutdown.signals, (std::vector<int>{SIGTERM, SIGHUP}));
    EXPECT_FALSE(c.shutdown.force);
}

// Non-ASCII text that isn't a single TOML value is kept as it stands. A literal string loses its
// quotes. In a multi-line basic string, the line-ending backslash removes the newline and the
// indentation after it. A key-value pair is not one value, so it stays as text. Leading non-ASCII
// whitespace is kept, not trimmed.
TEST(WebConfig, NonAsciiEnvironmentValues) {
    const std::string nandu = "\xC3\x91" "and\xC3\xBA";
    const std::pair<std::string, std::string> cases[] = {
        {nandu, nandu},                                        // not TOML: the text
        {"'" + nandu + "'", nandu},                            // a literal string
        {"\"\"\"\xC3\x91\\\n  and\xC3\xBA\"\"\"", nandu},     // line-ending backslash, then a letter
        {"\xC3\xA9 = 1", "\xC3\xA9 = 1"},                          // not one value: the text
        {"\xE3\x80\x80" + nandu, "\xE3\x80\x80" + nandu},          // ideographic space first
    };
    for (const auto& [value, ident] : cases) {
        SCOPED_TRACE(value);
        ServerConfig c = extract_ok(LayeredConfig::from_toml("", file_label, {{"QUILLON_WEB_IDENT", value}}));
        EXPECT_EQ(c.ident, ident);
    }
}

// Names match regardless of case, and "64 KiB" is 64 * 1024 = 65536. limit() has no fallback: an
// unconfigured name gives nullopt.
TEST(WebConfig, LimitNamesCompareIgnoringCase) {
    ServerConfig c = extract_ok(LayeredConfig::from_toml("[default.limits]\nJSON = \"64 KiB\"\n", file_label, {}));
    EXPECT_EQ(c.limit("json"), 65536u);
    EXPECT_EQ(c.limit("Json"), 65536u);
    EXPECT_EQ(c.limit("form"), std::nullopt);
}

// source is either "environment variable NAME" or the file label with a line number, and key is
// the dotted path of the offending value.
struct ProblemCase {
    const char* name;
    const char* toml;
    Environment env;
    std::string line, key, source;
};

TEST(WebConfig, InvalidValuesGiveTheirProblemKeyAndSource) {
    const ProblemCase cases[] = {
        {"string workers", "", {{"QUILLON_WEB_WORKERS", "eight"}},
         "invalid type: found string \"eight\", expected u32", "workers", "environment variable QUILLON_WEB_WORKERS"},
        {"unknown signal", "[default]\nshutdown.signals = [\"term\", \"kill\"]\n", {},
         "unknown variant: found `kill`, expected `alrm`, `chld`, `hup`, `int`, `io`, `pipe`, `quit`, `term`, "
         "`usr1`, `usr2`",
         "shutdown.signals", "quillon-web.toml:2"},
        {"host name address", "[global]\n\naddress = \"localhost\"\n", {},
         "invalid value string \"localhost\", expected an IPv4 or IPv6 address", "address", "quillon-web.toml:3"},
        {"quotes and control characters in a value", "[default]\naddress = \"a\\tb\\\"\\u0000\"\n", {},
         "invalid value string \"a\\u{9}b\\\"\\u{0}\", expected an IPv4 or IPv6 address", "address",
         "quillon-web.toml:2"},
        {"address with port", "", {{"QUILLON_WEB_ADDRESS", "127.0.0.1:80"}},
         "invalid value string \"127.0.0.1:80\", expected an IPv4 or IPv6 address", "address",
         "environment variable QUILLON_WEB_ADDRESS"},
        {"negative port", "[release]\nport = -1\n", {}, "signed integer `-1` is out of range", "port",
         "quillon-web.toml:2"},
        {"port too large", "", {{"QUILLON_WEB_PORT", "65536"}}, "unsigned integer `65536` is out of range", "port",
         "environment variable QUILLON_WEB_PORT"},
        {"log level", "[default]\nlog_level = \"loud\"\n", {},
         "unknown variant: found `loud`, expected `off`, `debug`, `normal`, `critical`", "log_level",
         "quillon-web.toml:2"},
        {"unknown shutdown key", "[default.shutdown]\ngrace = 1\nlinger = 4\n", {},
         "unknown field: found `linger`, expected `ctrlc`, `signals`, `grace`, `mercy`, `force`", "shutdown.linger",
         "quillon-web.toml:3"},
        {"ident true", "", {{"QUILLON_WEB_IDENT", "true"}},
         "invalid type: found boolean `true`, expected a string or `false`", "ident",
         "environment variable QUILLON_WEB_IDENT"},
        {"limit text", "[default]\nlimits = { json = \"lots\" }\n", {},
         "invalid value string \"lots\", expected a byte unit such as \"64 KiB\"", "limits.json",
         "quillon-web.toml:2"},
        {"date value", "[default]\nkeep_alive = 1979-05-27\n", {},
         "unsupported type `date` for key: must be `u32`", "keep_alive", "quillon-web.toml:2"},
        {"float for an integer", "[default]\ngrace = 1\nshutdown = { mercy = 1.5 }\n", {},
         "invalid type: found floating point `1.5`, expected u32", "shutdown.mercy", "quillon-web.toml:3"},
        {"signals as one string", "", {{"QUILLON_WEB_SHUTDOWN", "{ signals = \"term\" }"}},
         "invalid type: found string \"term\", expected a sequence", "shutdown.signals",
         "environment variable QUILLON_WEB_SHUTDOWN"},
        {"non-ASCII log level", "", {{"QUILLON_WEB_LOG_LEVEL", "\xC3\xA9lev\xC3\xA9"}},
         "unknown variant: found `\xC3\xA9lev\xC3\xA9`, expected `off`, `debug`, `normal`, `critical`", "log_level",
         "environment variable QUILLON_WEB_LOG_LEVEL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = LayeredConfig::from_toml(c.toml, file_label, c.env).extract();
        ASSERT_FALSE(cfg.has_value());
        ASSERT_EQ(cfg.error().size(), 1u) << cfg.error()[0].line;
        EXPECT_EQ(cfg.error()[0].line, c.line);
        EXPECT_EQ(cfg.error()[0].key, c.key);
        EXPECT_EQ(cfg.error()[0].source, c.source);
    }
}

// Extraction collects a problem from every source instead of stopping at the first, and the
// expected list is in key order. A merged value's source is the label passed to merge.
TEST(WebConfig, EveryProblemIsReportedAndMergedSourcesAreNamed) {
    LayeredConfig layered = LayeredConfig::from_toml("[default]\nworkers = \"x\"\n", file_label,
                                                     {{"QUILLON_WEB_CLI_COLORS", "maybe"}});
    layered.merge("address", std::string("localhost"), "src/setup.cpp:20");
    auto cfg = layered.extract();
    ASSERT_FALSE(cfg.has_value());
    ASSERT_EQ(cfg.error().size(), 3u);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : cfg.error()) got.emplace_back(*p.key, *p.source);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"address", "src/setup.cpp:20"},
                       {"cli_colors", "environment variable QUILLON_WEB_CLI_COLORS"},
                       {"workers", "quillon-web.toml:2"}}));
}

// A syntax error has no key and is compared by prefix. Its source adds a column after the line, as
// "1:2" for "[!", and what may follow that prefix isn't checked. A key outside any profile table
// is a problem keyed by that key.
TEST(WebConfig, FileFaultsAreProblems) {
    const std::pair<const char*, const char*> syntax_errors[] = {
        {"[default\nport = 1\n", "quillon-web.toml:1:"},
        {"[!\n", "quillon-web.toml:1:2"},
        {"[default]\n\xC3\xA9 = 1\n", "quillon-web.toml:2:1"},
        {"[default]\nident = \xC3\x91" "and\xC3\xBA\n", "quillon-web.toml:2:9"},
    };
    for (const auto& [text, source] : syntax_errors) {
        SCOPED_TRACE(text);
        auto syntax = LayeredConfig::from_toml(text, file_label, {}).extract();
        ASSERT_FALSE(syntax.has_value());
        EXPECT_FALSE(syntax.error()[0].key.has_value());
        EXPECT_TRUE(syntax.error()[0].source->starts_with(source)) << *syntax.error()[0].source;
    }

    auto top_level = LayeredConfig::from_toml("port = 9000\n", file_label, {}).extract();
    ASSERT_FALSE(top_level.has_value());
    EXPECT_EQ(top_level.error()[0].key, "port");
}

// from_sources takes the file path from QUILLON_WEB_CONFIG. A missing file is optional and leaves
// the defaults, so port is 8000. A path that exists but reads as a directory gives a problem whose
// line is the system's message and whose source is that path.
TEST(WebConfig, FileComesFromTheEnvironmentsPathOrIsOptional) {
    harness::TempDir dir;
    std::string path = dir.path() + "/web.toml";
    std::ofstream(path) << "[release]\nport = 4242\n";
    EXPECT_EQ(extract_ok(LayeredConfig::from_sources({{"QUILLON_WEB_CONFIG", path}})).port, 4242);
    EXPECT_EQ(extract_ok(LayeredConfig::from_sources({{"QUILLON_WEB_CONFIG", dir.path() + "/none.toml"}})).port,
              8000);

    auto unreadable = LayeredConfig::from_sources({{"QUILLON_WEB_CONFIG", dir.path()}}).extract();
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error()[0].line, "Is a directory");
    EXPECT_EQ(unreadable.error()[0].source, dir.path());
}

// Binary units are powers of 1024 and decimal ones powers of 1000, in any case, with or without a
// space. Fractions scale: "1.5 KiB" gives 1536. Surrounding spaces are trimmed. 16 EiB is 2^64,
// one past the largest uint64, so it gives nullopt, as do negative values, unknown units and empty
// text. 1048576 prints as "1 MiB", but 1000 prints as "1000 B", not in a decimal unit.
TEST(WebConfig, ByteUnits) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"512", 512},
        {"64 KiB", 65536},
        {"1 MiB", 1048576},
        {"1mib", 1048576},
        {"2MB", 2000000},
        {"1.5 KiB", 1536},
        {"3 B", 3},
        {" 7 kb ", 7000},
        {"16 EiB", std::nullopt},
        {"lots", std::nullopt},
        {"1 parsec", std::nullopt},
        {"-1 KiB", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [text, bytes] : cases) EXPECT_EQ(web::parse_byte_unit(text), bytes) << text;
    EXPECT_EQ(web::format_byte_unit(1048576), "1 MiB");
    EXPECT_EQ(web::format_byte_unit(1000), "1000 B");
}

// signal_from_name accepts only the lower-case name without the prefix, so "TERM" gives nullopt.
// Display names are upper case with "SIG".
TEST(WebConfig, SignalNames) {
    EXPECT_EQ(web::signal_from_name("usr1"), SIGUSR1);
    EXPECT_EQ(web::signal_from_name("TERM"), std::nullopt);
    EXPECT_EQ(web::signal_display_name(SIGUSR2), "SIGUSR2");
    EXPECT_EQ(web::signal_display_name(SIGTERM), "SIGTERM");
}

// cgroup holds the process's cgroup membership lines and mountinfo holds mount lines. files maps
// each path to its contents for the read callback. limit is the expected CPU count.
struct QuotaCase {
    const char* name;
    std::string cgroup, mountinfo;
    std::map<std::string, std::string> files;
    std::optional<std::uint32_t> limit;
};

// v2 divides the quota by the period and rounds up: 150000 / 100000 = 1.5 gives 2. "max" gives no
// limit. Every ancestor is checked and the tightest wins: 4 under a/b, but 1 under a. A mount
// rooted at /ns maps /ns/app to /sys/fs/cgroup/app, and 2.5 rounds up to 3. For v1, the line
// listing cpu is followed to the mount carrying that option, and 0.5 rounds up to 1; a quota of -1
// means no limit.
TEST(WebConfig, ControlGroupQuotaCapsTheWorkers) {
    const std::string v2_mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
    const std::string v1_mount =
        "31 23 0:27 / /sys/fs/cgroup/cpu,cpuacct rw shared:5 - cgroup cgroup rw,cpu,cpuacct\n"
        "32 23 0:28 / /sys/fs/cgroup/memory rw shared:6 - cgroup cgroup rw,memory\n";
    const QuotaCase cases[] = {
        {"v2 quota rounded up", "0::/app\n", v2_mount, {{"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}}, 2},
        {"v2 without quota", "0::/app\n", v2_mount, {{"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2 tightest ancestor", "0::/a/b\n", v2_mount,
         {{"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}}, 1},
        {"v2 mount showing part of the hierarchy", "0::/ns/app\n",
         "30 23 0:26 /ns /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/app/cpu.max", "250000 100000\n"}}, 3},
        {"v1 quota", "5:memory:/x\n4:cpu,cpuacct:/svc\n", v1_mount,
         {{"/sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_quota_us", "50000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 unlimited", "4:cpu,cpuacct:/svc\n", v1_mount,
         {{"/sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"no cpu controller mounted", "0::/app\n", v1_mount, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the filesystem, so only the listed paths exist and any other read gives
        // nullopt.
        auto read = [&](const std::string& path) -> std::optional<std::string> {
            auto it = c.files.find(path);
            return it == c.files.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(web::cgroup_cpu_limit(c.cgroup, c.mountinfo, read), c.limit);
    }
    // Whatever the quota, the default worker count never exceeds the CPUs in the affinity mask.
    EXPECT_LE(web::default_worker_count(), web::affinity_cpu_count());
}

}  // namespace
