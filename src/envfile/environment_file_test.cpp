#include "envfile/environment_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace envfile {
namespace {

// Runs each test in a fresh temporary working directory.
class LoadEnvironmentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_directory_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "envfile-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    ::unsetenv("ENVFILE_TEST_FIRST");
    ::unsetenv("ENVFILE_TEST_SECOND");
  }

  void TearDown() override {
    std::filesystem::current_path(original_directory_);
    std::filesystem::remove_all(directory_);
    ::unsetenv("ENVFILE_TEST_FIRST");
    ::unsetenv("ENVFILE_TEST_SECOND");
  }

  static void writeEnvironmentFile(const std::string& content) {
    std::ofstream(".env", std::ios::binary) << content;
  }

  std::filesystem::path original_directory_;
  std::filesystem::path directory_;
};

TEST_F(LoadEnvironmentFileTest, SetsTheVariablesOfTheFile) {
  writeEnvironmentFile("ENVFILE_TEST_FIRST=one\nexport ENVFILE_TEST_SECOND: \"${ENVFILE_TEST_FIRST} two\"\n");
  ASSERT_TRUE(loadEnvironmentFile().has_value());
  EXPECT_STREQ(std::getenv("ENVFILE_TEST_FIRST"), "one");
  EXPECT_STREQ(std::getenv("ENVFILE_TEST_SECOND"), "one two");
}

TEST_F(LoadEnvironmentFileTest, FailsWhenTheFileIsMissing) {
  std::filesystem::create_directory("sub");
  writeEnvironmentFile("ENVFILE_TEST_FIRST=one\n");
  std::filesystem::current_path("sub");  // .env sits in the parent, not here
  EXPECT_FALSE(loadEnvironmentFile().has_value());
  EXPECT_EQ(std::getenv("ENVFILE_TEST_FIRST"), nullptr);
}

TEST_F(LoadEnvironmentFileTest, FailsWhenTheFileCannotBeRead) {
  std::filesystem::create_directory(".env");
  EXPECT_FALSE(loadEnvironmentFile().has_value());
}

TEST_F(LoadEnvironmentFileTest, SetsNothingWhenALaterLineFails) {
  writeEnvironmentFile("ENVFILE_TEST_FIRST=one\nno separator here\nENVFILE_TEST_SECOND=two\n");
  EXPECT_FALSE(loadEnvironmentFile().has_value());
  EXPECT_EQ(std::getenv("ENVFILE_TEST_FIRST"), nullptr);
  EXPECT_EQ(std::getenv("ENVFILE_TEST_SECOND"), nullptr);
}

}  // namespace
}  // namespace envfile
