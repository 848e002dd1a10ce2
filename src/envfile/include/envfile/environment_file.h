// Loading .env from the working directory into the process environment.
#pragma once

#include <expected>
#include <string>

namespace envfile {

// Reads ./.env, which must be a regular file or a link to one, parses every
// line, and only then sets each entry that the process environment does not
// already have (even as empty text). Reading stops at the first bad line.
// The error's text is for diagnosis only: the program reports a fixed message.
std::expected<void, std::string> loadEnvironmentFile();

}  // namespace envfile
