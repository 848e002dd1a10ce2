// Loads ./.env into the process environment: read and parse piece by piece,
// then merge.
#include "envfile/environment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "envfile/envfile_errors.h"
#include "envfile/environment_merge.h"
#include "envfile/environment_parser.h"

namespace envfile {
namespace {

// Relative on purpose: the file belongs to the working directory.
constexpr char kFileName[] = ".env";
constexpr std::size_t kReadSize = 16 * 1024;

std::expected<EnvironmentEntries, std::string> parseOpenFile(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(cannotRead(std::strerror(errno)));
  if (!S_ISREG(status.st_mode)) return std::unexpected(notARegularFile());

  EnvironmentParser parser;
  char buffer[kReadSize];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(cannotRead(std::strerror(errno)));
    if (count == 0) break;
    if (auto appended = parser.append({buffer, static_cast<std::size_t>(count)}); !appended) {
      return std::unexpected(inFile(appended.error()));
    }
  }
  std::expected<EnvironmentEntries, std::string> entries = parser.finish();
  if (!entries) return std::unexpected(inFile(entries.error()));
  return entries;
}

// Only a regular file (or a link to one) is read: a device such as /dev/zero
// would never end. O_NONBLOCK keeps open from waiting for a writer when .env
// is a FIFO, and changes nothing for a regular file; O_NOCTTY keeps a
// terminal from becoming the controlling one.
std::expected<EnvironmentEntries, std::string> parseFile() {
  const int descriptor = ::open(kFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return std::unexpected(cannotOpen(std::strerror(errno)));
  std::expected<EnvironmentEntries, std::string> entries = parseOpenFile(descriptor);
  ::close(descriptor);
  return entries;
}

}  // namespace

std::expected<void, std::string> loadEnvironmentFile() {
  std::expected<EnvironmentEntries, std::string> entries = parseFile();
  if (!entries) return std::unexpected(entries.error());
  mergeIntoEnvironment(*entries);
  return {};
}

}  // namespace envfile
