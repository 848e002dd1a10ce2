// Which proxy a request takes, from the usual environment variables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace feed {

struct ProxySettings {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts reached directly, as NO_PROXY lists them
};

// Reads a variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// For an https URL HTTPS_PROXY, then https_proxy; for an http URL HTTP_PROXY,
// then http_proxy; the hosts to reach directly from NO_PROXY, then no_proxy.
// The first of each pair that is set and not empty wins. ALL_PROXY plays no
// part, and any other scheme goes direct.
ProxySettings proxyFromEnvironment(std::string_view scheme, const EnvironmentLookup& lookup);

}  // namespace feed
