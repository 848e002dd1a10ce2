// Every text that the tool itself shows: the report lines and the fatal
// messages of its own. The feed's, the store's and the .env loader's texts
// are built in their own layers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbupdate {

// The report, one line each, with their line feeds.
std::string rowsAffectedLine(std::int64_t count);
std::string statusCodeLine(int status_code);
std::string totalRowsAffectedLine(std::int64_t total);

// Shown instead of the loader's own error, whatever made .env fail to load.
inline constexpr std::string_view kEnvironmentFileError = "Error loading .env file";
inline constexpr std::string_view kOutOfMemoryText = "Out of memory";
// The report could not be written in full; `cause` is the system's text.
std::string reportNotWrittenText(std::string_view cause);
inline constexpr std::string_view kTotalOutOfRangeText =
    "The total number of rows affected does not fit in a signed 64-bit count";
std::string notUndumpableText(std::string_view cause);
std::string standardDescriptorNotOpenedText(std::string_view cause);
// A variable names a file that a library would open, and it is of the wrong
// type or is not there; `wanted` and `found` say what it is ("a regular
// file", "a FIFO"), `cause` is the system's text.
std::string namedFileOfWrongTypeText(std::string_view variable, std::string_view wanted,
                                     std::string_view path, std::string_view found);
std::string namedFileNotFoundText(std::string_view variable, std::string_view wanted,
                                  std::string_view path, std::string_view cause);

}  // namespace dbupdate
