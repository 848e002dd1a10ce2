// The tool from start to end: .env, then the refresh.
#include "dbupdate/dbupdate.h"

#include <cstdlib>

#include "dbupdate/dbupdate_texts.h"
#include "dbupdate/fatal.h"
#include "dbupdate/refresh_run.h"
#include "envfile/environment_file.h"

namespace dbupdate {

int runDbupdate() {
  makeAllocationFailuresFatal();
  if (!envfile::loadEnvironmentFile()) fatal(kEnvironmentFileError);
  refreshPhishTable();
  return EXIT_SUCCESS;
}

}  // namespace dbupdate
