#include "feed/domain_list_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace feed {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* name;
  std::string body;
  std::optional<std::vector<std::string>> domains;  // nullopt: the decode fails
  std::string error;                                // the failure's text
};

std::expected<DomainList, std::string> decode(const std::string& body) {
  std::stringbuf buffer(body);
  return decodeDomainList(buffer);
}

TEST(DomainListDecoderTest, FollowsTheDecodeRules) {
  const std::string big_string(100'000, 'x');
  const DecodeCase cases[] = {
      {"empty array", "[]", std::vector<std::string>{}, ""},
      {"top-level null", "null", std::vector<std::string>{}, ""},
      {"white space around the value", " \t\r\n[ \"a\" , \"b\" ]\n ",
       std::vector<std::string>{"a", "b"}, ""},
      {"null element is an empty domain", R"(["a",null,"b"])",
       std::vector<std::string>{"a", "", "b"}, ""},
      {"duplicates stay", R"(["a","a"])", std::vector<std::string>{"a", "a"}, ""},
      {"escapes are resolved", R"(["\u00fc\"\\\/\n", "a\u0000b", "\ud83d\ude00"])",
       std::vector<std::string>{"\xC3\xBC\"\\/\n", "a\0b"s, "\xF0\x9F\x98\x80"}, ""},
      {"UTF-8 passes unchanged", "[\"b\xC3\xBC" "cher.example\"]",
       std::vector<std::string>{"b\xC3\xBC" "cher.example"}, ""},
      // RFC 8259 lets a reader ignore a byte order mark.
      {"byte order mark", "\xEF\xBB\xBF[\"a\"]", std::vector<std::string>{"a"}, ""},

      {"number element", R"(["a",1])", std::nullopt,
       "the feed's JSON array holds a number at index 1, where only strings and null may be"},
      {"float element", R"(["a","b",1.5])", std::nullopt,
       "the feed's JSON array holds a number at index 2, where only strings and null may be"},
      {"boolean element", R"([true])", std::nullopt,
       "the feed's JSON array holds a boolean at index 0, where only strings and null may be"},
      {"object element", R"(["a",{"b":1}])", std::nullopt,
       "the feed's JSON array holds an object at index 1, where only strings and null may be"},
      {"array element", R"([["a"]])", std::nullopt,
       "the feed's JSON array holds an array at index 0, where only strings and null may be"},
      {"deep nesting", std::string(100'000, '['), std::nullopt,
       "the feed's JSON array holds an array at index 0, where only strings and null may be"},
      {"top-level object", R"({"domains":["a"]})", std::nullopt,
       "the feed's JSON value is an object, not an array of strings or null"},
      {"top-level string", R"("a")", std::nullopt,
       "the feed's JSON value is a string, not an array of strings or null"},
      {"top-level number", "3", std::nullopt,
       "the feed's JSON value is a number, not an array of strings or null"},
      {"top-level boolean", "false", std::nullopt,
       "the feed's JSON value is a boolean, not an array of strings or null"},

      {"empty body", "", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"white space only", " \n ", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 2, column 2: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"trailing text", R"(["a"] x)", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while "
       "parsing value - invalid literal; last read: '\"a\"] x'; expected end of input"},
      {"second value", "[] []", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - unexpected '['; expected end of input"},
      {"unterminated array", R"(["a",)", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"comment", "[] // none", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid literal; last read: '[] /'; expected end of input"},
      {"NUL byte after the value", "[\"a\"]\0garbage"s, std::nullopt,
       "the feed's JSON value is followed by a NUL byte"},
      {"NUL byte after null", "null \0"s, std::nullopt,
       "the feed's JSON value is followed by a NUL byte"},
      {"NUL byte inside a string", "[\"a\0\"]"s, std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid string: control character U+0000 (NUL) must be escaped to "
       "\\u0000; last read: '\"a<U+0000>'"},
      {"invalid UTF-8", "[\"a\xFF\"]", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\\xFF'"},
      {"lone surrogate escape", R"(["\ud800"])", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while "
       "parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      // The reader quotes the whole token; the message keeps its tail only.
      {"long bad string", "[\"" + big_string + "\xC3(\"]", std::nullopt,
       "[json.exception.parse_error.101] parse error at line 1, column 100004: syntax error while "
       "parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'...xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\xC3('"},
  };
  for (const DecodeCase& test : cases) {
    const auto decoded = decode(test.body);
    if (test.domains) {
      ASSERT_TRUE(decoded) << test.name << ": " << decoded.error();
      EXPECT_EQ(std::vector<std::string>(decoded->begin(), decoded->end()), *test.domains)
          << test.name;
    } else {
      ASSERT_FALSE(decoded) << test.name;
      EXPECT_EQ(decoded.error(), test.error) << test.name;
    }
  }
}

}  // namespace
}  // namespace feed
