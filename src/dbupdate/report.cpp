// The report's texts, in one place.
#include "dbupdate/report.h"

#include <cstdio>
#include <format>

namespace dbupdate {

std::string rowsAffectedLine(std::int64_t count) {
  return std::format("Number of rows affected: {}\n", count);
}

// The status line has two spaces after the colon; that is the report's fixed form.
std::string statusCodeLine(int status_code) { return std::format("Status code:  {}\n", status_code); }

std::string totalRowsAffectedLine(std::int64_t total) {
  return std::format("Total number of rows affected: {}\n", total);
}

void printReportLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace dbupdate
