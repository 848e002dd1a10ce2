// dbupdate: refreshes the phish table from the phishing-domain feed.
#include "dbupdate/fatal.h"
#include "dbupdate/refresh_run.h"
#include "envfile/environment_file.h"

int main() {
  if (!envfile::loadEnvironmentFile()) dbupdate::fatal(dbupdate::kEnvironmentFileError);
  dbupdate::RefreshRun refresh;
  return refresh.run();
}
