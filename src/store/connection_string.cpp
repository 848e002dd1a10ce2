/*
 * Joins the five settings into one text and splits such a text into the parts to connect with. The
 * reader cuts from the right: first the database, then the account, then the network name and
 * address, each from what the cut before it left over. As nothing is escaped, a separator inside a
 * setting can move a cut, which gives other parts or an error.
 */
#include "store/connection_string.h"

#include "store/store_errors.h"

namespace store {

std::string buildConnectionString(const ConnectionSettings& settings) {
  return settings.user + ":" + settings.password + "@tcp(" + settings.host + ":" + settings.port +
         ")/" + settings.database;
}

std::expected<DataSource, std::string> readConnectionString(std::string_view text) {
  DataSource source;

  // A string without "/" has no database part; the rules below still apply.
  const std::size_t slash = text.rfind('/');
  const std::string_view rest = text.substr(0, slash);
  if (slash != std::string_view::npos) {
    const std::string_view database = text.substr(slash + 1);
    // The client options after a "?" are accepted and ignored: the store
    // supports none of them.
    source.database = database.substr(0, database.find('?'));
  }

  std::string_view network = rest;
  // The last "@" is taken so that a password may hold one: "u:a@b@tcp(h:1)" gives the account
  // "u:a@b".
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view account = rest.substr(0, at);
    const std::size_t colon = account.find(':');
    // Without a colon the whole account is the user and the password stays empty.
    source.user = account.substr(0, colon);
    if (colon != std::string_view::npos) source.password = account.substr(colon + 1);
    network = rest.substr(at + 1);
  }

  if (const std::size_t open = network.find('('); open != std::string_view::npos) {
    // A database "phish/db" leaves "tcp(h:1)/phish" here, where a ")" exists but is not last.
    if (!network.ends_with(')')) {
      return std::unexpected(std::string(network.find(')', open) == std::string_view::npos
                                             ? kAddressNotTerminatedText
                                             : kUnescapedValueText));
    }
    // The 2 stands for both parentheses: in "tcp(h:1)" open is 3 and the size 8, so 3 characters
    // remain, "h:1".
    source.address = network.substr(open + 1, network.size() - open - 2);
    network = network.substr(0, open);
  }
  if (network != "tcp") return std::unexpected(unknownNetworkText(network));
  return source;
}

}  // namespace store
