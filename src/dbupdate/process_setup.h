// What the process is made to be before any of the run's code runs.
#pragma once

#include <expected>
#include <string>

namespace dbupdate {

// Makes the process not dumpable: no core file, and no ptrace, /proc/PID/mem
// or /proc/PID/environ for other processes of the same user, since the
// process holds the database password.
std::expected<void, std::string> makeUndumpable();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Otherwise
// the first socket the run opens would take the number, and the report lines
// would be written into the MySQL connection.
std::expected<void, std::string> openClosedStandardDescriptors();

// A write to a closed pipe then fails with EPIPE instead of killing the
// process, so that a lost report is reported. The MySQL client library ignores
// SIGPIPE as well, but only once it is set up, and the report does not rest
// on a library's choice.
void ignoreBrokenPipeSignal();

}  // namespace dbupdate
