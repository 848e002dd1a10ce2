#include "feed/proxy_environment.h"

namespace feed {
namespace {

std::string firstSet(const EnvironmentLookup& lookup, const char* name, const char* other_name) {
  for (const char* variable : {name, other_name}) {
    const char* value = lookup(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

ProxySettings proxyFromEnvironment(std::string_view scheme, const EnvironmentLookup& lookup) {
  ProxySettings settings;
  if (scheme == "https") {
    settings.proxy = firstSet(lookup, "HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http") {
    settings.proxy = firstSet(lookup, "HTTP_PROXY", "http_proxy");
  }
  settings.no_proxy = firstSet(lookup, "NO_PROXY", "no_proxy");
  return settings;
}

}  // namespace feed
