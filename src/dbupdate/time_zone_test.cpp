#include "dbupdate/time_zone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dbupdate {
namespace {

TEST(TimeZoneFileTest, NamesTheFileTheCLibraryReads) {
  const std::string too_long(PATH_MAX, 'z');  // longer than any name that can be opened
  struct Case {
    const char* tz;
    const char* tzdir;
    std::string file;
  } cases[] = {
      {nullptr, nullptr, "/etc/localtime"},
      {nullptr, "/opt/zones", "/etc/localtime"},
      {"", nullptr, "/usr/share/zoneinfo/Universal"},
      {"", "/opt/zones", "/opt/zones/Universal"},
      {":", nullptr, ""},
      {":/run/zone", nullptr, "/run/zone"},
      {"/run/zone", "/opt/zones", "/run/zone"},
      {"Europe/Berlin", nullptr, "/usr/share/zoneinfo/Europe/Berlin"},
      {":Europe/Berlin", "", "/usr/share/zoneinfo/Europe/Berlin"},
      {"Europe/Berlin", "/opt/zones", "/opt/zones/Europe/Berlin"},
      {"DBT-5:30", nullptr, "/usr/share/zoneinfo/DBT-5:30"},
      {"::zone", nullptr, "/usr/share/zoneinfo/:zone"},
      {too_long.c_str(), nullptr, ""},
  };
  for (const Case& c : cases) {
    ZoneFileName name;
    const char* file = timeZoneFile(c.tz, c.tzdir, name);
    EXPECT_EQ(file != nullptr ? file : "", c.file)
        << "TZ=" << (c.tz ? c.tz : "(unset)") << " TZDIR=" << (c.tzdir ? c.tzdir : "(unset)");
  }
}

class LoadLocalTimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dbupdate-time-zone-test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

// In a child process: TZ as given, then the zone loaded; exits with 0 if TZ
// then reads `expected`.
[[noreturn]] void loadAndCheck(const std::string& tz, const std::string& expected) {
  ::setenv("TZ", tz.c_str(), 1);
  loadLocalTimeZone();
  const char* now = std::getenv("TZ");
  std::_Exit(now != nullptr && now == expected ? 0 : 1);
}

// A zone file that is not a regular file is never opened: the FIFO's bytes,
// which its writer keeps there, are still unread afterwards, and the zone is
// UTC. A regression reads them rather than hanging, since a writer is there.
TEST_F(LoadLocalTimeZoneTest, FifoIsNotOpenedAndTheZoneIsUtc) {
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& tz : {":" + fifo, fifo}) {
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "not a zone file, but long enough to be read as one", 50), 50);
    EXPECT_EXIT(loadAndCheck(tz, ":"), ::testing::ExitedWithCode(0), "") << tz;
    pollfd unread{writer, POLLIN, 0};
    EXPECT_EQ(::poll(&unread, 1, 0), 1) << tz;
    ::close(writer);
  }
}

TEST_F(LoadLocalTimeZoneTest, OnlyWhatIsThereAndNotARegularFileFallsBackToUtc) {
  const std::string file = folder_ + "/zone";
  ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  std::filesystem::create_symlink(file, folder_ + "/link");
  std::filesystem::create_symlink("/dev/null", folder_ + "/device");
  const struct Case {
    std::string tz;
    std::string after;
  } cases[] = {
      {file, file},
      {":" + folder_ + "/link", ":" + folder_ + "/link"},
      {folder_ + "/missing", folder_ + "/missing"},
      {"DBT-5:30", "DBT-5:30"},
      {folder_, ":"},
      {":" + folder_ + "/device", ":"},
      {"/dev/zero", ":"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(loadAndCheck(c.tz, c.after), ::testing::ExitedWithCode(0), "") << c.tz;
  }
}

}  // namespace
}  // namespace dbupdate
