#include "dbupdate/process_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace dbupdate {
namespace {

// Read while the constructors run: after .preinit_array, before main.
const int dumpable_when_constructed = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);

TEST(ProcessStartTest, ProcessIsUndumpableBeforeAnyConstructorRuns) {
  EXPECT_EQ(dumpable_when_constructed, 0);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TEST(ProcessStartTest, BrokenPipeSignalIsIgnored) {
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

bool isDevNull(int descriptor) {
  struct stat opened {};
  struct stat dev_null {};
  return ::fstat(descriptor, &opened) == 0 && ::stat("/dev/null", &dev_null) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == dev_null.st_rdev &&
         (::fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// In a child process: closes the descriptors, opens the closed ones again and
// exits with 0 if those now hold /dev/null and no other descriptor was left open.
[[noreturn]] void closeAndReopen(const std::vector<int>& closed) {
  const int kept = ::dup(STDERR_FILENO);  // to tell what went wrong
  for (int descriptor : closed) ::close(descriptor);
  const auto lowestFreeAboveStandard = [kept] {
    const int probe = ::fcntl(kept, F_DUPFD, 3);
    ::close(probe);
    return probe;
  };
  const int free_before = lowestFreeAboveStandard();
  bool right = openClosedStandardDescriptors().has_value();
  for (int descriptor : closed) right = right && isDevNull(descriptor);
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    right = right && ::fcntl(descriptor, F_GETFD) != -1;
  }
  if (!right || lowestFreeAboveStandard() != free_before) {
    // Fortified headers warn of an unused result even through a cast to void.
    if (::write(kept, "wrong descriptors\n", 18) < 0) std::_Exit(2);
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(ProcessSetupTest, OpensDevNullOnEachClosedStandardDescriptor) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    EXPECT_EXIT(closeAndReopen(closed), ::testing::ExitedWithCode(0), "")
        << closed.size() << " closed, the first " << (closed.empty() ? -1 : closed[0]);
  }
}

}  // namespace
}  // namespace dbupdate
