// The phases of a refresh, in order. Each failure ends the run at once; nothing
// is undone, and a failed run is simply started again.
#include "dbupdate/refresh_run.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "dbupdate/dbupdate_texts.h"
#include "dbupdate/fatal.h"
#include "dbupdate/report.h"
#include "dbupdate/row_count.h"
#include "feed/feed_client.h"
#include "store/connection_settings.h"
#include "store/phish_store.h"
#include "store/seed_rows.h"

namespace dbupdate {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// DB_USER, DB_PASS, DB_HOST, DB_PORT and DATABASE verbatim; unset gives "".
store::ConnectionSettings readConnectionSettings() {
  store::ConnectionSettings settings;
  settings.user = environmentValue("DB_USER");
  settings.password = environmentValue("DB_PASS");
  settings.host = environmentValue("DB_HOST");
  settings.port = environmentValue("DB_PORT");
  settings.database = environmentValue("DATABASE");
  return settings;
}

void report(std::string_view line) {
  if (auto written = writeReportLine(line); !written) fatal(written.error());
}

}  // namespace

void refreshPhishTable() {
  const store::ConnectionSettings settings = readConnectionSettings();
  auto store = store::PhishStore::open(settings);
  if (!store) fatal(store.error());
  if (auto verified = store->verify(); !verified) fatal(verified.error());

  auto deleted = store->deleteAllRows();
  if (!deleted) fatal(deleted.error());
  report(rowsAffectedLine(*deleted));

  auto reset = store->resetAutoIncrement();
  if (!reset) fatal(reset.error());
  report(rowsAffectedLine(*reset));

  // Both seed rows go out before either outcome is looked at, so a refused
  // first row does not keep the second from being stored.
  auto first_seed = store->insertSeedRow(store::kSeedRows[0]);
  auto second_seed = store->insertSeedRow(store::kSeedRows[1]);
  if (!first_seed) fatal(first_seed.error());
  if (!second_seed) fatal(second_seed.error());
  report(rowsAffectedLine(*first_seed));
  report(rowsAffectedLine(*second_seed));

  auto response = feed::requestFeed(feed::defaultFeedSettings());
  if (!response) fatal(response.error());
  report(statusCodeLine(response->statusCode()));

  auto domains = feed::readDomainList(*response);
  if (!domains) fatal(domains.error());

  std::int64_t total = 0;
  for (const feed::Domain& domain : *domains) {
    // A domain too long for the list to keep fails in its turn, as its insert
    // would, so that every domain before it is stored.
    auto inserted = domain.kept ? store->insertDomain(domain.text)
                                : store->insertDomainOfLength(domain.length);
    if (!inserted) fatal(inserted.error());
    std::optional<std::int64_t> sum = addRowCount(total, *inserted);
    if (!sum) fatal(kTotalOutOfRangeText);
    total = *sum;
  }
  report(totalRowsAffectedLine(total));

  // Errors of either close are of no use to anyone at this point.
  response->close();
  (void)store->close();
}

}  // namespace dbupdate
