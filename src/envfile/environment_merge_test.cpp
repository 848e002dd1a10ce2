#include "envfile/environment_merge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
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

TEST_F(EnvironmentMergeTest, SkipsANameWithAnEqualsSign) {
  mergeIntoEnvironment({{"ENVFILE_TEST_NEW=x", "y"}, {"ENVFILE_TEST_SET", "set"}});
  EXPECT_EQ(environmentValue("ENVFILE_TEST_NEW"), std::nullopt);
  EXPECT_EQ(environmentValue("ENVFILE_TEST_SET"), "set");
}

// Many names at once, each set once, next to the ones already there. The
// environment is read back in one pass: getenv for each name would itself take
// n² steps.
TEST_F(EnvironmentMergeTest, SetsEveryOneOfManyNames) {
  constexpr int kCount = 100'000;
  ASSERT_EQ(::setenv("ENVFILE_TEST_SET", "from the shell", 1), 0);
  EnvironmentEntries entries;
  for (int i = 0; i < kCount; ++i) {
    entries.emplace("ENVFILE_TEST_MANY_" + std::to_string(i), "value " + std::to_string(i));
  }
  entries.emplace("ENVFILE_TEST_SET", "from the file");
  mergeIntoEnvironment(entries);

  std::map<std::string, std::string, std::less<>> merged;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    const std::size_t equals = text.find('=');
    EXPECT_TRUE(merged.emplace(text.substr(0, equals), text.substr(equals + 1)).second) << text;
  }
  for (auto& [name, value] : entries) {
    if (name != "ENVFILE_TEST_SET") {
      EXPECT_EQ(merged[name], value) << name;
    }
  }
  EXPECT_EQ(merged["ENVFILE_TEST_SET"], "from the shell");
  // setenv goes on working on the environment built here.
  EXPECT_EQ(::setenv("ENVFILE_TEST_NEW", "later", 0), 0);
  EXPECT_EQ(environmentValue("ENVFILE_TEST_NEW"), "later");
  // The names stay for the rest of the tests: unsetenv of each would take n² steps.
}

}  // namespace
}  // namespace envfile
