/*
 * Pins down the exact bytes of the fatal line and the way the process ends. Table tests compare
 * formatFatalLine's output for fixed times, for text with controls and broken UTF-8 and for single
 * code points, and one test decodes the output again to show that no byte of the message is lost.
 * isJournalStream is tried with near misses of one device and inode pair. Whatever ends the
 * process runs in a death-test child, so the process-wide change that makeAllocationFailuresFatal
 * makes stays out of the test process.
 */
#include "dbupdate/fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dbupdate/dbupdate_texts.h"

namespace dbupdate {
namespace {

// Fixes only the shape of the stamp, since fatal takes the current time itself. It ends in the
// space before the message, and whatever a test appends is read as part of the regular expression
// too.
constexpr char kStampPattern[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Turns calendar numbers into tm's own counting, years from 1900 and months from 0: 2026 and 3
// become tm_year 126 and tm_mon 2. Nothing is normalized, and the weekday, day of the year and
// daylight saving flag stay 0.
std::tm makeTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The year 987 makes tm_year negative (987 - 1900 = -913) and must still come out as four digits.
// An empty message leaves the stamp's last space in front of the line break.
TEST(FatalLineTest, PadsDateAndTimeFieldsAndAddsOneLineBreak) {
  struct Case {
    std::tm time;
    std::string message;
    std::string expected;
  } cases[] = {
      {makeTime(2026, 3, 7, 4, 5, 9), "boom", "2026/03/07 04:05:09 boom\n"},
      {makeTime(2026, 12, 31, 23, 59, 58), "ends with newline\n", "2026/12/31 23:59:58 ends with newline\n"},
      {makeTime(987, 1, 1, 0, 0, 0), "", "0987/01/01 00:00:00 \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatFatalLine(c.message, c.time, false), c.expected) << c.message;
  }
}

// Text from outside cannot break the line, forge a second one, or reach the
// terminal as a control sequence; readable text, UTF-8 letters included,
// stays as it is, and so does what a layer escaped before.
TEST(FatalLineTest, EscapesControlsAndInvalidBytesAndKeepsUtf8Letters) {
  using std::string_literals::operator""s;
  // Some literals are split, as in "\x9b" "2J", because a hex escape takes every hex digit that
  // follows and would swallow the 2. The text with a zero byte needs the s suffix: without it the
  // string would end at that byte.
  struct Case {
    std::string message;
    // What stands between the stamp and the final line break. "two lines\nin one\n" holds two
    // breaks but shows one escape, since the last break is dropped.
    std::string shown;
  } cases[] = {
      {"Duplicate entry 'x.example\n2099/01/01 00:00:00 forged line' for key 'u'",
       "Duplicate entry 'x.example\\x0A2099/01/01 00:00:00 forged line' for key 'u'"},
      {"two lines\nin one\n", "two lines\\x0Ain one"},
      {"cr\rtab\tnul\0end"s, "cr\\x0Dtab\\x09nul\\x00end"},
      {"\x1b[2J\x1b]0;title\x07" "del\x7f", "\\x1B[2J\\x1B]0;title\\x07del\\x7F"},
      {"Duplicate entry '\xc3\xbcmlaut.example'", "Duplicate entry '\xc3\xbcmlaut.example'"},
      {"\xe2\x82\xac \xf0\x9f\x90\x9f \xed\x9f\xbf \xf4\x8f\xbf\xbf",
       "\xe2\x82\xac \xf0\x9f\x90\x9f \xed\x9f\xbf \xf4\x8f\xbf\xbf"},
      {"C1 \xc2\x9b" "2J and NEL \xc2\x85, then \xc2\xa0", "C1 \\xC2\\x9B2J and NEL \\xC2\\x85, then \xc2\xa0"},
      {"bad \xff\xfe, cut \xc3, lone \x80", "bad \\xFF\\xFE, cut \\xC3, lone \\x80"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xed\xa0\x80, past U+10FFFF \xf4\x90\x80\x80",
       "surrogate \\xED\\xA0\\x80, past U+10FFFF \\xF4\\x90\\x80\\x80"},
      {"ends cut \xe2\x82", "ends cut \\xE2\\x82"},
      {"Get \"https://feed.invalid/\\x0A\\\"\": escaped before",
       "Get \"https://feed.invalid/\\x5Cx0A\\\"\": escaped before"},
      {"Duplicate entry 'evil\u202egnp.example\u20282099/01/01 00:00:00 forged' for key 'u'",
       "Duplicate entry 'evil\\xE2\\x80\\xAEgnp.example\\xE2\\x80\\xA82099/01/01 00:00:00 forged' "
       "for key 'u'"},
      {"bom \ufeff, zero width \u200b, paragraph \u2029",
       "bom \\xEF\\xBB\\xBF, zero width \\xE2\\x80\\x8B, paragraph \\xE2\\x80\\xA9"},
      {"back\\slash \\\" \\X41 ends in \\", "back\\slash \\\" \\X41 ends in \\"},
      {"looks escaped \\x41, twice \\\\x41, cut \\x", "looks escaped \\x5Cx41, twice \\\\x5Cx41, cut \\x5Cx"},
      {"backslash before a line break \\\nnext", "backslash before a line break \\\\x0Anext"},
  };
  // In the last case the backslash precedes a line break, not an x, so it stays single; a reader
  // going from the left takes it as itself and then meets \x0A.
  for (const Case& c : cases) {
    EXPECT_EQ(formatFatalLine(c.message, makeTime(2026, 1, 2, 13, 0, 0), false),
              "2026/01/02 13:00:00 " + c.shown + "\n")
        << c.message;
  }
}

// Encodes in two or three bytes only, so the point must lie in 0x80 to 0xFFFF: a smaller one would
// come out overlong, and a larger one would spoil the lead byte.
std::string utf8(char32_t point) {
  if (point < 0x800) {
    return {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
  }
  // For 0x2028 the three parts are 0x2, 0x00 and 0x28, which gives the bytes E2 80 A8.
  return {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
          static_cast<char>(0x80 | (point & 0x3F))};
}

// Every character that could break the line, reorder it or hide in it is
// escaped byte by byte; its neighbours, which cannot, are kept.
TEST(FatalLineTest, EscapesSeparatorsBidirectionalControlsAndInvisibleCharacters) {
  const char32_t escaped[] = {0x0085, 0x061C, 0x200B, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A,
                              0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                              0xFEFF};
  // These sit at the edges of the escaped ranges: 0x200C and 0x200D lie between 0x200B and 0x200E,
  // and 0x2065 and 0x206A enclose 0x2066 to 0x2069. A range that is one too wide fails here.
  const char32_t kept[] = {0x00A0, 0x061B, 0x200A, 0x200C, 0x200D, 0x2010, 0x2027,
                           0x202F, 0x2065, 0x206A, 0xFEFE, 0xFF01};
  const auto shownAsEscapes = [](const std::string& bytes) {
    std::string shown;
    for (char byte : bytes) {
      // Room for the backslash, the x, two digits and the terminating zero.
      char escape[5];
      // Without the cast a byte such as 0xE2 would be negative where char is signed, be widened to
      // FFFFFFE2 and be cut to "\xFF" by the buffer.
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
      shown += escape;
    }
    return shown;
  };
  const std::tm time = makeTime(2026, 1, 2, 13, 0, 0);
  // The cast in the failure text is needed because C++20 deletes the output of a char32_t to a
  // narrow stream.
  for (char32_t point : escaped) {
    EXPECT_EQ(formatFatalLine("a" + utf8(point) + "b", time, false),
              "2026/01/02 13:00:00 a" + shownAsEscapes(utf8(point)) + "b\n")
        << std::hex << static_cast<std::uint32_t>(point);
  }
  for (char32_t point : kept) {
    EXPECT_EQ(formatFatalLine("a" + utf8(point) + "b", time, false),
              "2026/01/02 13:00:00 a" + utf8(point) + "b\n")
        << std::hex << static_cast<std::uint32_t>(point);
  }
}

// The message as a reader gets it back from the line: "\xNN" is the byte NN,
// anything else, a backslash included, is itself.
std::string unescaped(std::string_view shown) {
  std::string message;
  // Goes strictly from left to right. "\\x5Cx41" gives its first backslash as itself, because
  // another backslash follows, then \x5C as a backslash, then "x41": the message was "\\x41".
  while (!shown.empty()) {
    // Relies on "\x" always starting an escape: std::stoi would throw if no hex digit followed.
    if (shown.starts_with("\\x") && shown.size() >= 4) {
      message += static_cast<char>(std::stoi(std::string(shown.substr(2, 2)), nullptr, 16));
      shown.remove_prefix(4);
    } else {
      message += shown.front();
      shown.remove_prefix(1);
    }
  }
  return message;
}

TEST(FatalLineTest, ReaderGetsTheMessageBackByteForByte) {
  using std::string_literals::operator""s;
  // None of these ends in a line break: the formatter drops one there, and the message would come
  // back a byte short.
  const std::string messages[] = {
      "plain",
      "\\x41 and \\\\x41 and \\\\\\x41",
      "a\\\nb\\\x1b[31m\\",
      "Get \"https://feed.invalid/\\x0A\\\"\": \\xZZ \\x4",
      "nul\0\\x00 and \xff\\xFF and \u202e\\xE2\\x80\\xAE"s,
      "\xc3\xbcmlaut \\u00fc \\\\ \\"s,
  };
  for (const std::string& message : messages) {
    const std::string line = formatFatalLine(message, makeTime(2026, 1, 2, 13, 0, 0), false);
    const std::string prefix = "2026/01/02 13:00:00 ";
    // An assertion that stops the test, because the substr below counts on both ends being there.
    // For "plain" the line has 26 bytes, and 26 - 20 - 1 leaves 5.
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with('\n')) << line;
    EXPECT_EQ(unescaped(std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - 1)),
              message)
        << line;
  }
}

// The priority is recognized only at the very start of a line, so it has to precede the stamp.
TEST(FatalLineTest, JournalLineHasTheErrorPriorityPrefix) {
  EXPECT_EQ(formatFatalLine("Error 1045 (28000): denied", makeTime(2026, 3, 7, 4, 5, 9), true),
            "<3>2026/03/07 04:05:09 Error 1045 (28000): denied\n");
}

// A lenient parser in the manner of strtoull would skip the leading space and accept the signs;
// these cases demand digits only, on both sides of a single colon, with nothing after them.
TEST(JournalStreamTest, MatchesOnlyTheExactDeviceAndInode) {
  struct Case {
    std::string value;
    bool matches;
  } cases[] = {
      {"2049:131", true},
      {"2049:132", false},
      {"2048:131", false},
      {"131:2049", false},
      {"", false},
      {"2049", false},
      {"2049:", false},
      {":131", false},
      {"2049:131x", false},
      {"2049:131:7", false},
      {" 2049:131", false},
      {"+2049:131", false},
      {"-2049:131", false},
      {"2049:99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isJournalStream(c.value, 2049, 131), c.matches) << c.value;
  }
  // The largest 64-bit number must still parse, so that the overflow check refuses only what lies
  // above it.
  EXPECT_TRUE(isJournalStream("18446744073709551615:1", UINT64_MAX, 1));
}

// The pattern is anchored at both ends, so anything else on standard error, before or after the
// line, fails the test.
TEST(FatalTest, WritesTheLineAndExitsWithStatusOne) {
  EXPECT_EXIT(fatal("it broke"), ::testing::ExitedWithCode(1),
              std::string("^") + kStampPattern + "it broke\n$");
}

// Throws directly, so operator new does not fail here and only the handling of uncaught exceptions
// can produce the fatal line.
[[gnu::noinline]] void allocateTooMuch() { throw std::bad_alloc(); }

// What escapes a noexcept function cannot be caught.
void allocateInNoexceptFunction() noexcept { allocateTooMuch(); }

// What escapes a thread's function is caught by no one (the death test's own
// handler included).
void allocateInThread() { std::thread(allocateTooMuch).join(); }

[[gnu::noinline]] void failOtherwise() { throw std::runtime_error("not about memory"); }
void failOtherwiseInNoexceptFunction() noexcept { failOtherwise(); }

// Both ways reach std::terminate, one from a thread and one from a noexcept function. Each child
// calls makeAllocationFailuresFatal itself, since what one child sets up does not reach the next.
TEST(FatalTest, UncaughtAllocationFailureEndsInTheFatalLine) {
  const std::string line = std::string("^") + kStampPattern + std::string(kOutOfMemoryText) + "\n$";
  EXPECT_EXIT(
      {
        makeAllocationFailuresFatal();
        allocateInThread();
      },
      ::testing::ExitedWithCode(1), line);
  EXPECT_EXIT(
      {
        makeAllocationFailuresFatal();
        allocateInNoexceptFunction();
      },
      ::testing::ExitedWithCode(1), line);
}

// The failed allocation ends the process where it fails, without a throw
// that would need memory for the exception: the catch below is never reached.
TEST(FatalTest, FailedAllocationEndsInTheFatalLineWithoutAThrow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends a process that asks for this much itself";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Stands in a nested #if because a preprocessor without __has_feature could not parse the call
  // with its argument.
  GTEST_SKIP() << "AddressSanitizer ends a process that asks for this much itself";
#endif
#endif
  // The exit status tells the outcomes apart: 1 is the fatal line, 2 a std::bad_alloc that was
  // thrown and caught, 3 an allocation that succeeded.
  EXPECT_EXIT(
      {
        makeAllocationFailuresFatal();
        try {
          // 2^62 bytes are below the vector's own limit on a 64-bit system, so the request reaches
          // operator new instead of ending in std::length_error, and no address space can meet it.
          std::vector<char> too_big(std::size_t{1} << 62);
          std::_Exit(static_cast<int>(too_big.size() & 1) + 3);
        } catch (const std::bad_alloc&) {
          std::_Exit(2);
        }
      },
      ::testing::ExitedWithCode(1), std::string("^") + kStampPattern + std::string(kOutOfMemoryText) + "\n$");
}

// The pattern is not anchored, because the standard library's terminate handler puts its own words
// around the exception's text.
TEST(FatalTest, OtherUncaughtExceptionsStillAbort) {
  EXPECT_EXIT(
      {
        makeAllocationFailuresFatal();
        failOtherwiseInNoexceptFunction();
      },
      ::testing::KilledBySignal(SIGABRT), "not about memory");
}

}  // namespace
}  // namespace dbupdate
