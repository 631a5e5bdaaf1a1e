#pragma once
// Running a built server until a shutdown signal has been carried out.
//
//   serve_until_shutdown(std::move(server));   // on the main thread
//
// Reads the runtime settings from the framework's own configuration sources,
// builds the runtime, launches the server (final configuration, log level,
// launch summary, shutdown signals, listening socket), serves, shuts down
// gracefully and then shuts the runtime down. Returns only after a
// successful shutdown; every failure writes its report and ends the process
// with `serve_failure_status`. SIGPIPE is held back on the calling thread
// first (web/sigpipe.hpp); a thread the program started before must hold it
// back as well, or a SIGPIPE sent as a shutdown request may be lost to it.
namespace web {

class Server;

inline constexpr int serve_failure_status = 1;

void serve_until_shutdown(Server server);

}  // namespace web
