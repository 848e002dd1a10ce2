/*
 * Builds the tool's report lines and fatal messages by plain concatenation, with no shared state
 * and no output of its own. Report lines end in a line feed; the error texts do not, since the
 * fatal line gets its own when it is composed.
 */
#include "dbupdate/dbupdate_texts.h"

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

std::string reportNotWrittenText(std::string_view cause) {
  // The view is copied into a string because operator+ does not join a string and a string_view in
  // C++23.
  return "Can't write the report to standard output: " + std::string(cause);
}

std::string notUndumpableText(std::string_view cause) {
  return "Can't keep the process from being dumped or traced: " + std::string(cause);
}

std::string standardDescriptorNotOpenedText(std::string_view cause) {
  return "Can't open /dev/null in place of a closed standard descriptor: " + std::string(cause);
}

std::string namedFileOfWrongTypeText(std::string_view variable, std::string_view wanted,
                                     std::string_view path, std::string_view found) {
  // The wanted and found phrases bring their own article: "V must name a regular file, but /tmp/p
  // is a FIFO".
  return std::string(variable) + " must name " + std::string(wanted) + ", but " +
         std::string(path) + " is " + std::string(found);
}

std::string namedFileNotFoundText(std::string_view variable, std::string_view wanted,
                                  std::string_view path, std::string_view cause) {
  // A failed lookup yields no file type, so the system's cause ends the text instead.
  return std::string(variable) + " must name " + std::string(wanted) + ", but " +
         std::string(path) + " cannot be looked up: " + std::string(cause);
}

}  // namespace dbupdate
