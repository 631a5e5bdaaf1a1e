#pragma once
// The web layer's configuration as the service takes it: the service's
// address and port merged above every source, then extracted, and every
// problem reported through the log (written nowhere here).
// Property: whatever the sources say, a configuration that is extracted
// listens where the service said.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.hpp"
#include "web/config.hpp"
#include "web/log.hpp"

namespace fuzz {

inline void extract_as_the_service_does(web::LayeredConfig config) {
    static std::FILE* const nowhere = [] {
        std::FILE* f = std::fopen("/dev/null", "w");
        web::log::set_output(f);
        return f;
    }();
    (void)nowhere;
    config.merge("address", std::string("127.0.0.2"), "fuzz: settings `listenaddress`");
    config.merge("port", std::int64_t{8123}, "fuzz: settings `port`");
    const auto extracted = config.extract();
    if (!extracted) {
        check(!extracted.error().empty(), "a configuration that is refused names a problem");
        web::report_config_errors(extracted.error());
        return;
    }
    check(extracted->address == "127.0.0.2" && extracted->port == 8123,
          "the service's address and port win over every source");
}

}  // namespace fuzz
