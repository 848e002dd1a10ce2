// Every error text of the feed client, so that they read alike and can be
// tested as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace feed {

// A request that could not be made: Get "URL": cause. A password in the URL is
// shown as ***. However long the URL and the cause (a library's message may
// quote a huge Location), each is cut to a few hundred bytes, and bytes that
// are not printable ASCII are escaped.
std::string requestFailed(std::string_view url, std::string_view cause);

// Causes for requestFailed.
inline constexpr std::string_view kTooManyRedirects = "stopped after 10 redirects";
std::string tcpConnectTimedOut(std::chrono::seconds limit);
std::string tlsHandshakeTimedOut(std::chrono::seconds limit);
std::string proxyTunnelTimedOut(std::chrono::seconds limit);
// `reason` is the URL parser's, which quotes nothing of the URL.
std::string malformedProxy(std::string_view reason);
std::string badLocation(std::string_view location, std::string_view reason);
std::string serverSentNothing();

// Reading the body.
std::string gzipEndedEarly();
std::string gzipCorrupt(std::string_view reason);
std::string responseClosed();

// Decoding the body. `kind` names a JSON value with its article ("a number").
std::string notAnArray(std::string_view kind);
std::string notAString(std::size_t index, std::string_view kind);
std::string nulAfterValue();
// The JSON reader's own message, with the token it quotes cut down to a short,
// printable tail: the reader copies the whole token, which may be a 100 KB
// string of raw bytes.
std::string jsonSyntaxError(std::string_view message, std::string_view last_token);

}  // namespace feed
