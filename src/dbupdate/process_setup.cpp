// What the process is made to be before any of the run's code runs.
#include "dbupdate/process_setup.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "dbupdate/dbupdate_texts.h"

namespace dbupdate {

std::expected<void, std::string> makeUndumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return std::unexpected(notUndumpableText(std::strerror(errno)));
  }
  return {};
}

std::expected<void, std::string> openClosedStandardDescriptors() {
  // open takes the lowest free number: while that is 0, 1 or 2, it was closed
  // and now holds /dev/null. The first number above 2 is not needed.
  while (true) {
    const int descriptor = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (descriptor < 0) return std::unexpected(standardDescriptorNotOpenedText(std::strerror(errno)));
    if (descriptor > STDERR_FILENO) {
      ::close(descriptor);
      return {};
    }
  }
}

void ignoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace dbupdate
