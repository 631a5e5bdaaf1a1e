// Byte counts written with a unit, as the web layer's limits take them.
// Properties: a count printed parses back to itself, and a text that parses
// prints as a text that parses back to the same count. The input is the
// text; its first eight bytes are also taken as a count.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"
#include "web/byte_unit.hpp"

namespace {

void check_round_trip(std::uint64_t bytes) {
    const std::string printed = web::format_byte_unit(bytes);
    fuzz::check(web::parse_byte_unit(printed) == bytes, "a printed count parses back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t count = 0;
    if (size > 0) std::memcpy(&count, data, size < sizeof count ? size : sizeof count);
    check_round_trip(count);

    if (const auto parsed = web::parse_byte_unit(fuzz::as_text(data, size))) {
        check_round_trip(*parsed);
        const std::string printed = web::format_byte_unit(*parsed);
        fuzz::check(web::format_byte_unit(*web::parse_byte_unit(printed)) == printed,
                    "a printed count prints the same again");
    }
    return 0;
}
