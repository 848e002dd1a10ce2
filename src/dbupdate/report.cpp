// The report's texts, in one place.
#include "dbupdate/report.h"

#include <cstdio>
#include <string>

namespace dbupdate {

std::string rowsAffectedLine(std::int64_t count) {
  return "Number of rows affected: " + std::to_string(count) + "\n";
}

// The status line has two spaces after the colon; that is the report's fixed form.
std::string statusCodeLine(int status_code) {
  return "Status code:  " + std::to_string(status_code) + "\n";
}

std::string totalRowsAffectedLine(std::int64_t total) {
  return "Total number of rows affected: " + std::to_string(total) + "\n";
}

void printReportLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace dbupdate
