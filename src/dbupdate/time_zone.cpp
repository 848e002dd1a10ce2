// The fatal line's time zone, loaded before a fatal line can be needed.
#include "dbupdate/time_zone.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace dbupdate {
namespace {

constexpr char kDefaultZoneFile[] = "/etc/localtime";
constexpr char kDefaultZoneFolder[] = "/usr/share/zoneinfo";
// An empty name after the colon: the library reads no file and uses UTC.
constexpr char kUtcReadingNoFile[] = ":";

}  // namespace

std::string timeZoneFile(const char* tz, const char* tzdir) {
  if (tz == nullptr) return kDefaultZoneFile;
  std::string_view name = *tz == '\0' ? "Universal" : tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  if (name.empty()) return "";
  if (name.starts_with('/')) return std::string(name);
  const std::string_view folder =
      tzdir != nullptr && *tzdir != '\0' ? std::string_view(tzdir) : kDefaultZoneFolder;
  return std::string(folder) + "/" + std::string(name);
}

void loadLocalTimeZone() {
  const std::string file = timeZoneFile(std::getenv("TZ"), std::getenv("TZDIR"));
  struct stat status {};
  if (!file.empty() && ::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    ::setenv("TZ", kUtcReadingNoFile, 1);
  }
  // localtime_r loads the zone only the first time; tzset loads it again
  // whenever TZ has changed.
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
}

}  // namespace dbupdate
