/*
 * Exercises the command-line parser at two levels. Pure tests call parse_command_line_args with an
 * argument list and an Environment record, then check the returned variant. It is either a Cli
 * record, compared whole against defaults() altered by with(), or a CliExit carrying a status, a
 * target stream and a text. Process tests fork a child, join its standard output or error to a
 * pipe or a pseudo-terminal, set the styling variables, and run the parse_command_line wrapper.
 * That wrapper must end the process for help, version and usage errors and return the Cli
 * otherwise; these tests skip when harness::fork_is_usable says forking cannot be used.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fork_probe.hpp"

// Readable failures: the record as its fields.
void PrintTo(const Cli& cli, std::ostream* os) {
    *os << "{config_path=" << cli.config_path << " verbose=" << int(cli.verbosity.verbose)
        << " quiet=" << int(cli.verbosity.quiet) << " nocapture=" << cli._nocapture
        << " includeignored=" << cli._includeignored << " testthreads="
        << (cli._testthreads ? std::to_string(*cli._testthreads) : "absent") << "}";
}

namespace {

using Args = std::vector<std::string>;

// Prepends a fixed program path so each case lists only the arguments after it. The parser takes
// the first element as the program name, so an empty case list means no arguments at all.
std::variant<Cli, CliExit> parse(Args args, const Environment& env = {}) {
    args.insert(args.begin(), "/usr/bin/quillon");
    return parse_command_line_args(args, env);
}

// Expected record when no option is given: every field keeps its default-constructed value except
// the config path, which carries the built-in default that the help text also shows.
Cli defaults() {
    Cli cli;
    cli.config_path = "/etc/tevra/quillon.toml";
    return cli;
}

// Builds an expected record as one edit of defaults(), so each case states only the fields its
// arguments change.
Cli with(std::function<void(Cli&)> change) {
    Cli cli = defaults();
    change(cli);
    return cli;
}

// The name labels failures, and expected is compared whole with operator==, so a field that the
// parser sets unexpectedly also fails the case.
struct Accepted {
    const char* name;
    Args args;
    Cli expected;
};

TEST(CommandLine, AcceptedArgumentLists) {
    // Covers long and short spellings in separate and attached forms, and a value that merely
    // looks like an option. Counted flags add up across clusters and repeats, and 300 v's give 255
    // because the count saturates instead of wrapping. Boolean flags can cluster as -ni. Thread
    // counts run from 0 to the unsigned 32-bit maximum, and they accept a plus sign, minus zero
    // and leading zeros, all read as decimal.
    const Accepted cases[] = {
        {"no arguments", {}, defaults()},
        {"long, separate", {"--config", "/srv/a.toml"}, with([](Cli& c) { c.config_path = "/srv/a.toml"; })},
        {"long, attached", {"--config=/srv/a.toml"}, with([](Cli& c) { c.config_path = "/srv/a.toml"; })},
        {"short, separate", {"-c", "/srv/a.toml"}, with([](Cli& c) { c.config_path = "/srv/a.toml"; })},
        {"short, attached", {"-c/srv/a.toml"}, with([](Cli& c) { c.config_path = "/srv/a.toml"; })},
        {"value that looks like an option", {"--config", "--help"}, with([](Cli& c) { c.config_path = "--help"; })},
        {"-vvv", {"-vvv"}, with([](Cli& c) { c.verbosity.verbose = 3; })},
        {"-q -q", {"-q", "--quiet"}, with([](Cli& c) { c.verbosity.quiet = 2; })},
        {"count stops at 255", {"-" + std::string(300, 'v')}, with([](Cli& c) { c.verbosity.verbose = 255; })},
        {"-n -i", {"-n", "-i"}, with([](Cli& c) { c._nocapture = c._includeignored = true; })},
        {"-ni", {"-ni"}, with([](Cli& c) { c._nocapture = c._includeignored = true; })},
        {"threads 0", {"--test-threads", "0"}, with([](Cli& c) { c._testthreads = 0; })},
        {"threads max", {"--test-threads", "4294967295"}, with([](Cli& c) { c._testthreads = 4294967295u; })},
        {"threads signed", {"-b", "+7"}, with([](Cli& c) { c._testthreads = 7; })},
        {"threads minus zero", {"--test-threads=-0"}, with([](Cli& c) { c._testthreads = 0; })},
        {"threads leading zeros", {"-b007"}, with([](Cli& c) { c._testthreads = 7; })},
        {"all together", {"-c", "x.toml", "-vv", "-n", "-i", "-b", "3"}, with([](Cli& c) {
             c.config_path = "x.toml";
             c.verbosity.verbose = 2;
             c._nocapture = c._includeignored = true;
             c._testthreads = 3;
         })},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        // On failure the exit text is printed, and it names the argument the parser refused.
        ASSERT_TRUE(std::holds_alternative<Cli>(result))
            << c.name << ": " << std::get<CliExit>(result).text;
        EXPECT_EQ(std::get<Cli>(result), c.expected) << c.name;
    }
}

// The path holds bytes that are not valid UTF-8. For the short separate, long attached and short
// attached forms, native() must return the very same bytes, so nothing is converted or replaced
// along the way.
TEST(CommandLine, PathThatIsNotUtf8IsKeptByteForByte) {
    const std::string bytes = "/srv/\xff\xfe\x80.toml";
    for (const Args& args : {Args{"-c", bytes}, Args{"--config=" + bytes}, Args{"-c" + bytes}}) {
        auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<Cli>(result));
        EXPECT_EQ(std::get<Cli>(result).config_path.native(), bytes);
    }
}

// One refused list; named is searched for only in the first line of the message.
struct Refused {
    const char* name;
    Args args;
    std::string named;  // the argument or value the message must name
};

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatus2) {
    // Refusals include a missing or empty value, a repeated option, and -v with -q in either
    // order, where the later one is named. Also refused are a flag given a value and a thread
    // count that is too large, negative, not decimal or preceded by a blank, as well as an unknown
    // option or a plain argument. The last two cases show that an error met before -h or -V wins
    // over them.
    const Refused cases[] = {
        {"empty config", {"--config", ""}, "--config"},
        {"empty attached config", {"--config="}, "--config"},
        {"empty attached config before a flag", {"--config=", "-n"}, "--config"},
        {"config without value", {"-c"}, "--config"},
        {"second config", {"-c", "a", "--config", "b"}, "--config"},
        {"-v -q", {"-v", "-q"}, "--quiet"},
        {"-q -v", {"-q", "-v"}, "--verbose"},
        {"-vq", {"-vq"}, "--quiet"},
        {"-n -n", {"-n", "-n"}, "--nocapture"},
        {"-i -i", {"-i", "--include-ignored"}, "--include-ignored"},
        {"flag with a value", {"--nocapture=false"}, "nocapture"},
        {"threads too large", {"--test-threads", "4294967296"}, "4294967296"},
        {"threads negative", {"--test-threads=-1"}, "-1"},
        {"threads not a number", {"--test-threads", "x"}, "'x'"},
        {"threads empty", {"--test-threads", ""}, "--test-threads"},
        {"threads empty attached", {"--test-threads="}, "--test-threads"},
        {"threads hexadecimal", {"-b", "0x10"}, "0x10"},
        {"threads with blank", {"-b", " 1"}, "--test-threads"},
        {"second threads", {"-b", "1", "-b", "2"}, "--test-threads"},
        {"undefined option", {"--port", "80"}, "--port"},
        {"undefined short option", {"-x"}, "-x"},
        {"plain argument", {"serve"}, "serve"},
        {"unknown letter among flags", {"-vz"}, "-z"},
        {"error before help", {"--port", "--help"}, "--port"},
        {"error before version", {"-c", "", "-V"}, "--config"},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(result)) << c.name;
        const auto& exit = std::get<CliExit>(result);
        EXPECT_EQ(exit.status, 2) << c.name;
        EXPECT_EQ(exit.stream, CliExit::Stream::err) << c.name;
        // Only the headline is searched, so a name that appears later, in the usage text, cannot
        // satisfy the check.
        const std::string first_line = exit.text.substr(0, exit.text.find('\n'));
        EXPECT_NE(first_line.find(c.named), std::string::npos) << c.name << ": " << first_line;
        // Besides the headline, every usage error must carry the usage line and a pointer to
        // '--help'.
        EXPECT_NE(exit.text.find("\nUsage: quillon [OPTIONS]\n"), std::string::npos) << c.name << exit.text;
        EXPECT_NE(exit.text.find("'--help'"), std::string::npos) << c.name;
        // The empty environment means no terminal and no forcing, so the text must hold no escape
        // character.
        EXPECT_EQ(exit.text.find('\x1b'), std::string::npos) << c.name;
    }
}

// Records a failure when the list is accepted, then returns a default CliExit so that the caller's
// own checks fail on its fields instead of throwing from std::get.
CliExit exit_of(Args args, const Environment& env = {}) {
    auto result = parse(std::move(args), env);
    EXPECT_TRUE(std::holds_alternative<CliExit>(result));
    return std::holds_alternative<CliExit>(result) ? std::get<CliExit>(result) : CliExit{};
}

TEST(CommandLine, HelpListsTheOptionsInOrderOnStandardOutput) {
    const CliExit shorter = exit_of({"-h"});
    const CliExit longer = exit_of({"--help"});
    EXPECT_EQ(shorter.status, 0);
    EXPECT_EQ(shorter.stream, CliExit::Stream::out);
    EXPECT_EQ(shorter.text, longer.text);

    const std::string& help = shorter.text;
    // rfind with position 0 only matches at the start, so this checks that the help begins with
    // the usage line.
    EXPECT_EQ(help.rfind("Usage: quillon [OPTIONS]\n", 0), 0u) << help;
    // at holds the start of the previous match, and each line is searched from there, so the
    // entries must appear in this order as well as be present.
    std::size_t at = 0;
    for (const char* line : {
             "-c, --config CONFIG_PATH", "The path to the file to read", "/etc/tevra/quillon.toml",
             "-v, --verbose", "More output per occurrence",
             "-q, --quiet", "Less output per occurrence",
             "-n, --nocapture", "Nocapture for testing",
             "-i, --include-ignored", "Nocapture for testing",
             "-b, --test-threads TESTTHREADS", "Nocapture for testing",
             "-h, --help", "-V, --version"}) {
        const auto found = help.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << help;
        at = found;
    }
}

TEST(CommandLine, HelpAndVersionActWhereTheyAreMet) {
    // Help acts as soon as it is met, so the unknown option after it is never reached and the
    // status is 0.
    EXPECT_EQ(exit_of({"--help", "--port"}).status, 0);
    EXPECT_EQ(exit_of({"-h", "-c", ""}).status, 0);
    // With -vq before -h the help is still printed, which shows that the conflict is judged only
    // at the end of the list.
    EXPECT_EQ(exit_of({"-vq", "-h"}).status, 0);  // the conflict is checked only after the whole list
    // Whichever of -V and -h comes first decides: version text here, help text in the next check.
    EXPECT_EQ(exit_of({"-V", "--help"}).text, "quillon 0.1.39\n");
    EXPECT_EQ(exit_of({"-h", "-V"}).text, exit_of({"-h"}).text);
}

TEST(CommandLine, VersionNamesTheCommandWhateverTheProgramIsCalled) {
    // The first element is a path with a different program name, yet the version line keeps the
    // fixed command name.
    for (const char* form : {"-V", "--version"}) {
        const Args args{"/opt/bin/other-name", form};
        auto result = parse_command_line_args(args, {});
        ASSERT_TRUE(std::holds_alternative<CliExit>(result));
        const auto& exit = std::get<CliExit>(result);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.stream, CliExit::Stream::out);
        EXPECT_EQ(exit.text, "quillon 0.1.39\n");
    }
}

// The usage line takes the last component of the first argument and ignores a trailing slash. When
// any byte of that path is not valid UTF-8, or the path is empty, it falls back to quillon.
TEST(CommandLine, UsageLineNamesTheProgramByItsPath) {
    const struct {
        Args args;
        const char* usage;
    } cases[] = {
        {{"/opt/bin/provision", "-x"}, "Usage: provision [OPTIONS]"},
        {{"provision", "-x"}, "Usage: provision [OPTIONS]"},
        {{"/opt/bin/provision/", "-x"}, "Usage: provision [OPTIONS]"},
        {{"/opt/bin/\xff", "-x"}, "Usage: quillon [OPTIONS]"},
        {{"/opt/\xff/provision", "-x"}, "Usage: quillon [OPTIONS]"},
        {{"", "-x"}, "Usage: quillon [OPTIONS]"},
    };
    for (const auto& c : cases) {
        auto result = parse_command_line_args(c.args, {});
        ASSERT_TRUE(std::holds_alternative<CliExit>(result));
        EXPECT_NE(std::get<CliExit>(result).text.find(c.usage), std::string::npos) << c.usage;
    }
    // An empty span, without even a program name, is accepted and yields a Cli.
    EXPECT_TRUE(std::holds_alternative<Cli>(parse_command_line_args(std::span<const std::string>{}, {})));
}

TEST(CommandLine, StylingFollowsTheTerminalAndTheEnvironment) {
    const struct {
        const char* name;
        Environment env;
        bool styled;
    } cases[] = {
        {"redirected", {}, false},
        {"redirected, forced", {.clicolor_force = "1"}, true},
        {"redirected, forced off", {.clicolor_force = "0"}, false},
        {"redirected, TERM only", {.term = "xterm"}, false},
        {"terminal without TERM", {.stderr_is_terminal = true}, false},
        {"terminal, xterm", {.stderr_is_terminal = true, .term = "xterm"}, true},
        {"terminal, xterm, NO_COLOR", {.stderr_is_terminal = true, .no_color = "1", .term = "xterm"}, false},
        {"terminal, xterm, empty NO_COLOR", {.stderr_is_terminal = true, .no_color = "", .term = "xterm"}, true},
        {"terminal, xterm, CLICOLOR=0", {.stderr_is_terminal = true, .clicolor = "0", .term = "xterm"}, false},
        {"terminal, dumb", {.stderr_is_terminal = true, .term = "dumb"}, false},
        {"terminal, dumb, CI", {.stderr_is_terminal = true, .term = "dumb", .ci = "true"}, true},
        {"terminal, CLICOLOR=1", {.stderr_is_terminal = true, .clicolor = "1"}, true},
        {"NO_COLOR and forced", {.no_color = "1", .clicolor_force = "1"}, true},
        {"only standard output a terminal", {.stdout_is_terminal = true, .term = "xterm"}, false},
    };
    for (const auto& c : cases) {
        // --port is an unknown option, so every case yields a usage error on standard error, and
        // only its styling varies.
        const CliExit exit = exit_of({"--port"}, c.env);
        EXPECT_EQ(exit.text.find('\x1b') != std::string::npos, c.styled) << c.name;
    }
    // Help and version are judged by standard output.
    EXPECT_NE(exit_of({"-h"}, {.stdout_is_terminal = true, .term = "xterm"}).text.find('\x1b'), std::string::npos);
    // Help goes to standard output, so a terminal on standard error alone leaves it plain.
    EXPECT_EQ(exit_of({"-h"}, {.stderr_is_terminal = true, .term = "xterm"}).text.find('\x1b'), std::string::npos);
}

TEST(CommandLine, PlainTextKeepsNoEscapeFromTheArguments) {
    // The escape sequences inside the argument are removed whole from the echoed text, and only
    // the printable rest remains, so the option reads as --red.
    const CliExit exit = exit_of({"--\x1b[31mred\x1b]0;title\a"});
    EXPECT_EQ(exit.text.find('\x1b'), std::string::npos) << exit.text;
    EXPECT_NE(exit.text.find("--red"), std::string::npos) << exit.text;
}

// The real wrapper, in a child process whose standard streams the test sets up.

struct ChildOutcome {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    // Everything the child wrote to the joined stream, read until end of file.
    std::string output;
};

// Unsets the styling variables, then sets those given.
void set_styling_environment(const std::vector<std::pair<const char*, const char*>>& vars) {
    // Each variable is cleared first, so settings inherited by the test process cannot change
    // whether the child styles its output.
    for (const char* name : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "TERM", "CI"}) ::unsetenv(name);
    for (const auto& [name, value] : vars) ::setenv(name, value, 1);
}

// Runs only in a child. It builds a null-terminated argv whose pointers point into args, which
// stays alive because the call never returns normally.
[[noreturn]] void run_wrapper(Args args) {
    args.insert(args.begin(), "quillon");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(args.size()), argv.data());
    ::_exit(99);  // the wrapper returned although it should have ended the process
}

// Retries waitpid when a signal interrupts it. A child ended by a signal gives -1, which no
// expected status in these tests matches.
int wait_for(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Interrupted reads are retried; any other error ends reading and keeps what arrived so far.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a pseudo-terminal ends with EIO once the child is gone
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs the wrapper with `target_fd` (1 or 2) joined to a pipe that the test reads.
ChildOutcome run_into_pipe(int target_fd, Args args, std::vector<std::pair<const char*, const char*>> vars) {
    int fds[2];
    // If the pipe cannot be made, a default outcome with status -1 is returned, and the caller's
    // status check then fails.
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    // In the child the write end replaces the target descriptor and the extra copy is closed, so
    // only the target descriptor holds the pipe open.
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], target_fd);
        ::close(fds[1]);
        set_styling_environment(vars);
        run_wrapper(std::move(args));
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    // The parent closes its own write end first, so read_all sees end of file once the child is
    // gone. Reading before waiting also keeps a child that fills the pipe from blocking forever.
    outcome.output = read_all(fds[0]);
    ::close(fds[0]);
    outcome.status = wait_for(pid);
    return outcome;
}

ChildOutcome run_on_terminal(Args args, std::vector<std::pair<const char*, const char*>> vars) {
    int master = -1;
    // forkpty gives the child a new pseudo-terminal as its standard streams, so standard output
    // and standard error both count as terminals. The parent reads whatever the child writes there
    // through master.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        set_styling_environment(vars);
        run_wrapper(std::move(args));
    }
    ChildOutcome outcome;
    outcome.output = read_all(master);
    ::close(master);
    outcome.status = wait_for(pid);
    return outcome;
}

bool has_escape(const std::string& text) { return text.find('\x1b') != std::string::npos; }

TEST(CommandLineProcess, UsageErrorOnRedirectedStandardError) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    // TERM alone does not style a stream that is redirected to a pipe.
    const ChildOutcome plain = run_into_pipe(STDERR_FILENO, {"--port", "80"}, {{"TERM", "xterm"}});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.output.find("--port"), std::string::npos) << plain.output;
    EXPECT_FALSE(has_escape(plain.output)) << plain.output;

    // CLICOLOR_FORCE styles the error text even through a pipe.
    const ChildOutcome forced = run_into_pipe(STDERR_FILENO, {"--port", "80"}, {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(forced.status, 2);
    EXPECT_TRUE(has_escape(forced.output)) << forced.output;
}

TEST(CommandLineProcess, UsageErrorOnATerminal) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    const ChildOutcome styled = run_on_terminal({"--port"}, {{"TERM", "xterm"}});
    EXPECT_EQ(styled.status, 2);
    EXPECT_TRUE(has_escape(styled.output)) << styled.output;

    // NO_COLOR turns styling off even on a terminal with a usable TERM.
    const ChildOutcome plain = run_on_terminal({"--port"}, {{"TERM", "xterm"}, {"NO_COLOR", "1"}});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.output.find("--port"), std::string::npos) << plain.output;
    EXPECT_FALSE(has_escape(plain.output)) << plain.output;
}

TEST(CommandLineProcess, HelpAndVersionOnStandardOutput) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    // Version and help travel on standard output, so the pipe is joined to descriptor 1 here.
    const ChildOutcome version = run_into_pipe(STDOUT_FILENO, {"--version"}, {});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "quillon 0.1.39\n");

    const ChildOutcome help = run_into_pipe(STDOUT_FILENO, {"-h"}, {});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: quillon [OPTIONS]\n", 0), 0u) << help.output;
}

TEST(CommandLineProcess, HelpToAClosedPipeStillExitsWithZero) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The read end was closed before the fork, so the child's write of the help fails. With
        // SIGPIPE at its default action, that write would end the child by a signal and give -1,
        // so status 0 requires the wrapper itself to cope with the broken pipe.
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        set_styling_environment({});
        run_wrapper({"--help"});
    }
    ::close(fds[1]);
    EXPECT_EQ(wait_for(pid), 0);
}

TEST(CommandLineProcess, AcceptedArgumentsReturnToTheCaller) {
    if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The strings stay alive for the call. The child exits with 0 only when parse_command_line
        // returns and the record holds the given path.
        std::string a0 = "quillon", a1 = "-c", a2 = "/srv/a.toml";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        const Cli cli = parse_command_line(3, argv);
        ::_exit(cli.config_path == "/srv/a.toml" ? 0 : 1);
    }
    EXPECT_EQ(wait_for(pid), 0);
}

}  // namespace
