// The fatal line's time zone, loaded before a fatal line can be needed.
#pragma once

#include <climits>

#include <array>

namespace dbupdate {

// Room for the name of a zone file: a longer one is longer than any that the
// system opens.
using ZoneFileName = std::array<char, PATH_MAX>;

// The file that the C library reads the local time zone from, given TZ and
// TZDIR (each null when unset), written into `name` where it is not one of
// the two; null when it reads none. TZ unset means /etc/localtime; an empty
// TZ the zone "Universal"; one leading ':' is dropped, and a name left empty
// reads nothing; a relative name lies under TZDIR, or /usr/share/zoneinfo
// when that is unset or empty. A name that no file matches is then read as a
// POSIX rule such as "EST5EDT". Takes no memory from the heap.
const char* timeZoneFile(const char* tz, const char* tzdir, ZoneFileName& name);

// Loads the local time zone as TZ names it now, so that the fatal line later
// opens nothing and allocates nothing. The C library opens the zone file
// with a plain open that waits for a writer when it is a FIFO, and a device
// may never end: when the file exists and is not a regular file (or a link
// to one), TZ is set to ":", which reads no file and means UTC. A first
// conversion follows, since the library allocates the zone's names in it.
// Takes no memory from the heap itself, so that running out of it cannot
// bring the fatal line to the file unchecked. Called again after .env is
// merged, which may set TZ.
void loadLocalTimeZone();

}  // namespace dbupdate
