#pragma once
// The command line.
//   parse_command_line(argc, argv)   the parsed `Cli`; on a usage error, help or
//                                    version it writes the message and ends the
//                                    process (status 2, 0, 0) without returning.
//   parse_command_line_args(args, env)  the same parse without leaving the
//                                    process: the `Cli`, or the `CliExit` that
//                                    the wrapper would write and exit with.
// Only `config_path` has an effect; the other fields are validated and ignored.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

struct Verbosity {
    std::uint8_t verbose = 0;  // stays at 255 once it gets there
    std::uint8_t quiet = 0;
    bool operator==(const Verbosity&) const = default;
};

struct Cli {
    std::filesystem::path config_path;  // the argument's bytes, UTF-8 or not
    Verbosity verbosity;
    bool _nocapture = false;
    bool _includeignored = false;
    std::optional<std::size_t> _testthreads;  // 0 to 4294967295
    bool operator==(const Cli&) const = default;
};

// What the parse reads from its surroundings: only the styling decision uses it.
struct Environment {
    bool stdout_is_terminal = false;
    bool stderr_is_terminal = false;
    std::optional<std::string> no_color = {};        // NO_COLOR
    std::optional<std::string> clicolor = {};        // CLICOLOR
    std::optional<std::string> clicolor_force = {};  // CLICOLOR_FORCE
    std::optional<std::string> term = {};            // TERM
    std::optional<std::string> ci = {};              // CI
};

// The process's own terminals and variables.
Environment process_environment();

// A parse that ends the process: the text to write, on which stream, and the
// exit status. The text is already styled or plain for that stream.
struct CliExit {
    enum class Stream { out, err };
    int status = 0;
    Stream stream = Stream::out;
    std::string text;
};

// `args` is the whole argument list, the program's path first (it may be
// missing). No element holds a NUL byte, as none can in a real argument list.
std::variant<Cli, CliExit> parse_command_line_args(std::span<const std::string> args,
                                                   const Environment& env);

Cli parse_command_line(int argc, char** argv);
