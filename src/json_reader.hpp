#pragma once
// A left-to-right JSON cursor that stops at the first fault, for readers that
// map one JSON text onto one record by hand.
//   JsonError    category (data, syntax, eof), message, line and column
//   JsonReader   peek past whitespace, read a string, read a value only to
//                name its kind, read null, skip any value checking its syntax
//
// Where a fault points: at the last byte the reader consumed, the offending
// byte included (a stray comma, the bracket after a trailing comma, the last
// digit of a number of the wrong kind); for a text that ends too early, at its
// last byte. Lines count from 1 and the line feed belongs to the line it ends;
// columns count bytes from 1. Before any byte has been consumed the point is
// line 1 column 0.
//
// No message ever quotes the text: a value found where another kind was
// expected is named by its kind alone ("integer", "string", "map", ...).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct JsonError {
    // data: well-formed, but not what the record needs; eof: the text ends
    // before a value is complete; syntax: every other fault.
    enum class Category { data, syntax, eof };
    Category category;
    std::string message;
    std::size_t line;
    std::size_t column;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips whitespace (space, tab, line feed, carriage return only) and
    // gives the next byte without consuming it; nothing at the end.
    std::optional<char> peek();
    // Consumes the byte that peek gave.
    void bump() { ++pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // At a '"': the string with its escapes resolved; escaped surrogates must
    // pair up. The view lives until the next read.
    std::expected<std::string_view, JsonError> read_string();
    // At a 'n': the literal null.
    std::expected<void, JsonError> read_null();
    // At the first byte of a value: reads just enough of it to name its kind
    // ("null", "boolean", "integer", "floating point", "string", "sequence",
    // "map"). An array or object is named by its opening bracket alone; a
    // string's escapes are tested for their syntax, surrogates left unpaired.
    std::expected<std::string_view, JsonError> read_kind();
    // At the first byte of a value: consumes one complete value of any kind
    // and nesting, testing only its syntax.
    std::expected<void, JsonError> skip_value();

    // A fault at the current point.
    JsonError fail(JsonError::Category category, std::string message) const;
    // The text ended early: the point moves to its end.
    JsonError fail_eof(std::string message);
    // The byte at the cursor is the fault: it is consumed first.
    JsonError fail_syntax_here(std::string message);

private:
    enum class Strings { decode, check_syntax };
    std::expected<void, JsonError> scan_string(Strings mode);
    std::expected<void, JsonError> scan_escape(Strings mode);
    std::expected<char32_t, JsonError> scan_hex4();
    std::expected<void, JsonError> scan_literal(std::string_view word);
    // Gives the kind when asked to name it, else only tests the grammar.
    std::expected<std::string_view, JsonError> scan_number(bool name_kind);
    std::size_t scan_digits();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string scratch_;           // decoded string with escapes
    bool scratch_used_ = false;     // the last string needed decoding
    std::size_t string_begin_ = 0;  // its first byte after the quote
};
