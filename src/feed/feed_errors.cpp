#include "feed/feed_errors.h"

#include <curl/curl.h>

#include <memory>

namespace feed {
namespace {

// `text` with every byte that is not printable ASCII written as \xNN (and, for
// quoting, quotes and backslashes escaped), so that a message stays one
// readable line.
std::string printable(std::string_view text, bool for_quotes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (for_quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string inQuotes(std::string_view text) { return '"' + printable(text, true) + '"'; }

std::string withoutPassword(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* password = nullptr;
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) {
    return std::string(url);
  }
  curl_free(password);
  char* shown = nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &shown, 0) != CURLUE_OK) {
    return "(a URL with a password)";
  }
  std::string result(shown);
  curl_free(shown);
  return result;
}

}  // namespace

std::string requestFailed(std::string_view url, std::string_view cause) {
  return "Get " + inQuotes(withoutPassword(url)) + ": " + std::string(cause);
}

std::string tcpConnectTimedOut(std::chrono::seconds limit) {
  return "TCP connect timed out after " + std::to_string(limit.count()) + " s";
}

std::string tlsHandshakeTimedOut(std::chrono::seconds limit) {
  return "TLS handshake timed out after " + std::to_string(limit.count()) + " s";
}

std::string badLocation(std::string_view location, std::string_view reason) {
  return "failed to parse Location header " + inQuotes(location) + ": " + std::string(reason);
}

std::string serverSentNothing() { return curl_easy_strerror(CURLE_GOT_NOTHING); }

std::string gzipEndedEarly() { return "gzip: the body ends inside the compressed stream"; }

std::string gzipCorrupt(std::string_view reason) { return "gzip: " + std::string(reason); }

std::string gzipCannotStart(std::string_view reason) {
  return "gzip: cannot start decoding: " + std::string(reason);
}

std::string responseClosed() { return "the feed response is closed"; }

std::string notAnArray(std::string_view kind) {
  return "the feed's JSON value is " + std::string(kind) + ", not an array of strings or null";
}

std::string notAString(std::size_t index, std::string_view kind) {
  return "the feed's JSON array holds " + std::string(kind) + " at index " +
         std::to_string(index) + ", where only strings and null may be";
}

std::string stringTooLong(std::size_t index, std::size_t limit_bytes) {
  return "the feed's JSON array holds a string of more than " + std::to_string(limit_bytes) +
         " bytes at index " + std::to_string(index) + ", longer than the database client can send";
}

std::string nulAfterValue() { return "the feed's JSON value is followed by a NUL byte"; }

std::string bodyHoldsNoJson() { return "the feed's body holds no JSON value"; }

std::string jsonEndsEarly(std::uint64_t offset, std::string_view needed) {
  return "the feed's JSON ends at byte offset " + std::to_string(offset) + ", where it needs " +
         std::string(needed);
}

std::string jsonUnexpectedByte(std::uint64_t offset, unsigned char byte, std::string_view needed) {
  return "the feed's JSON holds " + describeByte(byte) + " at byte offset " +
         std::to_string(offset) + ", where it needs " + std::string(needed);
}

std::string jsonFollowedBy(std::uint64_t offset, unsigned char byte) {
  return "the feed's JSON value is followed by " + describeByte(byte) + " at byte offset " +
         std::to_string(offset);
}

std::string jsonBadString(std::uint64_t offset, std::string_view fault) {
  return "the feed's JSON holds " + std::string(fault) + " in a string at byte offset " +
         std::to_string(offset);
}

std::string describeByte(unsigned char byte) {
  if (byte > 0x20 && byte < 0x7f && byte != '\'') {
    return std::string{'\'', static_cast<char>(byte), '\''};
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'0', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
}

}  // namespace feed
