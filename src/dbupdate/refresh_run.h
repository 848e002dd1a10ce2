// The tool's one mode of operation: refresh the phish table from the feed.
#pragma once

#include "store/connection_settings.h"

namespace dbupdate {

// Reads DB_USER, DB_PASS, DB_HOST, DB_PORT and DATABASE verbatim; unset gives "".
store::ConnectionSettings readConnectionSettings();

// One refresh: reads the settings, empties phish, resets its counter, inserts
// the seed rows and then every domain of the feed, printing the report as it
// goes. The store and the feed response live for the length of run().
class RefreshRun {
 public:
  // Returns the exit status (0) after the last phase; any failure ends the
  // process through fatal() instead.
  int run();
};

}  // namespace dbupdate
