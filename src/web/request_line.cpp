#include "web/request_line.hpp"

#include "util/ascii.hpp"

namespace web {

std::size_t empty_line_prefix(std::string_view bytes) {
    std::size_t n = 0;
    while (bytes.substr(n, 2) == "\r\n") n += 2;
    return n;
}

std::string_view target_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!util::iequals_ascii(target.substr(0, scheme.size()), scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        auto slash = rest.find('/');
        // Without a host it is no http URI; taken as a path, it matches nothing.
        if (slash == 0 || rest.empty()) return target;
        return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    return target;
}

}  // namespace web
