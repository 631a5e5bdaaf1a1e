// Parsing a connect body into WifiClient: the accepted forms, every refusal
// with its status and description, and robustness on arbitrary input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connect_body.hpp"

namespace {

using std::string_literals::operator""s;

// One accepted body and the ssid, psk and token expected from it; a token of nullopt means the
// field was absent or null.
struct Accepted {
    const char* what;
    std::string body;
    std::string ssid;
    std::string psk;
    std::optional<std::string> token;
};

const std::vector<Accepted> accepted = {
    {"object without token", R"({"ssid":"net","psk":"secret12"})", "net", "secret12", std::nullopt},
    {"null token is no token", R"({"ssid":"net","psk":"secret12","token":null})", "net", "secret12", std::nullopt},
    {"empty token is present", R"({"ssid":"net","psk":"secret12","token":""})", "net", "secret12", ""},
    {"keys in any order", R"({"token":"t","psk":"p","ssid":"s"})", "s", "p", "t"},
    {"empty strings", R"({"ssid":"","psk":""})", "", "", std::nullopt},
    {"array with null token", R"(["net","secret12",null])", "net", "secret12", std::nullopt},
    {"array with token", R"(["net","secret12","tok"])", "net", "secret12", "tok"},
    {"whitespace between every token", " \t\r\n{ \"ssid\" :\t\"a\" ,\r\n\"psk\":\"b\" } \n", "a", "b", std::nullopt},
    {"whitespace in the array form", "\n[ \"a\" ,\t\"b\" , null\r]\n", "a", "b", std::nullopt},
    {"values are not trimmed", R"({"ssid":" a ","psk":"b"})", " a ", "b", std::nullopt},
    {"escaped letter in a key", R"({"s\u0073id":"a","p\u0053k":"x","psk":"b"})", "a", "b", std::nullopt},
    {"escapes resolved", R"({"ssid":"q\"\\\/\b\f\n\r\t\u00e9","psk":"\ud83d\ude00","token":"\u0000"})",
     "q\"\\/\b\f\n\r\t\xc3\xa9", "\xf0\x9f\x98\x80", "\0"s},
    {"raw UTF-8 kept", "{\"ssid\":\"caf\xc3\xa9\",\"psk\":\"\xe2\x82\xac\"}", "caf\xc3\xa9", "\xe2\x82\xac",
     std::nullopt},
    {"other keys skipped, nested and repeated",
     R"({"x":[1,{"y":[true,false,null,-1.5e3,"\ud800"]},[],{}],"x":{"":{"a":[0]}},"ssid":"a","psk":"b","z":"\u12aB"})",
     "a", "b", std::nullopt},
    {"key differing in case is another key", R"({"SSID":1,"Psk":null,"Token":true,"ssid":"a","psk":"b"})", "a",
     "b", std::nullopt},
    {"skipped numbers are not converted", R"({"n":1e400,"m":-0.0E-5,"ssid":"a","psk":"b"})", "a", "b",
     std::nullopt},
};

// Every accepted case must give exactly the expected strings, so an empty token ("") and an absent
// one (nullopt) count as different results.
TEST(ParseWifiClient, AcceptsBothFormsWithTheValuesDecoded) {
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.what);
        auto client = parse_wifi_client(c.body);
        ASSERT_TRUE(client.has_value()) << client.error().description();
        EXPECT_EQ(client->ssid, c.ssid);
        EXPECT_EQ(client->psk, c.psk);
        EXPECT_EQ(client->token, c.token);
    }
}

// One refused body, with the expected status, full description and JsonError category.
struct Refused {
    std::string body;
    int status;
    std::string description;  // message " at line <l> column <c>": the last byte read
    JsonError::Category category;
};

// Short names for the three categories, to keep the table rows readable.
constexpr auto data = JsonError::Category::data;
constexpr auto syntax = JsonError::Category::syntax;
constexpr auto eof = JsonError::Category::eof;

const std::vector<Refused> refused = {
    // nothing there
    {"", 400, "EOF while parsing a value at line 1 column 0", eof},
    {"   ", 400, "EOF while parsing a value at line 1 column 3", eof},
    {" \n\t", 400, "EOF while parsing a value at line 2 column 1", eof},
    // not an object or array
    {R"("abc")", 422, "invalid type: string, expected struct WifiClient at line 1 column 5", data},
    {"42", 422, "invalid type: integer, expected struct WifiClient at line 1 column 2", data},
    {"-1.5", 422, "invalid type: floating point, expected struct WifiClient at line 1 column 4", data},
    {"true", 422, "invalid type: boolean, expected struct WifiClient at line 1 column 4", data},
    {"false x", 422, "invalid type: boolean, expected struct WifiClient at line 1 column 5", data},
    {"null", 422, "invalid type: null, expected struct WifiClient at line 1 column 4", data},
    {"tru", 400, "EOF while parsing a value at line 1 column 3", eof},
    {"trux", 400, "expected ident at line 1 column 4", syntax},
    {"-", 400, "EOF while parsing a value at line 1 column 1", eof},
    {"01", 400, "invalid number at line 1 column 2", syntax},
    {"1e400", 400, "number out of range at line 1 column 5", syntax},
    {"1e-400", 422, "invalid type: floating point, expected struct WifiClient at line 1 column 6", data},
    // a string only named: its escapes must be well formed, but need not pair up
    {R"("\ud800")", 422, "invalid type: string, expected struct WifiClient at line 1 column 8", data},
    {R"("\udc00")", 422, "invalid type: string, expected struct WifiClient at line 1 column 8", data},
    {R"("a\ud83dz")", 422, "invalid type: string, expected struct WifiClient at line 1 column 10", data},
    {R"( "\ud800\ud800" )", 422, "invalid type: string, expected struct WifiClient at line 1 column 15", data},
    {R"("\x")", 400, "invalid escape at line 1 column 3", syntax},
    {R"("\u12G4")", 400, "invalid escape at line 1 column 6", syntax},
    {R"("\ud800)", 400, "EOF while parsing a string at line 1 column 7", eof},
    {"x", 400, "expected value at line 1 column 1", syntax},
    {"\xef\xbb\xbf{}", 400, "expected value at line 1 column 1", syntax},
    {"\f{}", 400, "expected value at line 1 column 1", syntax},
    // missing and repeated keys
    {"{}", 422, "missing field `ssid` at line 1 column 2", data},
    {R"({"psk":"p"})", 422, "missing field `ssid` at line 1 column 11", data},
    {R"({"ssid":"s"})", 422, "missing field `psk` at line 1 column 12", data},
    {R"({"SSID":"s","psk":"p"})", 422, "missing field `ssid` at line 1 column 22", data},
    {R"({"ssid":"a","ssid":"a","psk":"b"})", 422, "duplicate field `ssid` at line 1 column 18", data},
    {R"({"ssid":"a","psk":"b","token":null,"token":"t"})", 422, "duplicate field `token` at line 1 column 42", data},
    {R"({"ssid":"a","ssid")", 422, "duplicate field `ssid` at line 1 column 18", data},
    {R"({"ssid":"a","ps\u006b":"b","psk" x)", 422, "duplicate field `psk` at line 1 column 32", data},
    // values of the wrong kind, named but never quoted
    {R"({"ssid":1,"psk":"b"})", 422, "invalid type: integer, expected a string at line 1 column 9", data},
    {R"({"ssid":"a","psk":12345678})", 422, "invalid type: integer, expected a string at line 1 column 26", data},
    {R"({"ssid":"a","psk":"b","token":true})", 422, "invalid type: boolean, expected a string at line 1 column 34",
     data},
    {R"({"ssid":null})", 422, "invalid type: null, expected a string at line 1 column 12", data},
    {R"({"ssid":1.5})", 422, "invalid type: floating point, expected a string at line 1 column 11", data},
    {R"({"ssid":2E3})", 422, "invalid type: floating point, expected a string at line 1 column 11", data},
    {R"({"ssid":-0})", 422, "invalid type: integer, expected a string at line 1 column 10", data},
    {R"({"ssid":18446744073709551615})", 422, "invalid type: integer, expected a string at line 1 column 28", data},
    {R"({"ssid":18446744073709551616})", 422,
     "invalid type: floating point, expected a string at line 1 column 28", data},
    {R"({"ssid":-9223372036854775808})", 422, "invalid type: integer, expected a string at line 1 column 28", data},
    {R"({"ssid":-9223372036854775809})", 422,
     "invalid type: floating point, expected a string at line 1 column 28", data},
    {R"({"ssid":1e309})", 400, "number out of range at line 1 column 13", syntax},
    {R"({"ssid":-1e309})", 400, "number out of range at line 1 column 14", syntax},
    {R"({"ssid":[)", 422, "invalid type: sequence, expected a string at line 1 column 9", data},
    {R"({"ssid":{}})", 422, "invalid type: map, expected a string at line 1 column 9", data},
    {R"({"ssid":"a","psk":"b","token":[]})", 422, "invalid type: sequence, expected a string at line 1 column 31",
     data},
    {R"({"ssid":"a","psk":"b","token":nul})", 400, "expected ident at line 1 column 34", syntax},
    {R"({"ssid":nul)", 400, "EOF while parsing a value at line 1 column 11", eof},
    {R"({"ssid":x})", 400, "expected value at line 1 column 9", syntax},
    {R"({"ssid":01})", 400, "invalid number at line 1 column 10", syntax},
    {R"({"ssid":1.})", 400, "invalid number at line 1 column 11", syntax},
    {R"({"ssid":1e+})", 400, "invalid number at line 1 column 12", syntax},
    {R"({"ssid":-)", 400, "EOF while parsing a value at line 1 column 9", eof},
    // object syntax
    {"{", 400, "EOF while parsing an object at line 1 column 1", eof},
    {R"({"ssid")", 400, "EOF while parsing an object at line 1 column 7", eof},
    {R"({"ssid"x)", 400, "expected `:` at line 1 column 8", syntax},
    {R"({"ssid":)", 400, "EOF while parsing a value at line 1 column 8", eof},
    {R"({"ssid": )", 400, "EOF while parsing a value at line 1 column 9", eof},
    {R"({"ssid":"a")", 400, "EOF while parsing an object at line 1 column 11", eof},
    {R"({"ssid":"a" "psk")", 400, "expected `,` or `}` at line 1 column 13", syntax},
    {R"({"ssid":"a",})", 400, "trailing comma at line 1 column 13", syntax},
    {R"({"ssid":"a","psk":"b" ,  })", 400, "trailing comma at line 1 column 26", syntax},
    {R"({"ssid":"a",)", 400, "EOF while parsing a value at line 1 column 12", eof},
    {R"({,"ssid":"a"})", 400, "key must be a string at line 1 column 2", syntax},
    {R"({1:2})", 400, "key must be a string at line 1 column 2", syntax},
    {R"({"ssid":"a",psk})", 400, "key must be a string at line 1 column 13", syntax},
    {R"({"ssid":"a","psk":"b"}{})", 400, "trailing characters at line 1 column 23", syntax},
    {R"({"ssid":"a","psk":"b"} x)", 400, "trailing characters at line 1 column 24", syntax},
    // array form
    {"[]", 422, "invalid length 0, expected struct WifiClient with 3 elements at line 1 column 2", data},
    {R"(["a"])", 422, "invalid length 1, expected struct WifiClient with 3 elements at line 1 column 5", data},
    {R"(["a","b"])", 422, "invalid length 2, expected struct WifiClient with 3 elements at line 1 column 9", data},
    {R"(["a","b"]xyz)", 422, "invalid length 2, expected struct WifiClient with 3 elements at line 1 column 9",
     data},
    {R"(["a","b",])", 400, "trailing comma at line 1 column 10", syntax},
    {R"(["a","b","c",])", 400, "trailing comma at line 1 column 14", syntax},
    {R"(["a","b","c", ])", 400, "trailing comma at line 1 column 15", syntax},
    {R"(["a","b","c","d"])", 400, "trailing characters at line 1 column 14", syntax},
    {R"(["a","b","c",)", 400, "trailing characters at line 1 column 13", syntax},
    {R"(["a","b","c" x])", 400, "trailing characters at line 1 column 14", syntax},
    {R"(["a","b",null]])", 400, "trailing characters at line 1 column 15", syntax},
    {R"(["a","b",null)", 400, "EOF while parsing a list at line 1 column 13", eof},
    {R"(["a")", 400, "EOF while parsing a list at line 1 column 4", eof},
    {"[", 400, "EOF while parsing a list at line 1 column 1", eof},
    {R"(["a",)", 400, "EOF while parsing a value at line 1 column 5", eof},
    {R"(["a" "b"])", 400, "expected `,` or `]` at line 1 column 6", syntax},
    {"[,", 400, "expected value at line 1 column 2", syntax},
    {R"([1,"b",null])", 422, "invalid type: integer, expected a string at line 1 column 2", data},
    {R"(["a",null,null])", 422, "invalid type: null, expected a string at line 1 column 9", data},
    {R"(["a","b",1])", 422, "invalid type: integer, expected a string at line 1 column 10", data},
    {R"(["a","b",{}])", 422, "invalid type: map, expected a string at line 1 column 10", data},
    // the first fault decides
    {R"({"ssid":1,)", 422, "invalid type: integer, expected a string at line 1 column 9", data},
    {R"({"ssid":"a",})", 400, "trailing comma at line 1 column 13", syntax},
    {R"({"psk":"a","x":[1,2})", 400, "expected `,` or `]` at line 1 column 20", syntax},
    {R"({"ssid":"a","ssid":[)", 422, "duplicate field `ssid` at line 1 column 18", data},
    // faults inside skipped values
    {R"({"x":[1,],"ssid":"a","psk":"b"})", 400, "expected value at line 1 column 9", syntax},
    {R"({"x":{"a":1,},"ssid":"a","psk":"b"})", 400, "key must be a string at line 1 column 13", syntax},
    {R"({"x":{,}})", 400, "key must be a string at line 1 column 7", syntax},
    {R"({"x":[1 2]})", 400, "expected `,` or `]` at line 1 column 9", syntax},
    {R"({"x":{"a":1 "b":2}})", 400, "expected `,` or `}` at line 1 column 13", syntax},
    {R"({"x":{"a" 1}})", 400, "expected `:` at line 1 column 11", syntax},
    {R"({"x":{"a":}})", 400, "expected value at line 1 column 11", syntax},
    {R"({"x":[})", 400, "expected value at line 1 column 7", syntax},
    {R"({"x":[)", 400, "EOF while parsing a list at line 1 column 6", eof},
    {R"({"x":[[[[)", 400, "EOF while parsing a list at line 1 column 9", eof},
    {R"({"x":{"a":1,)", 400, "EOF while parsing an object at line 1 column 12", eof},
    {R"({"x":{"a")", 400, "EOF while parsing an object at line 1 column 9", eof},
    {R"({"x":tru})", 400, "expected ident at line 1 column 9", syntax},
    {R"({"x":01})", 400, "invalid number at line 1 column 7", syntax},
    {R"({"x":-})", 400, "invalid number at line 1 column 7", syntax},
    {R"({"x":1.})", 400, "invalid number at line 1 column 8", syntax},
    {R"({"x":1e})", 400, "invalid number at line 1 column 8", syntax},
    {R"({"x":+1})", 400, "expected value at line 1 column 6", syntax},
    {R"({"x":"\q"})", 400, "invalid escape at line 1 column 8", syntax},
    {R"({"x":"\u12G4"})", 400, "invalid escape at line 1 column 11", syntax},
    {R"({"x":"a)", 400, "EOF while parsing a string at line 1 column 7", eof},
    {"{\"x\":[\"\x01\"]}", 400, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8",
     syntax},
    // strings of the fields and keys
    {R"({"ssid":"\ud800","psk":"b"})", 400, "unexpected end of hex escape at line 1 column 16", syntax},
    {R"({"ssid":"\ud800\n"})", 400, "unexpected end of hex escape at line 1 column 17", syntax},
    {R"({"ssid":"\udc00"})", 400, "lone leading surrogate in hex escape at line 1 column 15", syntax},
    {R"({"ssid":"\ud800\u0041"})", 400, "lone leading surrogate in hex escape at line 1 column 21", syntax},
    {R"({"ssid":"\ud800\ud800"})", 400, "lone leading surrogate in hex escape at line 1 column 21", syntax},
    {R"({"ssid":"\ud800)", 400, "EOF while parsing a string at line 1 column 15", eof},
    {R"({"\udc00":1})", 400, "lone leading surrogate in hex escape at line 1 column 8", syntax},
    {R"(["a","\uDBFF\uDBFF",null])", 400, "lone leading surrogate in hex escape at line 1 column 18", syntax},
    {R"({"ssid":"\x"})", 400, "invalid escape at line 1 column 11", syntax},
    {R"({"ssid":"\u00)", 400, "EOF while parsing a string at line 1 column 13", eof},
    {R"({"ssid":"\u00"})", 400, "invalid escape at line 1 column 14", syntax},
    {R"({"ssid":"\)", 400, "EOF while parsing a string at line 1 column 10", eof},
    {"{\"ssid\":\"a\tb\"}", 400,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11", syntax},
    {"{\"ssid\":\"a\n\"}", 400,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11", syntax},
    {"{\"ss\x1fid\":\"a\"}", 400,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5", syntax},
    // lines and columns over several lines
    {"{\n  \"ssid\": 1\n}", 422, "invalid type: integer, expected a string at line 2 column 11", data},
    {"{\r\n\"ssid\":\"a\",\r\n\"psk\":\"b\",\r\n}", 400, "trailing comma at line 4 column 1", syntax},
    {"[\n\"a\",\n\"b\"\n]", 422, "invalid length 2, expected struct WifiClient with 3 elements at line 4 column 1",
     data},
    {"{\n", 400, "EOF while parsing an object at line 1 column 2", eof},
};

// Beyond status and text, each refusal must carry a JsonError whose category matches, so EOF,
// syntax and data faults stay distinct.
TEST(ParseWifiClient, RefusesWithTheStatusAndDescriptionOfTheFirstFault) {
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << "body: " << c.body);
        auto client = parse_wifi_client(c.body);
        ASSERT_FALSE(client.has_value());
        const BodyError& error = client.error();
        EXPECT_EQ(static_cast<int>(error.status()), c.status);
        EXPECT_EQ(error.description(), c.description);
        // kind is a variant; std::get_if yields null when the error is not a JsonError, and the
        // ASSERT then stops this case.
        const auto* json = std::get_if<JsonError>(&error.kind);
        ASSERT_NE(json, nullptr);
        EXPECT_EQ(json->category, c.category);
    }
}

// A value of the wrong type, whether integer, float, array element, token or a string holding a
// lone surrogate, is named by its type only. Neither the ssid nor the offending value appears in
// the description.
TEST(ParseWifiClient, NamesAWrongValueWithoutQuotingIt) {
    const std::string bodies[] = {
        R"({"ssid":"home","psk":98765432})",
        R"({"ssid":"home","psk":98765432.5})",
        R"(["home",98765432,null])",
        R"({"ssid":"home","psk":"98765432","token":98765432})",
        R"("home 98765432\ud800")",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        auto client = parse_wifi_client(body);
        ASSERT_FALSE(client.has_value());
        const auto description = client.error().description();
        EXPECT_EQ(description.find("98765432"), std::string::npos) << description;
        EXPECT_EQ(description.find("home"), std::string::npos) << description;
        // The "invalid type: " check makes sure each body fails on the type of a value and not on
        // some other fault that would pass the two checks above trivially.
        EXPECT_NE(description.find("invalid type: "), std::string::npos) << description;
    }
}

// A BodyError built from a BodyReadError repeats the message verbatim and takes its status from
// the reason: too_long gives 413, and not_utf8 and transfer_failed give 400.
TEST(BodyError, ReadFailuresAreDescribedByTheirMessage) {
    using Reason = web::BodyReadError::Reason;
    const struct {
        Reason reason;
        const char* message;
        int status;
    } cases[] = {
        {Reason::too_long, "data limit exceeded", 413},
        {Reason::not_utf8, "stream did not contain valid UTF-8", 400},
        {Reason::transfer_failed, "end of stream", 400},
    };
    for (const auto& c : cases) {
        BodyError error{web::BodyReadError{c.reason, c.message}};
        EXPECT_EQ(error.description(), c.message);
        EXPECT_EQ(static_cast<int>(error.status()), c.status);
    }
}

// Every prefix of a valid body, and every body with one byte replaced by a
// byte that matters to the grammar, must give an answer: a client or a
// refusal that points inside the text. Run under ASan this also shows that
// nothing reads outside it.
TEST(ParseWifiClient, AnswersEveryPrefixAndMutationWithinTheText) {
    // Each base body must parse, so every prefix and mutation is a near miss of valid input.
    // Together they touch escapes, surrogate pairs, numbers with exponents, nested skipped values,
    // CRLF and all three keys.
    const std::string bodies[] = {
        R"({"ssid":"a\u00e9\ud83d\ude00","psk":"p\n\"","token":null,"x":[1,-2.5e+3,{"y":[true,false,""]}]})",
        R"(["ssid","psk","t\\"])",
        "{\n\t\"psk\" : \"b\" ,\r\n \"ssid\" : \"a\" , \"token\" : \"\" }\n",
        R"({"n":[0,1e5,-0.0E-1,18446744073709551616,{"a":{"b":[[]]}}],"ssid":"s","psk":"p"})",
    };
    // 18 grammar bytes plus a NUL, which is appended separately because building a std::string
    // from a char pointer stops at the first NUL.
    const std::string replacements = std::string("\"\\{}[],:0-.eEnu\x01 x") + '\0';
    // Success is accepted as it is. A refusal must be a JsonError: otherwise std::get throws and
    // the test fails. Its line must not exceed the number of newlines plus one, its column must
    // not exceed the text's length, and its status must be 400 or 422.
    auto check = [](const std::string& text) {
        auto client = parse_wifi_client(text);
        if (client) return;
        const auto& json = std::get<JsonError>(client.error().kind);
        std::size_t lines = 1;
        for (char c : text) lines += c == '\n';
        EXPECT_LE(json.line, lines) << text;
        EXPECT_LE(json.column, text.size()) << text;
        const int status = static_cast<int>(client.error().status());
        EXPECT_TRUE(status == 400 || status == 422) << text;
    };
    for (const auto& body : bodies) {
        ASSERT_TRUE(parse_wifi_client(body).has_value()) << body;
        // n stops below body.size(), so the empty string and every proper prefix are tried, but
        // the whole body is not.
        for (std::size_t n = 0; n < body.size(); ++n) check(body.substr(0, n));
        // Every position gets each of the 19 replacement bytes, so a body of length L yields 19 ×
        // L mutated texts.
        for (std::size_t i = 0; i < body.size(); ++i) {
            for (char r : replacements) {
                std::string mutated = body;
                mutated[i] = r;
                check(mutated);
            }
        }
    }
}

// A skipped value nested 100,000 deep must still be skipped, and the fields after it must still be
// read.
TEST(ParseWifiClient, SkipsDeeplyNestedValues) {
    const std::size_t depth = 100000;
    const std::string body = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"ssid":"a","psk":"b"})";
    EXPECT_TRUE(parse_wifi_client(body).has_value());
    // {"x": takes columns 1 to 5 and the first { is column 6, so the second { at column 7 is where
    // a key string was expected; the error comes before any depth is reached.
    auto open = parse_wifi_client(R"({"x":)" + std::string(depth, '{'));
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().description(), "key must be a string at line 1 column 7");
}

}  // namespace
