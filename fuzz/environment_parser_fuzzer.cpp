// Feeds arbitrary bytes to the .env parser as the content of a file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envfile/environment_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  (void)envfile::parseEnvironmentText(content);
  return 0;
}
