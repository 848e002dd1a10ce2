// The fatal line's time zone, loaded before a fatal line can be needed.
#include "dbupdate/time_zone.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace dbupdate {
namespace {

constexpr char kDefaultZoneFile[] = "/etc/localtime";
constexpr char kDefaultZoneFolder[] = "/usr/share/zoneinfo";
// An empty name after the colon: the library reads no file and uses UTC.
// putenv keeps the string itself, so a TZ that is there is replaced without
// taking memory.
char utc_reading_no_file[] = "TZ=:";

}  // namespace

const char* timeZoneFile(const char* tz, const char* tzdir, ZoneFileName& name) {
  if (tz == nullptr) return kDefaultZoneFile;
  const char* zone = *tz == '\0' ? "Universal" : tz;
  if (*zone == ':') ++zone;
  if (*zone == '\0') return nullptr;
  if (*zone == '/') return zone;
  const char* folder = tzdir != nullptr && *tzdir != '\0' ? tzdir : kDefaultZoneFolder;
  const int length = std::snprintf(name.data(), name.size(), "%s/%s", folder, zone);
  if (length < 0 || static_cast<std::size_t>(length) >= name.size()) return nullptr;
  return name.data();
}

void loadLocalTimeZone() {
  ZoneFileName name;
  const char* file = timeZoneFile(std::getenv("TZ"), std::getenv("TZDIR"), name);
  struct stat status {};
  if (file != nullptr && ::stat(file, &status) == 0 && !S_ISREG(status.st_mode)) {
    // Should putenv fail for lack of memory, TZ stays; the zone is then as
    // the library leaves it.
    ::putenv(utc_reading_no_file);
  }
  // localtime_r loads the zone only the first time; tzset loads it again
  // whenever TZ has changed.
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
}

}  // namespace dbupdate
