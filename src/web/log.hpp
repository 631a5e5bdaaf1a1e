#pragma once
// The server's log: one record per line on standard output, written whole
// and flushed at once.
//
//   log::install(LogLevel::normal, true);    // once per process; later calls only set level and colours
//   log::error("quillon", "Unable to ...");  // "Error: Unable to ..."
//   log::warn("web::files_", "...");         // a target ending in "_" gives "   >> ..."
//   log::launch("Configured for release."); // shown unless the level is "off"
//
// Records issued before install() are kept and written when it runs.
// Records whose target is `protocol_target` (or below it, "web::http::...")
// are shown only at the level "debug".
#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>

namespace web::log {

enum class Level { error, warn, info, debug, trace };

// The configured filter: "off", "debug" (everything), "normal" (info and
// above), "critical" (warnings and errors).
enum class LogLevel { off, debug, normal, critical };

inline constexpr std::string_view protocol_target = "web::http";

// Installs the logger unless it is installed, then sets the level and the
// colour switch (colours only when the output is a terminal and `colors`).
void install(LogLevel level, bool colors);
bool installed();

void set_level(LogLevel level);
LogLevel level();
void set_colors(bool colors);

// Whether a record of this level and target would be written now.
bool enabled(Level level, std::string_view target);

void record(Level level, std::string_view target, std::string_view message,
            std::source_location where = std::source_location::current());

void error(std::string_view target, std::string_view message,
           std::source_location where = std::source_location::current());
void warn(std::string_view target, std::string_view message,
          std::source_location where = std::source_location::current());
void info(std::string_view target, std::string_view message,
          std::source_location where = std::source_location::current());
void debug(std::string_view target, std::string_view message,
           std::source_location where = std::source_location::current());

// A launch record: written in the info form whenever the level is not "off";
// `indented` gives the "   >> " form.
void launch(std::string_view message, bool indented = false);

// The text of one record as it is written (the indentation prefix, when
// there is one, is returned in `prefix`, since it is a write of its own).
struct Formatted {
    std::string prefix;
    std::string text;
};
Formatted format(Level level, std::string_view target, std::string_view message,
                 std::source_location where, bool colors);

// `text` as a record may carry it: each control character as "\u{<hex>}"
// (a NUL as "\u{0}"), everything else unchanged.
std::string printable(std::string_view text);

// Where records go; standard output unless a test redirects them. The
// stream is not owned.
void set_output(std::FILE* out);

// Writes `message` and a line feed to standard error and ends the process
// with status 1, without running exit handlers (other threads may still run).
// Records kept for a logger not yet installed are written first.
[[noreturn]] void fatal(std::string_view message);

}  // namespace web::log

namespace web {
using log::LogLevel;
}
