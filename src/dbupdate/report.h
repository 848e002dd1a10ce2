// Writing the report on standard output.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dbupdate {

// Writes the line to standard output and flushes it at once, so that a later
// fatal exit (which flushes nothing) loses none of the lines already printed.
// Fails with the fatal message when the line cannot be written in full (a
// closed pipe, a full disk): a lost report must not pass for a complete run.
std::expected<void, std::string> writeReportLine(std::string_view line);

}  // namespace dbupdate
