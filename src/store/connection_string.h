// The connection string: built from the five settings and read back into the
// parts that the client connects with.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/connection_settings.h"

namespace store {

// What a connection string names, as the reading rules split it.
struct DataSource {
  std::string user;
  std::string password;
  std::string address;   // "host:port", exactly as it stands between the parentheses
  std::string database;  // without the option list that may follow a "?"
};

// user ":" password "@tcp(" host ":" port ")/" database, nothing escaped,
// trimmed or validated.
std::string buildConnectionString(const ConnectionSettings& settings);

// Splits a connection string: the last "/" ends the address part, the last "@"
// before it ends the account, the first ":" in the account ends the user, and
// the address is what the parentheses after the network name enclose.
std::expected<DataSource, std::string> readConnectionString(std::string_view text);

}  // namespace store
