#include "startup.hpp"

#include <csignal>
#include <cstddef>
#include <memory>
#include <system_error>
#include <utility>

#include <pthread.h>

#include "cli.hpp"
#include "config.hpp"
#include "nm/connection_config.hpp"
#include "web/log.hpp"
#include "web/serve.hpp"
#include "web/sigpipe.hpp"
#include "web_setup.hpp"

namespace {

constexpr std::size_t watchdog_stack_size = 2 * 1024 * 1024;

struct WatchdogArgs {
    std::string ssid;
    std::string psk;
};

void* watchdog_main(void* raw) {
    std::unique_ptr<WatchdogArgs> args(static_cast<WatchdogArgs*>(raw));
    std::string ssid = std::move(args->ssid);
    std::string psk = std::move(args->psk);
    args.reset();
    nm::hotspot_watchdog(std::move(ssid), std::move(psk));
}

// Owns a pthread attribute object for the one call that needs it.
class ThreadAttributes {
public:
    ThreadAttributes() : status_(::pthread_attr_init(&attr_)) {}
    ~ThreadAttributes() {
        if (status_ == 0) ::pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    int status() const { return status_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_;
    int status_;
};

std::string system_error_text(int error) { return std::system_category().message(error); }

// Settles the settings cell: filled from the file, or left empty (every
// setting then takes its default) with the reason in the log.
void settle_settings(const std::filesystem::path& config_path) {
    auto text = read_config_file(config_path);
    auto config = text ? parse_config(*text) : std::unexpected(std::move(text.error()));
    if (!config) {
        // The log is installed later; it keeps this record until then.
        web::log::error("quillon", "Unable to parse configfile: E: " + config.error());
        return;
    }
    set_config(std::move(*config));
}

}  // namespace

std::expected<void, std::string> start_watchdog_thread(std::string hotspot_ssid,
                                                       std::string hotspot_psk) {
    ThreadAttributes attr;
    int status = attr.status();
    if (status == 0) status = ::pthread_attr_setstacksize(attr.get(), watchdog_stack_size);
    if (status == 0) status = ::pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED);
    if (status != 0) return std::unexpected(system_error_text(status));

    auto args = std::make_unique<WatchdogArgs>(std::move(hotspot_ssid), std::move(hotspot_psk));
    pthread_t thread;
    status = ::pthread_create(&thread, attr.get(), watchdog_main, args.get());
    if (status != 0) return std::unexpected(system_error_text(status));
    args.release();  // the thread owns them now
    return {};
}

int run_service(int argc, char** argv) {
    // A peer that hangs up mid-response must cost a failed write, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Held back before the watchdog's thread starts: should SIGPIPE become a
    // shutdown signal, none that a write raises may count as one.
    web::hold_back_sigpipe();

    const Cli cli = parse_command_line(argc, argv);
    settle_settings(cli.config_path);

    std::string hotspot_ssid = setting_hotspot_ssid();
    std::string hotspot_psk = setting_hotspot_psk();
    const std::string listenaddress = setting_listenaddress();
    const std::uint16_t port = setting_port();
    const std::filesystem::path webui_path = setting_webui_path();

    // Through the log's own way out: a settings-file record still waiting for
    // the log reaches standard output before the process ends.
    if (auto started = start_watchdog_thread(std::move(hotspot_ssid), std::move(hotspot_psk)); !started)
        web::log::fatal("failed to spawn the watchdog thread: " + started.error());

    web::serve_until_shutdown(build_web_server(listenaddress, port, webui_path));
    return 0;
}
