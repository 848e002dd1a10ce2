// Formats and writes the fatal line, then ends the process.
#include "dbupdate/fatal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "dbupdate/dbupdate_texts.h"

namespace dbupdate {
namespace {

// sd-daemon's prefix for priority error; journald takes it off the line.
constexpr std::string_view kJournalErrorPrefix = "<3>";

// The length of the valid UTF-8 sequence that `text` starts with, 0 if it
// starts with none. Overlong forms, surrogates and code points past U+10FFFF
// are not valid.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The code point of a valid UTF-8 sequence of `length` bytes.
char32_t codePoint(std::string_view sequence, std::size_t length) {
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t point = static_cast<unsigned char>(sequence[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    point = (point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return point;
}

// Characters that would move the cursor, break the line where a terminal or
// an editor shows it, reorder the text around them or hide in it: the C1
// controls (CSI and NEL among them), the line and paragraph separators, every
// bidirectional control (embeddings, overrides, isolates and the marks), and
// the zero-width space and no-break space (the byte order mark).
bool disguises(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200B ||
         point == 0x200E || point == 0x200F || (point >= 0x2028 && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

// The length of the printable UTF-8 sequence that `text` starts with, 0 if it
// starts with none.
std::size_t printableSequenceLength(std::string_view text) {
  const std::size_t length = utf8SequenceLength(text);
  return length > 0 && !disguises(codePoint(text, length)) ? length : 0;
}

// Appends text with what could break or disguise the line escaped (see
// formatFatalLine). Line is a std::string or a StandardErrorLine.
template <typename Line>
void appendPrintable(Line& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (!text.empty()) {
    std::size_t kept = 0;
    while (kept < text.size()) {
      const auto c = static_cast<unsigned char>(text[kept]);
      if (c == '\\' && kept + 1 < text.size() && text[kept + 1] == 'x') {
        break;  // would read as an escape
      } else if (c >= 0x20 && c < 0x7f) {
        ++kept;
      } else if (std::size_t length = c >= 0x80 ? printableSequenceLength(text.substr(kept)) : 0;
                 length > 0) {
        kept += length;
      } else {
        break;
      }
    }
    line.append(text.substr(0, kept));
    text.remove_prefix(kept);
    if (text.empty()) break;
    const auto c = static_cast<unsigned char>(text.front());
    const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
    line.append(std::string_view(escaped, sizeof escaped));
    text.remove_prefix(1);
  }
}

template <typename Line>
void composeFatalLine(Line& line, std::string_view message, const std::tm& local_time,
                      bool for_journal) {
  if (for_journal) line.append(kJournalErrorPrefix);
  char stamp[80];  // room for any int year, so no truncation warning
  const int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                                   local_time.tm_year + 1900, local_time.tm_mon + 1,
                                   local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                                   local_time.tm_sec);
  line.append(std::string_view(stamp, static_cast<std::size_t>(std::max(length, 0))));
  if (message.ends_with('\n')) message.remove_suffix(1);
  appendPrintable(line, message);
  line.append("\n");
}

// The fatal line on its way to standard error, through a buffer on the stack:
// a line that fits goes out in one write, and none needs memory from the heap.
class StandardErrorLine {
 public:
  void append(std::string_view text) {
    while (!text.empty()) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t count = std::min(text.size(), sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, text.data(), count);
      used_ += count;
      text.remove_prefix(count);
    }
  }

  void flush() {
    std::string_view rest(buffer_, used_);
    while (!rest.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    used_ = 0;
  }

 private:
  char buffer_[4096];
  std::size_t used_ = 0;
};

bool standardErrorIsJournal() {
  const char* journal_stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  return journal_stream != nullptr && ::fstat(STDERR_FILENO, &status) == 0 &&
         isJournalStream(journal_stream, status.st_dev, status.st_ino);
}

std::terminate_handler previous_terminate_handler = nullptr;

void endUncaughtException() {
  if (std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const std::bad_alloc&) {
      fatal(kOutOfMemoryText);
    } catch (...) {
    }
  }
  if (previous_terminate_handler != nullptr) previous_terminate_handler();
  std::abort();
}

}  // namespace

std::string formatFatalLine(std::string_view message, const std::tm& local_time,
                            bool for_journal) {
  std::string line;
  composeFatalLine(line, message, local_time, for_journal);
  return line;
}

bool isJournalStream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode) {
  const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  return number(journal_stream.substr(0, colon)) == device &&
         number(journal_stream.substr(colon + 1)) == inode;
}

void fatal(std::string_view message) noexcept {
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  StandardErrorLine line;
  composeFatalLine(line, message, local_time, standardErrorIsJournal());
  line.flush();
  std::_Exit(EXIT_FAILURE);
}

void makeAllocationFailuresFatal() {
  // operator new calls this before it would throw std::bad_alloc, so an
  // allocation that fails ends the process there: throwing needs memory for
  // the exception object, which is then not there either, and the emergency
  // pool of the C++ runtime may have been too much to set up when memory
  // was short from the start; std::terminate is then called with no
  // exception to tell what happened. No code of the run catches bad_alloc.
  std::set_new_handler([] { fatal(kOutOfMemoryText); });
  previous_terminate_handler = std::set_terminate(endUncaughtException);
}

}  // namespace dbupdate
