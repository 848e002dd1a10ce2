// A reader for the one JSON shape the feed sends, an array of strings, that
// holds nothing but the domains it keeps: white space, separators and values
// it refuses are read past without being kept, and a string goes straight from
// the body into the list. A general JSON reader buffers each token whole, which
// lets a small gzip answer that decodes to a gigabyte take several gigabytes.
#include "feed/domain_list_decoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "feed/feed_errors.h"

namespace feed {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

using Result = std::expected<void, std::string>;

constexpr std::size_t npos = std::string_view::npos;

// The escapes of one letter, and the byte each stands for.
constexpr std::string_view kEscapeLetters = "\"\\/bfnrt";
constexpr std::string_view kEscapedBytes = "\"\\/\b\f\n\r\t";

bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A byte that stands for itself in a string: no quote, backslash, control
// character or part of a multi-byte sequence.
bool isPlainStringByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body a chunk at a time, taken as the stream hands it over, with the
// offset of each byte for the error texts.
class BodyReader {
 public:
  explicit BodyReader(std::streambuf& body)
      : body_(body), chunk_(std::make_unique<char[]>(kReadChunkBytes)) {}

  // The unread bytes of the current chunk, the next chunk once it is used
  // up; empty at the end of the body.
  std::string_view available() {
    if (at_ == end_) refill();
    return std::string_view(chunk_.get() + at_, end_ - at_);
  }
  // The next byte, or nullopt at the end of the body.
  std::optional<unsigned char> peek() {
    const std::string_view bytes = available();
    if (bytes.empty()) return std::nullopt;
    return static_cast<unsigned char>(bytes.front());
  }
  void skip(std::size_t count = 1) { at_ += count; }
  std::uint64_t offset() const { return passed_ + at_; }

 private:
  void refill() {
    passed_ += end_;
    at_ = end_ = 0;
    if (std::streambuf::traits_type::eq_int_type(body_.sgetc(),
                                                 std::streambuf::traits_type::eof())) {
      return;
    }
    // What the stream holds now, so the chunks follow the body's own pieces.
    const std::streamsize ready = std::max<std::streamsize>(1, body_.in_avail());
    const std::streamsize got =
        body_.sgetn(chunk_.get(), std::min(ready, static_cast<std::streamsize>(kReadChunkBytes)));
    end_ = static_cast<std::size_t>(std::max<std::streamsize>(0, got));
  }

  std::streambuf& body_;
  std::unique_ptr<char[]> chunk_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::uint64_t passed_ = 0;  // bytes of the chunks before this one
};

class Decoder {
 public:
  explicit Decoder(std::streambuf& body) : reader_(body) {}

  std::expected<DomainList, std::string> decode() {
    if (auto skipped = skipByteOrderMark(); !skipped) return std::unexpected(skipped.error());
    skipWhiteSpace();
    const std::optional<unsigned char> first = reader_.peek();
    if (!first) return std::unexpected(bodyHoldsNoJson());
    if (*first == '[') {
      if (auto read = readArray(); !read) return std::unexpected(read.error());
    } else if (*first == 'n') {
      if (auto read = readLiteral("null"); !read) return std::unexpected(read.error());
    } else {
      auto kind = readRefusedValue("a value");
      if (!kind) return std::unexpected(kind.error());
      return std::unexpected(notAnArray(*kind));
    }
    skipWhiteSpace();
    if (const std::optional<unsigned char> after = reader_.peek()) {
      // A reader that stops at a NUL byte would take this body for a good one.
      if (*after == '\0') return std::unexpected(nulAfterValue());
      return std::unexpected(jsonFollowedBy(reader_.offset(), *after));
    }
    return std::move(domains_);
  }

 private:
  // RFC 8259 lets a reader ignore a byte order mark at the start.
  Result skipByteOrderMark() {
    if (reader_.peek() != 0xEF) return {};
    for (const int expected : {0xEF, 0xBB, 0xBF}) {
      if (auto read = expectByte(static_cast<unsigned char>(expected), "a byte order mark");
          !read) {
        return read;
      }
    }
    return {};
  }

  void skipWhiteSpace() {
    while (true) {
      const std::string_view bytes = reader_.available();
      std::size_t count = 0;
      while (count < bytes.size() && isWhiteSpace(static_cast<unsigned char>(bytes[count]))) {
        ++count;
      }
      reader_.skip(count);
      if (count < bytes.size() || bytes.empty()) return;
    }
  }

  void skipDigits() {
    while (true) {
      const std::string_view bytes = reader_.available();
      std::size_t count = 0;
      while (count < bytes.size() && isDigit(static_cast<unsigned char>(bytes[count]))) ++count;
      reader_.skip(count);
      if (count < bytes.size() || bytes.empty()) return;
    }
  }

  // An error at the next byte, which is not what the grammar needs there.
  std::string unexpected(std::string_view needed) {
    const std::optional<unsigned char> next = reader_.peek();
    if (!next) return jsonEndsEarly(reader_.offset(), needed);
    return jsonUnexpectedByte(reader_.offset(), *next, needed);
  }

  Result expectByte(unsigned char expected, std::string_view needed) {
    if (reader_.peek() != expected) return std::unexpected(unexpected(needed));
    reader_.skip();
    return {};
  }

  Result readLiteral(std::string_view literal) {
    for (const char c : literal) {
      if (reader_.peek() != static_cast<unsigned char>(c)) {
        return std::unexpected(unexpected("the literal " + std::string(literal)));
      }
      reader_.skip();
    }
    return {};
  }

  Result readArray() {
    reader_.skip();  // [
    skipWhiteSpace();
    if (reader_.peek() == ']') {
      reader_.skip();
      return {};
    }
    std::string_view needed = "a value or ']'";
    while (true) {
      const std::optional<unsigned char> next = reader_.peek();
      if (next == '"') {
        if (auto read = readString(&domains_); !read) return read;
        domains_.endDomain();
      } else if (next == 'n') {
        if (auto read = readLiteral("null"); !read) return read;
        domains_.endDomain();
      } else {
        auto kind = readRefusedValue(needed);
        if (!kind) return std::unexpected(kind.error());
        return std::unexpected(notAString(domains_.size(), *kind));
      }
      skipWhiteSpace();
      if (reader_.peek() == ']') {
        reader_.skip();
        return {};
      }
      if (auto read = expectByte(',', "',' or ']'"); !read) return read;
      skipWhiteSpace();
      needed = "a value";
    }
  }

  // Reads a value that the list refuses, to tell what kind it is: a well-formed
  // number, boolean or string, or the opening of an array or object, which is
  // refused at once so that nesting never deepens.
  std::expected<std::string_view, std::string> readRefusedValue(std::string_view needed) {
    const std::optional<unsigned char> next = reader_.peek();
    if (next == '[') return "an array";
    if (next == '{') return "an object";
    Result read;
    std::string_view kind;
    if (next == 't' || next == 'f') {
      read = readLiteral(next == 't' ? "true" : "false");
      kind = "a boolean";
    } else if (next == '-' || (next && isDigit(*next))) {
      read = readNumber();
      kind = "a number";
    } else if (next == '"') {
      read = readString(nullptr);
      kind = "a string";
    } else {
      return std::unexpected(unexpected(needed));
    }
    if (!read) return std::unexpected(read.error());
    return kind;
  }

  // RFC 8259: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Result readNumber() {
    if (reader_.peek() == '-') reader_.skip();
    if (reader_.peek() == '0') {
      reader_.skip();
    } else if (auto read = readDigits(); !read) {
      return read;
    }
    if (reader_.peek() == '.') {
      reader_.skip();
      if (auto read = readDigits(); !read) return read;
    }
    if (reader_.peek() == 'e' || reader_.peek() == 'E') {
      reader_.skip();
      if (reader_.peek() == '+' || reader_.peek() == '-') reader_.skip();
      if (auto read = readDigits(); !read) return read;
    }
    return {};
  }

  // One digit or more.
  Result readDigits() {
    const std::optional<unsigned char> next = reader_.peek();
    if (!next || !isDigit(*next)) return std::unexpected(unexpected("a digit"));
    skipDigits();
    return {};
  }

  // Reads a string from its opening quote. Its text goes to the pending
  // domain of `domains`, or nowhere when that is null.
  Result readString(DomainList* domains) {
    reader_.skip();  // "
    while (true) {
      const std::string_view bytes = reader_.available();
      if (bytes.empty()) return std::unexpected(unexpected("the rest of a string"));
      std::size_t count = 0;
      while (count < bytes.size() && isPlainStringByte(static_cast<unsigned char>(bytes[count]))) {
        ++count;
      }
      if (count > 0) {
        keep(domains, bytes.substr(0, count));
        reader_.skip(count);
        continue;
      }
      const auto c = static_cast<unsigned char>(bytes.front());
      Result read;
      if (c == '"') {
        reader_.skip();
        return {};
      } else if (c == '\\') {
        read = readEscape(domains);
      } else if (c < 0x20) {
        return std::unexpected(
            jsonBadString(reader_.offset(), "an unescaped control character " + describeByte(c)));
      } else {
        read = readUtf8Sequence(domains);
      }
      if (!read) return read;
    }
  }

  // The list holds no more than its longest kept text for one string.
  static void keep(DomainList* domains, std::string_view text) {
    if (domains != nullptr) domains->appendPiece(text);
  }

  // One character of two to four bytes, as RFC 3629 allows them: no overlong
  // forms, no surrogates, nothing above U+10FFFF.
  Result readUtf8Sequence(DomainList* domains) {
    const std::uint64_t start = reader_.offset();
    const unsigned char lead = *reader_.peek();
    // The range of the second byte, which depends on the first; the rest are
    // 0x80..0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return std::unexpected(
          jsonBadString(start, "an ill-formed UTF-8 byte " + describeByte(lead)));
    }
    char sequence[4] = {static_cast<char>(lead)};
    reader_.skip();
    for (std::size_t i = 1; i < length; ++i) {
      const std::optional<unsigned char> next = reader_.peek();
      if (!next) return std::unexpected(unexpected("the rest of a string"));
      if (*next < low || *next > high) {
        return std::unexpected(
            jsonBadString(reader_.offset(), "an ill-formed UTF-8 byte " + describeByte(*next)));
      }
      sequence[i] = static_cast<char>(*next);
      reader_.skip();
      low = 0x80;
      high = 0xBF;
    }
    keep(domains, std::string_view(sequence, length));
    return {};
  }

  Result readEscape(DomainList* domains) {
    const std::uint64_t start = reader_.offset();
    reader_.skip();  // backslash
    const std::optional<unsigned char> letter = reader_.peek();
    if (letter != 'u') {
      const std::size_t at = letter ? kEscapeLetters.find(static_cast<char>(*letter)) : npos;
      if (at == npos) return std::unexpected(unexpected("an escape: one of \"\\/bfnrtu"));
      reader_.skip();
      keep(domains, kEscapedBytes.substr(at, 1));
      return {};
    }
    reader_.skip();

    auto unit = readHexUnit();
    if (!unit) return std::unexpected(unit.error());
    char32_t code_point = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      // A high surrogate must be followed by a low one; a low one alone is an error.
      const std::string lone = "a lone UTF-16 surrogate escape";
      if (*unit >= 0xDC00 || reader_.peek() != '\\') {
        return std::unexpected(jsonBadString(start, lone));
      }
      reader_.skip();
      if (reader_.peek() != 'u') return std::unexpected(jsonBadString(start, lone));
      reader_.skip();
      auto low = readHexUnit();
      if (!low) return std::unexpected(low.error());
      if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(jsonBadString(start, lone));
      code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    keep(domains, utf8(code_point));
    return {};
  }

  // The four hex digits after \u.
  std::expected<char32_t, std::string> readHexUnit() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const std::optional<unsigned char> next = reader_.peek();
      const int value = next ? hexValue(*next) : -1;
      if (value < 0) return std::unexpected(unexpected("a hex digit"));
      unit = unit << 4 | static_cast<char32_t>(value);
      reader_.skip();
    }
    return unit;
  }

  static std::string utf8(char32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      out += static_cast<char>(0xC0 | code_point >> 6);
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      out += static_cast<char>(0xE0 | code_point >> 12);
      out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code_point >> 18);
      out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
  }

  BodyReader reader_;
  DomainList domains_;
};

}  // namespace

std::expected<DomainList, std::string> decodeDomainList(std::streambuf& body) {
  return Decoder(body).decode();
}

}  // namespace feed
