// Adds parsed .env entries to the process environment.
#pragma once

#include "envfile/environment_parser.h"

namespace envfile {

// Sets each entry whose name the process environment does not hold yet: a
// variable that exists, even as empty text, keeps its value. An entry that the
// environment cannot hold (empty name, '=' in the name, a NUL byte) is skipped
// without error. Takes time in proportion to the environment and the entries.
void mergeIntoEnvironment(const EnvironmentEntries& entries);

}  // namespace envfile
