// The lines a complete run prints on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbupdate {

std::string rowsAffectedLine(std::int64_t count);
std::string statusCodeLine(int status_code);
std::string totalRowsAffectedLine(std::int64_t total);

// Writes the line to standard output and flushes it at once, so that a later
// fatal exit (which flushes nothing) loses none of the lines already printed.
void printReportLine(std::string_view line);

}  // namespace dbupdate
