// The web layer's own configuration file, quillon-web.toml: its text parsed,
// its profiles layered, the result extracted and its problems reported.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "web_config_steps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::extract_as_the_service_does(web::LayeredConfig::from_toml(fuzz::as_text(data, size), "quillon-web.toml", {}));
    return 0;
}
