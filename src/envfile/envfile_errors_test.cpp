/*
 * Compares each error text with its full wording, so that a changed word or a changed line limit
 * shows up here.
 */
#include "envfile/envfile_errors.h"

#include <gtest/gtest.h>

namespace envfile {
namespace {

TEST(EnvfileErrorsTest, EachTextNamesTheFileOrTheLine) {
  // The last case nests two calls, as the loader does when it passes on a parser's error.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {cannotOpen("No such file or directory"), "cannot open .env: No such file or directory"},
      {cannotRead("Is a directory"), "cannot read .env: Is a directory"},
      {notARegularFile(), ".env is not a regular file"},
      {lineTooLong(3), "line 3 is longer than 65535 bytes"},
      {noSeparator(12), "line 12 has no '=' and no ':'"},
      {inFile(noSeparator(1)), ".env: line 1 has no '=' and no ':'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace envfile
