// Feeds arbitrary bytes to the .env parser as the content of a file, once
// whole and once in pieces of a size that the first byte picks: both must give
// the same entries, or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "envfile/environment_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto whole = envfile::parseEnvironmentText(content);

  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  envfile::EnvironmentParser parser;
  std::expected<void, std::string> appended;
  for (std::size_t at = 0; at < size && appended; at += piece) {
    appended = parser.append(content.substr(at, piece));
  }
  const auto pieces = appended ? parser.finish() : std::unexpected(appended.error());
  if (pieces != whole) std::abort();
  return 0;
}
