// The one failure path of the program.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace dbupdate {

// "YYYY/MM/DD HH:MM:SS message", ending in exactly one line break, after "<3>"
// (priority error) when it goes to the journal. The message is text from
// outside (a server's message, quoted input): every control character, C1
// control and byte that is not part of valid UTF-8 is written as \xNN, so the
// line stays one line and cannot move a terminal's cursor. Backslashes stay as
// they are, so that text a layer has already escaped is not escaped twice. One
// line break at the message's end is dropped.
std::string formatFatalLine(std::string_view message, const std::tm& local_time, bool for_journal);

// Whether JOURNAL_STREAM's value ("DEV:INO", in decimal) names the device and
// inode of standard error: then standard error is the journal.
bool isJournalStream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode);

// Writes the fatal line for now, in local time, to standard error and ends the
// process with status 1. Runs no destructor and no atexit handler: whatever the
// run holds is left to the process exit. Allocates nothing, so it works when
// memory has run out.
[[noreturn]] void fatal(std::string_view message) noexcept;

// From now on an allocation failure that nothing catches ends the process
// through fatal(kOutOfMemoryText) instead of an abort, wherever it is thrown:
// also inside a noexcept function or in a callback of a C library, where it
// cannot be caught. Other uncaught exceptions end the process as before.
void makeAllocationFailuresFatal();

}  // namespace dbupdate
