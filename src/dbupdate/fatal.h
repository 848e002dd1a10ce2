// The one failure path of the program.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace dbupdate {

// Shown instead of the loader's own error, whatever made .env fail to load.
inline constexpr std::string_view kEnvironmentFileError = "Error loading .env file";

// "YYYY/MM/DD HH:MM:SS message", ending in exactly one line break.
std::string formatFatalLine(std::string_view message, const std::tm& local_time);

// Writes the fatal line for now, in local time, to standard error and ends the
// process with status 1. Runs no destructor and no atexit handler: whatever the
// run holds is left to the process exit.
[[noreturn]] void fatal(std::string_view message);

}  // namespace dbupdate
