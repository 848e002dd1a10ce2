// The tool from start to end: .env, then the refresh.
#include "dbupdate/dbupdate.h"

#include <cstdlib>

#include "dbupdate/dbupdate_texts.h"
#include "dbupdate/fatal.h"
#include "dbupdate/library_files.h"
#include "dbupdate/refresh_run.h"
#include "dbupdate/time_zone.h"
#include "envfile/environment_file.h"

namespace dbupdate {

int runDbupdate() {
  makeAllocationFailuresFatal();
  // Not in the process's first code: the C library sets up the environment
  // that TZ is read from only after that has run.
  loadLocalTimeZone();
  if (!envfile::loadEnvironmentFile()) fatal(kEnvironmentFileError);
  // .env may have set TZ, or a file that a library reads as it starts.
  loadLocalTimeZone();
  if (auto checked = checkLibraryFiles(); !checked) fatal(checked.error());
  refreshPhishTable();
  return EXIT_SUCCESS;
}

}  // namespace dbupdate
