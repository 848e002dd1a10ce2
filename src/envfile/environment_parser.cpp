// The syntax of .env, applied line by line.
#include "envfile/environment_parser.h"

#include <algorithm>

#include "envfile/envfile_errors.h"

namespace envfile {
namespace {

// Trimmed from both ends of a line and of a name.
constexpr std::string_view kWhiteSpace = " \t\n\f\r";
// Values are trimmed of spaces only: a tab at either end is part of the value.
constexpr std::string_view kValuePadding = " ";
constexpr std::string_view kExportKeyword = "export";

std::string_view trim(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

bool isSkipped(std::string_view line) {
  const std::string_view trimmed = trim(line, kWhiteSpace);
  return trimmed.empty() || trimmed.front() == '#';
}

// Cuts the line at every '#' and joins again the first segment, each segment
// that leaves a quote open and the one that closes it, so that a '#' inside a
// quoted value survives and an unquoted one starts a comment. A segment with
// exactly one '"' or exactly one '\'' opens or closes the quote.
std::string removeComment(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::string(line);
  std::string kept;
  bool any_kept = false;
  bool quote_open = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t hash = line.find('#', start);
    const std::string_view segment =
        line.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start);
    bool keep = false;
    if (std::ranges::count(segment, '"') == 1 || std::ranges::count(segment, '\'') == 1) {
      quote_open = !quote_open;
      keep = !quote_open;
    }
    if (!any_kept || quote_open) keep = true;
    if (keep) {
      if (any_kept) kept += '#';
      kept += segment;
      any_kept = true;
    }
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  return kept;
}

std::string_view parseName(std::string_view text) {
  std::string_view name = trim(text, kWhiteSpace);
  if (name.starts_with(kExportKeyword) && name.size() > kExportKeyword.size() &&
      kWhiteSpace.find(name[kExportKeyword.size()]) != std::string_view::npos) {
    name = trim(name.substr(kExportKeyword.size()), kWhiteSpace);
  }
  return name;
}

// Inside double quotes: \n and \r give line feed and carriage return, a
// backslash before any other character gives that character. A backslash
// before '$' stays, so that the reference step sees an escaped reference.
std::string resolveEscapes(std::string_view text) {
  std::string resolved;
  resolved.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size() || text[i + 1] == '$') {
      resolved += text[i];
      continue;
    }
    const char escaped = text[++i];
    resolved += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
  }
  return resolved;
}

bool isReferenceNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces $NAME, ${NAME}, ${NAME and $NAME} by the value an earlier line gave
// NAME (empty text if none did). With a backslash in front the reference loses
// the backslash and stays as written. "$(" is not a reference: taking "$(NAME"
// would leave the ")" behind and garble text such as a password "pa$(WORD)",
// and to a shell "$(...)" is a command, not a variable.
std::string replaceReferences(std::string_view text, const EnvironmentEntries& earlier) {
  std::string replaced;
  replaced.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool escaped = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$';
    const std::size_t dollar = escaped ? i + 1 : i;
    if (text[dollar] != '$') {
      replaced += text[i++];
      continue;
    }
    std::size_t end = dollar + 1;
    if (end < text.size() && text[end] == '{') ++end;
    const std::size_t name_start = end;
    while (end < text.size() && isReferenceNameCharacter(text[end])) ++end;
    if (end == name_start) {  // no name follows: not a reference
      replaced += text[i++];
      continue;
    }
    const std::string_view name = text.substr(name_start, end - name_start);
    if (end < text.size() && text[end] == '}') ++end;
    if (escaped) {
      replaced += text.substr(dollar, end - dollar);
    } else if (auto entry = earlier.find(name); entry != earlier.end()) {
      replaced += entry->second;
    }
    i = end;
  }
  return replaced;
}

std::string parseValue(std::string_view text, const EnvironmentEntries& earlier) {
  const std::string_view value = trim(text, kValuePadding);
  if (value.size() < 2) return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return std::string(inner);
  if (value.front() == '"' && value.back() == '"') {
    return replaceReferences(resolveEscapes(inner), earlier);
  }
  return replaceReferences(value, earlier);
}

}  // namespace

std::expected<void, std::string> EnvironmentParser::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    if (line_feed == std::string_view::npos) {
      // The limit counts every byte besides the line feed, so a line is too
      // long as soon as it holds one byte more, whatever follows.
      if (partial_line_.size() + bytes.size() > kMaxLineLength) {
        return std::unexpected(lineTooLong(line_number_ + 1));
      }
      partial_line_ += bytes;
      return {};
    }
    std::expected<void, std::string> parsed;
    if (partial_line_.empty()) {
      parsed = parseLine(bytes.substr(0, line_feed), true);
    } else {
      partial_line_ += bytes.substr(0, line_feed);
      parsed = parseLine(partial_line_, true);
      partial_line_.clear();
    }
    if (!parsed) return parsed;
    bytes.remove_prefix(line_feed + 1);
  }
  return {};
}

std::expected<EnvironmentEntries, std::string> EnvironmentParser::finish() {
  if (!partial_line_.empty()) {
    if (auto parsed = parseLine(partial_line_, false); !parsed) {
      return std::unexpected(parsed.error());
    }
    partial_line_.clear();
  }
  return std::move(entries_);
}

std::expected<void, std::string> EnvironmentParser::parseLine(std::string_view line,
                                                              bool has_line_feed) {
  ++line_number_;
  // The limit counts every byte besides the line feed, a carriage return too.
  if (line.size() > kMaxLineLength) return std::unexpected(lineTooLong(line_number_));
  if (has_line_feed && line.ends_with('\r')) line.remove_suffix(1);
  if (isSkipped(line)) return {};

  const std::string uncommented = removeComment(line);
  const std::size_t separator = uncommented.find_first_of("=:");
  if (separator == std::string::npos) return std::unexpected(noSeparator(line_number_));
  const std::string_view rest = uncommented;
  std::string value = parseValue(rest.substr(separator + 1), entries_);
  entries_.insert_or_assign(std::string(parseName(rest.substr(0, separator))), std::move(value));
  return {};
}

std::expected<EnvironmentEntries, std::string> parseEnvironmentText(std::string_view content) {
  EnvironmentParser parser;
  if (auto appended = parser.append(content); !appended) {
    return std::unexpected(appended.error());
  }
  return parser.finish();
}

}  // namespace envfile
