/*
 * A hand-written JSON cursor: peek skips whitespace, callers consume bytes with bump or the
 * readers, and every read stops at the first fault with a JsonError positioned by fail. Strings
 * come back as views into the text unless an escape forces decoding into a scratch buffer, which
 * is shared by all reads, so a view lasts only until the next one. read_kind consumes just enough
 * to name a value's kind, while skip_value walks a whole value of any depth with an explicit
 * stack.
 */
#include "json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "util/utf8.hpp"

namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_string = "EOF while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint32_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return std::nullopt;
}

// The power of ten of a number's leading significant digit, saturated; only
// its sign matters: it tells a double's overflow from its underflow, which
// the conversion reports alike.
long long decimal_magnitude(std::string_view number) {
    // Counts saturate at one billion in either direction, so very long digit runs or exponents
    // cannot overflow.
    constexpr long long cap = 1'000'000'000LL;
    std::size_t i = (!number.empty() && number[0] == '-') ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    // Integer digits count from the first non-zero one, fraction zeros before the first
    // significant digit count down, and the exponent is then added. "1e400" gives 1 + 400 = 401,
    // an overflow; "0.005" gives -2 and "1e-400" gives -399, both underflows.
    for (; i < number.size() && is_digit(number[i]); ++i) {
        if (number[i] != '0') significant = true;
        if (significant && magnitude < cap) ++magnitude;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && is_digit(number[i]); ++i) {
            if (significant) continue;
            if (number[i] != '0') significant = true;
            else if (magnitude > -cap) --magnitude;
        }
    }
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
        long long exponent = 0;
        for (; i < number.size() && is_digit(number[i]); ++i)
            if (exponent < cap) exponent = exponent * 10 + (number[i] - '0');
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

// Only the four JSON whitespace bytes are skipped; a form feed, for instance, is returned and
// later refused. Calling it again is harmless, since it only advances over whitespace.
std::optional<char> JsonReader::peek() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

JsonError JsonReader::fail(JsonError::Category category, std::string message) const {
    JsonError error{category, std::move(message), 1, 0};
    if (pos_ == 0) return error;
    std::size_t last = pos_ - 1;  // the last byte consumed
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < last; ++i) {
        if (text_[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    error.column = last - line_start + 1;
    return error;
}

JsonError JsonReader::fail_eof(std::string message) {
    // Moving to the end puts the fault on the text's last byte: `["a"` gives "EOF while parsing a
    // list" at column 4.
    pos_ = text_.size();
    return fail(JsonError::Category::eof, std::move(message));
}

JsonError JsonReader::fail_syntax_here(std::string message) {
    // At the end nothing is consumed, so the fault falls on the last byte already read.
    if (pos_ < text_.size()) ++pos_;
    return fail(JsonError::Category::syntax, std::move(message));
}

// Without escapes the result is a view into the original text, both quotes excluded, and nothing
// is copied.
std::expected<std::string_view, JsonError> JsonReader::read_string() {
    if (auto scanned = scan_string(Strings::decode); !scanned) return std::unexpected(scanned.error());
    // Once an escape was met the decoded bytes live in scratch_, which the next string that needs
    // decoding overwrites.
    if (scratch_used_) return std::string_view(scratch_);
    // pos_ is past the closing quote
    return text_.substr(string_begin_, pos_ - 1 - string_begin_);
}

// Expects the cursor on the opening quote. Bytes are checked one at a time; in decode mode
// scratch_ starts filling only at the first backslash.
std::expected<void, JsonError> JsonReader::scan_string(Strings mode) {
    ++pos_;  // the opening quote
    string_begin_ = pos_;
    scratch_used_ = false;
    while (true) {
        if (at_end()) return std::unexpected(fail_eof(std::string(eof_string)));
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        // Raw bytes below 0x20, a literal line feed included, are refused; bytes at or above 0x80
        // pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20)
            return std::unexpected(
                fail_syntax_here("control character (\\u0000-\\u001F) found while parsing a string"));
        if (c == '\\') {
            // The plain bytes before the first escape are copied once, and every later byte is
            // appended as it is read.
            if (mode == Strings::decode && !scratch_used_) {
                scratch_.assign(text_.substr(string_begin_, pos_ - string_begin_));
                scratch_used_ = true;
            }
            ++pos_;
            if (auto escaped = scan_escape(mode); !escaped) return escaped;
            continue;
        }
        if (scratch_used_) scratch_.push_back(c);
        ++pos_;
    }
}

std::expected<void, JsonError> JsonReader::scan_escape(Strings mode) {
    if (at_end()) return std::unexpected(fail_eof(std::string(eof_string)));
    char c = text_[pos_++];
    char plain = 0;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return std::unexpected(fail(JsonError::Category::syntax, "invalid escape"));
    }
    if (c != 'u') {
        if (mode == Strings::decode) scratch_.push_back(plain);
        return {};
    }
    auto unit = scan_hex4();
    if (!unit) return std::unexpected(unit.error());
    if (mode == Strings::check_syntax) return {};

    char32_t cp = *unit;
    // A low surrogate (DC00 to DFFF) with no high one before it is refused.
    if (cp >= 0xDC00 && cp <= 0xDFFF)
        return std::unexpected(fail(JsonError::Category::syntax, "lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (at_end()) return std::unexpected(fail_eof(std::string(eof_string)));
            if (text_[pos_] != expected)
                return std::unexpected(fail_syntax_here("unexpected end of hex escape"));
            ++pos_;
        }
        auto low = scan_hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF)
            return std::unexpected(fail(JsonError::Category::syntax, "lone leading surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    util::append_utf8(scratch_, cp);
    return {};
}

// Most significant digit first: "00e9" gives 0xE9; a non-hex byte is consumed and reported as
// "invalid escape".
std::expected<char32_t, JsonError> JsonReader::scan_hex4() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return std::unexpected(fail_eof(std::string(eof_string)));
        auto digit = hex_value(text_[pos_]);
        if (!digit) return std::unexpected(fail_syntax_here("invalid escape"));
        ++pos_;
        unit = (unit << 4) | *digit;
    }
    return unit;
}

std::expected<void, JsonError> JsonReader::read_null() { return scan_literal("null"); }

// The caller's peek already matched the first letter, so comparison starts at the second; "nul" at
// the end is an eof fault and "nulx" a syntax fault at the 'x'.
std::expected<void, JsonError> JsonReader::scan_literal(std::string_view word) {
    ++pos_;  // its first letter, already seen
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (at_end()) return std::unexpected(fail_eof(std::string(eof_value)));
        if (text_[pos_] != word[i]) return std::unexpected(fail_syntax_here("expected ident"));
        ++pos_;
    }
    return {};
}

std::size_t JsonReader::scan_digits() {
    std::size_t begin = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return pos_ - begin;
}

// Follows the JSON number grammar: optional minus, then 0 or a digit run without a leading zero,
// then an optional fraction and exponent, each needing a digit. "01" is refused at the '1'; a lone
// "-" at the end is an eof fault.
std::expected<std::string_view, JsonError> JsonReader::scan_number(bool name_kind) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end()) return std::unexpected(fail_eof(std::string(eof_value)));
    if (text_[pos_] == '0') {
        ++pos_;
        if (!at_end() && is_digit(text_[pos_])) return std::unexpected(fail_syntax_here("invalid number"));
    } else if (is_digit(text_[pos_])) {
        scan_digits();
    } else {
        return std::unexpected(fail_syntax_here("invalid number"));
    }
    const std::size_t integer_end = pos_;

    // A fraction or an exponent each need at least one digit.
    auto require_digits = [this]() -> std::expected<void, JsonError> {
        if (at_end()) return std::unexpected(fail_eof(std::string(eof_value)));
        if (!is_digit(text_[pos_])) return std::unexpected(fail_syntax_here("invalid number"));
        scan_digits();
        return {};
    };
    bool integral = true;
    if (!at_end() && text_[pos_] == '.') {
        ++pos_;
        integral = false;
        if (auto digits = require_digits(); !digits) return std::unexpected(digits.error());
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        integral = false;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (auto digits = require_digits(); !digits) return std::unexpected(digits.error());
    }
    // skip_value only needs the grammar checked, so the kind test below is skipped.
    if (!name_kind) return std::string_view{};

    const std::string_view number = text_.substr(start, pos_ - start);
    // Integers that fit 64 bits are named "integer": 0 to 2^64 − 1, or down to −2^63 when
    // negative. "-9223372036854775809" exceeds most_negative and is named "floating point".
    if (integral) {
        const char* first = text_.data() + start + (negative ? 1 : 0);
        const char* last = text_.data() + integer_end;
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(first, last, magnitude);
        constexpr std::uint64_t most_negative =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (ec == std::errc{} && ptr == last && (!negative || magnitude <= most_negative))
            return std::string_view("integer");
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)ptr;
    // Only an overflow such as "1e400" is refused; an underflow such as "1e-400" is still named
    // "floating point".
    if (ec == std::errc::result_out_of_range && decimal_magnitude(number) > 0)
        return std::unexpected(fail(JsonError::Category::syntax, "number out of range"));
    return std::string_view("floating point");
}

// Strings, literals and numbers are consumed whole; an array or object only up to its opening
// bracket, so a caller's wrong-kind fault points at that bracket.
std::expected<std::string_view, JsonError> JsonReader::read_kind() {
    auto c = peek();
    if (!c) return std::unexpected(fail_eof(std::string(eof_value)));
    switch (*c) {
        case '"':
            // Only named, never used: its escapes need only be well formed,
            // so an unpaired surrogate is still a string.
            if (auto s = scan_string(Strings::check_syntax); !s) return std::unexpected(s.error());
            return std::string_view("string");
        case 'n':
            if (auto r = scan_literal("null"); !r) return std::unexpected(r.error());
            return std::string_view("null");
        case 't':
        case 'f':
            if (auto r = scan_literal(*c == 't' ? "true" : "false"); !r) return std::unexpected(r.error());
            return std::string_view("boolean");
        case '[':
            ++pos_;
            return std::string_view("sequence");
        case '{':
            ++pos_;
            return std::string_view("map");
        default:
            if (*c == '-' || is_digit(*c)) return scan_number(true);
            return std::unexpected(fail_syntax_here("expected value"));
    }
}

std::expected<void, JsonError> JsonReader::skip_value() {
    // Iterative, so that no nesting depth can exhaust the thread's stack.
    std::string open;  // the unclosed '[' and '{', innermost last
    // next says what the grammar needs now: a value, a key followed by ':', or the separator or
    // closer after a value; open tells which closer that separator belongs to.
    enum class Next { value, key, after_value } next = Next::value;
    while (true) {
        if (next == Next::value) {
            auto c = peek();
            if (!c) return std::unexpected(fail_eof(std::string(eof_value)));
            next = Next::after_value;
            if (*c == '[' || *c == '{') {
                ++pos_;
                open.push_back(*c);
                const char close = *c == '[' ? ']' : '}';
                auto inner = peek();
                if (!inner)
                    return std::unexpected(
                        fail_eof(*c == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
                // An empty container closes at once and counts as a finished value.
                if (*inner == close) {
                    ++pos_;
                    open.pop_back();
                } else {
                    next = *c == '[' ? Next::value : Next::key;
                }
            } else if (*c == '"') {
                if (auto s = scan_string(Strings::check_syntax); !s) return s;
            } else if (*c == 'n' || *c == 't' || *c == 'f') {
                std::string_view word = *c == 'n' ? "null" : *c == 't' ? "true" : "false";
                if (auto r = scan_literal(word); !r) return r;
            } else if (*c == '-' || is_digit(*c)) {
                if (auto r = scan_number(false); !r) return std::unexpected(r.error());
            } else {
                return std::unexpected(fail_syntax_here("expected value"));
            }
        } else if (next == Next::key) {
            auto c = peek();
            if (!c) return std::unexpected(fail_eof("EOF while parsing an object"));
            if (*c != '"') return std::unexpected(fail_syntax_here("key must be a string"));
            if (auto s = scan_string(Strings::check_syntax); !s) return s;
            c = peek();
            if (!c) return std::unexpected(fail_eof("EOF while parsing an object"));
            if (*c != ':') return std::unexpected(fail_syntax_here("expected `:`"));
            ++pos_;
            next = Next::value;
        } else {
            // With no container open, the single value is complete; for `[1,{"a":[]}]` that
            // happens after the final ']', leaving the cursor just past it.
            if (open.empty()) return {};
            const bool in_list = open.back() == '[';
            auto c = peek();
            if (!c)
                return std::unexpected(fail_eof(in_list ? "EOF while parsing a list" : "EOF while parsing an object"));
            // After a comma in an object a key must come, so `{"a":1,}` fails with "key must be a
            // string" at the '}'.
            if (*c == ',') {
                ++pos_;
                next = in_list ? Next::value : Next::key;
            } else if (*c == (in_list ? ']' : '}')) {
                ++pos_;
                open.pop_back();
            } else {
                return std::unexpected(fail_syntax_here(in_list ? "expected `,` or `]`" : "expected `,` or `}`"));
            }
        }
    }
}
