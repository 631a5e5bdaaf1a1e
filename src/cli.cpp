#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "util/utf8.hpp"

namespace {

constexpr std::string_view command_name = "quillon";
constexpr std::string_view default_config_path = "/etc/tevra/quillon.toml";
constexpr std::string_view testing_help = "Nocapture for testing";

// CLI11 reads "--config=" as the option with no value and then takes the next
// argument as its value, so "--config= -n" would name the file "-n". Such an
// argument is handed over with this marker as its value instead; no real
// argument can hold a NUL byte, so the marker never meets a user's value.
constexpr char empty_value_marker = '\0';

// The styles of the messages. Text is always built styled; plain output is
// the same text with every escape sequence removed, so both carry one layout.
namespace style {
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view heading = "\x1b[1;4m";
constexpr std::string_view literal = "\x1b[1m";
constexpr std::string_view error = "\x1b[1;31m";
constexpr std::string_view value = "\x1b[33m";

std::string apply(std::string_view how, std::string_view text) {
    std::string out;
    out.reserve(how.size() + text.size() + reset.size());
    out.append(how).append(text).append(reset);
    return out;
}
}  // namespace style

// Removes ESC-introduced sequences: CSI (ESC [ ... final byte), OSC and the
// other string sequences (up to BEL or ESC \), and two-byte escapes. A lone
// ESC at the end goes too, so no escape byte is ever left in plain output.
std::string strip_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\x1b') {
            out.push_back(text[i++]);
            continue;
        }
        ++i;
        if (i >= text.size()) break;
        const char kind = text[i++];
        if (kind == '[') {
            while (i < text.size() && !(text[i] >= '\x40' && text[i] <= '\x7e')) ++i;
            if (i < text.size()) ++i;
        } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
            while (i < text.size()) {
                if (text[i] == '\a') { ++i; break; }
                if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') { i += 2; break; }
                ++i;
            }
        }
    }
    return out;
}

bool is_set_to(const std::optional<std::string>& var, std::string_view text) {
    return var && *var == text;
}

bool styled(bool is_terminal, const Environment& env) {
    if (env.clicolor_force && *env.clicolor_force != "0") return true;
    if (!is_terminal) return false;
    if (env.no_color && !env.no_color->empty()) return false;
    if (is_set_to(env.clicolor, "0")) return false;
    return (env.term && *env.term != "dumb") || env.clicolor || env.ci;
}

CliExit make_exit(int status, CliExit::Stream stream, std::string styled_text, const Environment& env) {
    const bool terminal = stream == CliExit::Stream::out ? env.stdout_is_terminal : env.stderr_is_terminal;
    std::string text = styled(terminal, env) ? std::move(styled_text) : strip_escapes(styled_text);
    return CliExit{status, stream, std::move(text)};
}

// The last component of the path the program was started by, or the command
// name when there is none or it is not UTF-8.
std::string program_name(std::span<const std::string> args) {
    if (args.empty() || !util::is_valid_utf8(args.front())) return std::string(command_name);
    std::string_view path = args.front();
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty()) return std::string(command_name);
    return std::string(last);
}

// The left column of an option in the help: its forms and value name.
std::string option_forms(const CLI::Option* opt, bool with_style) {
    std::string out;
    auto add_form = [&](std::string form) {
        if (!out.empty()) out += ", ";
        out += with_style ? style::apply(style::literal, form) : form;
    };
    for (const auto& s : opt->get_snames()) add_form("-" + s);
    for (const auto& l : opt->get_lnames()) add_form("--" + l);
    if (opt->get_expected_max() != 0 && !opt->get_type_name().empty()) out += " " + opt->get_type_name();
    return out;
}

class HelpFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string name) const override {
        return style::apply(style::heading, "Usage:") + " " + style::apply(style::literal, name) + " [OPTIONS]\n";
    }

    std::string make_group(std::string group, bool, std::vector<const CLI::Option*> opts) const override {
        std::size_t width = 0;
        for (const auto* opt : opts) width = std::max(width, option_forms(opt, false).size());
        std::string out = "\n" + style::apply(style::heading, group + ":") + "\n";
        for (const auto* opt : opts) {
            out += "  " + option_forms(opt, true);
            out.append(width - option_forms(opt, false).size() + 2, ' ');
            out += opt->get_description();
            if (!opt->get_default_str().empty()) out += " (default: " + opt->get_default_str() + ")";
            out += "\n";
        }
        return out;
    }
};

// Thrown by the option callbacks and caught in parse_command_line_args; they
// carry what was met at the point of the argument list where it was met.
struct UsageError {
    std::string message;
};
struct HelpRequest {};
struct VersionRequest {};

std::string in_quotes(std::string_view text) {
    return style::apply(style::value, "'" + std::string(text) + "'");
}

std::string option_label(const CLI::Option* opt) {
    return in_quotes(option_forms(opt, false));
}

// A decimal integer, optionally signed, from 0 to 4294967295. CLI11's own
// conversion would also take hexadecimal and octal forms.
std::optional<std::size_t> parse_test_threads(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > 4294967295u) return std::nullopt;
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// The value an option was given, as the user wrote it.
std::string given_value(const CLI::results_t& values) {
    std::string value = values.empty() ? std::string() : values.back();
    std::erase(value, empty_value_marker);
    return value;
}

std::string usage_error_text(const CLI::App& app, const HelpFormatter& formatter, std::string_view message) {
    std::string out = style::apply(style::error, "error:") + " " + std::string(message) + "\n\n";
    out += formatter.make_usage(&app, app.get_name());
    out += "\nFor more information, try " + style::apply(style::literal, "'--help'") + ".\n";
    return out;
}

}  // namespace

Environment process_environment() {
    auto var = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    return Environment{
        .stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1,
        .stderr_is_terminal = ::isatty(STDERR_FILENO) == 1,
        .no_color = var("NO_COLOR"),
        .clicolor = var("CLICOLOR"),
        .clicolor_force = var("CLICOLOR_FORCE"),
        .term = var("TERM"),
        .ci = var("CI"),
    };
}

std::variant<Cli, CliExit> parse_command_line_args(std::span<const std::string> args, const Environment& env) {
    Cli cli;
    bool config_seen = false;
    bool nocapture_seen = false;
    bool includeignored_seen = false;
    bool testthreads_seen = false;

    CLI::App app;
    app.name(program_name(args));
    const auto formatter = std::make_shared<HelpFormatter>();
    app.formatter(formatter);
    // Unknown arguments are collected rather than thrown at the end, so that
    // whichever of them, a faulty option, the help or the version comes first
    // in the argument list decides the outcome.
    app.allow_extras();
    app.set_help_flag();

    // Each option acts when it is read (trigger_on_parse), and counts its own
    // occurrences: CLI11 forgets earlier values of an option that acts on read.
    CLI::Option* config = nullptr;
    config = app.add_option(
        "-c,--config",
        [&](const CLI::results_t& values) {
            std::string value = given_value(values);
            if (value.empty())
                throw UsageError{"a value is required for " + option_label(config) + " but none was supplied"};
            if (config_seen)
                throw UsageError{"the argument " + option_label(config) + " cannot be used more than once"};
            config_seen = true;
            cli.config_path = std::filesystem::path(std::move(value));
            return true;
        },
        "The path to the file to read");
    config->type_name("CONFIG_PATH")->default_str(std::string(default_config_path))->trigger_on_parse();

    auto counted = [](std::uint8_t& count) {
        return [&count] {
            if (count < 255) ++count;
        };
    };
    CLI::Option* verbose = app.add_flag_callback("-v,--verbose", counted(cli.verbosity.verbose),
                                                 "More output per occurrence");
    CLI::Option* quiet = app.add_flag_callback("-q,--quiet", counted(cli.verbosity.quiet),
                                               "Less output per occurrence");
    verbose->excludes(quiet);

    auto once = [](bool& flag, bool& seen, CLI::Option** self) {
        return [&flag, &seen, self] {
            if (seen) throw UsageError{"the argument " + option_label(*self) + " cannot be used more than once"};
            seen = true;
            flag = true;
        };
    };
    CLI::Option* nocapture = nullptr;
    CLI::Option* includeignored = nullptr;
    nocapture = app.add_flag_callback("-n,--nocapture", once(cli._nocapture, nocapture_seen, &nocapture),
                                      std::string(testing_help));
    includeignored = app.add_flag_callback(
        "-i,--include-ignored", once(cli._includeignored, includeignored_seen, &includeignored),
        std::string(testing_help));

    CLI::Option* testthreads = nullptr;
    testthreads = app.add_option(
        "-b,--test-threads",
        [&](const CLI::results_t& values) {
            const std::string value = given_value(values);
            const auto count = parse_test_threads(value);
            if (!count)
                throw UsageError{"invalid value " + in_quotes(value) + " for " + option_label(testthreads) +
                                 ": a whole number from 0 to 4294967295 is expected"};
            if (testthreads_seen)
                throw UsageError{"the argument " + option_label(testthreads) + " cannot be used more than once"};
            testthreads_seen = true;
            cli._testthreads = *count;
            return true;
        },
        std::string(testing_help));
    testthreads->type_name("TESTTHREADS")->trigger_on_parse();

    app.add_flag_callback("-h,--help", [] { throw HelpRequest{}; }, "Print this help message and exit");
    app.add_flag_callback("-V,--version", [] { throw VersionRequest{}; },
                          "Display program version information and exit");

    for (CLI::Option* opt : app.get_options()) {
        // "--nocapture=false" must not switch a flag off, nor "--help=0" hide it.
        if (opt->get_expected_max() == 0) opt->disable_flag_override()->trigger_on_parse();
    }

    // CLI11 takes its arguments last first.
    std::vector<std::string> pending;
    pending.reserve(args.empty() ? 0 : args.size() - 1);
    for (std::size_t i = args.size(); i > 1; --i) {
        const std::string& arg = args[i - 1];
        const bool empty_long_value = arg == "--config=" || arg == "--test-threads=";
        pending.push_back(empty_long_value ? arg + empty_value_marker : arg);
    }

    std::optional<CliExit> outcome;
    auto usage_error = [&](std::string_view message) {
        return make_exit(2, CliExit::Stream::err, usage_error_text(app, *formatter, message), env);
    };
    try {
        app.parse(pending);
    } catch (const UsageError& e) {
        outcome = usage_error(e.message);
    } catch (const HelpRequest&) {
        std::string help = app.help();
        while (help.ends_with("\n\n")) help.pop_back();
        outcome = make_exit(0, CliExit::Stream::out, std::move(help), env);
    } catch (const VersionRequest&) {
        outcome = make_exit(0, CliExit::Stream::out, std::string(command_name) + " " + QUILLON_VERSION + "\n", env);
    } catch (const CLI::ParseError& e) {
        outcome = usage_error(e.what());
    }
    // An argument that is no option was met before whatever ended the parse.
    if (const auto extras = app.remaining(); !extras.empty()) {
        std::string first = extras.front();
        std::erase(first, empty_value_marker);
        return usage_error("unexpected argument " + in_quotes(first) + " found");
    }
    if (outcome) return *std::move(outcome);
    if (!config_seen) cli.config_path = std::filesystem::path(std::string(default_config_path));
    return cli;
}

namespace {

// Writes everything it can; a stream that fails is given up on.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

Cli parse_command_line(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

    auto result = parse_command_line_args(args, process_environment());
    if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);

    const auto& exit = std::get<CliExit>(result);
    // A reader that has gone away must not turn help into death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    std::fflush(stderr);
    write_all(exit.stream == CliExit::Stream::out ? STDOUT_FILENO : STDERR_FILENO, exit.text);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exit.status);
}
