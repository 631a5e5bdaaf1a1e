// The service's settings file, as read at start-up. Properties:
// - the diagnostic form of the settings never shows the hotspot pass phrase:
//   it reads the same whatever the pass phrase's text;
// - an error never quotes the pass phrase: no text that the error quotes is
//   found in the file only inside the value of `hotspot_psk`, a character
//   that the reader shows by an escape ('\r', '\uFEFF') looked for as itself
//   (settings_file_check.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config.hpp"
#include "fuzz_support.hpp"
#include "settings_file_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto parsed = parse_config(text);
    if (parsed) {
        if (!parsed->hotspot_psk) return 0;
        Config other = *parsed;
        other.hotspot_psk = *parsed->hotspot_psk + "x";
        fuzz::check(describe_config(*parsed) == describe_config(other),
                    "the diagnostic form does not depend on the pass phrase");
        return 0;
    }
    fuzz::check(!fuzz::settings_file::quoted_pass_phrase(text, parsed.error()),
                "an error does not quote the pass phrase");
    return 0;
}
