#include "feed/feed_errors.h"

#include <algorithm>

#include <curl/curl.h>

#include "feed/curl_handles.h"

namespace feed {
namespace {

// How much of a quoted URL or Location, and of a request's cause, a text shows.
constexpr std::size_t kLongestQuotedShown = 200;
constexpr std::size_t kLongestCauseShown = 300;
constexpr std::string_view kCut = "...";

// `text` with every byte that is not printable ASCII written as \xNN (and, for
// quoting, quotes and backslashes escaped), so that a message stays one
// readable line; cut after `longest` bytes of output, and then ending in "...".
std::string printable(std::string_view text, bool for_quotes,
                      std::size_t longest = std::string::npos) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::min(text.size(), longest));
  for (char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    char escaped[4] = {byte};
    std::size_t length = 1;
    if (for_quotes && (c == '"' || c == '\\')) {
      escaped[0] = '\\';
      escaped[1] = byte;
      length = 2;
    } else if (c < 0x20 || c >= 0x7f) {
      escaped[0] = '\\';
      escaped[1] = 'x';
      escaped[2] = kHex[c >> 4];
      escaped[3] = kHex[c & 0xf];
      length = 4;
    }
    if (out.size() + length > longest) return out + std::string(kCut);
    out.append(escaped, length);
  }
  return out;
}

std::string inQuotes(std::string_view text) {
  return '"' + printable(text, true, kLongestQuotedShown) + '"';
}

std::string withoutPassword(std::string_view url) {
  const CurlUrl parsed(curl_url());
  char* password = nullptr;
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) {
    return std::string(url);
  }
  const CurlText owned_password(password);
  char* shown = nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &shown, 0) != CURLUE_OK) {
    return "(a URL with a password)";
  }
  const CurlText owned_shown(shown);
  return std::string(shown);
}

}  // namespace

std::string requestFailed(std::string_view url, std::string_view cause) {
  return "Get " + inQuotes(withoutPassword(url)) + ": " +
         printable(cause, false, kLongestCauseShown);
}

std::string tcpConnectTimedOut(std::chrono::seconds limit) {
  return "TCP connect timed out after " + std::to_string(limit.count()) + " s";
}

std::string tlsHandshakeTimedOut(std::chrono::seconds limit) {
  return "TLS handshake timed out after " + std::to_string(limit.count()) + " s";
}

std::string proxyTunnelTimedOut(std::chrono::seconds limit) {
  return "proxy CONNECT timed out after " + std::to_string(limit.count()) + " s";
}

std::string malformedProxy(std::string_view reason) {
  return "the proxy URL cannot be parsed: " + std::string(reason);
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
