// The web layer's environment variables. The input is an environment block:
// NAME=VALUE entries separated by NUL bytes, as a process gets them; a name
// without the QUILLON_WEB_ prefix is given it, so that every entry counts.
// The values are read as TOML values, layered, extracted and reported.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "web_config_steps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view prefix = "QUILLON_WEB_";
    web::Environment env;
    for (std::string_view entry : fuzz::split(fuzz::as_text(data, size), '\0')) {
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(entry.substr(0, eq));
        if (!name.starts_with(prefix)) name.insert(0, prefix);
        env.emplace(std::move(name), std::string(entry.substr(eq + 1)));
    }
    fuzz::extract_as_the_service_does(web::LayeredConfig::from_toml("", "quillon-web.toml", env));
    return 0;
}
