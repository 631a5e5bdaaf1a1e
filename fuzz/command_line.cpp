// The command line. The input's first byte sets the surroundings that decide
// styling (bit 0: standard output is a terminal, 1: standard error is one,
// 2: NO_COLOR=1, 3: CLICOLOR=0, 4: CLICOLOR_FORCE=1, 5: TERM=xterm, 6: CI=1);
// the rest is the argument list, the program's path first, its elements
// separated by NUL bytes as no argument can hold one.
//
// Properties: a parse that ends the process ends it with 0 on standard
// output (help, version) or 2 on standard error (a usage error); text that
// is not to be styled holds no escape byte at all; a parsed command line
// always names a configuration file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "fuzz_support.hpp"

namespace {

Environment surroundings(std::uint8_t bits) {
    auto set = [bits](int bit, const char* value) {
        return (bits >> bit) & 1 ? std::optional<std::string>(value) : std::nullopt;
    };
    return Environment{
        .stdout_is_terminal = (bits & 1) != 0,
        .stderr_is_terminal = (bits & 2) != 0,
        .no_color = set(2, "1"),
        .clicolor = set(3, "0"),
        .clicolor_force = set(4, "1"),
        .term = set(5, "xterm"),
        .ci = set(6, "1"),
    };
}

// Whether the text written on a stream is to carry styles.
bool styled(bool terminal, const Environment& env) {
    if (env.clicolor_force) return true;
    return terminal && !env.no_color && !env.clicolor && (env.term || env.ci);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Environment env = surroundings(data[0]);
    std::vector<std::string> args;
    if (size > 1)
        for (std::string_view arg : fuzz::split(fuzz::as_text(data + 1, size - 1), '\0')) args.emplace_back(arg);

    const auto parsed = parse_command_line_args(args, env);
    if (const auto* cli = std::get_if<Cli>(&parsed)) {
        fuzz::check(!cli->config_path.empty(), "a parsed command line names a configuration file");
        return 0;
    }
    const auto& exit = std::get<CliExit>(parsed);
    const bool on_err = exit.stream == CliExit::Stream::err;
    fuzz::check((exit.status == 2 && on_err) || (exit.status == 0 && !on_err),
                "usage errors end with 2 on standard error, help and version with 0 on standard output");
    if (!styled(on_err ? env.stderr_is_terminal : env.stdout_is_terminal, env))
        fuzz::check(exit.text.find('\x1b') == std::string::npos, "plain text holds no escape byte");
    return 0;
}
