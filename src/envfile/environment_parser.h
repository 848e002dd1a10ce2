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

// Parses the content as it arrives, piece by piece, so that a file is read no
// further than its first bad line and never held whole. Fails on the first
// line that is too long (as soon as its bytes pass the limit, without waiting
// for its line feed) or, being neither blank nor a comment, has no '=' and no
// ':'. Consults nothing but the content: references see earlier lines only.
class EnvironmentParser {
 public:
  // Takes the next bytes of the content. After a failure nothing more may be given.
  std::expected<void, std::string> append(std::string_view bytes);
  // The content has ended: parses a last line that has no line feed and
  // returns every entry.
  std::expected<EnvironmentEntries, std::string> finish();

 private:
  std::expected<void, std::string> parseLine(std::string_view line, bool has_line_feed);

  std::string partial_line_;  // the start of a line whose line feed has not come yet
  std::size_t line_number_ = 0;
  EnvironmentEntries entries_;
};

// The whole content at once.
std::expected<EnvironmentEntries, std::string> parseEnvironmentText(std::string_view content);

}  // namespace envfile
