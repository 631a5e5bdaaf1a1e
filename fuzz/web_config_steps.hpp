#pragma once
// The web layer's configuration as the service takes it: the service's
// address and port merged above every source, then extracted, and every
// problem reported through the log (written nowhere here).
#include <cstdint>
#include <cstdio>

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
    config.merge("address", std::string("127.0.0.1"), "fuzz: settings `listenaddress`");
    config.merge("port", std::int64_t{8000}, "fuzz: settings `port`");
    if (auto extracted = config.extract(); !extracted) web::report_config_errors(extracted.error());
}

}  // namespace fuzz
