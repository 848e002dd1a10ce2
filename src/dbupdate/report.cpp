// Writing the report on standard output.
#include "dbupdate/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dbupdate/dbupdate_texts.h"

namespace dbupdate {

std::expected<void, std::string> writeReportLine(std::string_view line) {
  // Cleared first, so that the text in the error comes from this write or flush and not from an
  // earlier call's failure.
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
      std::fflush(stdout) != 0) {
    return std::unexpected(reportNotWrittenText(std::strerror(errno)));
  }
  return {};
}

}  // namespace dbupdate
