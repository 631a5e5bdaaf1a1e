/*
 * Keeps one process-wide logger: records are filtered by the configured level and target,
 * formatted with optional colours and written whole to one stream. Until install() runs, emit()
 * only queues each record in State; install() then takes the queue and replays it through emit(),
 * so early records meet the installed level. The level is an atomic read without the mutex, while
 * the stream and colour flag are copied under it and used after release.
 */
#include "web/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace web::log {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view bold_red = "\x1b[1;31m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view bold_yellow = "\x1b[1;33m";
constexpr std::string_view yellow = "\x1b[33m";
constexpr std::string_view blue = "\x1b[34m";
constexpr std::string_view magenta = "\x1b[35m";

// A record held until install(). Strings are copied so they outlive the caller's views, and
// `launch` keeps the launch rule for the replay.
struct Pending {
    Level level;
    bool launch;
    std::string target;
    std::string message;
    std::source_location where;
};

// Configuration of the one logger. The level is read on every record
// without the lock; the rest changes only while the server is built and
// launched.
struct State {
    std::mutex mutex;
    bool installed = false;
    bool want_colors = false;  // the configured switch
    bool colors = false;       // ...and the output is a terminal
    std::FILE* out = stdout;
    std::vector<Pending> pending;  // records issued before install()
};

State& state() {
    static State s;
    return s;
}

// Kept outside State so that level reads and installed() need no mutex.
std::atomic<LogLevel> current_level{LogLevel::normal};
std::atomic<bool> is_installed{false};

// With colours off, only the bare `part` is appended.
void paint(std::string& text, std::string_view color, std::string_view part, bool colors) {
    if (colors) {
        text += color;
        text += part;
        text += reset;
    } else {
        text += part;
    }
}

// True for "web::http" itself and for "web::http::parser", but not for "web::https", because the
// rest must be empty or begin with "::".
bool is_protocol(std::string_view target) {
    if (!target.starts_with(protocol_target)) return false;
    std::string_view rest = target.substr(protocol_target.size());
    return rest.empty() || rest.starts_with("::");
}

// Protocol targets pass only at debug, whatever their level. Otherwise the order of Level (error,
// warn, info, debug, trace) decides: normal admits error, warn and info; critical admits error and
// warn; debug admits all.
bool admits(LogLevel filter, Level level, std::string_view target) {
    if (filter == LogLevel::off) return false;
    if (is_protocol(target)) return filter == LogLevel::debug;
    switch (filter) {
        case LogLevel::debug: return true;
        case LogLevel::normal: return level <= Level::info;
        case LogLevel::critical: return level <= Level::warn;
        case LogLevel::off: break;
    }
    return false;
}

// Writes one record under the stream's lock, flushed at once; a failed
// write is told on standard error and the record is lost.
void write_out(std::FILE* out, const Formatted& f) {
    // The lock keeps a record's prefix and text together when other threads write to the same
    // stream.
    flockfile(out);
    bool ok = true;
    if (!f.prefix.empty()) ok = std::fwrite(f.prefix.data(), 1, f.prefix.size(), out) == f.prefix.size();
    if (ok) ok = std::fwrite(f.text.data(), 1, f.text.size(), out) == f.text.size();
    if (std::fflush(out) != 0) ok = false;
    int err = errno;
    // Clearing the error flag lets the next record's failure be detected on its own.
    if (!ok) std::clearerr(out);
    funlockfile(out);
    if (!ok) {
        std::string text = std::strerror(err);
        text += '\n';
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    }
}

void emit(Level level, bool launch_record, std::string_view target, std::string_view message,
          std::source_location where) {
    State& s = state();
    std::FILE* out;
    bool colors;
    {
        std::lock_guard lock(s.mutex);
        // Queued unfiltered; the level applies when install() replays it.
        if (!s.installed) {
            s.pending.push_back({level, launch_record, std::string(target), std::string(message), where});
            return;
        }
        out = s.out;
        colors = s.colors;
    }
    LogLevel filter = current_level.load(std::memory_order_relaxed);
    // A launch record is dropped only at off; any other must pass admits().
    if (launch_record ? filter == LogLevel::off : !admits(filter, level, target)) return;
    write_out(out, format(level, target, message, where, colors));
}

}  // namespace

// A target ending in "_" gets the "   >> " prefix, and errors and warnings drop their label.
// Without colours, a warn "disk full" gives "Warning: disk full\n"; with target "web::x_" it gives
// prefix "   >> " and text "disk full\n". A debug record gives "--> file:line" on a fresh line,
// then the message after a tab.
Formatted format(Level level, std::string_view target, std::string_view message,
                 std::source_location where, bool colors) {
    Formatted f;
    bool indented = target.ends_with('_');
    if (indented) {
        f.prefix = "   ";
        paint(f.prefix, bold, ">>", colors);
        f.prefix += ' ';
    }
    std::string& t = f.text;
    switch (level) {
        case Level::error:
            if (!indented) {
                paint(t, bold_red, "Error:", colors);
                t += ' ';
            }
            paint(t, red, message, colors);
            break;
        case Level::warn:
            if (!indented) {
                paint(t, bold_yellow, "Warning:", colors);
                t += ' ';
            }
            paint(t, yellow, message, colors);
            break;
        case Level::info: paint(t, blue, message, colors); break;
        case Level::trace: paint(t, magenta, message, colors); break;
        case Level::debug: {
            t += '\n';
            paint(t, blue, "-->", colors);
            t += ' ';
            std::string place = where.file_name();
            place += ':';
            place += std::to_string(where.line());
            paint(t, blue, place, colors);
            t += "\n\t";
            t += message;
            break;
        }
    }
    t += '\n';
    return f;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// The level and colours are set on every call, but only the first call takes the queue. The queue
// is replayed after the lock is released, because emit() locks the same non-recursive mutex.
void install(LogLevel level, bool colors) {
    State& s = state();
    std::vector<Pending> pending;
    {
        std::lock_guard lock(s.mutex);
        current_level.store(level);
        s.want_colors = colors;
        s.colors = colors && ::isatty(::fileno(s.out)) == 1;
        if (!s.installed) {
            s.installed = true;
            is_installed.store(true);
            pending.swap(s.pending);
        }
    }
    for (const Pending& p : pending) emit(p.level, p.launch, p.target, p.message, p.where);
}

bool installed() { return is_installed.load(); }

void set_level(LogLevel level) { current_level.store(level); }
LogLevel level() { return current_level.load(); }

void set_colors(bool colors) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.want_colors = colors;
    s.colors = colors && ::isatty(::fileno(s.out)) == 1;
}

// Colours are recomputed from the stored switch, so a file turns them off and a terminal brings
// them back.
void set_output(std::FILE* out) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.out = out;
    s.colors = s.want_colors && ::isatty(::fileno(out)) == 1;
}

// Before install, every record counts as enabled, since it is queued and filtered only at replay.
bool enabled(Level level, std::string_view target) {
    if (!installed()) return true;
    return admits(current_level.load(std::memory_order_relaxed), level, target);
}

void record(Level level, std::string_view target, std::string_view message, std::source_location where) {
    emit(level, false, target, message, where);
}

void error(std::string_view target, std::string_view message, std::source_location where) {
    emit(Level::error, false, target, message, where);
}
void warn(std::string_view target, std::string_view message, std::source_location where) {
    emit(Level::warn, false, target, message, where);
}
void info(std::string_view target, std::string_view message, std::source_location where) {
    emit(Level::info, false, target, message, where);
}
void debug(std::string_view target, std::string_view message, std::source_location where) {
    emit(Level::debug, false, target, message, where);
}

void launch(std::string_view message, bool indented) {
    emit(Level::info, true, indented ? "web::launch_" : "web::launch", message, std::source_location::current());
}

void fatal(std::string_view message) {
    // Records still waiting for the logger would be lost with the process.
    if (!installed()) install(LogLevel::normal, true);
    // _Exit flushes no stdio stream, so standard output is flushed here first.
    std::fflush(stdout);
    std::string text(message);
    text += '\n';
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(1);
}

}  // namespace web::log
