// The fatal line's time zone, loaded before a fatal line can be needed.
#pragma once

#include <string>

namespace dbupdate {

// The file that the C library reads the local time zone from, given TZ and
// TZDIR (each null when unset), or "" when it reads none: TZ unset means
// /etc/localtime; an empty TZ the zone "Universal"; one leading ':' is
// dropped, and a name left empty reads nothing; a relative name lies under
// TZDIR, or /usr/share/zoneinfo when that is unset or empty. A name that no
// file matches is then read as a POSIX rule such as "EST5EDT".
std::string timeZoneFile(const char* tz, const char* tzdir);

// Loads the local time zone as TZ names it now, so that the fatal line later
// opens nothing and allocates nothing. The C library opens the zone file
// with a plain open that waits for a writer when it is a FIFO, and a device
// may never end: when the file exists and is not a regular file (or a link
// to one), TZ is set to ":", which reads no file and means UTC. A first
// conversion follows, since the library allocates the zone's names in it.
// Called again after .env is merged, which may set TZ.
void loadLocalTimeZone();

}  // namespace dbupdate
