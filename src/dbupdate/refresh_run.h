// The tool's one mode of operation: refresh the phish table from the feed.
#pragma once

namespace dbupdate {

// One refresh: reads the settings from the environment, empties phish, resets
// its counter, inserts the seed rows and then every domain of the feed,
// printing the report as it goes. Returns after the last phase; any failure
// ends the process through fatal() instead.
void refreshPhishTable();

}  // namespace dbupdate
