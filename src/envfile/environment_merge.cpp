// Adds parsed .env entries to the process environment.
#include "envfile/environment_merge.h"

#include <cstdlib>

namespace envfile {

void mergeIntoEnvironment(const EnvironmentEntries& entries) {
  for (const auto& [name, value] : entries) {
    // The environment holds C strings: a NUL byte would make setenv set a
    // shorter name or value than the file gave, so such an entry is refused.
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
    // Overwrite off: existing variables win. setenv refuses an empty name (or
    // one with '='); such an entry is skipped, so its result is not checked.
    ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  }
}

}  // namespace envfile
