// Loading .env from the working directory into the process environment.
#pragma once

#include <expected>
#include <string>

namespace envfile {

// Reads ./.env, parses every line, and only then sets each entry that the
// process environment does not already have (even as empty text).
// The error's text is for diagnosis only: the program reports a fixed message.
std::expected<void, std::string> loadEnvironmentFile();

}  // namespace envfile
