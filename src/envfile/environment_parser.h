// The syntax of .env: from the file's bytes to the variables it defines.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace envfile {

// Variable name to value; a later line naming the same variable replaced the
// earlier value. std::less<> lets references look names up as string views.
using EnvironmentEntries = std::map<std::string, std::string, std::less<>>;

// Bytes a line may hold besides its line feed.
inline constexpr std::size_t kMaxLineLength = 65535;

// Parses every line of the content; fails on the first line that is too long
// or, being neither blank nor a comment, has no '=' and no ':'.
// Consults nothing but the content: references see earlier lines only.
std::expected<EnvironmentEntries, std::string> parseEnvironmentText(std::string_view content);

}  // namespace envfile
