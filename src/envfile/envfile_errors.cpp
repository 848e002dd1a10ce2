/*
 * Builds the loader's error texts from fixed words and the cause or line number passed in; nothing
 * here reads errno or the file.
 */
#include "envfile/envfile_errors.h"

#include "envfile/environment_parser.h"

namespace envfile {
namespace {

// The file's name as the texts show it.
constexpr std::string_view kShownName = ".env";

}  // namespace

std::string cannotOpen(std::string_view cause) {
  return "cannot open " + std::string(kShownName) + ": " + std::string(cause);
}

std::string cannotRead(std::string_view cause) {
  return "cannot read " + std::string(kShownName) + ": " + std::string(cause);
}

std::string notARegularFile() {
  return std::string(kShownName) + " is not a regular file";
}

// The limit is the parser's own constant, so text and check cannot drift apart.
std::string lineTooLong(std::size_t line_number) {
  return "line " + std::to_string(line_number) + " is longer than " +
         std::to_string(kMaxLineLength) + " bytes";
}

std::string noSeparator(std::size_t line_number) {
  return "line " + std::to_string(line_number) + " has no '=' and no ':'";
}

std::string inFile(std::string_view error) {
  return std::string(kShownName) + ": " + std::string(error);
}

}  // namespace envfile
