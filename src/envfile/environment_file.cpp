// Loads ./.env into the process environment: read, parse all, then merge.
#include "envfile/environment_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "envfile/environment_merge.h"
#include "envfile/environment_parser.h"

namespace envfile {
namespace {

// Relative on purpose: the file belongs to the working directory.
constexpr char kFileName[] = ".env";

std::string fileError(std::string_view what) {
  return std::string(what) + " " + kFileName + ": " + std::strerror(errno);
}

std::expected<std::string, std::string> readWholeFile() {
  std::ifstream in(kFileName, std::ios::binary);
  if (!in) return std::unexpected(fileError("cannot open"));
  std::string content;
  char buffer[16 * 1024];
  // A failing read (a directory, an I/O error) sets badbit; end of file does not.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected(fileError("cannot read"));
  return content;
}

}  // namespace

std::expected<void, std::string> loadEnvironmentFile() {
  std::expected<std::string, std::string> content = readWholeFile();
  if (!content) return std::unexpected(content.error());
  std::expected<EnvironmentEntries, std::string> entries = parseEnvironmentText(*content);
  if (!entries) return std::unexpected(std::string(kFileName) + ": " + entries.error());
  mergeIntoEnvironment(*entries);
  return {};
}

}  // namespace envfile
