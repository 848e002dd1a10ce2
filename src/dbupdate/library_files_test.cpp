/*
 * Tries the checks on real files, FIFOs, folders and links, which the fixture creates in a fresh
 * temporary folder for each test and removes afterwards. checkNamedFile is called in the test
 * process and its refusal compared word for word. checkLibraryFiles reads the environment, so each
 * of its cases runs in a child process that sets the variable and hands back the outcome as its
 * exit status.
 */
#include "dbupdate/library_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dbupdate {
namespace {

// The refusal's text, "" when there is none.
std::string refusal(const std::expected<void, std::string>& checked) {
  // A refusal with an empty text would look like acceptance here, so the tests rely on each
  // refusal having words.
  return checked ? "" : checked.error();
}

class NamedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, since mkdtemp puts the real name in place of the X's.
    char name[] = "/tmp/dbupdate-library-files-test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    // If open fails, close gets -1 and fails too, so the one assertion covers both calls.
    ASSERT_EQ(::close(::open(path("file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink(path("file"), path("link-to-file"));
    std::filesystem::create_symlink(path("fifo"), path("link-to-fifo"));
    std::filesystem::create_symlink(path("folder"), path("link-to-folder"));
    // Nothing creates "missing", so this link has no target.
    std::filesystem::create_symlink(path("missing"), path("dangling-link"));
  }
  // remove_all deletes the links themselves and does not follow them.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// A link gets the same answer as its target for each kind. "file/below" fails with ENOTDIR instead
// of ENOENT, so it is refused even where a missing file is allowed.
TEST_F(NamedFileTest, AcceptsOnlyTheKindAskedForOrALinkToIt) {
  using Kind = NamedFileKind;
  const struct Case {
    std::string name;  // in the folder, or an absolute path
    Kind kind;
    std::string refused;  // what follows "X must name a ..., but <path> "; "" if accepted
  } cases[] = {
      {"file", Kind::kRegularFile, ""},
      {"link-to-file", Kind::kRegularFile, ""},
      {"fifo", Kind::kRegularFile, "is a FIFO"},
      {"link-to-fifo", Kind::kRegularFile, "is a FIFO"},
      {"folder", Kind::kRegularFile, "is a directory"},
      {"/dev/null", Kind::kRegularFile, "is a character device"},
      {"missing", Kind::kRegularFile, "cannot be looked up: No such file or directory"},
      {"dangling-link", Kind::kRegularFile, "cannot be looked up: No such file or directory"},
      {"file/below", Kind::kRegularFile, "cannot be looked up: Not a directory"},
      {"folder", Kind::kDirectory, ""},
      {"link-to-folder", Kind::kDirectory, ""},
      {"file", Kind::kDirectory, "is a regular file"},
      {"fifo", Kind::kDirectory, "is a FIFO"},
      {"missing", Kind::kDirectory, "cannot be looked up: No such file or directory"},
      {"file", Kind::kRegularFileOrNone, ""},
      {"missing", Kind::kRegularFileOrNone, ""},
      {"dangling-link", Kind::kRegularFileOrNone, ""},
      {"fifo", Kind::kRegularFileOrNone, "is a FIFO"},
      {"folder", Kind::kRegularFileOrNone, "is a directory"},
      {"file/below", Kind::kRegularFileOrNone, "cannot be looked up: Not a directory"},
  };
  for (const Case& c : cases) {
    // /dev/null is used where it is, because making a device node in the folder would need
    // privileges.
    const std::string named = c.name.starts_with('/') ? c.name : path(c.name);
    const auto checked = checkNamedFile("SOME_FILE", named, c.kind);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << refusal(checked);
    } else {
      // Both regular-file kinds share one wording, so a refusal does not say that a missing file
      // would have been accepted.
      const std::string wanted = c.kind == Kind::kDirectory ? "a directory" : "a regular file";
      EXPECT_EQ(refusal(checked), "SOME_FILE must name " + wanted + ", but " + named + " " + c.refused)
          << c.name;
    }
  }
}

// In a child process: the variables as given, then the check; exits with 0 if
// its outcome is `expected` ("" for none).
[[noreturn]] void checkWith(const std::string& variable, const std::string& value,
                            const std::string& expected) {
  // Clears all four first, so that a value inherited from the surrounding environment cannot
  // decide the outcome.
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "OPENSSL_CONF", "SSLKEYLOGFILE"}) {
    ::unsetenv(name);
  }
  ::setenv(variable.c_str(), value.c_str(), 1);
  // Leaves at once, without atexit handlers or static destructors. The status says only whether
  // the text matched, which is why the caller adds the variable and its value to the failure
  // message.
  std::_Exit(refusal(checkLibraryFiles()) == expected ? 0 : 1);
}

// The cases show that each variable is held to its own kind: the same regular file passes for
// OPENSSL_CONF and is refused for SSL_CERT_DIR. SOME_OTHER_FILE names a FIFO and passes, since the
// check does not look at variables outside its table.
TEST_F(NamedFileTest, ChecksEachVariableThatALibraryOpens) {
  const struct Case {
    std::string variable;
    std::string value;
    std::string expected;
  } cases[] = {
      {"SSL_CERT_FILE", path("fifo"), "SSL_CERT_FILE must name a regular file, but " + path("fifo") + " is a FIFO"},
      {"SSL_CERT_FILE", path("link-to-file"), ""},
      {"SSL_CERT_FILE", "", ""},
      {"OPENSSL_CONF", path("link-to-fifo"),
       "OPENSSL_CONF must name a regular file, but " + path("link-to-fifo") + " is a FIFO"},
      {"OPENSSL_CONF", path("file"), ""},
      {"SSL_CERT_DIR", path("file"), "SSL_CERT_DIR must name a directory, but " + path("file") + " is a regular file"},
      {"SSL_CERT_DIR", path("folder"), ""},
      {"SSLKEYLOGFILE", path("fifo"), "SSLKEYLOGFILE must name a regular file, but " + path("fifo") + " is a FIFO"},
      {"SSLKEYLOGFILE", path("missing"), ""},
      {"SOME_OTHER_FILE", path("fifo"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(checkWith(c.variable, c.value, c.expected), ::testing::ExitedWithCode(0), "")
        << c.variable << "=" << c.value;
  }
}

}  // namespace
}  // namespace dbupdate
