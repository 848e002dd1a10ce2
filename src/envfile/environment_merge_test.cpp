#include "envfile/environment_merge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace envfile {
namespace {

constexpr const char* kNames[] = {"ENVFILE_TEST_NEW", "ENVFILE_TEST_SET", "ENVFILE_TEST_EMPTY",
                                  "ENVFILE_TEST_NUL"};

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

class EnvironmentMergeTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kNames) ::unsetenv(name);
  }
};

TEST_F(EnvironmentMergeTest, SetsNewVariablesAndLeavesExistingOnesEvenWhenEmpty) {
  ASSERT_EQ(::setenv("ENVFILE_TEST_SET", "from the shell", 1), 0);
  ASSERT_EQ(::setenv("ENVFILE_TEST_EMPTY", "", 1), 0);

  mergeIntoEnvironment({{"ENVFILE_TEST_NEW", "from the file"},
                        {"ENVFILE_TEST_SET", "from the file"},
                        {"ENVFILE_TEST_EMPTY", "from the file"}});

  EXPECT_EQ(environmentValue("ENVFILE_TEST_NEW"), "from the file");
  EXPECT_EQ(environmentValue("ENVFILE_TEST_SET"), "from the shell");
  EXPECT_EQ(environmentValue("ENVFILE_TEST_EMPTY"), "");
}

TEST_F(EnvironmentMergeTest, SetsAnEmptyValue) {
  mergeIntoEnvironment({{"ENVFILE_TEST_NEW", ""}});
  EXPECT_EQ(environmentValue("ENVFILE_TEST_NEW"), "");
}

TEST_F(EnvironmentMergeTest, SkipsEntriesTheEnvironmentCannotHold) {
  using std::string_literals::operator""s;
  // An empty name sorts first, so the entries after it show the merge goes on.
  mergeIntoEnvironment({{"", "orphan"},
                        {"ENVFILE_TEST_NUL\0TAIL"s, "x"},
                        {"ENVFILE_TEST_EMPTY", "a\0b"s},
                        {"ENVFILE_TEST_NEW", "set"}});

  EXPECT_EQ(environmentValue(""), std::nullopt);
  EXPECT_EQ(environmentValue("ENVFILE_TEST_NUL"), std::nullopt);
  EXPECT_EQ(environmentValue("ENVFILE_TEST_EMPTY"), std::nullopt);
  EXPECT_EQ(environmentValue("ENVFILE_TEST_NEW"), "set");
}

}  // namespace
}  // namespace envfile
