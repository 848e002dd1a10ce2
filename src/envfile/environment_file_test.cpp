/*
 * Runs loadEnvironmentFile on real files and checks both its result and what getenv then returns.
 * The loader opens .env relative to the working directory, so the fixture moves each test into a
 * temporary directory of its own and back out afterwards. The tests share two variable names,
 * which the fixture unsets before and after each test. Beyond plain loading, they cover what is
 * refused before reading, how early reading stops and that a failed load sets nothing.
 */
#include "envfile/environment_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace envfile {
namespace {

// Runs each test in a fresh temporary working directory.
class LoadEnvironmentFileTest : public ::testing::Test {
 protected:
  // The variables are unset here because the merge keeps those that exist: a leftover value would
  // win over the file's.
  void SetUp() override {
    original_directory_ = std::filesystem::current_path();
    // mkdtemp replaces the X's in this string in place, so afterwards it holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "envfile-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    ::unsetenv("ENVFILE_TEST_FIRST");
    ::unsetenv("ENVFILE_TEST_SECOND");
  }

  void TearDown() override {
    // Leaves the directory before removing it; otherwise the next SetUp would ask for a working
    // directory that no longer exists.
    std::filesystem::current_path(original_directory_);
    std::filesystem::remove_all(directory_);
    ::unsetenv("ENVFILE_TEST_FIRST");
    ::unsetenv("ENVFILE_TEST_SECOND");
  }

  static void writeEnvironmentFile(const std::string& content) {
    // The unnamed stream closes at the end of the statement, so the content is written out before
    // the test loads it.
    std::ofstream(".env", std::ios::binary) << content;
  }

  std::filesystem::path original_directory_;
  std::filesystem::path directory_;
};

TEST_F(LoadEnvironmentFileTest, SetsTheVariablesOfTheFile) {
  // The second line takes in the export keyword, ':' as separator and a reference in double
  // quotes, which resolves to "one" from the line before.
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

// Opening a directory read-only succeeds, so the load fails at the file type check after it.
TEST_F(LoadEnvironmentFileTest, FailsWhenTheFileCannotBeRead) {
  std::filesystem::create_directory(".env");
  EXPECT_FALSE(loadEnvironmentFile().has_value());
}

// The peak resident memory of the process, in kB.
long peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Drops the six characters of the label; stol then skips the blanks and stops before the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // No such line was found; the caller's check for a number above 0 fails on this.
  return -1;
}

TEST_F(LoadEnvironmentFileTest, AcceptsARegularFileOrALinkToOne) {
  std::ofstream("settings", std::ios::binary) << "ENVFILE_TEST_FIRST=linked\n";
  std::filesystem::create_symlink("settings", ".env");
  ASSERT_TRUE(loadEnvironmentFile().has_value());
  EXPECT_STREQ(std::getenv("ENVFILE_TEST_FIRST"), "linked");
}

// Each would block, never end or run out of memory if it were read.
TEST_F(LoadEnvironmentFileTest, RefusesAnythingButARegularFileAtOnce) {
  const struct {
    std::string what;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"a FIFO without a writer", [] { ASSERT_EQ(::mkfifo(".env", 0600), 0); },
       ".env is not a regular file"},
      {"a link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", ".env"); },
       ".env is not a regular file"},
      {"a directory", [] { std::filesystem::create_directory(".env"); },
       ".env is not a regular file"},
      {"a dangling link", [] { std::filesystem::create_symlink("nowhere", ".env"); },
       "cannot open .env: No such file or directory"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's entry: a link goes itself, not its target, and finding nothing on
    // the first pass is no error.
    std::filesystem::remove(".env");
    c.make();
    EXPECT_EQ(loadEnvironmentFile(), std::unexpected(c.error)) << c.what;
  }
}

// A 256 MB file is given up at its first bad line, one that has no
// separator or one that never ends, without being read to its end or held in
// memory.
TEST_F(LoadEnvironmentFileTest, StopsReadingAtTheFirstBadLine) {
  constexpr std::uintmax_t kFileSize = 256u << 20;
  const struct {
    std::string start;  // the rest of the file reads as NUL bytes, with no line feed
    std::string error;
  } cases[] = {
      {"ENVFILE_TEST_FIRST=one\n", ".env: line 2 is longer than 65535 bytes"},
      {"ENVFILE_TEST_FIRST=one\nno separator\n", ".env: line 2 has no '=' and no ':'"},
  };
  for (const auto& c : cases) {
    { std::ofstream(".env", std::ios::binary | std::ios::trunc) << c.start; }
    std::filesystem::resize_file(".env", kFileSize);
    const long before = peakResidentKilobytes();
    ASSERT_GT(before, 0);
    EXPECT_EQ(loadEnvironmentFile(), std::unexpected(c.error));
    // The peak never falls, so this is the growth beyond the earlier peak. The 16 MB allowed is
    // far below the 256 MB that holding the file would take.
    EXPECT_LT(peakResidentKilobytes() - before, 16 * 1024) << "kB more at the peak: " << c.error;
    EXPECT_EQ(std::getenv("ENVFILE_TEST_FIRST"), nullptr);
  }
}

// The first line is valid, yet stays unset too, because merging starts only after the whole file
// has parsed.
TEST_F(LoadEnvironmentFileTest, SetsNothingWhenALaterLineFails) {
  writeEnvironmentFile("ENVFILE_TEST_FIRST=one\nno separator here\nENVFILE_TEST_SECOND=two\n");
  EXPECT_FALSE(loadEnvironmentFile().has_value());
  EXPECT_EQ(std::getenv("ENVFILE_TEST_FIRST"), nullptr);
  EXPECT_EQ(std::getenv("ENVFILE_TEST_SECOND"), nullptr);
}

}  // namespace
}  // namespace envfile
