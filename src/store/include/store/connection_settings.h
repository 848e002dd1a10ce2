// The five database settings, as the refresh run reads them from the environment.
#pragma once

#include <string>

namespace store {

// Each field is taken verbatim from its environment variable; an unset variable
// gives empty text. Nothing is trimmed, validated or defaulted.
struct ConnectionSettings {
  std::string user;      // DB_USER
  std::string password;  // DB_PASS
  std::string host;      // DB_HOST
  std::string port;      // DB_PORT
  std::string database;  // DATABASE
};

}  // namespace store
