/*
 * Checks the decoder against exact results: the domains a good body gives, or the whole error
 * text, byte offset included, of a bad one. One table of small cases runs twice, first with each
 * body whole and then with it cut into pieces, and both passes share one comparison. Further tests
 * stream megabytes from a buffer that makes them as they are read, and probe the longest text the
 * list keeps from both sides. The last test has the stream throw in the middle of an array. The
 * stream classes hand out their bytes through underflow(), and each object serves a single decode.
 */
#include "feed/domain_list_decoder.h"
#include "feed/domain_list_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace feed {
namespace {

using namespace std::string_literals;

// One body and its one expected outcome. When `domains` is set, `error` is not looked at and stays
// empty; when it is nullopt, `error` must match the whole text, so a change of wording or offset
// in the decoder's errors shows up here.
struct DecodeCase {
  const char* name;
  std::string body;
  std::optional<std::vector<std::string>> domains;  // nullopt: the decode fails
  std::string error;                                // the failure's text
};

// Decodes a body that lies in memory as one piece. The decoder then fills its 64 KiB chunk in one
// go, so only a body longer than that meets a chunk border on this path.
std::expected<DomainList, std::string> decode(const std::string& body) {
  std::stringbuf buffer(body);
  return decodeDomainList(buffer);
}

std::vector<DecodeCase> decodeCases() {
  // Longer than one 64 KiB chunk, so the offset in the case that uses it must also count the bytes
  // of the chunk before. There '[' and the quote take offsets 0 and 1, the x's 2 to 100001, \xC3
  // 100002, and the refused '(' 100003.
  const std::string big_string(100'000, 'x');
  // Raw literals leave backslashes for the decoder to resolve. A body or text with a NUL byte
  // needs the `s` suffix, since a plain literal would end at the NUL when it becomes a
  // std::string. "\xBC" is split from "cher" because a hex escape takes every hex digit that
  // follows, and 'c' is one. Offsets in the errors count bytes of the raw body from 0, not
  // characters or decoded text.
  return {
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

      {"every escape", R"(["\b\f\r\t\u0041\u00E9"])",
       std::vector<std::string>{"\b\f\r\tA\xC3\xA9"}, ""},
      {"DEL and the longest UTF-8 forms", "[\"\x7F\xF4\x8F\xBF\xBF\xEF\xBF\xBF\"]",
       std::vector<std::string>{"\x7F\xF4\x8F\xBF\xBF\xEF\xBF\xBF"}, ""},
      {"number followed by letters is a number", R"(["a",1x])", std::nullopt,
       "the feed's JSON array holds a number at index 1, where only strings and null may be"},
      {"exponent", R"([-0.5E+3])", std::nullopt,
       "the feed's JSON array holds a number at index 0, where only strings and null may be"},

      {"empty body", "", std::nullopt, "the feed's body holds no JSON value"},
      {"white space only", " \n ", std::nullopt, "the feed's body holds no JSON value"},
      {"trailing text", R"(["a"] x)", std::nullopt,
       "the feed's JSON value is followed by 'x' at byte offset 6"},
      {"second value", "[] []", std::nullopt,
       "the feed's JSON value is followed by '[' at byte offset 3"},
      {"unterminated array", R"(["a",)", std::nullopt,
       "the feed's JSON ends at byte offset 5, where it needs a value"},
      {"unterminated string", R"(["abc)", std::nullopt,
       "the feed's JSON ends at byte offset 5, where it needs the rest of a string"},
      {"comment", "[] // none", std::nullopt,
       "the feed's JSON value is followed by '/' at byte offset 3"},
      {"trailing comma", R"(["a",])", std::nullopt,
       "the feed's JSON holds ']' at byte offset 5, where it needs a value"},
      {"missing comma", R"(["a" "b"])", std::nullopt,
       "the feed's JSON holds '\"' at byte offset 5, where it needs ',' or ']'"},
      {"not a value", "[x]", std::nullopt,
       "the feed's JSON holds 'x' at byte offset 1, where it needs a value or ']'"},
      {"not a value at the top", "]", std::nullopt,
       "the feed's JSON holds ']' at byte offset 0, where it needs a value"},
      {"cut literal", "[nul]", std::nullopt,
       "the feed's JSON holds ']' at byte offset 4, where it needs the literal null"},
      {"misspelt boolean", "[tru]", std::nullopt,
       "the feed's JSON holds ']' at byte offset 4, where it needs the literal true"},
      {"minus without digits", "[-]", std::nullopt,
       "the feed's JSON holds ']' at byte offset 2, where it needs a digit"},
      {"point without digits", "[1.]", std::nullopt,
       "the feed's JSON holds ']' at byte offset 3, where it needs a digit"},
      {"number cut short", "-", std::nullopt,
       "the feed's JSON ends at byte offset 1, where it needs a digit"},
      {"bad escape", R"(["\x"])", std::nullopt,
       "the feed's JSON holds 'x' at byte offset 3, where it needs an escape: one of \"\\/bfnrtu"},
      {"bad hex digit", R"(["\u12g4"])", std::nullopt,
       "the feed's JSON holds 'g' at byte offset 6, where it needs a hex digit"},
      {"broken byte order mark", "\xEF\xBB[]", std::nullopt,
       "the feed's JSON holds '[' at byte offset 2, where it needs a byte order mark"},
      {"byte order mark after white space", " \xEF\xBB\xBF[]", std::nullopt,
       "the feed's JSON holds 0xEF at byte offset 1, where it needs a value"},
      {"NUL byte after the value", "[\"a\"]\0garbage"s, std::nullopt,
       "the feed's JSON value is followed by a NUL byte"},
      {"NUL byte after null", "null \0"s, std::nullopt,
       "the feed's JSON value is followed by a NUL byte"},
      {"NUL byte inside a string", "[\"a\0\"]"s, std::nullopt,
       "the feed's JSON holds an unescaped control character 0x00 in a string at byte offset 3"},
      {"line break inside a string", "[\"a\nb\"]", std::nullopt,
       "the feed's JSON holds an unescaped control character 0x0A in a string at byte offset 3"},
      {"invalid UTF-8", "[\"a\xFF\"]", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte 0xFF in a string at byte offset 3"},
      {"overlong UTF-8", "[\"\xC0\x80\"]", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte 0xC0 in a string at byte offset 2"},
      {"surrogate in UTF-8", "[\"\xED\xA0\x80\"]", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte 0xA0 in a string at byte offset 3"},
      {"UTF-8 above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte 0x90 in a string at byte offset 3"},
      {"UTF-8 sequence cut short", "[\"\xE2\x82\"]", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte '\"' in a string at byte offset 4"},
      {"invalid UTF-8 in a refused string", "\"a\xFF\"", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte 0xFF in a string at byte offset 2"},
      {"lone surrogate escape", R"(["\ud800"])", std::nullopt,
       "the feed's JSON holds a lone UTF-16 surrogate escape in a string at byte offset 2"},
      {"high surrogate before another escape", R"(["\ud800\u0041"])", std::nullopt,
       "the feed's JSON holds a lone UTF-16 surrogate escape in a string at byte offset 2"},
      {"low surrogate alone", R"(["a\udc00"])", std::nullopt,
       "the feed's JSON holds a lone UTF-16 surrogate escape in a string at byte offset 3"},
      // A text quotes one byte of the body at most, however long the token.
      {"long bad string", "[\"" + big_string + "\xC3(\"]", std::nullopt,
       "the feed's JSON holds an ill-formed UTF-8 byte '(' in a string at byte offset 100003"},
  };
}

// Compares one outcome with its case; `how` is appended to the name so that a failure tells which
// way the body was delivered. A failed ASSERT returns from this function only, so the caller's
// loop still runs the remaining cases.
void expectOutcome(const DecodeCase& test, const std::expected<DomainList, std::string>& decoded,
                   const std::string& how) {
  if (test.domains) {
    // This must come before the dereference below, which is undefined for a result that holds an
    // error. The message calls error(), which is just as undefined on a good result, but
    // GoogleTest evaluates it only when the assertion fails.
    ASSERT_TRUE(decoded) << test.name << how << ": " << decoded.error();
    EXPECT_EQ(texts(*decoded), *test.domains)
        << test.name << how;
  } else {
    ASSERT_FALSE(decoded) << test.name << how;
    EXPECT_EQ(decoded.error(), test.error) << test.name << how;
  }
}

TEST(DomainListDecoderTest, FollowsTheDecodeRules) {
  for (const DecodeCase& test : decodeCases()) expectOutcome(test, decode(test.body), "");
}

// Hands out its text `piece` bytes at a time, as a network read might.
class PiecewiseBody : public std::streambuf {
 public:
  // `piece` must be at least 1: with 0 the position would never advance and the end would never be
  // reached. No get area is set here, so the first read already goes to underflow().
  PiecewiseBody(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}

 protected:
  // Called when the get area is used up; it exposes the next piece and returns its first byte
  // without consuming it. A body of 5 bytes in pieces of 2 comes as 2, 2 and 1, then the end. The
  // decoder asks in_avail() after this call, so its chunks are exactly these pieces.
  int_type underflow() override {
    if (at_ == text_.size()) return traits_type::eof();
    const std::size_t length = std::min(piece_, text_.size() - at_);
    setg(text_.data() + at_, text_.data() + at_, text_.data() + at_ + length);
    // Counts bytes handed out, not bytes read; how far the reader has come within the piece is
    // kept by the get area alone.
    at_ += length;
    // to_int_type goes through unsigned char, so a 0xFF byte, which one of the cases holds, is not
    // mistaken for the end of the body.
    return traits_type::to_int_type(*gptr());
  }

 private:
  // The get area points into this string, so it must not change once reading has begun.
  std::string text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Pieces of one byte put a chunk border inside every escape, surrogate pair, UTF-8 sequence,
// literal and byte order mark of the table; the other sizes move the borders elsewhere. Results
// and offsets must equal those of the whole body.
TEST(DomainListDecoderTest, OutcomeDoesNotDependOnHowTheBodyArrives) {
  for (std::size_t piece : {1u, 2u, 3u, 7u}) {
    for (const DecodeCase& test : decodeCases()) {
      PiecewiseBody body(test.body, piece);
      expectOutcome(test, decodeDomainList(body), " in pieces of " + std::to_string(piece));
    }
  }
}

// A body made on the fly, `unit` repeated `count` times between a head and a
// tail, so that a test can send megabytes that nobody holds.
class RepeatingBody : public std::streambuf {
 public:
  // Splits the repeats into full chunks and a remainder. For 5,000,000 times "x" a chunk holds
  // 65536 units, which gives 76 chunks and a rest of 19,264. `unit` must not be empty, as its size
  // is a divisor; one longer than 65536 bytes gets a chunk to itself.
  RepeatingBody(std::string head, std::string unit, std::size_t count, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)) {
    // Whole units per chunk, about 64 KiB.
    const std::size_t per_chunk = std::max<std::size_t>(1, 65536 / unit.size());
    for (std::size_t i = 0; i < per_chunk; ++i) chunk_ += unit;
    chunks_left_ = count / per_chunk;
    for (std::size_t i = 0; i < count % per_chunk; ++i) rest_ += unit;
  }

 protected:
  // Hands out the head, the same chunk `chunks_left_` times, the rest and the tail, then reports
  // the end on each further call. Reusing the chunk works because the reader copies the bytes out
  // and setg() rewinds to its start.
  int_type underflow() override {
    std::string* next = nullptr;
    if (stage_ == 0) {
      next = &head_;
      stage_ = 1;
    } else if (stage_ == 1 && chunks_left_ > 0) {
      next = &chunk_;
      --chunks_left_;
    } else if (stage_ == 1) {
      next = &rest_;
      stage_ = 2;
    } else if (stage_ == 2) {
      next = &tail_;
      stage_ = 3;
    } else {
      return traits_type::eof();
    }
    // An empty piece has no first byte to return, so the next one is tried. The stage has already
    // moved on, and a chunk is never empty, so this nests three deep at most, for an empty head,
    // rest and tail.
    if (next->empty()) return underflow();
    setg(next->data(), next->data(), next->data() + next->size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string head_, tail_, chunk_, rest_;
  std::size_t chunks_left_ = 0;
  // The part to hand out next: 0 the head, 1 the chunks and then the rest, 2 the tail, 3 nothing
  // more.
  int stage_ = 0;
};

// Bodies that a small gzip answer can decode to: whatever their size, what
// the list refuses fails with a short text, and what it keeps is kept.
TEST(DomainListDecoderTest, HugeRefusedTokensFailWithShortTexts) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct HugeCase {
    const char* name;
    RepeatingBody body;
    std::string error;
  };
  // The offsets follow from the sizes. "digits cut short" ends after 3 bytes of head, 8,388,608
  // digits and the 'e', at 8388612. In the long domain the x's end before offset 4194307, where
  // \xC3 stands, so '(' is at 4194308: bytes are still checked after the list has stopped keeping
  // them.
  HugeCase cases[] = {
      {"digits in the array", RepeatingBody("[", "7", 8 * kMiB, "]"),
       "the feed's JSON array holds a number at index 0, where only strings and null may be"},
      {"digits at the top", RepeatingBody("-", "7", 8 * kMiB, ""),
       "the feed's JSON value is a number, not an array of strings or null"},
      {"digits cut short", RepeatingBody("[1.", "7", 8 * kMiB, "e"),
       "the feed's JSON ends at byte offset 8388612, where it needs a digit"},
      {"string at the top", RepeatingBody("\"", "x", 8 * kMiB, "\""),
       "the feed's JSON value is a string, not an array of strings or null"},
      {"domain too long to keep, then a bad byte", RepeatingBody("[\"", "x", 4 * kMiB + 1, "\xC3(\"]"),
       "the feed's JSON holds an ill-formed UTF-8 byte '(' in a string at byte offset 4194308"},
      {"white space then garbage", RepeatingBody("[", " \n\t\r", 4 * kMiB, "x"),
       "the feed's JSON holds 'x' at byte offset 16777217, where it needs a value or ']'"},
  };
  // Taken by non-const reference because decoding uses the body up.
  for (HugeCase& test : cases) {
    const auto decoded = decodeDomainList(test.body);
    ASSERT_FALSE(decoded) << test.name;
    EXPECT_EQ(decoded.error(), test.error) << test.name;
  }
}

// A string longer than the list keeps is read to its end, as any other, and
// listed by its length in its place.
TEST(DomainListDecoderTest, ListsDomainsTooLongToKeepByTheirLength) {
  constexpr std::size_t kLongest = DomainList::kLongestKeptBytes;
  struct TooLongCase {
    const char* name;
    RepeatingBody body;
    std::vector<Domain> domains;
  };
  TooLongCase cases[] = {
      {"one byte too long", RepeatingBody("[\"a\",\"", "x", kLongest + 1, "\",\"b\"]"),
       {{"a", 1, true}, {"", kLongest + 1, false}, {"b", 1, true}}},
      {"5 MB", RepeatingBody("[\"", "x", 5'000'000, "\",null]"),
       {{"", 5'000'000, false}, {"", 0, true}}},
      {"in escapes, counted as decoded",
       RepeatingBody("[\"", "\\u00e9", kLongest / 2 + 1, "\"]"),
       {{"", kLongest + 2, false}}},
  };
  for (TooLongCase& test : cases) {
    const auto decoded = decodeDomainList(test.body);
    ASSERT_TRUE(decoded) << test.name << ": " << decoded.error();
    // Compares whole Domain values, so the length and the kept flag are checked along with the
    // text.
    EXPECT_EQ(std::vector<Domain>(decoded->begin(), decoded->end()), test.domains) << test.name;
  }
}

TEST(DomainListDecoderTest, KeepsTheLongestStorableDomainAndMillionsOfEmptyOnes) {
  constexpr std::size_t kLongest = 4 * 1024 * 1024;
  // Stops the build if the list's limit changes, so that the size written out above is looked at
  // again. A text of exactly this length is kept; the test before covers one byte more.
  static_assert(kLongest == DomainList::kLongestKeptBytes);
  RepeatingBody longest("[\"a\",\"", "x", kLongest, "\",\"b\"]");
  const auto kept = decodeDomainList(longest);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ(texts(*kept), (std::vector<std::string>{"a", std::string(kLongest, 'x'), "b"}));

  RepeatingBody spaces("[", " ", 16 * 1024 * 1024, "]");
  const auto none = decodeDomainList(spaces);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->size(), 0u);

  // Every unit ends in a comma, so the tail must supply a last element: 1,000,000 units of two and
  // one more make 2,000,001. An empty string and a null must come out alike.
  RepeatingBody empties("[", "\"\",null,", 1'000'000, "\"\"]");
  const auto empty = decodeDomainList(empties);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size(), 2'000'001u);
  EXPECT_TRUE(std::ranges::all_of(*empty, [](const Domain& domain) {
    return domain.kept && domain.text.empty() && domain.length == 0;
  }));
}

// The caller turns a failed allocation into its failure line; the decoder
// must let it through, not end the process or take it for the body's end.
TEST(DomainListDecoderTest, FailedAllocationReachesTheCaller) {
  class FailingBody : public std::streambuf {
   protected:
    // The first call serves `["a",` without the array's closing NUL, the second throws. The
    // failure thus strikes when one domain is already in the list and the decoder looks for the
    // next value.
    int_type underflow() override {
      if (served_) throw std::bad_alloc();
      served_ = true;
      setg(text_, text_, text_ + 5);
      return traits_type::to_int_type(*gptr());
    }

   private:
    char text_[6] = "[\"a\",";
    bool served_ = false;
  };
  FailingBody body;
  // The decoder reads the streambuf directly. A std::istream in between would by default catch the
  // exception and only set its badbit.
  EXPECT_THROW((void)decodeDomainList(body), std::bad_alloc);
}

}  // namespace
}  // namespace feed
