// The one failure path of the program.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace dbupdate {

// "YYYY/MM/DD HH:MM:SS message", ending in exactly one line break, after "<3>"
// (priority error) when it goes to the journal. The message is text from
// outside (a server's message, quoted input): every control character, byte
// that is not part of valid UTF-8, and character that could break, reorder or
// hide in the line where it is shown (C1 controls, U+2028, U+2029, the
// bidirectional controls, U+200B, U+FEFF) is written byte by byte as \xNN, so
// the line stays one line and reads as it is. "\x" in the line therefore
// always starts such an escape: a backslash of the message that a lower-case
// x follows is written \x5C, and every other backslash stays as it is, so
// that text a layer has quoted with backslashes ("\"", "\\") reads the same.
// One line break at the message's end is dropped.
std::string formatFatalLine(std::string_view message, const std::tm& local_time, bool for_journal);

// Whether JOURNAL_STREAM's value ("DEV:INO", in decimal) names the device and
// inode of standard error: then standard error is the journal.
bool isJournalStream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode);

// Writes the fatal line for now, in local time, to standard error and ends the
// process with status 1. Runs no destructor and no atexit handler: whatever the
// run holds is left to the process exit. Allocates nothing and opens nothing,
// so it works when memory has run out and whatever TZ names: the time zone
// has been loaded before (loadLocalTimeZone).
[[noreturn]] void fatal(std::string_view message) noexcept;

// From now on an allocation of operator new that fails ends the process
// through fatal(kOutOfMemoryText) at once, instead of throwing; so does a
// std::bad_alloc that is thrown otherwise and that nothing catches, wherever
// it is thrown: also inside a noexcept function or in a callback of a C
// library, where it cannot be caught. Other uncaught exceptions end the
// process as before.
void makeAllocationFailuresFatal();

}  // namespace dbupdate
