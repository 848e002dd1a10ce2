// The whole tool, as the executable runs it.
#pragma once

namespace dbupdate {

// Loads .env into the environment, then refreshes the phish table from the
// feed, printing the report as it goes. Returns the exit status of a complete
// run (0); any failure, running out of memory included, ends the process
// through the fatal line instead.
int runDbupdate();

}  // namespace dbupdate
