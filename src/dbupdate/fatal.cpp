// Formats and writes the fatal line, then ends the process.
#include "dbupdate/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dbupdate {

std::string formatFatalLine(std::string_view message, const std::tm& local_time) {
  char stamp[80];  // room for any int year, so no truncation warning
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local_time.tm_year + 1900,
                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                local_time.tm_sec);
  std::string line = stamp;
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

void fatal(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  const std::string line = formatFatalLine(message, local_time);

  // One write per chunk straight to the descriptor, so the line is not held in
  // a stdio buffer that _Exit would discard.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  std::_Exit(EXIT_FAILURE);
}

}  // namespace dbupdate
