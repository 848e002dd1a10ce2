// Every error text of the feed client, so that they read alike and can be
// tested as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
std::string gzipCannotStart(std::string_view reason);
std::string responseClosed();

// Decoding the body. `kind` names a JSON value with its article ("a number").
// `offset` counts the body's bytes from 0; `needed` says what the grammar
// wants there ("',' or ']'"). No text quotes more than one byte of the body.
std::string notAnArray(std::string_view kind);
std::string notAString(std::size_t index, std::string_view kind);
std::string nulAfterValue();
std::string bodyHoldsNoJson();
std::string jsonEndsEarly(std::uint64_t offset, std::string_view needed);
std::string jsonUnexpectedByte(std::uint64_t offset, unsigned char byte, std::string_view needed);
std::string jsonFollowedBy(std::uint64_t offset, unsigned char byte);
// `fault` names what is wrong inside a string ("an ill-formed UTF-8 byte 0xFF").
std::string jsonBadString(std::uint64_t offset, std::string_view fault);
// A byte as these texts show it: 'x' when printable ASCII, 0xNN otherwise.
std::string describeByte(unsigned char byte);

}  // namespace feed
