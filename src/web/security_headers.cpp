/*
 * Puts the fixed security-header policy on a response, adding only the headers it lacks, and
 * writes the policy out as launch records.
 */
#include "web/security_headers.hpp"

#include <string>

#include "web/log.hpp"

namespace web {

void apply_security_headers(Response& response) {
    for (auto [name, value] : security_headers) {
        // A header the handler already set wins: it is kept as is, with a warning.
        if (response.headers.find(name) != response.headers.end()) {
            log::warn("web::security", "The response already has a " + std::string(name) +
                                           " header; it is left unchanged.");
            continue;
        }
        response.headers.set(name, value);
    }
}

void log_security_headers() {
    log::launch("Security headers:");
    for (auto [name, value] : security_headers) log::launch(std::string(name) + ": " + std::string(value), true);
}

}  // namespace web
