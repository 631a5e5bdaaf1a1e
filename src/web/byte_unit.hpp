#pragma once
// Byte counts written with a unit, as in limits: "64 KiB", "1 MiB", "1.5 MB".
//
//   parse_byte_unit("1 MiB")    // 1048576
//   format_byte_unit(1048576)   // "1 MiB"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// A whole or decimal number, optional blanks, and an optional unit (B, kB,
// KiB, MB, MiB, GB, GiB, TB, TiB, PB, PiB, EB, EiB; any case). Fractions of
// a byte are dropped; none for anything else or a count above 2^64 - 1.
std::optional<std::uint64_t> parse_byte_unit(std::string_view text);

// The largest binary unit that divides the count exactly ("64 KiB", "3 B").
std::string format_byte_unit(std::uint64_t bytes);

}  // namespace web
