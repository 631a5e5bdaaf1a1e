#pragma once
// SIGPIPE that no write of the process can turn into a shutdown request. The
// kernel raises it on the thread whose write to a pipe or socket found the
// reader gone; `kill` sends it to the process. Held back on every thread, the
// kernel's stays pending on the thread that wrote, where nothing takes it,
// and the write fails with EPIPE; one sent to the process waits for a thread
// that takes it, and only the watcher's thread does.
//
//   hold_back_sigpipe();              // on the main thread, before any other thread starts
//   watch_sent_sigpipe(on_arrival);   // where SIGPIPE is a shutdown signal
#include <expected>
#include <functional>
#include <system_error>

namespace web {

// Blocks SIGPIPE on the calling thread and so on every thread started from
// it afterwards. It stays blocked for the rest of the process.
void hold_back_sigpipe();

// Calls `arrived` on a thread of its own for every SIGPIPE sent to the
// process from now on, for the rest of the process; what was pending before
// is dropped, as an ignored signal would have been. The system's error when
// the thread cannot be started; SIGPIPE then stays ignored.
std::expected<void, std::error_code> watch_sent_sigpipe(std::function<void()> arrived);

}  // namespace web
