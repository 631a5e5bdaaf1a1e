#include "web/request_line.hpp"

namespace web {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::size_t empty_line_prefix(std::string_view bytes) {
    std::size_t n = 0;
    while (bytes.substr(n, 2) == "\r\n") n += 2;
    return n;
}

std::string_view target_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ignoring_case(target, scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        auto slash = rest.find('/');
        // Without a host it is no http URI; taken as a path, it matches nothing.
        if (slash == 0 || rest.empty()) return target;
        return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    return target;
}

}  // namespace web
