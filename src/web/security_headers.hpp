#pragma once
// The security-header policy put on every response.
//
//   apply_security_headers(response);   // adds each missing header, warns on present ones
//   log_security_headers();             // the start-of-serving summary (launch records)
#include <string_view>
#include <utility>

#include "web/http.hpp"

namespace web {

inline constexpr std::pair<std::string_view, std::string_view> security_headers[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Permissions-Policy", "interest-cohort=()"},
};

void apply_security_headers(Response& response);
void log_security_headers();

}  // namespace web
