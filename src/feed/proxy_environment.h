// Which proxy a request takes, from the usual environment variables, and the
// proxy URL split from its credentials.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace feed {

struct ProxySettings {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts reached directly, as NO_PROXY lists them
};

// Reads a variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The feed is fetched over https only: HTTPS_PROXY, then https_proxy; the hosts
// to reach directly from NO_PROXY, then no_proxy. The first of each pair that
// is set and not empty wins. HTTP_PROXY and ALL_PROXY play no part.
ProxySettings proxyFromEnvironment(const EnvironmentLookup& lookup);

// A proxy URL without its user name and password, which travel apart from it,
// so that no message that quotes the URL can show them.
struct ProxyEndpoint {
  std::string url;  // scheme, host and port; http:// when the URL names no scheme
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Error: the URL parser's reason, which never quotes the URL.
std::expected<ProxyEndpoint, std::string> splitProxyCredentials(std::string_view proxy);

}  // namespace feed
