// Every error text that the store returns, so that each can be tested as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace store {

inline constexpr std::string_view kAddressNotTerminatedText =
    "invalid DSN: network address not terminated (missing closing brace)";
inline constexpr std::string_view kUnescapedValueText =
    "invalid DSN: did you forget to escape a param value?";
std::string unknownNetworkText(std::string_view network);

// The client library's own errors are numbered 2000-2999 and 5000-5999; every
// other number is one that the server sent.
bool isClientError(unsigned int number);

// The client library ran out of memory, said as the rest of the program says it.
inline constexpr std::string_view kOutOfMemoryText = "Out of memory";

// A server error as "Error %d (%s): %s", or "Error %d: %s" when the server sent
// no SQL state; a client error as the client's text, except for a refused
// authentication plugin, whose text the library garbles, an accepted one that
// it cannot load, and a client error without a text, given as "MySQL client
// error %d". A failed call that left no error number (0) ran out of memory:
// the library's option calls record none when an allocation fails. The
// client's own out-of-memory error reads kOutOfMemoryText too.
std::string libraryErrorText(unsigned int number, std::string_view sqlstate,
                             std::string_view message);

// The server asked for an accepted plugin that the client library cannot load
// (3.3 has no parsec.so). The library sends an empty answer and reports the
// server's refusal with its own load error as the message.
std::string missingPluginText(std::string_view plugin);

// A TCP connect that failed. The library ends its text with the errno in
// parentheses; the cause is spelled out in its place.
std::string connectFailedText(std::string_view address, std::string_view tried,
                              std::string_view library_message);
std::string unknownHostText(std::string_view host, std::string_view cause);
std::string invalidPortText(std::string_view address, std::string_view port);

// The library replaces an empty user name with the login name of the process.
inline constexpr std::string_view kEmptyUserText =
    "Can't log in with an empty user name (the MySQL client would send this system's login "
    "name instead)";
std::string packetTooLargeText(std::size_t packet_bytes, std::size_t limit_bytes);
// A domain known by its length alone that would have fit in a packet.
std::string domainTextNotKeptText(std::size_t length);
inline constexpr std::string_view kStoreClosedText = "The phish table store is closed";

// Answers that no server sends for the store's statements.
inline constexpr std::string_view kNoAffectedRowCountText =
    "The MySQL client reports no affected-row count for the statement (18446744073709551615, its "
    "value for an error)";
std::string affectedRowCountTooLargeText(std::uint64_t count);
inline constexpr std::string_view kRowsInsteadOfCountText =
    "The server answered the statement with rows instead of a count of affected rows";
inline constexpr std::string_view kParameterCountText =
    "The server prepared the statement with other than its one parameter";

}  // namespace store
