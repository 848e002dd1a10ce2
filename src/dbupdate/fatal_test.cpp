#include "dbupdate/fatal.h"

#include <gtest/gtest.h>

namespace dbupdate {
namespace {

std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(FatalLineTest, PadsDateAndTimeFieldsAndAddsOneLineBreak) {
  struct Case {
    std::tm time;
    std::string message;
    std::string expected;
  } cases[] = {
      {MakeTime(2026, 3, 7, 4, 5, 9), "boom", "2026/03/07 04:05:09 boom\n"},
      {MakeTime(2026, 12, 31, 23, 59, 58), "ends with newline\n", "2026/12/31 23:59:58 ends with newline\n"},
      {MakeTime(987, 1, 1, 0, 0, 0), "", "0987/01/01 00:00:00 \n"},
      {MakeTime(2026, 1, 2, 13, 0, 0), "two lines\nin one", "2026/01/02 13:00:00 two lines\nin one\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatFatalLine(c.message, c.time), c.expected) << c.message;
  }
}

TEST(FatalTest, WritesTheLineAndExitsWithStatusOne) {
  EXPECT_EXIT(fatal("it broke"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} it broke\n$");
}

}  // namespace
}  // namespace dbupdate
