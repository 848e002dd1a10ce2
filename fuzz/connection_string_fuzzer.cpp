// Reads arbitrary bytes as a connection string, and checks that a string built
// from five settings (the input cut at NUL bytes) reads back as those settings
// whenever none of them holds a character that the reading rules split at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "store/connection_string.h"

namespace {

void failCheck(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool contains(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// The first five NUL-separated fields of `input`; missing ones are empty.
store::ConnectionSettings settingsFrom(std::string_view input) {
  std::string* fields[5];
  store::ConnectionSettings settings;
  fields[0] = &settings.user;
  fields[1] = &settings.password;
  fields[2] = &settings.host;
  fields[3] = &settings.port;
  fields[4] = &settings.database;
  for (std::string* field : fields) {
    const std::size_t end = input.find('\0');
    *field = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto read = store::readConnectionString(input); read) {
    for (std::string_view part : {read->user, read->password, read->address, read->database}) {
      if (input.find(part) == std::string_view::npos) failCheck("a part read is not in the text", input);
    }
  }

  const store::ConnectionSettings settings = settingsFrom(input);
  const std::string text = store::buildConnectionString(settings);
  const auto read = store::readConnectionString(text);
  // The user ends at its first ':', the account at the last '@' before the
  // address, the address part at the last '/', and the database at a '?'.
  const bool splits = contains(settings.user, ":") || contains(settings.host, "@") ||
                      contains(settings.port, "@") || contains(settings.database, "/?");
  if (splits) return 0;
  if (!read) failCheck("a plain connection string is refused", text);
  if (read->user != settings.user || read->password != settings.password ||
      read->address != settings.host + ":" + settings.port || read->database != settings.database) {
    failCheck("a plain connection string reads back differently", text);
  }
  return 0;
}
