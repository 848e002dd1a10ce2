// Every error text of the .env loader, so that they read alike and can be
// tested as text. They are for diagnosis: the program shows one fixed message
// whatever made the file fail to load.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace envfile {

// Reading the file; `cause` is the system's text for the error.
std::string cannotOpen(std::string_view cause);
std::string cannotRead(std::string_view cause);
std::string notARegularFile();

// Parsing it.
std::string lineTooLong(std::size_t line_number);
std::string noSeparator(std::size_t line_number);
// A parse error, with the file named in front.
std::string inFile(std::string_view error);

}  // namespace envfile
