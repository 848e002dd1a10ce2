/*
 * Builds the error texts that the store returns and sorts the library's error numbers into client
 * and server errors. libraryErrorText is the main path: it picks out the failures that need a text
 * of their own, passes other client messages on and gives server errors a number and SQL state.
 * The remaining functions word failures found outside the server's answers, such as a bad address
 * or an oversized packet.
 */
#include "store/store_errors.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "store/accepted_plugins.h"

namespace store {
namespace {

constexpr unsigned int kPluginNotAllowed = 5010;  // CR_PLUGIN_NOT_ALLOWED
constexpr unsigned int kClientOutOfMemory = 2008;  // CR_OUT_OF_MEMORY

// The library names the refused plugin from a buffer that it has already
// reused, so its text carries stray bytes; this text says the same cleanly.
constexpr std::string_view kRefusedPluginText =
    "The server asked for an authentication plugin other than caching_sha2_password, "
    "sha256_password, mysql_native_password, client_ed25519 and parsec; the client refuses it so "
    "that the password is never sent in clear text or as a pre-4.1 scramble";

// The accepted plugin that the library's text says it could not load, or
// nothing. The text is "Plugin NAME could not be loaded: REASON".
std::string_view unloadablePlugin(std::string_view message) {
  constexpr std::string_view kBefore = "Plugin ";
  constexpr std::string_view kAfter = " could not be loaded";
  if (!message.starts_with(kBefore)) return {};
  const std::string_view rest = message.substr(kBefore.size());
  // Takes one name at a time off the front of the comma-separated list.
  for (std::string_view list = kAcceptedPlugins; !list.empty();) {
    // find gives npos for the last name, which min turns into the end of the list.
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view plugin = list.substr(0, comma);
    // Requiring the text right after the name keeps a longer name that merely begins with an
    // accepted one from matching. The returned view points into the list, not into the message.
    if (rest.starts_with(plugin) && rest.substr(plugin.size()).starts_with(kAfter)) return plugin;
    // Drops the name and its comma. The last name has no comma, and without min the removal would
    // run one past the end.
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return {};
}

}  // namespace

std::string unknownNetworkText(std::string_view network) {
  return "invalid DSN: unknown network \"" + std::string(network) + "\"";
}

bool isClientError(unsigned int number) {
  // Connection marks its session broken for these numbers, so a change to the ranges also changes
  // which sessions are dropped. 2008 and 5010 are inside, a server error such as 1045 is not.
  return (number >= 2000 && number <= 2999) || (number >= 5000 && number <= 5999);
}

std::string missingPluginText(std::string_view plugin) {
  return "The server asked for the " + std::string(plugin) +
         " authentication plugin, which this system's MySQL client library lacks (it has no " +
         std::string(plugin) + ".so)";
}

std::string libraryErrorText(unsigned int number, std::string_view sqlstate,
                             std::string_view message) {
  // A failed call that left no error number is reported as out of memory too.
  if (number == 0 || number == kClientOutOfMemory) return std::string(kOutOfMemoryText);
  // Tested ahead of the number, so the missing plugin is named whichever error number came with
  // the message.
  if (const std::string_view plugin = unloadablePlugin(message); !plugin.empty()) {
    return missingPluginText(plugin);
  }
  if (isClientError(number)) {
    // Must stand before the return of the library's message, which is garbled for this error.
    if (number == kPluginNotAllowed) return std::string(kRefusedPluginText);
    if (message.empty()) return "MySQL client error " + std::to_string(number);
    return std::string(message);
  }
  std::string text = "Error " + std::to_string(number);
  // Without a state the parentheses go too: "Error 1040: Too many connections", as against "Error
  // 1045 (28000): Access denied".
  if (!sqlstate.empty()) text += " (" + std::string(sqlstate) + ")";
  return text + ": " + std::string(message);
}

std::string connectFailedText(std::string_view address, std::string_view tried,
                              std::string_view library_message) {
  // Stays the library's whole message unless a system error number is found at its end.
  std::string cause(library_message);
  const std::size_t open = library_message.rfind('(');
  if (library_message.ends_with(')') && open != std::string_view::npos) {
    const char* first = library_message.data() + open + 1;
    // Points at the closing parenthesis, which is left out of the parsed range.
    const char* last = library_message.data() + library_message.size() - 1;
    int error_number = 0;
    const auto [end, status] = std::from_chars(first, last, error_number);
    // The parentheses must hold a number and nothing else. On Linux a message ending in "(111)"
    // gives "Connection refused", while one ending in "(111 x)" is kept as it is. The text is
    // copied at once, since strerror may reuse its buffer.
    if (status == std::errc() && end == last) cause = std::strerror(error_number);
  }
  return "Can't connect to server on '" + std::string(address) + "' (" + std::string(tried) +
         "): " + cause;
}

std::string unknownHostText(std::string_view host, std::string_view cause) {
  return "Unknown server host '" + std::string(host) + "' (" + std::string(cause) + ")";
}

std::string invalidPortText(std::string_view address, std::string_view port) {
  // The quotes make an empty port visible.
  return "Can't connect to server on '" + std::string(address) + "': the port \"" +
         std::string(port) + "\" is not a number from 1 to 65535";
}

std::string packetTooLargeText(std::size_t packet_bytes, std::size_t limit_bytes) {
  // The size is that of the packet, so it exceeds the length of the statement or domain: a domain
  // of 4194287 bytes is reported as 4194305.
  return "Can't send a packet of " + std::to_string(packet_bytes) +
         " bytes: the client's limit is " + std::to_string(limit_bytes) + " bytes";
}

std::string domainTextNotKeptText(std::size_t length) {
  return "Can't insert a domain of " + std::to_string(length) + " bytes: its text was not kept";
}

std::string affectedRowCountTooLargeText(std::uint64_t count) {
  // Takes the unsigned count, as the values reported here do not fit the signed type.
  return "The server reports " + std::to_string(count) + " affected rows, more than " +
         std::to_string(std::numeric_limits<std::int64_t>::max());
}

}  // namespace store
