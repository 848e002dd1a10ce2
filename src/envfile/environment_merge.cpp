// Adds parsed .env entries to the process environment.
#include "envfile/environment_merge.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace envfile {
namespace {

bool environmentCanHold(const std::string& name, const std::string& value) {
  // The environment holds C strings "NAME=value": a NUL byte would make a
  // shorter name or value than the file gave, and a name can hold no '='.
  return !name.empty() && name.find('\0') == std::string::npos &&
         name.find('=') == std::string::npos && value.find('\0') == std::string::npos;
}

// What the environment is made of here. None of it is ever freed, as setenv's
// own copies are not: getenv may run until the process ends, in at-exit
// handlers too. unsetenv and a later setenv drop pointers to it without
// freeing; being held here, it stays reachable, and no leak checker reports it.
struct EnvironmentMemory {
  std::vector<std::unique_ptr<char[]>> strings;
  std::vector<std::unique_ptr<char*[]>> arrays;
};

EnvironmentMemory& environmentMemory() {
  static EnvironmentMemory* const memory = new EnvironmentMemory;  // never destroyed
  return *memory;
}

// "NAME=value"
char* environmentString(const std::string& name, const std::string& value) {
  auto text = std::make_unique_for_overwrite<char[]>(name.size() + 1 + value.size() + 1);
  std::memcpy(text.get(), name.data(), name.size());
  text[name.size()] = '=';
  std::memcpy(text.get() + name.size() + 1, value.data(), value.size());
  text[name.size() + 1 + value.size()] = '\0';
  return environmentMemory().strings.emplace_back(std::move(text)).get();
}

}  // namespace

void mergeIntoEnvironment(const EnvironmentEntries& entries) {
  // setenv looks through the whole environment for each name and copies it to
  // add one, so n new names cost n² steps (28 s for 100,000). Instead the
  // names present are collected once and the environment is built again once.
  std::unordered_set<std::string_view> present;
  std::size_t count = 0;
  for (char** variable = environ; *variable != nullptr; ++variable, ++count) {
    const std::string_view text = *variable;
    present.insert(text.substr(0, text.find('=')));
  }
  std::vector<char*> added;
  for (const auto& [name, value] : entries) {
    // Existing variables win, even when empty.
    if (!environmentCanHold(name, value) || present.contains(name)) continue;
    added.push_back(environmentString(name, value));
  }
  if (added.empty()) return;

  // The old array is left as it is: it may be the one the system set up, or
  // one that setenv still holds and reallocates later.
  char** merged =
      environmentMemory().arrays.emplace_back(new char*[count + added.size() + 1]).get();
  std::memcpy(merged, environ, count * sizeof(char*));
  std::memcpy(merged + count, added.data(), added.size() * sizeof(char*));
  merged[count + added.size()] = nullptr;
  environ = merged;
}

}  // namespace envfile
